// BMC identity, power-restore policy, fan policy and cold reset: argument checks,
// the bytes sent, the retry pattern, responses, and round trips through the virtual BMC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_harness.hpp"
#include "ipmi/ipmi.hpp"
#include "library_state.hpp"

namespace {

using namespace power_test;
using vplatform::IpmiReply;

namespace ipmi = gsensor::ipmi;

// A complete answer: the completion code and 15 data bytes. Its first 12 bytes serve below as the
// short form that GetBMCInfo rejects.
const Bytes kDeviceId16{0x00, 0x20, 0x81, 0x03, 0x45, 0x02, 0xBF, 0x57,
                        0x01, 0x00, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04};

class BmcCommandsTest : public gsensor_test::LibraryTest {};

// ---------------------------------------------------------------------------
// Argument checks: nothing is sent, nothing written.
// ---------------------------------------------------------------------------

TEST_F(BmcCommandsTest, ArgumentChecksSendNothing) {
    struct Case {
        const char *name;
        GSensorHandler *fn;
        // Passed in as the length and also expected back unchanged, since a rejected call must not
        // write through the length pointer.
        uint32_t reqLen;
        // Each flag replaces one pointer with null. In the "null before length" row both the
        // request pointer and the length of 2 are wrong, and the expected status shows that the
        // pointer check comes first.
        bool nullLen, nullReq, nullResp;
        int32_t expected;
    } cases[] = {
        {"bmc info: no length", GetBMCInfo, 0, true, false, false, STATUS_INVALID_ARGUMENT},
        {"bmc info: no response", GetBMCInfo, 0, false, false, true, STATUS_INVALID_ARGUMENT},
        {"power policy: no response", GetPowerPolicy, 2, false, false, true,
         STATUS_INVALID_ARGUMENT},
        {"power policy: no request", GetPowerPolicy, 2, false, true, false,
         STATUS_INVALID_ARGUMENT},
        {"power policy: no length", GetPowerPolicy, 2, true, false, false, STATUS_INVALID_ARGUMENT},
        {"fan policy: no length", GetFanPolicy, 0, true, false, false, STATUS_INVALID_ARGUMENT},
        {"fan policy: no response", GetFanPolicy, 0, false, false, true, STATUS_INVALID_ARGUMENT},
        {"set fan policy: no response", SetFanPolicy, 1, false, false, true,
         STATUS_INVALID_ARGUMENT},
        {"set fan policy: no request", SetFanPolicy, 1, false, true, false,
         STATUS_INVALID_ARGUMENT},
        {"set fan policy: no length", SetFanPolicy, 1, true, false, false, STATUS_INVALID_ARGUMENT},
        {"set fan policy: null before length", SetFanPolicy, 2, false, true, false,
         STATUS_INVALID_ARGUMENT},
        {"set fan policy: request of 2", SetFanPolicy, 2, false, false, false,
         STATUS_INVALID_REQUEST},
        {"set fan policy: request of 0", SetFanPolicy, 0, false, false, false,
         STATUS_INVALID_REQUEST},
        {"cold reset: no length", IPMIColdReset, 0, true, false, false, STATUS_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts every row afresh, so the zero call count at the end belongs to this row alone.
        vplatform::reset();
        uint32_t len = c.reqLen;
        // Two real bytes back the longest request length in the table.
        Bytes req{0x01, 0x00};
        Bytes resp = untouched(8);
        int32_t status = c.fn(c.nullLen ? nullptr : &len, 8, c.nullReq ? nullptr : req.data(),
                              c.nullResp ? nullptr : resp.data());
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(len, c.reqLen);
        EXPECT_EQ(resp, untouched(8));
        EXPECT_EQ(ipmiCallCount(), 0u);
    }
}

// The handlers are called directly, with 0 as the second argument and no request. None of them
// refuses that, and cold reset does without a response buffer as well.
TEST_F(BmcCommandsTest, HandlersThatReadNoRequestTakeNone) {
    // Not set back between the calls: GetBMCInfo leaves 6 here and GetFanPolicy leaves 2, so the
    // later handlers also show that they accept a nonzero length without a request.
    uint32_t len = 0;
    Bytes resp = untouched(8);
    EXPECT_EQ(GetBMCInfo(&len, 0, nullptr, resp.data()), STATUS_OK);
    EXPECT_EQ(GetFanPolicy(&len, 0, nullptr, resp.data()), STATUS_OK);
    EXPECT_EQ(IPMIColdReset(&len, 0, nullptr, nullptr), STATUS_OK);
}

// ---------------------------------------------------------------------------
// The commands sent.
// ---------------------------------------------------------------------------

TEST_F(BmcCommandsTest, SendsOneCommandWithTheCallersBytes) {
    // The request and its length are separate fields so that they can disagree. Rows with 0x99
    // hand in a byte that must not be sent, while the power policy row passes length 0 with three
    // bytes and expects the first two to go out.
    struct Case {
        const char *name;
        GSensorHandler *fn;
        Bytes req;
        uint32_t reqLen;
        uint8_t netFn, cmd;
        Bytes sent;
    } cases[] = {
        {"bmc info", GetBMCInfo, {0x99}, 1, ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, {}},
        // Two bytes go out whatever the request length says.
        {"power policy",
         GetPowerPolicy,
         {0x03, 0xAB, 0xCD},
         0,
         ipmi::netfn::kChassis,
         ipmi::cmd::kSetPowerRestorePolicy,
         {0x03, 0xAB}},
        {"fan policy", GetFanPolicy, {0x99}, 1, ipmi::netfn::kOemFan, ipmi::cmd::kGetFanPolicy, {}},
        {"set fan policy",
         SetFanPolicy,
         {0x01},
         1,
         ipmi::netfn::kOemFan,
         ipmi::cmd::kSetFanPolicy,
         {0x01}},
        {"cold reset", IPMIColdReset, {0x99}, 1, ipmi::netfn::kApp, ipmi::cmd::kColdReset, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        // The status is left unchecked because this test is only about what goes out.
        callHandler(c.fn, c.req, c.reqLen, 8);
        // The total count comes first, then the count for the expected command; together they rule
        // out any additional command of another kind.
        ASSERT_EQ(ipmiCallCount(), 1u);
        auto sent = vplatform::ipmiCalls(c.netFn, c.cmd);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request, c.sent);
    }
}

// ---------------------------------------------------------------------------
// Retry pattern: what counts as success differs, the third attempt decides.
// ---------------------------------------------------------------------------

struct RetryCase {
    const char *name;
    GSensorHandler *fn;
    Bytes req;
    uint8_t netFn, cmd;
    std::vector<IpmiReply> replies;
    int32_t status;
};

// No answer arrives at all, so there is no completion code to look at.
IpmiReply lost() {
    return IpmiReply::transportFailure();
}
// An answer of a single byte, the code itself. With 0x00 it is a full success for SetFanPolicy but
// too short for GetFanPolicy, which wants two bytes.
IpmiReply cc(uint8_t code) {
    return IpmiReply::completion(code);
}
// The bytes include the completion code in front, so a fan policy answer of {0x00, 0x01} means
// success with policy 1.
IpmiReply answer(Bytes b) {
    return IpmiReply::answer(std::move(b));
}

TEST_F(BmcCommandsTest, RetryPattern) {
    // Without its last four bytes the answer still has completion code 0x00, so only its size
    // makes it fail.
    const Bytes deviceId12 = prefix(kDeviceId16, 12);
    // After three failures the status comes from the last attempt alone: refused, refused, short
    // ends as a size mismatch, while short, short, lost ends as a plain failure. A good answer
    // stops the loop early, so "lost, good" has just two replies. The cold reset rows use only
    // busy and lost replies, because another refusal ends that command at once.
    const RetryCase cases[] = {
        {"bmc info: 12-byte answers",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {answer(deviceId12), answer(deviceId12), answer(deviceId12)},
         STATUS_SIZE_MISMATCH},
        {"bmc info: refused",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {cc(0xC1), cc(0xC1), cc(0xD5)},
         STATUS_FAILED},
        {"bmc info: lost",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {lost(), lost(), lost()},
         STATUS_FAILED},
        {"bmc info: refused, refused, short",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {cc(0xC1), cc(0xC1), answer(deviceId12)},
         STATUS_SIZE_MISMATCH},
        {"bmc info: short, short, lost",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {answer(deviceId12), answer(deviceId12), lost()},
         STATUS_FAILED},
        {"bmc info: lost, good",
         GetBMCInfo,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kGetDeviceId,
         {lost(), answer(kDeviceId16)},
         STATUS_OK},
        {"power policy: refused",
         GetPowerPolicy,
         {0x03, 0x00},
         ipmi::netfn::kChassis,
         ipmi::cmd::kSetPowerRestorePolicy,
         {cc(0xCC), cc(0xCC), cc(0xCC)},
         STATUS_FAILED},
        {"power policy: lost",
         GetPowerPolicy,
         {0x03, 0x00},
         ipmi::netfn::kChassis,
         ipmi::cmd::kSetPowerRestorePolicy,
         {lost(), lost(), lost()},
         STATUS_FAILED},
        {"power policy: busy, good",
         GetPowerPolicy,
         {0x03, 0x00},
         ipmi::netfn::kChassis,
         ipmi::cmd::kSetPowerRestorePolicy,
         {cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)), answer({0x00, 0x04})},
         STATUS_OK},
        {"fan policy: 1-byte answers",
         GetFanPolicy,
         {},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kGetFanPolicy,
         {cc(0x00), cc(0x00), cc(0x00)},
         STATUS_SIZE_MISMATCH},
        {"fan policy: 3-byte answers",
         GetFanPolicy,
         {},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kGetFanPolicy,
         {answer({0, 1, 2}), answer({0, 1, 2}), answer({0, 1, 2})},
         STATUS_SIZE_MISMATCH},
        {"fan policy: long, long, refused",
         GetFanPolicy,
         {},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kGetFanPolicy,
         {answer({0, 1, 2}), answer({0, 1, 2}), cc(0xC1)},
         STATUS_FAILED},
        {"fan policy: lost, good",
         GetFanPolicy,
         {},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kGetFanPolicy,
         {lost(), answer({0x00, 0x01})},
         STATUS_OK},
        {"set fan policy: 2-byte answers",
         SetFanPolicy,
         {0x01},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kSetFanPolicy,
         {answer({0, 0}), answer({0, 0}), answer({0, 0})},
         STATUS_SIZE_MISMATCH},
        {"set fan policy: refused",
         SetFanPolicy,
         {0x01},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kSetFanPolicy,
         {cc(0xCC), cc(0xCC), cc(0xCC)},
         STATUS_FAILED},
        {"set fan policy: lost, lost, good",
         SetFanPolicy,
         {0x01},
         ipmi::netfn::kOemFan,
         ipmi::cmd::kSetFanPolicy,
         {lost(), lost(), cc(0x00)},
         STATUS_OK},
        {"cold reset: busy three times",
         IPMIColdReset,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kColdReset,
         {cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)),
          cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)),
          cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy))},
         STATUS_FAILED},
        {"cold reset: busy, busy, lost",
         IPMIColdReset,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kColdReset,
         {cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)),
          cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)), lost()},
         STATUS_FAILED},
        {"cold reset: lost, busy, done",
         IPMIColdReset,
         {},
         ipmi::netfn::kApp,
         ipmi::cmd::kColdReset,
         {lost(), cc(ipmi::toByte(ipmi::CompletionCode::NodeBusy)), cc(0x00)},
         STATUS_OK},
    };
    for (const RetryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Call counts and recorded pauses are compared below, so nothing may carry over from the
        // previous row.
        vplatform::reset();
        for (const IpmiReply &r : c.replies)
            vplatform::scriptIpmi(c.netFn, c.cmd, r);
        // This form takes no separate length; the request's own size is passed, which the length
        // check below relies on.
        HandlerResult r = callHandler(c.fn, c.req, 8);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(ipmiCallCount(), c.replies.size());
        // A pause follows every failed attempt, the last one included. Three failures give three
        // pauses, while "lost, lost, good" gives two because the successful attempt adds none.
        size_t failed = c.status == STATUS_OK ? c.replies.size() - 1 : c.replies.size();
        EXPECT_EQ(vplatform::pauses(), std::vector<long>(failed, kPauseUs));
        // A call that fails in the retry loop leaves both the caller's length and the whole
        // response buffer as they were, even when answers with data came in.
        if (c.status != STATUS_OK) {
            EXPECT_EQ(r.len, static_cast<uint32_t>(c.req.size()));
            EXPECT_EQ(r.resp, untouched(8));
        }
    }
}

