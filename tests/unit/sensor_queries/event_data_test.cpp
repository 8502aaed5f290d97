// Event offset derivation from a sensor's state word.
#include <gtest/gtest.h>

#include <array>

#include "gsensor.h"
#include "library_state.hpp"

namespace {

struct EventCase {
    uint8_t sensorType;
    uint8_t readingType;
    uint16_t readingMask;
    int stateWord;
    uint16_t expected;
};

// A full sensor record with the bytes the derivation and the service read.
std::array<uint8_t, GSENSOR_SDR_BYTES> record(const EventCase &c) {
    std::array<uint8_t, GSENSOR_SDR_BYTES> sdr{};
    sdr[0] = 0x01;
    sdr[2] = 0x51;
    sdr[3] = 0x01;
    sdr[4] = GSENSOR_SDR_BYTES - 5;
    sdr[7] = 0x10;
    sdr[12] = c.sensorType;
    sdr[13] = c.readingType;
    sdr[18] = static_cast<uint8_t>(c.readingMask);
    sdr[19] = static_cast<uint8_t>(c.readingMask >> 8);
    return sdr;
}

const EventCase kEventCases[] = {
    // Threshold sensor: lowest state bit among 0 to 14, plus one.
    {0x01, 0x01, 0, 0x0010, 5},
    {0x01, 0x01, 0, 0x0000, 0},
    {0x01, 0x01, 0, 0x8000, 0},
    {0x01, 0x01, 0, 0x4000, 15},
    {0x01, 0x01, 0, 0x0006, 2},
    {0x01, 0x01, 0, 0x18000, 0},
    // Processor: presence bit 7 is a precondition.
    {0x07, 0x6F, 0, 0x0080, 8},
    {0x07, 0x6F, 0, 0x0081, 1},
    {0x07, 0x6F, 0, 0x0001, 0},
    {0x07, 0x6F, 0, 0x0480, 11},
    {0x07, 0x6F, 0, 0x8080, 8},
    // Power supply: presence bit 0; input lost outranks the failures.
    {0x08, 0x6F, 0, 0x0001, 1},
    {0x08, 0x6F, 0, 0x0003, 2},
    {0x08, 0x6F, 0, 0x0005, 3},
    {0x08, 0x6F, 0, 0x000F, 4},
    {0x08, 0x6F, 0, 0x0009, 4},
    {0x08, 0x6F, 0, 0x0002, 0},
    {0x08, 0x6F, 0, 0x8001, 1},
    // Memory: presence bit 6.
    {0x0C, 0x6F, 0, 0x0040, 7},
    {0x0C, 0x6F, 0, 0x0041, 1},
    {0x0C, 0x6F, 0, 0x0001, 0},
    // Drive slot and module/board: presence bit 0.
    {0x0D, 0x6F, 0, 0x0001, 1},
    {0x0D, 0x6F, 0, 0x0003, 2},
    {0x0D, 0x6F, 0, 0x0002, 0},
    {0x15, 0x6F, 0, 0x0001, 1},
    {0x15, 0x6F, 0, 0x0003, 2},
    {0x15, 0x6F, 0, 0x0002, 0},
    // Battery: nothing asserted means absent only when presence is readable.
    {0x29, 0x6F, 0x0004, 0x0000, 0},
    {0x29, 0x6F, 0x0000, 0x0000, 3},
    {0x29, 0x6F, 0x0000, 0x0004, 3},
    {0x29, 0x6F, 0x0004, 0x0001, 1},
    // The rules hold for sensor-specific sensors only.
    {0x08, 0x03, 0, 0x0002, 2},
    {0x07, 0x03, 0, 0x0001, 1},
    {0x29, 0x03, 0, 0x0000, 0},
};

class EventData : public gsensor_test::LibraryTest,
                  public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventData, GivesTheEventOffsetPlusOne) {
    const EventCase &c = GetParam();
    auto sdr = record(c);
    EXPECT_EQ(MakeToEventData(sdr.data(), c.stateWord), c.expected)
        << "type " << std::hex << int(c.sensorType) << " event " << int(c.readingType) << " state "
        << c.stateWord;
}

INSTANTIATE_TEST_SUITE_P(States, EventData, ::testing::ValuesIn(kEventCases));

}  // namespace
