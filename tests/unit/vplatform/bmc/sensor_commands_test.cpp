// Live sensor answers of the virtual BMC: readings, thresholds, present sensors.
#include <gtest/gtest.h>

#include "ipmi_helpers.hpp"
#include "library_state.hpp"

namespace {

using namespace vplatform_test;

// Asks the virtual BMC for readings, thresholds, present sensors and supply information, and
// checks the raw answers along with the codes for bad requests. The fixture mixes sensors whose
// presence bit is set, clear or not applicable, so the present-sensor list has something to leave
// out. Answers are worked out from the server's state at each request, so a test can alter a
// sensor and ask again without installing a new server.
class Sensors : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("TEMP")
            .number(0x10)
            .type(0x01)
            .readingType(0x01)
            .thresholds({0x38, 0, 0, 0, 80, 90, 95})
            .reading(45)
            .state(0x0008);
        s.fullSensor("CPU1_PRS").number(0x20).type(0x07).readingType(0x6F).state(0x0080);
        s.fullSensor("CPU2_PRS").number(0x21).type(0x07).readingType(0x6F).state(0x0001);
        // One record covers the numbers 0x30 to 0x32, each with its own state.
        s.compactSensor("HDD")
            .number(0x30)
            .type(0x0D)
            .readingType(0x6F)
            .shareCount(3)
            .shareState(0, 0x0001)
            .shareState(1, 0x0002)
            .shareState(2, 0x0003);
        s.fullSensor("PSU_AVAIL").number(0x40).type(0x08).readingType(0x08).state(0x0002);
        s.fruLocator("PSU1").entity(10, 1);
        vplatform::install(std::move(s));
    }
};

TEST_F(Sensors, ReadingFollowsTheServerLive) {
    // After the completion code come the reading, a flag byte and the state, low byte first.
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {0x10}).answer,
              (Bytes{0x00, 45, 0x40, 0x08, 0x00}));
    // Being unavailable adds 0x20 to the flag byte, turning 0x40 into 0x60; the reading and state
    // are still reported.
    vplatform::server().sensor("TEMP").reading(91).state(0x0018).unavailable();
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {0x10}).answer,
              (Bytes{0x00, 91, 0x60, 0x18, 0x00}));
    // A shared record answers for each of its numbers with that sensor's state.
    EXPECT_EQ(
        exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {0x32}).answer.at(3),
        0x03);
    // One past the shared range of three, so no sensor answers.
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {0x33}).answer,
              Bytes{0xCB});
}

TEST_F(Sensors, ThresholdsInGetSensorThresholdsOrder) {
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {0x10}).answer,
              (Bytes{0x00, 0x38, 0, 0, 0, 80, 90, 95}));
    // Sensor 0x20 exists but has no thresholds, which gives 0xCD; the unknown 0x99 gives 0xCB
    // instead.
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {0x20}).answer,
              Bytes{0xCD});
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {0x99}).answer,
              Bytes{0xCB});
    EXPECT_EQ(
        exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {0x10, 0}).answer,
        Bytes{0xC7});
}

// An absent position is left out of the request altogether, which keeps it distinct from position
// 0 and lets a test send a request that is too short.
Bytes presentRequest(uint8_t sub, std::optional<uint8_t> position = std::nullopt) {
    Bytes r{0x5E, 0x2B, 0x00, 0x04, sub};
    if (position)
        r.push_back(*position);
    return r;
}

TEST_F(Sensors, PresentSensorsAreThoseWithTheirPresenceBitSet) {
    // CPU1 (bit 7), HDD offsets 0 and 2 (bit 0), PSU availability (bit 1).
    const Exchange count =
        exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, presentRequest(0x54));
    ASSERT_EQ(count.answer.size(), 7u);
    EXPECT_EQ(Bytes(count.answer.begin(), count.answer.begin() + 6),
              (Bytes{0x00, 0x5E, 0x2B, 0x00, 0x04, 0x54}));
    // One processor, two drives and one supply make 4. CPU2 has only bit 0 set and the middle
    // drive only bit 1, so neither counts; the temperature sensor has bit 3 set and is left out
    // too.
    EXPECT_EQ(count.answer[6], 4);

    // Positions start at 0 and run through the present sensors only, skipping 0x21 and 0x31.
    // Position 4 is therefore the first one out of range.
    std::vector<uint8_t> numbers;
    for (uint8_t p = 0; p < 4; ++p) {
        const Exchange e =
            exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, presentRequest(0x55, p));
        ASSERT_EQ(e.answer.size(), 7u);
        numbers.push_back(e.answer[6]);
    }
    EXPECT_EQ(numbers, (std::vector<uint8_t>{0x20, 0x30, 0x32, 0x40}));
    EXPECT_EQ(exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, presentRequest(0x55, 4)).answer,
              Bytes{0xC9});
    EXPECT_EQ(exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, presentRequest(0x55)).answer,
              Bytes{0xC7});
    // The third byte differs from the expected header, and the request is refused with 0xCC.
    EXPECT_EQ(
        exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, Bytes{0x5E, 0x2B, 0x01, 0x04, 0x54})
            .answer,
        Bytes{0xCC});

    // Setting bit 7 makes the second processor present, and the very next count includes it.
    vplatform::server().sensor("CPU2_PRS").state(0x0080);
    EXPECT_EQ(
        exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, presentRequest(0x54)).answer.at(6), 5);
}

TEST_F(Sensors, PowerSupplyInformationByItsSensorNumber) {
    // This replaces the fixture's server, so the answers below depend on the single supply in the
    // profile text: 0x26 is known, 0x2C is not, and leaving the number out is a length error.
    vplatform::install(
        vplatform::VirtualServer::fromProfileText("psuinfo number=0x26 data=0102AB"));
    EXPECT_EQ(exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope,
                       Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48, 0x26})
                  .answer,
              (Bytes{0x00, 0x5E, 0x2B, 0x00, 0x04, 0x48, 0x01, 0x02, 0xAB}));
    EXPECT_EQ(exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope,
                       Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48, 0x2C})
                  .answer,
              Bytes{0xCB});
    EXPECT_EQ(
        exchange(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48})
            .answer,
        Bytes{0xC7});
}

}  // namespace
