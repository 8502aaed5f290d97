// The drive slot, LED list and SEL fullness queries on the built-in server, through
// the platform's own service: each finds the parts the server has in trouble.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace {

class ComponentsDefaultServer : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::install(vplatform::VirtualServer::defaultServer());
    }
};

uint32_t le32At(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
}

TEST_F(ComponentsDefaultServer, DrivesShowTheFailedDriveAndTheEmptyBays) {
    uint8_t resp[sizeof(DriveStatusRecord)];
    uint32_t len = 0;
    gsensor_test::StdoutCapture stdoutCapture;
    ASSERT_EQ(DisksInfoGet(&len, sizeof resp, nullptr, resp), STATUS_OK);
    EXPECT_EQ(stdoutCapture.finish(), "");
    EXPECT_EQ(len, sizeof resp);
    EXPECT_EQ(static_cast<int32_t>(le32At(resp)), 9);
    // Front bays 0-7 by status sensor and LED (bay 3 failed, its LED degraded; 6 and
    // 7 empty), rear bays 8 and 9 by presence alone.
    const std::map<size_t, uint32_t> expected = {{0, 3}, {1, 3}, {2, 3}, {3, 7}, {4, 3},
                                                 {5, 3}, {6, 1}, {7, 1}, {8, 3}, {9, 1}};
    for (size_t k = 0; k < GSENSOR_DRIVE_SLOTS; ++k) {
        auto it = expected.find(k);
        EXPECT_EQ(le32At(resp + 4 + 4 * k), it == expected.end() ? 0u : it->second) << k;
    }
}

TEST_F(ComponentsDefaultServer, LedListHoldsEveryLedSensorWithTheDegradedOne) {
    std::vector<uint8_t> resp(GSENSOR_LED_LIST_BYTES);
    uint32_t len = 0;
    gsensor_test::StdoutCapture stdoutCapture;
    ASSERT_EQ(OEMGetLEDSensorInfo(&len, GSENSOR_LED_LIST_BYTES, nullptr, resp.data()), STATUS_OK);
    stdoutCapture.finish();
    ASSERT_EQ(len % sizeof(LedSensorRecord), 0u);

    struct Texts {
        std::string fault, colour, state;
    };
    std::map<std::string, Texts> leds;
    for (uint32_t at = 0; at < len; at += sizeof(LedSensorRecord)) {
        const char *r = reinterpret_cast<const char *>(resp.data() + at);
        leds[r + offsetof(LedSensorRecord, name)] = {r + offsetof(LedSensorRecord, faultStateText),
                                                     r + offsetof(LedSensorRecord, colorText),
                                                     r + offsetof(LedSensorRecord, stateText)};
    }
    // System LEDs, six fan LEDs and eight drive LEDs.
    EXPECT_EQ(leds.size(), 16u);
    EXPECT_EQ(leds["SYS_HEALTH_LED"].fault, "On Line");
    EXPECT_EQ(leds["SYS_HEALTH_LED"].colour, "GREEN");
    EXPECT_EQ(leds["SYS_HEALTH_LED"].state, "ON");
    EXPECT_EQ(leds["SYS_ID_LED"].colour, "BLUE");
    EXPECT_EQ(leds["SYS_ID_LED"].state, "SLOW BLINK");
    EXPECT_EQ(leds["FAN1_LED"].colour, "AMBER");
    EXPECT_EQ(leds["FAN1_LED"].state, "OFF");
    EXPECT_EQ(leds["HDD3_LED"].fault, "Degraded");
    EXPECT_EQ(leds["HDD3_LED"].colour, "UNKNOWN");
    // No fault state at all: everything unknown.
    EXPECT_EQ(leds["FAN6_LED"].fault, "UNKNOWN");
    EXPECT_EQ(leds["HDD7_LED"].state, "UNKNOWN");
}

TEST_F(ComponentsDefaultServer, SelFullnessReadsTheSelSensor) {
    uint8_t resp[sizeof(SelFullnessRecord)];
    uint8_t req[1] = {0};
    uint32_t len = 0;
    ASSERT_EQ(GetSELFullSensorInfo(&len, sizeof resp, req, resp), STATUS_OK);
    EXPECT_EQ(le32At(resp), 0x1Bu);
    EXPECT_EQ(le32At(resp + 4), 1u);
    EXPECT_EQ(le32At(resp + 8), 42u);

    // Past the upper critical threshold.
    vplatform::server().sensor("SEL_FULLNESS").reading(95).state(0x0018);
    ASSERT_EQ(GetSELFullSensorInfo(&len, sizeof resp, req, resp), STATUS_OK);
    EXPECT_EQ(le32At(resp + 4), 3u);
    EXPECT_EQ(le32At(resp + 8), 95u);
}

}  // namespace
