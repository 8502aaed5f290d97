// IPMIGetSensorReading and IPMIGetSensorThreshold.
#include <gtest/gtest.h>
#include <syslog.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

// Takes the place of the SDR library's reading call, so that a test can hand the
// library any reading record; empty: the platform answers.
vplatform::StandIns &standIns() {
    // Built on the first call and then shared by the whole test program, so a hook set in one test
    // outlives that test unless TearDown clears it.
    static vplatform::StandIns s;
    return s;
}

std::function<int(int sensor, uint8_t *record)> &readingHook() {
    return standIns().sensorReading;
}

}  // namespace

namespace gsensor_test {
namespace {

using vplatform::Bytes;
using vplatform::IpmiReply;

class SensorReadTest : public LibraryTest {
protected:
    void SetUp() override {
        // The base fixture is prepared first. The platform gets the address of the shared object
        // here, and test bodies assign the hook in that same object afterwards.
        LibraryTest::SetUp();
        vplatform::useStandIns(&standIns());
    }
    void TearDown() override {
        // The parameterized test's lambda captures locals by reference, so it must not stay
        // installed once the test body has returned.
        readingHook() = nullptr;
        LibraryTest::TearDown();
    }
};

struct RecordCase {
    const char *name;
    // Byte 0 decides the outcome: 0 gives result 1 and no output, 1 fills three output bytes and
    // zeroes the fourth, 2 fills all four.
    std::array<uint8_t, 5> record;
    int rc;
    std::array<uint8_t, 4> reading;  // 0xEE: untouched
};

class ReadingRecord : public SensorReadTest, public testing::WithParamInterface<RecordCase> {};

TEST_P(ReadingRecord, MapsTheLibraryRecordToFourBytes) {
    const RecordCase &c = GetParam();
    // Starts at a value the call below never passes, so the later check also proves that the hook
    // ran.
    int asked = -1;
    readingHook() = [&](int sensor, uint8_t *record) {
        asked = sensor;
        for (size_t i = 0; i < c.record.size(); ++i)
            record[i] = c.record[i];
        return 0;
    };
    std::array<uint8_t, 4> reading;
    reading.fill(0xEE);
    // 300 does not fit in eight bits; cut to a byte it would arrive as 44 and the next check would
    // fail.
    EXPECT_EQ(IPMIGetSensorReading(300, reading.data()), c.rc);
    EXPECT_EQ(asked, 300);
    EXPECT_EQ(reading, c.reading);
    // Holds for the noReading case too: it returns 1 but, unlike the library failures tested
    // below, logs nothing.
    EXPECT_TRUE(vplatform::syslogMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadingRecord,
    testing::Values(
        RecordCase{"oneStateByte", {1, 45, 0xC0, 0x12, 0x34}, 0, {45, 0xC0, 0x12, 0}},
        RecordCase{"twoStateBytes", {2, 45, 0xC0, 0x12, 0x34}, 0, {45, 0xC0, 0x12, 0x34}},
        RecordCase{"noReading", {0, 45, 0xC0, 0x12, 0x34}, 1, {0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

// The two calls fail at different stages, and the buffer keeps its fill through both.
TEST_F(SensorReadTest, LibraryFailuresAreLoggedWithTheirLines) {
    std::array<uint8_t, 4> reading;
    reading.fill(0xEE);

    // The scripted failure covers one call: the second reading gets past initialization and
    // reaches the hook.
    vplatform::scriptResult(vplatform::Fn::sdr_init_readonly, 3);
    EXPECT_EQ(IPMIGetSensorReading(7, reading.data()), 1);

    readingHook() = [](int, uint8_t *) { return 0x2A; };
    EXPECT_EQ(IPMIGetSensorReading(7, reading.data()), 1);

    // File names and line numbers are part of the compared text, and the reading's return code
    // appears in hex.
    EXPECT_EQ(vplatform::syslogMessages(),
              (std::vector<std::string>{"ipmi_sensor.cpp:109:Failed to init SDR LIB\n",
                                        "ipmi_sensor.cpp:116:Sensor reading failed rtn= 0x2a\n"}));
    for (const auto &call : vplatform::callsOf(vplatform::Fn::syslog))
        EXPECT_EQ(call.arg, LOG_INFO);
    EXPECT_EQ(reading, (std::array<uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
}

namespace ipmi = gsensor::ipmi;

struct ThresholdCase {
    const char *name;
    IpmiReply reply;
    int rc;
    std::array<uint8_t, 7> thresholds;  // 0xEE: untouched
};

class Thresholds : public SensorReadTest, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(Thresholds, CopiesAnswerBytesOneToSeven) {
    const ThresholdCase &c = GetParam();
    // The scripted reply includes the completion code as byte 0, which is why the thresholds start
    // at answer byte 1.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, c.reply);
    std::array<uint8_t, 8> out;  // one byte more than the layout: it must stay untouched
    out.fill(0xEE);
    EXPECT_EQ(IPMIGetSensorThreshold(0x31, out.data()), c.rc);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], c.thresholds[i]) << "byte " << i;
    EXPECT_EQ(out[7], 0xEE);
    auto sent = vplatform::ipmiCalls(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds);
    // One request in every case, so neither a bad completion code nor a lost answer is retried.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, Bytes{0x31});
}

const std::array<uint8_t, 7> kUntouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

// The first answer has nine bytes: the code, seven thresholds and 0x99, which must not reach
// out[7]. The second carries full data behind 0xCB, yet none of it may be copied.
INSTANTIATE_TEST_SUITE_P(
    Answers, Thresholds,
    testing::Values(ThresholdCase{"answered",
                                  IpmiReply::answer({0x00, 0x3F, 1, 2, 3, 4, 5, 6, 0x99}),
                                  0,
                                  {0x3F, 1, 2, 3, 4, 5, 6}},
                    ThresholdCase{"completionCode",
                                  IpmiReply::answer({0xCB, 0x3F, 1, 2, 3, 4, 5, 6}), 1, kUntouched},
                    ThresholdCase{"noAnswer", IpmiReply::transportFailure(1), 1, kUntouched}),
    [](const testing::TestParamInfo<ThresholdCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gsensor_test
