// State of the fan modules (fan device entities), one record a module, filled by
// five steps in a fixed order: presence, operational state, thermal and voltage
// states, inventory text.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"
#include "power_fan/fan_records.hpp"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;
using gsensor::detail::fanRecordAt;

constexpr uint8_t kFansPerModule = 2;
constexpr unsigned kFirstLedModule = 1;  // modules with a named presence sensor
constexpr unsigned kLastLedModule = 6;
constexpr char kMainPowerSensor[] = "MAIN_POWER_PRS";
constexpr char kNotApplicable[] = "not-applicable";

// Low two bits of an entity presence state word: "device present" asserted and
// "device absent" not.
constexpr uint16_t kPresenceBits = (1u << sdr::availability_offset::kDeviceAbsent) |
                                   (1u << sdr::availability_offset::kDevicePresent);
constexpr uint16_t kPresencePattern = 1u << sdr::availability_offset::kDevicePresent;

constexpr bool showsPresence(uint16_t stateWord) {
    return (stateWord & kPresenceBits) == kPresencePattern;
}

constexpr uint16_t kLedOff = 0x0001;  // bit 0 of the LED state word: the LED is off

// Reads presence sensor `name` by name; true with its state word when it worked.
bool readNamedPresence(const char *name, uint16_t &stateWord) {
    uint8_t number = 0;
    uint32_t value = 0;
    return GetSensorValueByName(name, &number, &value, &stateWord) == 0;
}

// The fan's LED sensor i decides once both presence sensors show presence.
int fanOperState(unsigned i, unsigned module) {
    char name[sizeof "FAN4294967295_PRSNT"];
    std::snprintf(name, sizeof name, "FAN%u_PRSNT", module);
    uint16_t fanPresence = 0;
    if (!readNamedPresence(name, fanPresence)) {
        gsensor::detail::diagPrintf("Error - Sensor %s not available \n", name);
        return -1;
    }
    uint16_t mainPower = 0;
    if (!readNamedPresence(kMainPowerSensor, mainPower)) {
        gsensor::detail::diagLine("Error - Sensor MAIN_POWER_PRS not available ");
        return -1;
    }
    if (!showsPresence(fanPresence) || !showsPresence(mainPower))
        return GSENSOR_STATE_NO_READING;

    uint16_t led = 0;
    if (gsensor::detail::readDynamicInfo(i, nullptr, &led, nullptr) != 0)
        return GSENSOR_STATE_NO_READING;
    return (led & kLedOff) ? GSENSOR_FAN_OPER_OK : GSENSOR_FAN_OPER_FAULT;
}

// Runs `step(i, summary)` on every active sensor of a fan device entity.
template <typename Step>
void forEachFanDeviceSensor(Step step) {
    for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i) {
        const ActiveSensorEntry &summary = activeTable[i];
        if (summary.entityId == sdr::entity::kFanDevice)
            step(i, summary);
    }
}

// The record of module `instance`, marked as one the later steps fill in.
FanStatusRecord &claimRecord(uint8_t *records, uint8_t instance) {
    FanStatusRecord &record = *fanRecordAt(records, instance);
    record.id = instance;
    record.flag = 1;
    return record;
}

