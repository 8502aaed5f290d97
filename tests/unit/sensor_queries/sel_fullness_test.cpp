// The SEL fullness query: the capability gate, the lookup by name and the severity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace {

// Calls GetSELFullSensorInfo against a virtual server and checks its status, the length it writes
// back and the raw bytes of the record. The fixture installs another sensor ahead of SEL_FULLNESS,
// and selFullness makes one call into a buffer filled with 0xAB that is longer than the record, so
// untouched bytes stay recognisable. The platform's call log and the library's globals then show
// how far the call went. Tests that go through several server setups reset the library state
// before each one.
constexpr size_t kSelRecord = sizeof(SelFullnessRecord);

struct Sel {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
};

// The length goes in by pointer, so q.len afterwards is what the call left there. The buffer holds
// eight bytes more than the record whatever capacity is passed, which keeps the call with capacity
// 0 inside its memory.
Sel selFullness(uint32_t len = 0, uint32_t capacity = kSelRecord) {
    Sel q{0, len, std::vector<uint8_t>(kSelRecord + 8, 0xAB)};
    uint8_t req[1] = {0x5A};
    q.status = GetSELFullSensorInfo(&q.len, capacity, req, q.resp.data());
    return q;
}

// Assembles a little-endian value: the bytes 42 00 00 00 give 0x42. The index is not checked, so
// offset + 3 must lie inside b.
uint32_t le32At(const std::vector<uint8_t> &b, size_t offset) {
    return static_cast<uint32_t>(b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
                                 (b[offset + 3] << 24));
}

// resize fills just the added elements, so the zeros of the record stay and eight bytes of 0xAB
// follow. Size and fill must match the buffer in selFullness, because the two vectors are compared
// whole.
std::vector<uint8_t> zeroRecordThenGuard() {
    std::vector<uint8_t> expected(kSelRecord, 0);
    expected.resize(kSelRecord + 8, 0xAB);
    return expected;
}

class SelFullnessTest : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("INLET_TEMP").number(0x10).type(0x01).readingType(0x01).reading(22);
        // The mask 0x38 sets bits 3 to 5, which go with the last three thresholds, 75, 90 and 100.
        // No state word is set here; the tests that expect a severity set their own.
        s.fullSensor("SEL_FULLNESS")
            .number(0x42)
            .type(0x10)
            .readingType(0x01)
            .thresholds({0x38, 0, 0, 0, 75, 90, 100})
            .reading(87);
        vplatform::install(std::move(s));
    }
};

