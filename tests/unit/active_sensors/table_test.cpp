// Building the active sensor table: selection, entries, limits and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "sensor_service.h"
#include "service_override.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensor_test::serviceHooks;

// 255 entries of 72 bytes each.
constexpr size_t kTableBytes = sizeof activeTable;  // 18360

// Byte view of an entry of activeTable (packed: read bytes, not members).
const uint8_t *summary(unsigned e) {
    // Layout of a 72-byte entry as the tests read it: byte 0 is the ordinal, counted from 1, byte
    // 1 the sensor type, byte 2 the sensor number, bytes 3 to 66 the name, byte 67 the class,
    // bytes 68 and 69 the entity id and instance, and bytes 70 and 71 are reserved.
    return reinterpret_cast<const uint8_t *>(&activeTable[e]);
}
// Reads up to the terminator, so it relies on the build having ended the name inside its 64 bytes.
std::string summaryName(unsigned e) {
    return reinterpret_cast<const char *>(summary(e) + 3);
}

struct Listing {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
};

// The buffer is 8 bytes longer than the table and filled with 0xAB, so a test can see both a write
// past the end and a call that wrote nothing.
Listing listActive() {
    Listing l{0, 0, std::vector<uint8_t>(kTableBytes + 8, 0xAB)};
    l.status = GetActiveSensors(&l.len, 0, nullptr, l.resp.data());
    return l;
}

struct SelectionCase {
    uint8_t sensorType, readingType;
    bool ignore;
    int expectedClass;  // 0: dropped
};

// The class follows from both types together: sensor type 0x25 is discrete with reading type 0x6F
// or 0x08 but dropped with 0x7F, and type 0x08 is redundancy with 0x0B but discrete with 0x6F. The
// last three rows repeat accepted pairs with the ignore flag set, which drops them.
const SelectionCase kSelectionCases[] = {
    {0x01, 0x01, false, SENSOR_CLASS_THRESHOLD},
    {0x02, 0x01, false, SENSOR_CLASS_THRESHOLD},
    {0x05, 0x6F, false, 0},
    {0x14, 0x7F, false, SENSOR_CLASS_OEM},
    {0x25, 0x6F, false, SENSOR_CLASS_DISCRETE},
    {0x25, 0x08, false, SENSOR_CLASS_DISCRETE},
    {0x25, 0x7F, false, 0},
    {0x08, 0x0B, false, SENSOR_CLASS_REDUNDANCY},
    {0x08, 0x6F, false, SENSOR_CLASS_DISCRETE},
    {0x0D, 0x7F, false, SENSOR_CLASS_OEM},
    {0x19, 0x03, false, SENSOR_CLASS_DISCRETE},
    {0x15, 0x6F, false, SENSOR_CLASS_DISCRETE},
    {0x0A, 0x01, false, SENSOR_CLASS_THRESHOLD},
    {0x10, 0x6F, false, 0},
    {0x01, 0x01, true, 0},
    {0x14, 0x7F, true, 0},
    {0x25, 0x6F, true, 0},
};

