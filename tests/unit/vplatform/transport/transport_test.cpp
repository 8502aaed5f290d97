// IPMI_DoIPMICmd: handler, scripts and transport in that order, the call log,
// and the answer bound of IPMI_TRANSPORT_MAX_RESPONSE.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ipmi_helpers.hpp"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

using namespace vplatform_test;
using vplatform::IpmiReply;

// Every test starts with one sensor, number 9, that reads 33. An answer of 33 therefore means the
// virtual BMC itself was asked.
class Transport : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("T").number(9).readingType(0x01).reading(33);
        vplatform::install(std::move(s));
    }
};

TEST_F(Transport, ScriptedRepliesAreUsedInOrderThenTheBmcAnswersAgain) {
    // The trailing 2 makes this entry serve two requests. The queue is thus 0xC0, 0xC0, pass to
    // the BMC, failure 7, fixed answer; the sixth request finds it empty.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC0), 2);
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::bmc());
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::transportFailure(7));
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::answer({0, 1, 2}));

    std::vector<Exchange> got;
    got.reserve(6);
    for (int i = 0; i < 6; ++i)
        got.push_back(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9}));
    EXPECT_EQ(got[0].answer, Bytes{0xC0});
    EXPECT_EQ(got[1].answer, Bytes{0xC0});
    // Byte 0 is the completion code, so the reading is byte 1. A `bmc()` entry uses up its place
    // in the queue like any other.
    EXPECT_EQ(got[2].answer.at(1), 33);  // passed to the BMC
    EXPECT_EQ(got[3].result, 7);
    EXPECT_EQ(got[4].answer, (Bytes{0, 1, 2}));
    EXPECT_EQ(got[5].answer.at(1), 33);

    // Another command is not touched by those queues.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC0));
    // The reading queue still holds an entry here; the thresholds request must get past it, as
    // queues are kept per command.
    EXPECT_EQ(
        exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {9}).answer.at(0),
        0x00);
}

TEST_F(Transport, FailureWritesNothing) {
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::transportFailure());
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // Neither 99 nor the 0xEE fill can come from the call, so finding them afterwards proves that
    // a failure leaves the caller's buffer and length alone.
    uint32_t length = 99;
    const uint8_t req = 9;
    EXPECT_EQ(IPMI_DoIPMICmd(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, &req, 1,
                             buffer, &length),
              1);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(Transport, LongAnswersAreCutAtTheTransportMaximum) {
    // Eight bytes beyond the maximum, to catch a copy of all 300 scripted bytes. The cut is
    // silent: result 0, with the length reporting only what was copied.
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE + 8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    vplatform::scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope,
                          IpmiReply::answer(Bytes(300, 0x11)));
    uint32_t length = 0;
    EXPECT_EQ(
        IPMI_DoIPMICmd(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, nullptr, 0, buffer, &length), 0);
    EXPECT_EQ(length, IPMI_TRANSPORT_MAX_RESPONSE);
    EXPECT_EQ(buffer[IPMI_TRANSPORT_MAX_RESPONSE - 1], 0x11);
    EXPECT_EQ(buffer[IPMI_TRANSPORT_MAX_RESPONSE], 0xEE);
}

TEST_F(Transport, HandlerComesBeforeTheQueuesAndMayLetThemAnswer) {
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC3));
    std::vector<Bytes> seen;
    // Returning nullopt means "not mine": the request moves on to the scripted queue. Here
    // thresholds are answered by the handler and readings by the queue.
    vplatform::setIpmiHandler(
        [&](uint8_t, uint8_t cmd, const Bytes &request) -> std::optional<IpmiReply> {
            seen.push_back(request);
            if (cmd == ipmi::cmd::kGetSensorThresholds)
                return IpmiReply::completion(0xD5);
            return std::nullopt;
        });
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {9}).answer,
              Bytes{0xD5});
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9}).answer,
              Bytes{0xC3});
    // The handler sees both requests, including the one it declined.
    EXPECT_EQ(seen, (std::vector<Bytes>{{9}, {9}}));
}

