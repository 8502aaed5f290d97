// The subcommands of gsensorctl. Each one calls exported handlers of
// libgsensor, reads its exported tables and prints a table or JSON.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "gsensor.h"

namespace gsensorctl {
namespace {

// Size of the library's own table, used for the response buffer of GetActiveSensors so that a full
// table fits.
constexpr size_t kActiveTableBytes = sizeof(activeTable);  // 18360
constexpr uint8_t kReadingModeSystemPower = 0x01;
constexpr uint8_t kActivateOff = 0x00;
constexpr uint8_t kActivateOn = 0x01;
constexpr uint8_t kActivateQuery = 0xAA;
constexpr uint8_t kRestoreAlwaysOff = 0x00;
constexpr uint8_t kRestorePrevious = 0x01;
constexpr uint8_t kRestoreAlwaysOn = 0x02;
constexpr uint8_t kRestoreNoChange = 0x03;  // Set Power Restore Policy: just report support
constexpr size_t kPwrcapBladeConfigBytes = GSENSOR_PWRCAP_CONTROL_DATA_BYTES;
constexpr size_t kPwrcapActivateBytes = 4;

// Low byte first: 34 12 gives 0x1234. Reading byte by byte also works at any address, such as the
// odd offsets inside raw responses.
uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would not fit.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Prints why a handler failed; in JSON mode also a status object on stdout.
int failed(const Context &ctx, const char *handler, int status, const std::string &detail = "") {
    // Returns the status it was given, so a command can end with `return failed(...)` and hand the
    // library's status on as its own result. Our own exit statuses start at 64 and cannot be
    // mistaken for it.
    std::string text = std::string(handler) + " failed: status " + std::to_string(status) + " (" +
                       statusName(status) + ")";
    if (!detail.empty())
        text += ": " + detail;
    // Goes to stderr in both modes, which leaves stdout to the JSON object alone with --json.
    std::fprintf(stderr, "gsensorctl: %s\n", text.c_str());
    if (ctx.json) {
        std::printf("%s\n", JsonObject()
                                .str("handler", handler)
                                .num("status", status)
                                .str("error", text)
                                .dump()
                                .c_str());
    }
    return status;
}

// For STATUS_COMPLETION_CODE, where the handler ran but the BMC refused: the callers pass the
// first response byte, which then holds the code.
std::string completionDetail(uint8_t cc) {
    return "the BMC answered completion code " + hex8(cc) +
           (cc == 0xC1 ? " (invalid command: the BMC does not know this OEM command)" : "");
}

// Callers build both forms and one is printed. The JSON gets its newline here, while the text must
// bring its own.
void emit(const Context &ctx, const std::string &json, const std::string &text) {
    std::fputs(ctx.json ? (json + "\n").c_str() : text.c_str(), stdout);
}

// Digits only, so "0x10" is looked up as a name. A sensor whose name is all digits can be reached
// by its index but not by that name.
bool isIndex(const std::string &w) {
    if (w.empty())
        return false;
    for (char c : w)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Builds the active sensor table afresh; leaves `*status` at the handler's result.
bool loadActiveSensors(const Context &ctx, std::vector<uint8_t> *buffer, uint32_t *len,
                       int *status) {
    // Zeroed before each call, so bytes that the handler does not write read as zero. The call
    // also refreshes the library's own table, which resolveSensor() searches afterwards.
    buffer->assign(kActiveTableBytes, 0);
    *len = 0;
    *status = callLibrary(ctx, [&] {
        return GetActiveSensors(len, static_cast<uint32_t>(buffer->size()), nullptr,
                                buffer->data());
    });
    return *status == STATUS_OK;
}

// INDEX or NAME to an index of the active sensor table.
bool resolveSensor(const Context &ctx, const std::string &word, uint16_t *index, int *exitCode) {
    unsigned long v;
    // A number is checked for 16 bits and nothing more, without loading the table. Whether a
    // sensor has that index is left to SensorGetInfo, which both callers ask next, before they
    // look into the table.
    if (isIndex(word)) {
        if (!parseNumber(word, 0, 0xFFFF, &v)) {
            usageError("sensor index out of range: " + word);
            *exitCode = kExitUsage;
            return false;
        }
        *index = static_cast<uint16_t>(v);
        return true;
    }
    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    // On failure failed() has already printed the reason, so callers of resolveSensor() just
    // return the exit code.
    if (!loadActiveSensors(ctx, &buffer, &len, &status)) {
        *exitCode = failed(ctx, "GetActiveSensors", status);
        return false;
    }
    // The count comes from the library; the limit keeps the loop inside activeTable.
    unsigned n = activeSensors;
    if (n > GSENSOR_MAX_ACTIVE_SENSORS)
        n = GSENSOR_MAX_ACTIVE_SENSORS;
    for (unsigned i = 0; i < n; ++i) {
        // Exact and case-sensitive, on the text before the first NUL. The first match wins: of two
        // sensors with the same name, the second can be chosen by index alone.
        if (fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES) == word) {
            *index = static_cast<uint16_t>(i);
            return true;
        }
    }
    std::fprintf(stderr, "gsensorctl: no active sensor named \"%s\"\n", word.c_str());
    *exitCode = kExitNoSensor;
    return false;
}

int querySensorInfo(const Context &ctx, uint16_t index, SensorInfo *info) {
    // The index goes out low byte first: 258, or 0x0102, becomes 02 01.
    uint8_t req[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
    uint8_t resp[sizeof(SensorInfo)] = {};
    // Set to the request size before the call. The size of the response buffer is passed
    // separately.
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] { return SensorGetInfo(&len, sizeof resp, req, resp); });
    // Copied even after a failure, when `resp` may still be all zeros, so callers must check the
    // status before using `info`.
    std::memcpy(info, resp, sizeof resp);
    return status;
}

// --- sensors ----------------------------------------------------------------

int cmdSensors(const Context &ctx, const Args &) {
    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    if (!loadActiveSensors(ctx, &buffer, &len, &status))
        return failed(ctx, "GetActiveSensors", status);
    // The handler reports bytes, not entries; whole entries are counted and limited to the table's
    // size before the loop reads the buffer.
    size_t count = len / sizeof(ActiveSensorEntry);
    if (count > GSENSOR_MAX_ACTIVE_SENSORS)
        count = GSENSOR_MAX_ACTIVE_SENSORS;

    std::vector<std::string> items;
    std::string text =
        "INDEX  NUMBER  NAME                              TYPE  CLASS       ENTITY\n";
    for (size_t i = 0; i < count; ++i) {
        ActiveSensorEntry e;
        // Copied out instead of cast, since the byte buffer promises no alignment for the struct.
        std::memcpy(&e, buffer.data() + i * sizeof e, sizeof e);
        std::string name = fieldText(e.name, sizeof e.name);
        // "index" is the position in the table, the number that the sensor and event commands
        // accept; "ordinal" is the entry's own field and is passed on as it is.
        items.push_back(JsonObject()
                            .num("index", static_cast<long long>(i))
                            .num("ordinal", e.ordinal)
                            .num("number", e.sensorNumber)
                            .str("name", name)
                            .num("type", e.sensorType)
                            .str("class", sensorClassName(e.sensorClass))
                            .num("classCode", e.sensorClass)
                            .num("entityId", e.entityId)
                            .num("entityInstance", e.entityInstance)
                            .dump());
        char line[200];
        std::snprintf(line, sizeof line, "%-5zu  0x%02X    %-32s  0x%02X  %-10s  %u.%u\n", i,
                      e.sensorNumber, name.c_str(), e.sensorType, sensorClassName(e.sensorClass),
                      e.entityId, e.entityInstance);
        text += line;
    }
    text += std::to_string(count) + " active sensors\n";
    emit(ctx,
         JsonObject()
             .num("count", static_cast<long long>(count))
             .raw("sensors", jsonArray(items))
             .dump(),
         text);
    return STATUS_OK;
}

// --- sensor -----------------------------------------------------------------

const char *const kThresholdKeys[6] = {"lnc", "unc", "lc", "uc", "lnr", "unr"};
// Index k pairs a key, a label and info.thresholdTexts[k], so the three must stay in the same
// order. It alternates lower and upper, unlike the raw IPMI bytes further down, which give the
// three lower limits first.
const char *const kThresholdLabels[6] = {"lower non-critical",    "upper non-critical",
                                         "lower critical",        "upper critical",
                                         "lower non-recoverable", "upper non-recoverable"};

// Shows one sensor from two sources: the detail record of SensorGetInfo with its ready-made texts,
// then the plain IPMI values. The first must succeed; a failure of the second is shown as missing
// data and the command still ends with STATUS_OK.
int cmdSensor(const Context &ctx, const Args &args) {
    if (args.words.size() != 1) {
        usageError("sensor takes one INDEX or NAME");
        return kExitUsage;
    }
    uint16_t index = 0;
    int exitCode = 0;
    if (!resolveSensor(ctx, args.words[0], &index, &exitCode))
        return exitCode;
    SensorInfo info;
    int status = querySensorInfo(ctx, index, &info);
    if (status != STATUS_OK)
        return failed(ctx, "SensorGetInfo", status);

    // The detail record is not asked for the sensor number; it comes from the library's table, at
    // the index SensorGetInfo has just accepted.
    uint8_t number = activeSensorTable[index].sensorNumber;
    unsigned cls = info.sensorClass;
    std::string name = fieldText(info.name, sizeof info.name);
    JsonObject j;
    j.num("index", index)
        .num("number", number)
        .str("name", name)
        .num("type", info.sensorType)
        .str("class", sensorClassName(cls))
        .num("classCode", cls)
        .num("statusIndex", info.statusIndex)
        .str("statusText", fieldText(info.statusText, sizeof info.statusText))
        .str("secondText", fieldText(info.secondText, sizeof info.secondText))
        .str("thirdText", fieldText(info.thirdText, sizeof info.thirdText));
    char line[256];
    std::string text = "Sensor " + std::to_string(index) + ": " + name + "\n";
    std::snprintf(line, sizeof line,
                  "  number      0x%02X\n  type        0x%02X\n  class       %s\n", number,
                  info.sensorType, sensorClassName(cls));
    text += line;
    text += "  status      " + std::to_string(info.statusIndex) + " (" +
            fieldText(info.statusText, sizeof info.statusText) + ")\n";

    // The field has two uses. For threshold sensors it is text, as "reading" below; for the other
    // classes its first two bytes are the state word, low byte first. The value is computed for
    // every class but used in the other two branches alone.
    uint16_t stateWord = le16(reinterpret_cast<const uint8_t *>(info.readingText));
    // The class decides which fields of the record have meaning: reading, state and six limits for
    // a threshold sensor, three LED texts for an OEM sensor, and a single state text for the rest.
    // JSON readers must therefore expect different members per class.
    if (cls == SENSOR_CLASS_THRESHOLD) {
        std::string reading = fieldText(info.readingText, sizeof info.readingText);
        std::string state = fieldText(info.state.stateText, sizeof info.state.stateText);
        j.str("readingText", reading).str("stateText", state);
        text += "  reading     " + reading + "\n  state       " + state + "\n";
        JsonObject t;
        // One pass fills both outputs. A limit is shown as the library's text, not as a number, so
        // whatever the library writes for a missing limit appears unchanged.
        for (int k = 0; k < 6; ++k) {
            std::string v = fieldText(info.thresholdTexts[k], GSENSOR_TEXT_BYTES);
            t.str(kThresholdKeys[k], v);
            std::snprintf(line, sizeof line, "  %-22s %s\n", kThresholdLabels[k], v.c_str());
            text += line;
        }
        // The limits are collected in their own object and inserted as ready JSON; str() would
        // make a quoted string of them.
        j.raw("thresholds", t.dump());
    } else if (cls == SENSOR_CLASS_OEM) {
        std::string ledState =
            fieldText(info.state.led.ledStateText, sizeof info.state.led.ledStateText);
        std::string fault =
            fieldText(info.state.led.ledFaultStateText, sizeof info.state.led.ledFaultStateText);
        std::string color =
            fieldText(info.state.led.ledColorText, sizeof info.state.led.ledColorText);
        j.num("stateWord", stateWord)
            .raw(
                "led",
                JsonObject().str("state", ledState).str("fault", fault).str("color", color).dump());
        std::snprintf(line, sizeof line, "  state word  0x%04X\n", stateWord);
        text += line;
        text += "  LED         " + ledState + ", " + fault + ", " + color + "\n";
    } else {
        std::string state = fieldText(info.state.stateText, sizeof info.state.stateText);
        j.num("stateWord", stateWord).str("stateText", state);
        std::snprintf(line, sizeof line, "  state word  0x%04X\n", stateWord);
        text += line;
        text += "  state       " + state + "\n";
    }

    // The raw IPMI view of the same sensor, as the library reads it.
    uint8_t raw[GSENSOR_SENSOR_READING_BYTES] = {};
    // A separate request made after SensorGetInfo, so a changing sensor may show a slightly
    // different value here than in the text above.
    int rc = callLibrary(ctx, [&] { return IPMIGetSensorReading(number, raw); });
    JsonObject ipmi;
    if (rc == 0) {
        // Byte 0 is the reading, byte 1 the flags, bytes 2 and 3 the state word with its low byte
        // first: 16 C0 01 00 prints as reading 22, flags 0xC0, state 0x0001.
        ipmi.num("reading", raw[0]).num("flags", raw[1]).num("stateWord", le16(raw + 2));
        std::snprintf(line, sizeof line, "  raw reading %u (0x%02X), flags 0x%02X, state 0x%04X\n",
                      raw[0], raw[0], raw[1], le16(raw + 2));
        text += line;
    } else {
        // An explicit null keeps the member present, so a reader of the JSON can tell "no reading"
        // from a reading of 0.
        ipmi.null("reading");
        text += "  raw reading unavailable\n";
    }
    // Limits are requested for threshold sensors alone; for other classes "thresholds" is absent
    // from the "ipmi" object, while null means that the request failed.
    if (cls == SENSOR_CLASS_THRESHOLD) {
        uint8_t thr[GSENSOR_SENSOR_THRESHOLD_BYTES] = {};
        rc = callLibrary(ctx, [&] { return IPMIGetSensorThreshold(number, thr); });
        if (rc == 0) {
            // Get Sensor Thresholds order: mask, LNC, LC, LNR, UNC, UC, UNR.
            ipmi.raw("thresholds", JsonObject()
                                       .num("mask", thr[0])
                                       .num("lnc", thr[1])
                                       .num("lc", thr[2])
                                       .num("lnr", thr[3])
                                       .num("unc", thr[4])
                                       .num("uc", thr[5])
                                       .num("unr", thr[6])
                                       .dump());
            std::snprintf(line, sizeof line,
                          "  raw thresholds mask 0x%02X LNC %u LC %u LNR %u UNC %u UC %u UNR %u\n",
                          thr[0], thr[1], thr[2], thr[3], thr[4], thr[5], thr[6]);
            text += line;
        } else {
            ipmi.null("thresholds");
        }
    }
    // Added last, once both requests have put their values or nulls in; dump() turns the object
    // into text at this point.
    j.raw("ipmi", ipmi.dump());
    emit(ctx, j.dump(), text);
    return STATUS_OK;
}

// --- alarms -----------------------------------------------------------------

int cmdAlarms(const Context &ctx, const Args &) {
    // Room for the whole alarm response, zeroed first. No request bytes go with this call, hence
    // the null pointer and the length of 0.
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return GetSensorsWithAlarm(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetSensorsWithAlarm", status);
    // Whole records only, and never more than the alarm slots, whatever length comes back.
    size_t count = len / sizeof(SensorInfo);
    if (count > GSENSOR_ALARM_SLOTS)
        count = GSENSOR_ALARM_SLOTS;
    std::vector<std::string> items;
    std::string text = "NAME                              CLASS       STATUS\n";
    for (size_t i = 0; i < count; ++i) {
        SensorInfo info;
        std::memcpy(&info, resp.data() + i * sizeof info, sizeof info);
        std::string name = fieldText(info.name, sizeof info.name);
        std::string st = fieldText(info.statusText, sizeof info.statusText);
        unsigned cls = info.sensorClass;
        // No index is given, because the alarm records hold none; to look closer, pass the name to
        // the sensor command.
        items.push_back(JsonObject()
                            .str("name", name)
                            .num("type", info.sensorType)
                            .str("class", sensorClassName(cls))
                            .num("statusIndex", info.statusIndex)
                            .str("statusText", st)
                            .dump());
        char line[200];
        std::snprintf(line, sizeof line, "%-32s  %-10s  %u (%s)\n", name.c_str(),
                      sensorClassName(cls), info.statusIndex, st.c_str());
        text += line;
    }
    text += std::to_string(count) + " sensors in alarm\n";
    emit(ctx,
         JsonObject()
             .num("count", static_cast<long long>(count))
             .raw("alarms", jsonArray(items))
             .dump(),
         text);
    return STATUS_OK;
}

// --- event ------------------------------------------------------------------

int cmdEvent(const Context &ctx, const Args &args) {
    if (args.words.size() != 1) {
        usageError("event takes one INDEX or NAME");
        return kExitUsage;
    }
    uint16_t index = 0;
    int exitCode = 0;
    if (!resolveSensor(ctx, args.words[0], &index, &exitCode))
        return exitCode;
    SensorInfo info;
    int status = querySensorInfo(ctx, index, &info);
    if (status != STATUS_OK)
        return failed(ctx, "SensorGetInfo", status);

    std::string name = fieldText(info.name, sizeof info.name);
    // Right for sensors that are not of the threshold class, whose record starts this field with
    // the state word. For threshold sensors it holds text, and both paths below replace the value.
    uint16_t state = le16(reinterpret_cast<const uint8_t *>(info.readingText));
    std::string source = "SensorGetInfo";
    if (info.sensorClass == SENSOR_CLASS_THRESHOLD) {
        // The detail record carries no state word for threshold sensors: ask the
        // sensor service by name, and failing that read the IPMI state bits.
        uint8_t number = 0;
        uint32_t value = 0;
        uint16_t word = 0;
        // Attach, lookup and detach run inside one library call, so their diagnostic lines are
        // captured together. Detach follows whatever the lookup returned, and the lookup's result
        // decides the way on.
        int rc = callLibrary(ctx, [&] {
            CSSDAPIAttach();
            int r = GetSensorValueByName(name.c_str(), &number, &value, &word);
            CSSDAPIDetach();
            return r;
        });
        if (rc == 0) {
            state = word;
            source = "GetSensorValueByName";
        } else {
            uint8_t raw[GSENSOR_SENSOR_READING_BYTES] = {};
            uint8_t sensorNumber = activeSensorTable[index].sensorNumber;
            // Last source for the state word: if this read fails too, there is nothing to derive
            // an event from and the command fails. STATUS_FAILED is reported in place of the
            // function's own result.
            if (callLibrary(ctx, [&] { return IPMIGetSensorReading(sensorNumber, raw); }) != 0)
                return failed(ctx, "IPMIGetSensorReading", STATUS_FAILED);
            // Bytes 2 and 3 of the raw reading, after the reading and the flags, as in the sensor
            // command.
            state = le16(raw + 2);
            source = "IPMIGetSensorReading";
        }
    }
    // MakeToEventData works on a copy, so the library's table stays as it is whatever the call
    // does with the record.
    uint8_t sdr[GSENSOR_SDR_BYTES];
    std::memcpy(sdr, activeSensorTable[index].sdr, sizeof sdr);
    // Here callLibrary() passes back a value and not a status. 0 means no event; otherwise the
    // value is the offset plus one, so that offset 0 can be told from none: 3 stands for offset 2.
    unsigned eventData = callLibrary(ctx, [&] { return MakeToEventData(sdr, state); });

    JsonObject j;
    // "stateSource" names the call that supplied the state word, since a threshold sensor can get
    // it in two ways.
    j.num("index", index).str("name", name).num("stateWord", state).str("stateSource", source);
    j.num("eventData", eventData);
    if (eventData == 0)
        j.null("offset");
    else
        j.num("offset", eventData - 1);
    char text[256];
    if (eventData == 0)
        std::snprintf(text, sizeof text, "%s: state 0x%04X, no event\n", name.c_str(), state);
    else
        std::snprintf(text, sizeof text, "%s: state 0x%04X, event offset %u (event data %u)\n",
                      name.c_str(), state, eventData - 1, eventData);
    emit(ctx, j.dump(), text);
    return STATUS_OK;
}

// --- sdr --------------------------------------------------------------------

int cmdSdr(const Context &ctx, const Args &args) {
    uint16_t count = 0;
    int status = callLibrary(ctx, [&] { return SdrGetNumberOfEntries(&count); });
    if (status != 0)
        return failed(ctx, "SdrGetNumberOfEntries", status);
    // The count also indexes sdrCacheTable below, so it must not pass the number of slots.
    if (count > GSENSOR_SDR_CACHE_SLOTS)
        count = GSENSOR_SDR_CACHE_SLOTS;

    std::vector<std::vector<uint8_t>> records;
    std::vector<uint16_t> fetchIds;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rec[GSENSOR_SDR_BYTES] = {};
        // Any record that cannot be fetched ends the command before a file is opened or a line
        // printed; there is no partial dump.
        status = callLibrary(ctx, [&] { return SdrGetEntryByIndex(i, rec, sizeof rec); });
        if (status != 0)
            return failed(ctx, "SdrGetEntryByIndex", status);
        // Header and body as the record header counts them, up to the 64 bytes kept.
        size_t total = static_cast<size_t>(rec[4]) + 5;
        // Byte 4 counts the body after the 5 header bytes. A value of 59 makes 64 and just fits;
        // 64 would make 69, of which the first 64 are taken.
        if (total > sizeof rec)
            total = sizeof rec;
        records.emplace_back(rec, rec + total);
        // Taken from the library's cache slot, as it is not part of the record bytes. It is stored
        // at the same position as the record, and the output loop relies on that.
        fetchIds.push_back(sdrCacheTable[i].fetchId);
    }

    // The file is written before anything is printed, so a failure leaves stdout empty. On success
    // the normal listing still follows.
    if (const std::string *path = args.value("--raw")) {
        FILE *f = std::fopen(path->c_str(), "wb");
        // Carries the first failure through the loop: later writes are skipped, but an opened file
        // is still closed.
        bool ok = f != nullptr;
        for (const auto &r : records)
            if (ok && std::fwrite(r.data(), 1, r.size(), f) != r.size())
                ok = false;
        // Data may sit in the stream's buffer until now, so a full disk can show up first at
        // fclose().
        if (f != nullptr && std::fclose(f) != 0)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "gsensorctl: cannot write %s\n", path->c_str());
            return kExitIo;
        }
    }

    std::vector<std::string> items;
    std::string text;
    char line[160];
    for (size_t i = 0; i < records.size(); ++i) {
        const auto &r = records[i];
        // The length the record claims, computed again from byte 4 because r.size() was cut to
        // what is kept. When the two differ, the text line says so and "length" in the JSON
        // exceeds the bytes shown.
        unsigned declared = static_cast<unsigned>(r[4]) + 5;
        items.push_back(JsonObject()
                            .num("index", static_cast<long long>(i))
                            .num("fetchId", fetchIds[i])
                            .num("recordId", le16(r.data()))
                            .num("type", r[3])
                            .num("length", declared)
                            .str("bytes", hexBytes(r.data(), r.size(), ""))
                            .dump());
        std::snprintf(line, sizeof line, "record %zu: id 0x%04X, type 0x%02X, %u bytes%s\n", i,
                      le16(r.data()), r[3], declared, declared > r.size() ? " (64 kept)" : "");
        text += line;
        // Rows of 16 bytes, labelled with the offset in hex. A record of 40 bytes gives rows 00
        // and 10 with 16 bytes and row 20 with the remaining 8.
        for (size_t off = 0; off < r.size(); off += 16) {
            size_t n = r.size() - off < 16 ? r.size() - off : 16;
            std::snprintf(line, sizeof line, "  %02zx: %s\n", off,
                          hexBytes(r.data() + off, n).c_str());
            text += line;
        }
    }
    text += std::to_string(records.size()) + " records\n";
    emit(ctx,
         JsonObject()
             .num("count", static_cast<long long>(records.size()))
             .raw("records", jsonArray(items))
             .dump(),
         text);
    return STATUS_OK;
}

