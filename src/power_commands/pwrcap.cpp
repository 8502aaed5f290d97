// Power-capping requests, passed to the platform's power-capping library as they
// come. The library's records are its own; only their sizes are ours to know.
#include <cstring>

#include "common/handler_rules.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "pwrcap.h"

namespace gsensor::detail {
namespace {

constexpr int kPwrcapOk = 0;

// The control status record always goes out as format 2, whatever the library says.
constexpr size_t kControlStatusFormatOffset = 4;
constexpr uint32_t kControlStatusFormat = 2;
// The control data record is asked for in layout 2.
constexpr uint8_t kControlDataLayout = 2;

// The three gets need the length and the response, nothing else; the two sets
// are passed on as they come (their results are the library's own).
constexpr ArgumentRules kPwrcapGetRules{kNeedsLenResp};

static_assert(GSENSOR_PWRCAP_STATE_BYTES ==
                  PWRCAP_CAP_BOUNDS_BYTES + PWRCAP_ACTIVATION_STATUS_BYTES,
              "power state layout");
static_assert(GSENSOR_PWRCAP_CONTROL_STATUS_BYTES == PWRCAP_CONTROL_STATUS_MAX_BYTES,
              "control status size");
static_assert(GSENSOR_PWRCAP_CONTROL_DATA_BYTES == PWRCAP_CONTROL_DATA_MAX_BYTES,
              "control data size");

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t PwrCapGetPowerStateData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp) {
    return runCommand(kPwrcapGetRules, len, capacity, req, resp, [&] {
        // Zeroed so that a library that fills less leaves zeros, not stack contents.
        uint8_t status[PWRCAP_ACTIVATION_STATUS_BYTES] = {};
        uint8_t bounds[PWRCAP_CAP_BOUNDS_BYTES] = {};
        int statusResult = pwrcap_get_activation_status(status);
        int boundsResult = pwrcap_get_cap_bounds(bounds);
        if (statusResult != kPwrcapOk || boundsResult != kPwrcapOk)
            return Answer::failed(STATUS_FAILED);
        std::memcpy(resp, bounds, sizeof bounds);
        std::memcpy(resp + sizeof bounds, status, sizeof status);
        return Answer::ok(GSENSOR_PWRCAP_STATE_BYTES);
    });
}

GSENSOR_API int32_t PwrCapGetPwrCntrlStatus(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp) {
    return runCommand(kPwrcapGetRules, len, capacity, req, resp, [&] {
        if (pwrcap_get_pwr_ctrl_status(resp) != kPwrcapOk)
            return Answer::failed(STATUS_FAILED);
        putLe32(resp + kControlStatusFormatOffset, kControlStatusFormat);
        return Answer::ok(GSENSOR_PWRCAP_CONTROL_STATUS_BYTES);
    });
}

GSENSOR_API int32_t PwrcapGetPowerControlData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                              uint8_t *resp) {
    return runCommand(kPwrcapGetRules, len, capacity, req, resp, [&] {
        resp[0] = kControlDataLayout;
        if (pwrcap_get_pwr_ctrl_data(resp) != kPwrcapOk)
            return Answer::failed(STATUS_FAILED);
        return Answer::ok(GSENSOR_PWRCAP_CONTROL_DATA_BYTES);
    });
}

// The set results keep the library's own meaning; the caller reads them so.
GSENSOR_API int32_t PwrcapSetPowerControlData(uint32_t *, uint32_t, const uint8_t *req, uint8_t *) {
    return pwrcap_set_blade_config(req);
}

GSENSOR_API int32_t PwrcapSetFeaturePolicy(uint32_t *, uint32_t, const uint8_t *req, uint8_t *) {
    return pwrcap_activate_limit(req);
}

}  // extern "C"
