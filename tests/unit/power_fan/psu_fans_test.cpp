// The power-supply fan report: fan sensors on power-supply entities, decided on
// the reading text alone.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace {

using namespace power_fan_test;

constexpr size_t kPsuFanRecord = sizeof(FanStatusRecord);
constexpr size_t kPsuFanResponse = GSENSOR_FAN_RESPONSE_BYTES;

// Slots are indexed by the entity instance, so supply 1 is in slot 1 and slot 0 stays empty.
Bytes recordOf(const Bytes &bytes, unsigned slot) {
    return slice(bytes, slot * kPsuFanRecord, kPsuFanRecord);
}

// id, flag, numberOfFans, presence, oper, voltage, power, thermal; texts empty.
Bytes expected(uint8_t id, uint8_t presence, uint8_t oper, uint8_t power) {
    // Starting from zeros covers the flag, the fan count and the empty texts. Voltage and thermal
    // are fixed at 100, so expected(1, 10, 1, 1) begins with 1 0 0 10 1 100 1 100.
    Bytes r(kPsuFanRecord, 0);
    const Bytes head = {id, 0, 0, presence, oper, 100, power, 100};
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

class PsuFansTest : public gsensor_test::LibraryTest {
protected:
    Response query() { return call(GetInfoForPsuFanSensors, kPsuFanResponse); }
};

TEST_F(PsuFansTest, RefusesNullArguments) {
    expectNullArgumentsRefused(GetInfoForPsuFanSensors, kPsuFanResponse);
    // The refusal has to come before any platform call, not just before the first write.
    EXPECT_TRUE(vplatform::calls().empty());
}

// Each sensor meets only one of the two conditions: FAN1_TACH has fan type 0x04 but entity 29,
// PSU1_TEMP has entity 10 but type 0x01. Neither may be reported or printed.
TEST_F(PsuFansTest, OnlyFanSensorsOfPowerSuppliesCount) {
    vplatform::VirtualServer s;
    s.fullSensor("FAN1_TACH").number(0x30).entity(29, 1).type(0x04).readingType(0x01).reading(50);
    s.fullSensor("PSU1_TEMP").number(0x27).entity(10, 1).type(0x01).readingType(0x01).reading(30);
    vplatform::install(std::move(s));
    // The claimed capacity is 0 although the full area exists. Success and the full length show
    // that the handler does not go by the capacity, so callers must supply the whole buffer.
    Response r = call(GetInfoForPsuFanSensors, kPsuFanResponse, 0);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, kPsuFanResponse);
    // Zeros instead of markers: the response is cleared even when no fan is found.
    EXPECT_EQ(r.bytes, Bytes(kPsuFanResponse, 0));
    EXPECT_TRUE(r.guardIntact);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// The reading is raw times m, so 85 with m 100 gives 8500, and raw 0xFD as two's complement gives
// -3.
struct FanCase {
    const char *label;
    uint8_t eventType;  // 1: threshold (text "<value>.00"), else discrete (empty text)
    uint8_t raw;
    int16_t m;
    bool unavailable;
    uint8_t presence, oper, power;
    // Without a reading text, the line ends after the instance and has no sensorReading part.
    std::string line;
};

class PsuFan : public PsuFansTest, public ::testing::WithParamInterface<FanCase> {};

// Three outcomes follow from the text: empty gives presence 11, oper 0, power 0; a leading "0"
// gives 10, 2, 1; anything else gives 10, 1, 1.
TEST_P(PsuFan, DecidesOnTheReadingText) {
    const FanCase &c = GetParam();
    vplatform::VirtualServer s;
    s.fullSensor("PSU1_FAN")
        .number(0x29)
        .entity(10, 1)
        .type(0x04)
        .readingType(c.eventType)
        .analogFormat(2)  // two's complement
        .linear(c.m, 0, 0, 0)
        .reading(c.raw)
        .unavailable(c.unavailable);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(recordOf(r.bytes, 1), expected(1, c.presence, c.oper, c.power));
    EXPECT_EQ(r.out, c.line);
    // Samples other slots to show that a fan fills the record of its own supply only.
    for (unsigned k : {0u, 2u, 9u})
        EXPECT_EQ(recordOf(r.bytes, k), Bytes(kPsuFanRecord, 0));
}

// The label becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, PsuFan,
    ::testing::Values(FanCase{"stopped", 0x01, 0, 1, false, 10, 2, 1,
                              "SensorName=PSU1_FAN,sensornumber=41,instance=1,sensorReading=0\n"},
                      FanCase{
                          "running", 0x01, 85, 100, false, 10, 1, 1,
                          "SensorName=PSU1_FAN,sensornumber=41,instance=1,sensorReading=8500\n"},
                      // The text decides, not the value: "-3.00" does not begin with "0".
                      FanCase{"negative", 0x01, 0xFD, 1, false, 10, 1, 1,
                              "SensorName=PSU1_FAN,sensornumber=41,instance=1,sensorReading=-3\n"},
                      FanCase{"no_text", 0x6F, 0, 1, false, 11, 0, 0,
                              "SensorName=PSU1_FAN,sensornumber=41,instance=1\n"},
                      // Never read successfully: the entry's text is still empty.
                      FanCase{"unreadable", 0x01, 85, 100, true, 11, 0, 0,
                              "SensorName=PSU1_FAN,sensornumber=41,instance=1\n"}),
    [](const ::testing::TestParamInfo<FanCase> &i) { return std::string(i.param.label); });

