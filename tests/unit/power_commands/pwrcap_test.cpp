// Power-capping pass-through: the calls made, the bytes written, the results
// returned, over the virtual platform's power-capping library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handler_harness.hpp"
#include "library_state.hpp"

namespace {

using namespace power_test;

// Gives the tests two views of the virtual platform: the state its power-capping library works
// from, filled in before a handler is called, and the log of library calls, read afterwards.
class PwrcapTest : public gsensor_test::LibraryTest {
protected:
    // Returned by reference, so what a test writes here is what the library later hands to the
    // handler.
    vplatform::PowerCapState &cap() { return vplatform::server().bmc().powerCap; }

    // Keeps the order of the log and drops calls to other libraries, so comparing the result with
    // a list checks the order and the number of power-capping calls at once.
    static std::vector<vplatform::Fn> pwrcapCalls() {
        std::vector<vplatform::Fn> names;
        for (const vplatform::Call &c : vplatform::calls()) {
            if (vplatform::isPwrcap(c.fn))
                names.push_back(c.fn);
        }
        return names;
    }
};

TEST_F(PwrcapTest, PowerStateIsBoundsThenActivationStatus) {
    const uint8_t status[4] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t bounds[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    std::copy(status, status + 4, cap().activationStatus);
    std::copy(bounds, bounds + 8, cap().capBounds);

    // The length starts at 0 and the buffer holds 14 bytes, two more than the answer, so the last
    // two must still be markers.
    HandlerResult r = callHandler(PwrCapGetPowerStateData, {}, 0, 14);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 12u);
    // The status is read first but stored last: bytes 0 to 7 are the bounds and 8 to 11 the
    // status. The two sources share no values, so a swap would show.
    EXPECT_EQ(r.resp, (Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x01, 0x02, 0x03, 0x04,
                             kMarker, kMarker}));
    EXPECT_EQ(pwrcapCalls(),
              (std::vector<vplatform::Fn>{vplatform::Fn::pwrcap_get_activation_status,
                                          vplatform::Fn::pwrcap_get_cap_bounds}));
}

// A library that fails leaves nothing worth reporting; the caller hears of it.
TEST_F(PwrcapTest, ReadFailuresReachTheCaller) {
    // `failing` is the one call scripted to fail; `calls` is the full sequence expected in spite
    // of it. In both power state rows a failing call does not suppress the other one.
    struct Case {
        const char *name;
        GSensorHandler *fn;
        vplatform::Fn failing;
        std::vector<vplatform::Fn> calls;
    } cases[] = {
        {"state: activation status",
         PwrCapGetPowerStateData,
         vplatform::Fn::pwrcap_get_activation_status,
         {vplatform::Fn::pwrcap_get_activation_status, vplatform::Fn::pwrcap_get_cap_bounds}},
        {"state: cap bounds",
         PwrCapGetPowerStateData,
         vplatform::Fn::pwrcap_get_cap_bounds,
         {vplatform::Fn::pwrcap_get_activation_status, vplatform::Fn::pwrcap_get_cap_bounds}},
        {"control status",
         PwrCapGetPwrCntrlStatus,
         vplatform::Fn::pwrcap_get_pwr_ctrl_status,
         {vplatform::Fn::pwrcap_get_pwr_ctrl_status}},
        {"control data",
         PwrcapGetPowerControlData,
         vplatform::Fn::pwrcap_get_pwr_ctrl_data,
         {vplatform::Fn::pwrcap_get_pwr_ctrl_data}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty log, because the comparison below takes in every power-capping
        // call logged so far.
        vplatform::reset();
        vplatform::scriptResult(c.failing, 5);
        HandlerResult r = callHandler(c.fn, {}, 9, 28);
        EXPECT_EQ(r.status, STATUS_FAILED);
        // The length passed in as 9 must survive: it is set on success only.
        EXPECT_EQ(r.len, 9u);
        EXPECT_EQ(pwrcapCalls(), c.calls);
        // The untouched buffer is required of this handler alone; for the other two the test
        // leaves open what a failed read leaves behind.
        if (c.fn == PwrCapGetPowerStateData) {
            EXPECT_EQ(r.resp, untouched(28));
        }
    }
}

// The library supplies 0xA4 to 0xA7 in bytes 4 to 7, yet the answer must carry 02 00 00 00 there.
// The other 24 bytes pass through unchanged.
TEST_F(PwrcapTest, ControlStatusFormatIsAlwaysTwo) {
    for (int i = 0; i < 28; ++i)
        cap().controlStatus[i] = static_cast<uint8_t>(0xA0 + i);
    HandlerResult r = callHandler(PwrCapGetPwrCntrlStatus, {}, 0, 30);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 28u);
    Bytes expected(cap().controlStatus, cap().controlStatus + 28);
    expected[4] = 0x02;
    expected[5] = expected[6] = expected[7] = 0x00;
    expected.push_back(kMarker);
    expected.push_back(kMarker);
    EXPECT_EQ(r.resp, expected);
}

