// The default server through the library: the records every query looks for are
// there, and the service describes them as an engineer expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "sensor_service.h"
#include "vplatform/vplatform.hpp"

namespace {

// SetUp installs the shipped default server, so the literal names, counts and states below are
// statements about that profile. A change to the profile has to be matched here.
class DefaultServerTest : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::install(vplatform::VirtualServer::defaultServer());
    }

    std::vector<ActiveSensorEntry> activeEntries() {
        // The static table is overwritten by the next call, so callers get their own copy. The
        // returned length is in bytes and is divided by the entry size to find the end.
        static ActiveSensorEntry table[GSENSOR_MAX_ACTIVE_SENSORS];
        uint32_t len = 0;
        EXPECT_EQ(GetActiveSensors(&len, sizeof table, nullptr, reinterpret_cast<uint8_t *>(table)),
                  STATUS_OK);
        return {table, table + len / sizeof(ActiveSensorEntry)};
    }

    // Ordinals in the table start at 1, while SensorGetInfo takes an index from 0. A missing name
    // gives -1, which info() would turn into index 0xFFFF, so a caller has to rule it out first.
    int indexOf(const std::string &name) {
        for (const ActiveSensorEntry &e : activeEntries()) {
            if (name == e.name)
                return e.ordinal - 1;
        }
        return -1;
    }

    std::vector<uint8_t> info(int index) {
        std::vector<uint8_t> resp(sizeof(SensorInfo));
        // The index travels low byte first in two bytes, so index 300 is sent as 0x2C 0x01. len
        // holds the request length going in.
        uint8_t req[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
        uint32_t len = 2;
        EXPECT_EQ(SensorGetInfo(&len, resp.size(), req, resp.data()), STATUS_OK);
        return resp;
    }

    // The text is read up to its NUL, so `at` must be the start of a terminated field inside the
    // record.
    static std::string text(const std::vector<uint8_t> &record, size_t at) {
        return reinterpret_cast<const char *>(record.data() + at);
    }
};

TEST_F(DefaultServerTest, RepositoryIsConsistent) {
    const vplatform::VirtualServer &s = vplatform::server();
    std::set<int> numbers;
    for (const vplatform::Sensor &r : s.records()) {
        // 16 bytes is the longest ID string that a record can hold.
        EXPECT_LE(r.name().size(), 16u) << r.name();
        // Locators carry no sensor number, so they are left out of the uniqueness check.
        if (r.kind() != vplatform::RecordKind::FullSensor &&
            r.kind() != vplatform::RecordKind::CompactSensor &&
            r.kind() != vplatform::RecordKind::EventOnly) {
            continue;
        }
        // A shared record claims a run of numbers, one per sensor: a record starting at 0x40 with
        // a share count of 4 takes 0x40 to 0x43. An insert that reports false means another
        // record, or an earlier sensor, already has that number.
        for (unsigned i = 0; i < r.shareCountValue(); ++i) {
            EXPECT_TRUE(numbers.insert(r.numberValue() + i).second)
                << r.name() << " reuses sensor number " << r.numberValue() + i;
        }
    }
    ASSERT_EQ(s.bmc().dimms.size(), 24u);
    // An empty slot stays in the list with the capacity text "Not Installed", so the list size is
    // the slot count and the modules have to be counted by text: 16 of 24, leaving 8 empty.
    long installed = std::count_if(s.bmc().dimms.begin(), s.bmc().dimms.end(),
                                   [](const auto &d) { return d.capacity != "Not Installed"; });
    EXPECT_EQ(installed, 16);
}

TEST_F(DefaultServerTest, SelectionKeepsTheMonitoredKinds) {
    std::set<std::string> names;
    for (const ActiveSensorEntry &e : activeEntries())
        names.insert(e.name);
    // A sample, not the full list, so sensors can be added to the profile without touching it.
    // Names such as DIMM_P1_PRS0 and HDD0 must match the expanded sensor name, instance number
    // included.
    for (const char *expected : {"CPU1_PRSNT",       "P1_TEMP_SENS",
                                 "P2_TEMP_SENS",     "POWER_USAGE",
                                 "FP_TEMP_SENSOR",   "PCH_TEMP_SENS",
                                 "RISER1_OUTLETTMP", "RISER2_OUTLETTMP",
                                 "PSU1_STATUS",      "PSU2_STATUS",
                                 "PSU1_PIN",         "PSU1_IOUT",
                                 "PSU2_VOUT",        "PSU1_FAN",
                                 "FAN1_PRSNT",       "FAN6_LED",
                                 "MAIN_POWER_PRS",   "DDR4_P1_A1_TEMP",
                                 "DDR4_P2_H3_TEMP",  "DIMM_P1_PRS0",
                                 "DIMM_P2_PRS11",    "HDD0",
                                 "HDD7_LED",         "SYS_ID_LED"}) {
        EXPECT_TRUE(names.count(expected)) << expected;
    }
    // Monitored although its record is marked "ignore sensor": its entity, the
    // system board, is present (MAIN_POWER_PRS).
    EXPECT_TRUE(names.count("SPARE_TEMP"));
    // Not monitored: an unlisted sensor type, event-only records and locators.
    for (const char *dropped : {"SEL_FULLNESS", "CHASSIS_INTRU", "SYS_EVENT", "PSU1", "BMC"}) {
        EXPECT_FALSE(names.count(dropped)) << dropped;
    }
}

