// The virtual BMC's message handler: the request length of every command with a
// fixed one is checked here, once; then the request is offered to the command
// families in turn.
#include "bmc/dispatcher.hpp"

#include "ipmi/messages.hpp"

namespace vplatform::bmc {

namespace {

namespace ipmi = gsensor::ipmi;

// Request data lengths a command accepts (the OEM envelope's sub-commands check
// their own).
struct LengthRule {
    uint8_t netFn;
    uint8_t cmd;
    uint32_t fewest;
    uint32_t most;
};

constexpr LengthRule kLengthRules[] = {
    {ipmi::storage::kNetFn, ipmi::storage::GetSdrRepositoryInfo::kCmd, 0, 0},
    {ipmi::storage::kNetFn, ipmi::storage::ReserveSdrRepository::kCmd, 0, 0},
    {ipmi::storage::kNetFn, ipmi::storage::GetSdr::kCmd, ipmi::storage::GetSdr::kRequestBytes,
     ipmi::storage::GetSdr::kRequestBytes},
    {ipmi::sensor_event::kNetFn, ipmi::sensor_event::GetSensorReading::kCmd, 1, 1},
    {ipmi::sensor_event::kNetFn, ipmi::sensor_event::GetSensorThresholds::kCmd, 1, 1},
    {ipmi::app::kNetFn, ipmi::app::GetDeviceId::kCmd, 0, 0},
    {ipmi::app::kNetFn, ipmi::cmd::kColdReset, 0, 0},
    // One request byte; the library sends a second one, which is ignored.
    {ipmi::netfn::kChassis, ipmi::cmd::kSetPowerRestorePolicy, 1, 2},
    {ipmi::netfn::kOemFan, ipmi::cmd::kGetFanPolicy, 0, 0},
    {ipmi::netfn::kOemFan, ipmi::cmd::kSetFanPolicy, 1, 1},
};

bool lengthRefused(const Request &req) {
    for (const LengthRule &rule : kLengthRules) {
        if (rule.netFn == req.netFn && rule.cmd == req.cmd)
            return req.len < rule.fewest || req.len > rule.most;
    }
    return false;
}

}  // namespace

Bytes dispatch(VirtualServer &server, const Request &req) {
    if (lengthRefused(req))
        return completion(CompletionCode::RequestLength);
    using Family = Answer (*)(VirtualServer &, const Request &);
    static constexpr Family kFamilies[] = {
        answerSdrRepository,   answerSensorCommands,    answerPresentSensorOem, answerAppCommands,
        answerChassisCommands, answerFanPolicyCommands, answerOemPowerCommands,
    };
    for (Family family : kFamilies) {
        if (Answer answer = family(server, req)) {
            if (answer->empty())
                return completion(CompletionCode::Unspecified);  // an answer has a completion code
            return std::move(*answer);
        }
    }
    return completion(CompletionCode::InvalidCommand);
}

}  // namespace vplatform::bmc
