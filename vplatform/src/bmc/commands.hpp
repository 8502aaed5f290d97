// The virtual BMC's command handlers. Each family answers the commands it knows
// and returns nullopt for any other, so the dispatcher asks them in turn; a
// request that nobody serves gets completion code 0xC1 (invalid command).
#pragma once

#include <cstdint>
#include <optional>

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

// Completion codes.
constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcNodeBusy = 0xC0;
constexpr uint8_t kCcInvalidCommand = 0xC1;
constexpr uint8_t kCcReservationCancelled = 0xC5;
constexpr uint8_t kCcRequestLength = 0xC7;
constexpr uint8_t kCcParameterOutOfRange = 0xC9;
constexpr uint8_t kCcRequestedBytes = 0xCA;
constexpr uint8_t kCcNotPresent = 0xCB;
constexpr uint8_t kCcInvalidField = 0xCC;
constexpr uint8_t kCcUnspecified = 0xFF;

}  // namespace vplatform::bmc
