// The sensor family: the active sensor table, one sensor's detail, the sensors
// in alarm, event offsets and the SDR cache.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "families/sensor_view.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensorctl {
namespace {

namespace tools = gsensor::tools;
using gsensor::detail::le16;

// Carries out the subcommands sensors, sensor, alarms, event and sdr: each asks the library
// through callLibrary, copies the answer into typed records and prints it as text or JSON. sensor
// and event share onOneSensor, which turns their word into a table index, fetches the SensorInfo
// record and passes both to showSensor or showEvent. sensors rebuilds the active table, makes a
// view of each entry and reads those that pass the filter. Arguments are checked before the first
// library call. Between steps the state lies in the library's global tables, which are read by
// index.
constexpr size_t kActiveTableBytes = sizeof(activeTable);

// Only plain decimal digits count as an index. "0x10" and an empty word are therefore looked up as
// names, and a sensor whose name is all digits can be reached only by its index.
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
    // The buffer has the size of the whole global table and starts zeroed; its size goes to the
    // library as the room for the answer, and *len comes back as the bytes written. The call also
    // leaves activeTable and activeSensors filled, which resolveSensor and cmdSensors read
    // afterwards.
    buffer->assign(kActiveTableBytes, 0);
    *len = 0;
    *status = callLibrary(ctx, [&] {
        return GetActiveSensors(len, static_cast<uint32_t>(buffer->size()), nullptr,
                                buffer->data());
    });
    return *status == STATUS_OK;
}

// The records of an answer `len` bytes long, at most `slots` of them.
template <typename Entry>
std::vector<Entry> entriesOf(const std::vector<uint8_t> &answer, uint32_t len, size_t slots) {
    // The smallest of three limits wins: whole entries in len, whole entries in the buffer, and
    // slots. With 100-byte entries and len 250 the result is 2, and the 50 bytes left over are
    // dropped.
    size_t count = std::min<size_t>({len / sizeof(Entry), answer.size() / sizeof(Entry), slots});
    std::vector<Entry> out(count);
    // The bytes are copied into real Entry objects, so alignment of the answer does not matter;
    // Entry must be trivially copyable for this. The test avoids a copy with the null pointers an
    // empty vector may give.
    if (count > 0)
        std::memcpy(out.data(), answer.data(), count * sizeof(Entry));
    return out;
}

// INDEX or NAME to an index of the active sensor table.
bool resolveSensor(const Context &ctx, const std::string &word, uint16_t *index, int *exitCode) {
    unsigned long v;
    // An index is checked only against 16 bits and needs no table. Whether a sensor stands at it
    // is settled by the status of SensorGetInfo in onOneSensor.
    if (isIndex(word)) {
        if (!tools::parseNumber(word, 0, 0xFFFF, &v)) {
            tools::usageError("sensor index out of range: " + word);
            *exitCode = tools::kExitUsage;
            return false;
        }
        *index = static_cast<uint16_t>(v);
        return true;
    }
    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    // A name needs fresh tables, since the search below goes through activeTable.
    if (!loadActiveSensors(ctx, &buffer, &len, &status)) {
        *exitCode = failed(ctx, "GetActiveSensors", status);
        return false;
    }
    // Capped as in decimalsOfSensorNamed, so that the loop stays inside the table.
    unsigned n = activeSensors;
    if (n > GSENSOR_MAX_ACTIVE_SENSORS)
        n = GSENSOR_MAX_ACTIVE_SENSORS;
    for (unsigned i = 0; i < n; ++i) {
        // Exact comparison, case included; the first entry with the name is taken.
        if (fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES) == word) {
            *index = static_cast<uint16_t>(i);
            return true;
        }
    }
    tools::complain("no active sensor named \"" + word + "\"");
    *exitCode = tools::kExitNoSensor;
    return false;
}

// A subcommand on the one sensor named by its single word (INDEX or NAME):
// `body` gets the sensor's index and its SensorGetInfo record.
using SensorBody = int (*)(const Context &, uint16_t index, const SensorInfo &info);

