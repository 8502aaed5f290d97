// Lookups by name through the SDR cache, the active sensor table and the SDR library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "sdr_library.h"
#include "service_override.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensor_test::serviceHooks;

struct ByName {
    int result;
    uint8_t sensorNumber;
    uint32_t value;
    uint16_t stateWord;
};

// The outputs start at values that differ from what a miss writes. A test can so tell an output
// set to 0 from one left alone: after a miss value and stateWord read 0, while sensorNumber still
// holds 0x99.
ByName valueByName(const char *name) {
    ByName r{0, 0x99, 0xFFFFFFFF, 0xFFFF};
    r.result = GetSensorValueByName(name, &r.sensorNumber, &r.value, &r.stateWord);
    return r;
}

// A full sensor record given byte by byte, its ID string cut to what 64 bytes hold.
vplatform::Bytes fullRecordWithId(uint16_t recordId, uint8_t number, uint8_t typeLength,
                                  const std::string &id) {
    vplatform::Bytes r(GSENSOR_SDR_BYTES, 0);
    r[0] = static_cast<uint8_t>(recordId);
    r[1] = static_cast<uint8_t>(recordId >> 8);
    r[2] = 0x51;
    r[3] = 0x01;
    // The length byte counts what follows the five header bytes: 64 - 5 = 59.
    r[4] = GSENSOR_SDR_BYTES - 5;
    r[5] = 0x20;
    r[7] = number;
    r[12] = 0x01;
    r[13] = 0x01;
    r[47] = typeLength;
    // The ID string starts at byte 48, which leaves 16 bytes of the 64. The type/length byte
    // before it is stored as given, so it can announce more characters than are copied here.
    std::memcpy(r.data() + 48, id.data(), std::min<size_t>(id.size(), 16));
    return r;
}

// Answers dynamic reads with a hook that logs the sensor number in `read`. Tests use the log to
// see which sensor was read, or that a miss read none.
class LookupTest : public gsensor_test::ServiceOverrideTest {
protected:
    void SetUp() override {
        // The base SetUp clears the hooks, so it has to run before one is set.
        ServiceOverrideTest::SetUp();
        serviceHooks().dynamicInfo = [this](const uint8_t *sdr, uint32_t *value,
                                            uint16_t *stateWord, uint16_t *readingLen,
                                            char *readingText, uint16_t *stateLen, char *stateText,
                                            uint16_t *statusIndex, int sensorNumber) {
            EXPECT_EQ(sensorNumber, sdr[7]);
            EXPECT_EQ(*readingLen, 64);
            EXPECT_EQ(*stateLen, 64);
            read.push_back(sensorNumber);
            // Both texts are filled to their last byte with no terminator, so the lookup has to
            // cope with unterminated service output.
            std::memset(readingText, 'r', *readingLen);
            std::memset(stateText, 's', *stateLen);
            *value = 1000u + static_cast<uint32_t>(sensorNumber);
            *stateWord = 0x0102;
            *statusIndex = 1;
            return 0;
        };
    }
    std::vector<int> read;
};

