// LED state word decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gsensor.h"

namespace {

// Checks how an LED state word is split into three separate groups of bits, each decoded by its
// own function into a code and a text, and checks the two bit helpers on their own. Bits 0 to 3
// hold the state, 4 to 7 the colour, 8 and 9 the fault state. A group counts only if exactly one
// of its bits is set; otherwise the code is -1 and the text UNKNOWN.
struct Decoded {
    int code;
    const char *text;
};

struct LedStateCase {
    int word;
    Decoded state, color, fault;
};

// Codes don't follow the bit order. For the state, bits 0, 1, 2 and 3 give 0, 1, 3 and 2; for the
// colour, bit 7 gives 0 and bit 4 gives 3. So 0x0288 is slow blink 2, red 0 and degraded 1.
const LedStateCase kLedCases[] = {
    {0x0000, {-1, "UNKNOWN"}, {-1, "UNKNOWN"}, {-1, "UNKNOWN"}},
    {0x0112, {1, "ON"}, {3, "GREEN"}, {0, "On Line"}},
    {0x0288, {2, "SLOW BLINK"}, {0, "RED"}, {1, "Degraded"}},
    {0x0144, {3, "FAST BLINK"}, {1, "BLUE"}, {0, "On Line"}},
    {0x0121, {0, "OFF"}, {2, "AMBER"}, {0, "On Line"}},
    // More than one bit of a group: that group alone is unknown.
    {0x0003 | 0x0010 | 0x0100, {-1, "UNKNOWN"}, {3, "GREEN"}, {0, "On Line"}},
    {0x0312, {1, "ON"}, {3, "GREEN"}, {-1, "UNKNOWN"}},
    {0x0132, {1, "ON"}, {-1, "UNKNOWN"}, {0, "On Line"}},
    // Bits 10 to 15 and above 15 are never examined.
    {0xFC12, {1, "ON"}, {3, "GREEN"}, {-1, "UNKNOWN"}},
    {0x7FFF0112, {1, "ON"}, {3, "GREEN"}, {0, "On Line"}},
};

class LedDecoding : public ::testing::TestWithParam<LedStateCase> {};

TEST_P(LedDecoding, DecodesEachGroupOnItsOwn) {
    const LedStateCase &c = GetParam();
    // Shared by the three calls, so each text must be checked before the next call overwrites it.
    char text[64];
    EXPECT_EQ(OEMGetLEDState(c.word, text), c.state.code);
    EXPECT_STREQ(text, c.state.text);
    EXPECT_EQ(OEMGetLEDColor(c.word, text), c.color.code);
    EXPECT_STREQ(text, c.color.text);
    EXPECT_EQ(OEMGetLEDFaultState(c.word, text), c.fault.code);
    EXPECT_STREQ(text, c.fault.text);
}

INSTANTIATE_TEST_SUITE_P(Words, LedDecoding, ::testing::ValuesIn(kLedCases));

TEST(LedDecoding, WritesOnlyTheTextAndItsTerminator) {
    char text[24];
    std::memset(text, '#', sizeof text);
    // Eleven bytes with the terminator, so the old text still shows wherever the new one doesn't
    // reach.
    std::memcpy(text, "FAST BLINK", 11);
    ASSERT_EQ(OEMGetLEDState(0x0002, text), 1);
    // The explicit length takes the terminator into the comparison; the next check then starts at
    // the old T in position 3.
    EXPECT_EQ(std::string(text, 3), std::string("ON\0", 3));
    EXPECT_EQ(std::string(text + 3, 8), std::string("T BLINK\0", 8));
    EXPECT_EQ(text[11], '#');

    std::memset(text, '#', sizeof text);
    OEMGetLEDColor(0, text);  // "UNKNOWN": 8 bytes
    EXPECT_STREQ(text, "UNKNOWN");
    EXPECT_EQ(text[8], '#');
    std::memset(text, '#', sizeof text);
    OEMGetLEDFaultState(0x0200, text);  // "Degraded": 9 bytes
    EXPECT_STREQ(text, "Degraded");
    EXPECT_EQ(text[9], '#');
}

// The result is 1 when value and mask share exactly one bit below bit 16. 0x18000 with a full mask
// has two bits, but bit 16 is dropped and bit 15 remains, giving 1; 0x10000 alone gives 0.
TEST(LedBits, CountsOnlyTheLowSixteenBits) {
    struct {
        int value, mask, expected;
    } cases[] = {
        {0x0001, 0x000F, 1}, {0x0003, 0x000F, 0},   {0x0000, 0x000F, 0}, {0x0030, 0x000F, 0},
        {0x8000, 0xFFFF, 1}, {0x10000, 0x10000, 0}, {-1, 0x0100, 1},     {0x18000, -1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsOneBitSetOnly(c.value, c.mask), c.expected)
            << std::hex << c.value << " & " << c.mask;
}

TEST(LedBits, ReadsAnyOfTheThirtyTwoBits) {
    EXPECT_EQ(IsThisBitSet(0x0100, 8), 1);
    EXPECT_EQ(IsThisBitSet(0x0100, 9), 0);
    // Bit 31 is the sign bit of the int argument, and must still give 1 rather than a negative
    // value.
    EXPECT_EQ(IsThisBitSet(static_cast<int>(0x80000000u), 31), 1);
    EXPECT_EQ(IsThisBitSet(-1, 0), 1);
    // Out of range: no such bit.
    EXPECT_EQ(IsThisBitSet(-1, 32), 0);
    EXPECT_EQ(IsThisBitSet(-1, -1), 0);
}

}  // namespace
