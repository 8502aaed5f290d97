// The sensor family: the active sensor table, one sensor's detail, the sensors
// in alarm, event offsets and the SDR cache.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "exchange_watch.hpp"
#include "families/sensor_view.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/names.hpp"
#include "ipmi/sdr_layout.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensorctl {
namespace {

namespace tools = gsensor::tools;
using gsensor::detail::le16;

constexpr size_t kActiveTableBytes = sizeof(activeTable);

// Builds the active sensor table afresh; leaves `*status` at the handler's result.
bool loadActiveSensors(const Context &ctx, std::vector<uint8_t> *buffer, uint32_t *len,
                       int *status) {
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
    size_t count = std::min<size_t>({len / sizeof(Entry), answer.size() / sizeof(Entry), slots});
    std::vector<Entry> out(count);
    if (count > 0)
        std::memcpy(out.data(), answer.data(), count * sizeof(Entry));
    return out;
}

// The active sensors that `word` names: the sensor of that exact name, else
// those of that sensor number (decimal or 0x hex), as in every command.
std::vector<uint16_t> sensorsNamedBy(const std::string &word) {
    const unsigned n = std::min<unsigned>(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    std::vector<uint16_t> found;
    for (unsigned i = 0; i < n; ++i)
        if (fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES) == word)
            return {static_cast<uint16_t>(i)};
    unsigned long number;
    if (tools::parseNumber(word, 0, 0xFF, &number))
        for (unsigned i = 0; i < n; ++i)
            if (activeSensorTable[i].sensorNumber == number)
                found.push_back(static_cast<uint16_t>(i));
    return found;
}

int noSuchSensor(const std::string &word) {
    tools::complain("no active sensor named or numbered \"" + printable(word) + "\"");
    return tools::kExitNoSensor;
}

// NAME or NUMBER to the index of one active sensor.
bool resolveSensor(const Context &ctx, const std::string &word, uint16_t *index, int *exitCode) {
    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    if (!loadActiveSensors(ctx, &buffer, &len, &status)) {
        *exitCode = failed(ctx, "GetActiveSensors", status);
        return false;
    }
    const std::vector<uint16_t> found = sensorsNamedBy(word);
    if (found.empty()) {
        *exitCode = noSuchSensor(word);
        return false;
    }
    if (found.size() > 1) {
        std::string names;
        for (uint16_t i : found)
            names += (names.empty() ? "" : ", ") +
                     printable(fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES));
        tools::usageError("sensor number " + word + " is shared by " + names + ": give the name");
        *exitCode = tools::kExitUsage;
        return false;
    }
    *index = found[0];
    return true;
}

// A subcommand on the one sensor named by its single word (NAME or NUMBER):
// `body` gets the sensor's index and its SensorGetInfo record.
using SensorBody = int (*)(const Context &, uint16_t index, const SensorInfo &info);

int onOneSensor(const Context &ctx, const Args &args, const char *command, SensorBody body) {
    if (args.words.size() != 1) {
        tools::usageError(std::string(command) + " takes one NAME or NUMBER");
        return tools::kExitUsage;
    }
    uint16_t index = 0;
    int exitCode = 0;
    if (!resolveSensor(ctx, args.words[0], &index, &exitCode))
        return exitCode;
    uint8_t req[2];
    gsensor::detail::putLe16(req, index);
    uint8_t resp[sizeof(SensorInfo)] = {};
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] { return SensorGetInfo(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "SensorGetInfo", status);
    SensorInfo info;
    std::memcpy(&info, resp, sizeof resp);
    return body(ctx, index, info);
}

