// The power-supply status report: the sensor pass, the naming pass from the FRU
// Device Locators and the default pass for supplies not present.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace {

using namespace power_fan_test;

constexpr size_t kPsuRecord = sizeof(PsuStatusRecord);
constexpr size_t kPsuResponse = GSENSOR_PSU_STATUS_RESPONSE_BYTES;

// Field offsets of a PsuStatusRecord.
enum : size_t {
    kSupported = 0,
    kFruDevice = 1,
    kInstance = 2,
    kPower = 3,
    kOper = 4,
    kVoltage = 5,
    kThermal = 6,
    kSupplyThreshold = 7,
    kPresence = 8,
    kName = 9
};

Bytes record(const Response &r, unsigned slot) {
    return slice(r.bytes, slot * kPsuRecord, kPsuRecord);
}

// The nine state bytes of a record: supported, FRU device, instance, power, oper,
// voltage, thermal, supply threshold, presence.
Bytes states(const Response &r, unsigned slot) {
    return slice(r.bytes, slot * kPsuRecord, kName);
}

class PsuStatusTest : public gsensor_test::LibraryTest {
protected:
    Response query() { return call(GetInfoForPSUSensors, kPsuResponse); }

    // A supply with a status sensor (number 44 or 38), a voltage, a temperature and
    // an input threshold sensor.
    void addSupply(vplatform::VirtualServer &s, uint8_t instance, uint8_t statusNumber,
                   uint16_t status, uint8_t firstNumber) {
        const std::string n = "PSU" + std::to_string(instance);
        s.fullSensor(n + "_STATUS")
            .number(statusNumber)
            .entity(10, instance)
            .type(0x08)
            .readingType(0x6F)
            .readingMask(0x007F)
            .state(status);
        s.fullSensor(n + "_VOUT")
            .number(firstNumber)
            .entity(10, instance)
            .type(0x02)
            .readingType(0x01)
            .state(0x0001);  // below lower non-critical
        s.fullSensor(n + "_TEMP")
            .number(static_cast<uint8_t>(firstNumber + 1))
            .entity(10, instance)
            .type(0x01)
            .readingType(0x01)
            .state(0x0018);  // above upper critical
        s.fullSensor(n + "_PIN")
            .number(static_cast<uint8_t>(firstNumber + 2))
            .entity(10, instance)
            .type(0x08)
            .readingType(0x01)
            .state(0x0000);
    }
};

TEST_F(PsuStatusTest, RefusesNullArgumentsBeforeAttaching) {
    expectNullArgumentsRefused(GetInfoForPSUSensors, kPsuResponse);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());
}

