// IPMIGetSDR: chunking, reservations, back-off and failures against a scripted repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_sdr_repository.hpp"
#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace gsensor_test {
namespace {

using vplatform::Bytes;
using vplatform::IpmiReply;

// Runs IPMIGetSDR against a scripted repository and checks what it returns as well as the exact
// requests it sends. A test installs a FakeSdrRepository, may set an override that replaces single
// answers, calls readRecord, and then compares the ReadResult with the repository's request log
// and the library counters. The override has to be in place before readRecord, since each answer
// is chosen when its request arrives. Parameterised suites cover the chunk layout, the pauses
// after a lost reservation and the requests that can fail.
struct Chunk {
    uint8_t offset;
    uint8_t count;
};

// The outputs start as 0xAA bytes, so a test can tell a field that IPMIGetSDR left alone from one
// it wrote, even if it wrote zero.
struct ReadResult {
    int rc = -1;
    uint16_t length = 0xAAAA;
    uint16_t next = 0xAAAA;
    // Round brackets give GSENSOR_SDR_BYTES copies of 0xAA; braces would make a list of two bytes.
    Bytes record = Bytes(GSENSOR_SDR_BYTES, 0xAA);
    std::string out;
};

// The capture starts just before the call and ends just after it, so out holds only what
// IPMIGetSDR printed.
ReadResult readRecord(uint16_t id) {
    ReadResult r;
    gsensor_test::StdoutCapture stdoutCapture;
    r.rc = IPMIGetSDR(id, &r.length, r.record.data(), &r.next);
    r.out = stdoutCapture.finish();
    return r;
}

class IpmiGetSdrTest : public LibraryTest {};

// One length byte and the reads it must lead to. recordLength is the length byte plus the 5 header
// bytes, kept in 8 bits: 59 gives 64, and 255 gives 4.
struct ChunkCase {
    const char *name;
    uint8_t lengthByte;
    std::vector<Chunk> chunks;  // after the 5-byte header read
    uint16_t recordLength;
};

class ChunkSequence : public IpmiGetSdrTest, public testing::WithParamInterface<ChunkCase> {};

// A second record, 0x0009, follows the one being read, so the next ID has a real value to report
// and the repository count is 2.
TEST_P(ChunkSequence, ReadsHeaderThenChunksUnderSecondReservation) {
    const ChunkCase &c = GetParam();
    Bytes rec = makeRecord(0x0007, c.lengthByte);
    auto repo = FakeSdrRepository::install({rec, makeRecord(0x0009, 3)});

    ReadResult r = readRecord(0x0007);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, c.recordLength);
    EXPECT_EQ(r.next, 0x0009);
    EXPECT_EQ(totalcount, 1u);
    EXPECT_EQ(TotalNumberOfSdrs, 2u);
    EXPECT_EQ(r.out, "");

    std::vector<uint8_t> cmds;
    for (const auto &q : repo->requests)
        cmds.push_back(q.cmd);
    // Two reservations are expected even when none is lost: one for the header read and a fresh
    // one before the first chunk.
    std::vector<uint8_t> expectedCmds{ipmi::cmd::kGetSdrRepositoryInfo,
                                      ipmi::cmd::kReserveSdrRepository, ipmi::cmd::kGetSdr,
                                      ipmi::cmd::kReserveSdrRepository};
    expectedCmds.insert(expectedCmds.end(), c.chunks.size(), ipmi::cmd::kGetSdr);
    EXPECT_EQ(cmds, expectedCmds);

