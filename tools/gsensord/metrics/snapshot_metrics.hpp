// The metrics of one snapshot of the library's answers: every sensor's reading
// under a metric named for its quantity and unit, its thresholds and its state,
// and the statistics that the library computes (power supplies, fans, drive
// slots, LEDs, DIMMs, processors, board, SEL, power reading and limit).
// Labels: name, number, entity, type; LEDs also a `state` of a few values.
#pragma once

#include "metrics/exposition.hpp"
#include "model/model.hpp"

namespace gsensord::metrics {

// What /metrics asks of the model.
constexpr Parts kMetricParts = part::kSensors | part::kLeds | part::kDrives | part::kPsuStatus |
                               part::kFans | part::kPsuFans | part::kMemory | part::kProcessors |
                               part::kBoard | part::kSel | part::kPowerReading | part::kPowerLimit;

// The metric of a threshold sensor's reading for an IPMI base unit code, e.g.
// "gsensor_sensor_temperature_celsius"; the unit suffix ("celsius") in *unit.
// Codes without a metric of their own: "gsensor_sensor_reading", unit "".
std::string readingMetric(uint8_t baseUnit, std::string *unit);

// 0 ok, 1 warning, 2 critical, 3 unavailable.
int sensorState(const SensorSnapshot &s);

void addSnapshotMetrics(Exposition &out, const Snapshot &snap);

}  // namespace gsensord::metrics
