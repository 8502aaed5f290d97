// The four pure mappers of the power-supply status, over one table of state words.
#include <gtest/gtest.h>

#include <cstdint>

#include "gsensor.h"

namespace {

constexpr int kNa = GSENSOR_STATE_NOT_APPLICABLE;

struct MapperCase {
    uint8_t type;
    uint16_t word;
    uint8_t number;
    int power, oper, presence;
};

// Status sensors 44 and 38 of type 8; bit 0 presence, 1 failure, 2 predictive
// failure, 3 input lost, 4 input lost or out of range, 5 out of range but present.
constexpr MapperCase kDiscrete[] = {
    {8, 0x0001, 44, 1, 1, 10},       // present, healthy
    {8, 0x0001, 38, 1, 1, 10},       // the other status sensor
    {8, 0xFFFF, 44, 0, 0, 0},        // no reading
    {8, 0x0000, 44, 1, 0, 11},       // absent: oper looks at presence first
    {8, 0x0003, 44, 9, 2, 10},       // failure alone
    {8, 0x0002, 44, 9, 0, 11},       // failure, absent: power ignores presence
    {8, 0x0013, 44, 1, 1, 10},       // failure with input lost/out of range is no plain failure
    {8, 0x0023, 38, 1, 1, 10},       // ... nor with out of range but present
    {8, 0x0007, 44, 8, 1, 10},       // ... nor with predictive failure
    {8, 0x000B, 44, 9, 2, 10},       // failure outranks input lost (bit 3 is not a cause)
    {8, 0x0009, 44, 3, 4, 10},       // input lost
    {8, 0x000D, 44, 3, 4, 10},       // input lost outranks predictive failure
    {8, 0x0005, 44, 8, 1, 10},       // predictive failure
    {8, 0x0011, 44, 1, 1, 10},       // input lost or out of range alone: no rule
    {8, 0xFFFE, 44, 3, 0, 11},       // everything but presence
    {8, 0x0001, 45, kNa, kNa, kNa},  // other sensor number
    {8, 0x0001, 0, kNa, kNa, kNa},     {8, 0xFFFF, 0x2D, kNa, kNa, kNa},
    {2, 0x0001, 44, kNa, kNa, kNa},  // other sensor type, right number
    {0x88, 0x0001, 38, kNa, kNa, kNa},
};

TEST(PowerSupplyMappers, DiscreteMappersFollowTheirRulesInOrder) {
    for (const MapperCase &c : kDiscrete) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " word 0x" << std::hex
                                          << c.word << std::dec << " number " << int(c.number));
        EXPECT_EQ(GetPowerStateForPS(c.type, c.word, c.number), c.power);
        EXPECT_EQ(GetOperStateForPS(c.type, c.word, c.number), c.oper);
        EXPECT_EQ(GetPresenceStateForPS(c.type, c.word, c.number), c.presence);
    }
}

struct ThresholdCase {
    uint16_t word;
    int state;
};

// Bit 0 LNC, 1 LC, 2 LNR, 3 UNC, 4 UC, 5 UNR; upper outranks lower.
constexpr ThresholdCase kThreshold[] = {
    {0x0000, 1}, {0x0040, 1}, {0xFFC0, 1}, {0xFFFF, 0}, {0x0001, 5}, {0x0002, 6},
    {0x0004, 7}, {0x0008, 4}, {0x0010, 3}, {0x0020, 2}, {0x0009, 4}, {0x0006, 7},
    {0x0021, 2}, {0x0005, 7}, {0x0018, 3}, {0x000A, 4}, {0x003F, 2}, {0xFFFE, 2},
};

TEST(PowerSupplyMappers, ThresholdStateDecidesOnTheStateWordAlone) {
    const uint8_t types[] = {1, 2, 8, 0};
    const uint8_t numbers[] = {44, 38, 0x22, 0};
    for (const ThresholdCase &c : kThreshold) {
        for (uint8_t type : types) {
            for (uint8_t number : numbers) {
                EXPECT_EQ(GetThresholdStateForPS(type, c.word, number), c.state)
                    << "word 0x" << std::hex << c.word << " type " << int(type) << " number "
                    << int(number);
            }
        }
    }
}

TEST(PowerSupplyMappers, ConstantAnswers) {
    for (int instance = 0; instance < 256; ++instance)
        EXPECT_EQ(IsPSUSupported(static_cast<uint8_t>(instance)), 1);
    EXPECT_EQ(GetVoltagePwrGdState(), 0);
}

}  // namespace