// The compact record comes first in the repository but is passed over, and of the two full records
// with the same name the earlier one, 0x06, wins. The hook's value confirms it: 1000 + 6 = 1006.
TEST_F(LookupTest, FindsTheFirstFullRecordWithExactlyThatIdString) {
    vplatform::VirtualServer s;
    s.compactSensor("SEL_FULLNESS").number(0x05).type(0x10).readingType(0x6F);
    s.fullSensor("SEL_FULLNESS").number(0x06).type(0x10).readingType(0x01);
    s.fullSensor("SEL_FULLNESS").number(0x07).type(0x10).readingType(0x01);
    s.fullSensor("ABCDEFGHIJKLMNOP").number(0x08).type(0x01).readingType(0x01);  // 16 chars
    vplatform::install(std::move(s));

    ByName found = valueByName("SEL_FULLNESS");
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.sensorNumber, 0x06);
    EXPECT_EQ(found.value, 1006u);
    EXPECT_EQ(found.stateWord, 0x0102);
    EXPECT_EQ(read, std::vector<int>{0x06});
    EXPECT_EQ(sdrCacheTable[1].data[47], 0xCC);  // 8-bit text, 12 characters

    // Sixteen characters fill the ID field exactly up to the end of the record: 48 + 16 = 64.
    EXPECT_EQ(valueByName("ABCDEFGHIJKLMNOP").sensorNumber, 0x08);
    // Not the library's job to build the active table here.
    EXPECT_EQ(activeSensors, 0);

    // A prefix, another letter case and a longer name all miss, as does a 17-character name whose
    // first 16 characters are a stored ID. A miss zeroes value and stateWord but leaves
    // sensorNumber untouched.
    for (const char *miss :
         {"SEL_FULL", "sel_fullness", "SEL_FULLNESS_2", "", "ABCDEFGHIJKLMNOPQ"}) {
        ByName r = valueByName(miss);
        EXPECT_EQ(r.result, 1) << miss;
        EXPECT_EQ(r.value, 0u);
        EXPECT_EQ(r.stateWord, 0);
        EXPECT_EQ(r.sensorNumber, 0x99);
    }
}

TEST_F(LookupTest, CompactRecordsNeverMatch) {
    vplatform::VirtualServer s;
    s.compactSensor("SEL_FULLNESS").number(0x05).type(0x10).readingType(0x6F);
    vplatform::install(std::move(s));
    EXPECT_EQ(valueByName("SEL_FULLNESS").result, 1);
    // No dynamic read took place, so the record was turned down before the service was asked for a
    // value.
    EXPECT_TRUE(read.empty());
}

// The length in the type/length byte is checked against the record's end: 48 + 20 = 68 lies past
// 64, while 48 + 16 = 64 just fits.
TEST_F(LookupTest, IdStringsThatReachPastTheRecordNeverMatch) {
    vplatform::VirtualServer s;
    // Announces 20 characters; only 16 are kept.
    s.rawRecord(fullRecordWithId(0x40, 0x31, 0xC0 | 20, "ABCDEFGHIJKLMNOPQRST"));
    s.rawRecord(fullRecordWithId(0x41, 0x32, 0xC0 | 16, "ABCDEFGHIJKLMNOP"));
    vplatform::install(std::move(s));

    EXPECT_EQ(valueByName("ABCDEFGHIJKLMNOPQRST").result, 1);
    EXPECT_EQ(valueByName("ABCDEFGHIJKLMNOP").sensorNumber, 0x32);
    EXPECT_EQ(read, std::vector<int>{0x32});
}

TEST_F(LookupTest, FailedReadNamesTheSensor) {
    vplatform::VirtualServer s;
    s.fullSensor("MAIN_POWER_PRS").number(0x12).type(0x08).readingType(0x6F);
    vplatform::install(std::move(s));
    // The fixture's hook would answer in place of the platform, so it is removed for the scripted
    // failure to take effect.
    serviceHooks().dynamicInfo = nullptr;
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorDynamicInformation, 1);

    gsensor_test::StdoutCapture stdoutCapture;
    ByName r = valueByName("MAIN_POWER_PRS");
    EXPECT_EQ(stdoutCapture.finish(), "SensorName MAIN_POWER_PRS Does not exists \n");
    // -1 marks a sensor that was found but could not be read; a name that is not found gives 1.
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.stateWord, 0);
    EXPECT_EQ(r.sensorNumber, 0x99);
}

TEST_F(LookupTest, NoSdrCacheIsNotFound) {
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    gsensor_test::StdoutCapture stdoutCapture;
    ByName failed = valueByName("X");
    ByName empty = valueByName("X");  // the build runs again, on an empty repository
    stdoutCapture.finish();
    // The 5 from sdr_init is not passed on: a failed cache build and an empty repository both give
    // 1.
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.value, 0u);
    EXPECT_EQ(empty.result, 1);
}

