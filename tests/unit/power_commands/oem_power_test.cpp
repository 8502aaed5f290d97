// Power reading, power limit and activation handlers: argument checks, the bytes
// sent, the retry pattern, answer decoding, and round trips through the virtual BMC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "handler_harness.hpp"
#include "ipmi/ipmi.hpp"
#include "library_state.hpp"

namespace {

using namespace power_test;
using vplatform::IpmiReply;

namespace ipmi = gsensor::ipmi;

// A good answer: completion code, envelope echo, then `data`.
Bytes oemAnswer(uint8_t sub, const Bytes &data) {
    // Sized once: GCC 12 misreads growing a short vector as an out-of-bounds copy.
    const uint8_t head[] = {0x00, 0x5E, 0x2B, 0x00, 0x06, sub};
    Bytes a(sizeof head + data.size());
    std::copy(std::begin(head), std::end(head), a.begin());
    // The data starts at index 6, so every answer is 6 bytes longer than its data: 17 data bytes
    // make a 23-byte reading answer, 11 make a 17-byte limit answer and none makes the 6-byte set
    // answer.
    std::copy(data.begin(), data.end(), a.begin() + sizeof head);
    return a;
}

// Neighbouring bytes differ by one, so a shifted, swapped or dropped byte shows up in a
// comparison. counting(0x30, 11) gives 30 to 3A; the cast would wrap values past 0xFF to 0.
Bytes counting(uint8_t first, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(first + i));
    return b;
}

// Shared by both get handlers, which need at least four request bytes. The virtual BMC accepts
// 0x01 in byte 0 for a reading, while 0x00 there is refused with InvalidField.
const Bytes kQuery{0x01, 0x00, 0x00, 0x00};
// Byte 0 is never sent. Bytes 2-3 are the limit in little-endian order, here 0x012C = 300. Bytes
// 8-9 travel apart from bytes 1-7, behind two zero bytes.
const Bytes kLimitRecord{0x00, 0x01, 0x2C, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x0A, 0x00};

