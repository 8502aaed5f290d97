#include "service_override.hpp"

#include <dlfcn.h>

#include "sensor_service.h"

namespace gsensor_test {

ServiceHooks &serviceHooks() {
    static ServiceHooks hooks;
    return hooks;
}

namespace {

// The platform's definition of `name`, the one behind this program's.
template <typename Fn>
Fn *platformFunction(const char *name) {
    return reinterpret_cast<Fn *>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace gsensor_test

using gsensor_test::platformFunction;
using gsensor_test::serviceHooks;

extern "C" {

int CSDDGetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr, int reserved1, int reserved2) {
    if (serviceHooks().monitored)
        return serviceHooks().monitored(list, sdr);
    static auto *next =
        platformFunction<decltype(CSDDGetSensorsTobeMonitored)>("CSDDGetSensorsTobeMonitored");
    return next(list, sdr, reserved1, reserved2);
}

int CSSSDRGetAttribute(const uint8_t *sdr, int attribute, int reserved) {
    if (serviceHooks().attribute)
        return serviceHooks().attribute(sdr, attribute);
    static auto *next = platformFunction<decltype(CSSSDRGetAttribute)>("CSSSDRGetAttribute");
    return next(sdr, attribute, reserved);
}

int CSDDGetSensorStaticInformation(const uint8_t *sdr, int reserved1, uint8_t *readingType,
                                   uint8_t *sensorType, uint16_t *nameLen, char *name,
                                   uint16_t *secondLen, char *secondText, uint16_t *thirdLen,
                                   char *thirdText, int sensorNumber, int reserved2) {
    if (serviceHooks().staticInfo)
        return serviceHooks().staticInfo(sdr, readingType, sensorType, nameLen, name, secondLen,
                                         secondText, thirdLen, thirdText, sensorNumber);
    static auto *next = platformFunction<decltype(CSDDGetSensorStaticInformation)>(
        "CSDDGetSensorStaticInformation");
    return next(sdr, reserved1, readingType, sensorType, nameLen, name, secondLen, secondText,
                thirdLen, thirdText, sensorNumber, reserved2);
}

int CSDDGetSensorDynamicInformation(const uint8_t *sdr, uint32_t *value, uint16_t *stateWord,
                                    uint16_t *readingLen, char *readingText, uint16_t *stateLen,
                                    char *stateText, uint16_t *statusIndex, int sensorNumber,
                                    int reserved) {
    if (serviceHooks().dynamicInfo)
        return serviceHooks().dynamicInfo(sdr, value, stateWord, readingLen, readingText, stateLen,
                                          stateText, statusIndex, sensorNumber);
    static auto *next = platformFunction<decltype(CSDDGetSensorDynamicInformation)>(
        "CSDDGetSensorDynamicInformation");
    return next(sdr, value, stateWord, readingLen, readingText, stateLen, stateText, statusIndex,
                sensorNumber, reserved);
}

int CSDDGetSensorThresholds(const uint8_t *sdr, uint8_t *mask, uint8_t *values, char *texts,
                            int reserved1, int reserved2) {
    if (serviceHooks().thresholds)
        return serviceHooks().thresholds(sdr, mask, values, texts);
    static auto *next =
        platformFunction<decltype(CSDDGetSensorThresholds)>("CSDDGetSensorThresholds");
    return next(sdr, mask, values, texts, reserved1, reserved2);
}

}  // extern "C"