// A BMC that refuses or stays busy has not reset; that is reported, not hidden.
TEST_F(BmcCommandsTest, ColdResetRefusalIsAFailure) {
    // Unlike busy, 0xD5 is final for cold reset: one call and no pause. GetBMCInfo, by contrast,
    // retries a refusal such as 0xC1.
    vplatform::scriptIpmi(ipmi::netfn::kApp, ipmi::cmd::kColdReset, cc(0xD5));
    // 7 is an arbitrary length that the failed call must hand back, where a successful reset would
    // set it to 0.
    HandlerResult r = callHandler(IPMIColdReset, {}, 7, 8);
    EXPECT_EQ(r.status, STATUS_FAILED);
    EXPECT_EQ(r.len, 7u);
    EXPECT_EQ(ipmiCallCount(), 1u);
    EXPECT_TRUE(vplatform::pauses().empty());
}

// ---------------------------------------------------------------------------
// Responses.
// ---------------------------------------------------------------------------

TEST_F(BmcCommandsTest, BmcInfoIsTheFirstFiveDeviceIdBytes) {
    vplatform::scriptIpmi(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId, answer(kDeviceId16));
    HandlerResult r = callHandler(GetBMCInfo, {}, 8);
    ASSERT_EQ(r.status, STATUS_OK);
    // Six rather than five, because the completion code is copied in front of the five bytes.
    EXPECT_EQ(r.len, 6u);
    // The two markers show that nothing from the remaining ten answer bytes is written.
    EXPECT_EQ(r.resp, (Bytes{0x00, 0x20, 0x81, 0x03, 0x45, 0x02, kMarker, kMarker}));
}

