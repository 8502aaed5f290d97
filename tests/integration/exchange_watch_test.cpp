// gsensorctl's exchange watch between the platform and a scripted BMC: what a
// failed library call is told (the completion code, the readings that got no
// answer), and the requests a refusing BMC is asked only once.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "exchange_watch.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi_transport.h"
#include "vplatform/vplatform.hpp"

namespace {

namespace ipmi = gsensor::ipmi;

// A BMC of fixed answers by (NetFn, command): a completion code, or none at all.
struct Script {
    std::map<std::pair<uint8_t, uint8_t>, int> answers;  // -1: no answer
    int sent = 0;                                        // requests that reached it
};

class ScriptedBmc final : public vplatform::Transport {
public:
    explicit ScriptedBmc(Script *script) : script_(script) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *, uint32_t, uint8_t *resp,
                 uint32_t *respLen) override {
        ++script_->sent;
        auto it = script_->answers.find({netFn, cmd});
        const int cc = it == script_->answers.end() ? 0 : it->second;
        if (cc < 0) {
            *respLen = 0;
            return 1;
        }
        resp[0] = static_cast<uint8_t>(cc);
        resp[1] = 0x2A;
        *respLen = 2;
        return 0;
    }
    std::string lastError() const override { return "session timeout"; }

private:
    Script *script_;
};

class ExchangeWatch : public ::testing::Test {
protected:
    void SetUp() override {
        vplatform::reset();
        gsensorctl::watchExchanges(std::make_unique<ScriptedBmc>(&script_), false);
    }
    void TearDown() override { vplatform::reset(); }

    // One request through the platform, as the library sends it.
    std::vector<uint8_t> send(uint8_t netFn, uint8_t cmd, std::vector<uint8_t> req) {
        uint8_t resp[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        uint32_t len = 0;
        if (IPMI_DoIPMICmd(netFn, cmd, req.data(), static_cast<uint32_t>(req.size()), resp, &len) !=
            0)
            return {};
        return std::vector<uint8_t>(resp, resp + len);
    }

    Script script_;
};

constexpr uint8_t kOemFan = ipmi::netfn::kOemFan;
constexpr uint8_t kGetFanPolicy = ipmi::cmd::kGetFanPolicy;

TEST_F(ExchangeWatch, RefusalsAreAnsweredAgainWithoutAskingTheBmc) {
    // code: requests that reach the BMC for three identical attempts in one call
    const std::vector<std::pair<uint8_t, int>> cases = {
        {0xC1, 1},  // invalid command: never changes
        {0xD4, 1},  // insufficient privilege: neither, within one session
        {0xC0, 3},  // busy: worth asking again
        {0xFF, 3},
    };
    for (const auto &[cc, reached] : cases) {
        SCOPED_TRACE(static_cast<int>(cc));
        script_.answers[{kOemFan, kGetFanPolicy}] = cc;
        script_.sent = 0;
        gsensorctl::beginCall();
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(send(kOemFan, kGetFanPolicy, {0x01}), (std::vector<uint8_t>{cc, 0x2A}));
        EXPECT_EQ(script_.sent, reached);
        EXPECT_EQ(gsensorctl::failureCompletionCode(), std::optional<uint8_t>(cc));
        gsensorctl::endCall();
    }
}

TEST_F(ExchangeWatch, ARefusalIsKeptForThatRequestAndThatCallOnly) {
    script_.answers[{kOemFan, kGetFanPolicy}] = 0xC1;
    gsensorctl::beginCall();
    send(kOemFan, kGetFanPolicy, {0x01});
    send(kOemFan, kGetFanPolicy, {0x02});  // other request bytes: asked
    send(kOemFan, kGetFanPolicy, {0x02});
    EXPECT_EQ(script_.sent, 2);
    gsensorctl::beginCall();  // the next library call asks the BMC again
    send(kOemFan, kGetFanPolicy, {0x02});
    EXPECT_EQ(script_.sent, 3);
}

TEST_F(ExchangeWatch, ReadingsWithoutAnswerAreNamed) {
    const uint8_t se = ipmi::netfn::kSensorEvent;
    const uint8_t reading = ipmi::cmd::kGetSensorReading;
    script_.answers[{se, reading}] = -1;
    gsensorctl::beginCall();
    EXPECT_FALSE(gsensorctl::noAnswerSinceCall());
    send(se, reading, {0x05});
    send(se, reading, {0x07});
    send(se, reading, {0x05});
    EXPECT_TRUE(gsensorctl::noAnswerSinceCall());
    EXPECT_EQ(gsensorctl::unansweredReadingsSinceCall(), (std::vector<uint8_t>{0x05, 0x07}));
    EXPECT_EQ(gsensorctl::failureCompletionCode(), std::nullopt);
    EXPECT_EQ(gsensorctl::failureSinceCall(),
              "no answer from the BMC to Get Sensor Reading of sensor 0x05: session timeout");
    gsensorctl::beginCall();
    EXPECT_FALSE(gsensorctl::noAnswerSinceCall());
    EXPECT_TRUE(gsensorctl::unansweredReadingsSinceCall().empty());
}

TEST_F(ExchangeWatch, CompletionCodesHaveNames) {
    EXPECT_STREQ(gsensorctl::completionCodeName(0xC1), "invalid command: the BMC does not know it");
    EXPECT_STREQ(gsensorctl::completionCodeName(0xD4), "insufficient privilege level");
    EXPECT_EQ(gsensorctl::completionCodeName(0x42), nullptr);
}

}  // namespace
