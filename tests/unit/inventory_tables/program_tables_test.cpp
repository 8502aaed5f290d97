// The statistics reach dimmMap, dimmMap_cnt, cacheFunction, sensorFuncTable and
// sensorFuncTable_cnt through their exported names: this program defines its own
// (program_tables.c), and the library uses them. Whatever they hold, nothing is read
// outside a row, an entry or a response.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../inventory/stats_support.hpp"
#include "gsensor.h"
#include "sdr_library.h"

namespace {

using namespace inventory_test;

constexpr size_t kProgramRows = 20;  // rows of program_tables.c

const CacheFunctionTable kBuiltIn = {dimmPresentCache, processorPresentCache,
                                     motherboardPresentCache};

// What the program's own providers hand out.
std::vector<PresentStateEntry> providedEntries;
int32_t providedCount = 0;
int providerCalls = 0;

int32_t provide(PresentStateEntry *dst, size_t room) {
    ++providerCalls;
    for (size_t i = 0; i < room; ++i) {
        PresentStateEntry e;
        std::memset(&e, 0, sizeof e);
        e.id = GSENSOR_PRESENT_EMPTY;
        if (i < providedEntries.size())
            e = providedEntries[i];
        std::memcpy(dst + i, &e, sizeof e);
    }
    return providedCount;
}
int32_t provideDimms(PresentStateEntry *dst) {
    return provide(dst, GSENSOR_DIMM_ENTRIES);
}
int32_t provideProcessors(PresentStateEntry *dst) {
    return provide(dst, GSENSOR_PROCESSOR_ENTRIES);
}
int32_t provideBoard(PresentStateEntry *dst) {
    return provide(dst, GSENSOR_MOTHERBOARD_ENTRIES);
}

PresentStateEntry entry(uint32_t id, int32_t ref, const char *name = "") {
    PresentStateEntry e;
    std::memset(&e, 0, sizeof e);
    e.id = id;
    e.sensorIndex = ref;
    std::strncpy(e.name, name, sizeof e.name);
    return e;
}

// Accumulator of this program: what it was given.
struct Folded {
    int entityInstance;
    int32_t reading;
    std::string text;
};
std::vector<Folded> folded;
int32_t recordFold(MotherboardReadings *readings, int entityInstance, int32_t reading,
                   const char *text) {
    folded.push_back({entityInstance, reading, text});
    std::strncpy(readings->iohub2Text, text, sizeof readings->iohub2Text - 1);
    return 0;
}

class ProgramTables : public ScriptedReadings {
protected:
    void SetUp() override {
        ScriptedReadings::SetUp();
        cacheFunction = kBuiltIn;
        std::memset(sensorFuncTable, 0, kProgramRows * sizeof(SensorFuncEntry));
        sensorFuncTable_cnt = 0;
        providedEntries.clear();
        providedCount = 0;
        providerCalls = 0;
        folded.clear();

        vplatform::VirtualServer s;
        s.fullSensor("MY_DIMM_TEMP").number(0x50).entity(0x20, 1).type(0x01).readingType(0x01);
        s.fullSensor("CPU1_PRSNT").number(0x01).entity(0x03, 1).type(0x25).readingType(0x08);
        s.fullSensor("P1_TEMP_SENS").number(0x05).entity(0x03, 1).type(0x01).readingType(0x01);
        s.fullSensor("BOARD_TEMP").number(0x12).entity(0x07, 4).type(0x01).readingType(0x01);
        // Not monitored: known to the SDR library only.
        s.fullSensor("SPARE").number(0xC8).type(0x10).readingType(0x01).reading(61);
        s.bmc().dimms = {{"SLOT_X", "32 GB"}, {"DIMM_A1", "32 GB"}, {"SLOT_Y", "8 GB"}};
        vplatform::install(std::move(s));
        readings[0x50] = {"35.00", 35};
        readings[0x01] = {"", 0, 0x0002};
        readings[0x05] = {"47.00", 47};
        readings[0x12] = {"29.00", 29};
    }
    void TearDown() override {
        cacheFunction = kBuiltIn;
        ScriptedReadings::TearDown();
    }
    void setRow(int row, const std::string &name, SensorAccumulator *fn) {
        std::memset(sensorFuncTable[row].sensorName, 0, sizeof sensorFuncTable[row].sensorName);
        name.copy(sensorFuncTable[row].sensorName, sizeof sensorFuncTable[row].sensorName);
        sensorFuncTable[row].accumulate = fn;
    }
};

TEST_F(ProgramTables, SlotMapIsTheProgramsOwn) {
    uint32_t id = 0;
    EXPECT_STREQ(getSensorName("SLOT_X", &id), "MY_DIMM_TEMP");
    EXPECT_EQ(id, 77u);
    id = 0;
    EXPECT_EQ(getSensorName("DIMM_A1", &id), nullptr);
    EXPECT_EQ(id, 0u);
    // A slot name that fills its field matches exactly those 32 characters.
    EXPECT_NE(getSensorName(std::string(32, 'U').c_str(), &id), nullptr);
    EXPECT_EQ(id, 78u);
    EXPECT_EQ(getSensorName(std::string(33, 'U').c_str(), &id), nullptr);
    EXPECT_EQ(getSensorName(std::string(31, 'U').c_str(), &id), nullptr);

    Reply r = call(GetMemoryStats, GSENSOR_MEMORY_RESPONSE_BYTES, filterRequest(0));
    EXPECT_EQ(stats(r), (std::vector<Stat>{{77, "35.00", "SLOT_X"}}));
    // SLOT_Y's sensor name is looked up as its 32 characters, and not found.
    const auto lookups = vplatform::callsOf(vplatform::Fn::get_sensor_number);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, std::string(32, 'S'));
}

