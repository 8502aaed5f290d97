// SDR cache: build along the record chain, readers, walk, library start, limits
// and re-entrant walks from the sensor service during a build.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ipmi_sensor/fake_sdr_repository.hpp"
#include "gsensor.h"
#include "library_state.hpp"
#include "sdr_library.h"
#include "stdout_capture.hpp"

namespace gsensor_test {
namespace {

using vplatform::Bytes;
using vplatform::IpmiReply;

// Packed fields read into locals.
uint16_t fetchIdOf(size_t slot) {
    // gtest's comparison macros take their arguments by reference, and a packed field cannot be
    // bound to one, so the tests compare this copy.
    uint16_t v = sdrCacheTable[slot].fetchId;
    return v;
}
uint16_t lengthOf(size_t slot) {
    uint16_t v = sdrCacheTable[slot].length;
    return v;
}
uint8_t *nextOf(size_t slot) {
    uint8_t *p = sdrCacheTable[slot].next;
    return p;
}
Bytes dataOf(size_t slot) {
    return Bytes(sdrCacheTable[slot].data, sdrCacheTable[slot].data + GSENSOR_SDR_BYTES);
}
Bytes first64(Bytes rec) {
    // Cuts or pads to what one cache slot holds: a 75-byte record loses its last 11 bytes, a
    // 15-byte one gains 49 zeros.
    rec.resize(GSENSOR_SDR_BYTES, 0);
    return rec;
}

// Record IDs whose header read answered, in order: one per record read.
std::vector<uint16_t> headerReads(const FakeSdrRepository &repo) {
    std::vector<uint16_t> ids;
    // The count tells a header read from the first chunk, which also starts at offset 0 but asks
    // for 10 bytes in the case of record 2. A record that is tried again appears again in the
    // list.
    for (const auto &r : repo.getSdrRequests())
        if (r.offset() == 0 && r.count() == 5)
            ids.push_back(r.recordId());
    return ids;
}

class SdrCacheTest : public LibraryTest {
protected:
    // The second argument is the size without the 5-byte header, so the records are 64, 15 and 25
    // bytes long: one that fills a slot exactly and two that leave zeros behind them.
    std::vector<Bytes> threeRecords{makeRecord(1, 59), makeRecord(2, 10), makeRecord(3, 20)};
};

TEST_F(SdrCacheTest, BuildFollowsTheNextRecordChain) {
    auto repo = FakeSdrRepository::install(threeRecords);
    uint16_t count = 0;
    gsensor_test::StdoutCapture stdoutCapture;
    ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
    EXPECT_EQ(stdoutCapture.finish(), "");
    EXPECT_EQ(count, 3);

    // The first record is asked for as 0x0000, although its own ID is 1; each later request uses
    // the next-record ID from the answer before it. After record 3 that ID is 0xFFFF, which ends
    // the build and is stored as the fetch ID of slot 3.
    EXPECT_EQ(headerReads(*repo), (std::vector<uint16_t>{0x0000, 0x0002, 0x0003}));
    const uint16_t fetchIds[] = {0x0000, 0x0002, 0x0003, 0xFFFF};
    const uint16_t lengths[] = {64, 15, 25};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(fetchIdOf(i), fetchIds[i]);
        EXPECT_EQ(lengthOf(i), lengths[i]);
        EXPECT_EQ(dataOf(i), first64(threeRecords[i]));
        EXPECT_EQ(nextOf(i), sdrCacheTable[i + 1].data);
    }
    // The slot behind the last record: end marker and zero data.
    EXPECT_EQ(fetchIdOf(3), 0xFFFF);
    EXPECT_EQ(dataOf(3), Bytes(GSENSOR_SDR_BYTES, 0));
    EXPECT_EQ(nextOf(3), nullptr);

    // The build attached and detached once; later readers use the cache.
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDDetach).size(), 1u);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    const size_t sent = repo->requests.size();
    ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
    EXPECT_EQ(repo->requests.size(), sent);
}

