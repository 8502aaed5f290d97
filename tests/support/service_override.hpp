// Test support: takes the place of single sensor-service calls for a test, so that
// the library can be fed outputs the platform's service would never give (texts
// that fill their whole buffer, status indices out of range, over-long lists).
//
// The definitions in service_override.cpp interpose the service's symbols for the
// test program; a call whose hook is empty goes on to the platform's service.
#pragma once

#include <cstdint>
#include <functional>

#include "library_state.hpp"

namespace gsensor_test {

struct ServiceHooks {
    std::function<int(uint8_t *list, const uint8_t *sdr)> monitored;
    std::function<int(const uint8_t *sdr, int attribute)> attribute;
    std::function<int(const uint8_t *sdr, uint8_t *readingType, uint8_t *sensorType,
                      uint16_t *nameLen, char *name, uint16_t *secondLen, char *secondText,
                      uint16_t *thirdLen, char *thirdText, int sensorNumber)>
        staticInfo;
    std::function<int(const uint8_t *sdr, uint32_t *value, uint16_t *stateWord,
                      uint16_t *readingLen, char *readingText, uint16_t *stateLen, char *stateText,
                      uint16_t *statusIndex, int sensorNumber)>
        dynamicInfo;
    std::function<int(const uint8_t *sdr, uint8_t *mask, uint8_t *values, char *texts)> thresholds;
};

// The hooks in force; cleared by ServiceOverrideTest.
ServiceHooks &serviceHooks();

class ServiceOverrideTest : public LibraryTest {
protected:
    void SetUp() override {
        serviceHooks() = ServiceHooks{};
        LibraryTest::SetUp();
    }
    void TearDown() override {
        serviceHooks() = ServiceHooks{};
        LibraryTest::TearDown();
    }
};

}  // namespace gsensor_test