class Selection : public gsensor_test::LibraryTest,
                  public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, FollowsTheSensorTypeTableAndTheIgnoreFlag) {
    const SelectionCase &c = GetParam();
    vplatform::VirtualServer s;
    s.fullSensor("SENSOR")
        .number(0x21)
        .type(c.sensorType)
        .readingType(c.readingType)
        .ignore(c.ignore);
    // "Ignore sensor" applies when the entity is absent: a presence sensor of the
    // same entity (never monitored itself, by its type) says so.
    if (c.ignore)
        s.fullSensor("SLOT").number(0x22).type(0x05).readingType(0x08).state(0x0001);
    vplatform::install(std::move(s));

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    if (c.expectedClass == 0) {
        EXPECT_EQ(activeSensors, 0);
        // A build that selects nothing still returns 0, but it does not advance the generation.
        EXPECT_EQ(G_ulActiveTblChanged, 0u);
        return;
    }
    ASSERT_EQ(activeSensors, 1);
    EXPECT_EQ(activeSensorTable[0].info.sensorClass, c.expectedClass);
    EXPECT_EQ(summary(0)[67], c.expectedClass);
    EXPECT_EQ(activeSensorTable[0].info.sensorType, c.sensorType);
    EXPECT_EQ(G_ulActiveTblChanged, 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, Selection, ::testing::ValuesIn(kSelectionCases));

class ActiveTableTest : public gsensor_test::ServiceOverrideTest {};

TEST_F(ActiveTableTest, EntriesCarryTheStaticDescriptionAndTheSdr) {
    vplatform::VirtualServer s;
    s.fullSensor("CPU1_TEMP").number(0x10).entity(0x03, 1).type(0x01).readingType(0x01);
    // A share count of 3 turns this one record into three sensors, 0x30, 0x31 and 0x32, so the
    // three records make five entries.
    s.compactSensor("DRIVE").number(0x30).entity(0x04, 2).shareCount(3).type(0x0D).readingType(
        0x6F);
    s.fullSensor("FAN1_LED").number(0x40).entity(0x1D, 1).type(0xC0).readingType(0x7F);
    vplatform::install(std::move(s));

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    ASSERT_EQ(activeSensors, 5);
    const uint8_t numbers[5] = {0x10, 0x30, 0x31, 0x32, 0x40};
    const uint8_t classes[5] = {1, 2, 2, 2, 4};
    const uint8_t entities[5][2] = {{0x03, 1}, {0x04, 2}, {0x04, 2}, {0x04, 2}, {0x1D, 1}};
    for (unsigned e = 0; e < 5; ++e) {
        const SensorCacheEntry &entry = activeSensorTable[e];
        const uint8_t *row = summary(e);
        // Ordinals run from 1 while table indices run from 0.
        EXPECT_EQ(row[0], e + 1);
        EXPECT_EQ(row[1], entry.info.sensorType);
        EXPECT_EQ(row[2], numbers[e]);
        EXPECT_EQ(entry.sensorNumber, numbers[e]);
        EXPECT_EQ(summaryName(e), std::string(entry.info.name));
        EXPECT_EQ(row[67], classes[e]);
        EXPECT_EQ(row[68], entities[e][0]);
        EXPECT_EQ(row[69], entities[e][1]);
        EXPECT_EQ(entry.info.statusIndex, 0);
    }
    EXPECT_EQ(std::string(activeSensorTable[0].info.name), "CPU1_TEMP");
    // The three sensors of the compact record share its SDR copy.
    EXPECT_EQ(std::memcmp(activeSensorTable[1].sdr, activeSensorTable[3].sdr, 64), 0);
    EXPECT_EQ(activeSensorTable[1].sdr[3], 0x02);
    // The shared record still says 0x30 for the third of them, so a sensor's own number has to be
    // taken from sensorNumber and not from its SDR copy.
    EXPECT_EQ(activeSensorTable[1].sdr[7], 0x30);
}

TEST_F(ActiveTableTest, LocatorEntitiesComeFromTheirOwnBytes) {
    vplatform::VirtualServer s;
    s.fullSensor("PSU1_STATUS").number(0x2C).entity(0x0A, 1).type(0x08).readingType(0x6F);
    s.fruLocator("PSU2_FRU").entity(0x0A, 2).fruDevice(3);
    s.mcLocator("BMC").entity(0x06, 1);
    // An OEM record of 5 + 11 = 16 bytes. It has 0x0A and 0x05 at bytes 8 and 9, where a sensor
    // record keeps its entity, so a build that read it like a sensor would show up in the checks
    // below.
    s.rawRecord({0x60, 0x00, 0x51, 0xC0, 11, 0x57, 0x01, 0x00, 0x0A, 0x05, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00});
    vplatform::install(std::move(s));
    // The service selects every record, whatever its kind, as a power supply.
    serviceHooks().monitored = [](uint8_t *list, const uint8_t *sdr) {
        list[0] = 1;
        // Derives a different sensor number from each record type: 0x01 gives 0x71, and 0xC0 gives
        // 0x130, cut to 0x30.
        list[1] = static_cast<uint8_t>(0x70 + sdr[3]);
        return 0;
    };
    serviceHooks().attribute = [](const uint8_t *, int attribute) {
        // Sensor type 0x08 with reading type 0x6F and no flags set is a combination that the
        // selection keeps as discrete.
        return attribute == CSSD_ATTR_SENSOR_TYPE ? 0x08 : attribute == CSSD_ATTR_FLAGS ? 0 : 0x6F;
    };
    serviceHooks().staticInfo = [](const uint8_t *, uint8_t *readingType, uint8_t *sensorType,
                                   uint16_t *, char *name, uint16_t *, char *, uint16_t *, char *,
                                   int) {
        *readingType = 0x6F;
        *sensorType = 0x08;
        std::strcpy(name, "PSU");
        return 0;
    };
    // The 0xEE pattern shows which bytes the build writes and which it leaves as they were.
    std::memset(activeTable, 0xEE, sizeof activeTable);  // not cleared by a build

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    ASSERT_EQ(activeSensors, 4);
    EXPECT_EQ(summary(0)[68], 0x0A);
    EXPECT_EQ(summary(0)[69], 1);
    EXPECT_EQ(summary(1)[68], 0x0A);  // FRU device locator, bytes 12 and 13
    EXPECT_EQ(summary(1)[69], 2);
    EXPECT_EQ(summary(2)[68], 0x06);  // management controller locator
    EXPECT_EQ(summary(2)[69], 1);
    EXPECT_EQ(summary(3)[68], 0xEE);  // OEM record: entity bytes left alone
    EXPECT_EQ(summary(3)[69], 0xEE);
    for (unsigned e = 0; e < 4; ++e) {
        EXPECT_EQ(summary(e)[70], 0xEE);  // reserved bytes never written
        EXPECT_EQ(summary(e)[71], 0xEE);
        EXPECT_EQ(summaryName(e), "PSU");
        // The name starts at byte 3, so "PSU" takes bytes 3 to 5 and its terminator byte 6. Byte 7
        // is the first one left alone.
        EXPECT_EQ(summary(e)[3 + 4], 0xEE);  // the copy ends at the terminator
    }
}

TEST_F(ActiveTableTest, ServiceTextsAreCutToTheirFields) {
    vplatform::VirtualServer s;
    s.fullSensor("LONG").number(0x11).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));
    serviceHooks().staticInfo = [](const uint8_t *, uint8_t *readingType, uint8_t *sensorType,
                                   uint16_t *nameLen, char *name, uint16_t *secondLen, char *second,
                                   uint16_t *thirdLen, char *third, int) {
        // On entry the lengths tell the service how much room each text buffer has.
        EXPECT_EQ(*nameLen, 64);
        EXPECT_EQ(*secondLen, 64);
        EXPECT_EQ(*thirdLen, 64);
        *readingType = 0x01;
        *sensorType = 0x01;
        std::memset(name, 'N', *nameLen);  // whole buffers, no terminator
        std::memset(second, 'U', *secondLen);
        std::memset(third, 'E', *thirdLen);
        return 0;
    };

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    const SensorInfo &info = activeSensorTable[0].info;
    // The last of the 64 bytes goes to the terminator, which leaves 63 characters.
    EXPECT_EQ(std::string(info.name), std::string(63, 'N'));
    EXPECT_EQ(std::string(info.secondText), std::string(63, 'U'));
    EXPECT_EQ(std::string(info.thirdText), std::string(63, 'E'));
    EXPECT_EQ(summaryName(0), std::string(63, 'N'));
    // The class sits right behind the name field, at 3 + 64 = 67, so a name that ran over its
    // field would damage it.
    EXPECT_EQ(summary(0)[67], SENSOR_CLASS_THRESHOLD);
}