// --- bmc --------------------------------------------------------------------

int cmdBmc(const Context &ctx, const Args &) {
    uint8_t resp[16] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return GetBMCInfo(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "GetBMCInfo", status);
    // Byte 0 is skipped and the fields follow the Get Device ID layout. The masks remove flags
    // that share a byte with a number: bit 7 of byte 2, shown as deviceSdrs, and bit 7 of byte 3,
    // which is not part of the major version.
    unsigned deviceId = resp[1], revision = resp[2] & 0x0F, fwMajor = resp[3] & 0x7F;
    unsigned fwMinor = resp[4], ipmi = resp[5];
    char firmware[16], version[16];
    // Printing a BCD byte in hex gives its decimal digits: major 1 and minor 0x23 become "1.23".
    // The member firmwareMinor keeps the plain byte, which is 35 in this case.
    std::snprintf(firmware, sizeof firmware, "%u.%02x", fwMajor, fwMinor);  // minor is BCD
    // The version byte has the major digit in its low half: 0x02 is 2.0 and 0x51 is 1.5.
    std::snprintf(version, sizeof version, "%u.%u", ipmi & 0x0F, ipmi >> 4);
    JsonObject j;
    j.num("deviceId", deviceId)
        .num("deviceRevision", revision)
        .boolean("deviceSdrs", (resp[2] & 0x80) != 0)
        .str("firmware", firmware)
        .num("firmwareMajor", fwMajor)
        .num("firmwareMinor", fwMinor)
        .str("ipmiVersion", version);
    std::string text = "Device ID          " + std::to_string(deviceId) + "\n" +
                       "Device revision    " + std::to_string(revision) + "\n" +
                       "Firmware revision  " + firmware + "\n" + "IPMI version       " + version +
                       "\n";
    emit(ctx, j.dump(), text);
    return STATUS_OK;
}