TEST_F(SdrCacheTest, EntryByRecordIdGivesItsFetchId) {
    FakeSdrRepository::install(threeRecords);
    struct {
        uint16_t recordId;
        int rc;
        uint16_t fetchId;
    } cases[] = {{1, 0, 0x0000},
                 {2, 0, 0x0002},
                 {3, 0, 0x0003},
                 // The zero data behind the last record is no record 0.
                 {0, 1, 0xBBBB},
                 {9, 1, 0xBBBB}};
    for (const auto &c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.recordId));
        uint8_t dst[GSENSOR_SDR_BYTES];
        // The preset value shows that a failed lookup leaves the caller's fetch ID alone. Record 1
        // must overwrite it with 0x0000, so zero is a valid result and the return code has to tell
        // success from failure.
        uint16_t fetchId = 0xBBBB;
        EXPECT_EQ(SdrGetEntry(c.recordId, dst, sizeof dst, &fetchId), c.rc);
        EXPECT_EQ(fetchId, c.fetchId);
        if (c.rc == 0) {
            EXPECT_EQ(Bytes(dst, dst + sizeof dst), first64(threeRecords[c.recordId - 1]));
        }
    }
}

// Copies take min(size, 64) bytes and leave the rest of the caller's buffer alone.
TEST_F(SdrCacheTest, CopiesAtMostSixtyFourBytes) {
    // Record 2 is 75 bytes long, so the cache itself holds just its first 64, and no size passed
    // in can give more.
    FakeSdrRepository::install({makeRecord(1, 59), makeRecord(2, 70)});
    const Bytes rec = first64(makeRecord(2, 70));
    using Reader = std::function<int(uint8_t * dst, uint32_t size)>;
    const Reader readers[] = {
        [](uint8_t *dst, uint32_t size) { return SdrGetEntryByIndex(1, dst, size); },
        [](uint8_t *dst, uint32_t size) {
            uint16_t fetchId;
            return SdrGetEntry(2, dst, size, &fetchId);
        }};
    for (const Reader &read : readers) {
        for (uint32_t size : {100u, 64u, 10u, 1u}) {
            SCOPED_TRACE("size " + std::to_string(size));
            // 128 bytes leave a margin behind the largest size. With size 100, bytes 0 to 63 come
            // from the record and bytes 64 to 127 must keep 0xEE, even though the caller allowed
            // writing up to byte 99.
            Bytes dst(128, 0xEE);
            ASSERT_EQ(read(dst.data(), size), 0);
            const size_t copied = size < 64 ? size : 64;
            for (size_t i = 0; i < dst.size(); ++i)
                ASSERT_EQ(dst[i], i < copied ? rec[i] : 0xEE) << "byte " << i;
        }
    }
}

