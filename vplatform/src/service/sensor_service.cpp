// The platform's sensor service: decodes the SDRs that libgsensor hands it and
// reads sensors back through the callback table the library attached with, so a
// reading crosses the library's own path down to IPMI.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "ipmi/messages.hpp"
#include "platform_state.hpp"
#include "record/sdr_record.hpp"
#include "sensor_service.h"
#include "service/sdr_decode.hpp"
#include "service/sensor_states.hpp"
#include "service/two_decimals.hpp"
#include "vplatform/served_readings.hpp"

namespace vplatform::service {
namespace {

// The table of the last attach. Detaching keeps it: the library detaches in nested
// calls and then goes on asking, and the table is constant for the process.
std::atomic<const CSSDSensorAPITable *> keptTable{nullptr};

namespace ipmi = gsensor::ipmi;
namespace layout = gsensor::sdr;
using ipmi::AnswerBytes;
using ipmi::sensor_event::GetSensorReading;
using ipmi::sensor_event::GetSensorThresholds;

constexpr int kFailed = 1;
constexpr size_t kReadingBytes = GetSensorReading::kDataBytes;
constexpr size_t kThresholdBytes = GetSensorThresholds::kDataBytes;
constexpr unsigned kThresholdCount = GetSensorThresholds::kValueCount;
constexpr size_t kMonitorListNumbers = 16;

// The last answer of CSDDGetSensorDynamicInformation per sensor (owner, LUN,
// number), until takeServedReading takes it (served_readings.hpp).
using SensorKey = std::tuple<uint8_t, uint8_t, int>;
std::mutex servedMutex;
std::map<SensorKey, ServedReading> served;

SensorKey keyOf(const uint8_t *sdr, int number) {
    return SensorKey{sdr[layout::kOwnerOffset],
                     static_cast<uint8_t>(sdr[layout::kLunOffset] & 0x03), number};
}

void keepServed(const uint8_t *sdr, int number, ServedReading r) {
    std::lock_guard<std::mutex> lock(servedMutex);
    served[keyOf(sdr, number)] = std::move(r);
}

// The call's sensor number as the log shows it.
void noteNumber(Call &c, int number) {
    c.arg = number;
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

// One sensor read: a reading, an answer without one, or no answer at all.
enum class ReadResult { Reading, NoReading, Failed };

struct SensorRead {
    ReadResult result = ReadResult::Failed;
    int rc = kFailed;
    uint8_t bytes[kReadingBytes] = {};  // Get Sensor Reading data, as the callback gives it
    const char *why = "";               // NoReading: the state text shown
};

const char *noReadingText(uint8_t flags) {
    if ((flags & ipmi::reading::kScanningEnabled) == 0)
        return "Scanning disabled";
    return "Unavailable";
}

bool hasReading(uint8_t flags) {
    return GetSensorReading::hasValue(flags);
}

bool atBmcLunZero(const vplatform::Route &route) {
    return route.atBmc() && route.lun == 0;
}

// A sensor command to the owner and LUN of record `sdr`, asked again while the
// owner answers node busy.
int askOwner(const uint8_t *sdr, uint8_t cmd, uint8_t number, vplatform::Bytes &answer) {
    return detail::retryWhileBusy(
        [&] {
            return vplatform::sensorCommand(sdr, kSdrBytes, ipmi::sensor_event::kNetFn, cmd,
                                            vplatform::Bytes{number}, &answer);
        },
        [&] { return detail::answeredBusy(answer.data(), answer.size()); });
}

// Reads sensor `number` of record `sdr` where it lives. A sensor of the BMC's LUN 0
// is read through the library's reading callback; the library's requests carry no
// LUN, so a sensor of another LUN or controller is read at its owner directly.
SensorRead readSensor(const CSSDSensorAPITable *callbacks, const uint8_t *sdr, int number) {
    SensorRead r;
    vplatform::Route route;
    if (!vplatform::sensorRoute(sdr, kSdrBytes, &route)) {
        r.result = ReadResult::NoReading;  // owned by system software: no IPMI reaches it
        r.why = "Not reachable";
        return r;
    }
    if (atBmcLunZero(route)) {
        if (callbacks == nullptr || callbacks->getSensorReading == nullptr)
            return r;
        r.rc = callbacks->getSensorReading(0, number, r.bytes);
        if (r.rc == 0) {
            r.result = hasReading(r.bytes[1]) ? ReadResult::Reading : ReadResult::NoReading;
            r.why = noReadingText(r.bytes[1]);
            return r;
        }
        // The library reports a reading without a value like a failed one. Its owner
        // is asked once more, straight, what it answers: a reading without a value
        // makes the sensor one with no reading; anything else keeps the failure.
        vplatform::Bytes answer;
        if (vplatform::sensorCommand(
                sdr, kSdrBytes, ipmi::sensor_event::kNetFn, GetSensorReading::kCmd,
                vplatform::Bytes{static_cast<uint8_t>(number)}, &answer) == 0) {
            const AnswerBytes a = AnswerBytes::exact(answer.data(), answer.size());
            const uint8_t flags = GetSensorReading::decode(a).flags;
            if (GetSensorReading::complete(a) && !hasReading(flags)) {
                r.result = ReadResult::NoReading;
                r.why = noReadingText(flags);
            }
        }
        return r;
    }
    vplatform::Bytes answer;
    const int rc = askOwner(sdr, GetSensorReading::kCmd, static_cast<uint8_t>(number), answer);
    if (rc == vplatform::kRouteUnreachable) {
        r.result = ReadResult::NoReading;
        r.why = "Not reachable";
        return r;
    }
    const AnswerBytes a = AnswerBytes::exact(answer.data(), answer.size());
    if (rc != 0 || !GetSensorReading::complete(a))
        return r;
    a.copy(ipmi::reading::kValueByte, kReadingBytes, r.bytes);
    r.rc = 0;
    r.result = hasReading(r.bytes[1]) ? ReadResult::Reading : ReadResult::NoReading;
    r.why = noReadingText(r.bytes[1]);
    return r;
}

// Threshold access of a sensor record (capabilities bits 3:2) and the thresholds
// that it marks readable; nothing is readable when the access is none or fixed.
uint8_t readableThresholds(const uint8_t *sdr) {
    const uint8_t type = record::recordType(view(sdr));
    if (type != layout::type::kFullSensor && type != layout::type::kCompactSensor)
        return 0;
    const auto access = static_cast<layout::ThresholdAccess>(
        (sdr[layout::kCapabilitiesOffset] & layout::kCapThresholdAccessMask) >>
        layout::kCapThresholdAccessShift);
    if (access != layout::ThresholdAccess::Readable &&
        access != layout::ThresholdAccess::ReadableSettable)
        return 0;
    return sdr[layout::kReadingMaskOffset] & 0x3F;
}

// Get Sensor Thresholds data (mask, LNC ... UNR) of the record's sensor where it
// lives; false when it gave none.
bool readThresholds(const CSSDSensorAPITable *callbacks, const uint8_t *sdr, int number,
                    uint8_t (&answer)[kThresholdBytes]) {
    vplatform::Route route;
    if (!vplatform::sensorRoute(sdr, kSdrBytes, &route))
        return false;
    if (atBmcLunZero(route)) {
        return callbacks != nullptr && callbacks->getSensorThresholds != nullptr &&
               callbacks->getSensorThresholds(0, number, answer) == 0;
    }
    vplatform::Bytes a;
    if (askOwner(sdr, GetSensorThresholds::kCmd, static_cast<uint8_t>(number), a) != 0)
        return false;
    const AnswerBytes view = AnswerBytes::exact(a.data(), a.size());
    if (!GetSensorThresholds::complete(view))
        return false;
    GetSensorThresholds::copyData(view, answer);
    return true;
}

// Entity presence as a sensor reports it (IPMI 2.0 tables 42-2, 42-3): the entity
// presence sensor type (offset 0 present, 1 absent) and the availability reading
// type "device present" (offset 0 absent, 1 present).
enum class Presence { Unknown, Present, Absent };

Presence presenceOf(const uint8_t *sdr, uint16_t stateWord) {
    if (record::sensorType(view(sdr)) == layout::sensor_type::kEntityPresence &&
        record::eventReadingType(view(sdr)) == layout::reading_type::kSensorSpecific) {
        if (stateWord & 0x0001)
            return Presence::Present;
        if (stateWord & 0x0002)
            return Presence::Absent;
    } else if (record::eventReadingType(view(sdr)) == layout::reading_type::kPresence) {
        if (stateWord & 0x0002)
            return Presence::Present;
        if (stateWord & 0x0001)
            return Presence::Absent;
    }
    return Presence::Unknown;
}

bool isPresenceSensor(const uint8_t *sdr) {
    const uint8_t type = record::recordType(view(sdr));
    if (type != layout::type::kFullSensor && type != layout::type::kCompactSensor)
        return false;
    return (record::sensorType(view(sdr)) == layout::sensor_type::kEntityPresence &&
            record::eventReadingType(view(sdr)) == layout::reading_type::kSensorSpecific) ||
           record::eventReadingType(view(sdr)) == layout::reading_type::kPresence;
}

// A walk pointer that is no record: NULL, or a failure value that the walk hands
// back in place of an address.
bool walkEnded(const uint8_t *p) {
    constexpr uintptr_t kLowestAddress = 4096;
    const auto v = reinterpret_cast<uintptr_t>(p);
    return v < kLowestAddress || v == UINTPTR_MAX;
}

// Whether a presence sensor of the record's entity reports the entity absent. The
// "ignore sensor" bit asks to ignore a sensor only then (IPMI 2.0 section 43).
bool entityKnownAbsent(const uint8_t *sdr) {
    const CSSDSensorAPITable *callbacks = table();
    if (callbacks == nullptr || callbacks->getFirstSdr == nullptr ||
        callbacks->getNextSdr == nullptr)
        return false;
    const record::Entity wanted = record::entity(view(sdr));
    constexpr unsigned kMaxWalk = 4096;
    const uint8_t *r = callbacks->getFirstSdr();
    for (unsigned i = 0; i < kMaxWalk && !walkEnded(r); ++i, r = callbacks->getNextSdr(r)) {
        if (std::memcmp(r, sdr, kSdrBytes) == 0 || !isPresenceSensor(r))
            continue;
        const record::Entity e = record::entity(view(r));
        if (e.id != wanted.id || e.instance != wanted.instance)
            continue;
        SensorRead read = readSensor(callbacks, r, record::sensorNumber(view(r)));
        if (read.result != ReadResult::Reading)
            continue;
        const uint16_t word = static_cast<uint16_t>(read.bytes[2] | (read.bytes[3] << 8));
        const Presence p = presenceOf(r, word);
        if (p == Presence::Absent)
            return true;
        if (p == Presence::Present)
            return false;
    }
    return false;
}

}  // namespace
}  // namespace vplatform::service

using namespace vplatform::service;
using vplatform::Call;
using vplatform::Fn;
using vplatform::detail::EntryCall;
using vplatform::detail::guarded;
using vplatform::detail::serve;
using vplatform::detail::standIns;
namespace record = vplatform::record;
using vplatform::ServedReading;
namespace layout = gsensor::sdr;

extern "C" {
// Indexed by StatusIndex (sensor_states.hpp).
__attribute__((visibility("default"))) const char *g_StatusTable[] = {
    "Unknown", "OK", "Informational", "Non-critical", "Critical", "Non-recoverable", nullptr};
}

VPLATFORM_C_API int CSDDAttach(const CSSDSensorAPITable *callbacks) {
    return serve(Fn::CSDDAttach, kFailed, vplatform::detail::noArguments, [&](EntryCall &) {
        if (vplatform::AttachHook hook = vplatform::detail::attachHook())
            hook(callbacks);
        if (callbacks)
            keptTable.store(callbacks, std::memory_order_release);
        return callbacks ? 0 : kFailed;
    });
}

VPLATFORM_C_API int CSDDDetach(void) {
    return serve(Fn::CSDDDetach, kFailed, vplatform::detail::noArguments,
                 [](EntryCall &) { return 0; });
}

VPLATFORM_C_API int CSDDGetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr, int reserved1,
                                                int reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (const auto *o = standIns(); o && o->monitored)
        return guarded(kFailed, [&] { return o->monitored(list, sdr); });
    const int number = sdr ? record::sensorNumber(view(sdr)) : 0;
    return serve(
        Fn::CSDDGetSensorsTobeMonitored, kFailed, [&](Call &c) { noteNumber(c, number); },
        [&](EntryCall &) {
            if (!list || !sdr)
                return kFailed;
            // Event-only records and locators carry no reading to monitor.
            unsigned count = 0;
            const uint8_t type = record::recordType(view(sdr));
            if (type == layout::type::kFullSensor || type == layout::type::kCompactSensor) {
                count = record::shareCount(view(sdr));
                if (count > kMonitorListNumbers)
                    count = kMonitorListNumbers;
                if (count > 256u - static_cast<unsigned>(number))
                    count = 256u - static_cast<unsigned>(number);
            }
            list[0] = static_cast<uint8_t>(count);
            for (unsigned i = 0; i < count; ++i)
                list[1 + i] = static_cast<uint8_t>(number + static_cast<int>(i));
            return 0;
        });
}

