// The inventory family: DIMM, processor and motherboard statistics.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "families/sensor_view.hpp"
#include "gsensor.h"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

namespace tools = gsensor::tools;

// The StatRecords of an answer `len` bytes long, at most `slots` of them.
std::vector<StatRecord> statRecords(const std::vector<uint8_t> &answer, uint32_t len,
                                    size_t slots) {
    // Three limits apply at once: the length the library reports, the bytes that the buffer really
    // holds and the number of entries the caller allows. The smallest wins, so a reported length
    // beyond the buffer cannot make the copy below read past its end.
    size_t count =
        std::min<size_t>({len / sizeof(StatRecord), answer.size() / sizeof(StatRecord), slots});
    std::vector<StatRecord> out(count);
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes, so the copy is skipped when there is no record.
    if (count > 0)
        std::memcpy(out.data(), answer.data(), count * sizeof(StatRecord));
    return out;
}

constexpr const char *kCelsius = "degrees C";

// A library text ("30.00") as a number; none for an empty text or one that is no number.
std::optional<double> numberOf(const std::string &text) {
    // An empty text means that there is no value, which must stay distinct from a reading of 0.
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text has to be a number. If strtod consumed nothing, as for "abc", or stopped
    // before the end, as for "30.00 C", there is no value; "30.00" is consumed entirely and gives
    // 30.
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

// Digits after the point of a library text: "30.00" has 2.
int decimalsOf(const std::string &text) {
    const size_t dot = text.find('.');
    // For "30.00" the size is 5 and the point is at 2, so 5 - 2 - 1 = 2. A text without a point,
    // the empty one included, gives 0.
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// The temperature sensor of a DIMM slot, from the library's slot map.
std::string dimmSensorName(int32_t id) {
    // The row count is checked against the capacity of the map as well, so the scan stays inside
    // the array even if the count were larger. The first row with the ID wins.
    for (int32_t i = 0; i < dimmMap_cnt && i < GSENSOR_DIMM_MAP_ROWS; ++i)
        if (static_cast<int32_t>(dimmMap[i].id) == id)
            return fieldText(dimmMap[i].sensorName, sizeof dimmMap[i].sensorName);
    // An ID that the map does not hold gives an empty name, which statRow passes on to its sensor
    // lookup like any other name.
    return std::string();
}

// The temperature of a record, with the decimals of the sensor it came from
// when that is an active sensor (`sensorName`), else those of the library's text.
Row statRow(const StatRecord &record, const char *nameKey, const std::string &sensorName) {
    int32_t id = record.id;
    const std::string name = fieldText(record.name, sizeof record.name);
    const std::string reading = fieldText(record.reading, sizeof record.reading);
    // The sensor's own number of decimals is preferred. If the lookup by name gives none, a
    // library text such as "30.00" settles it at 2.
    const int decimals = decimalsOfSensorNamed(sensorName).value_or(decimalsOf(reading));
    // nameKey becomes the field's key and has to match a column key of the calling command: "slot"
    // for memory, "sensor" for processors. A reading that is no number makes a temperature without
    // a value and not a 0.
    return Row()
        .field("id", Json(id), std::to_string(id))
        .field(nameKey, jsonText(name), name)
        .quantity("temperature", numberOf(reading), kCelsius, decimals);
}

// --- memory -----------------------------------------------------------------

int cmdMemory(const Context &ctx, const Args &args) {
    // 0 stands for "all slots". It cannot be typed, because the parser accepts IDs from 1 on, so
    // the two meanings do not collide.
    unsigned long filter = 0;
    if (args.words.size() > 1 ||
        (args.words.size() == 1 &&
         !tools::parseNumber(args.words[0], 1, GSENSOR_DIMM_MAP_ROWS, &filter))) {
        tools::usageError("memory takes at most one slot ID (1..24: DIMM_A1 is 1, DIMM_H3 24)");
        return tools::kExitUsage;
    }
    uint8_t req[2];
    // The parsed ID is at most the number of map rows, so it fits in 16 bits. It is sent as two
    // bytes in the machine's own order: on a little-endian machine ID 5 becomes 05 00.
    auto f = static_cast<uint16_t>(filter);
    std::memcpy(req, &f, sizeof req);
    std::vector<uint8_t> resp(GSENSOR_MEMORY_RESPONSE_BYTES, 0);
    // One variable serves both ways: it enters the call as the length of the request, 2, and comes
    // back as the length of the answer that statRecords divides into records.
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] {
        return GetMemoryStats(&len, static_cast<uint32_t>(resp.size()), req, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetMemoryStats", status);
    std::vector<Row> rows;
    // The records carry the slot's ID, and the sensor behind it is found through the slot map,
    // because the record's own name is used as the slot name.
    for (const StatRecord &r : statRecords(resp, len, GSENSOR_DIMM_ENTRIES))
        rows.push_back(statRow(r, "slot", dimmSensorName(r.id)));
    static const std::vector<Column> kColumns = {
        {"id", "ID", 4}, {"slot", "SLOT", 16}, {"temperature", "TEMPERATURE", 0}};
    std::string summary =
        std::to_string(rows.size()) + " populated DIMM slot" + (rows.size() == 1 ? "" : "s");
    // An ID without a populated slot is an answer and not an error: the table is empty, the
    // summary names the ID and the command still succeeds.
    if (filter != 0 && rows.empty())
        summary = "no populated DIMM slot with ID " + std::to_string(filter);
    emitTable(ctx, Json{{"count", rows.size()}, {"dimms", toJson(rows)}}, kColumns, rows,
              summary + "\n");
    return STATUS_OK;
}

// --- processors -------------------------------------------------------------

int cmdProcessors(const Context &ctx, const Args &args) {
    if (!args.words.empty()) {
        tools::usageError("processors takes no arguments");
        return tools::kExitUsage;
    }
    // A request buffer is passed although its length is given as 0 below, unlike the motherboard
    // call, which passes a null request.
    uint8_t req[1] = {0};
    std::vector<uint8_t> resp(GSENSOR_PROCESSOR_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return GetProcessorStats(&len, static_cast<uint32_t>(resp.size()), req, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetProcessorStats", status);
    std::vector<Row> rows;
    // Here the record's own name is the name of the sensor, so it serves both as the shown text
    // and as the key for the number of decimals. No map is needed as for the DIMM slots.
    for (const StatRecord &r : statRecords(resp, len, GSENSOR_PROCESSOR_ENTRIES))
        rows.push_back(statRow(r, "sensor", fieldText(r.name, sizeof r.name)));
    static const std::vector<Column> kColumns = {
        {"id", "CPU", 4}, {"sensor", "SENSOR", 16}, {"temperature", "TEMPERATURE", 0}};
    emitTable(
        ctx, Json{{"count", rows.size()}, {"processors", toJson(rows)}}, kColumns, rows,
        std::to_string(rows.size()) + " processor" + (rows.size() == 1 ? "" : "s") + " present\n");
    return STATUS_OK;
}

// --- board ------------------------------------------------------------------

int cmdBoard(const Context &ctx, const Args &args) {
    if (!args.words.empty()) {
        tools::usageError("board takes no arguments");
        return tools::kExitUsage;
    }
    std::vector<uint8_t> resp(GSENSOR_MOTHERBOARD_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return GetMotherboardStats(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetMotherboardStats", status);
    MotherboardStatRecord record;
    // The record is copied whole without a look at the returned length; the zero fill of the
    // buffer stands in for whatever the library did not write.
    std::memcpy(&record, resp.data(), sizeof record);
    // The parameter is a reference to an array of the exact size, so the size is not lost to a
    // pointer, and a field of another length would not compile.
    auto text = [](const char(&field)[GSENSOR_MOTHERBOARD_TEXT_BYTES]) {
        return fieldText(field, sizeof field);
    };
    // An empty text: no sensor fed it.
    Row row;
    // One table gives each text its key and unit. The keys must be the same as those in kLabels
    // below, since the row is looked up by key when it is printed.
    const struct {
        const char *key;
        std::string text;
        const char *unit;
    } fields[] = {
        {"consumedPower", text(record.consumedPower), "Watts"},
        {"outputCurrent", text(record.outputCurrent), "Amps"},
        {"outputVoltage", text(record.outputVoltage), "Volts"},
        {"ambientTemp", text(record.ambientTemp), kCelsius},
        {"frontTemp", text(record.frontTemp), kCelsius},
        {"iohub1Temp", text(record.iohub1Temp), kCelsius},
        {"iohub2Temp", text(record.iohub2Temp), kCelsius},
        {"rearTemp", text(record.rearTemp), kCelsius},
    };
    // The decimals come from the text itself and not from a sensor lookup, because these values
    // are not tied to one named sensor. "230.00" gives 230 with 2 decimals; an empty text gives no
    // number and is shown as "-".
    for (const auto &f : fields)
        row.quantity(f.key, numberOf(f.text), f.unit, decimalsOf(f.text), "-");
    static const std::vector<Label> kLabels = {
        {"consumedPower", "Consumed power"},     {"outputCurrent", "Output current"},
        {"outputVoltage", "Output voltage"},     {"ambientTemp", "Ambient temperature"},
        {"frontTemp", "Front temperature"},      {"iohub1Temp", "I/O hub 1 temperature"},
        {"iohub2Temp", "I/O hub 2 temperature"}, {"rearTemp", "Rear temperature"},
    };
    // 23 is the longest label, "I/O hub 1 temperature" with 21 characters, plus two. A longer
    // label needs a larger number here.
    emitDetail(ctx, Json{{"board", row.toJson()}}, row, kLabels, 23);
    return STATUS_OK;
}

}  // namespace

// The memory command alone passes two more values: nullptr in the place where the power family
// gives a privilege function, and false, which goes with the refusal under --lan that its help
// text explains.
GSENSORCTL_FAMILY(
    inventory,
    {"inventory",
     60,
     {
         {"memory",
          "memory [ID]",
          "temperatures of the populated DIMM slots (GetMemoryStats)",
          "ID is the slot's ID in the DIMM slot map (DIMM_A1 is 1 ... DIMM_H3 is 24);\n"
          "without it every populated slot is listed, in the BIOS's order.\n"
          "Which slots are populated comes from the server's BIOS memory inventory,\n"
          "which no BMC answers over LAN, so --lan refuses this command.",
          {},
          cmdMemory,
          nullptr,
          false},
         {"processors",
          "processors",
          "temperatures of the present processors (GetProcessorStats)",
          "",
          {},
          cmdProcessors},
         {"board",
          "board",
          "power, supply output and board temperatures (GetMotherboardStats)",
          "Each value with its unit, as the library's texts give it (sums and maxima of\n"
          "several sensors, with two decimals); \"-\" (a null value in JSON) means that\n"
          "no sensor fed it.",
          {},
          cmdBoard},
     }});

}  // namespace gsensorctl