TEST_F(SelFullnessTest, RefusesMissingPointersWithoutAnyCall) {
    std::vector<uint8_t> resp(kSelRecord, 0xAB);
    uint8_t req[1] = {0};
    uint32_t len = 7;
    // Each row nulls one pointer and keeps the other two valid, so the checks are met one at a
    // time. A refusal must come before the capability query, or the call log would not be empty.
    struct {
        uint32_t *len;
        const uint8_t *req;
        uint8_t *resp;
    } cases[] = {{nullptr, req, resp.data()}, {&len, nullptr, resp.data()}, {&len, req, nullptr}};
    for (const auto &c : cases)
        EXPECT_EQ(GetSELFullSensorInfo(c.len, kSelRecord, c.req, c.resp), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(resp, std::vector<uint8_t>(kSelRecord, 0xAB));
    EXPECT_EQ(len, 7u);
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(SelFullnessTest, ReadsTheSensorByNameWhenTheCapabilityQueryAllowsIt) {
    vplatform::server().sensor("SEL_FULLNESS").state(0x0008);
    Sel q = selFullness(99, 0);  // neither the length nor the capacity is consulted
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(q.len, kSelRecord);
    const std::vector<uint8_t> number(q.resp.begin(), q.resp.begin() + 4);
    EXPECT_EQ(number, (std::vector<uint8_t>{0x42, 0x00, 0x00, 0x00}));
    EXPECT_EQ(le32At(q.resp, offsetof(SelFullnessRecord, severity)), 2u);
    EXPECT_EQ(le32At(q.resp, offsetof(SelFullnessRecord, value)), 87u);
    EXPECT_EQ(q.resp[12], 0);
    EXPECT_EQ(q.resp[13], 0);
    EXPECT_EQ(q.resp[kSelRecord], 0xAB);

    // The capability query comes first, with no room and no request of its own.
    const std::vector<vplatform::Call> &log = vplatform::calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().fn, vplatform::Fn::GetTalmirESRCapabilities);
    EXPECT_EQ(log.front().arg, 0);
    // One attach and a flag back at 0 mean that the query attached for itself and detached before
    // returning.
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    // The lookup works on the SDR cache; the active sensor table is left alone.
    EXPECT_EQ(activeSensors, 0);
}

struct SeverityCase {
    uint16_t stateWord;
    uint32_t severity;
};

class SelSeverity : public SelFullnessTest, public ::testing::WithParamInterface<SeverityCase> {};

// The reading stays at 87 while the severity changes, so it follows the state word alone: bit 5
// gives 4, bit 4 gives 3, bit 3 gives 2 and none of them gives 1. The highest of the three wins,
// as 0x0018 with bits 3 and 4 gives 3, and 0x7FCF reduces to 0x08 and gives 2.
TEST_P(SelSeverity, TakesTheWorstUpperComparisonBit) {
    vplatform::server().sensor("SEL_FULLNESS").state(GetParam().stateWord);
    Sel q = selFullness();
    ASSERT_EQ(q.status, STATUS_OK);
    EXPECT_EQ(le32At(q.resp, offsetof(SelFullnessRecord, severity)), GetParam().severity);
    EXPECT_EQ(q.resp[0], 0x42);
}

INSTANTIATE_TEST_SUITE_P(StateWords, SelSeverity,
                         ::testing::Values(SeverityCase{0x0038, 4}, SeverityCase{0x0020, 4},
                                           SeverityCase{0x0018, 3}, SeverityCase{0x0010, 3},
                                           SeverityCase{0x0008, 2}, SeverityCase{0x0007, 1},
                                           SeverityCase{0x0000, 1},
                                           // Bits other than 3 to 5 are ignored.
                                           SeverityCase{0x7FC7, 1}, SeverityCase{0x7FCF, 2}));

// A non-zero capability answer of either sign counts as a refusal, which is not an error: the
// caller gets STATUS_OK, the full length and a zeroed record.
TEST_F(SelFullnessTest, RefusedCapabilitySkipsTheReading) {
    struct {
        const char *how;
        int profileResult;
        int scripted;  // 0: nothing scripted
    } cases[] = {{"profile", 1, 0}, {"scripted", 0, 5}, {"scripted negative", 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        gsensor_test::resetLibraryState();
        vplatform::server().bmc().esrCapabilities = c.profileResult;
        vplatform::clearCalls();
        if (c.scripted != 0)
            vplatform::scriptResult(vplatform::Fn::GetTalmirESRCapabilities, c.scripted);
        Sel q = selFullness();
        EXPECT_EQ(q.status, STATUS_OK);
        EXPECT_EQ(q.len, kSelRecord);
        EXPECT_EQ(q.resp, zeroRecordThenGuard());
        // No attach, no lookup, no IPMI.
        ASSERT_EQ(vplatform::calls().size(), 1u);
        EXPECT_EQ(vplatform::calls()[0].fn, vplatform::Fn::GetTalmirESRCapabilities);
        EXPECT_EQ(gw_numberOfSdrs, 0);
    }
}

// The state word 0x0038 would give severity 4 if the sensor were used, so a zero record shows that
// it was not.
vplatform::VirtualServer selSensorNamed(const char *name, vplatform::RecordKind kind) {
    vplatform::VirtualServer s;
    vplatform::Sensor &sel =
        kind == vplatform::RecordKind::CompactSensor ? s.compactSensor(name) : s.fullSensor(name);
    sel.number(0x42).type(0x10).readingType(0x01).state(0x0038).reading(87);
    return s;
}

TEST_F(SelFullnessTest, SensorMissingOrUnreadableGivesTheZeroRecord) {
    struct {
        const char *how;
        vplatform::VirtualServer server;
        bool unavailable;
    } cases[] = {
        {"another name", selSensorNamed("SEL_FULL", vplatform::RecordKind::FullSensor), false},
        {"not a full record", selSensorNamed("SEL_FULLNESS", vplatform::RecordKind::CompactSensor),
         false},
        {"no reading", selSensorNamed("SEL_FULLNESS", vplatform::RecordKind::FullSensor), true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.how);
        gsensor_test::resetLibraryState();
        vplatform::install(std::move(c.server));
        // A failing read; a reading marked unavailable is no failure (status Unknown).
        if (c.unavailable)
            vplatform::scriptResult(vplatform::Fn::CSDDGetSensorDynamicInformation, 1, 20);
        gsensor_test::StdoutCapture stdoutCapture;
        Sel q = selFullness();
        const std::string out = stdoutCapture.finish();
        EXPECT_EQ(q.status, STATUS_OK);
        EXPECT_EQ(q.len, kSelRecord);
        EXPECT_EQ(q.resp, zeroRecordThenGuard());
        // Looked up while attached, and detached again.
        EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
        EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
        // A lookup that finds nothing is silent; the message belongs to the failed read.
        EXPECT_EQ(out, c.unavailable ? "SensorName SEL_FULLNESS Does not exists \n" : "");
    }
}

}  // namespace