// Missing pointers, zero sizes and indices past the table fail without building
// or touching the caller's buffer.
TEST_F(SdrCacheTest, ArgumentChecksFailWithoutBuilding) {
    auto repo = FakeSdrRepository::install(threeRecords);
    uint8_t dst[GSENSOR_SDR_BYTES];
    uint16_t fetchId = 0;
    struct {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"count missing", [] { return SdrGetNumberOfEntries(nullptr); }},
        {"entry dst missing", [&] { return SdrGetEntry(1, nullptr, 64, &fetchId); }},
        {"entry fetchId missing", [&] { return SdrGetEntry(1, dst, 64, nullptr); }},
        {"entry size 0", [&] { return SdrGetEntry(1, dst, 0, &fetchId); }},
        {"index dst missing", [] { return SdrGetEntryByIndex(0, nullptr, 64); }},
        {"index 512", [&] { return SdrGetEntryByIndex(512, dst, 64); }},
        {"index 600", [&] { return SdrGetEntryByIndex(600, dst, 64); }},
        {"index size 0", [&] { return SdrGetEntryByIndex(0, dst, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(Bytes(dst, dst + sizeof dst), Bytes(sizeof dst, 0xEE));
    }
    // An argument check placed after the build would leave requests here. Index 512 is the first
    // one past the table, so it is refused at this stage as well.
    EXPECT_TRUE(repo->requests.empty());
    EXPECT_EQ(gw_numberOfSdrs, 0);

    // Past the cached records, inside the table.
    EXPECT_EQ(SdrGetEntryByIndex(3, dst, 64), 1);
    // Indices 3 and 511 pass the argument check, so the call for index 3 builds the cache; both
    // then fail because only slots 0 to 2 hold records.
    EXPECT_EQ(SdrGetEntryByIndex(511, dst, 64), 1);
    EXPECT_EQ(gw_numberOfSdrs, 3);
    EXPECT_EQ(Bytes(dst, dst + sizeof dst), Bytes(sizeof dst, 0xEE));
}

// The first chunk of record 2 is refused `failures` times (a failure that prints nothing).
struct RetryCase {
    int failures;
    uint16_t count;
    // One header read for each try: four refusals and a success make 5, and so do five refusals,
    // after which no sixth try follows.
    int headerReadsOfRecord2;
    const char *out;
};

TEST_F(SdrCacheTest, RecordIsTriedFiveTimesThenTheCacheEmpties) {
    const RetryCase cases[] = {
        {4, 3, 5, ""},
        {5, 0, 5,
         "Failed to read SDR Entry, error code: 1\nFailed in SdrGetNumEntries(), error code: 1\n"},
    };
    for (const RetryCase &c : cases) {
        SCOPED_TRACE("failures " + std::to_string(c.failures));
        resetLibraryState();
        vplatform::reset();
        auto repo = FakeSdrRepository::install(threeRecords);
        int failed = 0;
        repo->override = [&](uint8_t cmd, const Bytes &req, int) -> std::optional<IpmiReply> {
            // Only the 10-byte read at offset 0 of record 2 is refused. The header read asks for 5
            // bytes and gets the normal answer, so each try gets that far and can be counted. Once
            // the set number of refusals is used up, the chunk is answered too.
            if (cmd != ipmi::cmd::kGetSdr || req[2] != 2 || req[4] != 0 || req[5] != 10 ||
                failed == c.failures)
                return std::nullopt;
            ++failed;
            return IpmiReply::completion(0xCA);
        };
        uint16_t count = 0xBBBB;
        gsensor_test::StdoutCapture stdoutCapture;
        const int rc = SdrGetNumberOfEntries(&count);
        EXPECT_EQ(stdoutCapture.finish(), c.out);
        EXPECT_EQ(rc, c.count ? 0 : 1);
        EXPECT_EQ(gw_numberOfSdrs, c.count);
        int reads2 = 0;
        for (uint16_t id : headerReads(*repo))
            reads2 += id == 2;
        EXPECT_EQ(reads2, c.headerReadsOfRecord2);
        EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDDetach).size(), 1u);
        EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    }

    // After the failed build the next reader starts again from the first record.
    auto repo = FakeSdrRepository::install(threeRecords);
    // The library is not reset after the loop, so this reader meets what the failed build left: an
    // entry count of 0. The header reads must begin at 0x0000 again, not at record 2 where that
    // build stopped.
    uint16_t count = 0;
    ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(headerReads(*repo), (std::vector<uint16_t>{0x0000, 0x0002, 0x0003}));
}

TEST_F(SdrCacheTest, ReaderFailuresNameTheReader) {
    struct {
        std::function<void()> call;
        const char *out;
    } cases[] = {
        {[] {
             uint8_t d[64];
             uint16_t f;
             EXPECT_EQ(SdrGetEntry(1, d, 64, &f), 1);
         },
         "Failed in SdrGetEntry(), error code: 1\n"},
        {[] {
             uint8_t d[64];
             EXPECT_EQ(SdrGetEntryByIndex(0, d, 64), 1);
         },
         "Failed in SdrGetEntryByIndex(), error code: 1\n"},
        // A failed build ends the walk: the service gets NULL, never a non-address.
        {[] { EXPECT_EQ(GetFirstSDR(), nullptr); },
         "Failed in GetFirstSDR(), error code: 1, exiting program\n"},
        {[] { EXPECT_EQ(GetNextSDR(sdrCacheTable[0].data), nullptr); },
         "Failed in GetNextSDR(), error code: 1, exiting program\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        // Only the platform is reset between cases. No build here succeeds, so the cache stays
        // empty and each reader starts a build of its own.
        vplatform::reset();
        // 5 is a result other than SDR_INIT_NOT_READY, so the library start gives up without a
        // retry and the build ends before the attach and the first Get SDR request.
        vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
        gsensor_test::StdoutCapture stdoutCapture;
        c.call();
        EXPECT_EQ(stdoutCapture.finish(), c.out);
        EXPECT_TRUE(vplatform::ipmiCalls(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr).empty());
        EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());
    }
}

