// Memory statistics: the DIMM cache built from the BIOS memory inventory and the
// slot map, its generation rule, and the records of GetMemoryStats.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bios.h"
#include "gsensor.h"
#include "sdr_library.h"
#include "stats_support.hpp"

namespace {

using namespace inventory_test;

// Room for a full answer: 96 records of 100 bytes.
constexpr size_t kRoom = GSENSOR_MEMORY_RESPONSE_BYTES;

// Temperature sensors of four slots; number 0x50 + slot id - 1.
void addDimmSensor(vplatform::VirtualServer &s, const std::string &name, uint8_t number) {
    s.fullSensor(name).number(number).entity(0x20, 1).type(0x01).readingType(0x01).reading(30);
}

class MemoryStats : public ScriptedReadings {
protected:
    void SetUp() override {
        ScriptedReadings::SetUp();
        vplatform::VirtualServer s;
        // The order in which these are added gives their indices in the active table: A1 0, A2 1,
        // B1 2, C1 3. Later tests rely on these numbers.
        addDimmSensor(s, "DDR4_P1_A1_TEMP", 0x50);
        addDimmSensor(s, "DDR4_P1_A2_TEMP", 0x51);
        addDimmSensor(s, "DDR4_P1_B1_TEMP", 0x53);
        addDimmSensor(s, "DDR4_P1_C1_TEMP", 0x56);
        // Not a monitored sensor type: found through the SDR library only.
        s.fullSensor("DDR4_P2_E1_TEMP").number(0x5C).type(0x10).readingType(0x01).reading(45);
        // Three of these names must drop out for different reasons: DIMM_A2 has a sensor but is
        // not installed, dimm_b1 differs in case from the map's name, and DIMM_Z9 is not in the
        // map. Three remain, in the order C1, A1, B1.
        s.bmc().dimms = {{"DIMM_C1", "32 GB"}, {"DIMM_A1", "16 GB"}, {"DIMM_A2", "Not Installed"},
                         {"dimm_b1", "32 GB"}, {"DIMM_B1", "32 GB"}, {"DIMM_Z9", "8 GB"}};
        vplatform::install(std::move(s));
        readings[0x50] = {"30.00", 30};
        readings[0x51] = {"37.00", 37};
        readings[0x53] = {"33.00", 33};
        readings[0x56] = {"36.00", 36};
    }

    // Filter 0 selects every slot; another value is compared with the slot's map ID, so 4 selects
    // DIMM_B1.
    Reply memory(uint16_t filter = 0) { return call(GetMemoryStats, kRoom, filterRequest(filter)); }
};

TEST_F(MemoryStats, EveryPopulatedSlotInBiosOrder) {
    Reply r = memory();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 300u);
    EXPECT_EQ(stats(r),
              (std::vector<Stat>{
                  {7, "36.00", "DIMM_C1"}, {1, "30.00", "DIMM_A1"}, {4, "33.00", "DIMM_B1"}}));
    // The cache: filled entries first, in BIOS order, the rest empty.
    EXPECT_EQ(gDimmPresentStateArrCnt, 3);
    EXPECT_EQ(gDimmPresentCacheFlag, 1);
    uint32_t id3 = gDimmPresentStateArr[3].id;
    EXPECT_EQ(id3, GSENSOR_PRESENT_EMPTY);
    int32_t ref0 = gDimmPresentStateArr[0].sensorIndex;
    EXPECT_EQ(ref0, 3);  // DDR4_P1_C1_TEMP is the fourth active sensor
}

TEST_F(MemoryStats, BuildPrintsEachRecordAndTheFilledEntries) {
    // The inventory can still be changed here because the cache is built on the first request;
    // after that a change shows only once the cache is built again.
    vplatform::server().bmc().dimms = {
        {"DIMM_A1", "16 GB"}, {"DIMM_A2", "Not Installed"}, {"dimm_b1", "32 GB"}};
    Reply r = memory();
    // The output shows how far each record gets: DIMM_A2 has no capacity line because it is not
    // installed, dimm_b1 has one but no "Here" line because the map has no such name. Only DIMM_A1
    // reaches the cache.
    EXPECT_EQ(r.out,
              "GetMemoryItems retVal = 0 number of dimm:3\n"
              "GetMemoryInfo retVal = 0\n"
              "Name : DIMM_A1\n"
              "Capacity : 16 GB\n"
              "Here for id 1 and desc DIMM_A1\n"
              "Name : DIMM_A2\n"
              "Name : dimm_b1\n"
              "Capacity : 32 GB\n"
              " dimm 1, DIMM_A1, 0\n");
    const auto items = vplatform::callsOf(vplatform::Fn::GetMemoryItems);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "value=0 size=4");
    const auto info = vplatform::callsOf(vplatform::Fn::GetMemoryInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].arg, 3 * BIOS_MEMORY_RECORD_BYTES);
}