// Fan A alone would give 10, 2, 1 for its reading of 0. Fan B has no text, and its 11, 0, 0
// replaces that result; the two are not merged.
TEST_F(PsuFansTest, ALaterFanOfTheSupplyOverwritesTheRecord) {
    vplatform::VirtualServer s;
    s.fullSensor("PSU2_FAN_A").number(0x29).entity(10, 2).type(0x04).readingType(0x01).reading(0);
    s.fullSensor("PSU2_FAN_B").number(0x2A).entity(10, 2).type(0x04).readingType(0x6F);
    vplatform::install(std::move(s));
    Response r = query();
    EXPECT_EQ(recordOf(r.bytes, 2), expected(2, 11, 0, 0));
}

TEST_F(PsuFansTest, InstancesWithoutASlotAreOnlyPrinted) {
    vplatform::VirtualServer s;
    s.fullSensor("PSU9_FAN").number(0x29).entity(10, 9).type(0x04).readingType(0x01).reading(7);
    s.fullSensor("PSU10_FAN").number(0x2A).entity(10, 10).type(0x04).readingType(0x01).reading(7);
    s.fullSensor("PSU255_FAN").number(0x2B).entity(10, 255).type(0x04).readingType(0x6F);
    vplatform::install(std::move(s));
    // Zeroed beforehand, so any stray write outside slot 9 stands out as a non-zero byte,
    // including in the guard behind the response.
    Bytes records(kPsuFanResponse + kGuardBytes, 0);
    EXPECT_EQ(gsensor_test::captureStdout([&] { EXPECT_EQ(GetInfoForPsuFan(records.data()), 0); }),
              "SensorName=PSU9_FAN,sensornumber=41,instance=9,sensorReading=7\n"
              "SensorName=PSU10_FAN,sensornumber=42,instance=10,sensorReading=7\n"
              "SensorName=PSU255_FAN,sensornumber=43,instance=255\n");
    EXPECT_EQ(slice(records, kPsuFanResponse, kGuardBytes), Bytes(kGuardBytes, 0));
    // Instance 9 still has a slot and reads 7, hence running. Instances 10 and 255 appear in the
    // output but leave no record.
    EXPECT_EQ(recordOf(records, 9), expected(9, 10, 1, 1));
    EXPECT_EQ(slice(records, 0, 9 * kPsuFanRecord), Bytes(9 * kPsuFanRecord, 0));
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(PsuFansTest, DefaultServerHasOneRunningAndOneStoppedFan) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(recordOf(r.bytes, 1), expected(1, 10, 1, 1));
    // A stopped fan differs from a running one in oper alone, 2 instead of 1; presence and power
    // stay the same.
    EXPECT_EQ(recordOf(r.bytes, 2), expected(2, 10, 2, 1));
    EXPECT_EQ(r.out,
              "SensorName=PSU1_FAN,sensornumber=41,instance=1,sensorReading=8500\n"
              "SensorName=PSU2_FAN,sensornumber=42,instance=2,sensorReading=0\n");
}

}  // namespace