// --- power ------------------------------------------------------------------

// The 4 request bytes of a power query: given in hex from word `first` on, or the
// default already in `req`. False (after the usage line) when they are not 4 bytes.
bool fourRequestBytes(const Args &args, size_t first, const char *command,
                      std::vector<uint8_t> *req) {
    // `first` is the number of words that name the command: 1 for "power reading", 2 for "power
    // limit get". With nothing after them the default in `req` stands.
    if (args.words.size() <= first)
        return true;
    std::vector<std::string> hex(args.words.begin() + static_cast<std::ptrdiff_t>(first),
                                 args.words.end());
    // The bytes may come as four words or run together, but must be exactly four; a short request
    // is refused and not padded, unlike those of pwrcap. After a failure `req` may have changed,
    // and callers give up without using it.
    if (parseHexBytes(hex, req) && req->size() == 4)
        return true;
    usageError(std::string(command) + " takes 4 request bytes in hex");
    return false;
}

int powerReading(const Context &ctx, const Args &args) {
    std::vector<uint8_t> req = {kReadingModeSystemPower, 0, 0, 0};
    if (!fourRequestBytes(args, 1, "power reading", &req))
        return kExitUsage;
    uint8_t resp[sizeof(PowerReadingRecord)] = {};
    // Length of the request, which fourRequestBytes() guarantees to be 4 bytes.
    uint32_t len = 4;
    int status =
        callLibrary(ctx, [&] { return IPMIGetPowerReading(&len, sizeof resp, req.data(), resp); });
    // Tested before the general failure, because in this case resp[0] holds the BMC's own code and
    // can explain the refusal. For other failures the response is not consulted.
    if (status == STATUS_COMPLETION_CODE)
        return failed(ctx, "IPMIGetPowerReading", status, completionDetail(resp[0]));
    if (status != STATUS_OK)
        return failed(ctx, "IPMIGetPowerReading", status);
    PowerReadingRecord r;
    // The numbers in the record are byte arrays, low byte first, so le16() and le32() decode them
    // the same way on any host.
    std::memcpy(&r, resp, sizeof r);
    JsonObject j;
    j.num("currentW", le16(r.currentPower))
        .num("minimumW", le16(r.minimumPower))
        .num("maximumW", le16(r.maximumPower))
        .num("averageW", le16(r.averagePower))
        .num("timestamp", le32(r.timestamp))
        .num("periodMs", le32(r.reportingPeriod))
        .num("state", r.readingState);
    char text[320];
    // Bit 6 of the state byte says whether measuring is on: 0x40 prints as active, 0x00 as
    // inactive. The JSON gives the byte alone.
    std::snprintf(text, sizeof text,
                  "Current power      %u W\nMinimum power      %u W\nMaximum power      %u W\n"
                  "Average power      %u W\nTimestamp          %u\nReporting period   %u ms\n"
                  "Reading state      0x%02X (%s)\n",
                  le16(r.currentPower), le16(r.minimumPower), le16(r.maximumPower),
                  le16(r.averagePower), le32(r.timestamp), le32(r.reportingPeriod), r.readingState,
                  (r.readingState & 0x40) ? "measurement active" : "measurement inactive");
    emit(ctx, j.dump(), text);
    return STATUS_OK;
}

