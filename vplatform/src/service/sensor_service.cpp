// The platform's sensor service: decodes the SDRs that libgsensor hands it and
// reads sensors back through the callback table the library attached with, so a
// reading crosses the library's own path down to IPMI.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform_state.hpp"
#include "sensor_service.h"
#include "service/sdr_decode.hpp"
#include "service/sensor_states.hpp"

namespace vplatform::service {
namespace {

// The table of the last attach. Detaching keeps it: the library detaches in nested
// calls and then goes on asking, and the table is constant for the process.
std::atomic<const CSSDSensorAPITable *> keptTable{nullptr};

constexpr int kFailed = 1;
constexpr uint8_t kReadingUnavailable = 0x20;  // Get Sensor Reading status flags
constexpr size_t kReadingBytes = 4;
constexpr size_t kThresholdBytes = 7;
constexpr unsigned kThresholdCount = 6;
constexpr size_t kMonitorListNumbers = 16;

// A scripted result for `fn`, if a test queued a non-zero one; the call then
// fails without touching its outputs.
bool scriptedFailure(const char *fn, int sensorNumber, int &result) {
    std::optional<int> scripted = detail::takeScriptedResult(fn);
    if (!scripted || *scripted == 0)
        return false;
    result = *scripted;
    Call call;
    call.fn = fn;
    call.arg = sensorNumber;
    call.result = result;
    detail::log(std::move(call));
    return true;
}

int logged(const char *fn, long arg, int result) {
    Call call;
    call.fn = fn;
    call.arg = arg;
    call.result = result;
    detail::log(std::move(call));
    return result;
}

// Writes `text` into a caller field whose capacity *len holds; the field is always
// terminated and *len becomes the length written.
void putText(uint16_t *len, char *field, const std::string &text) {
    if (!len || !field)
        return;
    if (*len == 0)
        return;
    size_t n = text.size() < *len ? text.size() : static_cast<size_t>(*len) - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    *len = static_cast<uint16_t>(n);
}

std::string twoDecimals(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

int32_t wholePart(double v) {
    if (std::isnan(v))
        return 0;  // NaN from a non-linear function out of its domain
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

const CSSDSensorAPITable *table() {
    return keptTable.load(std::memory_order_acquire);
}

}  // namespace
}  // namespace vplatform::service

using namespace vplatform::service;

extern "C" {

// Indexed by StatusIndex (sensor_states.hpp).
const char *g_StatusTable[] = {
    "Unknown", "OK", "Informational", "Non-critical", "Critical", "Non-recoverable", nullptr};

int CSDDAttach(const CSSDSensorAPITable *callbacks) {
    int result = 0;
    if (scriptedFailure("CSDDAttach", 0, result))
        return result;
    if (vplatform::AttachHook hook = vplatform::detail::attachHook())
        hook(callbacks);
    if (callbacks)
        keptTable.store(callbacks, std::memory_order_release);
    return logged("CSDDAttach", 0, callbacks ? 0 : kFailed);
}

int CSDDDetach(void) {
    int result = 0;
    if (scriptedFailure("CSDDDetach", 0, result))
        return result;
    return logged("CSDDDetach", 0, 0);
}

int CSDDGetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr, int, int) {
    const char *fn = "CSDDGetSensorsTobeMonitored";
    int number = sdr ? sensorNumber(sdr) : 0;
    int result = 0;
    if (scriptedFailure(fn, number, result))
        return result;
    if (!list || !sdr)
        return logged(fn, number, kFailed);

    // Event-only records and locators carry no reading to monitor.
    unsigned count = 0;
    uint8_t type = recordType(sdr);
    if (type == kFullSensorRecord || type == kCompactSensorRecord) {
        count = shareCount(sdr);
        if (count > kMonitorListNumbers)
            count = kMonitorListNumbers;
        if (count > 256u - static_cast<unsigned>(number))
            count = 256u - number;
    }
    list[0] = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i)
        list[1 + i] = static_cast<uint8_t>(number + i);
    return logged(fn, number, 0);
}

int CSSSDRGetAttribute(const uint8_t *sdr, int attribute, int) {
    const char *fn = "CSSSDRGetAttribute";
    int result = 0;
    if (scriptedFailure(fn, attribute, result))
        return result;
    int value = 0;
    if (sdr) {
        switch (attribute) {
            case CSSD_ATTR_EVENT_READING_TYPE:
                value = eventReadingType(sdr);
                break;
            case CSSD_ATTR_SENSOR_TYPE:
                value = sensorType(sdr);
                break;
            case CSSD_ATTR_FLAGS:
                value = ignoreSensor(sdr) ? CSSD_FLAG_DO_NOT_MONITOR : 0;
                break;
            default:
                break;
        }
    }
    return logged(fn, attribute, value);
}

int CSDDGetSensorStaticInformation(const uint8_t *sdr, int, uint8_t *readingType,
                                   uint8_t *sensorTypeOut, uint16_t *nameLen, char *name,
                                   uint16_t *secondLen, char *secondText, uint16_t *thirdLen,
                                   char *thirdText, int number, int) {
    const char *fn = "CSDDGetSensorStaticInformation";
    int result = 0;
    if (scriptedFailure(fn, number, result))
        return result;
    if (!sdr)
        return logged(fn, number, kFailed);

    if (readingType)
        *readingType = eventReadingType(sdr);
    if (sensorTypeOut)
        *sensorTypeOut = sensorType(sdr);
    putText(nameLen, name, sensorName(sdr, number));
    putText(secondLen, secondText, unitText(sdr));
    putText(thirdLen, thirdText, entityText(entity(sdr).id));
    return logged(fn, number, 0);
}

int CSDDGetSensorDynamicInformation(const uint8_t *sdr, uint32_t *value, uint16_t *stateWord,
                                    uint16_t *readingLen, char *readingText, uint16_t *stateLen,
                                    char *stateText, uint16_t *statusIndex, int number, int) {
    const char *fn = "CSDDGetSensorDynamicInformation";
    int result = 0;
    if (scriptedFailure(fn, number, result))
        return result;
    const CSSDSensorAPITable *callbacks = table();
    if (!sdr || !callbacks || !callbacks->getSensorReading)
        return logged(fn, number, kFailed);

    uint8_t reading[kReadingBytes] = {};
    int rc = callbacks->getSensorReading(0, number, reading);
    if (rc != 0 || (reading[1] & kReadingUnavailable)) {
        // No reading: the texts say so rather than keep an old value.
        putText(readingLen, readingText, "");
        putText(stateLen, stateText, "");
        return logged(fn, number, rc != 0 ? rc : kFailed);
    }

    uint16_t word = static_cast<uint16_t>(reading[2] | (reading[3] << 8));
    uint8_t ert = eventReadingType(sdr);
    std::string text;
    SensorState state;
    uint32_t v = reading[0];
    if (ert == kThresholdReading) {
        double converted = convert(conversion(sdr), reading[0]);
        v = static_cast<uint32_t>(wholePart(converted));
        text = twoDecimals(converted);
        state = thresholdState(word);
    } else if (ert == kLedReading) {
        state = ledState(word);
    } else {
        state = discreteState(ert, sensorType(sdr), word);
    }

    if (value)
        *value = v;
    if (stateWord)
        *stateWord = word;
    if (statusIndex)
        *statusIndex = state.status;
    // The reading text first: some callers place the state text right behind it.
    putText(readingLen, readingText, text);
    putText(stateLen, stateText, state.text);
    return logged(fn, number, 0);
}

int CSDDGetSensorThresholds(const uint8_t *sdr, uint8_t *mask, uint8_t *values, char *texts, int,
                            int) {
    const char *fn = "CSDDGetSensorThresholds";
    int number = sdr ? sensorNumber(sdr) : 0;
    int result = 0;
    if (scriptedFailure(fn, number, result))
        return result;
    const CSSDSensorAPITable *callbacks = table();
    if (!sdr || !callbacks || !callbacks->getSensorThresholds)
        return logged(fn, number, kFailed);

    uint8_t answer[kThresholdBytes] = {};
    int rc = callbacks->getSensorThresholds(0, number, answer);
    if (rc != 0)
        return logged(fn, number, rc);

    // Get Sensor Thresholds order: mask, then LNC, LC, LNR, UNC, UC, UNR.
    uint8_t readable = answer[0] & 0x3F;
    Conversion c = conversion(sdr);
    if (mask)
        *mask = readable;
    if (values) {
        // Block: mask, then the six thresholds converted, 32-bit little-endian.
        values[0] = readable;
        for (unsigned i = 0; i < kThresholdCount; ++i) {
            int32_t t = (readable & (1u << i)) ? wholePart(convert(c, answer[1 + i])) : 0;
            uint32_t u = static_cast<uint32_t>(t);
            for (unsigned k = 0; k < 4; ++k)
                values[1 + 4 * i + k] = static_cast<uint8_t>(u >> (8 * k));
        }
    }
    if (texts) {
        texts[0] = static_cast<char>(readable);
        for (unsigned i = 0; i < kThresholdCount; ++i) {
            std::string t = (readable & (1u << i)) ? twoDecimals(convert(c, answer[1 + i]))
                                                   : std::string("N/A");
            uint16_t room = CSSD_THRESHOLD_TEXT_BYTES;
            putText(&room, texts + 1 + CSSD_THRESHOLD_TEXT_BYTES * i, t);
        }
    }
    return logged(fn, number, 0);
}

}  // extern "C"