// Seventeen records with sixteen sensors each would make 272 entries, which is more than the
// table's 255. Both limits cut without an error: the build returns 0 and advances the generation.
TEST_F(ActiveTableTest, ListsLongerThanSixteenAndTablesBeyond255AreCut) {
    vplatform::VirtualServer s;
    for (int i = 0; i < 17; ++i)
        s.fullSensor("R" + std::to_string(i)).number(i).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));
    serviceHooks().monitored = [](uint8_t *list, const uint8_t *sdr) {
        // The first byte of the list is its count, and the sensor numbers follow from byte 1.
        list[0] = 40;  // more than the list holds
        for (int j = 0; j < 16; ++j)
            list[1 + j] = static_cast<uint8_t>(sdr[7] * 16 + j);
        return 0;
    };
    std::vector<int> described;
    serviceHooks().staticInfo =
        [&described](const uint8_t *, uint8_t *readingType, uint8_t *sensorType, uint16_t *,
                     char *name, uint16_t *, char *, uint16_t *, char *, int sensorNumber) {
            described.push_back(sensorNumber);
            *readingType = 0x01;
            *sensorType = 0x01;
            std::snprintf(name, 64, "S%d", sensorNumber);
            return 0;
        };

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    ASSERT_EQ(activeSensors, GSENSOR_MAX_ACTIVE_SENSORS);
    // Once the table is full, the service is not asked to describe any further sensor.
    ASSERT_EQ(described.size(), 255u);
    EXPECT_EQ(described[15], 15);  // sixteen of the first record
    // The 17th description already belongs to the second record, so the announced 40 was cut to
    // 16.
    EXPECT_EQ(described[16], 16);
    EXPECT_EQ(summary(254)[0], 255);
    EXPECT_EQ(activeSensorTable[254].sensorNumber, 254);
    EXPECT_EQ(G_ulActiveTblChanged, 1u);
}