TEST_F(MemoryStats, FilterSelectsOneSlotByMapId) {
    const struct {
        uint16_t filter;
        std::vector<Stat> expected;
    } cases[] = {
        {4, {{4, "33.00", "DIMM_B1"}}},
        {7, {{7, "36.00", "DIMM_C1"}}},
        {2, {}},   // in the map, but "Not Installed"
        {10, {}},  // in the map, not in the inventory
        {999, {}},
    };
    for (const auto &c : cases) {
        Reply r = memory(c.filter);
        // A filter that matches nothing is a success with length 0, not an error.
        EXPECT_EQ(r.status, STATUS_OK) << c.filter;
        EXPECT_EQ(r.len, c.expected.size() * 100) << c.filter;
        EXPECT_EQ(stats(r), c.expected) << c.filter;
    }
}

TEST_F(MemoryStats, FirstMatchEndsTheWalkEvenWhenItsReadingFails) {
    // The BIOS lists B1 twice; the first read fails, the second would succeed.
    vplatform::server().bmc().dimms = {{"DIMM_B1", "32 GB"}, {"DIMM_B1", "32 GB"}};
    readings[0x53].failures = 1;
    Reply r = memory(4);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(reads, (std::vector<int>{0x53}));
    EXPECT_NE(r.out.find("Could not read sensor - DDR4_P1_B1_TEMP sensorIndex 2 \n"),
              std::string::npos);

    // Without the filter both entries are read, and the failed one is left out.
    readings[0x53].failures = 1;
    reads.clear();
    r = memory(0);
    // The cache from the first call is still in use and holds B1 twice, since equal names are not
    // merged.
    EXPECT_EQ(stats(r), (std::vector<Stat>{{4, "33.00", "DIMM_B1"}}));
    EXPECT_EQ(reads, (std::vector<int>{0x53, 0x53}));
}

TEST_F(MemoryStats, SensorFoundOnlyThroughTheSdrLibraryReadsItsRawByte) {
    // 200 would come out negative if the byte were read as signed, and 0 must be reported as a
    // reading, not taken for a failure.
    for (uint8_t raw : {45, 200, 0}) {
        gsensor_test::resetLibraryState();
        vplatform::server().bmc().dimms = {{"DIMM_E1", "32 GB"}};
        vplatform::server().sensor("DDR4_P2_E1_TEMP").reading(raw);
        vplatform::clearCalls();
        Reply r = memory();
        EXPECT_EQ(stats(r), (std::vector<Stat>{{13, std::to_string(raw) + ".0", "DIMM_E1"}}));
        int32_t ref = gDimmPresentStateArr[0].sensorIndex;
        // The field holds two kinds of reference: an index into the active table or, from
        // SDR_LIBRARY_FIRST_ID upwards, an ID that is passed to ipmi_get_sensor_reading. The value
        // decides which way the sensor is read.
        EXPECT_GE(ref, SDR_LIBRARY_FIRST_ID);
        const auto sdrReads = vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading);
        ASSERT_EQ(sdrReads.size(), 1u);
        EXPECT_EQ(sdrReads[0].arg, ref);
        EXPECT_TRUE(reads.empty());
    }
}

TEST_F(MemoryStats, SdrLibraryFailuresLeaveTheSlotOutSilently) {
    vplatform::server().bmc().dimms = {{"DIMM_E1", "32 GB"}, {"DIMM_A1", "16 GB"}};
    for (vplatform::Fn failing :
         {vplatform::Fn::sdr_init_readonly, vplatform::Fn::ipmi_get_sensor_reading}) {
        // The failure is scripted after this call so that it hits the reading and not the build of
        // the cache.
        memory();  // builds the cache
        vplatform::scriptResult(failing, 1);
        Reply r = memory();
        EXPECT_EQ(stats(r), (std::vector<Stat>{{1, "30.00", "DIMM_A1"}})) << failing;
        EXPECT_EQ(r.out, "len 3840\n") << failing;
    }
}

