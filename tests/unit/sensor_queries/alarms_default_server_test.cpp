// The alarmed sensor list on the built-in server, through the platform's own service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace {

constexpr size_t kInfo = sizeof(SensorInfo);

class AlarmDefaultServer : public gsensor_test::LibraryTest {};

TEST_F(AlarmDefaultServer, ListsExactlyTheAlarmedFullRecords) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES, 0xAB);
    uint32_t len = 0;
    gsensor_test::StdoutCapture stdoutCapture;
    ASSERT_EQ(GetSensorsWithAlarm(&len, 0, nullptr, resp.data()), STATUS_OK);
    stdoutCapture.finish();
    ASSERT_GT(activeSensors, 0);
    ASSERT_EQ(len % kInfo, 0u);
    unsigned listed = len / kInfo;
    EXPECT_GT(listed, 0u) << "the default server has sensors in alarm";

    // Ask each sensor again: the list holds exactly those that qualify.
    std::vector<std::string> expected;
    for (unsigned i = 0; i < activeSensors; ++i) {
        const uint8_t *sdr = activeSensorTable[i].sdr;
        std::vector<uint8_t> rec(kInfo);
        uint32_t reqLen = 2;
        uint8_t req[2] = {static_cast<uint8_t>(i), 0};
        // A failed query leaves zeros, which is never an alarm.
        SensorGetInfo(&reqLen, kInfo, req, rec.data());
        bool listable = sdr[3] == 0x01 && sdr[13] != 0x08 && sdr[13] != 0x0B &&
                        !(sdr[13] == 0x04 && sdr[12] == 0x08);
        bool alarmed = rec[0] > (rec[2] == SENSOR_CLASS_THRESHOLD ? 3 : 2);
        if (listable && alarmed && expected.size() < GSENSOR_ALARM_SLOTS)
            expected.push_back(reinterpret_cast<const char *>(rec.data() + 4));
    }
    ASSERT_EQ(listed, expected.size());
    // Above upper critical is an alarm, below lower non-critical is not.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "RISER2_OUTLETTMP"), expected.end());
    EXPECT_EQ(std::find(expected.begin(), expected.end(), "BAT_3V"), expected.end());
    for (unsigned slot = 0; slot < listed; ++slot)
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(resp.data() + slot * kInfo + 4)),
                  expected[slot]);
}

}  // namespace