VPLATFORM_C_API int CSSSDRGetAttribute(const uint8_t *sdr, int attribute, int reserved) {
    (void)reserved;
    if (const auto *o = standIns(); o && o->attribute)
        return guarded(0, [&] { return o->attribute(sdr, attribute); });
    return serve(
        Fn::CSSSDRGetAttribute, 0, [&](Call &c) { c.arg = attribute; },
        [&](EntryCall &) {
            if (!sdr)
                return 0;
            const record::View r = view(sdr);
            switch (attribute) {
                case CSSD_ATTR_EVENT_READING_TYPE:
                    return static_cast<int>(record::eventReadingType(r));
                case CSSD_ATTR_SENSOR_TYPE:
                    return static_cast<int>(record::sensorType(r));
                case CSSD_ATTR_FLAGS:
                    return record::ignoreSensor(r) && entityKnownAbsent(sdr)
                               ? CSSD_FLAG_DO_NOT_MONITOR
                               : 0;
                default:
                    return 0;
            }
        });
}

VPLATFORM_C_API int CSDDGetSensorStaticInformation(const uint8_t *sdr, int reserved1,
                                                   uint8_t *readingType, uint8_t *sensorTypeOut,
                                                   uint16_t *nameLen, char *name,
                                                   uint16_t *secondLen, char *secondText,
                                                   uint16_t *thirdLen, char *thirdText, int number,
                                                   int reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (const auto *o = standIns(); o && o->staticInfo) {
        return guarded(kFailed, [&] {
            return o->staticInfo(sdr, readingType, sensorTypeOut, nameLen, name, secondLen,
                                 secondText, thirdLen, thirdText, number);
        });
    }
    return serve(
        Fn::CSDDGetSensorStaticInformation, kFailed, [&](Call &c) { noteNumber(c, number); },
        [&](EntryCall &) {
            if (!sdr)
                return kFailed;
            const record::View r = view(sdr);
            if (readingType)
                *readingType = record::eventReadingType(r);
            if (sensorTypeOut)
                *sensorTypeOut = record::sensorType(r);
            putText(nameLen, name, sensorName(sdr, number));
            putText(secondLen, secondText, unitText(sdr));
            putText(thirdLen, thirdText, entityText(record::entity(r).id));
            return 0;
        });
}

