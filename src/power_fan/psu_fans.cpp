// Fans built into the power supplies: fan sensors on power-supply entities, one
// record a supply, decided on the sensor's reading text alone.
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

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int GetInfoForPsuFan(uint8_t *records) {
    gsensor::detail::ServiceAttachment attached;
    gsensor::detail::ensureActiveTable();  // a failed build leaves nothing to look at
    for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i) {
        const ActiveSensorEntry &summary = activeTable[i];
        if (summary.entityId != sdr::entity::kPowerSupply ||
            summary.sensorType != sdr::sensor_type::kFan)
            continue;

        uint32_t value = 0;
        // The result is not looked at: the reading text the entry holds afterwards
        // decides (a failed read leaves the entry as it was).
        gsensor::detail::readDynamicInfo(i, &value, nullptr, nullptr);
        const char *readingText = activeSensorTable[i].info.readingText;
        const bool hasReading = readingText[0] != '\0';
        const uint8_t instance = summary.entityInstance;
        // The name is a fixed field; bound it rather than trust its terminator.
        const int nameLen = static_cast<int>(strnlen(summary.name, sizeof summary.name));
        if (hasReading) {
            gsensor::detail::diagPrintf(
                "SensorName=%.*s,sensornumber=%d,instance=%d,sensorReading=%d\n", nameLen,
                summary.name, summary.sensorNumber, instance, static_cast<int>(value));
        } else {
            gsensor::detail::diagPrintf("SensorName=%.*s,sensornumber=%d,instance=%d\n", nameLen,
                                        summary.name, summary.sensorNumber, instance);
        }
        if (instance >= GSENSOR_FAN_SLOTS)
            continue;  // no slot for it in the table

        FanStatusRecord &record = *gsensor::detail::fanRecordAt(records, instance);
        if (hasReading) {
            record.presenceState = GSENSOR_PRESENCE_DETECTED;
            record.powerState = GSENSOR_FAN_POWER_PRESENT;
            record.operState =
                readingText[0] == '0' ? GSENSOR_PSU_FAN_OPER_STOPPED : GSENSOR_PSU_FAN_OPER_OK;
        } else {
            record.presenceState = GSENSOR_PRESENCE_NOT_DETECTED;
            record.operState = GSENSOR_STATE_NO_READING;
            record.powerState = GSENSOR_STATE_NO_READING;
        }
        record.id = instance;
        record.voltageState = GSENSOR_FAN_CONSTANT_STATE;
        record.thermalState = GSENSOR_FAN_CONSTANT_STATE;
    }
    return 0;
}

// The step attaches and detaches by itself, on every path: the handler has
// nothing of its own to detach.
constexpr gsensor::detail::QueryRules kPsuFanRules{{gsensor::detail::kNeedsAll},
                                                   gsensor::detail::Attach::No,
                                                   gsensor::detail::Build::No,
                                                   gsensor::detail::BuildFailure::Failed};

GSENSOR_API int32_t GetInfoForPsuFanSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp) {
    return gsensor::detail::runQuery(kPsuFanRules, len, capacity, req, resp, [&] {
        uint8_t records[GSENSOR_FAN_RESPONSE_BYTES] = {};
        GetInfoForPsuFan(records);
        std::memcpy(resp, records, sizeof records);
        return gsensor::detail::Answer::ok(sizeof records);
    });
}

}  // extern "C"