// Reads that failed in a listing: on stderr (how many, which, why) and as
// "failedReads" in JSON. True when there were none.
bool reportFailedReads(const std::vector<Json> &failures, const std::string &what) {
    if (failures.empty())
        return true;
    std::string names;
    for (const Json &f : failures)
        names += (names.empty() ? "" : ", ") + printable(f["name"].get<std::string>());
    tools::complain(std::to_string(failures.size()) + " sensor" +
                    (failures.size() == 1 ? "" : "s") + " could not be read, " + what + ": " +
                    names + " (" + failures.front()["reason"].get<std::string>() + ")");
    return false;
}

Json failedRead(const Json &index, uint8_t number, const std::string &name,
                const std::string &reason) {
    return Json{{"index", index},
                {"number", number},
                {"name", jsonText(name)},
                {"reason", jsonText(reason)}};
}

// --- sensors ----------------------------------------------------------------

int cmdSensors(const Context &ctx, const Args &args) {
    SensorFilter filter;
    if (const std::string *t = args.value("type"))
        if (!parseTypeList(*t, &filter.types))
            return tools::kExitUsage;
    for (const auto &o : args.options)
        if (o.first == "entity" && !parseEntityList(o.second, &filter.entities))
            return tools::kExitUsage;
    const bool withThresholds = args.has("thresholds");

    std::vector<uint8_t> buffer;
    uint32_t len;
    int status;
    if (!loadActiveSensors(ctx, &buffer, &len, &status))
        return failed(ctx, "GetActiveSensors", status);
    const size_t count =
        entriesOf<ActiveSensorEntry>(buffer, len, GSENSOR_MAX_ACTIVE_SENSORS).size();

    // A name or number that names no active sensor is an error, as with 'sensor'.
    std::vector<SensorView> views;
    for (size_t i = 0; i < count; ++i)
        views.push_back(tableView(static_cast<uint16_t>(i)));
    // An entity name that no sensor of this server has is a typing error.
    for (const SensorFilter::Entity &e : filter.entities) {
        if (e.name.empty())
            continue;
        SensorFilter one;
        one.entities = {e};
        std::set<std::string> known;
        bool any = false;
        for (const SensorView &v : views) {
            any = any || one.matches(v);
            known.insert(v.entity.substr(0, v.entity.rfind(' ')));
        }
        if (!any) {
            std::string list;
            for (const std::string &k : known)
                list += (list.empty() ? "" : ", ") + printable(k);
            tools::usageError("no entity '" + printable(e.given) +
                              "' on this server; its entities: " + list);
            return tools::kExitUsage;
        }
    }
    std::set<uint16_t> chosen;
    for (const std::string &w : args.words) {
        const std::vector<uint16_t> named = sensorsNamedBy(w);
        if (named.empty())
            return noSuchSensor(w);
        chosen.insert(named.begin(), named.end());
    }

    std::vector<Row> rows;
    Json items = Json::array();
    std::vector<Json> failures;
    for (SensorView &v : views) {
        if (!filter.matches(v) || (!chosen.empty() && chosen.count(v.index) == 0))
            continue;
        readSensor(ctx, v);
        if (v.readFailed)
            failures.push_back(failedRead(v.index, v.number, v.name, v.failure));
        Row r;
        r.field("index", v.index)
            .field("number", hex8(v.number))
            .field("name", v.name)
            .field("type", v.typeName)
            .field("class", sensorClassName(v.sensorClass))
            .field("entity", v.entity)
            .field("reading", v.reading)
            .csv("reading", v.value ? v.valueText : v.reading, v.value ? v.unit : "")
            .field("status", v.status)
            .field("record", hex16(v.recordId))
            .field("owner", hex8(v.owner))
            .field("lun", std::to_string(v.lun));
        for (int k = 0; k < 6; ++k)
            r.field(kThresholdKeys[k], v.thresholds[k].empty() ? "na" : v.thresholds[k]);
        rows.push_back(std::move(r));
        items.push_back(viewJson(v));
    }
    const bool complete = reportFailedReads(failures, "the listing is incomplete");
    std::vector<Column> columns = {{"index", "INDEX", 5},    {"number", "NUMBER", 6},
                                   {"name", "NAME", 18},     {"type", "TYPE", 14},
                                   {"entity", "ENTITY", 18}, {"reading", "READING", 18},
                                   {"status", "STATUS", 0}};
    if (withThresholds) {
        // Lowest to highest, as ipmitool lists them.
        for (int k : {2, 1, 0, 3, 4, 5})
            columns.push_back({kThresholdKeys[k], kThresholdHeaders[k], 0});
    }
    if (ctx.verbose) {
        columns.push_back({"class", "CLASS", 10});
        columns.push_back({"record", "RECORD", 6});
        columns.push_back({"owner", "OWNER", 5});
        columns.push_back({"lun", "LUN", 0});
    }
    // Each column as wide as its widest text.
    for (size_t c = 0; c + 1 < columns.size(); ++c) {
        size_t width = std::strlen(columns[c].header);
        for (const Row &r : rows)
            width = std::max(width, r.textOf(columns[c].key).size());
        columns[c].width = static_cast<int>(width);
    }
    columns.back().width = 0;
    std::string footer = rows.size() == count ? std::to_string(count) + " active sensors"
                                              : std::to_string(rows.size()) + " of " +
                                                    std::to_string(count) + " active sensors";
    if (!complete)
        footer += ", " + std::to_string(failures.size()) + " could not be read";
    emitTable(ctx,
              Json{{"count", rows.size()},
                   {"active", count},
                   {"complete", complete},
                   {"sensors", items},
                   {"failedReads", failures}},
              columns, rows, footer + "\n");
    return complete ? STATUS_OK : tools::kExitIncomplete;
}