// The body runs only when the word was resolved and SensorGetInfo returned STATUS_OK, so
// showSensor and showEvent may take the record as filled in. What the body returns is the exit
// code of the command. Unlike readSensor, a failure here ends the command.
int onOneSensor(const Context &ctx, const Args &args, const char *command, SensorBody body) {
    if (args.words.size() != 1) {
        tools::usageError(std::string(command) + " takes one INDEX or NAME");
        return tools::kExitUsage;
    }
    uint16_t index = 0;
    int exitCode = 0;
    if (!resolveSensor(ctx, args.words[0], &index, &exitCode))
        return exitCode;
    uint8_t req[2];
    gsensor::detail::putLe16(req, index);
    uint8_t resp[sizeof(SensorInfo)] = {};
    // Holds the request length on the way in; the request is the index as two bytes, low byte
    // first.
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] { return SensorGetInfo(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "SensorGetInfo", status);
    SensorInfo info;
    std::memcpy(&info, resp, sizeof resp);
    return body(ctx, index, info);
}

// --- sensors ----------------------------------------------------------------

int cmdSensors(const Context &ctx, const Args &args) {
    // Options are parsed first, so a mistyped filter ends the command before the library is
    // called.
    SensorFilter filter;
    if (const std::string *t = args.value("type"))
        if (!parseTypeList(*t, &filter.types))
            return tools::kExitUsage;
    // --entity may be given more than once: each occurrence adds to the same list, and a sensor
    // passes if it fits one of the entries.
    for (const auto &o : args.options)
        if (o.first == "entity" && !parseEntityList(o.second, &filter.entities))
            return tools::kExitUsage;
    filter.words = args.words;
    const bool withThresholds = args.has("thresholds");

    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    if (!loadActiveSensors(ctx, &buffer, &len, &status))
        return failed(ctx, "GetActiveSensors", status);
    // The answer is used for its number of entries alone. The views themselves come from the
    // global tables that the same call has just filled.
    const size_t count =
        entriesOf<ActiveSensorEntry>(buffer, len, GSENSOR_MAX_ACTIVE_SENSORS).size();

    // A name or number that names no active sensor is an error, as with 'sensor'.
    std::vector<SensorView> views;
    // Views are made for the whole table before anything is read, so that the words can be checked
    // against all active sensors and not just against those the filters leave.
    for (size_t i = 0; i < count; ++i)
        views.push_back(tableView(static_cast<uint16_t>(i)));
    for (const std::string &w : filter.words) {
        bool known = false;
        for (const SensorView &v : views)
            known = known || filter.matchesWord(v, w);
        if (!known) {
            tools::complain("no active sensor named or numbered \"" + w + "\"");
            return tools::kExitNoSensor;
        }
    }

    std::vector<Row> rows;
    Json items = Json::array();
    for (SensorView &v : views) {
        if (!filter.matches(v))
            continue;
        // Reading comes after the filter because each sensor costs at least one library call. A
        // failed read still gives a row, with "read failed" as its reading and "unknown" as its
        // status, and the loop goes on.
        readSensor(ctx, v);
        Row r;
        r.field("index", v.index)
            .field("number", hex8(v.number))
            .field("name", v.name)
            .field("type", v.typeName)
            .field("class", sensorClassName(v.sensorClass))
            .field("entity", v.entity)
            .field("reading", v.reading)
            .field("status", v.status)
            .field("record", hex16(v.recordId))
            .field("owner", hex8(v.owner))
            .field("lun", std::to_string(v.lun));
        // The threshold fields are set for each row, shown or not; "na" stands for a threshold
        // that cannot be read and fills the whole set for discrete sensors.
        for (int k = 0; k < 6; ++k)
            r.field(kThresholdKeys[k], v.thresholds[k].empty() ? "na" : v.thresholds[k]);
        rows.push_back(std::move(r));
        items.push_back(viewJson(v));
    }
    std::vector<Column> columns = {{"index", "INDEX", 5},    {"number", "NUMBER", 6},
                                   {"name", "NAME", 18},     {"type", "TYPE", 14},
                                   {"entity", "ENTITY", 18}, {"reading", "READING", 18},
                                   {"status", "STATUS", 0}};
    if (withThresholds) {
        // Lowest to highest, as ipmitool lists them.
        for (int k : {2, 1, 0, 3, 4, 5})
            columns.push_back({kThresholdKeys[k], kThresholdHeaders[k], 0});
    }
    // Appended last, so LUN becomes the final column, and STATUS or UNR gets a real width in the
    // loop below.
    if (ctx.verbose) {
        columns.push_back({"class", "CLASS", 10});
        columns.push_back({"record", "RECORD", 6});
        columns.push_back({"owner", "OWNER", 5});
        columns.push_back({"lun", "LUN", 0});
    }
    // Each column as wide as its widest text.
    for (size_t c = 0; c + 1 < columns.size(); ++c) {
        // Starts from the header, so a column is never narrower than its title even when there are
        // no rows.
        size_t width = std::strlen(columns[c].header);
        for (const Row &r : rows)
            width = std::max(width, r.textOf(columns[c].key).size());
        // Replaces the width given in the list above, in both directions: NAME is declared with 18
        // but shrinks to 12 if the longest name has 12 characters. The last column is left out, as
        // nothing follows it that would have to line up.
        columns[c].width = static_cast<int>(width);
    }
    columns.back().width = 0;
    // With 14 active sensors the footer reads "14 active sensors" when all are shown and "3 of 14
    // active sensors" when a filter leaves three.
    const std::string footer =
        rows.size() == count
            ? std::to_string(count) + " active sensors\n"
            : std::to_string(rows.size()) + " of " + std::to_string(count) + " active sensors\n";
    emitTable(ctx, Json{{"count", rows.size()}, {"active", count}, {"sensors", items}}, columns,
              rows, footer);
    return STATUS_OK;
}

