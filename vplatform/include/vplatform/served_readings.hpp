// The sensor service's last answer for each sensor, kept for a caller that shows
// the full texts of the reading that the library has just taken: the library
// keeps only a short reading text, and asking the sensor service again would
// read the sensor from the BMC a second time.
//
//   SensorGetInfo(...);  // the library reads the sensor through the service
//   if (auto r = vplatform::takeServedReading(sdr, number)) show(r->readingText);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vplatform/vplatform.hpp"

namespace vplatform {

struct ServedReading {
    int result = 0;  // what CSDDGetSensorDynamicInformation returned
    uint32_t value = 0;
    uint16_t stateWord = 0;
    uint16_t statusIndex = 0;
    std::string readingText;  // whole, whatever field the caller gave
    std::string stateText;
};

// Takes, and forgets, the service's last answer for the sensor numbered `number`
// of the owner and LUN in `sdr`; nothing when the service has not answered for it
// since the last take.
VPLATFORM_API std::optional<ServedReading> takeServedReading(const uint8_t *sdr, int number);

}  // namespace vplatform
