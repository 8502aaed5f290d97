// The active sensors currently in alarm, from a freshly built table.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;
namespace reading_type = gsensor::sdr::reading_type;

// Status indices above these count as alarm.
constexpr uint8_t kThresholdAlarmAbove = 3;
constexpr uint8_t kOtherAlarmAbove = 2;

// Whether a sensor of this record is ever listed: full sensor records only, and
// no presence, redundancy or power-supply predictive-failure sensors.
bool listable(const uint8_t *sdr) {
    if (sdr[sdr::kTypeOffset] != sdr::type::kFullSensor)
        return false;
    uint8_t readingType = sdr[sdr::kReadingTypeOffset];
    if (readingType == reading_type::kPresence || readingType == reading_type::kRedundancy)
        return false;
    return !(readingType == reading_type::kPredictiveFailure &&
             sdr[sdr::kSensorTypeOffset] == sdr::sensor_type::kPowerSupply);
}

bool inAlarm(const SensorInfo &record) {
    uint8_t status = record.statusIndex;
    uint8_t sensorClass = record.sensorClass;
    return status >
           (sensorClass == SENSOR_CLASS_THRESHOLD ? kThresholdAlarmAbove : kOtherAlarmAbove);
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t GetSensorsWithAlarm(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp) {
    (void)capacity;
    (void)req;
    if (resp == nullptr)
        return STATUS_INVALID_ARGUMENT;
    // One table from the rebuild to the last record examined.
    gsensor::detail::TableHold hold;

    // The response (45312 bytes) takes the active-table copy (18360) that nothing
    // reads, so the handler needs no such buffer on the caller's stack; it is
    // cleared before the alarm list goes into it.
    int32_t rc = GetActiveSensors(len, 0, nullptr, resp);
    if (rc != STATUS_OK) {
        gsensor::detail::diagPrintf(
            "Failed to get active sensor list, error code: %d, exiting program\n", rc);
        return rc;
    }
    gsensor::detail::diagPrintf("Number of Active Sensors is %d\n", activeSensors);

    std::memset(resp, 0, GSENSOR_ALARM_RESPONSE_BYTES);
    uint32_t alarmed = 0;
    for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i) {
        SensorInfo record;
        std::memset(&record, 0, sizeof record);
        uint8_t request[2];
        gsensor::detail::putLe16(request, static_cast<uint16_t>(i));
        uint32_t requestLen = sizeof request;
        SensorGetInfo(&requestLen, sizeof record, request, reinterpret_cast<uint8_t *>(&record));

        if (!listable(activeSensorTable[i].sdr) || !inAlarm(record))
            continue;
        std::memcpy(resp + alarmed * sizeof(SensorInfo), &record, sizeof record);
        if (++alarmed == GSENSOR_ALARM_SLOTS)
            break;
    }
    *len = alarmed * static_cast<uint32_t>(sizeof(SensorInfo));
    return STATUS_OK;
}

}  // extern "C"