TEST_F(ProgramTables, EmptyProviderSlotsFallBackToTheBuiltInOnes) {
    cacheFunction = CacheFunctionTable{nullptr, nullptr, nullptr};
    setRow(0, "BOARD_TEMP", ambientTemp);
    sensorFuncTable_cnt = 1;

    Reply memory = call(GetMemoryStats, GSENSOR_MEMORY_RESPONSE_BYTES, filterRequest(0));
    EXPECT_EQ(memory.out.find("Error"), std::string::npos);
    EXPECT_EQ(stats(memory).size(), 1u);

    Reply cpu = call(GetProcessorStats, GSENSOR_PROCESSOR_RESPONSE_BYTES, {0});
    EXPECT_EQ(cpu.out.find("\n Error no  processorFunction defined go with default function "
                           "which is in common section Got the processor sensor"),
              std::string::npos);
    EXPECT_EQ(cpu.out.find("\n Error no  processorFunction defined go with default function "
                           "which is in common sectionGot the processor sensor in index 2"),
              0u);
    EXPECT_EQ(stats(cpu), (std::vector<Stat>{{1, "47.00", "P1_TEMP_SENS"}}));

    Reply board = call(GetMotherboardStats, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, {});
    EXPECT_EQ(board.out.find("\n Error no function defined go with default function which is in "
                             "common sectionCaching the sensor func table it \n"),
              0u);
    EXPECT_EQ(textAt(board.resp.data() + 48, 16), "29.00");
}