TEST_F(MemoryStats, BiosIsAskedOnceUntilTheTableIsRebuilt) {
    Reply first = memory();
    Reply second = memory();
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::GetMemoryItems).size(), 1u);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::GetMemoryInfo).size(), 1u);
    // This line is what a request served from the cache prints; the tests also use it to tell that
    // no build ran.
    EXPECT_EQ(second.out, "len 3840\n");
    EXPECT_EQ(stats(second), stats(first));

    // A new inventory shows only after the active table was rebuilt.
    vplatform::server().bmc().dimms = {{"DIMM_A2", "32 GB"}};
    EXPECT_EQ(stats(memory()).size(), 3u);
    uint32_t before = G_ulActiveTblChanged;
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    // The cache belongs to one generation of the active table. The counter goes up by one with
    // this rebuild, and the next request then asks the BIOS again.
    ASSERT_EQ(G_ulActiveTblChanged, before + 1);
    Reply rebuilt = memory();
    EXPECT_EQ(stats(rebuilt), (std::vector<Stat>{{2, "37.00", "DIMM_A2"}}));
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::GetMemoryItems).size(), 2u);
    EXPECT_EQ(rebuilt.out.find("len "), std::string::npos);
}

TEST_F(MemoryStats, BiosCountOfZeroKeepsTheCacheInvalid) {
    memory();
    ASSERT_EQ(gDimmPresentStateArrCnt, 3);
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    vplatform::server().bmc().dimms.clear();
    for (int i = 0; i < 3; ++i) {
        Reply r = memory();
        EXPECT_EQ(r.len, 0u);
        EXPECT_EQ(r.out, "GetMemoryItems retVal = 0 number of dimm:0\n");
    }
    // One call from the first build and one for each of the three requests: a count of 0 does not
    // make the cache valid, so each request asks again. No records are fetched for it, so
    // GetMemoryInfo stays at 1.
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::GetMemoryItems).size(), 4u);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::GetMemoryInfo).size() == 1u);
    EXPECT_EQ(gDimmPresentCacheFlag, 0);
    EXPECT_EQ(gDimmPresentStateArrCnt, 3);  // the last complete build's

    // The next non-zero count makes it valid again.
    vplatform::server().bmc().dimms = {{"DIMM_A1", "16 GB"}};
    EXPECT_EQ(stats(memory()).size(), 1u);
    EXPECT_EQ(gDimmPresentCacheFlag, 1);
    EXPECT_EQ(memory().out, "len 3840\n");
}

TEST_F(MemoryStats, BiosResultsArePrintedNotTested) {
    // A BIOS that says it failed but wrote the count and records is believed.
    vplatform::server().bmc().memoryItemCount = 1;
    // The count is set apart from the list: the BIOS reports 1 while it has 2 slots, so the buffer
    // has room for one record and DIMM_B1 is not seen.
    vplatform::server().bmc().dimms = {{"DIMM_A1", "16 GB"}, {"DIMM_B1", "32 GB"}};
    Reply r = memory();
    EXPECT_EQ(stats(r), (std::vector<Stat>{{1, "30.00", "DIMM_A1"}}));
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::GetMemoryInfo)[0].arg, BIOS_MEMORY_RECORD_BYTES);

    gsensor_test::resetLibraryState();
    vplatform::scriptResult(vplatform::Fn::GetMemoryItems, 7);  // fails without a count: as 0
    r = memory();
    EXPECT_EQ(r.out, "GetMemoryItems retVal = 7 number of dimm:0\n");
    EXPECT_EQ(r.len, 0u);
}

TEST_F(MemoryStats, CountsWithoutAUsableBufferServeAnEmptyValidCache) {
    const struct {
        int32_t count;
        const char *out;
    } cases[] = {
        {-3, "GetMemoryItems retVal = 0 number of dimm:-3\n"},
        {INT_MAX,
         "GetMemoryItems retVal = 0 number of dimm:2147483647\nCould not allocate the memory\n"},
    };
    for (const auto &c : cases) {
        gsensor_test::resetLibraryState();
        // A left-over value, so that the 0 checked below must come from the build.
        gDimmPresentStateArrCnt = 5;
        vplatform::server().bmc().memoryItemCount = c.count;
        vplatform::clearCalls();
        Reply r = memory();
        EXPECT_EQ(r.len, 0u) << c.count;
        EXPECT_EQ(r.out, c.out) << c.count;
        EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::GetMemoryInfo).empty()) << c.count;
        // Unlike a count of 0, these counts leave a valid cache with no entries, so the next
        // request does not ask the BIOS again.
        EXPECT_EQ(gDimmPresentCacheFlag, 1) << c.count;
        EXPECT_EQ(gDimmPresentStateArrCnt, 0) << c.count;
        EXPECT_EQ(memory().out, "len 3840\n") << c.count;
    }
}