TEST_F(PsuStatusTest, NoPowerSupplySensorGivesTenEmptyRecords) {
    vplatform::VirtualServer s;
    s.fullSensor("FAN1_TACH").number(0x30).entity(29, 1).type(0x04).readingType(0x01);
    vplatform::install(std::move(s));
    Response r = call(GetInfoForPSUSensors, kPsuResponse, 0);  // capacity is not consulted
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, kPsuResponse);
    EXPECT_EQ(r.bytes, Bytes(kPsuResponse, 0));
    EXPECT_TRUE(r.guardIntact);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(PsuStatusTest, FailedTableBuildLeavesTheResponseAlone) {
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    Response r = query();
    EXPECT_EQ(r.status, STATUS_FAILED);
    EXPECT_EQ(r.len, kUntouchedLen);
    EXPECT_EQ(r.bytes, Bytes(kPsuResponse, kMarker));
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

struct StatusCase {
    uint16_t status;
    uint8_t power, oper, presence;
    bool thresholdsKept;  // false: the default pass cleared them
};

// The status sensor's word through the mappers and the default pass.
class PsuStatusWord : public PsuStatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PsuStatusWord, FillsTheSupplysRecord) {
    const StatusCase &c = GetParam();
    vplatform::VirtualServer s;
    addSupply(s, 1, 44, c.status, 0x20);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    const uint8_t kept = c.thresholdsKept ? 1 : 0;
    // voltage LNC -> 5, temperature UC -> 3, input no threshold -> 1
    EXPECT_EQ(states(r, 1), (Bytes{1, 0, 1, c.power, c.oper, uint8_t(5 * kept), uint8_t(3 * kept),
                                   uint8_t(1 * kept), c.presence}));
    EXPECT_EQ(record(r, 0), Bytes(kPsuRecord, 0));
    EXPECT_EQ(slice(r.bytes, 2 * kPsuRecord, kPsuResponse - 2 * kPsuRecord),
              Bytes(kPsuResponse - 2 * kPsuRecord, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Words, PsuStatusWord,
    ::testing::Values(StatusCase{0x0001, 1, 1, 10, true}, StatusCase{0x0003, 9, 2, 10, true},
                      StatusCase{0x0013, 1, 1, 10, true}, StatusCase{0x000B, 9, 2, 10, true},
                      StatusCase{0x0009, 3, 4, 10, true}, StatusCase{0x0005, 8, 1, 10, true},
                      // Not present: the default pass gives input lost and no states.
                      StatusCase{0x0000, 3, 0, 11, false}, StatusCase{0x0002, 3, 0, 11, false}));

TEST_F(PsuStatusTest, UnreadableStatusSensorCountsAsNoReading) {
    vplatform::VirtualServer s;
    addSupply(s, 2, 38, 0x0001, 0x20);
    s.sensor("PSU2_STATUS").refuseReading();
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    // Presence 0 is not "detected", so the default pass applies.
    EXPECT_EQ(states(r, 2), (Bytes{1, 0, 2, 3, 0, 0, 0, 0, 0}));
}

TEST_F(PsuStatusTest, OtherDiscreteSensorsOnlyMarkTheSupply) {
    vplatform::VirtualServer s;
    s.fullSensor("PSU3_OTHER")
        .number(45)
        .entity(10, 3)
        .type(0x08)
        .readingType(0x6F)
        .readingMask(0x007F)
        .state(0x0001);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(states(r, 3), (Bytes{1, 0, 3, 3, 0, 0, 0, 0, 0}));
}

TEST_F(PsuStatusTest, ALaterSensorOfTheSupplyOverwritesAField) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 44, 0x0001, 0x20);
    s.fullSensor("PSU1_VOUT2")
        .number(0x30)
        .entity(10, 1)
        .type(0x02)
        .readingType(0x01)
        .state(0x0020);
    vplatform::install(std::move(s));
    Response r = query();
    EXPECT_EQ(r.bytes[kPsuRecord + kVoltage], 2);
}

TEST_F(PsuStatusTest, InstancesWithoutASlotAreIgnored) {
    vplatform::VirtualServer s;
    addSupply(s, 9, 44, 0x0001, 0x20);
    uint8_t number = 0x40;
    for (uint8_t instance : {10, 11, 127, 255}) {
        s.fullSensor("PSU_X" + std::to_string(instance))
            .number(number++)
            .entity(10, instance)
            .type(0x08)
            .readingType(0x6F)
            .readingMask(0x007F)
            .state(0x0001);
    }
    s.fruLocator("PSU_FAR").entity(10, 10).fruDevice(7);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_TRUE(r.guardIntact);
    EXPECT_EQ(states(r, 9), (Bytes{1, 0, 9, 1, 1, 5, 3, 1, 10}));
    EXPECT_EQ(slice(r.bytes, 0, 9 * kPsuRecord), Bytes(9 * kPsuRecord, 0));
}

struct NameCase {
    const char *label;
    Bytes idString;  // type/length byte, then the string bytes
    std::string name;
};

class PsuStatusName : public PsuStatusTest, public ::testing::WithParamInterface<NameCase> {};

