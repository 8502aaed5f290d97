// The fan module report: its five steps in order, the presence pattern, the two
// named presence sensors that gate the LED read, and the printed records.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace {

using namespace power_fan_test;

// A record starts with eight one-byte fields, followed by the vendor text at offset 8 and the
// manufacturing time at offset 104. The offsets used in the tests below rest on this layout.
constexpr size_t kRecord = sizeof(FanStatusRecord);
constexpr size_t kResponse = GSENSOR_FAN_RESPONSE_BYTES;

// id, flag, numberOfFans, presenceState, operState, voltageState, powerState, thermalState
Bytes states(const Bytes &bytes, unsigned slot) {
    return slice(bytes, slot * kRecord, 8);
}

// Takes the eight bytes in storage order but prints the flag (byte 1) before the id (byte 0), as
// the handler does. The vendor line stays empty.
std::string recordLines(const Bytes &s, const std::string &mfgTime = "not-applicable") {
    return "----------------\n"
           "flag            : " +
           std::to_string(s[1]) + "\n" + "id              : " + std::to_string(s[0]) + "\n" +
           "number of fans  : " + std::to_string(s[2]) + "\n" +
           "presenceState   : " + std::to_string(s[3]) + "\n" +
           "operState       : " + std::to_string(s[4]) + "\n" +
           "voltageState    : " + std::to_string(s[5]) + "\n" +
           "powerState      : " + std::to_string(s[6]) + "\n" +
           "thermalState    : " + std::to_string(s[7]) + "\n" + "vendor          : \n" +
           "mfgTime         : " + mfgTime + "\n";
}

// Builds small servers sensor by sensor. Entity 29 marks a fan sensor, and its instance selects
// the record slot.
class FanStatusTest : public gsensor_test::LibraryTest {
protected:
    // Fan module `k`: a presence sensor, the named presence sensor "FAN<k>_PRSNT"
    // (the same one here) and its fault LED.
    static void addModule(vplatform::VirtualServer &s, uint8_t k, uint16_t presence, uint16_t led) {
        // The sensor number is derived from the module, 0x33 for module 3 and 0x53 for its LED, so
        // a test can tell from the call log which sensor was read.
        s.fullSensor("FAN" + std::to_string(k) + "_PRSNT")
            .number(static_cast<uint8_t>(0x30 + k))
            .entity(29, k)
            .type(0x25)
            .readingType(0x08)
            .readingMask(0x0003)
            .state(presence);
        s.fullSensor("FAN" + std::to_string(k) + "_LED")
            .number(static_cast<uint8_t>(0x50 + k))
            .entity(29, k)
            .type(0x24)
            .readingType(0x7F)
            .state(led);
    }
    // Belongs to entity 7, so it never makes a fan record; it only helps decide whether the LEDs
    // are read.
    static void addMainPower(vplatform::VirtualServer &s, uint16_t state) {
        s.fullSensor("MAIN_POWER_PRS")
            .number(0x1A)
            .entity(7, 1)
            .type(0x25)
            .readingType(0x08)
            .readingMask(0x0003)
            .state(state);
    }
    Response query() { return call(GetInfoForFANSensors, kResponse); }
};

