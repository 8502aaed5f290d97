// App, chassis, fan policy and OEM power commands of the virtual BMC. State changes
// go into the installed server, so a set is seen by the next get.
#include <cstring>

#include "bmc/commands.hpp"

namespace vplatform::bmc {
namespace {

constexpr uint8_t kNetFnChassis = 0x00;
constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kNetFnOemEnvelope = 0x2E;
constexpr uint8_t kNetFnOemFan = 0x36;

constexpr uint8_t kCmdGetDeviceId = 0x01;
constexpr uint8_t kCmdColdReset = 0x02;
constexpr uint8_t kCmdSetPowerRestorePolicy = 0x06;
constexpr uint8_t kCmdGetFanPolicy = 0x57;
constexpr uint8_t kCmdSetFanPolicy = 0x58;
constexpr uint8_t kCmdOemEnvelope = 0xCC;

// OEM envelope: 5E 2B 00, group, sub-command, parameters.
constexpr uint8_t kOemIana[] = {0x5E, 0x2B, 0x00};
constexpr uint8_t kGroupPower = 0x06;
constexpr uint32_t kEnvelopeLen = 5;

constexpr uint8_t kSubActivationState = 0x45;
constexpr uint8_t kSubActivate = 0x46;
constexpr uint8_t kSubPowerReading = 0x47;
constexpr uint8_t kSubGetPowerLimit = 0x48;
constexpr uint8_t kSubSetPowerLimit = 0x49;

// DCMI power reading modes.
constexpr uint8_t kReadingModeSystem = 0x01;
constexpr uint8_t kReadingModeEnhanced = 0x02;
// DCMI exception actions above this are reserved.
constexpr uint8_t kLastExceptionAction = 0x11;

// Set Power Restore Policy: request bits 2:0.
constexpr uint8_t kRestorePolicyMask = 0x07;
constexpr uint8_t kRestorePolicyNoChange = 0x03;

// Fan policies 0 to 2.
constexpr uint8_t kFanPolicyCount = 3;

Bytes completion(uint8_t cc) {
    return Bytes{cc};
}

void appendLe16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void appendLe32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t readLe16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Bytes deviceIdAnswer(const DeviceId &id) {
    Bytes a{
        kCcOk,          id.deviceId,         id.deviceRevision, id.firmwareMajor, id.firmwareMinor,
        id.ipmiVersion, id.additionalSupport};
    for (int i = 0; i < 3; ++i)
        a.push_back(static_cast<uint8_t>(id.manufacturerId >> (8 * i)));
    appendLe16(a, id.productId);
    if (id.withAuxRevision)
        a.insert(a.end(), id.auxRevision, id.auxRevision + 4);
    return a;
}

// Answers of the power group start with the completion code and the envelope echo.
Bytes powerAnswer(const uint8_t *envelope) {
    // Built in one step: GCC 12 at -O3 misreads an insert into a one-byte vector
    // as an out-of-bounds write (-Warray-bounds).
    Bytes a(1 + kEnvelopeLen, kCcOk);
    std::memcpy(a.data() + 1, envelope, kEnvelopeLen);
    return a;
}

Bytes powerReading(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 4)
        return completion(kCcRequestLength);
    uint8_t mode = req.data[kEnvelopeLen];
    if (mode != kReadingModeSystem && mode != kReadingModeEnhanced) {
        return completion(kCcInvalidField);
    }
    Bytes a = powerAnswer(req.data);
    appendLe16(a, p.currentPower);
    appendLe16(a, p.minimumPower);
    appendLe16(a, p.maximumPower);
    appendLe16(a, p.averagePower);
    appendLe32(a, p.timestamp);
    appendLe32(a, p.reportingPeriod);
    a.push_back(p.readingState);
    return a;
}

Bytes getPowerLimit(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 4)
        return completion(kCcRequestLength);
    Bytes a = powerAnswer(req.data);
    a.push_back(p.exceptionActions);
    appendLe16(a, p.powerLimit);
    appendLe32(a, p.correctionTime);
    appendLe16(a, 0);  // reserved
    appendLe16(a, p.samplingPeriod);
    return a;
}