// The handler turns the mask in answer byte 1 into the number of its single set bit: 0x01 gives 0,
// 0x02 gives 1, 0x04 gives 2. A mask with no bit or several bits, such as 0x06, has no such number
// and the call fails.
TEST_F(BmcCommandsTest, PowerPolicyFromTheSupportMask) {
    struct Case {
        const char *name;
        // Starts with the completion code, so the support mask is the second byte.
        Bytes answer;
        int32_t status;
        // Always 4 on success, however short the answer was. On failure it is still 2, the length
        // of the request.
        uint32_t len;
        // Missing bytes come out as zero, and a five-byte answer loses its byte 3, so 0x22 becomes
        // 0x00. The failing rows still have the completion code in byte 0; only the bytes after it
        // keep the marker.
        Bytes resp;
    } cases[] = {
        {"stay off", {0x00, 0x01}, STATUS_OK, 4, {0x00, 0x00, 0x00, 0x00, kMarker}},
        {"restore", {0x00, 0x02}, STATUS_OK, 4, {0x00, 0x01, 0x00, 0x00, kMarker}},
        {"always on", {0x00, 0x04}, STATUS_OK, 4, {0x00, 0x02, 0x00, 0x00, kMarker}},
        {"4 bytes", {0x00, 0x02, 0x11, 0x22}, STATUS_OK, 4, {0x00, 0x01, 0x11, 0x22, kMarker}},
        {"3 bytes", {0x00, 0x02, 0x11}, STATUS_OK, 4, {0x00, 0x01, 0x11, 0x00, kMarker}},
        {"5 bytes: byte 3 dropped",
         {0x00, 0x02, 0x11, 0x22, 0x33},
         STATUS_OK,
         4,
         {0x00, 0x01, 0x11, 0x00, kMarker}},
        {"two bits", {0x00, 0x06}, STATUS_FAILED, 2, {0x00, kMarker, kMarker, kMarker, kMarker}},
        {"no bit", {0x00, 0x00}, STATUS_FAILED, 2, {0x00, kMarker, kMarker, kMarker, kMarker}},
        {"mask missing", {0x00}, STATUS_FAILED, 2, {0x00, kMarker, kMarker, kMarker, kMarker}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        vplatform::scriptIpmi(ipmi::netfn::kChassis, ipmi::cmd::kSetPowerRestorePolicy,
                              answer(c.answer));
        // The buffer is one byte larger than the response, so its last marker catches a write past
        // the fourth byte.
        HandlerResult r = callHandler(GetPowerPolicy, {0x03, 0x00}, 5);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.len, c.len);
        EXPECT_EQ(r.resp, c.resp);
        // The failing masks count one call as well: an answer with code 0x00 ends the retries, and
        // the mask is judged only afterwards.
        EXPECT_EQ(ipmiCallCount(), 1u);
    }
}

