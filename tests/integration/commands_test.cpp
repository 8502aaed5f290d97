// gsensorctl's commands over a BMC that misbehaves: sensors and alarms when the
// BMC stops answering some readings after the SDR repository was read (the
// listing names what it could not read and exits 75, an alarm list never passes
// for complete); a completion code, whatever the handler's status, exits 3 with
// its name, and the privilege hint only names a higher privilege.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "exchange_watch.hpp"
#include "ipmi/ipmi.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"

namespace {

namespace ipmi = gsensor::ipmi;

// The virtual BMC, silent to Get Sensor Reading of some sensor numbers, and
// answering one command with a completion code alone.
class SilentReadings final : public vplatform::Transport {
public:
    explicit SilentReadings(std::set<uint8_t> silent, uint8_t refusedNetFn = 0,
                            uint8_t refusedCmd = 0, uint8_t refusal = 0)
        : inner_(vplatform::virtualBmcTransport()),
          silent_(std::move(silent)),
          refusedNetFn_(refusedNetFn),
          refusedCmd_(refusedCmd),
          refusal_(refusal) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        if (silenced(netFn, cmd, req, reqLen)) {
            *respLen = 0;
            return 1;
        }
        if (refusal_ != 0 && netFn == refusedNetFn_ && cmd == refusedCmd_) {
            resp[0] = refusal_;
            *respLen = 1;
            return 0;
        }
        return inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
    }
    int exchangeAt(const vplatform::Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        if (silenced(netFn, cmd, req, reqLen)) {
            *respLen = 0;
            return 1;
        }
        return inner_->exchangeAt(route, netFn, cmd, req, reqLen, resp, respLen);
    }
    std::string lastError() const override { return "session timeout"; }

private:
    bool silenced(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen) const {
        return netFn == ipmi::netfn::kSensorEvent && cmd == ipmi::cmd::kGetSensorReading &&
               req != nullptr && reqLen >= 1 && silent_.count(req[0]) != 0;
    }
    std::unique_ptr<vplatform::Transport> inner_;
    std::set<uint8_t> silent_;
    uint8_t refusedNetFn_, refusedCmd_, refusal_;
};

// A command's exit status and its --json document (standard output captured).
struct CommandRun {
    int status;
    nlohmann::json doc;
};

CommandRun runJson(const std::string &command, std::unique_ptr<vplatform::Transport> bmc,
                   gsensorctl::Context ctx = gsensorctl::Context()) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    gsensorctl::watchExchanges(std::move(bmc), false);
    gsensorctl::resetOutput();
    gsensorctl::setCommandWords(command);
    ctx.json = true;
    std::FILE *out = std::tmpfile();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    // "power reading": the subcommand, then its words.
    gsensorctl::Args args;
    const size_t blank = command.find(' ');
    if (blank != std::string::npos)
        args.words = {command.substr(blank + 1)};
    int status = gsensorctl::findSubcommand(command.substr(0, blank))->run(ctx, args);
    status = gsensorctl::finishOutput(ctx, status);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    vplatform::reset();
    return {status, nlohmann::json::parse(text)};
}

std::set<std::string> namesOf(const nlohmann::json &list) {
    std::set<std::string> names;
    for (const auto &item : list)
        names.insert(item["name"].get<std::string>());
    return names;
}

// The built-in server: CPU1_PRSNT 0x01 (presence), P1_TEMP_SENS 0x05, and
// RISER2_OUTLETTMP 0x14, which is in alarm.
const std::set<uint8_t> kSilent = {0x01, 0x05, 0x14};
const std::set<std::string> kSilentNames = {"CPU1_PRSNT", "P1_TEMP_SENS", "RISER2_OUTLETTMP"};