// --- sensor -----------------------------------------------------------------

// In SensorGetInfo's order: LNC, UNC, LC, UC, LNR, UNR.
const Label kThresholdLabels[6] = {
    {"lnc", "lower non-critical"},    {"unc", "upper non-critical"},
    {"lc", "lower critical"},         {"uc", "upper critical"},
    {"lnr", "lower non-recoverable"}, {"unr", "upper non-recoverable"}};

// Collects one Row for both outputs, while labels picks the fields that appear as text and their
// order. A new field therefore shows up in the text only if it gets a label as well. The index
// must be valid in the active sensor tables, which supply the number, the entity and the SDR.
int showSensor(const Context &ctx, uint16_t index, const SensorInfo &info) {
    uint8_t number = activeSensorTable[index].sensorNumber;
    unsigned cls = info.sensorClass;
    SensorView v = tableView(index);
    // Fills reading, unit and thresholds from the record onOneSensor already fetched, which saves
    // a second SensorGetInfo call.
    completeView(ctx, v, info);
    std::string name = fieldText(info.name, sizeof info.name);
    std::string statusText = fieldText(info.statusText, sizeof info.statusText);
    Row r;
    r.json("index", index)
        .field("number", number, hex8(number))
        .json("name", name)
        .field("type", info.sensorType, v.typeName + " (" + hex8(info.sensorType) + ")")
        .json("typeName", v.typeName)
        .field("entity", v.entity)
        .json("entityId", v.entityId)
        .json("entityInstance", v.entityInstance)
        .field("class", sensorClassName(cls))
        .json("classCode", cls)
        .field("statusIndex", info.statusIndex,
               std::to_string(info.statusIndex) + " (" + statusText + ")")
        .json("statusText", statusText)
        .json("secondText", fieldText(info.secondText, sizeof info.secondText))
        .json("thirdText", fieldText(info.thirdText, sizeof info.thirdText));
    std::vector<Label> labels = {{"number", "number"},
                                 {"type", "type"},
                                 {"entity", "entity"},
                                 {"class", "class"},
                                 {"statusIndex", "status"}};
    std::string thresholdLines;

    // Taken for all classes but used only in the two branches without thresholds. For a threshold
    // sensor these bytes are characters: the text "12" would come out as 0x3231.
    uint16_t stateWord = le16(reinterpret_cast<const uint8_t *>(info.readingText));
    if (cls == SENSOR_CLASS_THRESHOLD) {
        r.field("reading", v.reading)
            .json("value", v.value ? Json(*v.value) : Json())
            .json("unit", v.unit)
            .json("readingText", fieldText(info.readingText, sizeof info.readingText))
            .field("stateText", fieldText(info.state.stateText, sizeof info.state.stateText));
        labels.push_back({"reading", "reading"});
        labels.push_back({"stateText", "state"});
        // JSON gets the texts as the record holds them, so k is the record's own slot and must go
        // with kThresholdLabels. kThresholdKeys has another order: its entry 1 is LC, while slot 1
        // of the record is UNC.
        Row t;
        for (int k = 0; k < 6; ++k)
            t.field(kThresholdLabels[k].key, fieldText(info.thresholdTexts[k], GSENSOR_TEXT_BYTES));
        r.json("thresholds", t.toJson());
        // Lowest to highest, each with the sensor's unit.
        Row shown;
        // The text output uses the view's thresholds instead, indexed like kThresholdKeys. In that
        // order 2, 1, 0, 3, 4, 5 means LNR, LC, LNC, UNC, UC, UNR.
        std::vector<Label> order;
        for (int k : {2, 1, 0, 3, 4, 5}) {
            const std::string &value = v.thresholds[k];
            shown.text(kThresholdKeys[k], value.empty()
                                              ? "not readable"
                                              : value + (v.unit.empty() ? "" : " " + v.unit));
            order.push_back({kThresholdKeys[k], kThresholdNames[k]});
        }
        thresholdLines = renderDetail(shown, order, 2, 23);
    } else if (cls == SENSOR_CLASS_OEM) {
        Row led;
        led.json("state",
                 fieldText(info.state.led.ledStateText, sizeof info.state.led.ledStateText))
            .json("fault", fieldText(info.state.led.ledFaultStateText,
                                     sizeof info.state.led.ledFaultStateText))
            .json("color",
                  fieldText(info.state.led.ledColorText, sizeof info.state.led.ledColorText));
        Json ledJson = led.toJson();
        // The printed line always joins all three LED texts, empty ones included, whereas the
        // reading in the view skips empty parts.
        r.field("stateWord", stateWord, hex16(stateWord))
            .field("led", ledJson,
                   ledJson["state"].get<std::string>() + ", " +
                       ledJson["fault"].get<std::string>() + ", " +
                       ledJson["color"].get<std::string>());
        labels.push_back({"stateWord", "state word"});
        labels.push_back({"led", "LED"});
    } else {
        r.field("stateWord", stateWord, hex16(stateWord))
            .field("stateText", fieldText(info.state.stateText, sizeof info.state.stateText));
        labels.push_back({"stateWord", "state word"});
        labels.push_back({"stateText", "state"});
    }

    // The raw IPMI view of the same sensor, as the library reads it; the library
    // reaches only the BMC's LUN 0, so a sensor of another LUN or controller is
    // asked at its owner, as the sensor service reads it.
    const uint8_t *sdr = activeSensorTable[index].sdr;
    // Filled by sensorRoute and looked at only if that succeeds, because || stops at the first
    // true test. A record without a usable route counts as routed, so the library is asked
    // directly only for a sensor at the BMC on LUN 0.
    vplatform::Route route;
    const bool routed =
        !vplatform::sensorRoute(sdr, GSENSOR_SDR_BYTES, &route) || !route.atBmc() || route.lun != 0;
    // Returns 0 or 1 so that its result can be tested like that of the library calls. Byte 0 of
    // the answer is the completion code; the call fails if that is not OK or if fewer than two
    // data bytes follow it.
    auto atOwner = [&](uint8_t cmd, uint8_t *out, size_t n) {
        vplatform::Bytes a;
        if (vplatform::sensorCommand(sdr, GSENSOR_SDR_BYTES, gsensor::ipmi::netfn::kSensorEvent,
                                     cmd, vplatform::Bytes{number}, &a) != 0 ||
            a.size() < 3 || !gsensor::ipmi::isOk(a[0]))
            return 1;
        // Data starts after the completion code, hence i + 1. A short answer leaves the rest of
        // out untouched: with three bytes in all, only out[0] and out[1] are set and the caller's
        // zeros remain behind them.
        for (size_t i = 0; i < n && i + 1 < a.size(); ++i)
            out[i] = a[i + 1];
        return 0;
    };
    std::string rawLines;
    // Layout once read: byte 0 the raw reading, byte 1 the flags, bytes 2 and 3 the state bits
    // with the low byte first. It has to start zeroed because an answer may end before the state
    // bits.
    uint8_t raw[GSENSOR_SENSOR_READING_BYTES] = {};
    int rc = routed ? atOwner(gsensor::ipmi::cmd::kGetSensorReading, raw, sizeof raw)
                    : callLibrary(ctx, [&] { return IPMIGetSensorReading(number, raw); });
    Row ipmi;
    if (rc == 0) {
        ipmi.json("reading", raw[0]).json("flags", raw[1]).json("stateWord", le16(raw + 2));
        rawLines += "  raw reading " + std::to_string(raw[0]) + " (" + hex8(raw[0]) + "), flags " +
                    hex8(raw[1]) + ", state " + hex16(le16(raw + 2)) + "\n";
    } else {
        // A failed raw read does not fail the command: the decoded part above still gets printed,
        // JSON shows null and the text says so.
        ipmi.json("reading", Json());
        rawLines += "  raw reading unavailable\n";
    }
    if (cls == SENSOR_CLASS_THRESHOLD) {
        // Only threshold sensors are asked for these. The same route is used as for the reading,
        // so both raw lines come from one place.
        uint8_t thr[GSENSOR_SENSOR_THRESHOLD_BYTES] = {};
        rc = routed ? atOwner(gsensor::ipmi::cmd::kGetSensorThresholds, thr, sizeof thr)
                    : callLibrary(ctx, [&] { return IPMIGetSensorThreshold(number, thr); });
        if (rc == 0) {
            // Get Sensor Thresholds order: mask, LNC, LC, LNR, UNC, UC, UNR.
            static const char *const kKeys[7] = {"mask", "lnc", "lc", "lnr", "unc", "uc", "unr"};
            static const char *const kNames[7] = {"mask", "LNC", "LC", "LNR", "UNC", "UC", "UNR"};
            Row t;
            std::string line = "  raw thresholds";
            for (int k = 0; k < 7; ++k) {
                // The six values are shown as they came, whatever the mask says. The mask tells
                // which of them are readable, bit 0 for LNC up to bit 5 for UNR: 0x1B means LNC,
                // LC, UNC and UC. It is printed in hex for that reason, the values in decimal.
                t.json(kKeys[k], thr[k]);
                line += std::string(" ") + kNames[k] + " " +
                        (k == 0 ? hex8(thr[k]) : std::to_string(thr[k]));
            }
            ipmi.json("thresholds", t.toJson());
            rawLines += line + "\n";
        } else {
            // JSON keeps the key with null, while the text simply has no line for the raw
            // thresholds.
            ipmi.json("thresholds", Json());
        }
    }
    r.json("ipmi", ipmi.toJson());
    // The text is put together here from its four parts, in a fixed order: title, labelled fields,
    // thresholds, raw lines. For sensors without thresholds that part is an empty string.
    emit(ctx, r.toJson(),
         "Sensor " + std::to_string(index) + ": " + name + "\n" + renderDetail(r, labels, 2, 12) +
             thresholdLines + rawLines);
    return STATUS_OK;
}

