// The power-supply and fan family: supply health and inventory, the fan modules
// and the fans built into the supplies. Tables show each state code followed by
// its meaning; --json gives the codes alone.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

using gsensor::tools::kExitUsage;
using gsensor::tools::usageError;

// `psu inventory`: the BMC knows power supplies but none of them answered the
// OEM power-supply information request.
constexpr int kExitInventoryNotServed = gsensor::tools::kExitNotServed;

// The supplies PowerSupplyGetInfo asks: one a power-supply entity instance with
// a threshold sensor of type Power Supply, at most this many.
constexpr size_t kInventoryMaxSupplies = 16;

// --- state codes and their words --------------------------------------------

struct Word {
    // The state code as the library stores it in a record, one of the GSENSOR_* constants. The
    // tables below are searched by this value, so the order of their entries does not matter.
    unsigned code;
    const char *word;
};

// Searches the table from the front and returns the first entry with this code. N is deduced from
// the array, so a table can grow without a separate length to keep in step.
template <size_t N>
const char *wordOf(const Word (&words)[N], unsigned code) {
    for (const Word &w : words)
        if (w.code == code)
            return w.word;
    // A code without an entry still gets a word. The row prints the number in front of it, so a
    // state missing from the tables shows up as its number and "unknown" instead of failing the
    // command.
    return "unknown";
}

// Shared by the supplies, the fan modules and the supply fans, whose records all use the same
// presence codes.
constexpr Word kPresence[] = {{GSENSOR_STATE_NO_READING, "no reading"},
                              {GSENSOR_PRESENCE_DETECTED, "present"},
                              {GSENSOR_PRESENCE_NOT_DETECTED, "absent"}};
// The longest word here, "predictive failure", has 18 characters. With a one-digit code and a
// space it fills the 20 columns given to POWER in psuStatus, so a longer word needs a wider column
// there.
constexpr Word kPsuPower[] = {{GSENSOR_STATE_NO_READING, "no reading"},
                              {GSENSOR_PSU_POWER_OK, "ok"},
                              {GSENSOR_PSU_POWER_INPUT_LOST, "input lost"},
                              {GSENSOR_PSU_POWER_PREDICTIVE_FAILURE, "predictive failure"},
                              {GSENSOR_PSU_POWER_FAILURE, "failure"}};
// 0: no reading, or the supply is not present.
constexpr Word kPsuOper[] = {{GSENSOR_STATE_NO_READING, "none"},
                             {GSENSOR_PSU_OPER_OK, "ok"},
                             {GSENSOR_PSU_OPER_FAILURE, "failure"},
                             {GSENSOR_PSU_OPER_INPUT_LOST, "input lost"}};
// Used for three fields of a supply: voltage, thermal and supply threshold. The longest words have
// 21 characters, which with a one-digit code and a space make the 23 columns of VOLTAGE and
// THERMAL.
constexpr Word kThreshold[] = {{GSENSOR_STATE_NO_READING, "no reading"},
                               {GSENSOR_THRESHOLD_OK, "ok"},
                               {GSENSOR_THRESHOLD_UPPER_NON_RECOVERABLE, "upper non-recoverable"},
                               {GSENSOR_THRESHOLD_UPPER_CRITICAL, "upper critical"},
                               {GSENSOR_THRESHOLD_UPPER_NON_CRITICAL, "upper non-critical"},
                               {GSENSOR_THRESHOLD_LOWER_NON_CRITICAL, "lower non-critical"},
                               {GSENSOR_THRESHOLD_LOWER_CRITICAL, "lower critical"},
                               {GSENSOR_THRESHOLD_LOWER_NON_RECOVERABLE, "lower non-recoverable"}};
// 0: a presence sensor of the module shows it absent, or no reading.
constexpr Word kFanOper[] = {{GSENSOR_STATE_NO_READING, "none"},
                             {GSENSOR_FAN_OPER_OK, "ok"},
                             {GSENSOR_FAN_OPER_FAULT, "fault"}};