// --- sensor -----------------------------------------------------------------

int showSensor(const Context &ctx, uint16_t index, const SensorInfo &info) {
    uint8_t number = activeSensorTable[index].sensorNumber;
    unsigned cls = info.sensorClass;
    SensorView v = tableView(index);
    completeView(ctx, v, info);
    Json j = viewJson(v);
    Row r;
    r.field("number", hex8(number))
        .field("type", v.typeName + " (" + hex8(info.sensorType) + ")")
        .field("entity", v.entity)
        .field("class", sensorClassName(cls))
        .field("status", v.status);
    std::vector<Label> labels = {{"number", "number"},
                                 {"type", "type"},
                                 {"entity", "entity"},
                                 {"class", "class"},
                                 {"status", "status"}};
    if (cls == SENSOR_CLASS_THRESHOLD) {
        r.quantity("reading", v.value, v.unit, v.decimals, v.reading);
        if (!v.state.empty())
            r.field("state", v.state);
        labels.push_back({"reading", "reading"});
        if (!v.state.empty())
            labels.push_back({"state", "state"});
        j["readingText"] = jsonText(fieldText(info.readingText, sizeof info.readingText));
        // Lowest to highest, each with the sensor's unit.
        for (int k : {2, 1, 0, 3, 4, 5}) {
            r.quantity(kThresholdKeys[k], v.thresholdValues[k], v.unit, v.decimals, "not readable");
            labels.push_back({kThresholdKeys[k], kThresholdNames[k]});
        }
    } else if (cls == SENSOR_CLASS_OEM) {
        const std::string state =
            fieldText(info.state.led.ledStateText, sizeof info.state.led.ledStateText);
        const std::string fault =
            fieldText(info.state.led.ledFaultStateText, sizeof info.state.led.ledFaultStateText);
        const std::string colour =
            fieldText(info.state.led.ledColorText, sizeof info.state.led.ledColorText);
        j["led"] = Json{
            {"state", jsonText(state)}, {"fault", jsonText(fault)}, {"colour", jsonText(colour)}};
        r.field("ledState", state).field("fault", fault).field("colour", colour);
        r.field("stateWord", hex16(v.stateWord));
        labels.insert(labels.end(), {{"ledState", "LED state"},
                                     {"fault", "fault state"},
                                     {"colour", "colour"},
                                     {"stateWord", "state word"}});
    } else {
        r.field("reading", v.reading).field("stateWord", hex16(v.stateWord));
        labels.push_back({"reading", "state"});
        labels.push_back({"stateWord", "state word"});
    }

    // The raw IPMI view of the same sensor, as the library reads it; the library
    // reaches only the BMC's LUN 0, so a sensor of another LUN or controller is
    // asked at its owner, as the sensor service reads it.
    const uint8_t *sdr = activeSensorTable[index].sdr;
    vplatform::Route route;
    const bool routed =
        !vplatform::sensorRoute(sdr, GSENSOR_SDR_BYTES, &route) || !route.atBmc() || route.lun != 0;
    auto atOwner = [&](uint8_t cmd, uint8_t *out, size_t n) {
        vplatform::Bytes a;
        if (vplatform::sensorCommand(sdr, GSENSOR_SDR_BYTES, gsensor::ipmi::netfn::kSensorEvent,
                                     cmd, vplatform::Bytes{number}, &a) != 0 ||
            a.size() < 3 || !gsensor::ipmi::isOk(a[0]))
            return 1;
        for (size_t i = 0; i < n && i + 1 < a.size(); ++i)
            out[i] = a[i + 1];
        return 0;
    };
    uint8_t raw[GSENSOR_SENSOR_READING_BYTES] = {};
    int rc = routed ? atOwner(gsensor::ipmi::cmd::kGetSensorReading, raw, sizeof raw)
                    : callLibrary(ctx, [&] { return IPMIGetSensorReading(number, raw); });
    Json ipmi = Json::object();
    if (rc == 0) {
        ipmi["reading"] = raw[0];
        ipmi["flags"] = raw[1];
        ipmi["stateWord"] = le16(raw + 2);
        r.field("rawReading", std::to_string(raw[0]) + " (" + hex8(raw[0]) + "), flags " +
                                  hex8(raw[1]) + ", state " + hex16(le16(raw + 2)));
    } else {
        ipmi["reading"] = Json();
        r.field("rawReading", "unavailable");
    }
    labels.push_back({"rawReading", "raw reading"});
    if (cls == SENSOR_CLASS_THRESHOLD) {
        uint8_t thr[GSENSOR_SENSOR_THRESHOLD_BYTES] = {};
        rc = routed ? atOwner(gsensor::ipmi::cmd::kGetSensorThresholds, thr, sizeof thr)
                    : callLibrary(ctx, [&] { return IPMIGetSensorThreshold(number, thr); });
        if (rc == 0) {
            // Get Sensor Thresholds order: mask, LNC, LC, LNR, UNC, UC, UNR.
            static const char *const kKeys[7] = {"mask", "lnc", "lc", "lnr", "unc", "uc", "unr"};
            static const char *const kNames[7] = {"mask", "LNC", "LC", "LNR", "UNC", "UC", "UNR"};
            Json t = Json::object();
            std::string line;
            for (int k = 0; k < 7; ++k) {
                t[kKeys[k]] = thr[k];
                line += std::string(k > 0 ? " " : "") + kNames[k] + " " +
                        (k == 0 ? hex8(thr[k]) : std::to_string(thr[k]));
            }
            ipmi["thresholds"] = t;
            r.field("rawThresholds", line);
        } else {
            ipmi["thresholds"] = Json();
            r.field("rawThresholds", "unavailable");
        }
        labels.push_back({"rawThresholds", "raw thresholds"});
    }
    j["ipmi"] = ipmi;
    // A reading that the BMC did not answer is no reading: said, with a status.
    int status = STATUS_OK;
    if (v.readFailed) {
        tools::complain("sensor " + v.name + " could not be read: " + v.failure);
        status = tools::kExitIncomplete;
    }
    if (ctx.csv && !ctx.json) {
        std::vector<Label> all = {{"name", "name"}};
        r.field("name", v.name);
        all.insert(all.end(), labels.begin(), labels.end());
        emitDetail(ctx, Json(), r, all, 0);
    } else {
        emit(ctx, Json{{"sensor", j}},
             "Sensor " + printable(v.name) + "\n" + renderDetail(r, labels, 2, 23));
    }
    return status;
}

