// The virtual BMC's command handlers. Each family answers the commands it knows
// and returns nullopt for any other, so the dispatcher asks them in turn; a
// request that nobody serves gets completion code InvalidCommand.
#pragma once

#include <cstdint>
#include <optional>

#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform::bmc {

struct Request {
    uint8_t netFn;
    uint8_t cmd;
    const uint8_t *data;
    uint32_t len;
    uint8_t lun = 0;  // the BMC's LUN the request was sent to
};

// Answer bytes, completion code first.
using Answer = std::optional<Bytes>;

// Storage (0x0A): SDR Repository Info, Reserve SDR Repository, Get SDR.
Answer answerSdrRepository(VirtualServer &server, const Request &req);
// Sensor/Event (0x04): Get Sensor Reading, Get Sensor Thresholds.
Answer answerSensorCommands(VirtualServer &server, const Request &req);
// OEM envelope (0x2E/0xCC) group 0x04: present-sensor count and number.
Answer answerPresentSensorOem(VirtualServer &server, const Request &req);
// App (0x06): Get Device ID, Cold Reset.
Answer answerAppCommands(VirtualServer &server, const Request &req);
// Chassis (0x00): Set Power Restore Policy.
Answer answerChassisCommands(VirtualServer &server, const Request &req);
// OEM (0x36): fan policy get (0x57) and set (0x58).
Answer answerFanPolicyCommands(VirtualServer &server, const Request &req);
// OEM envelope (0x2E/0xCC) group 0x06: power reading, power limit get/set, activation.
Answer answerOemPowerCommands(VirtualServer &server, const Request &req);

using gsensor::ipmi::CompletionCode;

// An answer of the completion code alone.
inline Bytes completion(CompletionCode cc) {
    return Bytes{gsensor::ipmi::toByte(cc)};
}
// An answer's first byte: completion code Ok.
constexpr uint8_t kOk = gsensor::ipmi::toByte(CompletionCode::Ok);

// Little-endian fields appended to an answer.
inline void append16(Bytes &b, uint16_t v) {
    b.resize(b.size() + 2);
    gsensor::detail::putLe16(&b[b.size() - 2], v);
}
inline void append32(Bytes &b, uint32_t v) {
    b.resize(b.size() + 4);
    gsensor::detail::putLe32(&b[b.size() - 4], v);
}

}  // namespace vplatform::bmc