// One row per handler for the retry test. Request and capacity must pass the handler's own
// argument checks, otherwise nothing would be sent and no retry could be seen.
struct OemHandler {
    const char *name;
    GSensorHandler *fn;
    Bytes req;
    uint32_t capacity;
    Bytes goodAnswer;
    // Holds for a completion-code failure as well as for success, because the handlers report the
    // full length in both cases.
    uint32_t lenWritten;
    // Three handlers put the completion code here, hence 0x00. Activation puts the state byte of
    // the answer here instead, hence 0x01.
    uint8_t goodByte0;  // response byte 0 after the good answer
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the caller's loop.
const std::vector<OemHandler> &oemHandlers() {
    static const std::vector<OemHandler> handlers = {
        {"IPMIGetPowerReading", IPMIGetPowerReading, kQuery, 18, oemAnswer(0x47, counting(1, 17)),
         18, 0x00},
        {"IPMIGetPowerLimit", IPMIGetPowerLimit, kQuery, 10, oemAnswer(0x48, counting(1, 11)), 10,
         0x00},
        {"IPMISetPowerLimit", IPMISetPowerLimit, kLimitRecord, 10, oemAnswer(0x49, {}), 10, 0x00},
        {"IPMIActivatePowerLimitFeature",
         IPMIActivatePowerLimitFeature,
         {0x01},
         1,
         oemAnswer(0x46, {0x01}),
         1,
         0x01},
    };
    return handlers;
}

class OemPowerTest : public gsensor_test::LibraryTest {};

// ---------------------------------------------------------------------------
// Argument checks: nothing is sent, nothing written.
// ---------------------------------------------------------------------------

struct ArgCase {
    // The claimed request length is kept apart from the request itself, so a row can claim 3 bytes
    // while 4 really exist and a handler that reads too far still stays inside the buffer.
    const char *name;
    GSensorHandler *fn;
    Bytes req;
    uint32_t reqLen;
    uint32_t capacity;
    // Each flag replaces one pointer with nullptr in the call; the real variable still exists and
    // is checked afterwards.
    bool nullLen, nullReq, nullResp;
    int32_t expected;
};

// Null pointers outrank wrong sizes: the row with a null response, a 3-byte request and a capacity
// of 17 expects STATUS_INVALID_ARGUMENT, not STATUS_INVALID_REQUEST. A bad activation value also
// counts as an invalid argument; the other tests show 0, 1 and 0xAA being accepted.
TEST_F(OemPowerTest, ArgumentChecksInOrderSendNothing) {
    const ArgCase cases[] = {
        {"reading: no response", IPMIGetPowerReading, kQuery, 4, 18, false, false, true,
         STATUS_INVALID_ARGUMENT},
        {"reading: no request", IPMIGetPowerReading, kQuery, 4, 18, false, true, false,
         STATUS_INVALID_ARGUMENT},
        {"reading: no length", IPMIGetPowerReading, kQuery, 4, 18, true, false, false,
         STATUS_INVALID_ARGUMENT},
        {"reading: null before short request", IPMIGetPowerReading, kQuery, 3, 17, false, false,
         true, STATUS_INVALID_ARGUMENT},
        {"reading: request of 3", IPMIGetPowerReading, kQuery, 3, 18, false, false, false,
         STATUS_INVALID_REQUEST},
        {"reading: capacity 17", IPMIGetPowerReading, kQuery, 4, 17, false, false, false,
         STATUS_INVALID_REQUEST},
        {"limit: no response", IPMIGetPowerLimit, kQuery, 4, 10, false, false, true,
         STATUS_INVALID_ARGUMENT},
        {"limit: no length", IPMIGetPowerLimit, kQuery, 4, 10, true, false, false,
         STATUS_INVALID_ARGUMENT},
        {"limit: request of 3", IPMIGetPowerLimit, kQuery, 3, 10, false, false, false,
         STATUS_INVALID_REQUEST},
        {"limit: capacity 9", IPMIGetPowerLimit, kQuery, 4, 9, false, false, false,
         STATUS_INVALID_REQUEST},
        {"set: no request", IPMISetPowerLimit, kLimitRecord, 10, 10, false, true, false,
         STATUS_INVALID_ARGUMENT},
        {"set: no response", IPMISetPowerLimit, kLimitRecord, 10, 10, false, false, true,
         STATUS_INVALID_ARGUMENT},
        {"set: request of 9", IPMISetPowerLimit, kLimitRecord, 9, 10, false, false, false,
         STATUS_INVALID_REQUEST},
        {"set: capacity 9", IPMISetPowerLimit, kLimitRecord, 10, 9, false, false, false,
         STATUS_INVALID_REQUEST},
        {"activate: no length",
         IPMIActivatePowerLimitFeature,
         {0x01},
         1,
         1,
         true,
         false,
         false,
         STATUS_INVALID_ARGUMENT},
        {"activate: no response",
         IPMIActivatePowerLimitFeature,
         {0x01},
         1,
         1,
         false,
         false,
         true,
         STATUS_INVALID_ARGUMENT},
        {"activate: value 2",
         IPMIActivatePowerLimitFeature,
         {0x02},
         1,
         1,
         false,
         false,
         false,
         STATUS_INVALID_ARGUMENT},
        {"activate: value 0xAB",
         IPMIActivatePowerLimitFeature,
         {0xAB},
         1,
         1,
         false,
         false,
         false,
         STATUS_INVALID_ARGUMENT},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the call log, so that the count of zero below speaks for this row alone.
        vplatform::reset();
        uint32_t len = c.reqLen;
        // Larger than the biggest capacity in the table (18), so a write somewhat past the claimed
        // capacity would be noticed too.
        Bytes resp = untouched(32);
        int32_t status =
            c.fn(c.nullLen ? nullptr : &len, c.capacity, c.nullReq ? nullptr : c.req.data(),
                 c.nullResp ? nullptr : resp.data());
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(len, c.reqLen);
        EXPECT_EQ(resp, untouched(32));
        EXPECT_EQ(ipmiCallCount(), 0u);
    }
}

// Both the request length and the capacity are passed as 0, yet the call succeeds and raises the
// length from 0 to 1. The harness allocates one byte even for capacity 0, so the handler's
// single-byte write has room.
TEST_F(OemPowerTest, ActivationIgnoresLengthAndCapacity) {
    scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope,
               IpmiReply::answer(oemAnswer(0x46, {0x00})));
    HandlerResult r = callHandler(IPMIActivatePowerLimitFeature, {0x00}, 0, 0);
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, 1u);
}

