// Node busy: the sensor service asks a sensor's owner again while it answers 0xC0,
// for readings and thresholds alike, on the BMC's LUN 0, on another LUN and behind
// a bridged controller, at most ten attempts in all.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "gsensor.h"
#include "ipmi/messages.hpp"
#include "library_state.hpp"
#include "sensor_service.h"
#include "test_files.hpp"
#include "vplatform/vplatform.hpp"

namespace {

namespace ipmi = gsensor::ipmi;
using vplatform::Bytes;
using vplatform::Route;
using vplatform::Thresholds;
using vplatform::VirtualServer;

constexpr uint8_t kRemoteOwner = 0x2C;
constexpr uint8_t kRemoteReading = 44;
const Thresholds kRemoteThresholds{0x38, 0, 0, 0, 40, 50, 60};

// What the owners were asked: sensor commands by (owner, LUN, command).
using Asked = std::map<std::tuple<uint8_t, uint8_t, uint8_t>, int>;

// The virtual BMC behind owners that answer the first `busy` sensor commands of
// each (owner, LUN, command) with 0xC0; a controller at kRemoteOwner sits behind
// the BMC and answers its one sensor itself.
class BusyOwners : public vplatform::Transport {
public:
    BusyOwners(int busy, std::shared_ptr<Asked> asked) : busy_(busy), asked_(std::move(asked)) {}

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        return exchangeAt(Route{}, netFn, cmd, req, reqLen, resp, respLen);
    }
    int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        if (netFn == ipmi::sensor_event::kNetFn) {
            int &n = (*asked_)[{route.slaveAddress, route.lun, cmd}];
            if (n++ < busy_)
                return answer(Bytes{ipmi::toByte(ipmi::CompletionCode::NodeBusy)}, resp, respLen);
            if (route.slaveAddress == kRemoteOwner)
                return answer(remote(cmd), resp, respLen);
        }
        return bmc_->exchangeAt(route, netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    static int answer(const Bytes &a, uint8_t *resp, uint32_t *respLen) {
        std::memcpy(resp, a.data(), a.size());
        *respLen = static_cast<uint32_t>(a.size());
        return 0;
    }
    static Bytes remote(uint8_t cmd) {
        if (cmd == ipmi::sensor_event::GetSensorReading::kCmd)
            return Bytes{0x00, kRemoteReading, 0xC0, 0x00, 0x00};
        const Thresholds &t = kRemoteThresholds;
        return Bytes{0x00, t.readableMask, t.lnc, t.lc, t.lnr, t.unc, t.uc, t.unr};
    }

    int busy_;
    std::shared_ptr<Asked> asked_;
    std::unique_ptr<vplatform::Transport> bmc_ = vplatform::virtualBmcTransport();
};

using gsensor_test::cached;

struct Where {
    const char *name;
    uint8_t owner;
    uint8_t lun;
    uint8_t number;
    uint32_t value;    // the reading as the service converts it
    std::string unc;   // the upper non-critical threshold text
    int readsGivenUp;  // readings asked of an owner that stays busy
};

const Where kSensors[] = {
    // On LUN 0 the library's callback makes the ten attempts; the service then asks
    // once more what the owner answers, to tell "no reading" from "no answer".
    {"LUN0_TEMP", 0x20, 0, 0x30, 20, "70.00", 11},
    {"LUN1_TEMP", 0x20, 1, 0x30, 33, "40.00", 10},
    {"REMOTE_TEMP", kRemoteOwner, 0, 0x31, kRemoteReading, "40.00", 10},
};

class BusyRetryTest : public gsensor_test::LibraryTest {
protected:
    void install(int busy) {
        VirtualServer s;
        s.fullSensor("LUN0_TEMP")
            .number(0x30)
            .type(0x01)
            .readingType(0x01)
            .reading(20)
            .thresholds({0x3F, 1, 2, 3, 70, 80, 90});
        s.fullSensor("LUN1_TEMP")
            .number(0x30)
            .owner(0x20, 1)
            .type(0x01)
            .readingType(0x01)
            .reading(33)
            .thresholds(kRemoteThresholds);
        s.fullSensor("REMOTE_TEMP")
            .number(0x31)
            .owner(kRemoteOwner, 0)
            .type(0x01)
            .readingType(0x01)
            .thresholds(kRemoteThresholds);
        vplatform::install(std::move(s));
        asked_ = std::make_shared<Asked>();
        vplatform::setTransport(std::make_unique<BusyOwners>(busy, asked_));
        CSSDAPIAttach();
    }
    int asked(const Where &w, uint8_t cmd) const { return (*asked_)[{w.owner, w.lun, cmd}]; }

