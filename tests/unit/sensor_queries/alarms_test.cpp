// The alarmed sensor list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gsensor.h"
#include "sensor_service.h"
#include "service_override.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensor_test::serviceHooks;

// Runs GetSensorsWithAlarm on small virtual servers and checks which sensors it lists, in what
// order, and what it leaves in the response area. The fixture replaces the service's dynamic and
// threshold queries, so a sensor's status comes from the status map, keyed by sensor number, and
// each dynamic query is logged in queried. A test fills the map and installs its server before
// calling alarms(), which returns status, length, bytes and printed text together.
constexpr size_t kAlarmInfo = sizeof(SensorInfo);
constexpr size_t kArea = GSENSOR_ALARM_RESPONSE_BYTES;

struct Alarms {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
    std::string out;
};

Alarms alarms() {
    // The odd length and the 0xAB fill show whether the call wrote anything, and the 16 extra
    // bytes show a write past the area.
    Alarms a{0, 0xDEAD, std::vector<uint8_t>(kArea + 16, 0xAB), {}};
    gsensor_test::StdoutCapture stdoutCapture;
    // The second argument is 0, yet the tests expect up to kArea bytes to be written, so the
    // buffer must hold the whole area.
    a.status = GetSensorsWithAlarm(&a.len, 0, nullptr, a.resp.data());
    a.out = stdoutCapture.finish();
    return a;
}

std::string nameInSlot(const Alarms &a, unsigned slot) {
    // The name starts at byte 4 of each record and is read up to its terminator.
    return reinterpret_cast<const char *>(a.resp.data() + slot * kAlarmInfo + 4);
}

// The service reports the status index chosen per sensor number.
class AlarmTest : public gsensor_test::ServiceOverrideTest {
protected:
    void SetUp() override {
        ServiceOverrideTest::SetUp();
        serviceHooks().dynamicInfo = [this](const uint8_t *, uint32_t *, uint16_t *, uint16_t *,
                                            char *, uint16_t *, char *, uint16_t *statusIndex,
                                            int sensorNumber) {
            // The log keeps call order, which lets a test see where the walk stopped. A number
            // missing from the map reads as status 0, which is no alarm.
            queried.push_back(sensorNumber);
            *statusIndex = status[sensorNumber];
            return 0;
        };
        // Succeeds without writing limits, so the status index alone decides the alarm.
        serviceHooks().thresholds = [](const uint8_t *, uint8_t *, uint8_t *, char *) { return 0; };
    }

    std::map<int, uint16_t> status;
    std::vector<int> queried;
};

struct AlarmCase {
    const char *name;
    vplatform::RecordKind kind;
    uint8_t sensorType, readingType;
    uint16_t status;
    bool listed;
};

// Threshold sensors are listed from status 4 and the others from 3, hence TEMP_WARN and PSU_FAIL
// differ at the same status. Presence (0x08), redundancy (0x0B) and type 0x08 with reading type
// 0x04 stay out even at 5, as does a compact record.
const AlarmCase kAlarmCases[] = {
    {"TEMP_WARN", vplatform::RecordKind::FullSensor, 0x01, 0x01, 3, false},
    {"TEMP_CRIT", vplatform::RecordKind::FullSensor, 0x01, 0x01, 4, true},
    {"PSU_FAIL", vplatform::RecordKind::FullSensor, 0x08, 0x6F, 3, true},
    {"PSU_OK", vplatform::RecordKind::FullSensor, 0x08, 0x6F, 2, false},
    {"LED_AMBER", vplatform::RecordKind::FullSensor, 0xC0, 0x7F, 3, true},
    {"CPU_PRED", vplatform::RecordKind::FullSensor, 0x07, 0x04, 5, true},
    {"PSU_PRED", vplatform::RecordKind::FullSensor, 0x08, 0x04, 5, false},
    {"SLOT_PRES", vplatform::RecordKind::FullSensor, 0x25, 0x08, 5, false},
    {"PSU_REDUND", vplatform::RecordKind::FullSensor, 0x08, 0x0B, 5, false},
    {"DRIVE_FAIL", vplatform::RecordKind::CompactSensor, 0x0D, 0x6F, 5, false},
    // The record's status byte is the low byte of the index: 0x104 counts as 4.
    {"VOLT_HIGH", vplatform::RecordKind::FullSensor, 0x02, 0x01, 0x104, true},
    {"TEMP_NR", vplatform::RecordKind::FullSensor, 0x01, 0x01, 5, true},
};