// Puts ten threshold sensors in the repository, with DUP_TEMP at positions 5 and 9, and then
// NOT_ACTIVE, whose type keeps it out of the active table. That last name can be found through the
// SDR library alone.
class SensorIndexTest : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        for (int i = 0; i < 10; ++i) {
            std::string name = (i == 5 || i == 9) ? "DUP_TEMP" : "T" + std::to_string(i);
            s.fullSensor(name).number(0x10 + i).type(0x01).readingType(0x01);
        }
        s.fullSensor("NOT_ACTIVE").number(0x30).type(0x05).readingType(0x6F);
        vplatform::install(std::move(s));
    }
};

TEST_F(SensorIndexTest, PrefersTheFirstTableEntry) {
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    // Drops the calls made by the build, so the checks below see just those of the lookups.
    vplatform::clearCalls();
    EXPECT_EQ(getSensorIndex("DUP_TEMP"), 5);
    EXPECT_EQ(getSensorIndex("T0"), 0);
    // A name found in the active table is answered without opening the SDR library.
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::sdr_init_readonly).empty());
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::get_sensor_number).empty());
}

TEST_F(SensorIndexTest, AsksTheSdrLibraryForOtherNames) {
    // Empty table: straight to the library.
    int ref = getSensorIndex("DUP_TEMP");
    // With no table the position 5 is not available, so the answer is an SDR library id, which
    // starts at SDR_LIBRARY_FIRST_ID. The lookup does not build the table on the way.
    EXPECT_GE(ref, SDR_LIBRARY_FIRST_ID);
    EXPECT_EQ(activeSensors, 0);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::get_sensor_number).size(), 1u);

    ASSERT_EQ(CreateSensorCacheTable(), 0);
    EXPECT_GE(getSensorIndex("NOT_ACTIVE"), SDR_LIBRARY_FIRST_ID);
    EXPECT_EQ(getSensorIndex("NO_SUCH_SENSOR"), -1);

    // If the SDR library cannot be opened, no name is looked up in it and the result is -1, the
    // same as for an unknown name.
    vplatform::scriptResult(vplatform::Fn::sdr_init_readonly, 1);
    vplatform::clearCalls();
    EXPECT_EQ(getSensorIndex("NOT_ACTIVE"), -1);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::get_sensor_number).empty());
}

TEST_F(SensorIndexTest, TalmirValueReadsThroughTheSdrLibraryAlone) {
    vplatform::server().sensor("T3").reading(0x42);
    uint32_t id = 0;
    uint8_t record[SDR_READING_RECORD_BYTES] = {};
    // Returns 1 for success and 0 for failure, unlike GetSensorValueByName, where 0 is success.
    EXPECT_EQ(GetTalmirESValueByName("T3", &id, record), 1);
    EXPECT_GE(id, static_cast<uint32_t>(SDR_LIBRARY_FIRST_ID));
    EXPECT_EQ(record[1], 0x42);
    // Neither the SDR cache nor the active table was filled by the call.
    EXPECT_EQ(gw_numberOfSdrs, 0);
    EXPECT_EQ(activeSensors, 0);

    // An unknown name, a failed reading and a failed library start all return 0. The last of them
    // also prints a line.
    EXPECT_EQ(GetTalmirESValueByName("NO_SUCH_SENSOR", &id, record), 0);
    vplatform::scriptResult(vplatform::Fn::ipmi_get_sensor_reading, 1);
    EXPECT_EQ(GetTalmirESValueByName("T3", &id, record), 0);

    vplatform::scriptResult(vplatform::Fn::sdr_init_readonly, 1);
    gsensor_test::StdoutCapture stdoutCapture;
    EXPECT_EQ(GetTalmirESValueByName("T3", &id, record), 0);
    EXPECT_EQ(stdoutCapture.finish(), "Failed to init SDR LIB\n");
}

}  // namespace