int cmdSensor(const Context &ctx, const Args &args) {
    return onOneSensor(ctx, args, "sensor", showSensor);
}

// --- alarms -----------------------------------------------------------------

int cmdAlarms(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 0, "alarms"))
        return tools::kExitUsage;
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    std::vector<uint8_t> unanswered;
    int status = callLibrary(ctx, [&] {
        const int rc =
            GetSensorsWithAlarm(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
        unanswered = unansweredReadingsSinceCall();
        return rc;
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetSensorsWithAlarm", status);
    const unsigned active = std::min<unsigned>(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    auto indexOf = [&](const std::string &name) -> Json {
        for (unsigned i = 0; i < active; ++i)
            if (fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES) == name)
                return i;
        return Json();
    };
    std::vector<Row> rows;
    Json items = Json::array();
    for (const SensorInfo &info : entriesOf<SensorInfo>(resp, len, GSENSOR_ALARM_SLOTS)) {
        const std::string name = fieldText(info.name, sizeof info.name);
        const std::string statusText = fieldText(info.statusText, sizeof info.statusText);
        const Json index = indexOf(name);
        Json j{{"index", index},
               {"name", jsonText(name)},
               {"type", info.sensorType},
               {"typeName", gsensor::names::sensorTypeName(info.sensorType) != nullptr
                                ? gsensor::names::sensorTypeName(info.sensorType)
                                : hex8(info.sensorType)},
               {"class", sensorClassName(info.sensorClass)},
               {"classCode", info.sensorClass},
               {"statusIndex", info.statusIndex},
               {"status", jsonText(statusText)}};
        if (!index.is_null())
            j["number"] = activeSensorTable[index.get<unsigned>()].sensorNumber;
        items.push_back(j);
        rows.push_back(Row()
                           .field("name", name)
                           .field("class", sensorClassName(info.sensorClass))
                           .field("status", statusText));
    }
    // The library leaves out a sensor that it could not read: the list is then
    // not the whole truth, and says so.
    std::vector<Json> failures;
    for (uint8_t number : unanswered) {
        for (unsigned i = 0; i < active; ++i) {
            if (activeSensorTable[i].sensorNumber == number) {
                failures.push_back(failedRead(
                    i, number, fieldText(activeTable[i].name, GSENSOR_TEXT_BYTES),
                    "no answer from the BMC to Get Sensor Reading of sensor " + hex8(number)));
            }
        }
    }
    const bool complete =
        reportFailedReads(failures, "any of them may be in alarm too: the list is incomplete");
    static const std::vector<Column> kColumns = {
        {"name", "NAME", 32}, {"class", "CLASS", 10}, {"status", "STATUS", 0}};
    std::string footer = std::to_string(rows.size()) + " sensors in alarm";
    if (!complete)
        footer += " among those read; " + std::to_string(failures.size()) +
                  " could not be read: incomplete";
    emitTable(ctx,
              Json{{"count", rows.size()},
                   {"complete", complete},
                   {"alarms", items},
                   {"failedReads", failures}},
              kColumns, rows, footer + "\n");
    return complete ? STATUS_OK : tools::kExitIncomplete;
}

// --- event ------------------------------------------------------------------

int showEvent(const Context &ctx, uint16_t index, const SensorInfo &info) {
    std::string name = fieldText(info.name, sizeof info.name);
    uint16_t state = le16(reinterpret_cast<const uint8_t *>(info.readingText));
    std::string source = "SensorGetInfo";
    if (info.sensorClass == SENSOR_CLASS_THRESHOLD) {
        // The detail record carries no state word for threshold sensors: ask the
        // sensor service by name, and failing that read the IPMI state bits.
        uint8_t number = 0;
        uint32_t value = 0;
        uint16_t word = 0;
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
            if (callLibrary(ctx, [&] { return IPMIGetSensorReading(sensorNumber, raw); }) != 0)
                return failed(ctx, "IPMIGetSensorReading", STATUS_FAILED);
            state = le16(raw + 2);
            source = "IPMIGetSensorReading";
        }
    }
    uint8_t sdr[GSENSOR_SDR_BYTES];
    std::memcpy(sdr, activeSensorTable[index].sdr, sizeof sdr);
    unsigned eventData = callLibrary(ctx, [&] { return MakeToEventData(sdr, state); });

    Row r;
    r.json("index", index).json("name", name).json("stateWord", state).json("stateSource", source);
    r.json("eventData", eventData).json("offset", eventData == 0 ? Json() : Json(eventData - 1));
    r.text("sensor", name)
        .text("state", hex16(state))
        .text("event", eventData == 0 ? std::string("no event")
                                      : "offset " + std::to_string(eventData - 1) +
                                            " (event data " + std::to_string(eventData) + ")");
    std::string text = printable(name) + ": state " + hex16(state) + ", " +
                       (eventData == 0 ? std::string("no event") : "event " + r.textOf("event"));
    if (ctx.csv && !ctx.json)
        emitDetail(ctx, Json(), r, {{"sensor", "sensor"}, {"state", "state"}, {"event", "event"}},
                   0);
    else
        emit(ctx, Json{{"event", r.toJson()}}, text + "\n");
    return STATUS_OK;
}

int cmdEvent(const Context &ctx, const Args &args) {
    return onOneSensor(ctx, args, "event", showEvent);
}

// --- sdr --------------------------------------------------------------------

bool writeRecords(const std::string &path, const std::vector<std::vector<uint8_t>> &records) {
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    for (auto r : records) {
        // A record cut at the 64 bytes kept says so in its length byte, so that
        // the file stays a dump that can be read back record by record.
        r[gsensor::sdr::kLengthOffset] = static_cast<uint8_t>(std::min<size_t>(
            r[gsensor::sdr::kLengthOffset], r.size() - gsensor::sdr::kHeaderBytes));
        if (ok && std::fwrite(r.data(), 1, r.size(), f) != r.size())
            ok = false;
    }
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    return ok;
}

int cmdSdr(const Context &ctx, const Args &args) {
    namespace sdr = gsensor::sdr;
    if (!wordsAtMost(args, 0, "sdr [--raw FILE]"))
        return tools::kExitUsage;
    uint16_t count = 0;
    int status = callLibrary(ctx, [&] { return SdrGetNumberOfEntries(&count); });
    if (status != 0)
        return failed(ctx, "SdrGetNumberOfEntries", status);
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
        if (total > sizeof rec)
            total = sizeof rec;
        records.emplace_back(rec, rec + total);
        fetchIds.push_back(sdrCacheTable[i].fetchId);
    }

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
        char line[80];
        for (size_t off = 0; off < r.size(); off += 16) {
            size_t n = r.size() - off < 16 ? r.size() - off : 16;
            std::snprintf(line, sizeof line, "  %02zx: ", off);
            text += line + hexBytes(r.data() + off, n) + "\n";
        }
    }
    text += std::to_string(records.size()) + " records\n";
    if (ctx.csv && !ctx.json) {
        std::vector<Row> csvRows;
        for (const Row &r : rows) {
            const Json j = r.toJson();
            csvRows.push_back(Row()
                                  .field("index", j["index"].get<unsigned long long>())
                                  .field("recordId", hex16(j["recordId"].get<unsigned>()))
                                  .field("type", hex8(j["type"].get<unsigned>()))
                                  .field("length", j["length"].get<unsigned long long>())
                                  .field("bytes", j["bytes"].get<std::string>()));
        }
        emitTable(ctx, Json(),
                  {{"index", "INDEX", 0},
                   {"recordId", "RECORD ID", 0},
                   {"type", "TYPE", 0},
                   {"length", "LENGTH", 0},
                   {"bytes", "BYTES", 0}},
                  csvRows, "");
        return STATUS_OK;
    }
    emit(ctx, Json{{"count", records.size()}, {"records", toJson(rows)}}, text);
    return STATUS_OK;
}

}  // namespace