int powerLimitGet(const Context &ctx, const Args &args) {
    // Four zero bytes unless the user gives others.
    std::vector<uint8_t> req = {0, 0, 0, 0};
    if (!fourRequestBytes(args, 2, "power limit get", &req))
        return kExitUsage;
    uint8_t resp[sizeof(PowerLimitRecord)] = {};
    uint32_t len = 4;
    int status =
        callLibrary(ctx, [&] { return IPMIGetPowerLimit(&len, sizeof resp, req.data(), resp); });
    if (status == STATUS_COMPLETION_CODE)
        return failed(ctx, "IPMIGetPowerLimit", status, completionDetail(resp[0]));
    if (status != STATUS_OK)
        return failed(ctx, "IPMIGetPowerLimit", status);
    PowerLimitRecord r;
    std::memcpy(&r, resp, sizeof r);
    JsonObject j;
    // All fields are printed as they came, without a check that a limit is in force; the activate
    // subcommand deals with that separately.
    j.num("exceptionActions", r.exceptionActions)
        .num("limitW", le16(r.powerLimit))
        .num("correctionMs", le32(r.correctionTime))
        .num("samplingS", le16(r.samplingPeriod));
    char text[256];
    std::snprintf(text, sizeof text,
                  "Exception actions  0x%02X\nPower limit        %u W\nCorrection time    %u ms\n"
                  "Sampling period    %u s\n",
                  r.exceptionActions, le16(r.powerLimit), le32(r.correctionTime),
                  le16(r.samplingPeriod));
    emit(ctx, j.dump(), text);
    return STATUS_OK;
}