VPLATFORM_C_API int CSDDGetSensorDynamicInformation(const uint8_t *sdr, uint32_t *value,
                                                    uint16_t *stateWord, uint16_t *readingLen,
                                                    char *readingText, uint16_t *stateLen,
                                                    char *stateText, uint16_t *statusIndex,
                                                    int number, int reserved) {
    (void)reserved;
    if (const auto *o = standIns(); o && o->dynamicInfo) {
        return guarded(kFailed, [&] {
            return o->dynamicInfo(sdr, value, stateWord, readingLen, readingText, stateLen,
                                  stateText, statusIndex, number);
        });
    }
    return serve(
        Fn::CSDDGetSensorDynamicInformation, kFailed, [&](Call &c) { noteNumber(c, number); },
        [&](EntryCall &) {
            if (!sdr)
                return kFailed;
            const SensorRead read = readSensor(table(), sdr, number);
            if (read.result == ReadResult::Failed) {
                // No answer: the texts say so rather than keep an old value.
                putText(readingLen, readingText, "");
                putText(stateLen, stateText, "");
                ServedReading kept;
                kept.result = read.rc != 0 ? read.rc : kFailed;
                keepServed(sdr, number, kept);
                return kept.result;
            }
            if (read.result == ReadResult::NoReading) {
                // The BMC has no reading for the sensor: no value, and no state to judge.
                if (value)
                    *value = 0;
                if (stateWord)
                    *stateWord = 0;
                if (statusIndex)
                    *statusIndex = kStatusUnknown;
                putText(readingLen, readingText, "");
                putText(stateLen, stateText, read.why);
                ServedReading kept;
                kept.statusIndex = kStatusUnknown;
                kept.stateText = read.why;
                keepServed(sdr, number, std::move(kept));
                return 0;
            }
            const uint8_t *reading = read.bytes;

            const uint16_t word = static_cast<uint16_t>(reading[2] | (reading[3] << 8));
            const uint8_t ert = record::eventReadingType(view(sdr));
            std::string text;
            SensorState state;
            uint32_t v = reading[0];
            if (ert == layout::reading_type::kThreshold) {
                const double converted = convert(conversion(sdr), reading[0]);
                v = static_cast<uint32_t>(wholePart(converted));
                text = twoDecimals(converted);
                state = thresholdState(word);
            } else if (ert == layout::reading_type::kOem) {
                state = ledState(word);
            } else {
                state = discreteState(ert, record::sensorType(view(sdr)), word);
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
            keepServed(sdr, number, ServedReading{0, v, word, state.status, text, state.text});
            return 0;
        });
}

VPLATFORM_C_API int CSDDGetSensorThresholds(const uint8_t *sdr, uint8_t *mask, uint8_t *values,
                                            char *texts, int reserved1, int reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (const auto *o = standIns(); o && o->thresholds)
        return guarded(kFailed, [&] { return o->thresholds(sdr, mask, values, texts); });
    const int number = sdr ? record::sensorNumber(view(sdr)) : 0;
    return serve(
        Fn::CSDDGetSensorThresholds, kFailed, [&](Call &c) { noteNumber(c, number); },
        [&](EntryCall &) {
            if (!sdr)
                return kFailed;
            // Only the thresholds that the record marks readable are asked for and
            // shown; a BMC answers Get Sensor Thresholds of a sensor with fixed or no
            // thresholds with an error, and a refused request leaves every threshold
            // "N/A".
            uint8_t answer[kThresholdBytes] = {};
            uint8_t readable = readableThresholds(sdr);
            if (readable != 0 && !readThresholds(table(), sdr, number, answer))
                readable = 0;
            // Get Sensor Thresholds order: mask, then LNC, LC, LNR, UNC, UC, UNR.
            readable &= answer[0];
            const Conversion c = conversion(sdr);
            if (mask)
                *mask = readable;
            if (values) {
                // Block: mask, then the six thresholds converted, 32-bit little-endian.
                values[0] = readable;
                for (size_t i = 0; i < kThresholdCount; ++i) {
                    const int32_t t =
                        (readable & (1u << i)) ? wholePart(convert(c, answer[1 + i])) : 0;
                    gsensor::detail::putLe32(values + 1 + 4 * i, static_cast<uint32_t>(t));
                }
            }
            if (texts) {
                texts[0] = static_cast<char>(readable);
                for (size_t i = 0; i < kThresholdCount; ++i) {
                    const std::string t = (readable & (1u << i))
                                              ? twoDecimals(convert(c, answer[1 + i]))
                                              : std::string("N/A");
                    uint16_t room = CSSD_THRESHOLD_TEXT_BYTES;
                    putText(&room, texts + 1 + size_t{CSSD_THRESHOLD_TEXT_BYTES} * i, t);
                }
            }
            return 0;
        });
}

void vplatform::detail::forgetServedReadings() {
    std::lock_guard<std::mutex> lock(service::servedMutex);
    service::served.clear();
}

std::optional<vplatform::ServedReading> vplatform::takeServedReading(const uint8_t *sdr,
                                                                     int number) {
    if (sdr == nullptr)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(service::servedMutex);
    auto it = service::served.find(service::keyOf(sdr, number));
    if (it == service::served.end())
        return std::nullopt;
    ServedReading r = std::move(it->second);
    service::served.erase(it);
    return r;
}