TEST_F(AlarmTest, ListsFullRecordsWhoseStatusIsBadEnoughForTheirClass) {
    vplatform::VirtualServer s;
    std::vector<std::string> expected;
    uint8_t number = 1;
    for (const AlarmCase &c : kAlarmCases) {
        vplatform::Sensor &sensor = c.kind == vplatform::RecordKind::CompactSensor
                                        ? s.compactSensor(c.name)
                                        : s.fullSensor(c.name);
        sensor.number(number).type(c.sensorType).readingType(c.readingType);
        // The key must equal the number given to the sensor above, or the hook reports 0.
        status[number] = c.status;
        if (c.listed)
            expected.push_back(c.name);
        ++number;
    }
    vplatform::install(std::move(s));

    Alarms a = alarms();
    ASSERT_EQ(a.status, STATUS_OK);
    // All twelve cases count as active, listed or not: the alarm filter works after the table is
    // built.
    ASSERT_EQ(activeSensors, std::size(kAlarmCases));
    EXPECT_EQ(a.out, "Number of Active Sensors is 12\n");
    // Six cases qualify and are packed without gaps in table order: TEMP_CRIT takes slot 0 and
    // PSU_FAIL slot 1.
    ASSERT_EQ(a.len, expected.size() * kAlarmInfo);
    for (unsigned slot = 0; slot < expected.size(); ++slot)
        EXPECT_EQ(nameInSlot(a, slot), expected[slot]);
    // The unused slots must be zero as well, although the length does not cover them.
    for (size_t i = a.len; i < kArea; ++i)
        ASSERT_EQ(a.resp[i], 0) << "byte " << i;
    EXPECT_EQ(a.resp[kArea], 0xAB);
    EXPECT_EQ(queried.size(), std::size(kAlarmCases));  // every sensor was queried
}

TEST_F(AlarmTest, StopsAfterSixtyFourAlarmedSensors) {
    vplatform::VirtualServer s;
    // Six sensors more than the list has slots, each one in alarm.
    for (int i = 0; i < 70; ++i) {
        s.fullSensor("PSU_" + std::to_string(i)).number(i + 1).type(0x08).readingType(0x6F);
        status[i + 1] = 4;
    }
    vplatform::install(std::move(s));

    Alarms a = alarms();
    ASSERT_EQ(a.status, STATUS_OK);
    EXPECT_EQ(a.len, kArea);
    EXPECT_EQ(nameInSlot(a, 0), "PSU_0");
    EXPECT_EQ(nameInSlot(a, 63), "PSU_63");
    EXPECT_EQ(a.resp[kArea], 0xAB);
    // The walk ends when the last slot fills, so sensors 65 to 70 are not queried.
    EXPECT_EQ(queried.size(), 64u);
    EXPECT_EQ(queried.back(), 64);
}

TEST_F(AlarmTest, EmptySelectionGivesAnAllZeroArea) {
    vplatform::VirtualServer s;
    // Sensor type 0x05 is not selected, so the table stays empty.
    s.fullSensor("OTHER").number(1).type(0x05).readingType(0x6F);
    vplatform::install(std::move(s));

    Alarms a = alarms();
    EXPECT_EQ(a.status, STATUS_OK);
    EXPECT_EQ(a.len, 0u);
    EXPECT_EQ(a.out, "Number of Active Sensors is 0\n");
    EXPECT_EQ(std::vector<uint8_t>(a.resp.begin(), a.resp.begin() + kArea),
              std::vector<uint8_t>(kArea, 0));
}

TEST_F(AlarmTest, MissingPointers) {
    uint32_t len = 7;
    // A null response is refused before the length is written or the service attached.
    EXPECT_EQ(GetSensorsWithAlarm(&len, 0, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(len, 7u);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());

    std::vector<uint8_t> resp(kArea, 0xAB);
    gsensor_test::StdoutCapture stdoutCapture;
    // A null length also fails, but through the table build's error message, with the response
    // left as it was.
    EXPECT_EQ(GetSensorsWithAlarm(nullptr, 0, nullptr, resp.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(stdoutCapture.finish(),
              "Failed to get active sensor list, error code: 4, exiting program\n");
    EXPECT_EQ(resp, std::vector<uint8_t>(kArea, 0xAB));
}

TEST_F(AlarmTest, FailedTableBuildIsPassedOn) {
    // The platform's 5 is not passed through: the caller gets STATUS_FAILED, printed as code 1.
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    Alarms a = alarms();
    EXPECT_EQ(a.status, STATUS_FAILED);
    EXPECT_EQ(a.len, 0xDEADu);
    EXPECT_NE(a.out.find("Failed in GetActiveSensors()\n"
                         "Failed to get active sensor list, error code: 1, exiting program\n"),
              std::string::npos);
    // The area is cleared only after the table build succeeds, so a failure leaves every byte
    // alone.
    EXPECT_EQ(a.resp, std::vector<uint8_t>(kArea + 16, 0xAB));
}

}  // namespace