int powerLimitSet(const Context &ctx, const Args &args) {
    // What is sent for options left out: no exception actions, 1000 ms correction time and 1 s
    // sampling period. The limit has no default and must be given.
    unsigned long limit = 0, actions = 0, correction = 1000, sampling = 1;
    const std::string *v = args.value("--limit");
    if (v == nullptr || !parseNumber(*v, 0, 0xFFFF, &limit)) {
        usageError("power limit set needs --limit WATTS (0..65535)");
        return kExitUsage;
    }
    // The assignment is intended: a missing option gives null, which skips the parsing and keeps
    // the default. The upper bounds here and below match the width of the field in the record, so
    // the casts further down lose nothing.
    if ((v = args.value("--actions")) && !parseNumber(*v, 0, 0xFF, &actions)) {
        usageError("--actions takes 0..255");
        return kExitUsage;
    }
    if ((v = args.value("--correction")) && !parseNumber(*v, 0, 0xFFFFFFFFul, &correction)) {
        usageError("--correction takes milliseconds");
        return kExitUsage;
    }
    if ((v = args.value("--sampling")) && !parseNumber(*v, 0, 0xFFFF, &sampling)) {
        usageError("--sampling takes seconds (0..65535)");
        return kExitUsage;
    }
    // Built byte by byte: actions at 1, limit at 2 and 3, correction time at 4 to 7, sampling
    // period at 8 and 9, low bytes first. 500 W is 0x01F4 and goes out as F4 01; 1000 ms goes out
    // as E8 03 00 00. Bytes not set stay zero.
    uint8_t rec[sizeof(PowerLimitRecord)] = {};
    rec[1] = static_cast<uint8_t>(actions);
    rec[2] = static_cast<uint8_t>(limit);
    rec[3] = static_cast<uint8_t>(limit >> 8);
    for (int k = 0; k < 4; ++k)
        rec[4 + k] = static_cast<uint8_t>(correction >> (8 * k));
    rec[8] = static_cast<uint8_t>(sampling);
    rec[9] = static_cast<uint8_t>(sampling >> 8);
    uint8_t resp[sizeof(PowerLimitRecord)] = {};
    uint32_t len = sizeof rec;
    int status = callLibrary(ctx, [&] { return IPMISetPowerLimit(&len, sizeof resp, rec, resp); });
    if (status == STATUS_COMPLETION_CODE)
        return failed(ctx, "IPMISetPowerLimit", status, completionDetail(resp[0]));
    if (status != STATUS_OK)
        return failed(ctx, "IPMISetPowerLimit", status);
    // Repeats the limit that was requested; it is not read back from the BMC. Use "power limit
    // get" to see what is in force.
    emit(ctx,
         JsonObject()
             .num("completionCode", resp[0])
             .num("limitW", static_cast<long long>(limit))
             .dump(),
         "Power limit set to " + std::to_string(limit) + " W\n");
    return STATUS_OK;
}