TEST_F(FanStatusTest, RefusesNullArguments) {
    expectNullArgumentsRefused(GetInfoForFANSensors, kResponse);
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(FanStatusTest, NoFanSensorGivesTenEmptyRecords) {
    vplatform::VirtualServer s;
    s.fullSensor("CPU1_TEMP").number(0x05).entity(3, 1).type(0x01).readingType(0x01);
    addMainPower(s, 0x0002);
    vplatform::install(std::move(s));
    // A claimed capacity of 0 is accepted and the full response is still written: the handler does
    // not check the capacity, so callers must supply the whole buffer.
    Response r = call(GetInfoForFANSensors, kResponse, 0);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, kResponse);
    // The buffer was prefilled with markers, so zeros everywhere show that the handler clears all
    // the records itself.
    EXPECT_EQ(r.bytes, Bytes(kResponse, 0));
    EXPECT_TRUE(r.guardIntact);
    // The number printed matches the sensors on the server, fan or not: 2 here, and 3 in the
    // module test below.
    EXPECT_EQ(r.out, "CreateSensorCacheTable GetOperStateForFan 2\n");
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// The three words are the raw sensor states fed in; the other fields are what must come out. In
// the results, presenceState is 10 for present and 11 for absent.
struct ModuleCase {
    const char *label;
    uint16_t presence, mainPower, led;
    uint8_t presenceState, operState, powerState;
    bool ledRead;
};

class FanModule : public FanStatusTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(FanModule, FillsAndPrintsTheModulesRecord) {
    const ModuleCase &c = GetParam();
    vplatform::VirtualServer s;
    addMainPower(s, c.mainPower);
    addModule(s, 3, c.presence, c.led);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    // Slot 3 gets id 3. Voltage and thermal state are the constant 100, whatever the sensors say.
    const Bytes expected = {3, 1, 2, c.presenceState, c.operState, 100, c.powerState, 100};
    EXPECT_EQ(states(r.bytes, 3), expected);
    EXPECT_EQ(slice(r.bytes, 3 * kRecord + 8, 96), Bytes(96, 0));  // vendor
    EXPECT_EQ(textAt(r.bytes, 3 * kRecord + 104, 32), "not-applicable");
    // The text takes 14 bytes from offset 104 and its terminator sits at 118, so the rest of the
    // field, 119 to 135, must be zero.
    EXPECT_EQ(slice(r.bytes, 3 * kRecord + 119, 17), Bytes(17, 0));
    for (unsigned k : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u})
        EXPECT_EQ(slice(r.bytes, k * kRecord, kRecord), Bytes(kRecord, 0)) << "slot " << k;
    // The LED sensor is read only when both presence sensors show presence.
    EXPECT_EQ(dynamicReads(0x53), c.ledRead ? 1u : 0u);
    // The LED sensor, type 36, also passes through the presence step. The step lines are the same
    // for all cases; only the record lines follow the states.
    EXPECT_EQ(r.out,
              "GetPresenceStateForFan Cooling Device 37 / 2 / (inst 3)\n"
              "GetPresenceStateForFan Cooling Device 36 / 4 / (inst 3)\n"
              "CreateSensorCacheTable GetOperStateForFan 3\n" +
                  recordLines(expected));
}

// Presence needs bit 1 set and bit 0 clear: 0x0006 passes, while 0x0003 and 0x0000 count as
// absent. The main power word is judged alike, but a failure there costs only the operState. An
// LED word with bit 0 set, such as 0x0121, gives 1, and 0x0002 gives 3.
INSTANTIATE_TEST_SUITE_P(
    States, FanModule,
    ::testing::Values(ModuleCase{"healthy", 0x0002, 0x0002, 0x0001, 10, 1, 1, true},
                      ModuleCase{"led_not_off", 0x0002, 0x0002, 0x0002, 10, 3, 1, true},
                      ModuleCase{"presence_with_higher_bits", 0x0006, 0x0002, 0x0121, 10, 1, 1,
                                 true},
                      ModuleCase{"main_power_absent", 0x0002, 0x0001, 0x0001, 10, 0, 1, false},
                      ModuleCase{"main_power_both_bits", 0x0002, 0x0003, 0x0001, 10, 0, 1, false},
                      ModuleCase{"fan_absent", 0x0001, 0x0002, 0x0001, 11, 0, 3, false},
                      ModuleCase{"fan_both_bits", 0x0003, 0x0002, 0x0001, 11, 0, 3, false},
                      ModuleCase{"fan_no_bits", 0x0000, 0x0002, 0x0001, 11, 0, 3, false}),
    [](const ::testing::TestParamInfo<ModuleCase> &i) { return std::string(i.param.label); });