// The reported length follows the answer for the two fan commands, code included, while a cold
// reset reports no response at all.
TEST_F(BmcCommandsTest, FanPolicyAndColdResetResponses) {
    vplatform::scriptIpmi(ipmi::netfn::kOemFan, ipmi::cmd::kGetFanPolicy, answer({0x00, 0x02}));
    HandlerResult get = callHandler(GetFanPolicy, {}, 4);
    EXPECT_EQ(get.status, STATUS_OK);
    EXPECT_EQ(get.len, 2u);
    EXPECT_EQ(get.resp, (Bytes{0x00, 0x02, kMarker, kMarker}));

    vplatform::scriptIpmi(ipmi::netfn::kOemFan, ipmi::cmd::kSetFanPolicy, cc(0x00));
    HandlerResult set = callHandler(SetFanPolicy, {0x02}, 4);
    EXPECT_EQ(set.status, STATUS_OK);
    EXPECT_EQ(set.len, 1u);
    EXPECT_EQ(set.resp, (Bytes{0x00, kMarker, kMarker, kMarker}));

    // Nothing is scripted here, so the virtual BMC answers. The length goes from 5 to 0 and the
    // completion code is not copied out.
    HandlerResult reset = callHandler(IPMIColdReset, {}, 5, 4);
    EXPECT_EQ(reset.status, STATUS_OK);
    EXPECT_EQ(reset.len, 0u);
    EXPECT_EQ(reset.resp, untouched(4));
}