TEST_F(ActiveTableTest, FailedStaticInformationKeepsTheSensorsBefore) {
    vplatform::VirtualServer s;
    for (int i = 0; i < 6; ++i)
        s.fullSensor("T" + std::to_string(i)).number(0x10 + i).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));
    // A start value other than 0 lets the test tell a generation left alone from one that was
    // reset.
    G_ulActiveTblChanged = 7;
    // Four descriptions succeed and the fifth fails, so T0 to T3 stay in the table and T4 ends the
    // build.
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorStaticInformation, 0, 4);
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorStaticInformation, 1);

    gsensor_test::StdoutCapture stdoutCapture;
    int rc = CreateSensorCacheTable();
    std::string out = stdoutCapture.finish();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "Failed in CSDDGetSensorStaticInfo()\n");
    EXPECT_EQ(activeSensors, 4);
    // The generation stays at 7 although the table now holds four sensors: a failed build does not
    // announce its result through this counter.
    EXPECT_EQ(G_ulActiveTblChanged, 7u);
    EXPECT_EQ(std::string(activeSensorTable[3].info.name), "T3");

    // Later builds start over.
    EXPECT_EQ(CreateSensorCacheTable(), 0);
    // Six and not ten: the four entries of the failed build are not added to.
    EXPECT_EQ(activeSensors, 6);
    EXPECT_EQ(G_ulActiveTblChanged, 8u);
}

TEST_F(ActiveTableTest, FailedSelectionSkipsTheRecordAndEndsAsTheLastCall) {
    vplatform::VirtualServer s;
    s.fullSensor("A").number(1).type(0x01).readingType(0x01);
    s.fullSensor("B").number(2).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));

    // Scripted results are used in order, so the selection works for A and fails for B. B is
    // skipped without ending the build, and the 9 is not returned because A was selected.
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorsTobeMonitored, 0);
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorsTobeMonitored, 9);
    EXPECT_EQ(CreateSensorCacheTable(), 0);  // a sensor was selected
    EXPECT_EQ(activeSensors, 1);

    // Now the selection fails for both records. The table ends up empty, replacing the one with A
    // in it, and the generation keeps the 1 from the first build.
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorsTobeMonitored, 9, 2);
    EXPECT_EQ(CreateSensorCacheTable(), 9);  // none selected: the last result
    EXPECT_EQ(activeSensors, 0);
    EXPECT_EQ(G_ulActiveTblChanged, 1u);
}

TEST_F(ActiveTableTest, GetActiveSensorsRebuildsAndCopiesTheWholeTable) {
    vplatform::VirtualServer s;
    for (int i = 0; i < 10; ++i)
        s.fullSensor("T" + std::to_string(i)).number(0x10 + i).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));

    Listing first = listActive();
    ASSERT_EQ(first.status, STATUS_OK);
    // The length covers the entries in use, 10 * 72 = 720, but the copy covers the whole table. A
    // caller's buffer must therefore hold 18360 bytes however few sensors there are.
    EXPECT_EQ(first.len, 720u);
    EXPECT_EQ(std::memcmp(first.resp.data(), activeTable, kTableBytes), 0);
    EXPECT_EQ(first.resp[kTableBytes - 1], 0);  // all 18360 bytes written
    EXPECT_EQ(first.resp[kTableBytes], 0xAB);
    EXPECT_EQ(first.resp[size_t{9} * 72], 10);  // ordinal of the tenth entry
    // The attach state is 0 when the call returns, after a success as here and after the failed
    // build in the next test.
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);

    Listing second = listActive();
    EXPECT_EQ(second.status, STATUS_OK);
    // The second listing built the table anew instead of reusing the first one, hence generation
    // 2.
    EXPECT_EQ(G_ulActiveTblChanged, 2u);
}

TEST_F(ActiveTableTest, GetActiveSensorsFailures) {
    std::vector<uint8_t> resp(kTableBytes, 0xAB);
    uint32_t len = 0;
    EXPECT_EQ(GetActiveSensors(nullptr, 0, nullptr, resp.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(GetActiveSensors(&len, 0, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    // Null pointers are turned down before the call attaches to the service.
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());

    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    gsensor_test::StdoutCapture stdoutCapture;
    Listing l = listActive();
    std::string out = stdoutCapture.finish();
    // The caller gets STATUS_FAILED and not the 5 that sdr_init returned.
    EXPECT_EQ(l.status, STATUS_FAILED);
    // The message is searched for rather than compared whole, so other printed lines do not
    // matter.
    EXPECT_NE(out.find("Failed in GetActiveSensors()\n"), std::string::npos);
    EXPECT_EQ(l.len, 0u);
    // After a failure the length is 0 and the response buffer is untouched, so no part of a table
    // reaches the caller.
    EXPECT_EQ(l.resp, std::vector<uint8_t>(kTableBytes + 8, 0xAB));
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

}  // namespace