// Runs `step(record)` on every record an earlier step claimed.
template <typename Step>
void forEachClaimedRecord(uint8_t *records, Step step) {
    for (unsigned k = 0; k < GSENSOR_FAN_SLOTS; ++k) {
        FanStatusRecord &record = *fanRecordAt(records, k);
        if (record.flag != 0)
            step(record);
    }
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int GetPresenceStateForFan(uint8_t *records) {
    gsensor::detail::ServiceAttachment attached;
    gsensor::detail::ensureActiveTable();  // a failed build leaves nothing to look at
    forEachFanDeviceSensor([records](unsigned i, const ActiveSensorEntry &summary) {
        const uint8_t type = activeSensorTable[i].info.sensorType;
        const uint8_t sensorClass = activeSensorTable[i].info.sensorClass;
        const uint8_t instance = summary.entityInstance;
        gsensor::detail::diagPrintf("GetPresenceStateForFan Cooling Device %d / %d / (inst %d)\n",
                                    type, sensorClass, instance);
        if (type != sdr::sensor_type::kEntityPresence || sensorClass != SENSOR_CLASS_DISCRETE)
            return;
        if (instance >= GSENSOR_FAN_SLOTS)
            return;  // no slot for it in the table

        uint16_t stateWord = 0;
        uint8_t presence = GSENSOR_STATE_NO_READING;
        uint8_t power = GSENSOR_STATE_NO_READING;
        if (gsensor::detail::readDynamicInfo(i, nullptr, &stateWord, nullptr) == 0) {
            const bool present = showsPresence(stateWord);
            presence = present ? GSENSOR_PRESENCE_DETECTED : GSENSOR_PRESENCE_NOT_DETECTED;
            power = present ? GSENSOR_FAN_POWER_PRESENT : GSENSOR_FAN_POWER_ABSENT;
        }
        FanStatusRecord &record = claimRecord(records, instance);
        record.powerState = power;
        record.presenceState = presence;
        record.numberOfFans = kFansPerModule;
    });
    return 0;
}

GSENSOR_API int GetOperStateForFan(uint8_t *records) {
    gsensor::detail::ServiceAttachment attached;
    gsensor::detail::ensureActiveTable();
    gsensor::detail::diagPrintf("CreateSensorCacheTable GetOperStateForFan %d\n", activeSensors);
    forEachFanDeviceSensor([records](unsigned i, const ActiveSensorEntry &summary) {
        const uint8_t instance = summary.entityInstance;
        if (activeSensorTable[i].info.sensorType != sdr::sensor_type::kOemLed ||
            activeSensorTable[i].info.sensorClass != SENSOR_CLASS_OEM ||
            instance < kFirstLedModule || instance > kLastLedModule)
            return;
        const int state = fanOperState(i, instance);
        if (state < 0)
            return;  // a presence sensor is missing: the record stays as it was
        claimRecord(records, instance).operState = static_cast<uint8_t>(state);
    });
    return 0;
}

GSENSOR_API int GetThermalStateForFan(uint8_t *records) {
    forEachClaimedRecord(
        records, [](FanStatusRecord &record) { record.thermalState = GSENSOR_FAN_CONSTANT_STATE; });
    return 0;
}

GSENSOR_API int GetVoltageStateForFan(uint8_t *records) {
    forEachClaimedRecord(
        records, [](FanStatusRecord &record) { record.voltageState = GSENSOR_FAN_CONSTANT_STATE; });
    return 0;
}

GSENSOR_API int GetFRUInfoForFan(uint8_t *records) {
    static_assert(sizeof kNotApplicable <= sizeof(FanStatusRecord::mfgTime), "mfgTime room");
    forEachClaimedRecord(records, [](FanStatusRecord &record) {
        std::memcpy(record.mfgTime, kNotApplicable, sizeof kNotApplicable);
    });
    return 0;
}

// Each step attaches and detaches by itself, on every path: the handler has
// nothing of its own to detach.
constexpr gsensor::detail::QueryRules kFanStatusRules{{gsensor::detail::kNeedsAll},
                                                      gsensor::detail::Attach::No,
                                                      gsensor::detail::Build::No,
                                                      gsensor::detail::BuildFailure::Failed};

GSENSOR_API int32_t GetInfoForFANSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp) {
    return gsensor::detail::runQuery(kFanStatusRules, len, capacity, req, resp, [&] {
        uint8_t records[GSENSOR_FAN_RESPONSE_BYTES] = {};
        GetPresenceStateForFan(records);
        GetOperStateForFan(records);
        GetThermalStateForFan(records);
        GetVoltageStateForFan(records);
        GetFRUInfoForFan(records);

        forEachClaimedRecord(records, [](const FanStatusRecord &r) {
            gsensor::detail::diagLine("----------------");
            gsensor::detail::diagPrintf("flag            : %d\n", r.flag);
            gsensor::detail::diagPrintf("id              : %d\n", r.id);
            gsensor::detail::diagPrintf("number of fans  : %d\n", r.numberOfFans);
            gsensor::detail::diagPrintf("presenceState   : %d\n", r.presenceState);
            gsensor::detail::diagPrintf("operState       : %d\n", r.operState);
            gsensor::detail::diagPrintf("voltageState    : %d\n", r.voltageState);
            gsensor::detail::diagPrintf("powerState      : %d\n", r.powerState);
            gsensor::detail::diagPrintf("thermalState    : %d\n", r.thermalState);
            // Bounded: the texts are fixed fields that a step may have filled whole.
            gsensor::detail::diagPrintf("vendor          : %.*s\n",
                                        static_cast<int>(sizeof r.vendor), r.vendor);
            gsensor::detail::diagPrintf("mfgTime         : %.*s\n",
                                        static_cast<int>(sizeof r.mfgTime), r.mfgTime);
        });

        std::memcpy(resp, records, sizeof records);
        return gsensor::detail::Answer::ok(sizeof records);
    });
}

}  // extern "C"
