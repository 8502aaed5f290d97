/*
 * Feeds the library's request handlers and its reader functions random but reproducible input and
 * tests each result with gtest expectations. A table of HandlerCase rows states each handler's
 * contract; callAtRandom draws a request, length and capacity for a row, and callHandler makes the
 * call and judges it against that row. The reader functions have differing signatures, so the
 * exercise functions call them directly and give their accepted results inline. Both halves share
 * the library's global tables: they draw indexes, record IDs and names from them, and run
 * checkTables to see that a call left them in bounds. As every draw comes from one generator,
 * adding or removing one changes all later input for the same seed.
 */
#include "exercise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gsensor.h"
#include "sdr_library.h"

namespace robust {
namespace {

// The shift is defined for 0 to 31, so a status that comes from a call must pass the range test in
// documented first.
constexpr uint32_t bit(int32_t status) {
    return 1u << status;
}
constexpr uint32_t kCommandStatuses =
    bit(STATUS_OK) | bit(STATUS_FAILED) | bit(STATUS_SIZE_MISMATCH) | bit(STATUS_INVALID_ARGUMENT);
constexpr uint32_t kPowerStatuses =
    kCommandStatuses | bit(STATUS_COMPLETION_CODE) | bit(STATUS_INVALID_REQUEST);
constexpr uint32_t kTableStatuses =
    bit(STATUS_OK) | bit(STATUS_FAILED) | bit(STATUS_INVALID_ARGUMENT);
// Zero can serve as the marker because every real mask in the table holds the STATUS_OK bit and so
// is never zero.
constexpr uint32_t kAnyResult = 0;  // the platform library's result, passed on

// Joins the bytes one by one, so neither the alignment of p nor the host's byte order matters:
// 0x34, 0x12 gives 0x1234.
uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The range test comes before the shift, so a stray result such as -1 or 40 counts as undocumented
// instead of causing an undefined shift.
bool documented(uint32_t statuses, int32_t status) {
    if (statuses == kAnyResult)
        return true;
    return status >= 0 && status < 32 && (statuses & bit(status)) != 0;
}

using Shape = void (*)(Rng &, Bytes &request, uint32_t &len);

// The rows below fill these fields by position, so a new or moved field has to be matched in every
// row.
struct HandlerCase {
    const char *name;
    GSensorHandler *handler;
    uint32_t requestBytes;   // what the handler may read of the request
    uint32_t responseBytes;  // what it may write of the response
    // callHandler merely asks whether this is zero. Any other value makes the smaller of capacity
    // and responseBytes the writable size; the exact figure is not compared with anything.
    uint32_t minCapacity;    // capacity below which it refuses; 0: capacity not consulted
    // Used as a divisor, so it must not be 0; 1 accepts any length.
    uint32_t lengthStep;     // a successful length is a multiple of this
    // kAnyResult here switches off both the status check and the checks on a successful length.
    uint32_t statuses;       // bits of the documented results
    // callAtRandom passes a null length pointer just to rows that set this, and callHandler then
    // insists on STATUS_INVALID_ARGUMENT.
    bool refusesNullLen;
    // May be null. It gets a buffer of requestBytes random bytes and overwrites the fields that
    // matter, so it must write within that size; it may also replace len.
    Shape shape;  // requests a handler takes, so that not every call is refused
};

// DCMI power reading modes 1 and 2.
void powerReadingRequest(Rng &rng, Bytes &req, uint32_t &) {
    req[0] = static_cast<uint8_t>(pick(rng, 1, 2));
}

// A limit record with exception actions and a sampling period the BMC takes.
void powerLimitRequest(Rng &rng, Bytes &req, uint32_t &) {
    // Both ends of pick are inclusive: the actions byte runs from 0 to 17 and the period byte is
    // at least 1. The rest of the record keeps its random bytes.
    req[offsetof(PowerLimitRecord, exceptionActions)] = static_cast<uint8_t>(pick(rng, 0, 0x11));
    req[offsetof(PowerLimitRecord, samplingPeriod)] = static_cast<uint8_t>(pick(rng, 1, 255));
}

void activationRequest(Rng &rng, Bytes &req, uint32_t &) {
    constexpr uint8_t kValues[] = {0x00, 0x01, 0xAA, 0x02, 0xFF};
    req[0] = oneOf(rng, kValues);
}

// The buffer stays one byte long even when len says 0 or 2, so a handler that trusted a length of
// 2 would read past the request. Three draws in five give the matching length 1.
void fanPolicyRequest(Rng &rng, Bytes &req, uint32_t &len) {
    req[0] = static_cast<uint8_t>(pick(rng, 0, 2));
    constexpr uint32_t kLengths[] = {1, 1, 1, 0, 2};
    len = oneOf(rng, kLengths);
}

void sensorIndexRequest(Rng &rng, Bytes &req, uint32_t &len) {
    // Four times in five the index is near the table: with 5 active sensors it is 0 to 6, of which
    // 5 and 6 lie past the end. Otherwise any 16-bit value may come.
    uint16_t index = chance(rng, 0.8) ? static_cast<uint16_t>(pick(rng, 0, activeSensors + 1u))
                                      : static_cast<uint16_t>(rng());
    putLe16(req.data(), index);
    // Four of the seven entries are the right length, so most shaped requests get past a length
    // check. The others misstate a request that still holds two bytes.
    constexpr uint32_t kLengths[] = {2, 2, 2, 2, 0, 1, 3};
    len = oneOf(rng, kLengths);
}

// DIMM filters: all, one slot of the map, or anything.
void memoryFilterRequest(Rng &rng, Bytes &req, uint32_t &) {
    // The nested draws give 0 in half the cases, 1 to 25 in about 40 percent and any 16-bit value
    // in the remaining 10 percent.
    uint16_t filter = chance(rng, 0.5)   ? 0
                      : chance(rng, 0.8) ? static_cast<uint16_t>(pick(rng, 1, 25))
                                         : static_cast<uint16_t>(rng());
    // Copied as bytes because the request has no alignment guarantee for a uint16_t. The value
    // goes in host byte order, unlike the index written by putLe16.
    std::memcpy(req.data(), &filter, sizeof filter);
}

// Columns follow HandlerCase. In the GetBMCInfo row, for instance, no request is read, up to 6
// bytes may be written whatever the capacity, and any length up to 6 is a valid success. A row
// added here is picked up by exerciseHandlers without further changes.
const HandlerCase kHandlers[] = {
    {"GetMemoryStats", GetMemoryStats, 2, GSENSOR_MEMORY_RESPONSE_BYTES, 0, sizeof(StatRecord),
     kTableStatuses, true, memoryFilterRequest},
    {"GetProcessorStats", GetProcessorStats, 1, GSENSOR_PROCESSOR_RESPONSE_BYTES, 0,
     sizeof(StatRecord), kTableStatuses, true, nullptr},
    {"GetMotherboardStats", GetMotherboardStats, 0, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, 0,
     GSENSOR_MOTHERBOARD_RESPONSE_BYTES, kTableStatuses, true, nullptr},
    {"IPMIGetPowerReading", IPMIGetPowerReading, 4, sizeof(PowerReadingRecord),
     sizeof(PowerReadingRecord), 1, kPowerStatuses, true, powerReadingRequest},
    {"IPMIGetPowerLimit", IPMIGetPowerLimit, 4, sizeof(PowerLimitRecord), sizeof(PowerLimitRecord),
     1, kPowerStatuses, true, nullptr},
    {"IPMISetPowerLimit", IPMISetPowerLimit, sizeof(PowerLimitRecord), sizeof(PowerLimitRecord),
     sizeof(PowerLimitRecord), 1, kPowerStatuses, true, powerLimitRequest},
    {"IPMIActivatePowerLimitFeature", IPMIActivatePowerLimitFeature, 1, 1, 0, 1,
     kPowerStatuses & ~bit(STATUS_INVALID_REQUEST), true, activationRequest},
    {"GetBMCInfo", GetBMCInfo, 0, 6, 0, 1, kCommandStatuses, true, nullptr},
    {"GetPowerPolicy", GetPowerPolicy, 2, 4, 0, 1,
     bit(STATUS_OK) | bit(STATUS_FAILED) | bit(STATUS_INVALID_ARGUMENT), true, nullptr},
    {"GetFanPolicy", GetFanPolicy, 0, 2, 0, 1, kCommandStatuses, true, nullptr},
    {"SetFanPolicy", SetFanPolicy, 1, 1, 0, 1, kCommandStatuses | bit(STATUS_INVALID_REQUEST), true,
     fanPolicyRequest},
    {"IPMIColdReset", IPMIColdReset, 0, 0, 0, 1,
     bit(STATUS_OK) | bit(STATUS_FAILED) | bit(STATUS_INVALID_ARGUMENT), true, nullptr},
    {"PwrCapGetPowerStateData", PwrCapGetPowerStateData, 0, GSENSOR_PWRCAP_STATE_BYTES, 0, 1,
     bit(STATUS_OK) | bit(STATUS_FAILED), false, nullptr},
    {"PwrCapGetPwrCntrlStatus", PwrCapGetPwrCntrlStatus, 0, GSENSOR_PWRCAP_CONTROL_STATUS_BYTES, 0,
     1, bit(STATUS_OK) | bit(STATUS_FAILED), false, nullptr},
    {"PwrcapGetPowerControlData", PwrcapGetPowerControlData, 0, GSENSOR_PWRCAP_CONTROL_DATA_BYTES,
     0, 1, bit(STATUS_OK) | bit(STATUS_FAILED), false, nullptr},
    {"PwrcapSetPowerControlData", PwrcapSetPowerControlData, GSENSOR_PWRCAP_CONTROL_DATA_BYTES, 0,
     0, 1, kAnyResult, false, nullptr},
    {"PwrcapSetFeaturePolicy", PwrcapSetFeaturePolicy, 4, 0, 0, 1, kAnyResult, false, nullptr},
    {"GetActiveSensors", GetActiveSensors, 0, sizeof activeTable, 0, sizeof(ActiveSensorEntry),
     kTableStatuses, true, nullptr},
    {"SensorGetInfo", SensorGetInfo, 2, sizeof(SensorInfo), 0, sizeof(SensorInfo),
     kTableStatuses | bit(STATUS_INVALID_REQUEST) | bit(STATUS_OUT_OF_RANGE), true,
     sensorIndexRequest},
    {"GetSensorsWithAlarm", GetSensorsWithAlarm, 0, GSENSOR_ALARM_RESPONSE_BYTES, 0,
     sizeof(SensorInfo), kTableStatuses, true, nullptr},
    // The request must be present but is never read.
    {"GetSELFullSensorInfo", GetSELFullSensorInfo, 1, sizeof(SelFullnessRecord), 0,
     sizeof(SelFullnessRecord), bit(STATUS_OK) | bit(STATUS_INVALID_ARGUMENT), true, nullptr},
    {"DisksInfoGet", DisksInfoGet, 0, sizeof(DriveStatusRecord), sizeof(DriveStatusRecord),
     sizeof(DriveStatusRecord), kTableStatuses | bit(STATUS_SIZE_MISMATCH), true, nullptr},
    {"OEMGetLEDSensorInfo", OEMGetLEDSensorInfo, 0, GSENSOR_LED_LIST_BYTES, sizeof(LedSensorRecord),
     sizeof(LedSensorRecord), kTableStatuses | bit(STATUS_INVALID_REQUEST), true, nullptr},
    // The request must be there but is never read: one byte of it is offered.
    {"GetInfoForPSUSensors", GetInfoForPSUSensors, 1, GSENSOR_PSU_STATUS_RESPONSE_BYTES, 0,
     GSENSOR_PSU_STATUS_RESPONSE_BYTES, kTableStatuses, true, nullptr},
    {"PowerSupplyGetInfo", PowerSupplyGetInfo, 0, GSENSOR_PSU_INVENTORY_RESPONSE_BYTES, 1,
     sizeof(PsuInventoryRecord), kCommandStatuses, true, nullptr},
    {"GetInfoForFANSensors", GetInfoForFANSensors, 1, GSENSOR_FAN_RESPONSE_BYTES, 0,
     GSENSOR_FAN_RESPONSE_BYTES, bit(STATUS_OK) | bit(STATUS_INVALID_ARGUMENT), true, nullptr},
    {"GetInfoForPsuFanSensors", GetInfoForPsuFanSensors, 1, GSENSOR_FAN_RESPONSE_BYTES, 0,
     GSENSOR_FAN_RESPONSE_BYTES, bit(STATUS_OK) | bit(STATUS_INVALID_ARGUMENT), true, nullptr},
};

// The search goes by function pointer, so the row may be moved or renamed. Its result is
// dereferenced unchecked, which means the SensorGetInfo row has to stay in the table.
const HandlerCase &sensorInfoCase() {
    return *std::find_if(std::begin(kHandlers), std::end(kHandlers),
                         [](const HandlerCase &c) { return c.handler == SensorGetInfo; });
}

// One call: the request is exactly as long as the handler may read, so that the
// sanitizer sees any read beyond it; the response is guarded past what it may write.
void callHandler(const HandlerCase &c, const Bytes &request, uint32_t len, uint32_t capacity,
                 bool nullLen) {
    // GetFanPolicy ignores capacity, so even a capacity of 0 leaves its 2 bytes writable. For a
    // row with a nonzero minCapacity, a capacity of 0 allows nothing, and UINT32_MAX still allows
    // no more than responseBytes.
    const uint32_t allowed =
        c.minCapacity != 0 ? std::min(capacity, c.responseBytes) : c.responseBytes;
    // The handler takes a writable pointer; working on a copy keeps the caller's request
    // unchanged.
    Bytes req(request);
    Guarded resp(allowed);
    // The handler may overwrite len, and the checks below need to tell an untouched length from a
    // new one.
    const uint32_t lenIn = len;
    // Rows with no request bytes pass a null request, so a handler that touches the request after
    // all fails at once.
    int32_t status = c.handler(nullLen ? nullptr : &len, capacity,
                               req.empty() ? nullptr : req.data(), resp.data());
    // Set after the call because the text includes the status. It labels every failure below,
    // those from checkTables included.
    SCOPED_TRACE(std::string(c.name) + " len " + std::to_string(lenIn) + " capacity " +
                 std::to_string(capacity) + " status " + std::to_string(status));
    EXPECT_TRUE(resp.guardIntact()) << "wrote past the " << allowed << " bytes allowed";
    EXPECT_TRUE(documented(c.statuses, status));
    if (nullLen) {
        EXPECT_EQ(status, STATUS_INVALID_ARGUMENT);
    }
    // Rows marked kAnyResult skip this branch, since their result is not one of the library's own
    // statuses, and fall through to the looser length check at the end.
    if (!nullLen && status == STATUS_OK && c.statuses != kAnyResult) {
        EXPECT_LE(len, allowed);
        // A length of 0 passes too, so a successful but empty list is accepted.
        EXPECT_EQ(len % c.lengthStep, 0u);
    } else if (!nullLen && status == STATUS_SIZE_MISMATCH && len != lenIn && len > allowed) {
        // The length needed, which the capacity did not hold.
        EXPECT_GT(len, capacity);
        // Together with the line above, the reported size must lie over the capacity and within
        // responseBytes. A row that ignores capacity cannot meet this, as its allowed size is
        // already responseBytes: reporting more than that is a failure.
        EXPECT_LE(len, c.responseBytes);
    } else if (!nullLen) {
        // After a refusal the length may be left alone or set to something that fits, such as 0,
        // but not to an unrelated large value.
        EXPECT_TRUE(len == lenIn || len <= allowed) << "length " << len;
    }
    checkTables();
}

// Builds one call that is mostly plausible, so that handlers get past their argument checks, with
// each argument wrong now and then. The buffer keeps the size the row states, whatever len claims.
void callAtRandom(Rng &rng, const HandlerCase &c) {
    Bytes req = randomBytes(rng, c.requestBytes);
    // The odd 15 percent range from 0 to just over twice the true size: 0 to 10 for a 4-byte
    // request.
    uint32_t len = chance(rng, 0.85) ? c.requestBytes : pick(rng, 0, 2 * c.requestBytes + 2);
    // Runs after len is drawn so that a shape can replace it. The other 30 percent of calls keep
    // fully random bytes.
    if (c.shape != nullptr && chance(rng, 0.7))
        c.shape(rng, req, len);
    uint32_t capacity = c.responseBytes;
    // One call in five departs from the exact capacity: half of those use 0 up to 8 bytes beyond
    // the response, the other half the largest value, which would expose arithmetic that
    // overflows.
    if (chance(rng, 0.2))
        capacity = chance(rng, 0.5) ? pick(rng, 0, c.responseBytes + 8) : UINT32_MAX;
    callHandler(c, req, len, capacity, c.refusesNullLen && chance(rng, 0.03));
}

// Compares addresses, not contents, to tell whether a pointer may be followed. The inclusive bound
// takes in the empty slot behind the last record, and the second condition keeps the scan inside
// the array when the count is too high.
bool isCachedData(const uint8_t *p) {
    for (unsigned i = 0; i <= gw_numberOfSdrs && i < GSENSOR_SDR_CACHE_SLOTS; ++i)
        if (p == sdrCacheTable[i].data)
            return true;
    return false;
}

// The walk hands out cached records, then the empty slot behind them, then NULL.
void walkSdrs() {
    uint8_t *p = GetFirstSDR();
    unsigned steps = 0;
    while (p != nullptr && isCachedData(p)) {
        // Three cached records allow four steps, the fourth being the empty slot; a fifth means
        // the walk is going round. The ASSERT leaves this function, which also ends the loop.
        ASSERT_LE(++steps, gw_numberOfSdrs + 1u) << "the walk does not end";
        p = GetNextSDR(p);
    }
    // Anything else is a failure value of a build, never to be read.
    const auto value = reinterpret_cast<uintptr_t>(p);
    // The pointer is judged as a number: null, all bits set, or a small value below 256 passes.
    // Any other address outside the cached slots is a failure.
    EXPECT_TRUE(p == nullptr || value == UINTPTR_MAX || value < 256) << "walk gave " << value;
}

uint16_t someRecordId(Rng &rng) {
    // The test for zero also protects the subtraction below, which would wrap around on an empty
    // cache. A cached record starts with its ID, low byte first, so these draws name records that
    // exist, while the fallback may name ones that do not.
    if (gw_numberOfSdrs != 0 && chance(rng, 0.7))
        return le16(sdrCacheTable[pick(rng, 0, gw_numberOfSdrs - 1u)].data);
    return static_cast<uint16_t>(rng());
}

void exerciseSdrAccess(Rng &rng) {
    {
        Guarded record(GSENSOR_SDR_BYTES);
        uint16_t length = 0, next = 0;
        int rc = IPMIGetSDR(someRecordId(rng), &length, record.data(), &next);
        EXPECT_TRUE(rc == 0 || rc == 1) << "IPMIGetSDR " << rc;
        EXPECT_TRUE(record.guardIntact()) << "IPMIGetSDR";
    }
    {
        Guarded reading(GSENSOR_SENSOR_READING_BYTES);
        // Numbers up to 300 go past 255, the largest sensor number that fits in a byte.
        int rc = IPMIGetSensorReading(static_cast<int>(pick(rng, 0, 300)), reading.data());
        EXPECT_TRUE(rc == 0 || rc == 1) << "IPMIGetSensorReading " << rc;
        EXPECT_TRUE(reading.guardIntact()) << "IPMIGetSensorReading";
        // Writes into the same buffer as the call before, so the guard is tested again afterwards.
        rc = GetSensorReading(static_cast<int>(rng()), static_cast<int>(pick(rng, 0, 255)),
                              reading.data());
        EXPECT_TRUE(rc == 0 || rc == 1) << "GetSensorReading " << rc;
        EXPECT_TRUE(reading.guardIntact()) << "GetSensorReading";
    }
    {
        Guarded thresholds(GSENSOR_SENSOR_THRESHOLD_BYTES);
        int rc = IPMIGetSensorThreshold(static_cast<uint8_t>(rng()), thresholds.data());
        EXPECT_TRUE(rc == 0 || rc == 1) << "IPMIGetSensorThreshold " << rc;
        rc = GetSensorThresholds(0, static_cast<int>(pick(rng, 0, 255)), thresholds.data());
        // This function signals failure with -1, while IPMIGetSensorThreshold above uses 1; the
        // two sets must not be merged.
        EXPECT_TRUE(rc == 0 || rc == -1) << "GetSensorThresholds " << rc;
        EXPECT_TRUE(thresholds.guardIntact()) << "thresholds";
    }
    int count = GetPresentSensorCount();
    EXPECT_TRUE(count >= -1 && count <= 255) << "GetPresentSensorCount " << count;
    int number = GetPresentSensorNumber(static_cast<uint8_t>(rng()));
    EXPECT_TRUE(number >= -1 && number <= 255) << "GetPresentSensorNumber " << number;
    checkTables();

    uint16_t entries = 0;
    int rc = SdrGetNumberOfEntries(&entries);
    EXPECT_TRUE(rc == 0 || rc == 1) << "SdrGetNumberOfEntries " << rc;
    // The output is compared on success alone, as a failed call need not have set it.
    if (rc == 0) {
        EXPECT_EQ(entries, gw_numberOfSdrs);
    }

    // 63, 64 and 65 surround the 64 bytes of a cached record, where a copy limit that is off by
    // one would show.
    constexpr uint32_t kSizes[] = {1, 10, 63, 64, 65, 100, 4096};
    for (int byIndex = 0; byIndex < 2; ++byIndex) {
        uint32_t size = oneOf(rng, kSizes);
        // The function is told the full size, but the guard begins where the copy has to stop:
        // after 10 bytes for a size of 10, after 64 for a size of 4096.
        Guarded dst(std::min<uint32_t>(size, GSENSOR_SDR_BYTES));
        uint16_t fetchId = 0;
        rc = byIndex ? SdrGetEntryByIndex(pick(rng, 0, 600), dst.data(), size)
                     : SdrGetEntry(someRecordId(rng), dst.data(), size, &fetchId);
        EXPECT_TRUE(rc == 0 || rc == 1) << (byIndex ? "SdrGetEntryByIndex " : "SdrGetEntry ") << rc;
        EXPECT_TRUE(dst.guardIntact()) << "copied more than min(size, 64) of " << size;
    }
    walkSdrs();
    checkTables();
}

// Names worth looking up: those of the table, ID strings as the records carry
// them (up to 31 characters, past the cached bytes too), and noise.
std::vector<std::string> someNames(Rng &rng) {
    // Holds one to three names: the noise is always there, the other two depend on their table
    // having entries.
    std::vector<std::string> names;
    if (activeSensors != 0) {
        const char *name = activeSensorTable[pick(rng, 0, activeSensors - 1u)].info.name;
        // The bounded length keeps this from running past the field should a name lack its
        // terminator.
        names.emplace_back(name, strnlen(name, GSENSOR_TEXT_BYTES));
    }
    if (gw_numberOfSdrs != 0) {
        const uint8_t *sdr = sdrCacheTable[pick(rng, 0, gw_numberOfSdrs - 1u)].data;
        // The low five bits of byte 47 give the ID string's length, but 16 bytes at most follow
        // within the 64-byte record. A byte of 0xD4 means 20 characters: 16 are copied here and
        // the next statement adds four X.
        size_t n = std::min<size_t>(sdr[47] & 0x1F, GSENSOR_SDR_BYTES - 48);
        names.emplace_back(reinterpret_cast<const char *>(sdr + 48), n);
        names.back().append(static_cast<size_t>(sdr[47] & 0x1F) - n, 'X');
    }
    // Characters start at 1, so no zero byte cuts the string short when it is passed on as c_str.
    // A length of 0 tries the empty name.
    std::string noise;
    for (unsigned i = pick(rng, 0, 70); i > 0; --i)
        noise.push_back(static_cast<char>(pick(rng, 1, 255)));
    names.push_back(noise);
    return names;
}

void exerciseLookups(Rng &rng) {
    for (const std::string &name : someNames(rng)) {
        SCOPED_TRACE("name \"" + name + "\"");
        uint8_t number = 0;
        uint32_t value = 0;
        uint16_t state = 0;
        int rc = GetSensorValueByName(name.c_str(), &number, &value, &state);
        EXPECT_TRUE(rc == 0 || rc == 1 || rc == -1) << "GetSensorValueByName " << rc;
        int ref = getSensorIndex(name.c_str());
        // Three kinds of answer pass: -1, an index into the active table, or a reference from
        // SDR_LIBRARY_FIRST_ID upwards. A value in the gap between the last two is a failure.
        EXPECT_TRUE(ref == -1 || (ref >= 0 && ref < activeSensors) || ref >= SDR_LIBRARY_FIRST_ID)
            << "getSensorIndex " << ref;
        uint32_t id = 0;
        Guarded record(SDR_READING_RECORD_BYTES);
        rc = GetTalmirESValueByName(name.c_str(), &id, record.data());
        EXPECT_TRUE(rc == 0 || rc == 1) << "GetTalmirESValueByName " << rc;
        EXPECT_TRUE(record.guardIntact()) << "GetTalmirESValueByName";
        checkTables();
    }
}

// The fan steps on ten cleared records, and the power-supply mappers on any values.
void exercisePowerFanSteps(Rng &rng) {
    using Step = int (*)(uint8_t *);
    static constexpr struct {
        const char *name;
        Step step;
    } kSteps[] = {{"GetPresenceStateForFan", GetPresenceStateForFan},
                  {"GetOperStateForFan", GetOperStateForFan},
                  {"GetThermalStateForFan", GetThermalStateForFan},
                  {"GetVoltageStateForFan", GetVoltageStateForFan},
                  {"GetFRUInfoForFan", GetFRUInfoForFan},
                  {"GetInfoForPsuFan", GetInfoForPsuFan}};
    // All six steps work on this one buffer, so each meets what the earlier ones left in it.
    Guarded records(GSENSOR_FAN_RESPONSE_BYTES);
    // Needed because Guarded fills the whole buffer with its pattern, not with zeros.
    std::memset(records.data(), 0, GSENSOR_FAN_RESPONSE_BYTES);
    for (const auto &s : kSteps) {
        EXPECT_EQ(s.step(records.data()), 0) << s.name;
        EXPECT_TRUE(records.guardIntact()) << s.name;
        checkTables();
    }
    for (int i = 0; i < 16; ++i) {
        constexpr uint8_t kTypes[] = {1, 2, 8, 8, 8, 4};
        constexpr uint8_t kNumbers[] = {44, 38, 44, 38, 45, 0};
        // Type and number are drawn independently, so both come from the short lists in about half
        // of the rounds (0.7 times 0.7) and the rest mix in arbitrary values.
        const uint8_t type = chance(rng, 0.7) ? oneOf(rng, kTypes) : static_cast<uint8_t>(rng());
        const uint8_t number =
            chance(rng, 0.7) ? oneOf(rng, kNumbers) : static_cast<uint8_t>(rng());
        const auto word = static_cast<uint16_t>(rng());
        // The four mappers get the same type, word and number, so a failure in one can be compared
        // with the others.
        const int power = GetPowerStateForPS(type, word, number);
        const int oper = GetOperStateForPS(type, word, number);
        const int presence = GetPresenceStateForPS(type, word, number);
        const int threshold = GetThresholdStateForPS(type, word, number);
        EXPECT_TRUE(power == -1 || power == 0 || power == 1 || power == 3 || power == 8 ||
                    power == 9)
            << power;
        EXPECT_TRUE(oper == -1 || oper == 0 || oper == 1 || oper == 2 || oper == 4) << oper;
        EXPECT_TRUE(presence == -1 || presence == 0 || presence == 10 || presence == 11)
            << presence;
        // Unlike the three mappers above, this one has no -1 result.
        EXPECT_TRUE(threshold >= 0 && threshold <= 7) << threshold;
    }
}

void exerciseTable(Rng &rng) {
    // The selection of one record: the list has 17 bytes and not one more.
    Bytes sdr = randomBytes(rng, GSENSOR_SDR_BYTES);
    // Half the time a real record replaces the random one, as random bytes seldom form a plausible
    // record. It is copied, so nothing here points into the cache when the tables are rebuilt
    // below.
    if (gw_numberOfSdrs != 0 && chance(rng, 0.5)) {
        const uint8_t *cached = sdrCacheTable[pick(rng, 0, gw_numberOfSdrs - 1u)].data;
        sdr.assign(cached, cached + GSENSOR_SDR_BYTES);
    }
    Guarded list(GSENSOR_MONITOR_LIST_BYTES);
    std::memset(list.data(), 0, GSENSOR_MONITOR_LIST_BYTES);
    GetSensorsTobeMonitored(list.data(), sdr.data());
    EXPECT_TRUE(list.guardIntact()) << "GetSensorsTobeMonitored";
    // The first byte is checked as a count of what follows it: with 17 bytes in the list it can be
    // 16 at most.
    EXPECT_LE(list.data()[0], GSENSOR_MONITOR_LIST_BYTES - 1);

    uint16_t event = MakeToEventData(sdr.data(), static_cast<int>(rng()));
    // The result has to fit in four bits, whatever the reading passed in.
    EXPECT_LE(event, 15) << "MakeToEventData";

    // Rebuilding at random, while the platform may be giving odd answers, varies the tables that
    // later lookups meet. Those read the counts afresh, so a table that shrank does no harm.
    if (chance(rng, 0.3))
        CreateSensorCacheTable();
    if (chance(rng, 0.1))
        CreateSdrCacheTable();
    checkTables();
}

// The providers into buffers of exactly their entries, the slot map lookup and the
// accumulators over any reading and text.
void exerciseInventory(Rng &rng) {
    {
        Guarded dimms(GSENSOR_DIMM_ENTRIES * sizeof(PresentStateEntry));
        int32_t n = dimmPresentCache(reinterpret_cast<PresentStateEntry *>(dimms.data()));
        EXPECT_TRUE(n >= 0 && n <= GSENSOR_DIMM_ENTRIES) << "dimmPresentCache " << n;
        EXPECT_TRUE(dimms.guardIntact()) << "dimmPresentCache";
        Guarded cpus(GSENSOR_PROCESSOR_ENTRIES * sizeof(PresentStateEntry));
        // This provider returns 0 on success, whereas the DIMM and motherboard ones return a
        // number of entries.
        EXPECT_EQ(processorPresentCache(reinterpret_cast<PresentStateEntry *>(cpus.data())), 0);
        EXPECT_TRUE(cpus.guardIntact()) << "processorPresentCache";
        Guarded board(GSENSOR_MOTHERBOARD_ENTRIES * sizeof(PresentStateEntry));
        n = motherboardPresentCache(reinterpret_cast<PresentStateEntry *>(board.data()));
        EXPECT_EQ(n, sensorFuncTable_cnt) << "motherboardPresentCache";
        EXPECT_TRUE(board.guardIntact()) << "motherboardPresentCache";
    }
    for (const std::string &name : someNames(rng)) {
        // Starts outside 1 to 24, so a lookup that returns a name but forgets to set the id is
        // caught.
        uint32_t id = 0xFFFF;
        const char *sensor = getSensorName(name.c_str(), &id);
        EXPECT_TRUE(sensor == nullptr || (id >= 1 && id <= 24)) << "getSensorName " << name;
    }
    SensorAccumulator *const accumulators[] = {consumedPower, inputCurrent, inputVoltage,
                                               ambientTemp,   frontTemp,    iohub1Temp,
                                               iohub2Temp,    rearTemp};
    // Mixes ordinary numbers with a negative, a huge value, nan, inf, an empty text and one that
    // is no number, to cover what text parsing may meet.
    static const char *const kTexts[] = {"12.5", "0.40", "-3", "1e308", "nan", "inf", "", "x"};
    Guarded readings(sizeof(MotherboardReadings));
    // Without this the text fields would hold the guard pattern and no terminator, and the check
    // below would fail for fields no accumulator had written yet.
    std::memset(readings.data(), 0, sizeof(MotherboardReadings));
    auto *record = reinterpret_cast<MotherboardReadings *>(readings.data());
    for (int i = 0; i < 24; ++i) {
        // About 30 percent of the texts are a run of up to 80 sevens, far longer than the 16-byte
        // fields they may be stored in.
        std::string text =
            chance(rng, 0.7) ? oneOf(rng, kTexts) : std::string(pick(rng, 0, 80), '7');
        EXPECT_EQ(oneOf(rng, accumulators)(record, static_cast<int>(rng()),
                                           static_cast<int32_t>(rng()), text.c_str()),
                  0);
        EXPECT_TRUE(readings.guardIntact()) << "accumulator";
        // These are the offsets of the record's 16-byte text fields. All eight are checked after
        // each call, so a text that spills from one field into its neighbour and leaves it
        // unterminated is noticed.
        for (size_t off : {12, 28, 44, 80, 96, 112, 128, 144})
            EXPECT_LT(strnlen(readings.text() + off, 16), 16u) << "text at " << off;
    }
}

}  // namespace

void checkTables() {
    // One slot has to stay free, because the walk over the records passes through an empty slot
    // behind the last one.
    EXPECT_LE(gw_numberOfSdrs, GSENSOR_SDR_CACHE_SLOTS - 1);
    EXPECT_LE(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0) << "a call returned still attached";
    // A failed EXPECT does not stop the function, so the loop repeats the limit to stay inside the
    // array when the count itself is wrong. The DIMM loop below does the same, and with a negative
    // count it does not run at all.
    for (unsigned i = 0; i < activeSensors && i < GSENSOR_MAX_ACTIVE_SENSORS; ++i) {
        const SensorCacheEntry &e = activeSensorTable[i];
        EXPECT_LT(strnlen(e.info.name, GSENSOR_TEXT_BYTES), size_t{GSENSOR_TEXT_BYTES});
        // activeTable is read with the same index as activeSensorTable, so the one count must hold
        // for both.
        EXPECT_LT(strnlen(activeTable[i].name, GSENSOR_TEXT_BYTES), size_t{GSENSOR_TEXT_BYTES});
        const uint8_t sensorClass = e.info.sensorClass;
        EXPECT_TRUE(sensorClass >= SENSOR_CLASS_THRESHOLD && sensorClass <= SENSOR_CLASS_OEM);
    }
    EXPECT_TRUE(gDimmPresentStateArrCnt >= 0 && gDimmPresentStateArrCnt <= GSENSOR_DIMM_ENTRIES)
        << "gDimmPresentStateArrCnt " << gDimmPresentStateArrCnt;
    for (int32_t i = 0; i < gDimmPresentStateArrCnt && i < GSENSOR_DIMM_ENTRIES; ++i)
        EXPECT_LT(strnlen(gDimmPresentStateArr[i].name, GSENSOR_PRESENT_NAME_BYTES),
                  size_t{GSENSOR_PRESENT_NAME_BYTES});
}

void exerciseHandlers(Rng &rng) {
    std::vector<const HandlerCase *> order;
    for (const HandlerCase &c : kHandlers)
        order.push_back(&c);
    // Handlers share the library's cached state, so a new order lets each one meet different
    // leftovers of the others. Pointers are shuffled because the table itself is const.
    std::shuffle(order.begin(), order.end(), rng);
    for (const HandlerCase *c : order)
        callAtRandom(rng, *c);

    const HandlerCase &info = sensorInfoCase();
    // Taken once, since the calls in the loop could change activeSensors. With 5 sensors the loop
    // asks for 0 to 5, and with none it still asks for 0.
    const unsigned last = activeSensors;
    for (unsigned i = 0; i <= last; ++i) {
        Bytes req(2);
        putLe16(req.data(), static_cast<uint16_t>(i));
        // Length and capacity are exact here, leaving the index as the one thing that can be
        // refused. Any status in the row passes, also for the index past the end.
        callHandler(info, req, 2, sizeof(SensorInfo), false);
    }
}

// The table step comes early because it may rebuild the tables; the lookups and the inventory step
// then draw their names from whatever it left.
void exerciseReaders(Rng &rng) {
    exerciseSdrAccess(rng);
    exerciseTable(rng);
    exerciseLookups(rng);
    exercisePowerFanSteps(rng);
    exerciseInventory(rng);
}

}  // namespace robust
