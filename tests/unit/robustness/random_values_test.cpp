// The pure decoders over random values and random records: each writes at most
// its longest text and answers one of its documented codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gsensor.h"
#include "random_platform.hpp"

namespace {

using namespace robust;

// Feeds seeded random numbers and records to the LED decoders, the two bit tests and
// MakeToEventData, and judges each answer by a rule rather than by a stored result per input. The
// decoders are driven from a table that lists every code they may return with its text. The loops
// stop at the first failure, and the fixed seeds make that failure repeat.
constexpr unsigned kValuesSeed = 0x6B5E2000;
constexpr unsigned kValues = 5000;
constexpr unsigned kRecords = 2000;

struct Decoder {
    const char *name;
    int (*decode)(int value, char *text);
    std::vector<std::pair<int, const char *>> outcomes;  // result code and its text
};

const Decoder kDecoders[] = {
    {"OEMGetLEDState",
     OEMGetLEDState,
     {{2, "SLOW BLINK"}, {3, "FAST BLINK"}, {1, "ON"}, {0, "OFF"}, {-1, "UNKNOWN"}}},
    {"OEMGetLEDColor",
     OEMGetLEDColor,
     {{0, "RED"}, {1, "BLUE"}, {2, "AMBER"}, {3, "GREEN"}, {-1, "UNKNOWN"}}},
    {"OEMGetLEDFaultState",
     OEMGetLEDFaultState,
     {{1, "Degraded"}, {0, "On Line"}, {-1, "UNKNOWN"}}},
};

// Mostly LED state words with few bits set, sometimes any 32-bit value.
int randomStateWord(Rng &rng) {
    if (chance(rng, 0.3))
        return static_cast<int>(rng());
    int value = 0;
    // Draws may repeat, so n draws set at most n bits: 3, 3 and 7 give 0x88. No draws give 0.
    for (unsigned n = pick(rng, 0, 4); n > 0; --n)
        value |= 1 << pick(rng, 0, 15);
    return value;
}

class RandomValues : public gsensor_test::LibraryTest {};

TEST_F(RandomValues, LedDecodersWriteOnlyTheirTextAndCode) {
    Rng rng(kValuesSeed);
    for (unsigned i = 0; i < kValues && !HasFailure(); ++i) {
        const int value = randomStateWord(rng);
        for (const Decoder &d : kDecoders) {
            size_t longest = 0;
            for (const auto &o : d.outcomes)
                longest = std::max(longest, std::strlen(o.second) + 1);
            // Room for the longest text and its terminator: "SLOW BLINK" needs 11 bytes, so
            // writing a twelfth changes the guard.
            Guarded text(longest);
            const int code = d.decode(value, text.text());
            SCOPED_TRACE(std::string(d.name) + " of " + std::to_string(value));
            EXPECT_TRUE(text.guardIntact());
            const auto match = std::find_if(d.outcomes.begin(), d.outcomes.end(),
                                            [code](const auto &o) { return o.first == code; });
            // This must be an ASSERT, because the next line dereferences match.
            ASSERT_NE(match, d.outcomes.end()) << "code " << code;
            // Comparing the terminator too catches a longer text that merely starts with the right
            // one.
            EXPECT_EQ(std::memcmp(text.text(), match->second, std::strlen(match->second) + 1), 0);
        }
        const int mask = static_cast<int>(rng());
        const int one = IsOneBitSetOnly(value, mask);
        // Bits above 15 do not count: 0x10004 is reduced to 0x4, which is one bit.
        const unsigned bits = static_cast<unsigned>(value & mask) & 0xFFFFu;
        // Subtracting 1 and masking clears the lowest set bit: 0x0C & 0x0B leaves 0x08, so the
        // answer is 0. Zero needs its own test.
        EXPECT_EQ(one, bits != 0 && (bits & (bits - 1)) == 0 ? 1 : 0);
        // Bit numbers outside 0-31 are the caller's mistake, never undefined behaviour.
        const int set = IsThisBitSet(value, static_cast<int>(pick(rng, 0, 47)) - 8);
        // The bit number runs from -8 to 39, so just the form of the answer is checked.
        EXPECT_TRUE(set == 0 || set == 1);
    }
}

TEST_F(RandomValues, EventOffsetOfAnyRecordAndStateIsAnOffset) {
    Rng rng(kValuesSeed + 1);
    constexpr uint8_t kReadingTypes[] = {0x6F, 0x6F, 0x6F, 0x01, 0x03, 0x7F};
    constexpr uint8_t kSensorTypes[] = {0x07, 0x08, 0x0C, 0x0D, 0x15, 0x29, 0x01, 0x25};
    for (unsigned i = 0; i < kRecords && !HasFailure(); ++i) {
        // Exactly 64 bytes on the heap: a read past the record is the sanitizer's.
        Bytes sdr = randomBytes(rng, GSENSOR_SDR_BYTES);
        if (chance(rng, 0.8)) {
            sdr[3] = 0x01;
            sdr[12] = oneOf(rng, kSensorTypes);
            sdr[13] = oneOf(rng, kReadingTypes);
        }
        const int state = chance(rng, 0.5) ? randomStateWord(rng) : static_cast<int>(rng());
        const uint16_t event = MakeToEventData(sdr.data(), state);
        EXPECT_LE(event, 15) << "state " << state;
        // Bit 15 is masked out, so a state of 0x8000 must also give offset 0. Reading type 0x6F is
        // exempt.
        if ((state & 0x7FFF) == 0 && sdr[13] != 0x6F) {
            EXPECT_EQ(event, 0) << "state " << state;
        }
    }
}

}  // namespace
