// The virtual BMC's App, chassis, fan policy and OEM power commands, asked
// directly through the transport, and the platform power-capping library.
#include <gtest/gtest.h>

#include <vector>

#include "handler_harness.hpp"
#include "ipmi_transport.h"
#include "library_state.hpp"
#include "pwrcap.h"

namespace {

using power_test::Bytes;

class VirtualBmcTest : public gsensor_test::LibraryTest {};

// Returns the completion code in byte 0, followed by any data. An empty request goes out as a null
// pointer with size 0.
Bytes ask(uint8_t netFn, uint8_t cmd, const Bytes &req) {
    uint8_t answer[IPMI_TRANSPORT_MAX_RESPONSE];
    uint32_t len = 0;
    int rc = IPMI_DoIPMICmd(netFn, cmd, req.empty() ? nullptr : req.data(),
                            static_cast<uint32_t>(req.size()), answer, &len);
    // The transport succeeds even when the BMC refuses the command; a refusal shows only in the
    // completion code, so rows expecting {0xC7} need 0 here too.
    EXPECT_EQ(rc, 0);
    return Bytes(answer, answer + len);
}

TEST_F(VirtualBmcTest, AnswersAndRefusals) {
    // Every OEM power request below starts with these four bytes, and the sub-command follows as
    // the fifth. For example, oem({0x46, 0x02}) sends 5E 2B 00 06 46 02.
    const Bytes env{0x5E, 0x2B, 0x00, 0x06};
    auto oem = [&env](Bytes tail) {
        Bytes b = env;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // In the answers 0xC7 refuses a wrong length, 0xCC a bad value and 0xC1 an unknown
    // sub-command. The length counts the envelope: "set limit: 15 bytes" is 4 + 1 + 10. A
    // successful OEM answer repeats the envelope and sub-command after the completion code, before
    // its data.
    struct Case {
        const char *name;
        uint8_t netFn, cmd;
        Bytes req;
        Bytes answer;
    } cases[] = {
        {"device id",
         0x06,
         0x01,
         {},
         {0x00, 0x20, 0x01, 0x02, 0x10, 0x02, 0xBF, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"device id with data", 0x06, 0x01, {0x00}, {0xC7}},
        {"cold reset with data", 0x06, 0x02, {0x00}, {0xC7}},
        {"restore policy: no data", 0x00, 0x06, {}, {0xC7}},
        {"restore policy: no change", 0x00, 0x06, {0x03}, {0x00, 0x04}},
        {"restore policy: two bytes", 0x00, 0x06, {0x03, 0x7F}, {0x00, 0x04}},
        {"restore policy: reserved value", 0x00, 0x06, {0x05}, {0xCC}},
        {"fan policy get with data", 0x36, 0x57, {0x00}, {0xC7}},
        {"fan policy set without data", 0x36, 0x58, {}, {0xC7}},
        {"fan policy set out of range", 0x36, 0x58, {0x03}, {0xCC}},
        {"power: no sub-command", 0x2E, 0xCC, env, {0xC7}},
        {"power: unknown sub-command", 0x2E, 0xCC, oem({0x50}), {0xC1}},
        {"reading: 3 parameters", 0x2E, 0xCC, oem({0x47, 0x01, 0x00, 0x00}), {0xC7}},
        {"set limit: 15 bytes", 0x2E, 0xCC, oem({0x49, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {0xC7}},
        {"activate: value 2", 0x2E, 0xCC, oem({0x46, 0x02}), {0xCC}},
        {"activation state with data", 0x2E, 0xCC, oem({0x45, 0x00}), {0xC7}},
        {"activation state", 0x2E, 0xCC, oem({0x45}), {0x00, 0x5E, 0x2B, 0x00, 0x06, 0x45, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        EXPECT_EQ(ask(c.netFn, c.cmd, c.req), c.answer);
    }
    EXPECT_EQ(vplatform::server().bmc().restorePolicy, vplatform::BmcState{}.restorePolicy);
    EXPECT_EQ(vplatform::server().bmc().coldResets, 0);
}

TEST_F(VirtualBmcTest, PowerCapLibraryRefusesWhatItCannotServe) {
    // Byte 0 tells the library which layout is wanted; the remaining bytes start as zero, so the
    // check on byte 1 can show that a refusal filled in nothing.
    uint8_t record[PWRCAP_CONTROL_DATA_MAX_BYTES] = {0x01};
    EXPECT_NE(pwrcap_get_pwr_ctrl_data(record), 0);  // layout 1 is unknown
    EXPECT_EQ(record[1], 0x00);
    EXPECT_NE(pwrcap_get_cap_bounds(nullptr), 0);
    EXPECT_NE(pwrcap_set_blade_config(nullptr), 0);
    EXPECT_NE(pwrcap_activate_limit(nullptr), 0);
}

}  // namespace