TEST_F(PwrcapTest, ControlDataIsAskedForInLayoutTwo) {
    for (int i = 0; i < 21; ++i)
        cap().controlData[i] = static_cast<uint8_t>(0x40 + i);
    HandlerResult r = callHandler(PwrcapGetPowerControlData, {}, 0, 22);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 21u);
    auto calls = vplatform::callsOf(vplatform::Fn::pwrcap_get_pwr_ctrl_data);
    // Stops the test here if the call is missing, since the next line indexes the list.
    ASSERT_EQ(calls.size(), 1u);
    // The buffer is the library's input as well as its output: byte 0 goes in as 0x02 and comes
    // back as the library's own 0x40.
    EXPECT_EQ(calls[0].request, Bytes{0x02});  // byte 0 as the library found it
    Bytes expected(cap().controlData, cap().controlData + 21);
    expected.push_back(kMarker);
    EXPECT_EQ(r.resp, expected);
}

TEST_F(PwrcapTest, SetResultsPassThroughAndLeaveTheLengthAlone) {
    Bytes config(21);
    for (int i = 0; i < 21; ++i)
        config[i] = static_cast<uint8_t>(0x60 + i);
    // With nothing scripted, the -2 for value 0x05 is the virtual library's own verdict. The
    // scripted 7 and -9 show that positive and negative results both reach the caller unchanged.
    struct Case {
        const char *name;
        GSensorHandler *fn;
        vplatform::Fn libraryFn;
        Bytes req;
        int scripted;  // 0: the library decides
        int32_t expected;
    } cases[] = {
        {"blade config", PwrcapSetPowerControlData, vplatform::Fn::pwrcap_set_blade_config, config,
         0, 0},
        {"blade config refused", PwrcapSetPowerControlData, vplatform::Fn::pwrcap_set_blade_config,
         config, 7, 7},
        {"activate",
         PwrcapSetFeaturePolicy,
         vplatform::Fn::pwrcap_activate_limit,
         {0x01, 0, 0, 0},
         0,
         0},
        {"activate: bad value",
         PwrcapSetFeaturePolicy,
         vplatform::Fn::pwrcap_activate_limit,
         {0x05, 0, 0, 0},
         0,
         -2},
        {"activate refused",
         PwrcapSetFeaturePolicy,
         vplatform::Fn::pwrcap_activate_limit,
         {0x01, 0, 0, 0},
         -9,
         -9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        if (c.scripted != 0)
            vplatform::scriptResult(c.libraryFn, c.scripted);
        HandlerResult r = callHandler(c.fn, c.req, 33, 4);
        EXPECT_EQ(r.status, c.expected);
        // A set handler has no data to return, so the length of 33 and the four markers stay,
        // whether the library accepts or refuses.
        EXPECT_EQ(r.len, 33u);
        EXPECT_EQ(r.resp, untouched(4));
        auto calls = vplatform::callsOf(c.libraryFn);
        ASSERT_EQ(calls.size(), 1u);
        // The library must receive the request bytes unaltered, 21 for a configuration and 4 for
        // an activation, even when it refuses them.
        EXPECT_EQ(calls[0].request, c.req);
    }
}

TEST_F(PwrcapTest, BladeConfigBecomesTheControlData) {
    Bytes config(21);
    for (int i = 0; i < 21; ++i)
        config[i] = static_cast<uint8_t>(0x80 + i);
    // The loop left 0x80 here. 0x02 is the layout the read handler asks for, so the stored record
    // and the requested one agree.
    config[0] = 0x02;
    ASSERT_EQ(callHandler(PwrcapSetPowerControlData, config, 21, 1).status, 0);
    HandlerResult r = callHandler(PwrcapGetPowerControlData, {}, 0, 21);
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.resp, config);

    ASSERT_EQ(callHandler(PwrcapSetFeaturePolicy, {0x00, 0, 0, 0}, 4, 1).status, 0);
    HandlerResult state = callHandler(PwrCapGetPowerStateData, {}, 0, 12);
    // Byte 8 is the first activation status byte, right behind the eight bounds bytes.
    EXPECT_EQ(state.resp[8], 0x00);
}

// The read handlers check their pointers as the other handlers do: nothing is
// asked of the power-capping library, nothing written.
TEST_F(PwrcapTest, ReadHandlersRejectMissingPointers) {
    GSensorHandler *const handlers[] = {PwrCapGetPowerStateData, PwrCapGetPwrCntrlStatus,
                                        PwrcapGetPowerControlData};
    for (GSensorHandler *fn : handlers) {
        // Exactly one of the length and response pointers is missing in each pass; the other is
        // valid, so its target can be checked for stray writes.
        for (bool nullLen : {false, true}) {
            SCOPED_TRACE(nullLen ? "no length" : "no response");
            // Without this, a call logged in an earlier pass would spoil the check that the log is
            // empty.
            vplatform::clearCalls();
            uint32_t len = 0;
            Bytes resp(GSENSOR_PWRCAP_CONTROL_DATA_BYTES, kMarker);
            int32_t status = fn(nullLen ? nullptr : &len, static_cast<uint32_t>(resp.size()),
                                nullptr, nullLen ? resp.data() : nullptr);
            EXPECT_EQ(status, STATUS_INVALID_ARGUMENT);
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(resp, Bytes(resp.size(), kMarker));
            EXPECT_TRUE(pwrcapCalls().empty());
        }
    }
}

}  // namespace
