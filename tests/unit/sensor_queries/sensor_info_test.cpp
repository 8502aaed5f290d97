// The sensor detail query: argument checks, the offsets it fills and its failures.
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

// Sends a sensor index to SensorGetInfo and checks the returned bytes at fixed offsets. In the
// main fixture, hooks stand in for the sensor service and answer from members of the fixture, so a
// test sets those members first and then queries. The first query builds the active sensor table,
// and later queries update and return its entries, so what one query stored can show in the next.
// The last test uses no hooks and compares the response with the table entry and with the
// service's own output.
constexpr size_t kInfoBytes = sizeof(SensorInfo);

// Stops at the first zero byte or after field bytes, so a text that fills its field without a
// terminator is returned whole. The caller keeps offset + field inside the vector.
std::string textAt(const std::vector<uint8_t> &bytes, size_t offset, size_t field) {
    const char *p = reinterpret_cast<const char *>(bytes.data() + offset);
    return std::string(p, strnlen(p, field));
}

struct Query {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
};

// The index goes out low byte first. A successful call replaces the length 2 by kInfoBytes and a
// failing one leaves it, while the 0xAB fill tells a cleared response from an untouched one.
Query query(unsigned index, uint32_t len = 2, uint8_t fill = 0xAB) {
    Query q{0, len, std::vector<uint8_t>(kInfoBytes, fill)};
    uint8_t req[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    q.status = SensorGetInfo(&q.len, kInfoBytes, req, q.resp.data());
    return q;
}

// Service outputs that a test chooses for every sensor.
struct Dynamic {
    // Non-zero makes the hook return it before writing an output.
    int result = 0;
    uint16_t stateWord = 0;
    uint16_t statusIndex = 1;
    std::string readingText = "12";
    std::string stateText = "Normal";
};

class SensorGetInfoTest : public gsensor_test::ServiceOverrideTest {
protected:
    // Threshold sensor 0, discrete sensor 1, LED sensor 2.
    void SetUp() override {
        ServiceOverrideTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("CPU1_TEMP")
            .number(0x10)
            .entity(0x03, 1)
            .type(0x01)
            .readingType(0x01)
            .reading(45);
        s.fullSensor("PSU1_STATUS").number(0x2C).type(0x08).readingType(0x6F).state(0x0001);
        s.fullSensor("HDD0_LED").number(0x50).type(0xC0).readingType(0x7F);
        vplatform::install(std::move(s));
        // Reads the members at call time, so a test can change them between two queries. The
        // sensor number is recorded even when the read is then made to fail.
        serviceHooks().dynamicInfo = [this](const uint8_t *, uint32_t *value, uint16_t *stateWord,
                                            uint16_t *readingLen, char *readingText,
                                            uint16_t *stateLen, char *stateText,
                                            uint16_t *statusIndex, int sensorNumber) {
            dynamicSensors.push_back(sensorNumber);
            EXPECT_EQ(*readingLen, 64);
            EXPECT_EQ(*stateLen, 64);
            if (dynamic.result != 0)
                return dynamic.result;
            *value = 45;
            *stateWord = dynamic.stateWord;
            *statusIndex = dynamic.statusIndex;
            // A service fills as much of each buffer as it was told it has.
            std::memset(readingText, 0, *readingLen);
            std::memset(stateText, 0, *stateLen);
            // copy adds no terminator; the memset above supplies it for shorter texts, and a text
            // of 64 characters leaves none.
            dynamic.readingText.copy(readingText, *readingLen);
            dynamic.stateText.copy(stateText, *stateLen);
            return 0;
        };
        serviceHooks().thresholds = [this](const uint8_t *, uint8_t *mask, uint8_t *values,
                                           char *texts) {
            for (int i = 0; i < CSSD_THRESHOLD_VALUE_BLOCK; ++i)
                EXPECT_EQ(values[i], 0);
            for (int i = 0; i < CSSD_THRESHOLD_TEXT_BLOCK; ++i)
                EXPECT_EQ(texts[i], 0);
            if (thresholdsResult != 0)
                return thresholdsResult;
            *mask = 0x3F;
            // The text block starts with a mask byte, followed by six slots of 32 bytes: slot 3
            // begins at 1 + 32 * 3 = 97.
            texts[0] = 0x3F;
            for (int i = 0; i < 6; ++i)
                thresholdTexts[i].copy(texts + 1 + size_t{32} * i, CSSD_THRESHOLD_TEXT_BYTES);
            return 0;
        };
    }

    Dynamic dynamic;
    std::vector<int> dynamicSensors;
    int thresholdsResult = 0;
    std::string thresholdTexts[6] = {"lnc", "lc", "lnr", "unc", "uc", "unr"};
};

TEST_F(SensorGetInfoTest, RejectsBadArgumentsBeforeTouchingAnything) {
    uint8_t req[4] = {0, 0, 0, 0};
    uint8_t big[2] = {0x00, 0x01};  // index 256
    std::vector<uint8_t> resp(kInfoBytes, 0xAB);
    uint32_t two = 2, one = 1, four = 4;
    // A wrong request length is STATUS_INVALID_REQUEST, while a non-zero high index byte is
    // STATUS_INVALID_ARGUMENT; both come before the table is built. Index 3 in the next test
    // passes these checks and fails against the table instead.
    struct {
        uint32_t *len;
        const uint8_t *req;
        uint8_t *resp;
        int32_t expected;
    } cases[] = {
        {nullptr, req, resp.data(), STATUS_INVALID_ARGUMENT},
        {&two, nullptr, resp.data(), STATUS_INVALID_ARGUMENT},
        {&two, req, nullptr, STATUS_INVALID_ARGUMENT},
        {&one, req, resp.data(), STATUS_INVALID_REQUEST},
        {&four, req, resp.data(), STATUS_INVALID_REQUEST},
        {&two, big, resp.data(), STATUS_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SensorGetInfo(c.len, kInfoBytes, c.req, c.resp), c.expected);
        EXPECT_EQ(resp, std::vector<uint8_t>(kInfoBytes, 0xAB));
    }
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(four, 4u);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());
    EXPECT_EQ(activeSensors, 0);
}

