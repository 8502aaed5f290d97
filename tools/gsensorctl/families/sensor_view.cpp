// Sensor views and the filters of the overview.
#include "families/sensor_view.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "exchange_watch.hpp"
#include "ipmi/bytes.hpp"
#include "ipmi/names.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"
#include "tool_common.hpp"
#include "vplatform/served_readings.hpp"

namespace gsensorctl {

// Builds the view of one sensor that the commands print, and decides whether it passes the type
// and entity filters. tableView fills a SensorView from the library's global tables; readSensor
// then fetches the SensorInfo record for that index and hands it to completeView, which sets
// reading, state and thresholds by sensor class. A caller that already holds a SensorInfo record
// goes from tableView straight to completeView. viewJson turns the result into JSON.
// SensorFilter::matches looks at table fields alone, so it can run before a sensor is read. The
// tables must be filled before tableView is called.
const char *const kThresholdKeys[6] = {"lnc", "lc", "lnr", "unc", "uc", "unr"};
// Index k stands for the same threshold in these three arrays and in SensorView's thresholds and
// thresholdValues; changing the order in one place means changing it in all, and in
// kInfoThresholdSlot too.
const char *const kThresholdHeaders[6] = {"LNC", "LC", "LNR", "UNC", "UC", "UNR"};
const char *const kThresholdNames[6] = {"lower non-critical",    "lower critical",
                                        "lower non-recoverable", "upper non-critical",
                                        "upper critical",        "upper non-recoverable"};

namespace {

namespace sdr = gsensor::sdr;

// SensorInfo keeps the threshold texts as LNC, UNC, LC, UC, LNR, UNR.
constexpr int kInfoThresholdSlot[6] = {0, 2, 4, 1, 3, 5};

// Lower case, without blanks, '_', '-' and '/': "Power Supply" and "power_supply" meet.
std::string normalised(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '_' || c == '-' || c == '/')
            continue;
        // std::tolower is defined only for EOF and values of unsigned char, so a byte above 0x7F
        // has to be cast first where char is signed.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Keeps empty parts: "a," gives "a" and "", and an empty text gives one empty part. The loop runs
// while start <= size for that reason, and the callers get to see a stray comma as an item.
std::vector<std::string> splitComma(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

std::string typeNameOf(uint8_t code) {
    if (const char *name = gsensor::names::sensorTypeName(code))
        return name;
    return (code >= 0xC0 ? "OEM " : "") + hex8(code);
}

}  // namespace

// Searches the tables as they stand and does not build them, so it returns nullopt until something
// has filled them. If two sensors share the name, the lower index wins.
std::optional<int> decimalsOfSensorNamed(const std::string &name) {
    // The library's count is capped at the table size, which keeps the loop inside activeTable.
    const unsigned n = std::min<unsigned>(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    for (unsigned i = 0; i < n; ++i)
        if (fieldText(activeTable[i].name, sizeof activeTable[i].name) == name)
            return gsensor::tools::sensorDecimals(activeSensorTable[i].sdr, GSENSOR_SDR_BYTES);
    return std::nullopt;
}

std::string assertedOffsets(uint16_t stateWord) {
    std::string offsets;
    int count = 0;
    // Bits 0 to 14 are the state offsets; bit 15 is left out, so 0x8001 gives "offset 0 asserted"
    // and 0x8000 alone gives "no state asserted".
    for (int bit = 0; bit < 15; ++bit) {
        if ((stateWord & (1u << bit)) != 0) {
            offsets += (count > 0 ? ", " : "") + std::to_string(bit);
            ++count;
        }
    }
    if (count == 0)
        return "no state asserted";
    return (count == 1 ? "offset " : "offsets ") + offsets + " asserted";
}

// Makes no library call, and index is not checked here: it must lie below activeSensors. infoRead
// stays false and status, reading and thresholds stay empty until completeView has run.
SensorView tableView(uint16_t index) {
    SensorView v;
    v.index = index;
    const ActiveSensorEntry &a = activeTable[index];
    const SensorCacheEntry &e = activeSensorTable[index];
    v.number = e.sensorNumber;
    v.name = fieldText(a.name, sizeof a.name);
    v.type = a.sensorType;
    v.typeName = typeNameOf(a.sensorType);
    v.sensorClass = a.sensorClass;
    v.entityId = a.entityId;
    v.entityInstance = a.entityInstance;
    v.recordId = gsensor::detail::le16(e.sdr + sdr::kRecordIdOffset);
    v.decimals = gsensor::tools::sensorDecimals(e.sdr, sizeof e.sdr);
    v.owner = e.sdr[sdr::kOwnerOffset];
    // The low two bits of this byte are the LUN; the others must be masked off, so 0x12 gives LUN
    // 2.
    v.lun = e.sdr[sdr::kLunOffset] & 0x03;
    // The build keeps the unit as the second static text, the entity's name as the third.
    if (v.sensorClass == SENSOR_CLASS_THRESHOLD)
        v.unit = fieldText(e.info.secondText, sizeof e.info.secondText);
    const std::string entityName = fieldText(e.info.thirdText, sizeof e.info.thirdText);
    // The instance is added after the last blank in either case, for example "Entity 10 1" when
    // there is no name text. SensorFilter::matches relies on that blank to cut the instance off
    // again.
    v.entity = (entityName.empty() ? "Entity " + std::to_string(v.entityId) : entityName) + " " +
               std::to_string(v.entityInstance);
    return v;
}

// Expects a view made by tableView. A failed read is not returned as an error: it is written into
// the view as readFailed, failure and the words shown in its place, so a listing can go on with
// the next sensor.
void readSensor(const Context &ctx, SensorView &v) {
    const uint16_t index = v.index;
    uint8_t req[2];
    gsensor::detail::putLe16(req, index);
    uint8_t resp[sizeof(SensorInfo)] = {};
    // Goes in as the length of the two-byte request; the room for the answer is passed separately
    // as sizeof resp.
    uint32_t len = sizeof req;
    v.infoStatus = callLibrary(ctx, [&] { return SensorGetInfo(&len, sizeof resp, req, resp); });
    SensorInfo info;
    std::memcpy(&info, resp, sizeof info);
    // Fetched before completeView, which may make a library call of its own.
    const std::string why = failureSinceCall();
    // An OK status is not enough: if no answer came during the call, the record is not used and
    // the reason alone becomes the failure text. infoRead then stays false, which viewJson turns
    // into null for status and statusIndex.
    if (v.infoStatus != STATUS_OK || noAnswerSinceCall()) {
        v.readFailed = true;
        v.failure = v.infoStatus != STATUS_OK
                        ? "SensorGetInfo failed: status " + std::to_string(v.infoStatus) + " (" +
                              statusName(v.infoStatus) + ")" + (why.empty() ? "" : ": " + why)
                        : why;
        v.status = "unknown";
        v.reading = "read failed";
        return;
    }
    completeView(ctx, v, info);
}

// v.index must be a valid table index, since the SDR is taken from activeSensorTable. The class in
// the record replaces the one from the table and chooses the branch below.
void completeView(const Context &ctx, SensorView &v, const SensorInfo &info) {
    const SensorCacheEntry &e = activeSensorTable[v.index];
    v.infoRead = true;
    v.sensorClass = info.sensorClass;
    v.statusIndex = info.statusIndex;
    v.status = fieldText(info.statusText, sizeof info.statusText);
    v.state = fieldText(info.state.stateText, sizeof info.state.stateText);

    if (info.sensorClass == SENSOR_CLASS_THRESHOLD) {
        v.unit = fieldText(info.secondText, sizeof info.secondText);
        v.libraryReadingText = fieldText(info.readingText, sizeof info.readingText);
        // The full text of the same reading, from the sensor service that the
        // library attached to: the answer it gave the library, else asked again.
        uint8_t sdrCopy[GSENSOR_SDR_BYTES];
        // The calls below work on a copy, so the library's cached record is not handed out.
        std::memcpy(sdrCopy, e.sdr, sizeof sdrCopy);
        std::string full;
        if (std::optional<vplatform::ServedReading> served =
                vplatform::takeServedReading(sdrCopy, v.number)) {
            // A served answer with a result other than 0 counts as empty text and ends as "no
            // reading"; the service is not asked a second time.
            full = served->result == 0 ? served->readingText : "";
        } else {
            char readingText[GSENSOR_TEXT_BYTES] = {};
            char stateText[GSENSOR_TEXT_BYTES] = {};
            // The lengths start as the size of the text buffers, so the service knows how much
            // room it has.
            uint16_t readingLen = sizeof readingText, stateLen = sizeof stateText;
            uint16_t word = 0, statusIndex = 0;
            uint32_t value = 0;
            const int rc = callLibrary(ctx, [&] {
                return CSDDGetSensorDynamicInformation(sdrCopy, &value, &word, &readingLen,
                                                       readingText, &stateLen, stateText,
                                                       &statusIndex, v.number, 0);
            });
            // Separates a sensor that gave no answer, shown as "read failed", from one that
            // answered without a value, shown as "no reading".
            if (noAnswerSinceCall()) {
                v.readFailed = true;
                v.failure = failureSinceCall();
            }
            full = rc == 0 ? fieldText(readingText, sizeof readingText) : "";
        }
        if (!full.empty()) {
            // The text is parsed and printed again with the record's decimals, so that reading and
            // thresholds line up: "1.8" with two decimals becomes "1.80".
            v.value = std::strtod(full.c_str(), nullptr);
            v.valueText = fixed(*v.value, v.decimals);
            v.reading = v.valueText + (v.unit.empty() ? "" : " " + v.unit);
        } else {
            v.reading = v.readFailed ? "read failed" : "no reading";
        }
        for (int k = 0; k < 6; ++k) {
            // k runs in display order and the slot table finds the text in the record: k = 1 (LC)
            // reads slot 2. An empty text or "N/A" leaves both value and text unset.
            const std::string t = fieldText(info.thresholdTexts[kInfoThresholdSlot[k]],
                                            sizeof info.thresholdTexts[0]);
            if (t.empty() || t == "N/A")
                continue;
            v.thresholdValues[k] = std::strtod(t.c_str(), nullptr);
            v.thresholds[k] = fixed(*v.thresholdValues[k], v.decimals);
        }
    } else if (info.sensorClass == SENSOR_CLASS_OEM) {
        // Outside the threshold class readingText holds no characters but a two-byte word, low
        // byte first: the bytes 08 00 give 0x0008.
        v.stateWord = gsensor::detail::le16(reinterpret_cast<const uint8_t *>(info.readingText));
        v.state = fieldText(info.state.led.ledStateText, sizeof info.state.led.ledStateText);
        const std::string fault =
            fieldText(info.state.led.ledFaultStateText, sizeof info.state.led.ledFaultStateText);
        const std::string colour =
            fieldText(info.state.led.ledColorText, sizeof info.state.led.ledColorText);
        v.reading = v.state;
        // Empty parts are skipped, and the comma is set only when something already stands before
        // it.
        for (const std::string &part : {fault, colour})
            if (!part.empty())
                v.reading += (v.reading.empty() ? "" : ", ") + part;
    } else {
        v.stateWord = gsensor::detail::le16(reinterpret_cast<const uint8_t *>(info.readingText));
        v.reading = v.state.empty() ? assertedOffsets(v.stateWord) : v.state;
    }
}

// Absent values become null rather than 0, so a reader can tell "not read" from a real zero.
// Either stateWord or thresholds is present, depending on the class; a threshold that could not be
// read keeps its key with null.
Json viewJson(const SensorView &v) {
    Json j;
    j["index"] = v.index;
    j["number"] = v.number;
    j["name"] = jsonText(v.name);
    j["type"] = v.type;
    j["typeName"] = v.typeName;
    j["class"] = sensorClassName(v.sensorClass);
    j["classCode"] = v.sensorClass;
    j["entityId"] = v.entityId;
    j["entityInstance"] = v.entityInstance;
    j["entity"] = jsonText(v.entity);
    j["recordId"] = v.recordId;
    j["owner"] = v.owner;
    j["lun"] = v.lun;
    j["reading"] = jsonText(v.reading);
    j["value"] = v.value ? Json(*v.value) : Json();
    j["unit"] = jsonText(v.unit);
    j["decimals"] = v.sensorClass == SENSOR_CLASS_THRESHOLD ? Json(v.decimals) : Json();
    j["statusIndex"] = v.infoRead ? Json(v.statusIndex) : Json();
    j["status"] = v.infoRead ? jsonText(v.status) : Json();
    j["state"] = jsonText(v.state);
    if (v.sensorClass != SENSOR_CLASS_THRESHOLD)
        j["stateWord"] = v.stateWord;
    if (v.sensorClass == SENSOR_CLASS_THRESHOLD) {
        Json t = Json::object();
        for (int k = 0; k < 6; ++k)
            t[kThresholdKeys[k]] = v.thresholdValues[k] ? Json(*v.thresholdValues[k]) : Json();
        j["thresholds"] = t;
    }
    return j;
}

// Adds to *types as it goes, so after a false return the set may hold the items before the bad one
// and should be dropped.
bool parseTypeList(const std::string &text, std::set<uint8_t> *types) {
    for (const std::string &item : splitComma(text)) {
        unsigned long code;
        if (gsensor::tools::parseNumber(item, 0, 0xFF, &code)) {
            types->insert(static_cast<uint8_t>(code));
            continue;
        }
        const std::string want = normalised(item);
        bool found = false;
        // There is no break, so codes whose names are the same once normalised are all added. An
        // item with nothing left after normalising matches no name and ends in the error below.
        for (size_t c = 1; c < gsensor::names::kSensorTypeNameCount && !want.empty(); ++c) {
            // "fan" and "fans" both name type 0x04.
            const std::string name = normalised(gsensor::names::kSensorTypeNames[c]);
            if (want == name || want == name + "s") {
                types->insert(static_cast<uint8_t>(c));
                found = true;
            }
        }
        if (!found) {
            std::string known;
            for (size_t c = 1; c < gsensor::names::kSensorTypeNameCount; ++c)
                known += (c > 1 ? ", " : "") + normalised(gsensor::names::kSensorTypeNames[c]);
            std::string message = "unknown sensor type '";
            message += item;
            message += "': give a code (0x01) or one of ";
            message += known;
            gsensor::tools::usageError(message);
            return false;
        }
    }
    return true;
}

// Tries the forms in order: a plain ID, then ID.INSTANCE, then a name. As with parseTypeList,
// entries before a bad item stay in *entities.
bool parseEntityList(const std::string &text, std::vector<SensorFilter::Entity> *entities) {
    for (const std::string &item : splitComma(text)) {
        SensorFilter::Entity e;
        unsigned long id, instance;
        const size_t dot = item.find('.');
        if (gsensor::tools::parseNumber(item, 0, 0xFF, &id)) {
            e.id = static_cast<uint8_t>(id);
        } else if (dot != std::string::npos &&
                   gsensor::tools::parseNumber(item.substr(0, dot), 0, 0xFF, &id) &&
                   gsensor::tools::parseNumber(item.substr(dot + 1), 0, 0xFF, &instance)) {
            e.id = static_cast<uint8_t>(id);
            e.instance = static_cast<uint8_t>(instance);
        } else if (item.find_first_not_of("0123456789xXabcdefABCDEF.") == std::string::npos &&
                   std::isdigit(static_cast<unsigned char>(item[0])) != 0) {
            // An item that starts with a digit and has only number characters was meant as a
            // number, so 256 or 10.300 is refused here instead of becoming a name that matches
            // nothing.
            gsensor::tools::usageError("--entity takes entity IDs and instances 0..255, not '" +
                                       item + "'");
            return false;
        } else if (!normalised(item).empty()) {
            e.name = normalised(item);
            e.given = item;
        } else {
            gsensor::tools::usageError("--entity takes ID, ID.INSTANCE or a name, not '" + item +
                                       "'");
            return false;
        }
        entities->push_back(e);
    }
    return true;
}

// Types and entities must both fit, while within each list one hit is enough; an empty list lets
// everything through. An ID without an instance takes all instances of that entity.
bool SensorFilter::matches(const SensorView &v) const {
    if (!types.empty() && types.count(v.type) == 0)
        return false;
    if (!entities.empty()) {
        bool any = false;
        for (const Entity &e : entities) {
            if (e.id && (*e.id != v.entityId || (e.instance && *e.instance != v.entityInstance)))
                continue;
            // By name: "Power Supply" for all of them, "Power Supply 2" for one.
            if (!e.name.empty() && normalised(v.entity) != e.name &&
                normalised(v.entity.substr(0, v.entity.rfind(' '))) != e.name)
                continue;
            any = true;
        }
        if (!any)
            return false;
    }
    return true;
}

}  // namespace gsensorctl
