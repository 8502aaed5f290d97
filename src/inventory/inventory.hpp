// Internal pieces shared by the three inventory statistics: the present-state
// caches and the way their handlers read sensors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "gsensor.h"

namespace gsensor::detail {

constexpr uint32_t kEmptyEntry = GSENSOR_PRESENT_EMPTY;
constexpr int32_t kNoSensor = -1;
constexpr uint32_t kStatRecordBytes = sizeof(StatRecord);

// Copies `count` cache entries into a provider's destination (null: nothing).
inline void copyEntries(PresentStateEntry *dst, const PresentStateEntry *cache, size_t count) {
    if (dst != nullptr)
        std::memcpy(dst, cache, count * sizeof(PresentStateEntry));
}

// Marks every entry empty, keeping the other fields.
inline void markEmpty(PresentStateEntry *entries, size_t count) {
    for (size_t i = 0; i < count; ++i)
        entries[i].id = kEmptyEntry;
}

// One present-state cache: the exported valid flag and entries, and the private
// word with the value of G_ulActiveTblChanged that the cache last saw (0 at load).
// The three caches share these steps; each keeps its own rule of when the flag
// falls and rises. Used only under the table hold.
template <size_t N>
class PresentCache {
public:
    constexpr PresentCache(int32_t &flag, PresentStateEntry (&entries)[N])
        : flag_(flag), entries_(entries) {}

    // Built for the current table and marked valid: served as it is.
    bool reusable() const { return seen_ == G_ulActiveTblChanged && flag_ == 1; }
    // Whether the table was rebuilt since the cache last looked; the cache now
    // counts as having seen the current generation.
    bool catchUp() {
        if (seen_ == G_ulActiveTblChanged)
            return false;
        seen_ = G_ulActiveTblChanged;
        return true;
    }
    int32_t &flag() { return flag_; }
    PresentStateEntry (&entries())[N] { return entries_; }
    // Copies the entries to a provider's destination (null: nothing).
    void serve(PresentStateEntry *dst) const { copyEntries(dst, entries_, N); }

private:
    uint32_t seen_ = 0;
    int32_t &flag_;
    PresentStateEntry (&entries_)[N];
};

// The handlers' answer: the first `count` records.
inline Answer statRecordsAnswer(uint8_t *resp, const StatRecord *records, uint32_t count) {
    std::memcpy(resp, records, static_cast<size_t>(count) * kStatRecordBytes);
    return Answer::ok(count * kStatRecordBytes);
}

// A fixed text field as a terminated string: at most `field` bytes of `text`.
template <size_t N>
inline const char *terminated(char (&out)[N], const char *text, size_t field) {
    size_t n = strnlen(text, field < N - 1 ? field : N - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

// The active sensor's name, terminated within its 64-byte field.
struct SensorName {
    char text[GSENSOR_TEXT_BYTES + 1] = {};
    explicit SensorName(unsigned index) {
        terminated(text, activeSensorTable[index].info.name, GSENSOR_TEXT_BYTES);
    }
};

}  // namespace gsensor::detail