TEST_F(SensorGetInfoTest, BuildsTheTableOnFirstUseAndChecksTheIndexAgainstIt) {
    Query last = query(2);
    EXPECT_EQ(last.status, STATUS_OK);
    EXPECT_EQ(last.len, kInfoBytes);
    EXPECT_EQ(activeSensors, 3);
    EXPECT_EQ(G_ulActiveTblChanged, 1u);

    // With three sensors, index 3 is the first one past the end. The response is cleared but the
    // request length stays.
    Query beyond = query(3);
    EXPECT_EQ(beyond.status, STATUS_OUT_OF_RANGE);
    EXPECT_EQ(beyond.resp, std::vector<uint8_t>(kInfoBytes, 0));
    EXPECT_EQ(beyond.len, 2u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    // The table is not rebuilt by later queries.
    EXPECT_EQ(G_ulActiveTblChanged, 1u);
}

TEST_F(SensorGetInfoTest, EmptySelectionIsOutOfRange) {
    vplatform::VirtualServer s;
    // This sensor is in the repository but not selected for the active table, so even index 0 lies
    // past the end.
    s.fullSensor("OTHER").number(0x20).type(0x05).readingType(0x6F);
    vplatform::install(std::move(s));
    EXPECT_EQ(query(0).status, STATUS_OUT_OF_RANGE);
}

TEST_F(SensorGetInfoTest, FailedTableBuildFails) {
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    gsensor_test::StdoutCapture stdoutCapture;
    Query q = query(0);
    EXPECT_EQ(stdoutCapture.finish(), "Failed in SdrGetNumEntries(), error code: 1\n");
    EXPECT_EQ(q.status, STATUS_FAILED);
    EXPECT_EQ(q.resp, std::vector<uint8_t>(kInfoBytes, 0));
    EXPECT_EQ(q.len, 2u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(SensorGetInfoTest, ThresholdSensorPairsTheThresholdsBySeverity) {
    Query q = query(0);
    ASSERT_EQ(q.status, STATUS_OK);
    // The service lists the three lower thresholds and then the three upper ones; the response
    // puts lower and upper of one severity side by side. Slots are 64 bytes apart from 324, so
    // unc, the service's fourth text, lands at 388.
    const char *expected[6] = {"lnc", "unc", "lc", "uc", "lnr", "unr"};
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(textAt(q.resp, 324 + 64 * slot, 64), expected[slot]) << "slot " << slot;
    EXPECT_EQ(q.resp[2], SENSOR_CLASS_THRESHOLD);
    EXPECT_EQ(textAt(q.resp, 196, 4), "12");
    EXPECT_EQ(textAt(q.resp, 200, 60), "Normal");
}

TEST_F(SensorGetInfoTest, ThresholdTextsAreBoundedByTheirSlotsInTheBlock) {
    // Slot 5 is the last of the block, so reading on would leave the block; slot 0 would run into
    // the text of slot 1.
    thresholdTexts[5] = std::string(32, 'U');  // fills its slot, no terminator
    thresholdTexts[0] = std::string(32, 'L');
    Query q = query(0);
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(textAt(q.resp, 644, 64), std::string(32, 'U'));
    EXPECT_EQ(textAt(q.resp, 324, 64), std::string(32, 'L'));
    EXPECT_EQ(textAt(q.resp, 580, 64), "lnr");
}

TEST_F(SensorGetInfoTest, LongServiceTextsStayInTheirFields) {
    dynamic.readingText = std::string(63, 'R');
    dynamic.stateText = std::string(64, 'S');  // no terminator at all
    // Builds the table ahead of the query to note the entity text that follows the state text in
    // the entry.
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    std::string third = activeSensorTable[0].info.thirdText;
    Query q = query(0);
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&q.resp[196]), 4),
              std::string("RRRR"));  // the start of the text, bounded by the field
    // The state text field covers 200 to 259: 59 characters and a terminator, so the text at 260
    // stays whole.
    EXPECT_EQ(textAt(q.resp, 200, 64), std::string(59, 'S'));
    EXPECT_EQ(q.resp[259], 0);
    EXPECT_EQ(textAt(q.resp, 260, 64), third);
    EXPECT_FALSE(third.empty());  // the entity text of the build survives
}