// ---------------------------------------------------------------------------
// The request bytes sent.
// ---------------------------------------------------------------------------

TEST_F(OemPowerTest, SendsTheEnvelopeWithTheCallersParameters) {
    // Rows give the caller's request and the exact bytes expected on the wire. The five-byte
    // reading request shows that only the first four bytes are forwarded: 0xD5 does not appear in
    // the sent bytes.
    struct Case {
        const char *name;
        GSensorHandler *fn;
        Bytes req;
        uint32_t capacity;
        // The first five bytes are the envelope, the fifth being the sub-command. For a set,
        // record bytes 1-7 follow, then two zeros, then bytes 8-9, which makes 16 bytes. The
        // activation value 0xAA is not forwarded; it selects sub-command 0x45 with no data, where
        // 0 and 1 use 0x46.
        Bytes sent;
    } cases[] = {
        {"reading",
         IPMIGetPowerReading,
         {0x01, 0xA2, 0xB3, 0xC4, 0xD5},
         18,
         {0x5E, 0x2B, 0x00, 0x06, 0x47, 0x01, 0xA2, 0xB3, 0xC4}},
        {"limit",
         IPMIGetPowerLimit,
         {0x11, 0x22, 0x33, 0x44},
         10,
         {0x5E, 0x2B, 0x00, 0x06, 0x48, 0x11, 0x22, 0x33, 0x44}},
        {"set limit",
         IPMISetPowerLimit,
         kLimitRecord,
         10,
         {0x5E, 0x2B, 0x00, 0x06, 0x49, 0x01, 0x2C, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A,
          0x00}},
        {"set limit ignores byte 0",
         IPMISetPowerLimit,
         {0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
         10,
         {0x5E, 0x2B, 0x00, 0x06, 0x49, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x00, 0x88,
          0x99}},
        {"activate off",
         IPMIActivatePowerLimitFeature,
         {0x00},
         1,
         {0x5E, 0x2B, 0x00, 0x06, 0x46, 0x00}},
        {"activate on",
         IPMIActivatePowerLimitFeature,
         {0x01},
         1,
         {0x5E, 0x2B, 0x00, 0x06, 0x46, 0x01}},
        {"activation query",
         IPMIActivatePowerLimitFeature,
         {0xAA},
         1,
         {0x5E, 0x2B, 0x00, 0x06, 0x45}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        // The result is dropped on purpose: some parameters are arbitrary patterns, and only the
        // bytes sent matter here, not whether the BMC likes them.
        callHandler(c.fn, c.req, c.capacity);
        auto sent = vplatform::ipmiCalls(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope);
        // Must stop the test on failure, since indexing an empty list below would be undefined
        // behaviour.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request, c.sent);
    }
}

// ---------------------------------------------------------------------------
// Retry pattern: a busy BMC is retried like a lost answer; the third attempt decides.
// ---------------------------------------------------------------------------

enum class Step { Lost, Busy, Refused, Good };

// The steps are the scripted replies in order, and their number is also the expected number of
// attempts. A row must therefore end where the handler stops: at a good answer, at a refusal or at
// the third attempt.
struct OemRetryCase {
    const char *name;
    std::vector<Step> steps;
    int32_t status;
    // Wider than a byte, so the two negative markers cannot collide with a real response byte of 0
    // to 255.
    int byte0;  // -1: response unwritten; -2: the handler's good byte 0
};

// The status comes from the last attempt, not from the worst or the first: lost, lost, busy yields
// the completion code, while busy, busy, lost yields STATUS_FAILED and leaves the response alone.
TEST_F(OemPowerTest, RetryPattern) {
    const OemRetryCase cases[] = {
        {"busy three times",
         {Step::Busy, Step::Busy, Step::Busy},
         STATUS_COMPLETION_CODE,
         ipmi::toByte(ipmi::CompletionCode::NodeBusy)},
        {"lost three times", {Step::Lost, Step::Lost, Step::Lost}, STATUS_FAILED, -1},
        {"busy, busy, lost", {Step::Busy, Step::Busy, Step::Lost}, STATUS_FAILED, -1},
        {"lost, lost, busy",
         {Step::Lost, Step::Lost, Step::Busy},
         STATUS_COMPLETION_CODE,
         ipmi::toByte(ipmi::CompletionCode::NodeBusy)},
        {"lost, good", {Step::Lost, Step::Good}, STATUS_OK, -2},
        {"busy, lost, good", {Step::Busy, Step::Lost, Step::Good}, STATUS_OK, -2},
        {"refused at once",
         {Step::Refused},
         STATUS_COMPLETION_CODE,
         ipmi::toByte(ipmi::CompletionCode::InvalidCommand)},
    };
    for (const OemHandler &h : oemHandlers()) {
        // Every handler runs through all seven patterns, 28 combinations in total, so the handlers
        // are held to one common retry behaviour.
        for (const OemRetryCase &c : cases) {
            SCOPED_TRACE(std::string(h.name) + ": " + c.name);
            // Replies, call log and pauses must start fresh for each combination, because the
            // counts below are exact.
            vplatform::reset();
            for (Step s : c.steps) {
                IpmiReply reply =
                    s == Step::Lost ? IpmiReply::transportFailure()
                    : s == Step::Busy
                        ? IpmiReply::completion(ipmi::toByte(ipmi::CompletionCode::NodeBusy))
                    : s == Step::Refused
                        ? IpmiReply::completion(ipmi::toByte(ipmi::CompletionCode::InvalidCommand))
                        : IpmiReply::answer(h.goodAnswer);
                vplatform::scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, reply);
            }
            HandlerResult r = callHandler(h.fn, h.req, h.capacity);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(ipmiCallCount(), c.steps.size());
            // Counts the lost and busy attempts. A final good answer or refusal ends the loop
            // without a pause, so busy, lost, good gives 2 and a refusal at once gives 0. Three
            // busy replies give 3: the handler pauses even after the last attempt.
            size_t failed = c.steps.back() == Step::Good || c.steps.back() == Step::Refused
                                ? c.steps.size() - 1
                                : c.steps.size();
            EXPECT_EQ(vplatform::pauses(), std::vector<long>(failed, kPauseUs));
            if (c.byte0 == -1) {
                // The harness starts the length at the request size, so this equality means the
                // handler did not write it.
                EXPECT_EQ(r.len, static_cast<uint32_t>(h.req.size()));
                EXPECT_EQ(r.resp, untouched(h.capacity));
            } else {
                // A completion code that ends the attempts still produces a full-length response:
                // a reading that stays busy reports 18 bytes, with the code in byte 0.
                EXPECT_EQ(r.len, h.lenWritten);
                EXPECT_EQ(r.resp[0], c.byte0 == -2 ? h.goodByte0 : c.byte0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Answer decoding and the bytes written.
// ---------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    GSensorHandler *fn;
    Bytes req;
    uint32_t capacity;
    Bytes answer;
    int32_t status;
    // A size mismatch still sets the length. For the reading rows it goes from the 4 request bytes
    // to 18 although no response byte is written.
    uint32_t len;
    Bytes resp;  // whole response buffer afterwards
};

// Three things are pinned down per handler: a good answer, an error code and a wrong size. Sizes
// must match exactly, as the reading accepts 23 bytes but neither 22 nor 24.
TEST_F(OemPowerTest, AnswersBecomeRecords) {
    const Bytes readingData = counting(0x10, 17);
    // The record is the completion code 0x00 followed by the 17 data bytes unchanged, 18 bytes in
    // all.
    Bytes readingRecord(1 + readingData.size(), 0x00);
    std::copy(readingData.begin(), readingData.end(), readingRecord.begin() + 1);
    // Limit answer bytes 6-16 are 30..3A; bytes 13-14 (37 38) are reserved and skipped.
    const Bytes limitRecord{0x00, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x39, 0x3A};
    // The get handlers clear the record when the BMC reports an error and keep just the code. The
    // answer D5 01 02 03 must thus give D5 and 17 zeros, with nothing of 01 02 03 leaking through.
    auto zeroRecord = [](uint8_t cc, size_t n) {
        Bytes b(n, 0);
        b[0] = cc;
        return b;
    };

    const DecodeCase cases[] = {
        {"reading", IPMIGetPowerReading, kQuery, 18, oemAnswer(0x47, readingData), STATUS_OK, 18,
         readingRecord},
        {"reading: error code writes a zero record",
         IPMIGetPowerReading,
         kQuery,
         18,
         {0xD5, 1, 2, 3},
         STATUS_COMPLETION_CODE,
         18,
         zeroRecord(0xD5, 18)},
        {"reading: 22 bytes", IPMIGetPowerReading, kQuery, 18,
         prefix(oemAnswer(0x47, readingData), 22), STATUS_SIZE_MISMATCH, 18, untouched(18)},
        {"reading: 24 bytes", IPMIGetPowerReading, kQuery, 18, oemAnswer(0x47, counting(1, 18)),
         STATUS_SIZE_MISMATCH, 18, untouched(18)},
        {"limit", IPMIGetPowerLimit, kQuery, 10, oemAnswer(0x48, counting(0x30, 11)), STATUS_OK, 10,
         limitRecord},
        {"limit: error code",
         IPMIGetPowerLimit,
         kQuery,
         10,
         {0x80},
         STATUS_COMPLETION_CODE,
         10,
         zeroRecord(0x80, 10)},
        {"limit: 16 bytes", IPMIGetPowerLimit, kQuery, 10, oemAnswer(0x48, counting(0x30, 10)),
         STATUS_SIZE_MISMATCH, 10, untouched(10)},
        {"set", IPMISetPowerLimit, kLimitRecord, 10, oemAnswer(0x49, {}), STATUS_OK, 10,
         [] {
             // Bytes 1-9 keep the marker because the set handler writes nothing but the code in
             // byte 0.
             Bytes b = untouched(10);
             b[0] = 0;
             return b;
         }()},
        {"set: error code in byte 0 only",
         IPMISetPowerLimit,
         kLimitRecord,
         10,
         {0x84},
         STATUS_COMPLETION_CODE,
         10,
         [] {
             Bytes b = untouched(10);
             b[0] = 0x84;
             return b;
         }()},
        {"set: 7 bytes", IPMISetPowerLimit, kLimitRecord, 10, oemAnswer(0x49, {0x00}),
         STATUS_SIZE_MISMATCH, 10,
         [] {
             // Differs from the other handlers: on a wrong size the completion code 0x00 is still
             // stored in byte 0, while the status reports the mismatch. Callers cannot take byte 0
             // alone as success.
             Bytes b = untouched(10);
             b[0] = 0;
             return b;
         }()},
        {"activate",
         IPMIActivatePowerLimitFeature,
         {0x01},
         4,
         oemAnswer(0x46, {0x01}),
         STATUS_OK,
         1,
         {0x01, kMarker, kMarker, kMarker}},
        {"activation query",
         IPMIActivatePowerLimitFeature,
         {0xAA},
         4,
         oemAnswer(0x45, {0x00}),
         STATUS_OK,
         1,
         {0x00, kMarker, kMarker, kMarker}},
        {"activate: error code",
         IPMIActivatePowerLimitFeature,
         {0x00},
         4,
         {0xCC},
         STATUS_COMPLETION_CODE,
         1,
         {0xCC, kMarker, kMarker, kMarker}},
        {"activate: 6 bytes",
         IPMIActivatePowerLimitFeature,
         {0x00},
         4,
         oemAnswer(0x46, {}),
         STATUS_SIZE_MISMATCH,
         1,
         untouched(4)},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        vplatform::scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope,
                              IpmiReply::answer(c.answer));
        HandlerResult r = callHandler(c.fn, c.req, c.capacity);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.len, c.len);
        EXPECT_EQ(r.resp, c.resp);
        // Error codes and wrong sizes are final; neither leads to a second attempt.
        EXPECT_EQ(ipmiCallCount(), 1u);
    }
}

// Request and response may share one buffer. This works because only byte 0 is overwritten and
// byte 0 is not part of what is sent, so the caller gets the record back with the code in front.
TEST_F(OemPowerTest, SetPowerLimitInPlaceReturnsTheRecordWithTheCode) {
    vplatform::scriptIpmi(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, IpmiReply::completion(0x85));
    Bytes record = kLimitRecord;
    // Differs from both 0x00 and the scripted 0x85, so the overwrite of byte 0 is visible.
    record[0] = 0x77;
    uint32_t len = 10;
    EXPECT_EQ(IPMISetPowerLimit(&len, 10, record.data(), record.data()), STATUS_COMPLETION_CODE);
    Bytes expected = kLimitRecord;
    expected[0] = 0x85;
    EXPECT_EQ(record, expected);
    EXPECT_EQ(len, 10u);
}

// ---------------------------------------------------------------------------
// Through the virtual BMC.
// ---------------------------------------------------------------------------

TEST_F(OemPowerTest, ReadingComesFromTheBmcInLittleEndianOrder) {
    // A reference into the live server, so the values set here are the ones the BMC answers with.
    // They must be set before the call.
    vplatform::PowerState &p = vplatform::server().bmc().power;
    // Every byte across these fields is different, so a swapped field or byte order cannot go
    // unnoticed. 0x0102 must arrive as 02 01, and the 32-bit 0x0C0B0A09 as 09 0A 0B 0C.
    p.currentPower = 0x0102;
    p.minimumPower = 0x0304;
    p.maximumPower = 0x0506;
    p.averagePower = 0x0708;
    p.timestamp = 0x0C0B0A09;
    p.reportingPeriod = 0x100F0E0D;
    p.readingState = 0x40;
    HandlerResult r = callHandler(IPMIGetPowerReading, kQuery, 18);
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.resp, (Bytes{0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x09, 0x0A, 0x0B,
                             0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x40}));
}

TEST_F(OemPowerTest, PowerLimitSetThenGetRoundTrips) {
    // Byte 0 is 0x00 because the get handler returns its completion code there; that lets the
    // whole record be compared at the end.
    const Bytes record{0x00, 0x11, 0x90, 0x01, 0x10, 0x27, 0x00, 0x00, 0x05, 0x00};
    ASSERT_EQ(callHandler(IPMISetPowerLimit, record, 10).status, STATUS_OK);
    // Bytes 90 01 are 0x0190 = 400. Looking into the BMC catches a misplaced field that set and
    // get might both misplace in the same way, which the round trip alone would hide.
    EXPECT_EQ(vplatform::server().bmc().power.powerLimit, 400);

    HandlerResult r = callHandler(IPMIGetPowerLimit, kQuery, 10);
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.resp, record);
}

TEST_F(OemPowerTest, ActivationThenQueryRoundTrips) {
    // On comes first and off second, so the second round has to undo a state that was really set.
    // There is no reset in between.
    for (uint8_t value : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(value);
        HandlerResult set = callHandler(IPMIActivatePowerLimitFeature, {value}, 1);
        ASSERT_EQ(set.status, STATUS_OK);
        EXPECT_EQ(set.resp[0], value);
        // 0xAA asks for the state without changing it, and the answer comes back in response byte
        // 0.
        HandlerResult query = callHandler(IPMIActivatePowerLimitFeature, {0xAA}, 1);
        ASSERT_EQ(query.status, STATUS_OK);
        EXPECT_EQ(query.resp[0], value);
    }
}

// These requests pass the handler's own checks and are refused by the BMC, unlike the argument
// cases above, where nothing is sent.
TEST_F(OemPowerTest, BmcRefusesMalformedRequests) {
    struct Case {
        const char *name;
        GSensorHandler *fn;
        Bytes req;
        uint32_t capacity;
        uint8_t cc;
    } cases[] = {
        {"unknown reading mode",
         IPMIGetPowerReading,
         {0x00, 0, 0, 0},
         18,
         ipmi::toByte(ipmi::CompletionCode::InvalidField)},
        {"reserved exception action",
         IPMISetPowerLimit,
         {0x00, 0x12, 0x90, 0x01, 0x10, 0x27, 0x00, 0x00, 0x05, 0x00},
         10,
         ipmi::toByte(ipmi::CompletionCode::InvalidField)},
        {"sampling period 0",
         IPMISetPowerLimit,
         {0x00, 0x01, 0x90, 0x01, 0x10, 0x27, 0x00, 0x00, 0x00, 0x00},
         10,
         ipmi::toByte(ipmi::CompletionCode::InvalidField)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::reset();
        HandlerResult r = callHandler(c.fn, c.req, c.capacity);
        EXPECT_EQ(r.status, STATUS_COMPLETION_CODE);
        EXPECT_EQ(r.resp[0], c.cc);
        EXPECT_EQ(ipmiCallCount(), 1u);  // a refusal is not retried
        // The set rows ask for 400. A refused request must leave the limit as a
        // default-constructed PowerState has it, which is also the state after reset().
        EXPECT_EQ(vplatform::server().bmc().power.powerLimit, vplatform::PowerState{}.powerLimit);
    }
}

}  // namespace