// Used for fan modules and for the fans in the supplies, unlike the operational state, which has a
// table of its own for each of the two.
constexpr Word kFanPower[] = {{GSENSOR_STATE_NO_READING, "no reading"},
                              {GSENSOR_FAN_POWER_PRESENT, "present"},
                              {GSENSOR_FAN_POWER_ABSENT, "absent"}};
// 0: the fan sensor gave no reading text.
constexpr Word kPsuFanOper[] = {{GSENSOR_STATE_NO_READING, "none"},
                                {GSENSOR_PSU_FAN_OPER_OK, "running"},
                                {GSENSOR_PSU_FAN_OPER_STOPPED, "stopped"}};
// The thermal and voltage states of a fan record: a constant, no sensor is read.
constexpr Word kFanConstant[] = {{GSENSOR_STATE_NO_READING, "no reading"},
                                 {GSENSOR_FAN_CONSTANT_STATE, "not measured"}};

// A state code into the row: the number in JSON, "CODE word" in the table.
template <size_t N>
Row &state(Row &row, const char *key, unsigned code, const Word (&words)[N]) {
    // The bare code goes in as the JSON value and the text form is used for the table only, so
    // scripts reading --json do not depend on the wording in the tables above.
    return row.field(key, code, std::to_string(code) + " " + wordOf(words, code));
}

// The records of a fixed answer.
template <typename Record>
std::vector<Record> recordsOf(const std::vector<uint8_t> &answer, size_t count) {
    // The smaller of the wanted count and the whole records that fit in the buffer. A trailing
    // part of a record is dropped by the division, so the copy below cannot read past the answer.
    std::vector<Record> out(std::min(count, answer.size() / sizeof(Record)));
    // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
    // The bytes are copied rather than cast in place because a byte buffer does not promise the
    // alignment of Record; this needs Record to be trivially copyable.
    if (!out.empty())
        std::memcpy(out.data(), answer.data(), out.size() * sizeof(Record));
    return out;
}

// --- psu --------------------------------------------------------------------

