// gsensor.h as a C++ caller includes it: it must compile under C++11 and up,
// give C linkage (a mangled name would not link here) and keep its records
// trivially copyable standard-layout types, as callers copy them bytewise. The
// same for gsensor-vplatform.h.
#include "gsensor-vplatform.h"
#include "gsensor.h"

#include <cstdio>
#include <string>
#include <type_traits>

namespace {

template <typename T>
constexpr bool isByteRecord() {
    return std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value;
}

static_assert(isByteRecord<SdrCacheEntry>(), "SdrCacheEntry");
static_assert(isByteRecord<ActiveSensorEntry>(), "ActiveSensorEntry");
static_assert(isByteRecord<SensorInfo>(), "SensorInfo");
static_assert(isByteRecord<SensorCacheEntry>(), "SensorCacheEntry");
static_assert(isByteRecord<PowerReadingRecord>(), "PowerReadingRecord");
static_assert(isByteRecord<PowerLimitRecord>(), "PowerLimitRecord");
static_assert(std::is_same<decltype(&GetActiveSensors), GSensorHandler *>::value,
              "GetActiveSensors follows the handler shape");
static_assert(isByteRecord<gsensor_vplatform_lan_options>(), "gsensor_vplatform_lan_options");

}  // namespace

int main() {
    GSensorHandler *volatile handler = &GetActiveSensors;
    const void *volatile table = activeTable;
    if (handler == nullptr || table == nullptr) {
        std::puts("FAIL: unresolved library symbols");
        return 1;
    }
    if (std::string(gsensor_vplatform_status_text(GSENSOR_VPLATFORM_ERR_ARGUMENT)) !=
        "invalid argument") {
        std::puts("FAIL: gsensor_vplatform_status_text");
        return 1;
    }
    std::puts("header usable from C++");
    return 0;
}
