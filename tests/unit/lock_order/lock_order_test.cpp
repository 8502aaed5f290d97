// The lock order check of debug builds: a lock taken while one ranked after it is
// held aborts; the order itself, nesting and giving back pass. The check is built
// here with NDEBUG unset, whatever the build type.
#undef NDEBUG
#include "diagnostics/lock_order.cpp"  // NOLINT(bugprone-suspicious-include)

#include <gtest/gtest.h>

namespace {

using gsensor::detail::LockRank;
using gsensor::detail::noteLocking;
using gsensor::detail::noteUnlocked;

TEST(LockOrder, TheOrderAndItsPrefixesPass) {
    noteLocking(LockRank::SensorCache);
    noteLocking(LockRank::Table);
    noteLocking(LockRank::SdrCache);
    noteLocking(LockRank::Published);
    noteUnlocked(LockRank::Published);
    noteUnlocked(LockRank::SdrCache);
    // Given back, a lock ranked later no longer stands in the way.
    noteUnlocked(LockRank::Table);
    noteLocking(LockRank::Table);
    noteUnlocked(LockRank::Table);
    noteUnlocked(LockRank::SensorCache);
    noteLocking(LockRank::Published);
    noteUnlocked(LockRank::Published);
}

TEST(LockOrderDeathTest, ALockTakenOutOfOrderAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            noteLocking(LockRank::SdrCache);
            noteLocking(LockRank::Table);
        },
        "lock of rank 1 taken while holding ranks 0x4");
    EXPECT_DEATH(
        {
            noteLocking(LockRank::Table);
            noteLocking(LockRank::SensorCache);
        },
        "lock of rank 0 taken while holding ranks 0x2");
}

}  // namespace
