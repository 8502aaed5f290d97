// gsensor.h as a C++ caller includes it: it must compile under C++11 and up,
// give C linkage (a mangled name would not link here) and keep its records
// trivially copyable standard-layout types, as callers copy them bytewise.
#include "gsensor.h"

#include <cstdio>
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

}  // namespace

int main() {
    GSensorHandler *volatile handler = &GetActiveSensors;
    const void *volatile table = activeTable;
    if (handler == nullptr || table == nullptr) {
        std::puts("FAIL: unresolved library symbols");
        return 1;
    }
    std::puts("header usable from C++");
    return 0;
}
