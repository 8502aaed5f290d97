// Calls a request handler on a response buffer prefilled with a marker, so that
// tests see exactly which bytes the handler wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "gsensor.h"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace power_test {

using vplatform::Bytes;

constexpr uint8_t kMarker = 0xEE;
constexpr uint32_t kUntouchedLen = 0xDEAD;
constexpr long kPauseUs = 500000;

struct HandlerResult {
    int32_t status;
    uint32_t len;
    Bytes resp;  // the whole response buffer after the call
};

// `len` is the request length handed in; the response buffer has `capacity` bytes.
inline HandlerResult callHandler(GSensorHandler *handler, const Bytes &req, uint32_t len,
                                 uint32_t capacity) {
    HandlerResult r{0, len, Bytes(capacity == 0 ? 1 : capacity, kMarker)};
    r.status = handler(&r.len, capacity, req.empty() ? nullptr : req.data(), r.resp.data());
    return r;
}

inline HandlerResult callHandler(GSensorHandler *handler, const Bytes &req, uint32_t capacity) {
    return callHandler(handler, req, static_cast<uint32_t>(req.size()), capacity);
}

inline Bytes prefix(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

inline Bytes untouched(size_t n) {
    return Bytes(n, kMarker);
}

inline size_t ipmiCallCount() {
    return vplatform::callsOf(vplatform::Fn::IPMI_DoIPMICmd).size();
}

}  // namespace power_test