int psuStatus(const Context &ctx) {
    // Zero-filled, so a slot the library leaves untouched reads as supported == 0 and is skipped
    // in the loop below.
    std::vector<uint8_t> answer(GSENSOR_PSU_STATUS_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const uint8_t request = 0;
    // The lambda captures by reference, so len and answer are filled in place and only the status
    // comes back through callLibrary.
    int status = callLibrary(ctx, [&] {
        return GetInfoForPSUSensors(&len, static_cast<uint32_t>(answer.size()), &request,
                                    answer.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "GetInfoForPSUSensors", status);
    std::vector<Row> rows;
    // The answer is a fixed array with one record for each slot, so the number of records comes
    // from GSENSOR_PSU_SLOTS and the position of a record is its slot number.
    const auto records = recordsOf<PsuStatusRecord>(answer, GSENSOR_PSU_SLOTS);
    for (size_t slot = 0; slot < records.size(); ++slot) {
        const PsuStatusRecord &r = records[slot];
        if (r.supported == 0)
            continue;
        const std::string name = fieldText(r.name, sizeof r.name);
        Row row;
        // The slot is the position in the answer, not the number of the row. With slots 0 and 2
        // supported the rows read 0 and 2 while the count is 2. Fields added with json() appear
        // under --json only.
        row.field("slot", slot)
            .json("supported", r.supported)
            .json("instance", r.instance)
            .field("name", jsonText(name), name.empty() ? "-" : name)
            .field("fruDeviceId", r.fruDeviceId);
        // Each state is passed with its own table, because the same number can mean different
        // things in different fields. The keys must match those in kColumns for the values to
        // reach the table.
        state(row, "presenceState", r.presenceState, kPresence);
        state(row, "powerState", r.powerState, kPsuPower);
        state(row, "operState", r.operState, kPsuOper);
        state(row, "voltageState", r.voltageState, kThreshold);
        state(row, "thermalState", r.thermalState, kThreshold);
        state(row, "supplyThresholdState", r.supplyThresholdState, kThreshold);
        rows.push_back(row);
    }
    // Built once and reused by later calls. The keys select fields of the rows above; supported
    // and instance have no column because they were added for JSON only.
    static const std::vector<Column> kColumns = {{"slot", "SLOT", 4},
                                                 {"name", "NAME", 12},
                                                 {"fruDeviceId", "FRU", 3},
                                                 {"presenceState", "PRESENCE", 12},
                                                 {"powerState", "POWER", 20},
                                                 {"operState", "OPERATIONAL", 12},
                                                 {"voltageState", "VOLTAGE", 23},
                                                 {"thermalState", "THERMAL", 23},
                                                 {"supplyThresholdState", "SUPPLY", 0}};
    emitTable(ctx, Json{{"count", rows.size()}, {"supplies", toJson(rows)}}, kColumns, rows,
              std::to_string(rows.size()) + " power supplies\n");
    return STATUS_OK;
}

// How many supplies PowerSupplyGetInfo asks, from the active sensor table it used.
size_t inventorySupplies() {
    // A set, because one supply can have several matching sensors. Sensors with entity instances
    // 1, 1 and 2 stand for two supplies.
    std::set<uint8_t> instances;
    // Clamped to the size of the table, so a larger sensor count cannot lead the loop past the end
    // of activeTable.
    const size_t n = std::min<size_t>(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    for (size_t i = 0; i < n; ++i) {
        const ActiveSensorEntry &e = activeTable[i];
        // All three conditions must hold. A temperature sensor on a supply has the right entity
        // but another sensor type, and a discrete power-supply sensor has another class; neither
        // adds a supply to the count.
        if (e.sensorClass == SENSOR_CLASS_THRESHOLD &&
            e.sensorType == gsensor::sdr::sensor_type::kPowerSupply &&
            e.entityId == gsensor::sdr::entity::kPowerSupply)
            instances.insert(e.entityInstance);
    }
    // Capped like the library's own requests. With 20 distinct instances the result is 16, so
    // supplies that were never asked are not reported as silent.
    return std::min(instances.size(), kInventoryMaxSupplies);
}

// Text of an answer field that holds text (up to its first NUL), else its bytes in hex.
std::string textOrHex(const uint8_t *p, size_t n, bool *isText) {
    // The test covers only the text before the first NUL. A field that starts with NUL gives an
    // empty string, for which all_of is true, so it counts as text and is shown empty rather than
    // as hex.
    const std::string text = fieldText(reinterpret_cast<const char *>(p), n);
    *isText = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    // The hex form covers all n bytes, including those after a NUL, so nothing is hidden when the
    // field turns out not to be printable ASCII.
    return *isText ? text : hexBytes(p, n, "");
}

// Reads two bytes with the low byte first and shows the value in decimal and hex. Bytes 0x34 0x12
// give 0x1234, so the text starts with 4660.
std::string word16(const uint8_t *p) {
    const unsigned v = p[0] | static_cast<unsigned>(p[1]) << 8;
    return std::to_string(v) + " (" + hex16(v) + ")";
}

// Unlike the status answer, this one holds a variable number of records, so the length reported by
// the library decides how many are read. The result is then compared with the number of supplies
// asked, to tell "no supplies" from "supplies that stayed silent".
int psuInventory(const Context &ctx) {
    std::vector<uint8_t> answer(GSENSOR_PSU_INVENTORY_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return PowerSupplyGetInfo(&len, static_cast<uint32_t>(answer.size()), nullptr,
                                  answer.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "PowerSupplyGetInfo", status);
    // Taken after the call on purpose: the count has to come from the sensor table that
    // PowerSupplyGetInfo worked with.
    const size_t asked = inventorySupplies();
    // The record count is bounded three ways: by len, by GSENSOR_PSU_INVENTORY_MAX_RECORDS and,
    // inside recordsOf, by the size of the buffer. A len that is too large therefore cannot cause
    // a read past the answer.
    const auto records = recordsOf<PsuInventoryRecord>(
        answer,
        std::min<size_t>(len / sizeof(PsuInventoryRecord), GSENSOR_PSU_INVENTORY_MAX_RECORDS));
    // Only the case where supplies are known and none answered ends here. With no supplies known,
    // asked is 0 and the code goes on to an empty table and STATUS_OK.
    if (records.empty() && asked > 0) {
        const std::string text =
            "none of the " + std::to_string(asked) +
            " power supplies answered the OEM power-supply information request (group " +
            hex8(gsensor::ipmi::oem::kGroupSensors) + ", sub-command " +
            hex8(gsensor::ipmi::oem::kSubPsuInformation) + "): the BMC does not serve it";
        gsensor::tools::complain(text);
        // The complaint above is issued in both modes. With --json an object is emitted as well,
        // so a script gets the reason and the counts in a form it can parse; its status repeats
        // the exit status.
        if (ctx.json) {
            emit(ctx,
                 Json{{"error", text},
                      {"status", kExitInventoryNotServed},
                      {"handler", "PowerSupplyGetInfo"},
                      {"supplies", asked},
                      {"answered", 0}},
                 "");
        }
        return kExitInventoryNotServed;
    }
    std::vector<Row> rows;
    for (const PsuInventoryRecord &r : records) {
        bool modelIsText = false, serialIsText = false;
        // The flag matters as much as the string: it decides below whether the table cell gets the
        // "hex " prefix, without which a hex string could be taken for a real model text.
        const std::string model = textOrHex(r.answer11_18, sizeof r.answer11_18, &modelIsText);
        const std::string serial = textOrHex(r.answer19_50, sizeof r.answer19_50, &serialIsText);
        Row row;
        // The numeric keys carry the combined value in JSON, while the table shows the word16
        // form. The two text fields go into JSON as text even when the table falls back to hex,
        // and bytes11_18 and bytes19_50 beside them keep the exact bytes.
        row.field("name", fieldText(r.name, sizeof r.name))
            .field("answer6", r.answer6, hex8(r.answer6))
            .field("answer7_8", r.answer7_8[0] | static_cast<unsigned>(r.answer7_8[1]) << 8,
                   word16(r.answer7_8))
            .field("answer9_10", r.answer9_10[0] | static_cast<unsigned>(r.answer9_10[1]) << 8,
                   word16(r.answer9_10))
            .field("text11_18",
                   jsonText(fieldText(reinterpret_cast<const char *>(r.answer11_18),
                                      sizeof r.answer11_18)),
                   modelIsText ? model : "hex " + model)
            .json("bytes11_18", jsonBytes(r.answer11_18, sizeof r.answer11_18))
            .field("text19_50",
                   jsonText(fieldText(reinterpret_cast<const char *>(r.answer19_50),
                                      sizeof r.answer19_50)),
                   serialIsText ? serial : "hex " + serial)
            .json("bytes19_50", jsonBytes(r.answer19_50, sizeof r.answer19_50));
        rows.push_back(row);
    }
    // The headings give byte positions in the answer instead of meanings, and the keys follow the
    // same numbering. The two byte arrays have no column of their own.
    static const std::vector<Column> kColumns = {{"name", "NAME", 12},
                                                 {"answer6", "BYTE 6", 6},
                                                 {"answer7_8", "BYTES 7-8", 14},
                                                 {"answer9_10", "BYTES 9-10", 14},
                                                 {"text11_18", "BYTES 11-18", 16},
                                                 {"text19_50", "BYTES 19-50", 0}};
    // The comparison also protects the unsigned subtraction, which would wrap if more records came
    // back than were counted. With 2 asked and 1 answered it reports 1; the command still
    // succeeds, since a partial inventory is a valid result.
    if (rows.size() < asked)
        gsensor::tools::complain(std::to_string(asked - rows.size()) +
                                 " power supplies did not answer the inventory request");
    // The larger of the two counts is printed as the total, so the line cannot read "3 of 2". The
    // JSON value of supplies stays the number asked.
    emitTable(ctx, Json{{"count", rows.size()}, {"supplies", asked}, {"inventory", toJson(rows)}},
              kColumns, rows,
              std::to_string(rows.size()) + " of " + std::to_string(std::max(asked, rows.size())) +
                  " power supplies answered\n");
    return STATUS_OK;
}

// At most one word is accepted, so "psu status extra" ends as a usage error before the library is
// called.
int cmdPsu(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 1, "psu [status] | psu inventory"))
        return kExitUsage;
    // A missing word selects status, so "psu" and "psu status" take the same path.
    const std::string sub = args.words.empty() ? "status" : args.words[0];
    if (sub == "status")
        return psuStatus(ctx);
    if (sub == "inventory")
        return psuInventory(ctx);
    usageError("psu takes status (the default) or inventory");
    return kExitUsage;
}

// --- fans, psu-fans ---------------------------------------------------------

// Ten FanStatusRecord from `handler`; false with the exit status.
bool fanRecords(const Context &ctx, GSensorHandler *handler, const char *name,
                std::vector<FanStatusRecord> *out, int *exitCode) {
    // Zero-filled for the same reason as in psuStatus: both callers skip a record by testing one
    // field for zero or no reading, which is what an unwritten record holds.
    std::vector<uint8_t> answer(GSENSOR_FAN_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const uint8_t request = 0;
    // Both fan handlers share one signature and one answer layout, so the handler is a parameter.
    // The name is passed beside it only for the failure message.
    int status = callLibrary(ctx, [&] {
        return handler(&len, static_cast<uint32_t>(answer.size()), &request, answer.data());
    });
    if (status != STATUS_OK) {
        *exitCode = failed(ctx, name, status);
        // exitCode is written only on this path and out only on success, so a caller must look at
        // the return value before using either.
        return false;
    }
    *out = recordsOf<FanStatusRecord>(answer, GSENSOR_FAN_SLOTS);
    return true;
}

// Lists the fan modules in use. The same record type is read by cmdPsuFans, but there another
// field decides whether a record counts, and the operational code has other words.
int cmdFans(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 0, "fans"))
        return kExitUsage;
    std::vector<FanStatusRecord> records;
    int exitCode = 0;
    if (!fanRecords(ctx, GetInfoForFANSensors, "GetInfoForFANSensors", &records, &exitCode))
        return exitCode;
    std::vector<Row> rows;
    for (size_t slot = 0; slot < records.size(); ++slot) {
        const FanStatusRecord &r = records[slot];
        // A zero flag marks a module that is not in use. Its record is left out of both the table
        // and the count.
        if (r.flag == 0)
            continue;
        Row row;
        // The module number is the position in the answer, so it keeps its value when an earlier
        // module is skipped. The id from the record is given in JSON only.
        row.field("module", slot)
            .json("id", r.id)
            .json("flag", r.flag)
            .field("numberOfFans", r.numberOfFans);
        state(row, "presenceState", r.presenceState, kPresence);
        state(row, "operState", r.operState, kFanOper);
        state(row, "powerState", r.powerState, kFanPower);
        // These two fields hold no measurement, which is why they go through kFanConstant and not
        // kThreshold; the threshold words would suggest a sensor was checked.
        state(row, "voltageState", r.voltageState, kFanConstant);
        state(row, "thermalState", r.thermalState, kFanConstant);
        // The vendor is added for JSON only. Both strings are fixed-size fields, so their size is
        // passed along and the text need not fill the field or end in a NUL.
        row.json("vendor", fieldText(r.vendor, sizeof r.vendor))
            .field("mfgTime", fieldText(r.mfgTime, sizeof r.mfgTime));
        rows.push_back(row);
    }
    static const std::vector<Column> kColumns = {
        {"module", "MODULE", 6},           {"numberOfFans", "FANS", 4},
        {"presenceState", "PRESENCE", 12}, {"operState", "OPERATIONAL", 11},
        {"powerState", "POWER", 12},       {"voltageState", "VOLTAGE", 16},
        {"thermalState", "THERMAL", 16},   {"mfgTime", "MFG TIME", 0}};
    emitTable(ctx, Json{{"count", rows.size()}, {"fans", toJson(rows)}}, kColumns, rows,
              std::to_string(rows.size()) + " fan modules\n");
    return STATUS_OK;
}

// Lists the supplies that have a fan sensor. numberOfFans, flag, vendor and mfgTime belong to the
// shared record type but are not shown for these fans.
int cmdPsuFans(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 0, "psu-fans"))
        return kExitUsage;
    std::vector<FanStatusRecord> records;
    int exitCode = 0;
    if (!fanRecords(ctx, GetInfoForPsuFanSensors, "GetInfoForPsuFanSensors", &records, &exitCode))
        return exitCode;
    std::vector<Row> rows;
    for (size_t slot = 0; slot < records.size(); ++slot) {
        const FanStatusRecord &r = records[slot];
        // These records carry no flag: a supply's fan sensor always sets the voltage state.
        if (r.voltageState == GSENSOR_STATE_NO_READING)
            continue;
        Row row;
        row.field("supply", slot).json("id", r.id);
        state(row, "presenceState", r.presenceState, kPresence);
        // Needs kPsuFanOper, not kFanOper: for a supply fan the second state is "stopped", taken
        // from the reading, while a fan module has "fault".
        state(row, "operState", r.operState, kPsuFanOper);
        state(row, "powerState", r.powerState, kFanPower);
        state(row, "voltageState", r.voltageState, kFanConstant);
        state(row, "thermalState", r.thermalState, kFanConstant);
        rows.push_back(row);
    }
    static const std::vector<Column> kColumns = {
        {"supply", "SUPPLY", 6},          {"presenceState", "PRESENCE", 12},
        {"operState", "OPERATIONAL", 11}, {"powerState", "POWER", 12},
        {"voltageState", "VOLTAGE", 16},  {"thermalState", "THERMAL", 0}};
    emitTable(ctx, Json{{"count", rows.size()}, {"psuFans", toJson(rows)}}, kColumns, rows,
              std::to_string(rows.size()) + " power-supply fans\n");
    return STATUS_OK;
}

}  // namespace