struct StartCase {
    const char *name;
    std::vector<int> answers;  // sdr_init results in order
    int rc;
    // Pauses between tries. One follows each not-ready answer except the sixty-first, which ends
    // the start.
    size_t sleeps;
    // The expected texts carry source line numbers of gsdr.cpp, so moving code in that file
    // changes them. The two numbers mark two exits: 807 for an error during the retries, 817 for
    // an error on the first try or for running out of retries.
    std::vector<std::string> syslog;
};

class LibraryStart : public SdrCacheTest, public testing::WithParamInterface<StartCase> {};

TEST_P(LibraryStart, RetriesWhileNotReady) {
    const StartCase &c = GetParam();
    for (int a : c.answers)
        vplatform::scriptResult(vplatform::Fn::sdr_init, a);
    EXPECT_EQ(talmir_sdr_init(), c.rc);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::sdr_init).size(), c.answers.size());
    for (const auto &call : vplatform::callsOf(vplatform::Fn::sdr_init))
        EXPECT_EQ(call.arg, 1);
    EXPECT_EQ(vplatform::pauses(), std::vector<long>(c.sleeps, 1000000));
    EXPECT_EQ(vplatform::syslogMessages(), c.syslog);
    for (const auto &call : vplatform::callsOf(vplatform::Fn::syslog))
        EXPECT_EQ(call.arg, LOG_INFO);
}

std::vector<int> notReady(int times, std::vector<int> then) {
    std::vector<int> v(times, SDR_INIT_NOT_READY);
    v.insert(v.end(), then.begin(), then.end());
    return v;
}

// The limit is one first try and 60 retries, 61 calls in all. With 60 not-ready answers the last
// retry still gets the 0 and succeeds; with 61 the start fails after 60 pauses and logs the last
// answer, 0x10.
INSTANTIATE_TEST_SUITE_P(
    Answers, LibraryStart,
    testing::Values(
        StartCase{"readyAtOnce", {0}, 0, 0, {}},
        StartCase{"readyAfterTwo", notReady(2, {0}), 0, 2, {}},
        StartCase{"failsWhileRetrying",
                  notReady(1, {5}),
                  1,
                  1,
                  {"gsdr.cpp:807:Can not initialize SDRs: 0x5\n"}},
        StartCase{"failsAtOnce", {0x21}, 1, 0, {"gsdr.cpp:817:Can not initialize SDRs: 0x21\n"}},
        StartCase{"readyOnLastRetry", notReady(60, {0}), 0, 60, {}},
        StartCase{"neverReady",
                  notReady(61, {}),
                  1,
                  60,
                  {"gsdr.cpp:817:Can not initialize SDRs: 0x10\n"}}),
    [](const testing::TestParamInfo<StartCase> &i) { return std::string(i.param.name); });

TEST_F(SdrCacheTest, WalkEndsWithTheZeroSlotThenNull) {
    FakeSdrRepository::install({makeRecord(1, 59), makeRecord(2, 10)});
    uint8_t *first = GetFirstSDR();  // builds
    ASSERT_EQ(first, sdrCacheTable[0].data);
    uint8_t *second = GetNextSDR(first);
    EXPECT_EQ(second, sdrCacheTable[1].data);
    // Not null, although no record stands there: a walker gets one more address than there are
    // records, and must expect zero bytes behind it.
    uint8_t *marker = GetNextSDR(second);
    EXPECT_EQ(marker, sdrCacheTable[2].data);
    EXPECT_EQ(Bytes(marker, marker + GSENSOR_SDR_BYTES), Bytes(GSENSOR_SDR_BYTES, 0));
    EXPECT_EQ(GetNextSDR(marker), nullptr);

    // Addresses that are not a cached record's data.
    EXPECT_EQ(GetNextSDR(first + 1), nullptr);
    EXPECT_EQ(GetNextSDR(nullptr), nullptr);
    uint8_t elsewhere[GSENSOR_SDR_BYTES] = {};
    EXPECT_EQ(GetNextSDR(elsewhere), nullptr);
}