TEST_F(SensorGetInfoTest, DiscreteSensorReturnsItsStateWordInTheReadingField) {
    dynamic.stateWord = 0x0102;
    dynamic.stateText = "Present";
    Query q = query(1);
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(q.resp[2], SENSOR_CLASS_DISCRETE);
    // 0x0102 is stored low byte first, in the place where a threshold sensor has its reading text.
    EXPECT_EQ(q.resp[196], 0x02);
    EXPECT_EQ(q.resp[197], 0x01);
    EXPECT_EQ(textAt(q.resp, 200, 60), "Present");
    EXPECT_EQ(q.resp[324], 0);  // no thresholds for this class
    // One recorded number for a table of three sensors shows that building the table did not ask
    // the service for dynamic data.
    EXPECT_EQ(dynamicSensors, std::vector<int>{0x2C});
}

TEST_F(SensorGetInfoTest, LedSensorReturnsTheDecodedLedTexts) {
    dynamic.stateWord = 0x0112;
    Query q = query(2);
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(q.resp[2], SENSOR_CLASS_OEM);
    EXPECT_EQ(q.resp[196], 0x12);
    EXPECT_EQ(q.resp[197], 0x01);
    // The three decoded texts share the 60 bytes that hold the state text for the other sensors:
    // 24, 24 and 12 bytes. The hook's own state text does not appear.
    EXPECT_EQ(textAt(q.resp, 200, 24), "ON");
    EXPECT_EQ(textAt(q.resp, 224, 24), "On Line");
    EXPECT_EQ(textAt(q.resp, 248, 12), "GREEN");
}

TEST_F(SensorGetInfoTest, StatusTextFollowsOnlyTheNamedStatusIndices) {
    dynamic.statusIndex = 4;
    Query named = query(1);
    ASSERT_EQ(named.status, STATUS_OK);
    EXPECT_EQ(named.resp[0], 4);
    EXPECT_EQ(textAt(named.resp, 132, 64), g_StatusTable[4]);

    // The index byte is updated, cut to its low byte (0x1FF gives 0xFF), but an index without a
    // name leaves the text of the last named one in the entry.
    for (uint16_t unnamed : {uint16_t{6}, uint16_t{0x1FF}, uint16_t{0xFFFF}}) {
        dynamic.statusIndex = unnamed;
        Query q = query(1);
        ASSERT_EQ(q.status, STATUS_OK);
        EXPECT_EQ(q.resp[0], static_cast<uint8_t>(unnamed));
        EXPECT_EQ(textAt(q.resp, 132, 64), g_StatusTable[4]) << unnamed;
    }

    // A rebuild clears the old text, so an unnamed index now leaves the field empty.
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    dynamic.statusIndex = 7;
    Query rebuilt = query(1);
    EXPECT_EQ(textAt(rebuilt.resp, 132, 64), "");
}