    auto gets = repo->getSdrRequests();
    ASSERT_EQ(gets.size(), c.chunks.size() + 1);
    // Request layout, low bytes first: reservation 1, record 0x0007, offset 0, count 5.
    EXPECT_EQ(gets[0].data, (Bytes{0x01, 0x00, 0x07, 0x00, 0x00, 0x05}));
    // gets[0] is the header read, so chunk i is found at i + 1. The chunks all carry reservation
    // 2.
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(gets[i + 1].data,
                  (Bytes{0x02, 0x00, 0x07, 0x00, c.chunks[i].offset, c.chunks[i].count}));
    }

    // The record as read, cut at 64 bytes; bytes the read did not reach are zero.
    size_t covered = 0;
    // Finds the end of the furthest chunk: 64 for full59, 105 for long100, but only 22 for
    // wraps255.
    for (const Chunk &ch : c.chunks)
        covered = std::max<size_t>(covered, ch.offset + ch.count);
    // The buffer was filled with 0xAA, so a zero here was written by IPMIGetSDR. For wraps255,
    // bytes 22 to 63 must be zero although the record itself goes on.
    for (size_t i = 0; i < GSENSOR_SDR_BYTES; ++i) {
        uint8_t expected = i < covered && i < rec.size() ? rec[i] : 0;
        ASSERT_EQ(r.record[i], expected) << "byte " << i;
    }
}

// The layouts follow one pattern. The first chunk asks for the length byte, at most 22; later ones
// ask for what is left of the record length, again at most 22. For 59 that is 22, 22 and 64 - 44 =
// 20; for 10 it is 10 and then 15 - 10 = 5. A length byte of 0 gives an empty first chunk, and the
// header is then read again as the second.
INSTANTIATE_TEST_SUITE_P(
    LengthBytes, ChunkSequence,
    testing::Values(ChunkCase{"full59", 59, {{0, 22}, {22, 22}, {44, 20}}, 64},
                    ChunkCase{"short10", 10, {{0, 10}, {10, 5}}, 15},
                    ChunkCase{"empty0", 0, {{0, 0}, {0, 5}}, 5},
                    ChunkCase{
                        "long100", 100, {{0, 22}, {22, 22}, {44, 22}, {66, 22}, {88, 17}}, 105},
                    // 255 + 5 wraps to 4: one chunk, and nothing lands outside the buffers.
                    ChunkCase{"wraps255", 255, {{0, 22}}, 4}),
    [](const testing::TestParamInfo<ChunkCase> &i) { return std::string(i.param.name); });

TEST_F(IpmiGetSdrTest, LastRecordGivesEndMarkerAndInfoCompletionCodeIsIgnored) {
    auto repo = FakeSdrRepository::install({makeRecord(0x0030, 20)});
    repo->override = [](uint8_t cmd, const Bytes &, int) -> std::optional<IpmiReply> {
        if (cmd != ipmi::cmd::kGetSdrRepositoryInfo)
            return std::nullopt;
        // The refusing code 0xC1 does not stop the read, and the count is still taken from bytes 2
        // and 3, low byte first: 0x34, 0x12 gives 0x1234.
        return IpmiReply::answer({0xC1, 0x51, 0x34, 0x12});
    };
    // The repository answers ID 0 with its first record. That is also its last, hence the next ID
    // 0xFFFF; the length is 20 + 5.
    ReadResult r = readRecord(0x0000);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.next, 0xFFFF);
    EXPECT_EQ(r.length, 25);
    EXPECT_EQ(TotalNumberOfSdrs, 0x1234u);
}

TEST_F(IpmiGetSdrTest, MissingNextIdPointerSendsNothing) {
    auto repo = FakeSdrRepository::install({makeRecord(1, 10)});
    uint16_t len = 0;
    uint8_t rec[GSENSOR_SDR_BYTES];
    // The pointer check has its own result, 4, where failed requests give 1, and it comes before
    // the first request.
    EXPECT_EQ(IPMIGetSDR(1, &len, rec, nullptr), 4);
    EXPECT_TRUE(repo->requests.empty());
}

// Lost reservations while reading one 64-byte record (Get SDR calls: 0 header,
// 1..3 chunks). `cancelled` lists the Get SDR calls answered 0xC5.
struct BackoffCase {
    const char *name;
    std::vector<int> cancelled;
    int rc;
    // One entry for each cancellation that is followed by another try, in the order the pauses
    // were made.
    std::vector<long> pauses;
};

class ReservationBackoff : public IpmiGetSdrTest,
                           public testing::WithParamInterface<BackoffCase> {};