// ---------------------------------------------------------------------------
// Through the virtual BMC.
// ---------------------------------------------------------------------------

TEST_F(BmcCommandsTest, BmcInfoFromTheVirtualBmc) {
    // A reference, so the assignments below change what the virtual BMC reports in its next
    // answer.
    vplatform::DeviceId &id = vplatform::server().deviceId();
    id.deviceId = 0x21;
    id.deviceRevision = 0x03;
    id.firmwareMajor = 0x04;
    id.firmwareMinor = 0x56;
    id.ipmiVersion = 0x02;
    HandlerResult r = callHandler(GetBMCInfo, {}, 6);
    ASSERT_EQ(r.status, STATUS_OK);
    // The fields follow the completion code in the order they were set above, and the six-byte
    // buffer is filled exactly.
    EXPECT_EQ(r.resp, (Bytes{0x00, 0x21, 0x03, 0x04, 0x56, 0x02}));
}

TEST_F(BmcCommandsTest, DeviceIdWithoutAuxRevisionIsASizeMismatch) {
    // Leaves the virtual BMC's answer at 12 bytes, the same short form that is scripted in the
    // retry table.
    vplatform::server().deviceId().withAuxRevision = false;
    HandlerResult r = callHandler(GetBMCInfo, {}, 6);
    EXPECT_EQ(r.status, STATUS_SIZE_MISMATCH);
    auto sent = vplatform::ipmiCalls(ipmi::netfn::kApp, ipmi::cmd::kGetDeviceId);
    // A wrong size is retried like a lost answer, although the virtual BMC sends the same short
    // answer every time.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].answer.size(), 12u);
    EXPECT_EQ(vplatform::pauses(), std::vector<long>(3, kPauseUs));
    EXPECT_EQ(r.resp, untouched(6));
}

