// Small helpers for talking to the virtual platform the way libgsensor does.
#pragma once

#include <cstdint>

#include "ipmi_transport.h"
#include "vplatform/vplatform.hpp"

namespace vplatform_test {

using vplatform::Bytes;

struct Exchange {
    int result = 0;
    Bytes answer;  // as delivered, completion code first
};

inline Exchange ipmi(uint8_t netFn, uint8_t cmd, const Bytes &request = {}) {
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE + 16];
    for (uint8_t &b : buffer)
        b = 0xEE;
    uint32_t length = 0;
    Exchange e;
    e.result = IPMI_DoIPMICmd(netFn, cmd, request.empty() ? nullptr : request.data(),
                              static_cast<uint32_t>(request.size()), buffer, &length);
    if (e.result == 0)
        e.answer.assign(buffer, buffer + length);
    return e;
}

inline uint16_t le16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// Get SDR request bytes.
inline Bytes getSdr(uint16_t reservation, uint16_t recordId, uint8_t offset, uint8_t count) {
    return Bytes{static_cast<uint8_t>(reservation),
                 static_cast<uint8_t>(reservation >> 8),
                 static_cast<uint8_t>(recordId),
                 static_cast<uint8_t>(recordId >> 8),
                 offset,
                 count};
}

constexpr uint8_t kNetFnSensor = 0x04;
constexpr uint8_t kNetFnStorage = 0x0A;
constexpr uint8_t kNetFnOem = 0x2E;
constexpr uint8_t kCmdGetSensorThresholds = 0x27;
constexpr uint8_t kCmdGetSensorReading = 0x2D;
constexpr uint8_t kCmdRepositoryInfo = 0x20;
constexpr uint8_t kCmdReserve = 0x22;
constexpr uint8_t kCmdGetSdr = 0x23;
constexpr uint8_t kCmdOemEnvelope = 0xCC;

}  // namespace vplatform_test
