// Get Sensor Reading answers without a reading, given again to the identical
// request that follows at once: what reaches the BMC behind the wrapper, on a
// clock that the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "gsensor.h"
#include "ipmi_helpers.hpp"
#include "library_state.hpp"
#include "vplatform/unavailable_readings.hpp"

namespace {

using namespace vplatform_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bits of the status byte, which follows the completion code and the raw value in an answer. These
// tests count an answer as a reading when scanning is set and unavailable is clear; other bits,
// such as 0x80, do not matter.
constexpr uint8_t kScanning = ipmi::reading::kScanningEnabled;
constexpr uint8_t kUnavailable = ipmi::reading::kUnavailable;

// What reached the BMC, and what it answers: `answer` (or a failure), unless a
// virtual BMC stands behind it.
struct UnreadableBmc {
    struct Request {
        // Tells exchangeAt from exchange. Without it, a plain request would look like one sent to
        // a default Route, since that is what is stored for it.
        bool routed;
        vplatform::Route route;
        uint8_t netFn, cmd;
        Bytes data;
    };
    std::vector<Request> requests;
    Bytes answer;
    // When not 0, and no virtual BMC stands behind, this is returned as the transport's result,
    // and the response buffer and length are left as they were.
    int result = 0;
    std::unique_ptr<vplatform::Transport> behind;

    // Counts the reading requests by adding each comparison as 0 or 1. Both net function and
    // command are compared, because command numbers repeat across net functions.
    size_t readings() const {
        size_t n = 0;
        for (const Request &r : requests)
            n += r.netFn == ipmi::netfn::kSensorEvent && r.cmd == ipmi::cmd::kGetSensorReading;
        return n;
    }
};

// The innermost transport, placed under the wrapper so that it sees only what the wrapper lets
// through. Both entry points lead to answer(), where a null route marks a plain exchange.
class Recording : public vplatform::Transport {
public:
    // The log is shared because the wrapper takes ownership of this transport, while the test
    // still has to read the requests and change the answer.
    explicit Recording(std::shared_ptr<UnreadableBmc> bmc) : bmc_(std::move(bmc)) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        return answer(nullptr, netFn, cmd, req, reqLen, resp, respLen);
    }
    int exchangeAt(const vplatform::Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        return answer(&route, netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    int answer(const vplatform::Route *route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
               uint32_t reqLen, uint8_t *resp, uint32_t *respLen) {
        // Recorded before any answer is chosen, so requests that fail are counted as well.
        bmc_->requests.push_back({route != nullptr, route != nullptr ? *route : vplatform::Route{},
                                  netFn, cmd, Bytes(req, req + reqLen)});
        if (bmc_->behind) {
            return route != nullptr
                       ? bmc_->behind->exchangeAt(*route, netFn, cmd, req, reqLen, resp, respLen)
                       : bmc_->behind->exchange(netFn, cmd, req, reqLen, resp, respLen);
        }
        if (bmc_->result != 0)
            return bmc_->result;
        // Copies without a bound, so resp must have room for the scripted answer; the ones in
        // these tests are at most five bytes long.
        std::copy(bmc_->answer.begin(), bmc_->answer.end(), resp);
        *respLen = static_cast<uint32_t>(bmc_->answer.size());
        return 0;
    }
    std::shared_ptr<UnreadableBmc> bmc_;
};

class UnavailableReadings : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::UnavailableReadingOptions options;
        options.window = milliseconds(250);
        // The wrapper asks the fixture for the time, so time passes only when a test moves now_,
        // and the window's edge can be hit to the millisecond.
        options.now = [this] { return now_; };
        transport_ = vplatform::withUnavailableReadingReuse(std::make_unique<Recording>(bmc_),
                                                            std::move(options));
    }
    void TearDown() override {
        // A transport installed by a test may hold a lambda that reads this fixture's now_, so it
        // is dropped before the fixture goes.
        vplatform::setTransport(nullptr);
        LibraryTest::TearDown();
    }

    // Sends through the wrapped transport, by exchangeAt when a route is given and by exchange
    // otherwise. After a failure the answer stays empty, so a test can tell it from an answer of
    // the BMC.
    Exchange send(uint8_t netFn, uint8_t cmd, const Bytes &request,
                  const vplatform::Route *route = nullptr) {
        uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        uint32_t length = 0;
        Exchange e;
        e.result =
            route != nullptr
                ? transport_->exchangeAt(*route, netFn, cmd, request.data(),
                                         static_cast<uint32_t>(request.size()), buffer, &length)
                : transport_->exchange(netFn, cmd, request.data(),
                                       static_cast<uint32_t>(request.size()), buffer, &length);
        if (e.result == 0)
            e.answer.assign(buffer, buffer + length);
        return e;
    }
    Exchange reading(uint8_t sensor, const vplatform::Route *route = nullptr) {
        return send(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {sensor}, route);
    }