TEST_F(BmcCommandsTest, FanPolicySetThenGetRoundTrips) {
    // Each policy differs from the one before it, so a set that had no effect would show up as a
    // stale value in the following get.
    for (uint8_t policy : {uint8_t{2}, uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(policy);
        ASSERT_EQ(callHandler(SetFanPolicy, {policy}, 1).status, STATUS_OK);
        HandlerResult get = callHandler(GetFanPolicy, {}, 2);
        ASSERT_EQ(get.status, STATUS_OK);
        // Byte 0 holds the completion code, so the policy is in byte 1.
        EXPECT_EQ(get.resp[1], policy);
    }
}

TEST_F(BmcCommandsTest, VirtualBmcFanPolicyEdges) {
    // A known starting value other than the refused one, so the check below can tell that the
    // refusal changed nothing.
    vplatform::server().bmc().fanPolicy = 1;
    HandlerResult bad = callHandler(SetFanPolicy, {0x03}, 1);
    EXPECT_EQ(bad.status, STATUS_FAILED);  // refused with 0xCC, three times
    // Looks at the first attempt's raw answer, since the handler's status does not tell which code
    // was returned.
    EXPECT_EQ(vplatform::ipmiCalls(ipmi::netfn::kOemFan, ipmi::cmd::kSetFanPolicy)[0].answer,
              Bytes{0xCC});
    EXPECT_EQ(vplatform::server().bmc().fanPolicy, 1);

    vplatform::server().bmc().fanPolicyAnswersShort = true;
    // Same outcome as the scripted one-byte and three-byte answers: the size is wrong, so the
    // policy is not reported.
    EXPECT_EQ(callHandler(GetFanPolicy, {}, 2).status, STATUS_SIZE_MISMATCH);
}

// One handler serves both purposes, depending on the first request byte: 0x03 leaves the policy
// alone, while 0x00 selects policy 0. Both return the resulting policy in response byte 1.
TEST_F(BmcCommandsTest, PowerPolicyReadsAndSetsTheRestorePolicy) {
    vplatform::server().bmc().restorePolicy = 1;
    HandlerResult get = callHandler(GetPowerPolicy, {0x03, 0x00}, 4);
    ASSERT_EQ(get.status, STATUS_OK);
    // Policy 1 comes back as 1, and the last two bytes are zero padding.
    EXPECT_EQ(get.resp, (Bytes{0x00, 0x01, 0x00, 0x00}));

    HandlerResult set = callHandler(GetPowerPolicy, {0x00, 0x00}, 4);
    ASSERT_EQ(set.status, STATUS_OK);
    EXPECT_EQ(set.resp[1], 0x00);
    // Checks the virtual BMC itself as well, because the response alone would not prove that the
    // policy was stored.
    EXPECT_EQ(vplatform::server().bmc().restorePolicy, 0);

    vplatform::server().bmc().restoreSupportMask = 0x05;  // no "restore previous"
    // 0x05 has bits 0 and 2 set, so policy 1 is not supported. The request fails and the policy
    // stays at the 0 set before.
    EXPECT_EQ(callHandler(GetPowerPolicy, {0x01, 0x00}, 4).status, STATUS_FAILED);
    EXPECT_EQ(vplatform::server().bmc().restorePolicy, 0);
}

TEST_F(BmcCommandsTest, ColdResetReachesTheVirtualBmc) {
    EXPECT_EQ(callHandler(IPMIColdReset, {}, 0, 1).status, STATUS_OK);
    // Exactly one: a reset that succeeds must not be sent again by the retry loop.
    EXPECT_EQ(vplatform::server().bmc().coldResets, 1);
}

// No byte of a refused attempt reaches the response: a code-only answer after a
// refusal that carried data has no policy byte, so the query fails.
TEST_F(BmcCommandsTest, PowerPolicyKeepsNoByteOfARefusedAttempt) {
    // The refused answer carries 0x02 where the mask belongs. If that byte survived into the next
    // attempt, the first row would wrongly succeed with policy 1.
    const struct {
        const char *name;
        std::vector<IpmiReply> replies;
        int32_t status;
        // In the second row 0x04 gives policy 2, and the two bytes after it are zero instead of
        // the 0x11 and 0x22 from the refused answer.
        Bytes resp;
    } cases[] = {
        {"refused with data, then code only",
         {answer({0xC1, 0x02, 0x11, 0x22}), cc(0x00)},
         STATUS_FAILED,
         Bytes{0x00, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker}},
        {"refused with data, then a two-byte answer",
         {answer({0xC1, 0x02, 0x11, 0x22}), answer({0x00, 0x04})},
         STATUS_OK,
         Bytes{0x00, 0x02, 0x00, 0x00, kMarker, kMarker, kMarker, kMarker}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        for (const IpmiReply &r : c.replies)
            vplatform::scriptIpmi(ipmi::netfn::kChassis, ipmi::cmd::kSetPowerRestorePolicy, r);
        HandlerResult r = callHandler(GetPowerPolicy, {0x03, 0x00}, 8);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.resp, c.resp);
        // Both rows take two calls. The code-only answer counts as a completed command, so the
        // missing mask fails the query without a third attempt.
        EXPECT_EQ(ipmiCallCount(), c.replies.size());
    }
}

}  // namespace