int cmdSensor(const Context &ctx, const Args &args) {
    return onOneSensor(ctx, args, "sensor", showSensor);
}

// --- alarms -----------------------------------------------------------------

int cmdAlarms(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 0, "alarms"))
        return tools::kExitUsage;
    // Zeroed room for the full answer; the library reports in len how much of it was used, and
    // entriesOf turns that into whole records.
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return GetSensorsWithAlarm(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetSensorsWithAlarm", status);
    std::vector<Row> rows;
    // These records are used as they are, without tableView: they carry name, class and status but
    // no table index. With no alarms the loop does not run, and an empty table with "0 sensors in
    // alarm" is still a success.
    for (const SensorInfo &info : entriesOf<SensorInfo>(resp, len, GSENSOR_ALARM_SLOTS)) {
        std::string statusText = fieldText(info.statusText, sizeof info.statusText);
        rows.push_back(Row()
                           .field("name", fieldText(info.name, sizeof info.name))
                           .json("type", info.sensorType)
                           .field("class", sensorClassName(info.sensorClass))
                           .field("statusIndex", info.statusIndex,
                                  std::to_string(info.statusIndex) + " (" + statusText + ")")
                           .json("statusText", statusText));
    }
    static const std::vector<Column> kColumns = {
        {"name", "NAME", 32}, {"class", "CLASS", 10}, {"statusIndex", "STATUS", 0}};
    emitTable(ctx, Json{{"count", rows.size()}, {"alarms", toJson(rows)}}, kColumns, rows,
              std::to_string(rows.size()) + " sensors in alarm\n");
    return STATUS_OK;
}

