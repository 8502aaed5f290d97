// Processor statistics: presence sensors of the processor entity paired with their
// "_TEMP_SENS" temperature sensors, the cache and GetProcessorStats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsensor.h"
#include "stats_support.hpp"

namespace {

using namespace inventory_test;

constexpr size_t kProcessorRoom = GSENSOR_PROCESSOR_RESPONSE_BYTES;
// Bit 1 of the state word decides presence; a word of 0x0001 counts as absent.
constexpr uint16_t kPresent = 0x0002;

class ProcessorStats : public ScriptedReadings {
protected:
    // Sensor numbers: presence 0x01 + k, temperatures 0x10 + k.
    void presence(const std::string &name, uint8_t instance, uint16_t state = kPresent,
                  uint8_t entity = 0x03) {
        uint8_t number = nextPresence++;
        server.fullSensor(name)
            .number(number)
            .entity(entity, instance)
            .type(0x25)
            .readingType(0x08);
        readings[number] = {"", 0, state};
    }
    void temperature(const std::string &name, uint8_t instance, const std::string &text,
                     uint8_t type = 0x01, uint8_t entity = 0x03) {
        uint8_t number = nextTemperature++;
        server.fullSensor(name)
            .number(number)
            .entity(entity, instance)
            .type(type)
            .readingType(0x01);
        readings[number] = {text, 0, 0};
    }
    Reply processors() {
        if (!installed) {
            vplatform::install(std::move(server));
            installed = true;
        }
        return call(GetProcessorStats, kProcessorRoom, {0x55});
    }

    vplatform::VirtualServer server;
    bool installed = false;
    uint8_t nextPresence = 0x01;
    uint8_t nextTemperature = 0x10;
};

// Pairing is finished for all processors before the first temperature is read, as the order of the
// output shows. The presence sensors take indexes 0 and 1, so the temperatures are 2 and 3, and
// two records of 100 bytes make the length 200.
TEST_F(ProcessorStats, PresentProcessorsWithTheirTemperatures) {
    presence("CPU1_PRSNT", 1);
    presence("CPU2_PRSNT", 2);
    temperature("P1_TEMP_SENS", 1, "48.00");
    temperature("P2_TEMP_SENS", 2, "52.00");
    Reply r = processors();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 200u);
    EXPECT_EQ(stats(r),
              (std::vector<Stat>{{1, "48.00", "P1_TEMP_SENS"}, {2, "52.00", "P2_TEMP_SENS"}}));
    EXPECT_EQ(r.out,
              "Got the processor sensor in index 2 sensor P1_TEMP_SENS \n"
              "Got the processor sensor in index 3 sensor P2_TEMP_SENS \n"
              " sensorIndex 2\n"
              "Processor:Reading the sensor valid - P1_TEMP_SENS  sensorIndex 2\n"
              " sensorIndex 3\n"
              "Processor:Reading the sensor valid - P2_TEMP_SENS  sensorIndex 3\n");
    // The cache keeps the id and the index of the temperature sensor, not of the presence sensor:
    // the second entry refers to 3. An empty id ends the list.
    uint32_t id0 = gProcessorPresentStateArr[0].id;
    int32_t ref1 = gProcessorPresentStateArr[1].sensorIndex;
    uint32_t id2 = gProcessorPresentStateArr[2].id;
    EXPECT_EQ(id0, 1u);
    EXPECT_EQ(ref1, 3);
    EXPECT_EQ(id2, GSENSOR_PRESENT_EMPTY);
    EXPECT_EQ(gProcessorPresentCacheFlag, 1);
}

// An absent processor leaves no gap, so the second one's record moves to the front.
TEST_F(ProcessorStats, PresenceBitClearYieldsNoRecord) {
    presence("CPU1_PRSNT", 1, 0x0001);
    presence("CPU2_PRSNT", 2);
    temperature("P1_TEMP_SENS", 1, "48.00");
    temperature("P2_TEMP_SENS", 2, "52.00");
    Reply r = processors();
    EXPECT_EQ(stats(r), (std::vector<Stat>{{2, "52.00", "P2_TEMP_SENS"}}));
    EXPECT_EQ(r.out.find("=== The processor bit is not set for sensorIndex 0 sensor CPU1_PRSNT\n"),
              0u);
}

// A candidate needs the tag in its name, the same instance and type 0x01, and the lowest index
// wins. The record shows id 3 although the instance is 1, because the id is taken from the name.
TEST_F(ProcessorStats, OnlyTheFirstMatchingTemperatureSensorIsPaired) {
    presence("CPU1_PRSNT", 1);
    temperature("P1_DIE_TEMP", 1, "10.00");            // lacks the tag
    temperature("P1_TEMP_SENS_X", 2, "20.00");         // other instance
    temperature("P1_VR_TEMP_SENS", 1, "30.00", 0x02);  // not a temperature
    temperature("P3_TEMP_SENS", 1, "40.00");           // first that passes
    temperature("P1_TEMP_SENS", 1, "50.00");           // passes, higher index
    Reply r = processors();
    EXPECT_EQ(stats(r), (std::vector<Stat>{{3, "40.00", "P3_TEMP_SENS"}}));
}

// The search starts from presence sensors, so a matching temperature alone yields nothing. This is
// still a success, with length 0 and no output.
TEST_F(ProcessorStats, NoPresenceSensorOfTheProcessorEntityGivesAnEmptyResponse) {
    presence("MEM_PRSNT", 1, kPresent, 0x20);
    temperature("P1_TEMP_SENS", 1, "48.00");
    Reply r = processors();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.out, "");
}

