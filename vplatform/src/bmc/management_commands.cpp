// App, chassis, fan policy and OEM power commands of the virtual BMC. State changes
// go into the installed server, so a set is seen by the next get.
#include <cstring>

#include "bmc/commands.hpp"

namespace vplatform::bmc {
namespace {

namespace ipmi = gsensor::ipmi;
namespace oem = gsensor::ipmi::oem;
using gsensor::detail::le16;
using gsensor::detail::le32;

constexpr uint32_t kEnvelopeLen = oem::kHeaderBytes;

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

Bytes deviceIdAnswer(const DeviceId &id) {
    Bytes a{kOk,
            id.deviceId,
            id.deviceRevision,
            id.firmwareMajor,
            id.firmwareMinor,
            id.ipmiVersion,
            id.additionalSupport};
    for (int i = 0; i < 3; ++i)
        a.push_back(static_cast<uint8_t>(id.manufacturerId >> (8 * i)));
    append16(a, id.productId);
    if (id.withAuxRevision)
        a.insert(a.end(), id.auxRevision, id.auxRevision + 4);
    return a;
}

// Answers of the power group start with the completion code and the envelope echo.
Bytes powerAnswer(const uint8_t *envelope) {
    // Built in one step: GCC 12 at -O3 misreads an insert into a one-byte vector
    // as an out-of-bounds write (-Warray-bounds).
    Bytes a(1 + kEnvelopeLen, kOk);
    std::memcpy(a.data() + 1, envelope, kEnvelopeLen);
    return a;
}

Bytes powerReading(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 4)
        return completion(CompletionCode::RequestLength);
    uint8_t mode = req.data[kEnvelopeLen];
    if (mode != kReadingModeSystem && mode != kReadingModeEnhanced) {
        return completion(CompletionCode::InvalidField);
    }
    Bytes a = powerAnswer(req.data);
    append16(a, p.currentPower);
    append16(a, p.minimumPower);
    append16(a, p.maximumPower);
    append16(a, p.averagePower);
    append32(a, p.timestamp);
    append32(a, p.reportingPeriod);
    a.push_back(p.readingState);
    return a;
}

Bytes getPowerLimit(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 4)
        return completion(CompletionCode::RequestLength);
    Bytes a = powerAnswer(req.data);
    a.push_back(p.exceptionActions);
    append16(a, p.powerLimit);
    append32(a, p.correctionTime);
    append16(a, 0);  // reserved
    append16(a, p.samplingPeriod);
    return a;
}

// Request: 5 exception actions, 6-7 limit, 8-11 correction time, 12-13 reserved,
// 14-15 sampling period.
Bytes setPowerLimit(PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 11)
        return completion(CompletionCode::RequestLength);
    const uint8_t *d = req.data;
    uint16_t sampling = le16(d + 14);
    if (d[5] > kLastExceptionAction || sampling == 0)
        return completion(CompletionCode::InvalidField);
    p.exceptionActions = d[5];
    p.powerLimit = le16(d + 6);
    p.correctionTime = le32(d + 8);
    p.samplingPeriod = sampling;
    return powerAnswer(req.data);
}

Bytes activateLimit(PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen + 1)
        return completion(CompletionCode::RequestLength);
    uint8_t value = req.data[kEnvelopeLen];
    if (value > 1)
        return completion(CompletionCode::InvalidField);
    p.limitActive = value;
    Bytes a = powerAnswer(req.data);
    a.push_back(p.limitActive);
    return a;
}

Bytes activationState(const PowerState &p, const Request &req) {
    if (req.len != kEnvelopeLen)
        return completion(CompletionCode::RequestLength);
    Bytes a = powerAnswer(req.data);
    a.push_back(p.limitActive);
    return a;
}

}  // namespace

Answer answerAppCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kApp)
        return std::nullopt;
    switch (req.cmd) {
        case ipmi::cmd::kGetDeviceId:
            if (req.len != 0)
                return completion(CompletionCode::RequestLength);
            return deviceIdAnswer(server.deviceId());
        case ipmi::cmd::kColdReset:
            if (req.len != 0)
                return completion(CompletionCode::RequestLength);
            ++server.bmc().coldResets;
            return completion(CompletionCode::Ok);
        default:
            return std::nullopt;
    }
}

// The answer's byte 1 is the support mask of Set Power Restore Policy. This BMC sets
// only the bit of the policy in effect after the request, so that the policy can be
// read back from it; a BMC that answers every supported policy leaves several bits
// set.
Answer answerChassisCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kChassis || req.cmd != ipmi::cmd::kSetPowerRestorePolicy)
        return std::nullopt;
    // One request byte; the library sends a second one, which is ignored.
    if (req.len < 1 || req.len > 2)
        return completion(CompletionCode::RequestLength);
    BmcState &bmc = server.bmc();
    uint8_t policy = req.data[0] & kRestorePolicyMask;
    if (policy != kRestorePolicyNoChange) {
        if (policy > 2 || (bmc.restoreSupportMask & (1u << policy)) == 0) {
            return completion(CompletionCode::InvalidField);
        }
        bmc.restorePolicy = policy;
    }
    return Bytes{kOk, static_cast<uint8_t>(1u << (bmc.restorePolicy & kRestorePolicyMask))};
}

Answer answerFanPolicyCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kOemFan)
        return std::nullopt;
    BmcState &bmc = server.bmc();
    switch (req.cmd) {
        case ipmi::cmd::kGetFanPolicy:
            if (req.len != 0)
                return completion(CompletionCode::RequestLength);
            if (bmc.fanPolicyAnswersShort)
                return completion(CompletionCode::Ok);
            return Bytes{kOk, bmc.fanPolicy};
        case ipmi::cmd::kSetFanPolicy:
            if (req.len != 1)
                return completion(CompletionCode::RequestLength);
            if (req.data[0] >= kFanPolicyCount)
                return completion(CompletionCode::InvalidField);
            bmc.fanPolicy = req.data[0];
            return completion(CompletionCode::Ok);
        default:
            return std::nullopt;
    }
}

Answer answerOemPowerCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kOem || req.cmd != ipmi::cmd::kOemEnvelope)
        return std::nullopt;
    if (req.len < 4 || std::memcmp(req.data, oem::kSignature, oem::kSignatureBytes) != 0 ||
        req.data[oem::kGroupByte] != oem::kGroupPower) {
        return std::nullopt;
    }
    if (req.len < kEnvelopeLen)
        return completion(CompletionCode::RequestLength);
    PowerState &power = server.bmc().power;
    switch (req.data[oem::kSubCommandByte]) {
        case oem::kSubPowerReading:
            return powerReading(power, req);
        case oem::kSubGetPowerLimit:
            return getPowerLimit(power, req);
        case oem::kSubSetPowerLimit:
            return setPowerLimit(power, req);
        case oem::kSubActivate:
            return activateLimit(power, req);
        case oem::kSubActivationState:
            return activationState(power, req);
        default:
            return completion(CompletionCode::InvalidCommand);
    }
}

}  // namespace vplatform::bmc