// Request: 5 exception actions, 6-7 limit, 8-11 correction time, 12-13 reserved,
// 14-15 sampling period.
Bytes setPowerLimit(PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 11)
        return completion(kCcRequestLength);
    const uint8_t *d = req.data;
    uint16_t sampling = readLe16(d + 14);
    if (d[5] > kLastExceptionAction || sampling == 0)
        return completion(kCcInvalidField);
    p.exceptionActions = d[5];
    p.powerLimit = readLe16(d + 6);
    p.correctionTime = readLe32(d + 8);
    p.samplingPeriod = sampling;
    return powerAnswer(req.data);
}

Bytes activateLimit(PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 1)
        return completion(kCcRequestLength);
    uint8_t value = req.data[kEnvelopeLen];
    if (value > 1)
        return completion(kCcInvalidField);
    p.limitActive = value;
    Bytes a = powerAnswer(req.data);
    a.push_back(p.limitActive);
    return a;
}

Bytes activationState(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen)
        return completion(kCcRequestLength);
    Bytes a = powerAnswer(req.data);
    a.push_back(p.limitActive);
    return a;
}

}  // namespace

Answer answerAppCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnApp)
        return std::nullopt;
    switch (req.cmd) {
        case kCmdGetDeviceId:
            if (req.len != 0)
                return completion(kCcRequestLength);
            return deviceIdAnswer(server.deviceId());
        case kCmdColdReset:
            if (req.len != 0)
                return completion(kCcRequestLength);
            ++server.bmc().coldResets;
            return completion(kCcOk);
        default:
            return std::nullopt;
    }
}

// The answer's byte 1 is the support mask of Set Power Restore Policy. This BMC sets
// only the bit of the policy in effect after the request, so that the policy can be
// read back from it; a BMC that answers every supported policy leaves several bits
// set.
Answer answerChassisCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnChassis || req.cmd != kCmdSetPowerRestorePolicy)
        return std::nullopt;
    // One request byte; the library sends a second one, which is ignored.
    if (req.len < 1 || req.len > 2)
        return completion(kCcRequestLength);
    BmcState &bmc = server.bmc();
    uint8_t policy = req.data[0] & kRestorePolicyMask;
    if (policy != kRestorePolicyNoChange) {
        if (policy > 2 || (bmc.restoreSupportMask & (1u << policy)) == 0) {
            return completion(kCcInvalidField);
        }
        bmc.restorePolicy = policy;
    }
    return Bytes{kCcOk, static_cast<uint8_t>(1u << (bmc.restorePolicy & kRestorePolicyMask))};
}

Answer answerFanPolicyCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnOemFan)
        return std::nullopt;
    BmcState &bmc = server.bmc();
    switch (req.cmd) {
        case kCmdGetFanPolicy:
            if (req.len != 0)
                return completion(kCcRequestLength);
            if (bmc.fanPolicyAnswersShort)
                return completion(kCcOk);
            return Bytes{kCcOk, bmc.fanPolicy};
        case kCmdSetFanPolicy:
            if (req.len != 1)
                return completion(kCcRequestLength);
            if (req.data[0] >= kFanPolicyCount)
                return completion(kCcInvalidField);
            bmc.fanPolicy = req.data[0];
            return completion(kCcOk);
        default:
            return std::nullopt;
    }
}

Answer answerOemPowerCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnOemEnvelope || req.cmd != kCmdOemEnvelope)
        return std::nullopt;
    if (req.len < 4 || std::memcmp(req.data, kOemIana, sizeof kOemIana) != 0 ||
        req.data[3] != kGroupPower) {
        return std::nullopt;
    }
    if (req.len < kEnvelopeLen)
        return completion(kCcRequestLength);
    PowerState &power = server.bmc().power;
    switch (req.data[4]) {
        case kSubPowerReading:
            return powerReading(power, req);
        case kSubGetPowerLimit:
            return getPowerLimit(power, req);
        case kSubSetPowerLimit:
            return setPowerLimit(power, req);
        case kSubActivate:
            return activateLimit(power, req);
        case kSubActivationState:
            return activationState(power, req);
        default:
            return completion(kCcInvalidCommand);
    }
}

}  // namespace vplatform::bmc
