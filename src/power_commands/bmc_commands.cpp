// BMC identity, power-restore policy, fan policy and cold reset: one IPMI command
// each, sent with the library's retry pattern.
#include "common/handler_rules.hpp"
#include "common/ipmi_exchange.hpp"
#include "gsensor.h"
#include "ipmi/messages.hpp"

namespace gsensor::detail {
namespace {

// Answer lengths, completion code included. Get Device ID must carry the auxiliary
// firmware revision.
constexpr uint32_t kDeviceIdAnswerLen = ipmi::app::GetDeviceId::kAnswerWithAuxBytes;
constexpr uint32_t kGetFanPolicyAnswerLen = 2;
constexpr uint32_t kSetFanPolicyAnswerLen = 1;
constexpr uint32_t kRestorePolicyFullAnswerLen = 4;

constexpr uint32_t kRestorePolicyRequestLen = 2;
constexpr uint32_t kSetFanPolicyRequestLen = 1;

// Answer data bytes each response relays, after its leading 0.
constexpr uint32_t kBmcInfoDataLen = 5;  // device ID to IPMI version
constexpr uint32_t kFanPolicyDataLen = 1;
constexpr uint32_t kSetFanPolicyDataLen = 0;
constexpr uint32_t kPowerPolicyLen = 4;

// A completed answer of the expected length, else the result of the third attempt.
int32_t checkedAnswer(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                      uint32_t answerLen, IpmiExchange &ex) {
    bool done = exchangeWithRetry(netFn, cmd, req, reqLen, ex, [answerLen](const IpmiExchange &e) {
        return answeredOk(e) && e.answerLen == answerLen;
    });
    if (done)
        return STATUS_OK;
    if (ex.transport != 0 || ex.completionCode() != CompletionCode::Ok)
        return STATUS_FAILED;
    return STATUS_SIZE_MISMATCH;
}

// A checked answer relayed as the response: a 0, then its first `dataLen` data bytes.
// On failure the response and the length are left alone.
Answer relayCheckedAnswer(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                          uint32_t answerLen, uint32_t dataLen, uint8_t *resp) {
    IpmiExchange ex;
    int32_t status = checkedAnswer(netFn, cmd, req, reqLen, answerLen, ex);
    if (status != STATUS_OK)
        return Answer::failed(status);
    resp[0] = 0;
    for (uint32_t i = 1; i <= dataLen; ++i)
        resp[i] = ex.answer[i];
    return Answer::ok(dataLen + 1);
}

// Rows of the handlers: none consults the capacity.
constexpr ArgumentRules kNeedsLenAndResponse{kNeedsLenResp};
constexpr ArgumentRules kNeedsEveryPointer{kNeedsAll};
constexpr ArgumentRules kSetFanPolicyRules{kNeedsAll, kSetFanPolicyRequestLen,
                                           kSetFanPolicyRequestLen};
constexpr ArgumentRules kColdResetRules{kNeedsLen};

// Set Power Restore Policy answers the policy in effect as a mask with one bit set.
int restorePolicyNumber(uint8_t mask) {
    // The policies stay off, restore the state before AC loss, always power up.
    constexpr uint8_t kPolicies[] = {ipmi::restore_policy::kAlwaysOff,
                                     ipmi::restore_policy::kPrevious,
                                     ipmi::restore_policy::kAlwaysOn};
    for (const uint8_t p : kPolicies) {
        if (mask == 1u << p)
            return p;
    }
    return -1;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t GetBMCInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                               uint8_t *resp) {
    return runCommand(kNeedsLenAndResponse, len, capacity, req, resp, [&] {
        // Device ID, device revision, firmware major and minor, IPMI version.
        return relayCheckedAnswer(ipmi::app::kNetFn, ipmi::app::GetDeviceId::kCmd, nullptr, 0,
                                  kDeviceIdAnswerLen, kBmcInfoDataLen, resp);
    });
}

GSENSOR_API int32_t GetPowerPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                   uint8_t *resp) {
    return runCommand(kNeedsEveryPointer, len, capacity, req, resp, [&] {
        IpmiExchange ex;
        bool done = exchangeWithRetry(ipmi::netfn::kChassis, ipmi::cmd::kSetPowerRestorePolicy, req,
                                      kRestorePolicyRequestLen, ex, answeredOk,
                                      AnswerClearing::BeforeEachAttempt);
        if (!done)
            return Answer::failed(STATUS_FAILED);

        // A code-only answer leaves a policy byte of 0, which is no valid mask.
        resp[0] = 0;
        int policy = restorePolicyNumber(ex.answer[1]);
        if (policy < 0)
            return Answer::failed(STATUS_FAILED);
        resp[1] = static_cast<uint8_t>(policy);
        resp[2] = ex.answer[2];
        resp[3] = ex.answerLen == kRestorePolicyFullAnswerLen ? ex.answer[3] : 0;
        return Answer::ok(kPowerPolicyLen);
    });
}

GSENSOR_API int32_t GetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp) {
    return runCommand(kNeedsLenAndResponse, len, capacity, req, resp, [&] {
        return relayCheckedAnswer(ipmi::netfn::kOemFan, ipmi::cmd::kGetFanPolicy, nullptr, 0,
                                  kGetFanPolicyAnswerLen, kFanPolicyDataLen, resp);
    });
}

GSENSOR_API int32_t SetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp) {
    return runCommand(kSetFanPolicyRules, len, capacity, req, resp, [&] {
        return relayCheckedAnswer(ipmi::netfn::kOemFan, ipmi::cmd::kSetFanPolicy, req,
                                  kSetFanPolicyRequestLen, kSetFanPolicyAnswerLen,
                                  kSetFanPolicyDataLen, resp);
    });
}

GSENSOR_API int32_t IPMIColdReset(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp) {
    return runCommand(kColdResetRules, len, capacity, req, resp, [] {
        // Only a busy BMC is asked again; any other answer is the BMC's last word on it.
        IpmiExchange ex;
        exchangeWithRetry(ipmi::app::kNetFn, ipmi::cmd::kColdReset, nullptr, 0, ex,
                          answeredNotBusy);
        // A BMC that stayed busy or refused has not reset: that is no success.
        if (ex.transport != 0 || ex.completionCode() != CompletionCode::Ok)
            return Answer::failed(STATUS_FAILED);
        return Answer::ok(0);
    });
}

}  // extern "C"