TEST_F(FanStatusTest, UnreadableSensorsCountAsNoReading) {
    vplatform::VirtualServer s;
    addMainPower(s, 0x0002);
    addModule(s, 2, 0x0002, 0x0001);
    s.sensor("FAN2_LED").refuseReading();
    addModule(s, 4, 0x0002, 0x0001);
    s.sensor("FAN4_PRSNT").refuseReading();
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    // The refused LED costs module 2 only its operState, which stays 0; presence and power state
    // come from the presence sensor, which still answers.
    EXPECT_EQ(states(r.bytes, 2), (Bytes{2, 1, 2, 10, 0, 100, 1, 100}));
    // The presence sensor cannot be read by its table entry nor by its name: the
    // record is in use, with no presence and the operational state untouched.
    EXPECT_EQ(states(r.bytes, 4), (Bytes{4, 1, 2, 0, 0, 100, 0, 100}));
    EXPECT_NE(r.out.find("SensorName FAN4_PRSNT Does not exists \n"), std::string::npos);
}

TEST_F(FanStatusTest, MissingNamedPresenceSensorsLeaveTheRecordAlone) {
    vplatform::VirtualServer s;
    // Module 5's presence sensor is not named FAN5_PRSNT; no MAIN_POWER_PRS at first.
    s.fullSensor("FAN5_PRESENCE")
        .number(0x35)
        .entity(29, 5)
        .type(0x25)
        .readingType(0x08)
        .state(0x0002);
    s.fullSensor("FAN5_LED").number(0x55).entity(29, 5).type(0x24).readingType(0x7F).state(1);
    addModule(s, 1, 0x0002, 0x0001);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_NE(r.out.find("Error - Sensor FAN5_PRSNT not available \n"), std::string::npos);
    EXPECT_NE(r.out.find("Error - Sensor MAIN_POWER_PRS not available \n"), std::string::npos);
    // Presence is found through entity and type, so module 5 still reports 10. Only the LED step
    // looks the sensor up by name, and there it fails.
    EXPECT_EQ(states(r.bytes, 5), (Bytes{5, 1, 2, 10, 0, 100, 1, 100}));
    EXPECT_EQ(states(r.bytes, 1), (Bytes{1, 1, 2, 10, 0, 100, 1, 100}));
    // Each module misses one half of the condition for reading its LED: module 5 has no sensor of
    // its own name, and module 1 has no main power sensor to go with it.
    EXPECT_EQ(dynamicReads(0x55), 0u);
    EXPECT_EQ(dynamicReads(0x51), 0u);
}

TEST_F(FanStatusTest, OnlyLedsOfModulesOneToSixAreRead) {
    vplatform::VirtualServer s;
    addMainPower(s, 0x0002);
    // All three LEDs hold 0x0002, which gives operState 3 when read. Module 6 therefore shows 3,
    // while 0 and 7, outside the range, keep 0.
    for (uint8_t k : {0, 6, 7})
        addModule(s, k, 0x0002, 0x0002);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(states(r.bytes, 6), (Bytes{6, 1, 2, 10, 3, 100, 1, 100}));
    for (uint8_t k : {0, 7})
        EXPECT_EQ(states(r.bytes, k), (Bytes{k, 1, 2, 10, 0, 100, 1, 100})) << int(k);
    EXPECT_EQ(dynamicReads(0x50), 0u);
    EXPECT_EQ(dynamicReads(0x57), 0u);
}

TEST_F(FanStatusTest, AnLedWithoutAPresenceSensorStillMakesARecord) {
    vplatform::VirtualServer s;
    addMainPower(s, 0x0002);
    // "FAN2_PRSNT" exists by name but belongs to another entity.
    s.fullSensor("FAN2_PRSNT").number(0x32).entity(7, 1).type(0x25).readingType(0x08).state(2);
    s.fullSensor("FAN2_LED").number(0x52).entity(29, 2).type(0x24).readingType(0x7F).state(1);
    vplatform::install(std::move(s));
    Response r = query();
    // The LED alone puts the record in use, but without a presence sensor in entity 29 the fan
    // count, presence and power state stay 0. The operState is still 1, because the lookup by name
    // finds FAN2_PRSNT whatever its entity.
    EXPECT_EQ(states(r.bytes, 2), (Bytes{2, 1, 0, 0, 1, 100, 0, 100}));
    EXPECT_EQ(textAt(r.bytes, 2 * kRecord + 104, 32), "not-applicable");
}