    std::shared_ptr<UnreadableBmc> bmc_ = std::make_shared<UnreadableBmc>();
    Clock::time_point now_{milliseconds(1000)};
    // Declared last and so destroyed first, while the clock and the log that it uses still exist.
    std::unique_ptr<vplatform::Transport> transport_;
};

TEST_F(UnavailableReadings, AnAnswerWithoutAReadingServesItsRepeatsUntilTheWindowEnds) {
    // Scanning disabled; reading unavailable while scanning; both.
    for (uint8_t flags : {uint8_t{0x00}, uint8_t(kScanning | kUnavailable), kUnavailable}) {
        SCOPED_TRACE(static_cast<int>(flags));
        bmc_->requests.clear();
        // Moves well past the 250 ms window, so nothing kept from the round before can serve this
        // one.
        now_ += milliseconds(1000);
        bmc_->answer = {0x00, 22, flags, 0x00, 0x80};
        const Bytes first = bmc_->answer;
        EXPECT_EQ(reading(0x13).answer, first);
        // From here on the BMC would report a real reading, so a repeat that still equals the
        // first answer can only have come from the wrapper.
        bmc_->answer = {0x00, 23, kScanning, 0x00, 0x80};  // what the BMC would say by now
        for (int i = 0; i < 9; ++i) {
            // Eight steps of 10 ms make 80, and the ninth adds 249 - 80 = 169, so the last repeat
            // comes 249 ms after the BMC's answer, the last millisecond inside the window.
            now_ += milliseconds(i == 8 ? 249 - 8 * 10 : 10);
            const Exchange again = reading(0x13);
            EXPECT_EQ(again.result, 0);
            EXPECT_EQ(again.answer, first);
        }
        EXPECT_EQ(bmc_->readings(), 1u);
        // 250 ms after the BMC's answer, however many repeats came between.
        now_ += milliseconds(1);
        // At exactly 250 ms the answer is no longer reused. Had each repeat restarted the window,
        // this request would still get the old one.
        EXPECT_EQ(reading(0x13).answer, bmc_->answer);
        EXPECT_EQ(bmc_->readings(), 2u);
    }
}

TEST_F(UnavailableReadings, ReadingsAndRefusalsAndFailuresAlwaysReachTheBmc) {
    const std::vector<Bytes> answers = {
        {0x00, 22, kScanning, 0x00, 0x80},            // a reading
        {0x00, 22, uint8_t(0x80 | kScanning), 0x00},  // a reading, event messages enabled
        {0xCB},                                       // not present
        {0xD5, 0x00, 0x00},                           // refused, whatever follows
        {0x00, 22},                                   // no status byte
    };
    // Three identical requests with the clock standing still must give three at the BMC; a count
    // of 1 would mean that the answer had been kept.
    for (const Bytes &a : answers) {
        bmc_->requests.clear();
        bmc_->answer = a;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reading(0x13).answer, a);
        EXPECT_EQ(bmc_->readings(), 3u);
    }
    bmc_->requests.clear();
    // A failed exchange brings no answer to keep, so each repeat has to try the BMC again.
    bmc_->result = 1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reading(0x13).result, 1);
    EXPECT_EQ(bmc_->readings(), 3u);
}

