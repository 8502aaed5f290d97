// What the agent knows of the server: one collection of every library answer
// (sensors, alarms, LEDs, drives, power supplies, fans, memory, processors,
// board, SEL, BMC, power reading and limit), shared by concurrent requests.
// Redfish and /metrics are built from the same snapshot. The snapshot types
// and the collector are defined by the model unit (model.cpp); this header is
// the one place the other units take them from.
#pragma once

namespace gsensord {

class Model;

}  // namespace gsensord
