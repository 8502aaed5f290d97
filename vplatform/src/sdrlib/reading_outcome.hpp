// What the SDR library's last sensor reading on this thread learnt. A reading that
// the BMC answered without a value (scanning disabled, reading unavailable) reaches
// the library as "no reading", exactly like a failed one; the sensor service asks
// here which of the two it was, so that it can report the sensor as unavailable
// instead of failing the whole query.
#pragma once

#include <cstdint>

namespace vplatform::detail {

struct ReadingOutcome {
    bool answered = false;  // a Get Sensor Reading answer with completion code 0 arrived
    uint8_t number = 0;     // the sensor number it was for
    uint8_t flags = 0;      // its status flags byte
};

ReadingOutcome lastReadingOutcome();

}  // namespace vplatform::detail