TEST_F(DefaultServerTest, AlarmsAreTheTroubledParts) {
    static uint8_t resp[GSENSOR_ALARM_RESPONSE_BYTES];
    uint32_t len = 0;
    ASSERT_EQ(GetSensorsWithAlarm(&len, sizeof resp, nullptr, resp), STATUS_OK);
    std::set<std::string> alarmed;
    // The response is a packed run of SensorInfo records and len is its size in bytes, so the walk
    // advances by the record size. With no alarm, len would be 0 and the set empty.
    for (uint32_t at = 0; at < len; at += sizeof(SensorInfo)) {
        alarmed.insert(reinterpret_cast<const char *>(resp + at + offsetof(SensorInfo, name)));
    }
    // The comparison is exact: a new alarm fails it just as a lost one does. One troubled part can
    // appear more than once, as drive 3 does through its own sensor and its LED, and supply 2
    // through its status and its output voltage.
    EXPECT_EQ(alarmed, (std::set<std::string>{"RISER2_OUTLETTMP", "PSU2_STATUS", "PSU2_VOUT",
                                              "HDD3", "HDD3_LED"}));
}

TEST_F(DefaultServerTest, DetailOfSensorsOfEachClass) {
    // Status numbers go with fixed texts: 1 OK, 2 Informational, 3 Non-critical, 4 Critical. The
    // unit is empty for the discrete sensors, which have a state instead of a measured value.
    struct Case {
        const char *name;
        uint8_t status;
        const char *statusText, *unit, *entity;
    } cases[] = {
        {"P1_TEMP_SENS", 1, "OK", "degrees C", "Processor"},
        {"RISER2_OUTLETTMP", 4, "Critical", "degrees C", "Add-in Card"},
        {"PSU2_STATUS", 4, "Critical", "", "Power Supply"},
        {"FAN6_PRSNT", 2, "Informational", "", "Fan Device"},
        {"HDD3_LED", 3, "Non-critical", "", "Disk or Disk Bay"},
        {"DDR4_P1_A1_TEMP", 1, "OK", "degrees C", "Memory Device"},
    };
    for (const Case &c : cases) {
        int index = indexOf(c.name);
        // Stops the test before a missing sensor's -1 reaches info() as an index.
        ASSERT_GE(index, 0) << c.name;
        std::vector<uint8_t> r = info(index);
        EXPECT_EQ(r[offsetof(SensorInfo, statusIndex)], c.status) << c.name;
        EXPECT_EQ(text(r, offsetof(SensorInfo, statusText)), c.statusText) << c.name;
        EXPECT_EQ(text(r, offsetof(SensorInfo, secondText)), c.unit) << c.name;
        EXPECT_EQ(text(r, offsetof(SensorInfo, thirdText)), c.entity) << c.name;
    }

    // Threshold texts in pairs of equal severity: LNC, UNC, LC, UC, LNR, UNR.
    std::vector<uint8_t> cpu = info(indexOf("P1_TEMP_SENS"));
    const char *thresholds[6] = {"N/A", "85.00", "N/A", "90.00", "N/A", "95.00"};
    for (int i = 0; i < 6; ++i) {
        // Texts sit in slots of 64 bytes, so i = 3 reads at offset 192 from the first one. Odd
        // slots are the upper limits and even slots the lower ones, which read "N/A" for this
        // sensor.
        EXPECT_EQ(text(cpu, offsetof(SensorInfo, thresholdTexts) + size_t{64} * i), thresholds[i])
            << i;
    }
    // Discrete sensors: the state word at 196, the service's state text at 200.
    std::vector<uint8_t> psu = info(indexOf("PSU2_STATUS"));
    // The word is stored low byte first, so 0x03 0x00 is 0x0003: bit 0 present and bit 1 failed.
    // The fault wins over presence, which gives the text "failed".
    EXPECT_EQ(psu[196], 0x03);
    EXPECT_EQ(psu[197], 0x00);
    EXPECT_EQ(text(psu, 200), "failed");
}

// SEL_FULLNESS is left out of the monitored sensors, as the selection test shows, so the lookup by
// name must work for a sensor that has no entry in the active table.
TEST_F(DefaultServerTest, SelFullnessIsReadByName) {
    CSSDAPIAttach();
    uint8_t number = 0;
    uint32_t value = 0;
    // The preset 0xFFFF makes the final check meaningful: a state word of 0 proves that the call
    // wrote the output.
    uint16_t stateWord = 0xFFFF;
    EXPECT_EQ(GetSensorValueByName("SEL_FULLNESS", &number, &value, &stateWord), 0);
    EXPECT_EQ(number, 0x1B);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(stateWord, 0);
    CSSDAPIDetach();
}

}  // namespace
