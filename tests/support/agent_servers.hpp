// The sensors that the web agent's unit tests share: a processor temperature in
// critical alarm (upper thresholds only) and a core voltage with every threshold
// readable and two decimals. Each test adds the sensors of its own case.
#pragma once

#include "vplatform/vplatform.hpp"

namespace gsensor::test {

inline void addProcessorSensors(vplatform::VirtualServer &s) {
    s.fullSensor("CPU1_TEMP")
        .number(0x10)
        .entity(3, 1)
        .type(0x01)
        .readingType(0x01)
        .units(1)
        .thresholds({0x38, 0, 0, 0, 85, 90, 95})
        .reading(92)
        .state(0x18);
    s.fullSensor("P1_VCCIN")
        .number(0x11)
        .entity(3, 1)
        .type(0x02)
        .readingType(0x01)
        .units(4)
        .linear(1, 0, -2, 0)
        .thresholds({0x3F, 165, 160, 150, 195, 200, 210})
        .reading(180);
}

}  // namespace gsensor::test
