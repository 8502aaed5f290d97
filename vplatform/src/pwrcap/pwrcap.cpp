// Power-capping library of the virtual platform, over the installed server's
// power-cap records. Results: 0 done, kPwrcapBadPointer for a missing buffer,
// kPwrcapBadValue for a request this library does not take; a scripted result
// (scriptResult("pwrcap_...")) that is non-zero fails the call untouched.
#include <cstring>

#include "platform_state.hpp"
#include "pwrcap.h"

namespace vplatform::detail {
namespace {

constexpr int kPwrcapOk = 0;
constexpr int kPwrcapBadPointer = -1;
constexpr int kPwrcapBadValue = -2;

// Control data are handed out in layout 2, which the caller names in byte 0.
constexpr uint8_t kControlDataLayout = 2;
constexpr size_t kBladeConfigBytes = sizeof(PowerCapState::controlData);
constexpr size_t kActivateLimitBytes = 4;

static_assert(sizeof(PowerCapState::activationStatus) == PWRCAP_ACTIVATION_STATUS_BYTES);
static_assert(sizeof(PowerCapState::capBounds) == PWRCAP_CAP_BOUNDS_BYTES);
static_assert(sizeof(PowerCapState::controlStatus) == PWRCAP_CONTROL_STATUS_MAX_BYTES);
static_assert(sizeof(PowerCapState::controlData) == PWRCAP_CONTROL_DATA_MAX_BYTES);

// Logs the call and returns its result. `in` are the bytes the caller handed over,
// `out` those written back.
int finish(const char *fn, int result, Bytes in = {}, Bytes out = {}) {
    Call call;
    call.fn = fn;
    call.request = std::move(in);
    call.answer = std::move(out);
    call.result = result;
    log(std::move(call));
    return result;
}

// Copies one of the server's records to `dst`; `fn` names the call.
template <size_t N>
int readRecord(const char *fn, uint8_t *dst, uint8_t (PowerCapState::*field)[N]) {
    if (auto scripted = takeScriptedResult(fn); scripted && *scripted != kPwrcapOk) {
        return finish(fn, *scripted);
    }
    if (dst == nullptr)
        return finish(fn, kPwrcapBadPointer);
    withServer([&](VirtualServer &s) {
        std::memcpy(dst, s.bmc().powerCap.*field, N);
        return 0;
    });
    return finish(fn, kPwrcapOk, {}, Bytes(dst, dst + N));
}

}  // namespace
}  // namespace vplatform::detail

using namespace vplatform;
using namespace vplatform::detail;

extern "C" {

int pwrcap_get_activation_status(uint8_t *status) {
    return readRecord("pwrcap_get_activation_status", status, &PowerCapState::activationStatus);
}

int pwrcap_get_cap_bounds(uint8_t *bounds) {
    return readRecord("pwrcap_get_cap_bounds", bounds, &PowerCapState::capBounds);
}

int pwrcap_get_pwr_ctrl_status(uint8_t *record) {
    return readRecord("pwrcap_get_pwr_ctrl_status", record, &PowerCapState::controlStatus);
}

int pwrcap_get_pwr_ctrl_data(uint8_t *record) {
    const char *fn = "pwrcap_get_pwr_ctrl_data";
    if (auto scripted = takeScriptedResult(fn); scripted && *scripted != kPwrcapOk) {
        return finish(fn, *scripted);
    }
    if (record == nullptr)
        return finish(fn, kPwrcapBadPointer);
    Bytes in{record[0]};
    if (record[0] != kControlDataLayout)
        return finish(fn, kPwrcapBadValue, std::move(in));
    withServer([&](VirtualServer &s) {
        std::memcpy(record, s.bmc().powerCap.controlData, sizeof s.bmc().powerCap.controlData);
        return 0;
    });
    return finish(fn, kPwrcapOk, std::move(in), Bytes(record, record + kBladeConfigBytes));
}

// The blade configuration becomes the control data handed out next.
int pwrcap_set_blade_config(const uint8_t *request) {
    const char *fn = "pwrcap_set_blade_config";
    if (request == nullptr)
        return finish(fn, kPwrcapBadPointer);
    Bytes in(request, request + kBladeConfigBytes);
    if (auto scripted = takeScriptedResult(fn); scripted && *scripted != kPwrcapOk) {
        return finish(fn, *scripted, std::move(in));
    }
    withServer([&](VirtualServer &s) {
        PowerCapState &cap = s.bmc().powerCap;
        cap.lastBladeConfig = in;
        std::memcpy(cap.controlData, request, kBladeConfigBytes);
        return 0;
    });
    return finish(fn, kPwrcapOk, std::move(in));
}

// Request byte 0: 1 activates the limit, 0 deactivates it; bytes 1-3 are kept.
int pwrcap_activate_limit(const uint8_t *request) {
    const char *fn = "pwrcap_activate_limit";
    if (request == nullptr)
        return finish(fn, kPwrcapBadPointer);
    Bytes in(request, request + kActivateLimitBytes);
    if (auto scripted = takeScriptedResult(fn); scripted && *scripted != kPwrcapOk) {
        return finish(fn, *scripted, std::move(in));
    }
    if (request[0] > 1)
        return finish(fn, kPwrcapBadValue, std::move(in));
    withServer([&](VirtualServer &s) {
        PowerCapState &cap = s.bmc().powerCap;
        cap.lastActivateLimit = in;
        cap.activationStatus[0] = request[0];
        return 0;
    });
    return finish(fn, kPwrcapOk, std::move(in));
}

}  // extern "C"