GSENSORCTL_FAMILY(
    sensors,
    {"sensors",
     10,
     {
         {"sensors",
          "sensors [NAME|NUMBER...] [--type LIST] [--entity LIST] [--thresholds]",
          "the active sensors: reading, unit, status (GetActiveSensors)",
          "One line per active sensor: table index, sensor number, name, sensor type and\n"
          "entity in words, the reading with its unit (at full precision, the same\n"
          "decimals for every value of a sensor) or the state of a discrete sensor, and\n"
          "the status. --verbose adds class, record ID, owner and LUN.\n"
          "The active sensors are those the library monitors, chosen by sensor type:\n"
          "temperature, voltage, current, fan, processor, power supply, cooling device,\n"
          "memory, drive slot, module/board, chip set, entity presence, and any sensor\n"
          "with OEM LED readings. Others that ipmitool lists, such as SEL fullness (Event\n"
          "Logging Disabled: see 'sel') and chassis intrusion (Physical Security), are\n"
          "not monitored and not listed; 'sdr' shows every record of the repository.\n"
          "A sensor that could not be read (the BMC stopped answering) shows \"read\n"
          "failed\"; which ones is said on stderr (\"failedReads\" in JSON) and the exit\n"
          "status is 75.\n"
          "\n"
          "  NAME|NUMBER...      only these sensors: a name matched exactly, else a sensor\n"
          "                      number in decimal or 0x hex, as in every command\n"
          "  --type LIST         only these sensor types, names or codes separated by\n"
          "                      commas: temperature,voltage,fan,0x08\n"
          "  --entity LIST       only these entities: a name (\"power supply\"), a name\n"
          "                      with its instance (\"power supply 2\"), an ID (10) or\n"
          "                      ID.INSTANCE (10.2); several separated by commas\n"
          "  --thresholds        add the LNR, LC, LNC, UNC, UC and UNR columns\n"
          "\n"
          "With --csv the same columns as CSV, the reading's unit in a column of its own;\n"
          "with --json codes and words for each sensor.\n"
          "\n"
          "Examples:\n"
          "  gsensorctl sensors --type temperature,fan --thresholds\n"
          "  gsensorctl sensors --entity \"power supply\" --csv\n"
          "  gsensorctl sensors P1_TEMP_SENS 0x10 --json",
          {{"type", true}, {"entity", true}, {"thresholds", false}},
          cmdSensors},
         {"sensor",
          "sensor NAME|NUMBER",
          "one sensor's reading, status and thresholds or LED texts (SensorGetInfo)",
          "NAME is matched exactly; otherwise the word is a sensor number in decimal or\n"
          "0x hex, as in 'sensors' and 'event' (a number that several sensors share, at\n"
          "other LUNs or controllers, needs the name).\n"
          "Shows the reading with its unit, the status, the thresholds with their unit\n"
          "(threshold sensors) or the state (other sensors), and the raw IPMI reading and\n"
          "thresholds the library reads. A reading that the BMC did not answer exits 75.\n"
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
          "sensor that 'sensor' rates critical may therefore be missing here.\n"
          "A sensor that the BMC did not answer for cannot be judged: the list then says\n"
          "so (on stderr, \"complete\": false and \"failedReads\" in JSON) and the exit\n"
          "status is 75.",
          {},
          cmdAlarms},
         {"event",
          "event NAME|NUMBER",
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
