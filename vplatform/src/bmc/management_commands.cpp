// App, chassis, fan policy and OEM power commands of the virtual BMC. State changes
// go into the installed server, so a set is seen by the next get.
#include <cstring>

#include "bmc/commands.hpp"
#include "ipmi/messages.hpp"

namespace vplatform::bmc {
namespace {

namespace ipmi = gsensor::ipmi;
namespace oem = gsensor::ipmi::oem;
namespace power_messages = gsensor::ipmi::oem::power_messages;
using gsensor::detail::le16;
using gsensor::detail::le32;
using ipmi::app::GetDeviceId;

constexpr uint32_t kEnvelopeLen = oem::kHeaderBytes;

// Set Power Restore Policy: request bits 2:0.
constexpr uint8_t kRestorePolicyMask = ipmi::restore_policy::kMask;
constexpr uint8_t kRestorePolicyNoChange = ipmi::restore_policy::kNoChange;

// Fan policies 0 to 2.
constexpr uint8_t kFanPolicyCount = 3;

Bytes deviceIdAnswer(const DeviceId &id) {
    GetDeviceId::Answer d;
    d.deviceId = id.deviceId;
    d.deviceRevision = id.deviceRevision;
    d.firmwareMajor = id.firmwareMajor;
    d.firmwareMinor = id.firmwareMinor;
    d.ipmiVersion = id.ipmiVersion;
    d.additionalSupport = id.additionalSupport;
    d.manufacturerId = id.manufacturerId;
    d.productId = id.productId;
    d.withAuxRevision = id.withAuxRevision;
    std::memcpy(d.auxRevision, id.auxRevision, sizeof d.auxRevision);
    uint8_t a[GetDeviceId::kAnswerWithAuxBytes];
    return Bytes(a, a + GetDeviceId::encodeAnswer(d, a));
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
    if (req.len != power_messages::kQueryRequestBytes)
        return completion(CompletionCode::RequestLength);
    uint8_t mode = req.data[kEnvelopeLen];
    if (mode != ipmi::power::kReadingModeSystem && mode != ipmi::power::kReadingModeEnhanced) {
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
    if (req.len != power_messages::kQueryRequestBytes)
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
    if (req.len != power_messages::kSetLimitRequestBytes)
        return completion(CompletionCode::RequestLength);
    const uint8_t *d = req.data + power_messages::kSetLimitActionsByte;
    uint16_t sampling = le16(req.data + power_messages::kSetLimitSamplingByte);
    if (d[0] > power_messages::kActionLogOnly || sampling == 0)  // higher actions are reserved
        return completion(CompletionCode::InvalidField);
    p.exceptionActions = d[0];
    p.powerLimit = le16(d + 1);
    p.correctionTime = le32(d + 3);
    p.samplingPeriod = sampling;
    return powerAnswer(req.data);
}

Bytes activateLimit(PowerState &p, const Request &req) {
    if (req.len != power_messages::kActivateRequestBytes)
        return completion(CompletionCode::RequestLength);
    uint8_t value = req.data[kEnvelopeLen];
    if (value > ipmi::power::kActivateOn)
        return completion(CompletionCode::InvalidField);
    p.limitActive = value;
    Bytes a = powerAnswer(req.data);
    a.push_back(p.limitActive);
    return a;
}

Bytes activationState(const PowerState &p, const Request &req) {
    if (req.len != power_messages::kActivationQueryRequestBytes)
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
        case GetDeviceId::kCmd:
            return deviceIdAnswer(server.deviceId());
        case ipmi::cmd::kColdReset:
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
    // The request's length is the dispatcher's (one byte, or two with one ignored).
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
            if (bmc.fanPolicyAnswersShort)
                return completion(CompletionCode::Ok);
            return Bytes{kOk, bmc.fanPolicy};
        case ipmi::cmd::kSetFanPolicy:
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
