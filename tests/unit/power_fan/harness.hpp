// Calls the power-supply and fan handlers on a response buffer prefilled with a
// marker and guarded past its end, so that tests see exactly which bytes a handler
// wrote and that it wrote nothing beyond the response.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"
#include "vplatform/vplatform.hpp"

namespace power_fan_test {

using vplatform::Bytes;

constexpr uint8_t kMarker = 0xEE;
constexpr uint32_t kUntouchedLen = 0xDEAD;
constexpr size_t kGuardBytes = 64;
constexpr long kPauseUs = 500000;

struct Response {
    int32_t status = -1;
    uint32_t len = kUntouchedLen;
    Bytes bytes;  // the response area, without the guard
    bool guardIntact = true;
    std::string out;  // standard output of the call
};

// `area` bytes of response buffer are offered; `capacity` is what the caller claims.
inline Response call(GSensorHandler *handler, size_t area, uint32_t capacity) {
    Response r;
    Bytes buffer(area + kGuardBytes, kMarker);
    const uint8_t request[1] = {0};
    r.out = gsensor_test::captureStdout(
        [&] { r.status = handler(&r.len, capacity, request, buffer.data()); });
    r.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(area));
    for (size_t i = area; i < buffer.size(); ++i)
        r.guardIntact = r.guardIntact && buffer[i] == kMarker;
    return r;
}

inline Response call(GSensorHandler *handler, size_t area) {
    return call(handler, area, static_cast<uint32_t>(area));
}

inline std::string textAt(const Bytes &bytes, size_t offset, size_t field) {
    const char *p = reinterpret_cast<const char *>(bytes.data() + offset);
    return std::string(p, strnlen(p, field));
}

inline Bytes slice(const Bytes &bytes, size_t offset, size_t n) {
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + n));
}

// Number of dynamic-information reads of `sensorNumber` since the log was cleared.
inline size_t dynamicReads(uint8_t sensorNumber) {
    size_t n = 0;
    for (const auto &c : vplatform::callsOf(vplatform::Fn::CSDDGetSensorDynamicInformation))
        n += c.arg == sensorNumber;
    return n;
}

// Null arguments: every handler of this family refuses them before anything else.
struct NullCase {
    bool len, req, resp;
};
constexpr NullCase kNullCases[] = {
    {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};

// Each null case is refused with STATUS_INVALID_ARGUMENT, and neither the length
// nor any byte of the `area`-byte response is touched.
inline void expectNullArgumentsRefused(GSensorHandler *handler, size_t area) {
    for (const NullCase &c : kNullCases) {
        uint32_t len = kUntouchedLen;
        Bytes resp(area, kMarker);
        const uint8_t req[1] = {0};
        EXPECT_EQ(handler(c.len ? nullptr : &len, static_cast<uint32_t>(area),
                          c.req ? nullptr : req, c.resp ? nullptr : resp.data()),
                  STATUS_INVALID_ARGUMENT)
            << "len " << c.len << " req " << c.req << " resp " << c.resp;
        EXPECT_EQ(len, kUntouchedLen);
        EXPECT_EQ(resp, Bytes(area, kMarker));
    }
}

}  // namespace power_fan_test