// Pairing does not use up a temperature sensor, so both presence sensors get a record with the
// same id and text.
TEST_F(ProcessorStats, TwoPresenceSensorsOfOneInstanceShareTheirTemperature) {
    presence("CPU1_PRSNT", 1);
    presence("CPU1_PRSNT_B", 1);
    temperature("P1_TEMP_SENS", 1, "48.00");
    Reply r = processors();
    EXPECT_EQ(stats(r),
              (std::vector<Stat>{{1, "48.00", "P1_TEMP_SENS"}, {1, "48.00", "P1_TEMP_SENS"}}));
}

// The character is not checked to be a digit: 'X' is 88 and gives 40, '_' is 95 and gives 47. The
// instance plays no part, as "P2_TEMP_SENS" on instance 1 gets id 2.
TEST_F(ProcessorStats, IdIsTheSecondCharacterOfTheNameMinusZero) {
    presence("CPU1_PRSNT", 1);
    presence("CPU2_PRSNT", 2);
    presence("CPU3_PRSNT", 3);
    temperature("P2_TEMP_SENS", 1, "1");
    temperature("PX_TEMP_SENS", 2, "2");
    temperature("Q_TEMP_SENS", 3, "3");
    Reply r = processors();
    EXPECT_EQ(stats(r), (std::vector<Stat>{{2, "1", "P2_TEMP_SENS"},
                                           {'X' - 48, "2", "PX_TEMP_SENS"},
                                           {'_' - 48, "3", "Q_TEMP_SENS"}}));
}

// Presence is taken from the cache on the second call, so a change in it goes unnoticed until the
// sensor table is rebuilt. The temperature text is read anew each time.
TEST_F(ProcessorStats, SecondCallReadsOnlyTheTemperatures) {
    presence("CPU1_PRSNT", 1);
    temperature("P1_TEMP_SENS", 1, "48.00");
    processors();
    EXPECT_EQ(reads, (std::vector<int>{0x01, 0x10}));
    reads.clear();
    readings[0x10].text = "49.00";
    EXPECT_EQ(stats(processors()), (std::vector<Stat>{{1, "49.00", "P1_TEMP_SENS"}}));
    EXPECT_EQ(reads, (std::vector<int>{0x10}));

    // A rebuilt table rebuilds the cache.
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    // Cleared after the rebuild, so that only the reads of the next call are counted.
    reads.clear();
    processors();
    EXPECT_EQ(reads, (std::vector<int>{0x01, 0x10}));
}

// The sensor would answer a second read, but the cache counts as built even though it holds no
// processor. The second call therefore reads nothing and again returns length 0.
TEST_F(ProcessorStats, FailedPresenceReadIsNotRetriedWithinAGeneration) {
    presence("CPU1_PRSNT", 1);
    temperature("P1_TEMP_SENS", 1, "48.00");
    readings[0x01].failures = 1;
    Reply r = processors();
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.out, "Not able to read processor sensor 0\n");
    EXPECT_EQ(processors().len, 0u);
    EXPECT_EQ(reads, (std::vector<int>{0x01}));
}

// The failed record is left out and not sent with an empty text, so the length shrinks and the
// next record takes its place.
TEST_F(ProcessorStats, FailedTemperatureReadLeavesTheRecordOut) {
    presence("CPU1_PRSNT", 1);
    presence("CPU2_PRSNT", 2);
    temperature("P1_TEMP_SENS", 1, "48.00");
    temperature("P2_TEMP_SENS", 2, "52.00");
    readings[0x10].failures = 1;
    Reply r = processors();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(stats(r), (std::vector<Stat>{{2, "52.00", "P2_TEMP_SENS"}}));
    EXPECT_NE(r.out.find("Processor:Could not read sensor - P1_TEMP_SENS sensorIndex 2 \n"),
              std::string::npos);
}

TEST_F(ProcessorStats, FourProcessorsAtMost) {
    for (uint8_t i = 1; i <= 6; ++i)
        presence("CPU" + std::to_string(i) + "_PRSNT", i);
    for (uint8_t i = 1; i <= 6; ++i)
        temperature("P" + std::to_string(i) + "_TEMP_SENS", i, std::to_string(40 + i));
    Reply r = processors();
    EXPECT_EQ(r.len, kProcessorRoom);
    ASSERT_EQ(stats(r).size(), 4u);
    EXPECT_EQ(stats(r).back(), (Stat{4, "44", "P4_TEMP_SENS"}));
}

// The reading field has 64 bytes, which leaves 63 characters and the terminator.
TEST_F(ProcessorStats, LongTextsAreCutToTheirFields) {
    presence("CPU1_PRSNT", 1);
    temperature("P1_TEMP_SENS", 1, std::string(100, '7'));
    Reply r = processors();
    ASSERT_EQ(stats(r).size(), 1u);
    EXPECT_EQ(stats(r)[0].reading, std::string(63, '7'));
}

TEST_F(ProcessorStats, RejectsNullArgumentsBeforeAttaching) {
    expectNullArgumentsRejected(GetProcessorStats, kProcessorRoom);
}

// No sensor is added, so the table build itself fails. That differs from a table without
// processors, which gives STATUS_OK and length 0.
TEST_F(ProcessorStats, FailedTableBuildFails) {
    Reply r = processors();
    EXPECT_EQ(r.status, STATUS_FAILED);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

}  // namespace