// A FRU Device Locator of entity 10, instance 2, FRU device 5 with the case's ID string.
Bytes locator(uint8_t instance, const Bytes &idString, uint16_t recordId = 0x0040) {
    // Sized once: GCC 12 misreads a vector insert here at -O2 (-Warray-bounds).
    Bytes r(15 + idString.size(), 0);
    const uint8_t head[15] = {static_cast<uint8_t>(recordId),
                              static_cast<uint8_t>(recordId >> 8),
                              0x51,
                              0x11,
                              0,
                              0x20,
                              5,
                              0x80,
                              0,
                              0,
                              0x10,
                              0,
                              10,
                              instance,
                              0};
    std::copy(head, head + 15, r.begin());
    std::copy(idString.begin(), idString.end(), r.begin() + 15);
    r[4] = static_cast<uint8_t>(r.size() - 5);
    return r;
}

TEST_P(PsuStatusName, NamesTheSupplyFromItsLocator) {
    const NameCase &c = GetParam();
    vplatform::VirtualServer s;
    addSupply(s, 2, 38, 0x0001, 0x20);
    s.rawRecord(locator(2, c.idString));
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.bytes[2 * kPsuRecord + kFruDevice], 5);
    EXPECT_EQ(textAt(r.bytes, 2 * kPsuRecord + kName, 192), c.name);
    // Terminated, and nothing of the record behind the string.
    EXPECT_EQ(slice(r.bytes, 2 * kPsuRecord + kName + c.name.size(), 192 - c.name.size()),
              Bytes(192 - c.name.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(
    IdStrings, PsuStatusName,
    ::testing::Values(NameCase{"five", {0xC5, 'P', 'S', 'U', '_', '2'}, "PSU_2"},
                      NameCase{"sixteen",
                               {0xD0, 'P', 'O', 'W', 'E', 'R', '_', 'S', 'U', 'P', 'P', 'L', 'Y',
                                '_', 'T', 'W', 'O'},
                               "POWER_SUPPLY_TWO"},
                      // The length field bounds the copy even when more bytes follow.
                      NameCase{"length", {0xC3, 'A', 'B', 'C', 'D', 'E'}, "ABC"},
                      // A NUL ends it early.
                      NameCase{"nul", {0xC6, 'A', 'B', 0, 'D', 'E', 'F'}, "AB"},
                      NameCase{"empty", {0xC0}, ""}),
    [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

TEST_F(PsuStatusTest, TheFirstMatchingLocatorNamesTheSupply) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 44, 0x0001, 0x20);
    addSupply(s, 2, 38, 0x0000, 0x28);
    s.rawRecord(locator(3, {0xC3, 'O', 'N', 'E'}, 0x50));  // other instance
    s.rawRecord(locator(1, {0xC4, 'P', 'S', 'U', '1'}, 0x51));
    s.rawRecord(locator(1, {0xC6, 'S', 'E', 'C', 'O', 'N', 'D'}, 0x52));  // not reached
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(textAt(r.bytes, kPsuRecord + kName, 192), "PSU1");
    EXPECT_EQ(r.bytes[kPsuRecord + kFruDevice], 5);
    // No locator for supply 2: empty name, FRU device 0; absent, so defaulted.
    EXPECT_EQ(record(r, 2), [] {
        Bytes b(kPsuRecord, 0);
        b[kSupported] = 1;
        b[kInstance] = 2;
        b[kPower] = 3;
        b[kPresence] = 11;
        return b;
    }());
    // A locator for an instance without sensors names nothing.
    EXPECT_EQ(record(r, 3), Bytes(kPsuRecord, 0));
}

TEST_F(PsuStatusTest, DefaultServerShowsAHealthyAndAFailedSupply) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(states(r, 1), (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 10}));
    EXPECT_EQ(textAt(r.bytes, kPsuRecord + kName, 192), "PSU1");
    // PSU2: present, failed, its output voltage below lower critical.
    EXPECT_EQ(states(r, 2), (Bytes{1, 2, 2, 9, 2, 6, 1, 1, 10}));
    EXPECT_EQ(textAt(r.bytes, 2 * kPsuRecord + kName, 192), "PSU2");
    for (unsigned k : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 9u})
        EXPECT_EQ(record(r, k), Bytes(kPsuRecord, 0)) << "slot " << k;
}

}  // namespace