// The help texts are written by hand. The group and sub-command bytes and exit status 76 in the
// psu entry repeat values the code takes from constants, so a change to one of those has to be
// made here too.
GSENSORCTL_FAMILY(
    power_fan,
    {"power supplies and fans",
     50,
     {
         {"psu",
          "psu [status] | psu inventory",
          "power-supply health (GetInfoForPSUSensors) or inventory (PowerSupplyGetInfo)",
          "status: one row a power supply with its FRU device, presence, power and\n"
          "operational states and the states of its voltage, temperature and power-supply\n"
          "threshold sensors, each code followed by its meaning.\n"
          "inventory: the answer bytes of the OEM power-supply information request\n"
          "(group 0x04, sub-command 0x48) of every supply that answered, named after the\n"
          "answer byte they come from. A supply that does not answer is asked three\n"
          "times, half a second apart. When the BMC knows power supplies but none of them\n"
          "answered, no record is shown, the reason goes to stderr (with --json also a\n"
          "status object on stdout) and the exit status is 76.",
          {},
          cmdPsu},
         {"fans",
          "fans",
          "fan module states (GetInfoForFANSensors)",
          "One row a fan module in use: presence and power from its presence sensor, the\n"
          "operational state from its fault LED, read only while the module and the main\n"
          "power are present. Voltage and thermal states are constants of the library.",
          {},
          cmdFans},
         {"psu-fans",
          "psu-fans",
          "fans built into the power supplies (GetInfoForPsuFanSensors)",
          "One row a power supply with a fan sensor; a reading starting with 0 is a stopped\n"
          "fan, no reading an absent one.",
          {},
          cmdPsuFans},
     }});

}  // namespace gsensorctl
