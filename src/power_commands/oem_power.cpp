// Power reading, power limit and power-limit activation, carried to the BMC in the
// OEM request envelope (group 0x06) with the field layout of the DCMI power
// management commands.
#include <cstring>

#include "common/handler_rules.hpp"
#include "common/ipmi_exchange.hpp"
#include "gsensor.h"
#include "ipmi/messages.hpp"

namespace gsensor::detail {
namespace {

namespace pm = ipmi::oem::power_messages;
using ipmi::power::kActivateOff;
using ipmi::power::kActivateOn;
constexpr uint8_t kActivationQuery = ipmi::power::kActivateQuery;

constexpr uint32_t kQueryParamLen = pm::kQueryParamBytes;
constexpr uint32_t kReadingAnswerLen = pm::kReadingAnswerBytes;
constexpr uint32_t kGetLimitAnswerLen = pm::kGetLimitAnswerBytes;
constexpr uint32_t kSetLimitRequestLen = pm::kSetLimitRequestBytes;
constexpr uint32_t kSetLimitAnswerLen = pm::kSetLimitAnswerBytes;
constexpr uint32_t kActivateAnswerLen = pm::kActivateAnswerBytes;
constexpr size_t kAnswerData = ipmi::oem::kAnswerDataByte;  // answer bytes 1-5 echo the envelope

static_assert(sizeof(PowerReadingRecord) == 18, "PowerReadingRecord size");
static_assert(sizeof(PowerLimitRecord) == 10, "PowerLimitRecord size");

size_t putEnvelope(uint8_t *req, uint8_t subCommand) {
    return ipmi::oem::putHeader(req, ipmi::oem::kGroupPower, subCommand);
}

// A busy BMC is retried like a lost answer. Returns false when no answer arrived on
// the third attempt; otherwise `ex` holds the answer that decides (0xC0 after three
// busy answers).
bool exchangePower(const uint8_t *req, uint32_t reqLen, IpmiExchange &ex) {
    exchangeWithRetry(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, req, reqLen, ex, answeredNotBusy);
    return ex.transport == 0;
}

// Get handlers: forward the caller's four query bytes, then fill `record` of
// `recordLen` bytes by `fill` from an answer of exactly `answerLen` bytes. The
// length is written whenever an answer arrived, also with a completion code or an
// answer of the wrong length.
template <typename Fill>
Answer queryPower(uint8_t subCommand, const uint8_t *req, uint8_t *resp, uint32_t recordLen,
                  uint32_t answerLen, Fill fill) {
    uint8_t request[pm::kQueryRequestBytes];
    size_t n = putEnvelope(request, subCommand);
    std::memcpy(request + n, req, kQueryParamLen);

    IpmiExchange ex;
    if (!exchangePower(request, sizeof request, ex))
        return Answer::failed(STATUS_FAILED);

    uint8_t record[sizeof(PowerReadingRecord)] = {};
    record[0] = ex.answer[0];
    if (ex.completionCode() != CompletionCode::Ok) {
        std::memcpy(resp, record, recordLen);
        return Answer::withLength(STATUS_COMPLETION_CODE, recordLen);
    }
    if (ex.answerLen != answerLen)
        return Answer::withLength(STATUS_SIZE_MISMATCH, recordLen);
    fill(record, ex.answer);
    std::memcpy(resp, record, recordLen);
    return Answer::ok(recordLen);
}

// Rows of the four handlers. The activation examines neither the request length
// nor the capacity: it reads request byte 0 and writes response byte 0.
constexpr ArgumentRules kPowerReadingRules{kNeedsAll, kQueryParamLen, UINT32_MAX,
                                           sizeof(PowerReadingRecord)};
constexpr ArgumentRules kGetPowerLimitRules{kNeedsAll, kQueryParamLen, UINT32_MAX,
                                            sizeof(PowerLimitRecord)};
constexpr ArgumentRules kSetPowerLimitRules{kNeedsAll, sizeof(PowerLimitRecord), UINT32_MAX,
                                            sizeof(PowerLimitRecord)};
constexpr ArgumentRules kActivationRules{kNeedsAll};

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t IPMIGetPowerReading(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp) {
    return runCommand(kPowerReadingRules, len, capacity, req, resp, [&] {
        return queryPower(ipmi::oem::kSubPowerReading, req, resp, sizeof(PowerReadingRecord),
                          kReadingAnswerLen, [](uint8_t *record, const uint8_t *answer) {
                              // The answer's fields are the record's from byte 1 on, in
                              // the same order and byte order.
                              std::memcpy(record + offsetof(PowerReadingRecord, currentPower),
                                          answer + pm::kReadingFirstField,
                                          kReadingAnswerLen - pm::kReadingFirstField);
                          });
    });
}

GSENSOR_API int32_t IPMIGetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp) {
    return runCommand(kGetPowerLimitRules, len, capacity, req, resp, [&] {
        return queryPower(ipmi::oem::kSubGetPowerLimit, req, resp, sizeof(PowerLimitRecord),
                          kGetLimitAnswerLen, [](uint8_t *record, const uint8_t *answer) {
                              // Actions, limit, correction time; two reserved bytes; the
                              // sampling period.
                              std::memcpy(record + offsetof(PowerLimitRecord, exceptionActions),
                                          answer + pm::kLimitActionsByte, pm::kLimitFieldBytes);
                              std::memcpy(record + offsetof(PowerLimitRecord, samplingPeriod),
                                          answer + pm::kLimitSamplingByte, 2);
                          });
    });
}

GSENSOR_API int32_t IPMISetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp) {
    return runCommand(kSetPowerLimitRules, len, capacity, req, resp, [&] {
        // The record's actions, limit and correction time, two reserved zeros, the
        // sampling period.
        uint8_t request[kSetLimitRequestLen] = {};
        putEnvelope(request, ipmi::oem::kSubSetPowerLimit);
        std::memcpy(request + pm::kSetLimitActionsByte,
                    req + offsetof(PowerLimitRecord, exceptionActions), pm::kLimitFieldBytes);
        std::memcpy(request + pm::kSetLimitSamplingByte,
                    req + offsetof(PowerLimitRecord, samplingPeriod), 2);

        IpmiExchange ex;
        if (!exchangePower(request, sizeof request, ex))
            return Answer::failed(STATUS_FAILED);

        // Only byte 0 is ours: a caller that passes one record as request and response
        // gets it back with the completion code.
        resp[0] = ex.answer[0];
        if (ex.completionCode() != CompletionCode::Ok)
            return Answer::withLength(STATUS_COMPLETION_CODE, sizeof(PowerLimitRecord));
        return Answer::withLength(
            ex.answerLen == kSetLimitAnswerLen ? STATUS_OK : STATUS_SIZE_MISMATCH,
            sizeof(PowerLimitRecord));
    });
}

