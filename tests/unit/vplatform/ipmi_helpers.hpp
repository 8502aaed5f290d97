// Small helpers for talking to the virtual platform the way libgsensor does.
#pragma once

#include <cstdint>

#include "ipmi/ipmi.hpp"
#include "ipmi_transport.h"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform_test {

using vplatform::Bytes;

// Sends one raw IPMI command through IPMI_DoIPMICmd and hands back the transport result with the
// answer bytes. Small helpers beside it read a 16-bit value from an answer and build a Get SDR
// request, both low byte first.
struct Exchange {
    int result = 0;
    Bytes answer;  // as delivered, completion code first
};

// An empty request goes out as a null pointer. The answer is filled in just for result 0, so after
// a failed transport it stays empty.
inline Exchange exchange(uint8_t netFn, uint8_t cmd, const Bytes &request = {}) {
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

// at() throws when the answer is too short.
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

namespace ipmi = gsensor::ipmi;

}  // namespace vplatform_test
