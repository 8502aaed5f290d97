// The retry pattern of the library's IPMI request handlers: up to three attempts,
// a pause of 500000 us after every attempt that did not succeed (the third
// included); the attempt that succeeds ends the loop at once.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ipmi/ipmi.hpp"
#include "ipmi_transport.h"

namespace gsensor::detail {

namespace ipmi = gsensor::ipmi;
using ipmi::CompletionCode;

constexpr int kExchangeAttempts = 3;
constexpr useconds_t kExchangePauseUs = 500000;

// The last attempt of an exchange: transport result and answer.
struct IpmiExchange {
    int transport = 1;
    uint32_t answerLen = 0;
    uint8_t answer[IPMI_TRANSPORT_MAX_RESPONSE];

    ipmi::CompletionCode completionCode() const { return ipmi::completionCodeOf(answer[0]); }
};

// Attempts that end an exchange, for exchangeWithRetry.
// An answer arrived with completion code 0x00.
inline bool answeredOk(const IpmiExchange &e) {
    return e.transport == 0 && e.completionCode() == CompletionCode::Ok;
}
// An answer arrived and the BMC was not busy: its code, whatever it is, decides.
inline bool answeredNotBusy(const IpmiExchange &e) {
    return e.transport == 0 && e.completionCode() != CompletionCode::NodeBusy;
}

// When the answer buffer and length word are zeroed.
enum class AnswerClearing {
    BeforeFirstAttempt,  // once: a short answer may keep bytes of an earlier attempt
    BeforeEachAttempt,   // every answer is read over zeros
};

// `finished(const IpmiExchange&)` tells whether an attempt ends the exchange.
// Returns true when an attempt finished it; `ex` then holds that attempt, and
// otherwise the third one.
template <typename Finished>
bool exchangeWithRetry(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                       IpmiExchange &ex, Finished finished,
                       AnswerClearing clearing = AnswerClearing::BeforeFirstAttempt) {
    for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
        if (attempt == 0 || clearing == AnswerClearing::BeforeEachAttempt) {
            std::memset(ex.answer, 0, sizeof ex.answer);
            ex.answerLen = 0;
        }
        ex.transport = IPMI_DoIPMICmd(netFn, cmd, req, reqLen, ex.answer, &ex.answerLen);
        if (finished(static_cast<const IpmiExchange &>(ex)))
            return true;
        usleep(kExchangePauseUs);
    }
    return false;
}

}  // namespace gsensor::detail