// The table keeps at most 511 records: the slot behind the last one always
// holds the end marker, and nothing is written past the table.
TEST_F(SdrCacheTest, LongRepositoryStopsAtTheLastSlot) {
    for (size_t total : {511u, 512u, 600u}) {
        SCOPED_TRACE("records " + std::to_string(total));
        resetLibraryState();
        vplatform::reset();
        std::vector<Bytes> recs;
        for (size_t i = 1; i <= total; ++i)
            recs.push_back(makeRecord(static_cast<uint16_t>(i), 3));
        auto repo = FakeSdrRepository::install(recs);
        vplatform::setCallLog(false);

        uint16_t count = 0;
        ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
        EXPECT_EQ(count, 511);
        // For 600 records the build stops asking after the 511th instead of reading the rest and
        // dropping it.
        EXPECT_EQ(headerReads(*repo).size(), 511u);
        EXPECT_EQ(dataOf(510), first64(recs[510]));
        EXPECT_EQ(nextOf(510), sdrCacheTable[511].data);
        EXPECT_EQ(fetchIdOf(511), 0xFFFF);
        EXPECT_EQ(dataOf(511), Bytes(GSENSOR_SDR_BYTES, 0));

        size_t walked = 0;
        for (uint8_t *p = GetFirstSDR(); p != nullptr; p = GetNextSDR(p))
            ++walked;
        EXPECT_EQ(walked, 512u);  // 511 records and the end slot
    }
}

// The sensor service walks the repository from inside CSDDAttach, which the
// build itself calls: the walk must neither lock again nor start a build.
TEST_F(SdrCacheTest, WalkFromInsideTheBuildsAttachSeesTheEmptyCache) {
    FakeSdrRepository::install(threeRecords);
    // Each start value differs from the expected result, so a call that was skipped or left its
    // output alone is noticed. The pointers start at 1 because null is the expected answer.
    struct Seen {
        bool called = false;
        uint8_t *first = reinterpret_cast<uint8_t *>(1);
        uint8_t *next = reinterpret_cast<uint8_t *>(1);
        int countRc = -1;
        uint16_t count = 0xBBBB;
        int buildRc = -1;
        int indexRc = -1;
    } seen;
    vplatform::onAttach([&seen](const CSSDSensorAPITable *api) {
        seen.called = true;
        seen.first = api->getFirstSdr();
        seen.next = api->getNextSdr(sdrCacheTable[0].data);
        seen.countRc = SdrGetNumberOfEntries(&seen.count);
        uint8_t d[64];
        seen.indexRc = SdrGetEntryByIndex(0, d, 64);
        seen.buildRc = CreateSdrCacheTable();
    });

    uint16_t count = 0;
    gsensor_test::StdoutCapture stdoutCapture;
    ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
    // The inner index read fails with 1 but prints nothing; the readers print their message when a
    // build they started fails, and here it starts none.
    EXPECT_EQ(stdoutCapture.finish(), "");
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(seen.called);
    EXPECT_EQ(seen.first, nullptr);
    EXPECT_EQ(seen.next, nullptr);
    // During the build the count reader reports the empty cache as a success with 0 entries, while
    // the index reader fails because slot 0 holds no record yet.
    EXPECT_EQ(seen.countRc, 0);
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(seen.indexRc, 1);
    // A build inside a build is refused with 1, and the outer one still completes with 3 records.
    EXPECT_EQ(seen.buildRc, 1);

    // Outside a build the same table walks the whole cache.
    std::vector<uint8_t *> walked;
    vplatform::onAttach([&walked](const CSSDSensorAPITable *api) {
        for (uint8_t *p = api->getFirstSdr(); p != nullptr; p = api->getNextSdr(p))
            walked.push_back(p);
    });
    // Attaching by hand runs the new callback with the cache complete and no build running. The
    // detach keeps the attach count balanced.
    CSSDAPIAttach();
    CSSDAPIDetach();
    EXPECT_EQ(walked, (std::vector<uint8_t *>{sdrCacheTable[0].data, sdrCacheTable[1].data,
                                              sdrCacheTable[2].data, sdrCacheTable[3].data}));
}

}  // namespace
}  // namespace gsensor_test
