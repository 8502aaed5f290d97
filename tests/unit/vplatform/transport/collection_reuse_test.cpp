// Readings kept for one collection and thresholds for an interval: what reaches
// the BMC behind the wrapper, on a clock that the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ipmi/ipmi.hpp"
#include "ipmi_transport.h"
#include "vplatform/collection_reuse.hpp"

namespace {

namespace ipmi = gsensor::ipmi;
using Clock = std::chrono::steady_clock;
using vplatform::Bytes;

// Answers every request with `answer` (its byte 1 the count of requests so far)
// or fails with `result`; records what it was sent.
struct Bmc {
    std::vector<std::pair<uint8_t, Bytes>> sent;  // command, request
    Bytes answer{0x00, 0, 0xC0, 0x00};
    int result = 0;
};

class Scripted : public vplatform::Transport {
public:
    explicit Scripted(std::shared_ptr<Bmc> bmc) : bmc_(std::move(bmc)) {}
    int exchange(uint8_t, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        bmc_->sent.emplace_back(cmd, Bytes(req, req + reqLen));
        if (bmc_->result != 0)
            return bmc_->result;
        Bytes a = bmc_->answer;
        if (a.size() > 1)
            a[1] = static_cast<uint8_t>(bmc_->sent.size());
        std::copy(a.begin(), a.end(), resp);
        *respLen = static_cast<uint32_t>(a.size());
        return 0;
    }
    int exchangeAt(const vplatform::Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        bmc_->sent.emplace_back(static_cast<uint8_t>(0x80 | route.lun), Bytes{});
        return exchange(netFn, cmd, req, reqLen, resp, respLen) == 0 ? 0 : 1;
    }

private:
    std::shared_ptr<Bmc> bmc_;
};

class CollectionReuse : public ::testing::Test {
protected:
    void SetUp() override {
        vplatform::CollectionReuseOptions o;
        o.thresholdInterval = std::chrono::seconds(300);
        o.now = [this] { return now_; };
        t_ = vplatform::withCollectionReuse(std::make_unique<Scripted>(bmc_), o);
    }
    Bytes ask(uint8_t netFn, uint8_t cmd, uint8_t sensor, int *rc = nullptr,
              const vplatform::Route *route = nullptr) {
        uint8_t resp[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        uint32_t n = 0;
        const int r = route ? t_->exchangeAt(*route, netFn, cmd, &sensor, 1, resp, &n)
                            : t_->exchange(netFn, cmd, &sensor, 1, resp, &n);
        if (rc != nullptr)
            *rc = r;
        return r == 0 ? Bytes(resp, resp + n) : Bytes{};
    }
    Bytes reading(uint8_t s) {
        return ask(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, s);
    }
    Bytes thresholds(uint8_t s) {
        return ask(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorThresholds, s);
    }

    std::shared_ptr<Bmc> bmc_ = std::make_shared<Bmc>();
    Clock::time_point now_{std::chrono::seconds(1000)};
    std::unique_ptr<vplatform::CollectionReuse> t_;
};

TEST_F(CollectionReuse, ASensorIsReadOncePerCollection) {
    t_->beginCollection();
    const Bytes first = reading(0x10);
    EXPECT_EQ(reading(0x10), first);
    EXPECT_NE(reading(0x11), first);  // another sensor is asked
    EXPECT_EQ(bmc_->sent.size(), 2u);
    vplatform::Route lun1;
    lun1.lun = 1;
    ask(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, 0x10, nullptr, &lun1);
    EXPECT_EQ(t_->exchanges(), 3u);  // the same number on another LUN is another sensor
    t_->beginCollection();
    EXPECT_NE(reading(0x10), first);  // the next collection asks again
    EXPECT_EQ(t_->exchanges(), 4u);
}

TEST_F(CollectionReuse, ThresholdsAreAskedAgainAfterTheIntervalOrASet) {
    const Bytes first = thresholds(0x10);
    for (int collection = 0; collection < 3; ++collection) {
        t_->beginCollection();
        now_ += std::chrono::seconds(99);
        EXPECT_EQ(thresholds(0x10), first);
    }
    EXPECT_EQ(t_->exchanges(), 1u);
    now_ += std::chrono::seconds(4);  // 301 s after the answer
    const Bytes second = thresholds(0x10);
    EXPECT_NE(second, first);
    EXPECT_EQ(t_->exchanges(), 2u);
    ask(ipmi::netfn::kSensorEvent, ipmi::cmd::kSetSensorThresholds, 0x10);
    EXPECT_NE(thresholds(0x10), second);
    EXPECT_EQ(t_->exchanges(), 4u);
}

TEST_F(CollectionReuse, RefusalsAreAskedAgainAndOtherRequestsPass) {
    bmc_->answer = {0xCB};
    reading(0x10);
    reading(0x10);
    thresholds(0x10);
    thresholds(0x10);
    ask(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, 0);
    ask(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, 0);
    EXPECT_EQ(t_->exchanges(), 6u);
}

TEST_F(CollectionReuse, ABmcThatStopsAnsweringEndsTheCollectionAtOnce) {
    t_->beginCollection();
    const Bytes kept = reading(0x10);
    bmc_->result = 1;
    int rc = 0;
    for (uint8_t s = 0x20; s < 0x30; ++s) {
        reading(s);
    }
    EXPECT_EQ(t_->exchanges(), 3u);  // one answer, then two without
    EXPECT_EQ(reading(0x10), kept);  // what the collection has is still given
    ask(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, 0x40, &rc);
    EXPECT_NE(rc, 0);
    bmc_->result = 0;
    t_->beginCollection();
    EXPECT_FALSE(reading(0x20).empty());
    EXPECT_EQ(t_->exchanges(), 4u);
}

}  // namespace