int powerActivate(const Context &ctx, const Args &args) {
    uint8_t value;
    // A missing or surplus word gives the empty string, which matches none of the choices and ends
    // in the usage message. So `value` is set on every path that reaches the call.
    const std::string w = args.words.size() == 2 ? args.words[1] : "";
    if (w == "on")
        value = kActivateOn;
    else if (w == "off")
        value = kActivateOff;
    else if (w == "query")
        value = kActivateQuery;
    else {
        usageError("power activate takes on, off or query");
        return kExitUsage;
    }
    uint8_t resp[4] = {};
    uint32_t len = 1;
    int status = callLibrary(
        ctx, [&] { return IPMIActivatePowerLimitFeature(&len, sizeof resp, &value, resp); });
    if (status == STATUS_COMPLETION_CODE)
        return failed(ctx, "IPMIActivatePowerLimitFeature", status, completionDetail(resp[0]));
    if (status != STATUS_OK)
        return failed(ctx, "IPMIActivatePowerLimitFeature", status);
    // For "query" the first response byte is the answer itself, so it is shown without being
    // interpreted.
    emit(ctx, JsonObject().str("request", w).num("result", resp[0]).dump(),
         "Power limit " + w + ": result " + hex8(resp[0]) + "\n");
    return STATUS_OK;
}

int cmdPower(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    if (sub == "reading")
        return powerReading(ctx, args);
    // "get" may be followed by request bytes, so extra words are let through and checked later.
    // "set" takes its values as options and must have exactly two words.
    if (sub == "limit" && args.words.size() >= 2 && args.words[1] == "get")
        return powerLimitGet(ctx, args);
    if (sub == "limit" && args.words.size() == 2 && args.words[1] == "set")
        return powerLimitSet(ctx, args);
    if (sub == "activate")
        return powerActivate(ctx, args);
    usageError("power takes reading, limit get, limit set or activate");
    return kExitUsage;
}