TEST_P(ReservationBackoff, PausesReservesAgainAndRepeatsTheChunk) {
    const BackoffCase &c = GetParam();
    auto repo = FakeSdrRepository::install({makeRecord(5, 59)});
    repo->override = [&c](uint8_t cmd, const Bytes &, int occurrence) -> std::optional<IpmiReply> {
        if (cmd != ipmi::cmd::kGetSdr)
            return std::nullopt;
        // Occurrences count from 0 over all Get SDR requests, repeats included. A repeated chunk
        // therefore takes a new number, and {1, 2, 3} cancels the first chunk three times in a
        // row.
        for (int n : c.cancelled)
            if (n == occurrence)
                return IpmiReply::completion(
                    ipmi::toByte(ipmi::CompletionCode::ReservationCancelled));
        return std::nullopt;
    };
    ReadResult r = readRecord(5);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vplatform::pauses(), c.pauses);

    // Every chunk request after a 0xC5 repeats the cancelled one under the newest reservation.
    auto gets = repo->getSdrRequests();
    // The header used reservation 1 and the chunks start with 2; every recovery adds one.
    uint16_t reservation = 2;
    for (size_t i = 1; i < gets.size(); ++i) {
        bool wasCancelled = false;
        // Request i is a repeat when request i - 1 was cancelled; i > 1 keeps the header read out
        // of this. With {2, 4}, requests 3 and 5 are repeats, and requests 1 to 5 carry
        // reservations 2, 2, 3, 3, 4.
        for (int n : c.cancelled)
            wasCancelled |= n == static_cast<int>(i - 1) && i > 1;
        if (wasCancelled) {
            ++reservation;
            EXPECT_EQ(gets[i].offset(), gets[i - 1].offset());
            EXPECT_EQ(gets[i].count(), gets[i - 1].count());
        }
        EXPECT_EQ(gets[i].reservation(), reservation) << "Get SDR " << i;
    }
    if (c.rc == 0) {
        EXPECT_EQ(r.length, 64);
        Bytes rec = makeRecord(5, 59);
        // 59 + 5 bytes fill the 64-byte buffer exactly, so the whole vectors can be compared.
        EXPECT_EQ(r.record, rec);
    } else {
        EXPECT_EQ(r.record, Bytes(GSENSOR_SDR_BYTES, 0xAA));
        EXPECT_EQ(totalcount, 0u);
    }
}

// The pause doubles up to 1000000, stays there once, and ends at 2000000. A ninth cancellation
// gets no pause: the read gives up.
const std::vector<long> kAllPauses{31250, 62500, 125000, 250000, 500000, 1000000, 1000000, 2000000};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservationBackoff,
    testing::Values(BackoffCase{"secondChunkOnce", {2}, 0, {31250}},
                    // The counter covers the whole record, not each chunk.
                    BackoffCase{"twoChunks", {2, 4}, 0, {31250, 62500}},
                    BackoffCase{"eightTimes", {1, 2, 3, 4, 5, 6, 7, 8}, 0, kAllPauses},
                    BackoffCase{"nineTimesFails", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, kAllPauses}),
    [](const testing::TestParamInfo<BackoffCase> &i) { return std::string(i.param.name); });

// Every failure path: which request fails how, the line printed, and no output written.
struct FailureCase {
    const char *name;
    uint8_t cmd;
    int occurrence;  // among requests of that command
    IpmiReply reply;
    // Everything printed to standard output, compared exactly; empty where the failure is silent.
    const char *message;
    // A third Reserve is sent only after a lost reservation, so the rows that make it fail need
    // this.
    bool cancelFirstChunk = false;  // answer the first chunk read 0xC5
};