// --- event ------------------------------------------------------------------

int showEvent(const Context &ctx, uint16_t index, const SensorInfo &info) {
    std::string name = fieldText(info.name, sizeof info.name);
    // Holds for discrete and OEM sensors, whose record keeps the state word in these two bytes.
    // For threshold sensors it is replaced below, and source records where the final value came
    // from.
    uint16_t state = le16(reinterpret_cast<const uint8_t *>(info.readingText));
    std::string source = "SensorGetInfo";
    if (info.sensorClass == SENSOR_CLASS_THRESHOLD) {
        // The detail record carries no state word for threshold sensors: ask the
        // sensor service by name, and failing that read the IPMI state bits.
        uint8_t number = 0;
        uint32_t value = 0;
        uint16_t word = 0;
        // Attach, read and detach form one callLibrary step. The result is kept in r so that the
        // detach happens whether or not the read worked.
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
            // Last resort: if this read fails too, there is no state to work with and the command
            // ends with an error.
            if (callLibrary(ctx, [&] { return IPMIGetSensorReading(sensorNumber, raw); }) != 0)
                return failed(ctx, "IPMIGetSensorReading", STATUS_FAILED);
            // Bytes 0 and 1 are the raw reading and the flags; the state bits follow from byte 2,
            // as in showSensor.
            state = le16(raw + 2);
            source = "IPMIGetSensorReading";
        }
    }
    uint8_t sdr[GSENSOR_SDR_BYTES];
    // MakeToEventData gets a private copy, so the record in the library's table is not handed out.
    std::memcpy(sdr, activeSensorTable[index].sdr, sizeof sdr);
    unsigned eventData = callLibrary(ctx, [&] { return MakeToEventData(sdr, state); });

    Row r;
    r.json("index", index).json("name", name).json("stateWord", state).json("stateSource", source);
    // Event data is the offset plus one, with 0 meaning no event: 4 is shown as offset 3 and 1 as
    // offset 0. The test for 0 must come first, as 0 - 1 would wrap around in unsigned arithmetic.
    r.json("eventData", eventData).json("offset", eventData == 0 ? Json() : Json(eventData - 1));
    std::string text = name + ": state " + hex16(state) +
                       (eventData == 0 ? std::string(", no event")
                                       : ", event offset " + std::to_string(eventData - 1) +
                                             " (event data " + std::to_string(eventData) + ")");
    emit(ctx, r.toJson(), text + "\n");
    return STATUS_OK;
}