// --- restore-policy, fan-policy, cold-reset ---------------------------------

int cmdRestorePolicy(const Context &ctx, const Args &args) {
    // Without a word the command just asks, so running it bare sends no new policy.
    const std::string w = args.words.empty() ? "query" : args.words[0];
    uint8_t policy;
    if (w == "query")
        policy = kRestoreNoChange;
    else if (w == "always-off")
        policy = kRestoreAlwaysOff;
    else if (w == "previous")
        policy = kRestorePrevious;
    else if (w == "always-on")
        policy = kRestoreAlwaysOn;
    else {
        usageError("restore-policy takes query, always-off, previous or always-on");
        return kExitUsage;
    }
    uint8_t req[2] = {policy, 0x00};
    uint8_t resp[4] = {};
    uint32_t len = sizeof req;
    // One handler both sets and reports: the first request byte is the new policy, and the
    // no-change value turns the call into a pure query. Byte 1 of the response is read as the
    // policy.
    int status = callLibrary(ctx, [&] { return GetPowerPolicy(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "GetPowerPolicy", status);
    static const char *const kNames[3] = {"always-off", "previous", "always-on"};
    // The table covers 0 to 2; a larger value is still printed as a number, with the name
    // "unknown".
    const char *name = resp[1] < 3 ? kNames[resp[1]] : "unknown";
    emit(ctx,
         JsonObject()
             .str("request", w)
             .num("policy", resp[1])
             .str("policyName", name)
             .raw("extra", jsonByteArray(resp + 2, 2))
             .dump(),
         std::string("Power restore policy ") + std::to_string(resp[1]) + " (" + name + ")\n");
    return STATUS_OK;
}

int cmdFanPolicy(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    uint8_t resp[4] = {};
    if (sub == "get" && args.words.size() == 1) {
        uint32_t len = 0;
        int status =
            callLibrary(ctx, [&] { return GetFanPolicy(&len, sizeof resp, nullptr, resp); });
        if (status != STATUS_OK)
            return failed(ctx, "GetFanPolicy", status);
        // The policy stands in byte 1 of the response, as for the restore policy.
        emit(ctx, JsonObject().num("fanPolicy", resp[1]).dump(),
             "Fan policy " + std::to_string(resp[1]) + "\n");
        return STATUS_OK;
    }
    unsigned long n;
    // The number is parsed last, once the words are known to be "set" and one more. A value such
    // as 256 makes the condition false and falls through to the usage message, before any call is
    // made.
    if (sub == "set" && args.words.size() == 2 && parseNumber(args.words[1], 0, 0xFF, &n)) {
        uint8_t req = static_cast<uint8_t>(n);
        uint32_t len = 1;
        int status = callLibrary(ctx, [&] { return SetFanPolicy(&len, sizeof resp, &req, resp); });
        if (status != STATUS_OK)
            return failed(ctx, "SetFanPolicy", status);
        // Shows the number that was sent, since the response is not decoded.
        emit(ctx, JsonObject().num("fanPolicy", static_cast<long long>(n)).dump(),
             "Fan policy set to " + std::to_string(n) + "\n");
        return STATUS_OK;
    }
    usageError("fan-policy takes get, or set N (0..255)");
    return kExitUsage;
}

int cmdColdReset(const Context &ctx, const Args &args) {
    // Checked first because the command has an effect that cannot be taken back: a stray word
    // stops it before anything is sent.
    if (!args.words.empty()) {
        usageError("cold-reset takes no arguments");
        return kExitUsage;
    }
    uint8_t resp[4] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return IPMIColdReset(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "IPMIColdReset", status);
    emit(ctx, JsonObject().boolean("reset", true).dump(), "Cold reset sent to the BMC\n");
    return STATUS_OK;
}

// --- pwrcap -----------------------------------------------------------------

int pwrcapSet(const Context &ctx, const Args &args, size_t bytes, const char *handler,
              GSensorHandler *fn) {
    // Skips the subcommand word. There is one, because cmdPwrcap() comes here after matching it.
    std::vector<std::string> hex(args.words.begin() + 1, args.words.end());
    std::vector<uint8_t> req;
    // Shorter input is allowed and filled up below; empty or longer input is refused, so no byte
    // the user typed is dropped silently.
    if (!parseHexBytes(hex, &req) || req.empty() || req.size() > bytes) {
        usageError(std::string("pwrcap ") + args.words[0] + " takes 1 to " + std::to_string(bytes) +
                   " bytes in hex");
        return kExitUsage;
    }
    req.resize(bytes, 0);  // the library reads the whole record
    uint8_t resp[GSENSOR_PWRCAP_CONTROL_STATUS_BYTES] = {};
    // Taken after the resize, so the handler is told the full record size: for set-policy, "01 02"
    // is sent as 01 02 00 00 with a length of 4.
    uint32_t len = static_cast<uint32_t>(req.size());
    int status = callLibrary(ctx, [&] { return fn(&len, sizeof resp, req.data(), resp); });
    if (status != 0)
        return failed(ctx, handler, status);
    emit(ctx, JsonObject().str("handler", handler).num("status", status).dump(),
         std::string(handler) + ": ok\n");
    return STATUS_OK;
}

int cmdPwrcap(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    // One read-only subcommand: the word the user types, the handler's name for messages, and the
    // handler itself. A new query needs a row here and a word in the usage texts.
    struct Read {
        const char *name;
        const char *handler;
        GSensorHandler *fn;
        size_t bytes;
    };
    static const Read kReads[] = {
        {"state", "PwrCapGetPowerStateData", PwrCapGetPowerStateData, GSENSOR_PWRCAP_STATE_BYTES},
        {"status", "PwrCapGetPwrCntrlStatus", PwrCapGetPwrCntrlStatus,
         GSENSOR_PWRCAP_CONTROL_STATUS_BYTES},
        {"data", "PwrcapGetPowerControlData", PwrcapGetPowerControlData,
         GSENSOR_PWRCAP_CONTROL_DATA_BYTES},
    };
    for (const Read &r : kReads) {
        if (sub != r.name)
            continue;
        // Leaves the loop for the usage message at the end; the word matched a query, so it equals
        // neither of the set commands in between.
        if (args.words.size() != 1)
            break;
        uint8_t resp[GSENSOR_PWRCAP_CONTROL_STATUS_BYTES] = {};
        uint32_t len = 0;
        int status = callLibrary(ctx, [&] { return r.fn(&len, sizeof resp, nullptr, resp); });
        if (status != STATUS_OK)
            return failed(ctx, r.handler, status);
        // Limits what is printed to the buffer, while "length" still shows the number that the
        // handler reported.
        size_t n = len <= sizeof resp ? len : sizeof resp;
        JsonObject j;
        j.str("handler", r.handler).num("length", len).str("bytes", hexBytes(resp, n, ""));
        // This response alone has a layout that is decoded: lower bound in bytes 0 to 3, upper
        // bound in 4 to 7, activation in 8 to 11. The other two are shown as hex only.
        if (sub == "state") {
            j.num("minimumW", le32(resp))
                .num("maximumW", le32(resp + 4))
                .raw("activation", jsonByteArray(resp + 8, 4));
        }
        std::string text = std::string(r.handler) + " (" + std::to_string(len) +
                           " bytes): " + hexBytes(resp, n) + "\n";
        if (sub == "state")
            text += "Cap bounds " + std::to_string(le32(resp)) + " W .. " +
                    std::to_string(le32(resp + 4)) + " W, activation " + hexBytes(resp + 8, 4) +
                    "\n";
        emit(ctx, j.dump(), text);
        return STATUS_OK;
    }
    // The limit passed here is also the size the request is filled up to, so it must be the full
    // record that the handler reads.
    if (sub == "set-data")
        return pwrcapSet(ctx, args, kPwrcapBladeConfigBytes, "PwrcapSetPowerControlData",
                         PwrcapSetPowerControlData);
    if (sub == "set-policy")
        return pwrcapSet(ctx, args, kPwrcapActivateBytes, "PwrcapSetFeaturePolicy",
                         PwrcapSetFeaturePolicy);
    usageError("pwrcap takes state, status, data, set-data HEX... or set-policy HEX...");
    return kExitUsage;
}

}  // namespace

// Declared outside the unnamed namespace, as it is defined in another source file and would
// otherwise name a different, local function.
int runSimExport(const Context &ctx, const Args &args);  // main.cpp

// The table is built at the first call and lives until the program ends, so references and
// pointers to its entries stay valid.
const std::vector<Command> &commands() {
    // Entries are filled by position, in the order of the fields of Command: name, usage, summary,
    // help, options with a value, options without, function. Options named here must be spelled as
    // the functions look them up, such as "--raw" in cmdSdr().
    static const std::vector<Command> kCommands = {
        {"sensors",
         "sensors",
         "list the active sensors (GetActiveSensors)",
         "",
         {},
         {},
         cmdSensors},
        {"sensor",
         "sensor INDEX|NAME",
         "one sensor's reading, status and thresholds or LED texts (SensorGetInfo)",
         "INDEX counts from 0 in the order of 'sensors'; NAME is matched exactly.\n"
         "Also shows the raw IPMI reading and thresholds the library reads.",
         {},
         {},
         cmdSensor},
        {"alarms", "alarms", "the sensors in alarm (GetSensorsWithAlarm)", "", {}, {}, cmdAlarms},
        {"event",
         "event INDEX|NAME",
         "the IPMI event offset of a sensor's current state (MakeToEventData)",
         "",
         {},
         {},
         cmdEvent},
        {"sdr",
         "sdr [--raw FILE]",
         "hex dump of the SDR cache",
         "--raw FILE writes the records as 'ipmitool sdr dump' does: header and body of each\n"
         "record, one after the other, each cut at the 64 bytes the library keeps.",
         {"--raw"},
         {},
         cmdSdr},
        {"bmc", "bmc", "BMC identity (GetBMCInfo)", "", {}, {}, cmdBmc},
        {"power",
         "power reading [HEX*4] | limit get [HEX*4] | limit set --limit W [--actions N]\n"
         "                            [--correction MS] [--sampling S] | activate on|off|query",
         "OEM power commands (IPMIGetPowerReading, IPMIGetPowerLimit, IPMISetPowerLimit,\n"
         "                  IPMIActivatePowerLimitFeature)",
         "reading sends 01 00 00 00 unless other request bytes are given.",
         {"--limit", "--actions", "--correction", "--sampling"},
         {},
         cmdPower},
        {"restore-policy",
         "restore-policy [query|always-off|previous|always-on]",
         "power restore policy (GetPowerPolicy)",
         "query sends policy 03 (no change) and shows what the BMC reports.",
         {},
         {},
         cmdRestorePolicy},
        {"fan-policy",
         "fan-policy get | set N",
         "fan policy (GetFanPolicy, SetFanPolicy)",
         "",
         {},
         {},
         cmdFanPolicy},
        {"cold-reset", "cold-reset", "reset the BMC (IPMIColdReset)", "", {}, {}, cmdColdReset},
        {"pwrcap",
         "pwrcap state | status | data | set-data HEX... | set-policy HEX...",
         "power-capping library pass-through (PwrCap* handlers)",
         "set-data sends up to 21 bytes, set-policy up to 4; missing bytes are zero.",
         {},
         {},
         cmdPwrcap},
        {"sim-export",
         "sim-export DIR --port N",
         "write an ipmi_sim lan.conf and command file for the server profile",
         "The simulator listens on 127.0.0.1:N. The user is --user (default \"admin\"),\n"
         "the password comes from GSENSOR_IPMI_PASSWORD or --password-file.\n"
         "Start it with: ipmi_sim -n -p -c DIR/lan.conf -f DIR/sim.cmds",
         {"--port"},
         {},
         runSimExport},
    };
    return kCommands;
}

}  // namespace gsensorctl
