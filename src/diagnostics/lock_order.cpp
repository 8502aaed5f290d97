// The debug builds' check of the lock order (common/lock_order.hpp).
#include "common/lock_order.hpp"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

namespace gsensor::detail {
namespace {

// The ranks this thread holds, one bit each.
thread_local unsigned heldRanks;

unsigned bitOf(LockRank rank) {
    return 1u << static_cast<unsigned>(rank);
}

}  // namespace

void noteLocking(LockRank rank) {
    const unsigned later = ~(bitOf(rank) | (bitOf(rank) - 1));
    if ((heldRanks & later) != 0) {
        std::fprintf(stderr, "libgsensor: lock of rank %u taken while holding ranks 0x%x\n",
                     static_cast<unsigned>(rank), heldRanks);
        std::abort();
    }
    heldRanks |= bitOf(rank);
}

void noteUnlocked(LockRank rank) {
    heldRanks &= ~bitOf(rank);
}

}  // namespace gsensor::detail
#endif
