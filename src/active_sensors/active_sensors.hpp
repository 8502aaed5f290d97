// Internal interface of the active sensor table for the query units.
#pragma once

#include <cstdint>

#include "gsensor.h"

namespace gsensor::detail {

// Bytes of each text buffer handed to the sensor service.
constexpr unsigned kServiceTextBytes = GSENSOR_TEXT_BYTES;

// Whether `index` names a sensor of the active table as it is now: the table's
// count bounded by its capacity. An SDR-library identifier, a missing sensor or a
// stale index never is.
inline bool isActiveIndex(uint32_t index) {
    return index < activeSensors && index < GSENSOR_MAX_ACTIVE_SENSORS;
}

// Reads active sensor `index` through the sensor service's dynamic-information call
// and refreshes its cache entry: the start of the reading text goes to the 4-byte
// field at 196 (its first 4 characters, NUL-padded when shorter, unterminated when
// it fills the field: "8500" of "8500.00") and the state text to the 60-byte field at 200
// (at most 59 characters, terminated). The service writes into private 64-byte
// buffers, so it can never run over the neighbouring fields of the entry.
//
// Any output may be null. `fullReading` (64 bytes) receives the whole reading text,
// terminated, for callers that need more than the 4 characters the entry keeps.
// Returns the service's result (0: success); on failure the entry is untouched.
// An index outside the table returns 1 without calling the service.
int readDynamicInfo(unsigned index, uint32_t *value, uint16_t *stateWord, uint16_t *statusIndex,
                    char *fullReading = nullptr);

// The sensor class that an event/reading type stands for.
uint8_t sensorClassOf(uint8_t eventReadingType);

}  // namespace gsensor::detail