TEST_F(UnavailableReadings, AnyOtherRequestOrTargetBetweenForgetsTheAnswer) {
    bmc_->answer = {0x00, 0x00, 0x00, 0x00};  // scanning disabled
    // Returns how many requests reach the BMC after the opening read: 2 is the step plus a fresh
    // read of 0x13, while 1 would mean the old answer survived the step. The clock stands still,
    // so the opening read may itself be served from the previous call; counting starts after it
    // for that reason.
    const auto asked = [this](auto &&step) {
        reading(0x13);
        const size_t before = bmc_->requests.size();
        step();
        reading(0x13);
        return bmc_->requests.size() - before;
    };
    // Another command between, be it one that changes nothing.
    EXPECT_EQ(
        asked([&] { send(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, {0x13}); }),
        2u);
    EXPECT_EQ(asked([&] { send(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, {}); }), 2u);
    // Another sensor between, with or without a reading: only the last answer counts.
    EXPECT_EQ(asked([&] { reading(0x14); }), 2u);
    // The sensor between now has a reading, which is not kept itself but must still displace the
    // answer for 0x13. The scripted answer is set back before 0x13 is asked again.
    EXPECT_EQ(asked([&] {
                  bmc_->answer = {0x00, 40, kScanning, 0x00};
                  reading(0x14);
                  bmc_->answer = {0x00, 0x00, 0x00, 0x00};
              }),
              2u);
    // Another owner or LUN of the same sensor number.
    vplatform::Route lun1;
    lun1.lun = 1;
    vplatform::Route lun2;
    lun2.lun = 2;
    vplatform::Route bridged;
    bridged.channel = 7;
    bridged.slaveAddress = 0x82;
    vplatform::Route otherOwner = bridged;
    otherOwner.slaveAddress = 0x84;
    bmc_->requests.clear();
    // Six requests for the same sensor number, two of them immediate repeats on the same route
    // (lun2 and otherOwner). Those two are served by the wrapper, which leaves lun1, lun2, bridged
    // and otherOwner, in that order, at indices 0 to 3.
    for (const vplatform::Route *r : {&lun1, &lun2, &lun2, &bridged, &otherOwner, &otherOwner})
        reading(0x13, r);
    ASSERT_EQ(bmc_->readings(), 4u);
    EXPECT_EQ(bmc_->requests[1].route.lun, 2);
    EXPECT_EQ(bmc_->requests[3].route.slaveAddress, 0x84);
    EXPECT_EQ(bmc_->requests[3].route.channel, 7);
}

// The library's reading callback retries a sensor without a reading ten times at
// once: one request reaches the BMC, and the callback's result is unchanged.
TEST_F(UnavailableReadings, TheLibrarysRetriesOfAnUnscannedSensorCostOneRequest) {
    vplatform::VirtualServer s;
    s.mcLocator("BMC").entity(6, 1);
    // Status flags of 0 mean that scanning is off, so the value 22 does not count as a reading.
    s.fullSensor("NOSCAN").number(0x13).type(0x01).readingType(0x01).reading(22).statusFlags(0);
    s.fullSensor("TEMP").number(0x14).type(0x01).readingType(0x01).reading(40);
    // Runs the library's callback once from a reset state, with or without the wrapper, and
    // returns the value buffer with the number of reading requests that reached the BMC. Equal
    // starting states make the two runs comparable.
    const auto callback = [&](bool wrapped, int sensor, int *rc) {
        gsensor_test::resetLibraryState();
        vplatform::install(s);
        auto bmc = std::make_shared<UnreadableBmc>();
        bmc->behind = vplatform::virtualBmcTransport();
        std::unique_ptr<vplatform::Transport> t = std::make_unique<Recording>(bmc);
        if (wrapped) {
            vplatform::UnavailableReadingOptions options;
            // The window keeps its default. The clock does not move during the call, so all
            // retries fall at the same instant.
            options.now = [this] { return now_; };
            t = vplatform::withUnavailableReadingReuse(std::move(t), std::move(options));
        }
        // The library state takes over the transport here; the local shared pointer keeps the
        // request log readable after the transport is dropped below.
        vplatform::setTransport(std::move(t));
        uint8_t value[GSENSOR_SENSOR_READING_BYTES] = {};
        *rc = GetSensorReading(0, sensor, value);
        vplatform::setTransport(nullptr);
        return std::make_pair(Bytes(value, value + sizeof value), bmc->readings());
    };
    int plainRc = 0;
    int wrappedRc = 0;
    const auto plain = callback(false, 0x13, &plainRc);
    const auto wrapped = callback(true, 0x13, &wrappedRc);
    EXPECT_NE(plainRc, 0);
    EXPECT_EQ(wrappedRc, plainRc);
    EXPECT_EQ(wrapped.first, plain.first);
    // The unwrapped run sets the baseline: ten attempts at the BMC. With the wrapper the first is
    // answered by the BMC and the other nine from the kept answer.
    EXPECT_EQ(plain.second, 10u);
    EXPECT_EQ(wrapped.second, 1u);
    // A sensor with a reading: answered by the BMC, as without the wrapper.
    const auto scanned = callback(true, 0x14, &wrappedRc);
    EXPECT_EQ(wrappedRc, 0);
    EXPECT_EQ(scanned.first.at(0), 40);
    // A successful reading is not retried, so a single request is expected even though the wrapper
    // keeps nothing for this sensor.
    EXPECT_EQ(scanned.second, 1u);
}

}  // namespace