GSENSOR_API int32_t IPMIActivatePowerLimitFeature(uint32_t *len, uint32_t capacity,
                                                  const uint8_t *req, uint8_t *resp) {
    return runCommand(kActivationRules, len, capacity, req, resp, [&] {
        uint8_t value = req[0];
        if (value != kActivateOff && value != kActivateOn && value != kActivationQuery)
            return Answer::failed(STATUS_INVALID_ARGUMENT);

        uint8_t request[pm::kActivateRequestBytes];
        uint32_t requestLen;
        if (value == kActivationQuery) {
            requestLen =
                static_cast<uint32_t>(putEnvelope(request, ipmi::oem::kSubActivationState));
        } else {
            size_t n = putEnvelope(request, ipmi::oem::kSubActivate);
            request[n] = value;
            requestLen = static_cast<uint32_t>(n + 1);
        }

        IpmiExchange ex;
        if (!exchangePower(request, requestLen, ex))
            return Answer::failed(STATUS_FAILED);

        if (ex.completionCode() != CompletionCode::Ok) {
            resp[0] = ex.answer[0];
            return Answer::withLength(STATUS_COMPLETION_CODE, 1);
        }
        if (ex.answerLen != kActivateAnswerLen)
            return Answer::withLength(STATUS_SIZE_MISMATCH, 1);
        resp[0] = ex.answer[kAnswerData];
        return Answer::ok(1);
    });
}

}  // extern "C"
