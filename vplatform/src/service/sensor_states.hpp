// Sensor states in words: the comparison state of threshold sensors, the asserted
// offsets of discrete sensors (IPMI generic and sensor-specific tables) and the
// LED state word, each with the status index that names its severity.
#pragma once

#include <cstdint>
#include <string>

namespace vplatform::service {

// Status indices, named by g_StatusTable. The library counts a threshold sensor
// in alarm above kNonCritical and any other sensor above kInformational.
enum StatusIndex : uint16_t {
    kStatusUnknown = 0,  // no reading
    kStatusOk = 1,
    kStatusInformational = 2,
    kStatusNonCritical = 3,  // also predictive failure, degraded
    kStatusCritical = 4,     // also failures of discrete sensors
    kStatusNonRecoverable = 5,
};

struct SensorState {
    std::string text;
    uint16_t status = kStatusUnknown;
};

// Threshold comparison bits 0-5 (LNC, LC, LNR, UNC, UC, UNR): the worst one.
SensorState thresholdState(uint16_t stateWord);
// Discrete sensors: the most severe asserted offset, the lowest offset among equals;
// no offset asserted: "" and OK.
SensorState discreteState(uint8_t eventReadingType, uint8_t sensorType, uint16_t stateWord);
// LED state word (bits 0-3 off/on/fast/slow, 4-7 green/amber/blue/red,
// 8-9 on line/degraded).
SensorState ledState(uint16_t stateWord);

}  // namespace vplatform::service
