// Sensor lookups by name: through the SDR cache, the active sensor table or the
// SDR library.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"
#include "sdr_library.h"
#include "sensor_service.h"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;

// Whether `sdr` is a full sensor record whose ID string is `name`. An ID string
// that would reach past the cached bytes never matches.
bool fullRecordNamed(const uint8_t *sdr, const char *name, size_t nameLen) {
    if (sdr[sdr::kTypeOffset] != sdr::type::kFullSensor)
        return false;
    size_t idLen = sdr[sdr::kFullIdOffset] & sdr::kIdLengthMask;
    // Equal lengths are required before the compare, so a name that is only a prefix of the ID
    // string fails, and memcmp stays inside both the name and the cached record.
    if (idLen != nameLen || sdr::kFullIdTextOffset + idLen > GSENSOR_SDR_BYTES)
        return false;
    return std::memcmp(sdr + sdr::kFullIdTextOffset, name, idLen) == 0;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int GetSensorValueByName(const char *name, uint8_t *sensorNumber, uint32_t *value,
                                     uint16_t *stateWord) {
    size_t nameLen = std::strlen(name);
    *value = 0;
    *stateWord = 0;

    uint16_t sdrCount = 0;
    if (SdrGetNumberOfEntries(&sdrCount) != 0 || sdrCount == 0)
        return 1;

    for (uint32_t i = 0; i < sdrCount; ++i) {
        uint8_t sdr[GSENSOR_SDR_BYTES] = {};
        SdrGetEntryByIndex(i, sdr, sizeof sdr);
        if (!fullRecordNamed(sdr, name, nameLen))
            continue;

        uint32_t v = 0;
        uint16_t state = 0;
        uint16_t status = 0;
        char readingText[gsensor::detail::kServiceTextBytes] = {};
        char stateText[gsensor::detail::kServiceTextBytes] = {};
        uint16_t readingLen = sizeof readingText;
        uint16_t stateLen = sizeof stateText;
        if (CSDDGetSensorDynamicInformation(sdr, &v, &state, &readingLen, readingText, &stateLen,
                                            stateText, &status, sdr[sdr::kNumberOffset], 0) != 0) {
            gsensor::detail::diagPrintf("SensorName %s Does not exists \n", name);
            return -1;
        }
        *value = v;
        *stateWord = state;
        *sensorNumber = sdr[sdr::kNumberOffset];
        return 0;
    }
    return 1;
}

// Yields an active table index, else an SDR library identifier, else -1. It never builds the
// table, so an empty one goes straight to the library. The hold ends before returning, so a later
// build can make the index stale.
GSENSOR_API int getSensorIndex(const char *name) {
    {
        gsensor::detail::TableHold hold;
        for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i) {
            if (std::strncmp(activeSensorTable[i].info.name, name, GSENSOR_TEXT_BYTES) == 0)
                return static_cast<int>(i);
        }
    }
    if (sdr_init_readonly(1) != 0)
        return -1;

    // Preset so that a library which leaves the identifier alone still yields -1.
    uint32_t ref = UINT32_MAX;
    if (get_sensor_number(name, &ref) != 0)
        return -1;
    return static_cast<int>(ref);
}

GSENSOR_API int GetTalmirESValueByName(const char *name, uint32_t *sensorId,
                                       uint8_t *readingRecord) {
    if (sdr_init_readonly(1) != 0) {
        gsensor::detail::diagLine("Failed to init SDR LIB");
        return 0;
    }
    if (get_sensor_number(name, sensorId) != 0)
        return 0;
    return ipmi_get_sensor_reading(static_cast<int>(*sensorId), readingRecord) == 0 ? 1 : 0;
}

}  // extern "C"
