// Sensor service binding: the attachment flag, the callback table handed to the
// service, and the callbacks through which it reads sensors and present-sensor data.
#include <cstdint>

#include "common/ipmi_exchange.hpp"
#include "gsensor.h"
#include "ipmi_transport.h"
#include "sensor_service.h"

namespace gsensor::detail {
namespace {

constexpr int kReadingAttempts = 10;
constexpr int kCallbackMissingArgument = 4;

// One present-sensor OEM request; the answer byte 6 or -1.
int askPresentSensors(uint8_t subCommand, const uint8_t *params, uint32_t paramLen) {
    uint8_t req[ipmi::oem::kHeaderBytes + 1] = {};
    ipmi::oem::putHeader(req, ipmi::oem::kGroupSensors, subCommand);
    for (uint32_t i = 0; i < paramLen; ++i)
        req[ipmi::oem::kHeaderBytes + i] = params[i];
    IpmiExchange ex;
    const bool answered =
        exchangeWithRetry(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, req,
                          ipmi::oem::kHeaderBytes + paramLen, ex, answeredNotBusy);
    if (!answered || ex.completionCode() != CompletionCode::Ok)
        return -1;
    return ex.answer[ipmi::oem::kAnswerDataByte];
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

// extern: a const object would otherwise have internal linkage here.
GSENSOR_API extern const CSSDSensorAPITable CSSDSensorAPIList = {
    GetFirstSDR,
    GetNextSDR,
    GetSensorReading,
    GetSensorThresholds,
    GetPresentSensorCount,
    GetPresentSensorNumber,
    nullptr,
};

GSENSOR_API int32_t G_CSSDSensorAPIAttach;

// The flag is one word shared by every thread; it is read and written atomically
// so that no caller ever acts on a torn or stale-cached value. It stays a flag,
// not a count: the first detach ends the attachment for every caller.
GSENSOR_API int CSSDAPIAttach(void) {
    // Set first: the service may call back into code that attaches again.
    if (__atomic_exchange_n(&G_CSSDSensorAPIAttach, 1, __ATOMIC_ACQ_REL) == 0)
        CSDDAttach(&CSSDSensorAPIList);
    return 0;
}

GSENSOR_API int CSSDAPIDetach(void) {
    // Whoever drops the flag detaches, so two callers never detach one attachment.
    int32_t attached = 1;
    if (__atomic_compare_exchange_n(&G_CSSDSensorAPIAttach, &attached, 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        CSDDDetach();
    return 0;
}

GSENSOR_API int GetSensorReading(int /*unused*/, int sensor, uint8_t *reading) {
    if (reading == nullptr)
        return kCallbackMissingArgument;
    int rc = 1;
    for (int attempt = 0; attempt < kReadingAttempts; ++attempt) {
        for (int i = 0; i < GSENSOR_SENSOR_READING_BYTES; ++i)
            reading[i] = 0;
        rc = IPMIGetSensorReading(sensor, reading);
        if (rc == 0)
            return 0;
    }
    return rc;
}

GSENSOR_API int GetSensorThresholds(int /*unused*/, int sensorNumber, uint8_t *thresholds) {
    if (thresholds == nullptr)
        return kCallbackMissingArgument;
    return IPMIGetSensorThreshold(static_cast<uint8_t>(sensorNumber), thresholds) == 0 ? 0 : -1;
}

GSENSOR_API int GetPresentSensorCount(void) {
    return askPresentSensors(ipmi::oem::kSubPresentSensorCount, nullptr, 0);
}

GSENSOR_API int GetPresentSensorNumber(uint8_t position) {
    return askPresentSensors(ipmi::oem::kSubPresentSensorNumber, &position, 1);
}

}  // extern "C"