    std::shared_ptr<Asked> asked_;
};

struct Read {
    int result = -1;
    uint32_t value = 0;
    std::string state;
    uint8_t mask = 0xFF;
    std::string unc;
};

Read readSensor(const Where &w) {
    auto sdr = cached(vplatform::server().sensor(w.name));
    Read r;
    char reading[64] = {}, state[64] = {};
    uint16_t readingLen = sizeof reading, stateLen = sizeof state, status = 0, word = 0;
    r.result = CSDDGetSensorDynamicInformation(sdr.data(), &r.value, &word, &readingLen, reading,
                                               &stateLen, state, &status, w.number, 0);
    r.state = state;
    uint8_t values[CSSD_THRESHOLD_VALUE_BLOCK];
    char texts[CSSD_THRESHOLD_TEXT_BLOCK];
    EXPECT_EQ(CSDDGetSensorThresholds(sdr.data(), &r.mask, values, texts, 0, 0), 0);
    r.unc = texts + 1 + size_t{CSSD_THRESHOLD_TEXT_BYTES} * 3;
    return r;
}

constexpr uint8_t kReading = ipmi::sensor_event::GetSensorReading::kCmd;
constexpr uint8_t kThresholds = ipmi::sensor_event::GetSensorThresholds::kCmd;

TEST_F(BusyRetryTest, BusyOwnersAreAskedAgainUntilTheyAnswer) {
    install(2);
    for (const Where &w : kSensors) {
        SCOPED_TRACE(w.name);
        const Read r = readSensor(w);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.value, w.value);
        EXPECT_EQ(r.unc, w.unc);
        EXPECT_NE(r.mask, 0);
        EXPECT_EQ(asked(w, kReading), 3);
        EXPECT_EQ(asked(w, kThresholds), 3);
    }
}

// A sensor whose owner stays busy is given up after ten attempts: no reading, every
// threshold "N/A".
TEST_F(BusyRetryTest, OwnersThatStayBusyAreGivenUpAfterTenAttempts) {
    install(1000);
    for (const Where &w : kSensors) {
        SCOPED_TRACE(w.name);
        const Read r = readSensor(w);
        EXPECT_NE(r.result, 0);
        EXPECT_EQ(r.mask, 0);
        EXPECT_EQ(r.unc, "N/A");
        EXPECT_EQ(asked(w, kReading), w.readsGivenUp);
        EXPECT_EQ(asked(w, kThresholds), 10);
    }
}

// Only node busy is asked again: any other completion code is the owner's answer.
TEST_F(BusyRetryTest, OtherCompletionCodesAreNotAskedAgain) {
    install(0);
    vplatform::scriptIpmi(ipmi::sensor_event::kNetFn, kThresholds,
                          vplatform::IpmiReply::completion(0xC0));
    const Read lun0 = readSensor(kSensors[0]);
    // A scripted answer stands for the library's transport: it is taken as given.
    EXPECT_EQ(lun0.mask, 0);
    EXPECT_EQ(asked(kSensors[0], kThresholds), 0);

    vplatform::server().sensor("LUN1_TEMP").refuseReading(0xC3);
    const Read lun1 = readSensor(kSensors[1]);
    EXPECT_NE(lun1.result, 0);
    EXPECT_EQ(asked(kSensors[1], kReading), 1);
}

}  // namespace
