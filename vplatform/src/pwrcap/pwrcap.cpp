// Power-capping library of the virtual platform, over the installed server's
// power-cap records. Results: 0 done, kPwrcapBadPointer for a missing buffer,
// kPwrcapBadValue for a request this library does not take; a scripted result
// that is non-zero fails the call untouched.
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

// Copies one of the server's records to `dst`; the log keeps the bytes written.
template <size_t N>
int readRecord(Fn fn, uint8_t *dst, uint8_t (PowerCapState::*field)[N]) {
    return serve(fn, kPwrcapBadValue, noArguments, [&](EntryCall &call) {
        if (dst == nullptr)
            return kPwrcapBadPointer;
        withServer([&](VirtualServer &s) {
            std::memcpy(dst, s.bmc().powerCap.*field, N);
            return 0;
        });
        if (Call *c = call.entry())
            c->answer.assign(dst, dst + N);
        return kPwrcapOk;
    });
}

// The bytes of a request, for the log.
void noteRequest(Call &c, const uint8_t *request, size_t n) {
    if (request != nullptr)
        c.request.assign(request, request + n);
}

}  // namespace
}  // namespace vplatform::detail

using namespace vplatform;
using namespace vplatform::detail;

VPLATFORM_C_API int pwrcap_get_activation_status(uint8_t *status) {
    return readRecord(Fn::pwrcap_get_activation_status, status, &PowerCapState::activationStatus);
}

VPLATFORM_C_API int pwrcap_get_cap_bounds(uint8_t *bounds) {
    return readRecord(Fn::pwrcap_get_cap_bounds, bounds, &PowerCapState::capBounds);
}

VPLATFORM_C_API int pwrcap_get_pwr_ctrl_status(uint8_t *record) {
    return readRecord(Fn::pwrcap_get_pwr_ctrl_status, record, &PowerCapState::controlStatus);
}

VPLATFORM_C_API int pwrcap_get_pwr_ctrl_data(uint8_t *record) {
    return serve(
        Fn::pwrcap_get_pwr_ctrl_data, kPwrcapBadValue, [&](Call &c) { noteRequest(c, record, 1); },
        [&](EntryCall &call) {
            if (record == nullptr)
                return kPwrcapBadPointer;
            if (record[0] != kControlDataLayout)
                return kPwrcapBadValue;
            withServer([&](VirtualServer &s) {
                std::memcpy(record, s.bmc().powerCap.controlData,
                            sizeof s.bmc().powerCap.controlData);
                return 0;
            });
            if (Call *c = call.entry())
                c->answer.assign(record, record + kBladeConfigBytes);
            return kPwrcapOk;
        });
}

// The blade configuration becomes the control data handed out next.
VPLATFORM_C_API int pwrcap_set_blade_config(const uint8_t *request) {
    return serve(
        Fn::pwrcap_set_blade_config, kPwrcapBadValue,
        [&](Call &c) { noteRequest(c, request, kBladeConfigBytes); },
        [&](EntryCall &) {
            if (request == nullptr)
                return kPwrcapBadPointer;
            withServer([&](VirtualServer &s) {
                PowerCapState &cap = s.bmc().powerCap;
                cap.lastBladeConfig.assign(request, request + kBladeConfigBytes);
                std::memcpy(cap.controlData, request, kBladeConfigBytes);
                return 0;
            });
            return kPwrcapOk;
        });
}

// Request byte 0: 1 activates the limit, 0 deactivates it; bytes 1-3 are kept.
VPLATFORM_C_API int pwrcap_activate_limit(const uint8_t *request) {
    return serve(
        Fn::pwrcap_activate_limit, kPwrcapBadValue,
        [&](Call &c) { noteRequest(c, request, kActivateLimitBytes); },
        [&](EntryCall &) {
            if (request == nullptr)
                return kPwrcapBadPointer;
            if (request[0] > 1)
                return kPwrcapBadValue;
            withServer([&](VirtualServer &s) {
                PowerCapState &cap = s.bmc().powerCap;
                cap.lastActivateLimit.assign(request, request + kActivateLimitBytes);
                cap.activationStatus[0] = request[0];
                return 0;
            });
            return kPwrcapOk;
        });
}