class ReadFailure : public IpmiGetSdrTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailure, FailsWithItsMessageAndWritesNothing) {
    const FailureCase &c = GetParam();
    auto repo = FakeSdrRepository::install({makeRecord(1, 59)});
    repo->override = [&c](uint8_t cmd, const Bytes &, int occurrence) -> std::optional<IpmiReply> {
        // Tested before cancelFirstChunk, so the case's own reply wins if both were to match.
        if (cmd == c.cmd && occurrence == c.occurrence)
            return c.reply;
        if (c.cancelFirstChunk && cmd == ipmi::cmd::kGetSdr && occurrence == 1)
            return IpmiReply::completion(ipmi::toByte(ipmi::CompletionCode::ReservationCancelled));
        return std::nullopt;
    };
    ReadResult r = readRecord(1);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(r.length, 0xAAAA);
    EXPECT_EQ(r.next, 0xAAAA);
    EXPECT_EQ(r.record, Bytes(GSENSOR_SDR_BYTES, 0xAA));
    EXPECT_EQ(totalcount, 0u);
    // Nothing is sent after the failing request.
    EXPECT_EQ(repo->requests.back().cmd, c.cmd);
}

// The transport fails here, unlike completion(), where a reply arrives and its code refuses the
// command.
const IpmiReply kNoAnswer = IpmiReply::transportFailure(1);

// Reserve 0 serves the header, 1 the chunks, and 2 follows a cancellation. Get SDR 0 is the header
// and 2 the second chunk, so the chunk rows fail with one chunk already read and show that this
// part is not handed out.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadFailure,
    testing::Values(
        FailureCase{"infoTransport", ipmi::cmd::kGetSdrRepositoryInfo, 0, kNoAnswer, ""},
        FailureCase{"firstReserveTransport", ipmi::cmd::kReserveSdrRepository, 0, kNoAnswer, ""},
        FailureCase{"firstReserveCode", ipmi::cmd::kReserveSdrRepository, 0,
                    IpmiReply::completion(0xC1), ""},
        FailureCase{"headerTransport", ipmi::cmd::kGetSdr, 0, kNoAnswer,
                    "IPMIDOCMD fail in CMDID_GET_SDR_ENTRY\n"},
        FailureCase{"headerCode", ipmi::cmd::kGetSdr, 0,
                    IpmiReply::completion(ipmi::toByte(ipmi::CompletionCode::NotPresent)),
                    "get header fail\n"},
        FailureCase{"secondReserveTransport", ipmi::cmd::kReserveSdrRepository, 1, kNoAnswer, ""},
        FailureCase{"secondReserveCode", ipmi::cmd::kReserveSdrRepository, 1,
                    IpmiReply::completion(0xC1), "IPMIDOCMD fail in Reserve SDR Repository 2\n"},
        FailureCase{"chunkTransport", ipmi::cmd::kGetSdr, 2, kNoAnswer,
                    "IPMIDOCMD fail in CMDID_GET_SDR_ENTRY\n"},
        FailureCase{"chunkCode", ipmi::cmd::kGetSdr, 2, IpmiReply::completion(0xCA), ""},
        FailureCase{"reReserveTransport", ipmi::cmd::kReserveSdrRepository, 2, kNoAnswer,
                    "IPMIDOCMD fail in Reserve SDR Repository 2\n", true},
        FailureCase{"reReserveCode", ipmi::cmd::kReserveSdrRepository, 2,
                    IpmiReply::completion(0xC1), "", true}),
    [](const testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

// Answers that carry fewer bytes than asked for still leave every buffer intact.
TEST_F(IpmiGetSdrTest, ShortAnswersStayInsideTheBuffers) {
    auto repo = FakeSdrRepository::install({makeRecord(1, 200)});
    repo->override = [](uint8_t cmd, const Bytes &req, int) -> std::optional<IpmiReply> {
        // Byte 4 is the offset. The header read and the first chunk both have offset 0 and get
        // real answers; only later chunks come back without data.
        if (cmd != ipmi::cmd::kGetSdr || req[4] == 0)
            return std::nullopt;
        return IpmiReply::answer({0x00, 0xFF, 0xFF});  // completion code and next ID only
    };
    ReadResult r = readRecord(1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.next, 0xFFFF);
    // The length comes from the header, 200 + 5, and not from the number of bytes received.
    EXPECT_EQ(r.length, 205);
}

}  // namespace
}  // namespace gsensor_test
