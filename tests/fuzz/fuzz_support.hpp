// Shared pieces of the fuzz targets: one-time set-up, the library's state reset
// between inputs, buffers that end at a guard page, and the checks every target
// makes on the SDR cache.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gsensor.h"
#include "library_reset.hpp"
#include "pause_hooks.hpp"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensor_fuzz {

using Bytes = std::vector<uint8_t>;

// A check the Parts make of the library failed: stop with a report, so that the
// engine keeps the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                 \
    do {                                 \
        if (!(cond))                     \
            ::gsensor_fuzz::fail(#cond); \
    } while (0)

// Once per process: only this thread's pauses are skipped (the engine's own
// watchdog sleeps for real), no call log, the library's lines out of the way.
inline void setUpOnce() {
    static bool done = false;
    if (done)
        return;
    done = true;
    vplatform::testing::interceptPausesOnlyOnThisThread();
    vplatform::setCallLog(false);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

inline void resetLibrary() {
    gsensor_testing::resetLibraryState();
}

// `size` bytes that end where an inaccessible page begins: any access past them
// faults at once. The pages are mapped once and reused.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page - 1) / page * page;
        void *m = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        base_ = static_cast<uint8_t *>(m);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0)
            std::abort();
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    // The last `size` bytes before the guard page, filled with `fill`.
    uint8_t *place(size_t size, uint8_t fill) {
        if (size > usable_)
            std::abort();
        uint8_t *p = base_ + usable_ - size;
        std::memset(p, fill, size);
        return p;
    }
    // The same, holding `bytes` (then `fill` up to `size`).
    uint8_t *place(const Bytes &bytes, size_t size, uint8_t fill) {
        uint8_t *p = place(size < bytes.size() ? bytes.size() : size, fill);
        if (!bytes.empty())
            std::memcpy(p, bytes.data(), bytes.size());
        return p;
    }

private:
    uint8_t *base_ = nullptr;
    size_t usable_ = 0;
};

// The walk hands out the data of slots 0 .. gw_numberOfSdrs, in order, then NULL.
// (An empty cache is built by the walk's first step.)
inline void checkWalk() {
    uint8_t *first = GetFirstSDR();
    const uint16_t count = gw_numberOfSdrs;
    unsigned slot = 0;
    for (uint8_t *p = first; p != nullptr; p = GetNextSDR(p)) {
        FUZZ_CHECK(slot < GSENSOR_SDR_CACHE_SLOTS);
        FUZZ_CHECK(p == sdrCacheTable[slot].data);
        ++slot;
    }
    FUZZ_CHECK(count == 0 ? slot == 0 : slot == count + 1u);
}

// Statuses of the request-handler convention.
inline bool knownStatus(int32_t s) {
    return s == STATUS_OK || s == STATUS_FAILED || s == STATUS_SIZE_MISMATCH ||
           s == STATUS_COMPLETION_CODE || s == STATUS_INVALID_ARGUMENT ||
           s == STATUS_INVALID_REQUEST || s == STATUS_OUT_OF_RANGE;
}

// What a caller must provide to a request handler: the response bytes it may
// write and the request bytes it may read whatever the length says.
struct HandlerContract {
    const char *name;
    GSensorHandler *fn;
    size_t responseBytes;
    size_t requestBytes;
    bool conventionStatus;           // returns the STATUS_ values (the set handlers do not)
    bool boundedByCapacity = false;  // writes no more than the capacity it is told
};