int cmdEvent(const Context &ctx, const Args &args) {
    return onOneSensor(ctx, args, "event", showEvent);
}

// --- sdr --------------------------------------------------------------------

bool writeRecords(const std::string &path, const std::vector<std::vector<uint8_t>> &records) {
    // Records must be at least a header long, which cmdSdr ensures, or the subtraction below would
    // wrap. After an error nothing more is written, but the file is still closed.
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    // Taken by value on purpose: the length byte is changed in the copy, and cmdSdr still needs
    // the original to print the declared length.
    for (auto r : records) {
        // A record cut at the 64 bytes kept says so in its length byte, so that
        // the file stays a dump that can be read back record by record.
        r[gsensor::sdr::kLengthOffset] = static_cast<uint8_t>(std::min<size_t>(
            r[gsensor::sdr::kLengthOffset], r.size() - gsensor::sdr::kHeaderBytes));
        if (ok && std::fwrite(r.data(), 1, r.size(), f) != r.size())
            ok = false;
    }
    // Buffered data may reach the disk only at fclose, so a full disk can show up here for the
    // first time and must count as a failed write.
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    return ok;
}

// Reads the whole cache into memory before it writes or prints, so a failing entry ends the
// command without touching the output file.
int cmdSdr(const Context &ctx, const Args &args) {
    namespace sdr = gsensor::sdr;
    if (!wordsAtMost(args, 0, "sdr [--raw FILE]"))
        return tools::kExitUsage;
    uint16_t count = 0;
    int status = callLibrary(ctx, [&] { return SdrGetNumberOfEntries(&count); });
    if (status != 0)
        return failed(ctx, "SdrGetNumberOfEntries", status);
    // The count also bounds the index into sdrCacheTable below, so it must not exceed the number
    // of slots.
    if (count > GSENSOR_SDR_CACHE_SLOTS)
        count = GSENSOR_SDR_CACHE_SLOTS;

    std::vector<std::vector<uint8_t>> records;
    std::vector<uint16_t> fetchIds;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rec[GSENSOR_SDR_BYTES] = {};
        status = callLibrary(ctx, [&] { return SdrGetEntryByIndex(i, rec, sizeof rec); });
        if (status != 0)
            return failed(ctx, "SdrGetEntryByIndex", status);
        // Header and body as the record header counts them, up to the 64 bytes kept.
        size_t total = static_cast<size_t>(rec[sdr::kLengthOffset]) + sdr::kHeaderBytes;
        // The length byte counts the body only, so a value of 48 with the five-byte header gives
        // 53 bytes. A value of 255 would give 260 and is cut to the buffer, which also keeps the
        // copy below inside rec.
        if (total > sizeof rec)
            total = sizeof rec;
        records.emplace_back(rec, rec + total);
        // Pushed together with the record, so that entry i of both vectors belongs to the same
        // cache slot.
        fetchIds.push_back(sdrCacheTable[i].fetchId);
    }

    // The file is written before the normal output, which still follows if the write succeeds; a
    // failed write ends the command with nothing printed.
    if (const std::string *path = args.value("raw")) {
        if (!writeRecords(*path, records)) {
            tools::complain("cannot write " + *path);
            return tools::kExitIo;
        }
    }

    std::vector<Row> rows;
    std::string text;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto &r = records[i];
        // The length the record claims for itself, which may be more than the bytes held in r.
        // JSON gives it as length next to the bytes kept, and the text adds a note when the two
        // differ.
        unsigned declared = static_cast<unsigned>(r[sdr::kLengthOffset]) + sdr::kHeaderBytes;
        uint16_t recordId = le16(r.data() + sdr::kRecordIdOffset);
        uint8_t type = r[sdr::kTypeOffset];
        rows.push_back(Row()
                           .json("index", i)
                           .json("fetchId", fetchIds[i])
                           .json("recordId", recordId)
                           .json("type", type)
                           .json("length", declared)
                           .json("bytes", hexBytes(r.data(), r.size(), "")));
        text += "record " + std::to_string(i) + ": id " + hex16(recordId) + ", type " + hex8(type) +
                ", " + std::to_string(declared) + " bytes" +
                (declared > r.size() ? " (64 kept)" : "") + "\n";
        // Takes only the short offset prefix; the hex bytes are joined on as a string, so their
        // number does not matter for this buffer.
        char line[80];
        for (size_t off = 0; off < r.size(); off += 16) {
            // The last line may be shorter: a record of 53 bytes gives three lines of 16 and one
            // of 5 at offset 30 hex.
            size_t n = r.size() - off < 16 ? r.size() - off : 16;
            std::snprintf(line, sizeof line, "  %02zx: ", off);
            text += line + hexBytes(r.data() + off, n) + "\n";
        }
    }
    text += std::to_string(records.size()) + " records\n";
    emit(ctx, Json{{"count", records.size()}, {"records", toJson(rows)}}, text);
    return STATUS_OK;
}

}  // namespace

