// Sensor service binding: attachment flag, callback table, reading and threshold
// callbacks, present-sensor OEM requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "library_state.hpp"

namespace gsensor_test {
namespace {

using vplatform::Bytes;
using vplatform::IpmiReply;

namespace ipmi = gsensor::ipmi;

// Drives the library's side of the sensor service directly: the attach and detach calls with their
// flag, the callback table handed to the service, and the callbacks themselves. Tests script
// failures for a platform function or an IPMI command, call the library, and then read the number
// of attempts from the call log and the recorded pauses. The fixtures build on one another, and
// the parameterised ones run the same body over rows of failures and expected results.
class SensorServiceTest : public LibraryTest {};

TEST_F(SensorServiceTest, CallbackTableListsTheProvidersInOrder) {
    EXPECT_EQ(CSSDSensorAPIList.getFirstSdr, &GetFirstSDR);
    EXPECT_EQ(CSSDSensorAPIList.getNextSdr, &GetNextSDR);
    EXPECT_EQ(CSSDSensorAPIList.getSensorReading, &GetSensorReading);
    EXPECT_EQ(CSSDSensorAPIList.getSensorThresholds, &GetSensorThresholds);
    EXPECT_EQ(CSSDSensorAPIList.getPresentSensorCount, &GetPresentSensorCount);
    EXPECT_EQ(CSSDSensorAPIList.getPresentSensorNumber, &GetPresentSensorNumber);
    EXPECT_EQ(CSSDSensorAPIList.end, nullptr);
}

// The flag is no count: the first detach ends every attachment.
TEST_F(SensorServiceTest, AttachmentsDoNotNest) {
    // Caught inside the service, to show that it gets the library's own table and not a copy.
    const CSSDSensorAPITable *handed = nullptr;
    vplatform::onAttach([&handed](const CSSDSensorAPITable *api) { handed = api; });

    EXPECT_EQ(CSSDAPIAttach(), 0);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 1);
    // The flag is already 1, so this call returns 0 without reaching the service. The detach after
    // it clears the flag, and the last one finds nothing to end.
    EXPECT_EQ(CSSDAPIAttach(), 0);
    EXPECT_EQ(CSSDAPIDetach(), 0);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    EXPECT_EQ(CSSDAPIDetach(), 0);

    EXPECT_EQ(handed, &CSSDSensorAPIList);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDDetach).size(), 1u);
}

TEST_F(SensorServiceTest, FailedServiceAttachStillCountsAsAttached) {
    // The result of CSDDAttach does not come back to the caller, and the flag stays set, so the
    // next attach does not try again.
    vplatform::scriptResult(vplatform::Fn::CSDDAttach, 1);
    EXPECT_EQ(CSSDAPIAttach(), 0);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 1);
    EXPECT_EQ(CSSDAPIAttach(), 0);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
}

// Code run by the service inside CSDDAttach that attaches again does not re-enter it.
TEST_F(SensorServiceTest, AttachFromInsideTheServiceDoesNotReenter) {
    int flagSeen = -1;
    int depth = 0;
    vplatform::onAttach([&](const CSSDSensorAPITable *) {
        if (++depth > 1)
            return;  // a re-entered attach: stop here, the count tells
        // The flag must be up before the service is called; raised afterwards, the inner attach
        // would still see 0 and go in again.
        flagSeen = G_CSSDSensorAPIAttach;
        CSSDAPIAttach();
    });
    CSSDAPIAttach();
    EXPECT_EQ(flagSeen, 1);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 1);
}

// Failing readings before the first good one: each costs one library reading.
struct ReadingCase {
    // The readings made are failures + 1, but at most 10: 9 failures still end in a good tenth
    // reading, 10 failures use up the attempts and give 1.
    int failures;
    int rc;
    size_t readings;
};

class ReadingCallback : public SensorServiceTest, public testing::WithParamInterface<ReadingCase> {
protected:
    void SetUp() override {
        SensorServiceTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("CPU1_TEMP")
            .number(0x21)
            .type(0x01)
            .readingType(0x01)
            .reading(45)
            .state(0x0012);
        vplatform::install(std::move(s));
    }
};

TEST_P(ReadingCallback, RetriesUpToTenReadings) {
    const ReadingCase &c = GetParam();
    vplatform::scriptResult(vplatform::Fn::ipmi_get_sensor_reading, 1, c.failures);
    std::array<uint8_t, 5> reading;
    reading.fill(0xEE);
    EXPECT_EQ(GetSensorReading(77, 0x21, reading.data()), c.rc);
    auto calls = vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading);
    EXPECT_EQ(calls.size(), c.readings);
    for (const auto &call : calls)
        EXPECT_EQ(call.arg, 0x21);
    if (c.rc == 0) {
        EXPECT_EQ(reading[0], 45);
        EXPECT_EQ(reading[2], 0x12);
    } else {
        // Failure clears the first four bytes. The fifth is not part of the callback's output in
        // either case.
        EXPECT_EQ(reading, (std::array<uint8_t, 5>{0, 0, 0, 0, 0xEE}));
    }
    EXPECT_EQ(reading[4], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReadingCallback,
                         testing::Values(ReadingCase{0, 0, 1}, ReadingCase{2, 0, 3},
                                         ReadingCase{9, 0, 10}, ReadingCase{10, 1, 10},
                                         ReadingCase{12, 1, 10}));