TEST_F(SensorGetInfoTest, FailedDynamicReadFailsWithZeros) {
    dynamic.result = 3;
    Query q = query(1);
    EXPECT_EQ(q.status, STATUS_FAILED);
    EXPECT_EQ(q.resp, std::vector<uint8_t>(kInfoBytes, 0));
    EXPECT_EQ(q.len, 2u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(SensorGetInfoTest, FailedThresholdReadFailsButKeepsTheDynamicPart) {
    ASSERT_EQ(query(0).status, STATUS_OK);  // fills the threshold slots once
    thresholdsResult = 1;
    dynamic.statusIndex = 5;
    dynamic.stateText = "Upper Critical";
    gsensor_test::StdoutCapture stdoutCapture;
    Query q = query(0);
    std::string out = stdoutCapture.finish();
    EXPECT_EQ(q.status, STATUS_FAILED);
    EXPECT_EQ(out, "Failed in CSDDGetSensorThresholds()\n");
    EXPECT_EQ(q.resp, std::vector<uint8_t>(kInfoBytes, 0));
    EXPECT_EQ(q.len, 2u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDDetach).size(),
              vplatform::callsOf(vplatform::Fn::CSDDAttach).size());
    // The dynamic values go into the table entry before the thresholds are read, so they stay
    // there although the caller gets zeros.
    const SensorInfo &entry = activeSensorTable[0].info;
    EXPECT_EQ(entry.statusIndex, 5);
    EXPECT_STREQ(entry.statusText, g_StatusTable[5]);
    EXPECT_STREQ(entry.state.stateText, "Upper Critical");
}

// No overrides: from the SDR bytes through the platform's service and back.
class SensorGetInfoEndToEnd : public gsensor_test::LibraryTest {};

TEST_F(SensorGetInfoEndToEnd, ReturnsTheEntryOfTheServiceOutputsAtTheirOffsets) {
    vplatform::VirtualServer s;
    s.fullSensor("CPU1_TEMP")
        .number(0x10)
        .entity(0x03, 1)
        .type(0x01)
        .readingType(0x01)
        .units(1)
        .reading(92)
        .thresholds({0x3F, 5, 3, 1, 85, 90, 95});
    vplatform::install(std::move(s));

    Query q = query(0);
    ASSERT_EQ(q.status, STATUS_OK);
    ASSERT_EQ(activeSensors, 1);
    const SensorCacheEntry &entry = activeSensorTable[0];
    // The response is a plain copy of the start of the table entry, where its SensorInfo lies.
    EXPECT_EQ(std::memcmp(q.resp.data(), &entry, kInfoBytes), 0);
    EXPECT_EQ(q.resp[1], 0x01);
    EXPECT_EQ(q.resp[2], SENSOR_CLASS_THRESHOLD);
    EXPECT_EQ(textAt(q.resp, 4, 64), "CPU1_TEMP");

    // The service asked directly gives the texts the record holds.
    CSSDAPIAttach();
    uint32_t value = 0;
    uint16_t stateWord = 0, statusIndex = 0, readingLen = 64, stateLen = 64;
    char reading[64] = {}, state[64] = {};
    ASSERT_EQ(CSDDGetSensorDynamicInformation(entry.sdr, &value, &stateWord, &readingLen, reading,
                                              &stateLen, state, &statusIndex, 0x10, 0),
              0);
    uint8_t mask = 0, values[CSSD_THRESHOLD_VALUE_BLOCK] = {};
    char texts[CSSD_THRESHOLD_TEXT_BLOCK] = {};
    ASSERT_EQ(CSDDGetSensorThresholds(entry.sdr, &mask, values, texts, 0, 0), 0);
    CSSDAPIDetach();

    EXPECT_EQ(q.resp[0], static_cast<uint8_t>(statusIndex));
    ASSERT_LT(statusIndex, CSSD_STATUS_NAMES);
    EXPECT_EQ(textAt(q.resp, 132, 64), g_StatusTable[statusIndex]);
    EXPECT_EQ(textAt(q.resp, 196, 4), std::string(reading).substr(0, 4));
    EXPECT_EQ(textAt(q.resp, 200, 60), std::string(state).substr(0, 59));
    // Offsets of the service's slots in response order, each 1 + 32 * i for i = 0, 3, 1, 4, 2, 5.
    const unsigned source[6] = {1, 97, 33, 129, 65, 161};
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(textAt(q.resp, 324 + 64 * slot, 64),
                  std::string(texts + source[slot], strnlen(texts + source[slot], 32)));
    // Guards against a comparison above in which the texts were equal because they were empty.
    EXPECT_FALSE(textAt(q.resp, 388, 64).empty());  // upper non-critical
}

}  // namespace
