// The library's lock order, checked in debug builds. Locks are ranked in the one
// order in which a thread may take them:
//   sensorCacheMutex (a table build), the table lock, sdrCacheMutex (an SDR cache
//   build), the SDR cache's published-state lock.
// A thread that takes a lock while it holds one ranked after it could deadlock
// against a thread that keeps the order; with NDEBUG unset such a take prints the
// two ranks on standard error and aborts. With NDEBUG set the checks cost nothing.
#pragma once

#include <cstdint>

namespace gsensor::detail {

enum class LockRank : uint8_t {
    SensorCache = 0,
    Table = 1,
    SdrCache = 2,
    Published = 3,
};

#ifdef NDEBUG
inline void noteLocking(LockRank) {}
inline void noteUnlocked(LockRank) {}
#else
// Before taking the lock of `rank` (aborts on a lock taken out of order).
void noteLocking(LockRank rank);
// After giving it back.
void noteUnlocked(LockRank rank);
#endif

}  // namespace gsensor::detail