TEST_F(SensorServiceTest, MissingOutputsAreRefused) {
    EXPECT_EQ(GetSensorReading(0, 0x21, nullptr), 4);
    EXPECT_EQ(GetSensorThresholds(0, 0x21, nullptr), 4);
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(SensorServiceTest, ThresholdCallbackReadsOnce) {
    std::array<uint8_t, 7> t;
    t.fill(0xEE);
    // The completion code is dropped and the seven bytes after it are delivered as they come.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds,
                          IpmiReply::answer({0x00, 0x1B, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(GetSensorThresholds(5, 0x142, t.data()), 0);
    EXPECT_EQ(t, (std::array<uint8_t, 7>{0x1B, 10, 20, 30, 40, 50, 60}));

    t.fill(0xEE);
    // Two failing replies are queued, but two requests in all, one of them from the first call,
    // show that this one is not repeated.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds,
                          IpmiReply::completion(0xCB), 2);
    EXPECT_EQ(GetSensorThresholds(5, 0x42, t.data()), -1);
    // Unlike the reading callback, a failure leaves the output untouched.
    EXPECT_EQ(t, (std::array<uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    auto sent = vplatform::ipmiCalls(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request, Bytes{0x42});  // the low byte of the sensor number
    EXPECT_EQ(sent[1].request, Bytes{0x42});
}

// The value sits after the completion code and five bytes of distinct contents, so taking one of
// those by mistake would show as 1 to 5.
IpmiReply presentAnswer(uint8_t value) {
    return IpmiReply::answer({0x00, 1, 2, 3, 4, 5, value});
}

struct PresentCase {
    const char *name;
    std::vector<IpmiReply> replies;
    int result;
    // One pause for each failed attempt that may be repeated, the third included, although nothing
    // follows it.
    size_t pauses;
};

class PresentSensors : public SensorServiceTest, public testing::WithParamInterface<PresentCase> {
protected:
    void script() {
        for (const IpmiReply &r : GetParam().replies)
            vplatform::scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, r);
    }
    void expectExchanges(const Bytes &request) {
        const PresentCase &c = GetParam();
        EXPECT_EQ(vplatform::pauses(), std::vector<long>(c.pauses, 500000));
        auto sent = vplatform::ipmiCalls(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope);
        // No more than three attempts are made, and a repeat sends the same bytes again.
        EXPECT_EQ(sent.size(), std::min<size_t>(c.replies.size(), 3));
        for (const auto &call : sent)
            EXPECT_EQ(call.request, request);
    }
};

TEST_P(PresentSensors, Count) {
    script();
    EXPECT_EQ(GetPresentSensorCount(), GetParam().result);
    expectExchanges({0x5E, 0x2B, 0x00, 0x04, 0x54});
}

TEST_P(PresentSensors, Number) {
    script();
    EXPECT_EQ(GetPresentSensorNumber(3), GetParam().result);
    // The request differs from the count's in its fifth byte and carries the argument as a sixth.
    expectExchanges({0x5E, 0x2B, 0x00, 0x04, 0x55, 0x03});
}

// Completion code 0xC0 and a failed transport are tried again, while 0xC1 ends the call at once.
// The answer 0xF0 has to come out as 240 and not as -16.
INSTANTIATE_TEST_SUITE_P(
    Answers, PresentSensors,
    testing::Values(
        PresentCase{"busyTwice",
                    {IpmiReply::completion(0xC0), IpmiReply::completion(0xC0), presentAnswer(12)},
                    12,
                    2},
        PresentCase{"otherCodeAtOnce", {IpmiReply::completion(0xC1)}, -1, 0},
        PresentCase{"busyThrice", std::vector<IpmiReply>(3, IpmiReply::completion(0xC0)), -1, 3},
        PresentCase{"noAnswerThrice", std::vector<IpmiReply>(3, IpmiReply::transportFailure(1)), -1,
                    3},
        // Any non-zero transport result is a failed attempt here.
        PresentCase{
            "oddTransportResult", {IpmiReply::transportFailure(-5), presentAnswer(7)}, 7, 1},
        PresentCase{"byteIsUnsigned", {presentAnswer(0xF0)}, 0xF0, 0}),
    [](const testing::TestParamInfo<PresentCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gsensor_test