TEST_F(ProgramTables, ProvidersOfTheProgramAreUsed) {
    cacheFunction = CacheFunctionTable{provideDimms, provideProcessors, provideBoard};
    // DIMM references: an active index, a small SDR-library identifier that is no
    // index of the table (read as sensor number 0xC8), and an empty entry between.
    providedEntries = {entry(5, 0, "MINE"), entry(GSENSOR_PRESENT_EMPTY, 0),
                       entry(6, 0xC8, "SPARE_SLOT")};
    Reply memory = call(GetMemoryStats, GSENSOR_MEMORY_RESPONSE_BYTES, filterRequest(0));
    EXPECT_EQ(providerCalls, 1);
    EXPECT_EQ(stats(memory), (std::vector<Stat>{{5, "35.00", "MINE"}, {6, "61.0", "SPARE_SLOT"}}));
    EXPECT_EQ(gDimmPresentCacheFlag, 0);  // the built-in cache was never asked

    // Processor references outside the table are never used as indices.
    providedEntries = {entry(1, 2), entry(2, 0x1FFFF), entry(3, 200)};
    Reply cpu = call(GetProcessorStats, GSENSOR_PROCESSOR_RESPONSE_BYTES, {0});
    EXPECT_EQ(stats(cpu), (std::vector<Stat>{{1, "47.00", "P1_TEMP_SENS"}}));
    EXPECT_NE(cpu.out.find(" sensorIndex 65535\n"), std::string::npos);

    // Motherboard: the count is bounded by the table's rows, references by the table.
    setRow(0, "A", recordFold);
    setRow(1, "B", recordFold);
    setRow(2, "C", recordFold);
    sensorFuncTable_cnt = 3;
    providedEntries = {entry(0, 3), entry(1, 300), entry(2, 254), entry(3, 3)};
    providedCount = 15;
    Reply board = call(GetMotherboardStats, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, {});
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].entityInstance, 4);
    EXPECT_EQ(folded[0].reading, 29);
    EXPECT_EQ(folded[0].text, "29.00");
    EXPECT_NE(board.out.find("\nCould not get for Sensor index = 300 from index 1\n"),
              std::string::npos);
    EXPECT_NE(board.out.find("\nCould not get for Sensor index = 254 from index 2\n"),
              std::string::npos);
    EXPECT_EQ(textAt(board.resp.data() + 96, 16), "29.00");
}

TEST_F(ProgramTables, SensorFuncTableOfTheProgram) {
    // Twenty rows: the cache describes fifteen of them. A null accumulator reads
    // its sensor and folds nothing; a name that fills its field is looked up whole.
    for (int row = 0; row < 20; ++row)
        setRow(row, "BOARD_TEMP", recordFold);
    setRow(3, "BOARD_TEMP", nullptr);
    setRow(4, std::string(64, 'N'), recordFold);
    sensorFuncTable_cnt = 20;
    Reply r = call(GetMotherboardStats, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, {});
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(folded.size(), 13u);  // rows 0-14 less the null and the unknown one
    EXPECT_EQ(reads.size(), 14u);
    const auto lookups = vplatform::callsOf(vplatform::Fn::get_sensor_number);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, std::string(64, 'N'));
    EXPECT_NE(r.out.find("\nCould not get for Sensor index = -1 from index 4\n"),
              std::string::npos);

    PresentStateEntry copy[GSENSOR_MOTHERBOARD_ENTRIES + 1];
    std::memset(copy, 0xA5, sizeof copy);
    gsensor_test::StdoutCapture capture;
    EXPECT_EQ(motherboardPresentCache(copy), GSENSOR_MOTHERBOARD_ENTRIES);
    capture.finish();
    uint32_t lastId = copy[14].id;
    EXPECT_EQ(lastId, 14u);
    const auto *beyond = reinterpret_cast<const uint8_t *>(&copy[15]);
    for (size_t i = 0; i < sizeof(PresentStateEntry); ++i)
        EXPECT_EQ(beyond[i], 0xA5);

    // No rows, or a negative count: eight empty texts.
    for (int32_t rows : {0, -4}) {
        sensorFuncTable_cnt = rows;
        ASSERT_EQ(CreateSensorCacheTable(), 0);
        folded.clear();
        Reply empty = call(GetMotherboardStats, GSENSOR_MOTHERBOARD_RESPONSE_BYTES, {});
        EXPECT_EQ(empty.status, STATUS_OK);
        EXPECT_EQ(empty.len, 128u);
        EXPECT_TRUE(folded.empty());
        for (size_t off = 0; off < 128; off += 16)
            EXPECT_EQ(textAt(empty.resp.data() + off, 16), "");
    }
}

}  // namespace
