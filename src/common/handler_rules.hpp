// The rules that every request handler states as one row, and the runner of the
// command handlers (those that touch no table). Query handlers run through the
// twin in active_sensors/handler_runner.hpp, which adds the attachment and the
// table build; the recipe for a new handler is there.
//
// A handler's four arguments are tested in one order, by its row:
//   1. the pointers it needs: a missing one returns STATUS_INVALID_ARGUMENT;
//   2. the request length *len on entry: outside its range, STATUS_INVALID_REQUEST;
//   3. the capacity: outside its range, the row's capacity status;
//   4. the request's content, where the row names a test for it.
// Then the handler's body runs and gives an Answer; the runner writes *len from it
// (on STATUS_OK, and on the other statuses where the Answer says so).
#pragma once

#include <cstdint>

#include "common/diagnostics.hpp"
#include "gsensor.h"

namespace gsensor::detail {

// Pointers a handler needs, as a mask.
enum Needs : uint8_t {
    kNeedsNothing = 0,
    kNeedsLen = 1,
    kNeedsReq = 2,
    kNeedsResp = 4,
    kNeedsLenResp = kNeedsLen | kNeedsResp,
    kNeedsAll = kNeedsLen | kNeedsReq | kNeedsResp,
};

struct ArgumentRules {
    uint8_t needs = kNeedsAll;
    // *len on entry; tested only when the length pointer is needed.
    uint32_t minRequest = 0;
    uint32_t maxRequest = UINT32_MAX;
    uint32_t minCapacity = 0;
    uint32_t maxCapacity = UINT32_MAX;
    int32_t capacityStatus = STATUS_INVALID_REQUEST;
    // A line printed (with a newline) when a pointer is missing, or nullptr.
    const char *missingPointerLine = nullptr;
    // A test of the request's content, after the length: STATUS_OK or the status
    // to refuse it with; nullptr when the content is the body's business.
    int32_t (*checkRequest)(const uint8_t *req) = nullptr;
};

// What a handler's body answers: a status and the response length. The length is
// written on STATUS_OK, and on another status only when `lengthOnFailure` says so.
struct Answer {
    int32_t status = STATUS_FAILED;
    uint32_t length = 0;
    bool lengthOnFailure = false;
    // A diagnostic line printed once the handler's attachment has ended, or nullptr.
    const char *lineAfter = nullptr;

    static constexpr Answer ok(uint32_t length) {
        return Answer{STATUS_OK, length, false, nullptr};
    }
    // A failure that leaves *len alone.
    static constexpr Answer failed(int32_t status, const char *lineAfter = nullptr) {
        return Answer{status, 0, false, lineAfter};
    }
    // A result that writes *len whatever it is.
    static constexpr Answer withLength(int32_t status, uint32_t length) {
        return Answer{status, length, true, nullptr};
    }
};

// STATUS_OK when the arguments pass the row, else the status to return.
inline int32_t checkArguments(const ArgumentRules &rules, const uint32_t *len, uint32_t capacity,
                              const uint8_t *req, const uint8_t *resp) {
    if (((rules.needs & kNeedsLen) != 0 && len == nullptr) ||
        ((rules.needs & kNeedsReq) != 0 && req == nullptr) ||
        ((rules.needs & kNeedsResp) != 0 && resp == nullptr)) {
        if (rules.missingPointerLine != nullptr)
            gsensor::detail::diagLine(rules.missingPointerLine);
        return STATUS_INVALID_ARGUMENT;
    }
    if ((rules.needs & kNeedsLen) != 0 && (*len < rules.minRequest || *len > rules.maxRequest))
        return STATUS_INVALID_REQUEST;
    if (capacity < rules.minCapacity || capacity > rules.maxCapacity)
        return rules.capacityStatus;
    return rules.checkRequest != nullptr ? rules.checkRequest(req) : STATUS_OK;
}

// Prints the answer's line, writes *len as `answer` says and returns its status.
inline int32_t finishAnswer(const Answer &answer, uint32_t *len) {
    if (answer.lineAfter != nullptr)
        diagLine(answer.lineAfter);
    if (len != nullptr && (answer.status == STATUS_OK || answer.lengthOnFailure))
        *len = answer.length;
    return answer.status;
}

// The runner of the command handlers: the argument checks of the row, then
// `body()` (returning an Answer), then *len.
template <typename Body>
int32_t runCommand(const ArgumentRules &rules, uint32_t *len, uint32_t capacity, const uint8_t *req,
                   const uint8_t *resp, Body &&body) {
    const int32_t refused = checkArguments(rules, len, capacity, req, resp);
    if (refused != STATUS_OK)
        return refused;
    return finishAnswer(body(), len);
}

}  // namespace gsensor::detail