TEST_F(MemoryStats, RecordsAreReadWithinTheirFields) {
    // Slot name and capacity texts that fill their fields without a terminator,
    // a record the BIOS did not write (count above the records), and a slot name
    // that is a map name followed by more bytes.
    constexpr size_t kRecord = BIOS_MEMORY_RECORD_BYTES;
    // The name takes bytes 0 to 63 of a record and the capacity starts at byte 64. Record 0 stays
    // all 'N', record 1 is a proper DIMM_A1 with 16 GB, and record 2 has 7 + 57 = 64 name bytes
    // with no terminator.
    vplatform::Bytes records(3 * kRecord, 'N');
    std::memcpy(records.data() + 2 * kRecord, "DIMM_A1", 7);
    std::memset(records.data() + 2 * kRecord + 7, 'x', 57);
    std::memcpy(records.data() + kRecord, "DIMM_A1\0", 8);
    std::memcpy(records.data() + kRecord + 64, "16 GB", 6);
    vplatform::server().bmc().memoryRecords = records;
    vplatform::server().bmc().memoryItemCount = 4;
    Reply r = memory();
    EXPECT_EQ(stats(r), (std::vector<Stat>{{1, "30.00", "DIMM_A1"}}));
    EXPECT_EQ(countOf(r.out, "Name : " + std::string(64, 'N') + "\n"), 1u);
    // Records 0 and 2 each print a full 192-byte capacity; in record 1 the text ends after "16
    // GB".
    EXPECT_EQ(countOf(r.out, "Capacity : " + std::string(192, 'N') + "\n"), 2u);
    EXPECT_EQ(countOf(r.out, "Name : DIMM_A1" + std::string(57, 'x') + "\n"), 1u);
    // The fourth record prints an empty name, so its bytes in the buffer must be zero before the
    // BIOS fills the others.
    EXPECT_EQ(countOf(r.out, "Name : \n"), 1u);  // the record left unwritten
}

TEST_F(MemoryStats, MoreThanNinetySixMatchesFillTheCacheAndNoMore) {
    vplatform::server().bmc().dimms.assign(130, {"DIMM_A1", "16 GB"});
    Reply r = memory();
    // 130 matches would need 13000 bytes; the cache stops at 96 entries, which fill the 9600 bytes
    // exactly.
    EXPECT_EQ(r.len, kRoom);
    EXPECT_EQ(gDimmPresentStateArrCnt, GSENSOR_DIMM_ENTRIES);
    EXPECT_EQ(stats(r).size(), 96u);
    EXPECT_EQ(countOf(r.out, "Here for id 1 and desc DIMM_A1\n"), 96u);
}

TEST_F(MemoryStats, RejectsNullArgumentsBeforeAttaching) {
    expectNullArgumentsRejected(GetMemoryStats, kRoom);
}

TEST_F(MemoryStats, FailedTableBuildDetachesAndFails) {
    // A server without sensors makes the build of the active table fail. The attach made before it
    // must be undone, and the BIOS is not asked.
    vplatform::install(vplatform::VirtualServer{});
    Reply r = memory();
    EXPECT_EQ(r.status, STATUS_FAILED);
    EXPECT_EQ(r.len, 2u);  // as the caller left it
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::GetMemoryItems).empty());
}

TEST(GetSensorName, MatchesSlotNamesExactly) {
    const struct {
        const char *slot;
        const char *sensor;
        uint32_t id;
    } cases[] = {
        {"DIMM_C2", "DDR4_P1_C2_TEMP", 8},
        {"DIMM_A1", "DDR4_P1_A1_TEMP", 1},
        {"DIMM_H3", "DDR4_P2_H3_TEMP", 24},
        {"dimm_c2", nullptr, 77},
        {"DIMM_C2 ", nullptr, 77},
        {"DIMM_C", nullptr, 77},
        {"", nullptr, 77},
    };
    for (const auto &c : cases) {
        // The preset 77 shows that a name without a match leaves the caller's ID alone.
        uint32_t id = 77;
        const char *sensor = getSensorName(c.slot, &id);
        if (c.sensor == nullptr)
            EXPECT_EQ(sensor, nullptr) << c.slot;
        else
            EXPECT_STREQ(sensor, c.sensor) << c.slot;
        EXPECT_EQ(id, c.id) << c.slot;
    }
    // The IDs count three slots for each letter from A to H: C2 is 2 * 3 + 2 = 8, E1 is 4 * 3 + 1
    // = 13 and H3 is 7 * 3 + 3 = 24, the last.
    EXPECT_EQ(dimmMap_cnt, 24);
}

}  // namespace