TEST(LostReadings, SensorsNameWhatTheyCouldNotRead) {
    const CommandRun whole =
        runJson("sensors", std::make_unique<SilentReadings>(std::set<uint8_t>()));
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(whole.doc["complete"], true);
    EXPECT_TRUE(whole.doc["failedReads"].empty());

    const CommandRun lost = runJson("sensors", std::make_unique<SilentReadings>(kSilent));
    EXPECT_EQ(lost.status, gsensor::tools::kExitIncomplete);
    EXPECT_EQ(lost.doc["exitStatus"], gsensor::tools::kExitIncomplete);
    EXPECT_EQ(lost.doc["complete"], false);
    EXPECT_EQ(lost.doc["error"]["reason"], "incomplete");
    EXPECT_EQ(namesOf(lost.doc["failedReads"]), kSilentNames);
    // Every other sensor as before; the silent ones without a reading or status.
    ASSERT_EQ(lost.doc["sensors"].size(), whole.doc["sensors"].size());
    for (size_t i = 0; i < lost.doc["sensors"].size(); ++i) {
        const auto &s = lost.doc["sensors"][i];
        if (kSilentNames.count(s["name"].get<std::string>()) != 0) {
            EXPECT_EQ(s["reading"], "read failed") << s["name"];
            EXPECT_TRUE(s["value"].is_null() && s["status"].is_null()) << s["name"];
        } else {
            EXPECT_EQ(s, whole.doc["sensors"][i]);
        }
    }
}

TEST(LostReadings, AnAlarmListIsNeverCompleteWithoutEveryReading) {
    const CommandRun whole =
        runJson("alarms", std::make_unique<SilentReadings>(std::set<uint8_t>()));
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(whole.doc["complete"], true);
    EXPECT_EQ(namesOf(whole.doc["alarms"]).count("RISER2_OUTLETTMP"), 1U);

    const CommandRun lost = runJson("alarms", std::make_unique<SilentReadings>(kSilent));
    EXPECT_EQ(lost.status, gsensor::tools::kExitIncomplete);
    EXPECT_EQ(lost.doc["complete"], false);
    EXPECT_EQ(namesOf(lost.doc["alarms"]).count("RISER2_OUTLETTMP"), 0U);
    EXPECT_EQ(namesOf(lost.doc["failedReads"]), kSilentNames);
}

TEST(CompletionCodes, ExitThreeWithTheirName) {
    // command, NetFn and command refused, code, the handler's name
    struct Case {
        const char *command;
        uint8_t netFn, cmd, cc;
        const char *handler;
    };
    const Case cases[] = {
        // the library says "failed" (1) for these: the code decides
        {"cold-reset", ipmi::netfn::kApp, ipmi::cmd::kColdReset, 0xC1, "IPMIColdReset"},
        {"cold-reset", ipmi::netfn::kApp, ipmi::cmd::kColdReset, 0xD5, "IPMIColdReset"},
        {"power reading", ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, 0xC1, "IPMIGetPowerReading"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const CommandRun r = runJson(
            c.command, std::make_unique<SilentReadings>(std::set<uint8_t>(), c.netFn, c.cmd, c.cc));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.doc["error"]["handler"], c.handler);
        EXPECT_EQ(r.doc["error"]["completionCode"], c.cc);
        EXPECT_EQ(r.doc["error"]["completionCodeName"], gsensorctl::completionCodeName(c.cc));
        EXPECT_NE(r.doc["error"]["message"].get<std::string>().find(
                      "completion code " + std::string(c.cc == 0xC1 ? "0xC1" : "0xD5")),
                  std::string::npos);
    }
}

TEST(CompletionCodes, ThePrivilegeHintNamesOnlyAHigherPrivilege) {
    using gsensorctl::Privilege;
    // session privilege, over LAN, what the message says after the code's name
    const std::pair<gsensorctl::Context, const char *> cases[] = {
        {{false, false, false, false, true, Privilege::User}, "try --privilege operator"},
        {{false, false, false, false, true, Privilege::Operator}, "try --privilege admin"},
        {{false, false, false, false, true, Privilege::Admin}, "no higher privilege"},
        {{false, false, false, false, false, Privilege::User}, nullptr},
    };
    for (const auto &[ctx, hint] : cases) {
        const CommandRun r =
            runJson("cold-reset",
                    std::make_unique<SilentReadings>(std::set<uint8_t>(), ipmi::netfn::kApp,
                                                     ipmi::cmd::kColdReset, 0xD4),
                    ctx);
        const std::string message = r.doc["error"]["message"];
        EXPECT_EQ(r.status, 3);
        // The code named once; the hint after it, at the end of the message.
        const size_t code = message.find("completion code 0xD4");
        ASSERT_NE(code, std::string::npos) << message;
        EXPECT_EQ(message.find("completion code 0xD4", code + 1), std::string::npos) << message;
        if (hint != nullptr) {
            EXPECT_NE(message.find(hint), std::string::npos) << message;
            EXPECT_GT(message.find(hint), code) << message;
        } else {
            EXPECT_EQ(message.find("--privilege"), std::string::npos) << message;
        }
    }
}

}  // namespace