TEST_F(Transport, CallLogHoldsEveryExchangeInOrder) {
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::transportFailure());
    // Three different outcomes for the log: a transport failure, a normal answer, and a command
    // that is answered with a completion code only.
    exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9});
    exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository);
    exchange(0x06, 0x99);
    const auto &log = vplatform::calls();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].fn, vplatform::Fn::IPMI_DoIPMICmd);
    EXPECT_EQ(log[0].request, Bytes{9});
    EXPECT_EQ(log[0].result, 1);
    // A failed exchange is still logged, with its result and no answer bytes.
    EXPECT_TRUE(log[0].answer.empty());
    EXPECT_EQ(log[1].netFn, ipmi::netfn::kStorage);
    // Completion code plus the two-byte reservation ID.
    EXPECT_EQ(log[1].answer.size(), 3u);
    EXPECT_EQ(log[2].answer, Bytes{0xC1});  // nobody serves it
    EXPECT_EQ(vplatform::ipmiCalls(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository).size(),
              1u);

    vplatform::setCallLog(false);
    exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository);
    // The request made while logging was off is not added, and the three older entries stay until
    // clearCalls.
    EXPECT_EQ(vplatform::calls().size(), 3u);
    vplatform::setCallLog(true);
    vplatform::clearCalls();
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(Transport, InstallAndResetDropScriptsAndHooks) {
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC0));
    vplatform::setIpmiHandler([](uint8_t, uint8_t, const Bytes &) -> std::optional<IpmiReply> {
        return IpmiReply::completion(0xC0);
    });
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    // The new server has no sensors, so the BMC answers 0xCB, sensor not present. Had the script
    // or the handler survived, the answer would be 0xC0; likewise sdr_init would return 5.
    vplatform::install(vplatform::VirtualServer());
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9}).answer,
              Bytes{0xCB});
    EXPECT_EQ(sdr_init(1), 0);
}

// A transport that counts and forwards to a virtual BMC.
class CountingTransport : public vplatform::Transport {
public:
    // `count` belongs to the test and must outlive this object, whose ownership goes to the
    // platform in setTransport.
    explicit CountingTransport(int *count)
        : count_(count), inner_(vplatform::virtualBmcTransport()) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        // Counted before the failure branch, so failed exchanges are included.
        ++*count_;
        if (netFn == 0x06)
            return 5;  // a failure of this transport
        return inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    int *count_;
    std::unique_ptr<vplatform::Transport> inner_;
};

TEST_F(Transport, ConfiguredTransportServesUnscriptedRequestsAndFailsWithOne) {
    int count = 0;
    vplatform::setTransport(std::make_unique<CountingTransport>(&count));
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9}).answer.at(1),
              33);
    // The transport's own code 5 does not reach the caller; any failure of a configured transport
    // is reported as 1.
    EXPECT_EQ(exchange(0x06, 0x01).result, 1);
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC0));
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9}).answer,
              Bytes{0xC0});
    // Two, for the reading and the failed 0x06 request. The scripted reply was served without
    // reaching the transport.
    EXPECT_EQ(count, 2);
    vplatform::reset();  // back to the virtual BMC
    exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9});
    EXPECT_EQ(count, 2);
}

TEST_F(Transport, AnyRequestGetsABoundedAnswerAndShortOnesAreRefused) {
    std::mt19937 random(1234);
    const uint8_t netFns[] = {0x00, 0x04, 0x06, 0x0A, 0x2E, 0x36, 0x3F};
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE];
    for (int i = 0; i < 4000; ++i) {
        // From 0 to 39 bytes, so empty and too short requests are part of the mix.
        Bytes req(random() % 40);
        for (uint8_t &b : req)
            b = static_cast<uint8_t>(random());
        if (req.size() >= 3 && random() % 2) {
            req[0] = 0x5E, req[1] = 0x2B, req[2] = 0x00;  // reach the OEM groups
        }
        const uint8_t netFn = netFns[random() % std::size(netFns)];
        const uint8_t cmd = static_cast<uint8_t>(random());
        uint32_t length = 0;
        // Whatever the bytes are, the exchange itself succeeds: unknown commands and bad data are
        // answered with a completion code, so there is at least one byte.
        ASSERT_EQ(IPMI_DoIPMICmd(netFn, cmd, req.data(), static_cast<uint32_t>(req.size()), buffer,
                                 &length),
                  0);
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, IPMI_TRANSPORT_MAX_RESPONSE);
    }
    struct Short {
        uint8_t netFn, cmd;
        Bytes request;
    };
    for (const Short &s :
         {Short{ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, {1, 2}},
          Short{ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {}},
          Short{ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {}},
          Short{ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, {0x5E, 0x2B}},
          Short{ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, {0x5E, 0x2B, 0x00, 0x04}}}) {
        // 0xC7 is the completion code for a wrong request length. The last two cases stop inside
        // the OEM prefix and one byte after it.
        EXPECT_EQ(exchange(s.netFn, s.cmd, s.request).answer, Bytes{0xC7})
            << int(s.netFn) << "/" << int(s.cmd);
    }
}

TEST_F(Transport, ConcurrentCallersAllGetAnswersAndLogged) {
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {9});
        });
    }
    // All threads must have ended before the log is read. The 4 x 200 requests must give exactly
    // 800 entries; a lost update would show as fewer.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(vplatform::ipmiCalls(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading).size(),
              800u);
}

}  // namespace
