// Drives every exported handler and function of the library once over, with
// random inputs, and checks what holds whatever the platform answered: buffers
// are written only where allowed, lengths stay within the response, results are
// documented values and the tables keep within their bounds.
#pragma once

#include "random_platform.hpp"

namespace robust {

// The request handlers, each with random requests, lengths and capacities, then
// SensorGetInfo for every active index and one past the last.
void exerciseHandlers(Rng &rng);

// The IPMI readers, the SDR cache readers and the walk, the sensor service
// callbacks, the table build, the lookups by name and the power-supply and fan
// steps and mappers.
void exerciseReaders(Rng &rng);

// Bounds that hold between any two calls.
void checkTables();

}  // namespace robust