inline const std::vector<HandlerContract> &handlers() {
    static const std::vector<HandlerContract> list = {
        {"SensorGetInfo", SensorGetInfo, sizeof(SensorInfo), 2, true},
        {"GetActiveSensors", GetActiveSensors, sizeof activeTable, 0, true},
        {"GetSensorsWithAlarm", GetSensorsWithAlarm, GSENSOR_ALARM_RESPONSE_BYTES, 0, true},
        {"IPMIGetPowerReading", IPMIGetPowerReading, sizeof(PowerReadingRecord), 4, true},
        {"IPMIGetPowerLimit", IPMIGetPowerLimit, sizeof(PowerLimitRecord), 4, true},
        {"IPMISetPowerLimit", IPMISetPowerLimit, sizeof(PowerLimitRecord), sizeof(PowerLimitRecord),
         true},
        {"IPMIActivatePowerLimitFeature", IPMIActivatePowerLimitFeature, 1, 1, true},
        {"GetBMCInfo", GetBMCInfo, 6, 0, true},
        {"GetPowerPolicy", GetPowerPolicy, 4, 2, true},
        {"GetFanPolicy", GetFanPolicy, 2, 0, true},
        {"SetFanPolicy", SetFanPolicy, 1, 1, true},
        {"IPMIColdReset", IPMIColdReset, 0, 0, true},
        {"PwrCapGetPowerStateData", PwrCapGetPowerStateData, GSENSOR_PWRCAP_STATE_BYTES, 0, true},
        {"PwrCapGetPwrCntrlStatus", PwrCapGetPwrCntrlStatus, GSENSOR_PWRCAP_CONTROL_STATUS_BYTES, 0,
         true},
        {"PwrcapGetPowerControlData", PwrcapGetPowerControlData, GSENSOR_PWRCAP_CONTROL_DATA_BYTES,
         0, true},
        {"PwrcapSetPowerControlData", PwrcapSetPowerControlData, 0,
         GSENSOR_PWRCAP_CONTROL_DATA_BYTES, false},
        {"PwrcapSetFeaturePolicy", PwrcapSetFeaturePolicy, 0, 4, false},
        {"GetSELFullSensorInfo", GetSELFullSensorInfo, sizeof(SelFullnessRecord), 0, true},
        {"DisksInfoGet", DisksInfoGet, sizeof(DriveStatusRecord), 0, true},
        {"OEMGetLEDSensorInfo", OEMGetLEDSensorInfo, GSENSOR_LED_LIST_BYTES, 0, true, true},
        {"GetInfoForPSUSensors", GetInfoForPSUSensors, GSENSOR_PSU_STATUS_RESPONSE_BYTES, 0, true},
        {"PowerSupplyGetInfo", PowerSupplyGetInfo, GSENSOR_PSU_INVENTORY_RESPONSE_BYTES, 0, true,
         true},
        {"GetInfoForFANSensors", GetInfoForFANSensors, GSENSOR_FAN_RESPONSE_BYTES, 0, true},
        {"GetInfoForPsuFanSensors", GetInfoForPsuFanSensors, GSENSOR_FAN_RESPONSE_BYTES, 0, true},
        {"GetMemoryStats", GetMemoryStats, GSENSOR_MEMORY_RESPONSE_BYTES, 2, true},
        {"GetProcessorStats", GetProcessorStats, GSENSOR_PROCESSOR_RESPONSE_BYTES, 0, true},
        {"GetMotherboardStats", GetMotherboardStats, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, 0, true},
    };
    return list;
}

// Calls `h` with its response ending at a guard page and a request of `request`
// bytes (at least what the handler reads) ending at another one. Null pointers
// as the flags say. Checks the status and the length of a success.
inline void callAgainstGuards(const HandlerContract &h, const Bytes &request, uint32_t len,
                              uint32_t capacity, bool nullLen, bool nullReq, bool nullResp) {
    static GuardedBuffer responseArea(GSENSOR_ALARM_RESPONSE_BYTES);
    static GuardedBuffer requestArea(4096);
    const size_t reqSize = request.size() < h.requestBytes ? h.requestBytes : request.size();
    if (reqSize > 4096)
        return;
    const uint8_t *req = nullReq ? nullptr : requestArea.place(request, reqSize, 0);
    const size_t respSize =
        h.boundedByCapacity && capacity < h.responseBytes ? capacity : h.responseBytes;
    uint8_t *resp = nullResp ? nullptr : responseArea.place(respSize, 0xEE);
    uint32_t length = len;
    const int32_t status = h.fn(nullLen ? nullptr : &length, capacity, req, resp);
    if (!h.conventionStatus)
        return;
    if (!knownStatus(status)) {
        std::fprintf(stderr, "%s: status %d\n", h.name, status);
        fail("a status outside the convention");
    }
    if (status == STATUS_OK && !nullLen && h.responseBytes != 0 && length > respSize) {
        std::fprintf(stderr, "%s: length %u\n", h.name, length);
        fail("a length beyond the response");
    }
    if (status == STATUS_OK && (nullLen || (nullResp && h.responseBytes != 0))) {
        std::fprintf(stderr, "%s: success without its pointers\n", h.name);
        fail("success with a missing pointer");
    }
}

}  // namespace gsensor_fuzz