TEST_F(FanStatusTest, PresenceSensorsWithoutASlotAreIgnored) {
    vplatform::VirtualServer s;
    addMainPower(s, 0x0002);
    addModule(s, 9, 0x0002, 0x0001);
    for (uint8_t k : {10, 11, 200, 255}) {
        // Slots run from 0 to 9, so none of these instances has one. The remainder keeps the
        // sensor numbers distinct and within a byte: 200 gives 0x68 and 255 gives 0x6F.
        s.fullSensor("FAR" + std::to_string(k))
            .number(static_cast<uint8_t>(0x60 + k % 16))
            .entity(29, k)
            .type(0x25)
            .readingType(0x08)
            .state(0x0002);
    }
    vplatform::install(std::move(s));
    // The step is called directly, without the handler that clears the response, so the test
    // supplies zeroed records. The extra bytes lie where record 10 would begin and catch a write
    // one slot too far.
    Bytes records(kResponse + kGuardBytes, 0);
    const std::string out =
        gsensor_test::captureStdout([&] { EXPECT_EQ(GetPresenceStateForFan(records.data()), 0); });
    // The sensor is still visited and printed; it is only the record that is skipped.
    EXPECT_NE(out.find("(inst 255)"), std::string::npos);
    EXPECT_EQ(slice(records, kResponse, kGuardBytes), Bytes(kGuardBytes, 0));
    // Voltage, thermal and operational state are 0 because only the presence step has run.
    EXPECT_EQ(states(records, 9), (Bytes{9, 1, 2, 10, 0, 0, 1, 0}));
    EXPECT_EQ(slice(records, 0, 9 * kRecord), Bytes(9 * kRecord, 0));
}

TEST_F(FanStatusTest, ConstantStepsTouchOnlyRecordsInUse) {
    Bytes records(kResponse, 0);
    records[4 * kRecord + 1] = 1;  // flag of record 4
    // Any non-zero flag counts as in use, and the value 2 must survive rather than be turned into
    // 1.
    records[7 * kRecord + 1] = 2;  // any non-zero flag
    // Shows that the FRU step fills in the manufacturing time without clearing the vendor text
    // next to it.
    records[7 * kRecord + 8] = 'V';
    EXPECT_EQ(GetThermalStateForFan(records.data()), 0);
    EXPECT_EQ(GetVoltageStateForFan(records.data()), 0);
    EXPECT_EQ(GetFRUInfoForFan(records.data()), 0);
    Bytes expected(kResponse, 0);
    for (unsigned k : {4u, 7u}) {
        expected[k * kRecord + 1] = k == 4 ? 1 : 2;
        expected[k * kRecord + 5] = 100;
        expected[k * kRecord + 7] = 100;
        const std::string text = "not-applicable";
        std::copy(text.begin(), text.end(),
                  expected.begin() + static_cast<long>(k * kRecord + 104));
    }
    expected[7 * kRecord + 8] = 'V';  // vendor untouched
    EXPECT_EQ(records, expected);
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(FanStatusTest, DefaultServerHasFiveModulesAndOneAbsent) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    for (uint8_t k = 1; k <= 5; ++k)
        EXPECT_EQ(states(r.bytes, k), (Bytes{k, 1, 2, 10, 1, 100, 1, 100})) << int(k);
    // The absent sixth module still gets a record, with presence 11, power state 3 and no
    // operational state.
    EXPECT_EQ(states(r.bytes, 6), (Bytes{6, 1, 2, 11, 0, 100, 3, 100}));
    EXPECT_EQ(slice(r.bytes, 0, kRecord), Bytes(kRecord, 0));
    EXPECT_EQ(slice(r.bytes, 7 * kRecord, 3 * kRecord), Bytes(3 * kRecord, 0));
    EXPECT_EQ(dynamicReads(0x41), 0u);  // FAN6_LED: its module is absent
}

}  // namespace