// Ties each command word to its usage, help text, options and handler; the handlers live in the
// unnamed namespace and are reached only from here. The option names must match the strings the
// handlers look up, and the flag beside each is true where the option takes a value, as with type,
// entity and raw, and false for the plain switch thresholds.
GSENSORCTL_FAMILY(
    sensors,
    {"sensors",
     10,
     {
         {"sensors",
          "sensors [NAME|NUMBER...] [--type LIST] [--entity LIST] [--thresholds]",
          "the active sensors: reading, unit, status (GetActiveSensors)",
          "One line per active sensor: table index, sensor number, name, sensor type and\n"
          "entity in words, the reading with its unit (at full precision) or the state of\n"
          "a discrete sensor, and the status. --verbose adds class, record ID, owner and LUN.\n"
          "\n"
          "  NAME|NUMBER...      only these sensors: names matched exactly, numbers in\n"
          "                      decimal or 0x hex (the sensor number, not the index)\n"
          "  --type LIST         only these sensor types, names or codes separated by\n"
          "                      commas: temperature,voltage,fan,0x08\n"
          "  --entity LIST       only these entities: a name (\"power supply\"), a name\n"
          "                      with its instance (\"power supply 2\"), an ID (10) or\n"
          "                      ID.INSTANCE (10.2); several separated by commas\n"
          "  --thresholds        add the LNR, LC, LNC, UNC, UC and UNR columns\n"
          "\n"
          "With --csv the same columns as CSV, with --json codes and words for each sensor.\n"
          "\n"
          "Examples:\n"
          "  gsensorctl sensors --type temperature,fan --thresholds\n"
          "  gsensorctl sensors --entity \"power supply\" --csv\n"
          "  gsensorctl sensors P1_TEMP_SENS 0x10 --json",
          {{"type", true}, {"entity", true}, {"thresholds", false}},
          cmdSensors},
         {"sensor",
          "sensor INDEX|NAME",
          "one sensor's reading, status and thresholds or LED texts (SensorGetInfo)",
          "INDEX counts from 0 in the order of 'sensors'; NAME is matched exactly.\n"
          "Shows the reading with its unit, the status, the thresholds with their unit\n"
          "(threshold sensors) or the state (other sensors), and the raw IPMI reading and\n"
          "thresholds the library reads.\n"
          "\n"
          "Example:\n"
          "  gsensorctl sensor P1_TEMP_SENS",
          {},
          cmdSensor},
         {"alarms",
          "alarms",
          "the sensors in alarm (GetSensorsWithAlarm)",
          "Only sensors of full sensor records are listed, never those of compact records,\n"
          "nor presence, redundancy or power-supply predictive-failure sensors: threshold\n"
          "sensors at \"Critical\" or worse, other sensors at \"Non-critical\" or worse. A\n"
          "sensor that 'sensor' rates critical may therefore be missing here.",
          {},
          cmdAlarms},
         {"event",
          "event INDEX|NAME",
          "the IPMI event offset of a sensor's current state (MakeToEventData)",
          "",
          {},
          cmdEvent},
         {"sdr",
          "sdr [--raw FILE]",
          "hex dump of the SDR cache",
          "--raw FILE writes the records as 'ipmitool sdr dump' does: header and "
          "body of each\nrecord, one after the other, each cut at the 64 bytes the "
          "library keeps (the length\nbyte of a cut record then counts the bytes kept). "
          "'gsensorctl --sdr-dump FILE' reads\nsuch a file back.",
          {{"raw", true}},
          cmdSdr},
     }});

}  // namespace gsensorctl
