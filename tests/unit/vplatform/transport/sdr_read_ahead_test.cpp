// The SDR repository read ahead at the BMC's largest read, against a scripted
// repository whose read limit, refusals, reservation cancels and changes each
// case sets: the exchanges it takes are counted, not timed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ipmi/ipmi.hpp"
#include "transport/sdr_read_ahead.hpp"

namespace {

namespace ipmi = gsensor::ipmi;
using vplatform::Bytes;
using vplatform::detail::ReadAheadResult;
using vplatform::detail::readRepositoryAhead;

constexpr uint8_t kWhole = 0xFF;

// Record i has ID 0x0100 + i and `length` bytes, header included.
Bytes makeRecord(uint16_t id, size_t length) {
    Bytes r{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, 0x01,
            static_cast<uint8_t>(length - 5)};
    for (size_t i = 5; i < length; ++i)
        r.push_back(static_cast<uint8_t>(id + i));
    return r;
}

struct ScriptedRepository {
    std::vector<Bytes> records;
    unsigned limit = 33;          // most record bytes in one answer
    uint8_t refusal = 0xCA;       // the answer to a larger read
    bool refusesPastEnd = false;  // a count past the record's end is refused too
    std::set<size_t> cancelAt;    // Get SDR requests (0-based) that find the reservation gone
    int changeAfterReads = -1;    // a record is added after this many Get SDR requests
    bool changeEveryWalk = false;
    int countSkew = 0;      // added to the record count that the info gives
    bool padWhole = false;  // whole-record answers carry zero bytes past the record
    uint16_t failId = 0;    // Get SDR of this record ID: no answer
    uint8_t failCode = 0;   // ... or this completion code
    uint32_t stamp = 0x1000;
    uint16_t reservation = 0;
    size_t getSdr = 0, reserves = 0, infos = 0, refused = 0;

    explicit ScriptedRepository(std::vector<size_t> lengths) {
        for (size_t i = 0; i < lengths.size(); ++i)
            records.push_back(makeRecord(static_cast<uint16_t>(0x0100 + i), lengths[i]));
    }

    void addRecord() {
        records.push_back(makeRecord(static_cast<uint16_t>(0x0100 + records.size()), 20));
        ++stamp;
    }

    Bytes info() const {
        const size_t n = records.size() + static_cast<size_t>(countSkew);
        return Bytes{0x00,
                     0x51,
                     static_cast<uint8_t>(n),
                     static_cast<uint8_t>(n >> 8),
                     0x00,
                     0x10,
                     static_cast<uint8_t>(stamp),
                     static_cast<uint8_t>(stamp >> 8),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0x22};
    }

    int operator()(uint8_t cmd, const Bytes &req, Bytes *answer) {
        switch (cmd) {
            case ipmi::cmd::kGetSdrRepositoryInfo:
                ++infos;
                *answer = info();
                return 0;
            case ipmi::cmd::kReserveSdrRepository:
                ++reserves;
                if (changeEveryWalk)
                    addRecord();
                ++reservation;
                *answer = Bytes{0x00, static_cast<uint8_t>(reservation),
                                static_cast<uint8_t>(reservation >> 8)};
                return 0;
            case ipmi::cmd::kGetSdr:
                return getSdrAnswer(req, answer);
            default:
                *answer = Bytes{0xC1};
                return 0;
        }
    }

    int getSdrAnswer(const Bytes &req, Bytes *answer) {
        const size_t n = getSdr++;
        if (static_cast<int>(n) == changeAfterReads)
            addRecord();
        if (req.size() != 6) {
            *answer = Bytes{0xC7};
            return 0;
        }
        const uint16_t res = static_cast<uint16_t>(req[0] | req[1] << 8);
        const uint16_t id = static_cast<uint16_t>(req[2] | req[3] << 8);
        const size_t offset = req[4];
        size_t count = req[5];
        if (cancelAt.count(n) != 0)
            ++reservation;
        if (res != reservation) {
            *answer = Bytes{0xC5};
            return 0;
        }
        if (id == failId && failId != 0) {
            if (failCode == 0)
                return 1;
            *answer = Bytes{failCode};
            return 0;
        }
        size_t index = id == 0 ? 0 : static_cast<size_t>(id - 0x0100);
        if (index >= records.size()) {
            *answer = Bytes{0xCB};
            return 0;
        }
        const Bytes &r = records[index];
        if (offset >= r.size()) {
            *answer = Bytes{0xC9};
            return 0;
        }
        const size_t available = r.size() - offset;
        if (count != kWhole && count > available && refusesPastEnd) {
            ++refused;
            *answer = Bytes{refusal};
            return 0;
        }
        if (count == kWhole || count > available)
            count = available;
        const size_t padding = req[5] == kWhole && padWhole ? 6 : 0;
        if (count > limit) {
            ++refused;
            *answer = Bytes{refusal};
            return 0;
        }
        const uint16_t next =
            index + 1 < records.size() ? static_cast<uint16_t>(0x0100 + index + 1) : 0xFFFF;
        *answer = Bytes{0x00, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
        answer->insert(answer->end(), r.begin() + static_cast<std::ptrdiff_t>(offset),
                       r.begin() + static_cast<std::ptrdiff_t>(offset + count));
        answer->insert(answer->end(), padding, 0x00);
        return 0;
    }

    ReadAheadResult read() {
        return readRepositoryAhead(
            [this](uint8_t cmd, const Bytes &req, Bytes *a) { return (*this)(cmd, req, a); },
            info());
    }

    // One reservation and ceil(length / read) reads per record.
    size_t floorReads(unsigned read) const {
        size_t n = 0;
        for (const Bytes &r : records)
            n += (r.size() + read - 1) / read;
        return n;
    }

    void expectRecords(const ReadAheadResult &r) const {
        ASSERT_EQ(r.records.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(r.records[i].bytes, records[i]) << i;
            EXPECT_EQ(r.records[i].id, 0x0100 + i);
        }
        EXPECT_EQ(r.records.back().next, 0xFFFF);
    }
};

const std::vector<size_t> kLengths = {16, 100, 64, 48, 27, 53, 33, 34, 260};

// At the BMC's limit: every record whole in ceil(length / limit) reads, one
// reservation, the info once after; the refused sizes on the way counted apart.
TEST(SdrReadAhead, ReadsEachRecordAtTheLargestSizeTheBmcAccepts) {
    struct Case {
        unsigned limit;
        uint8_t refusal;
        unsigned used;  // the read size found
        size_t refusedSizes;
    } cases[] = {
        {255, 0xCA, 128, 1},  // whole records until the 260-byte one, 128 from there
        {64, 0xC8, 64, 2},    // whole, 128
        {33, 0xCA, 33, 3},    // whole, 128, 64 (a 36-byte message buffer)
        {33, 0xFF, 33, 3},   {22, 0xC7, 22, 4},  // an IPMB-sized buffer
        {40, 0xCA, 33, 3},                       // between two sizes: the smaller one
        {8, 0xCA, 8, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + " refusal " + std::to_string(c.refusal));
        ScriptedRepository bmc(kLengths);
        bmc.limit = c.limit;
        bmc.refusal = c.refusal;
        const ReadAheadResult r = bmc.read();
        ASSERT_TRUE(r.complete) << r.why;
        bmc.expectRecords(r);
        EXPECT_EQ(bmc.refused, c.refusedSizes);
        EXPECT_EQ(bmc.reserves, 1u);
        EXPECT_EQ(bmc.infos, 1u);
        EXPECT_EQ(bmc.getSdr, bmc.floorReads(c.used) + c.refusedSizes);
        EXPECT_EQ(r.largestRead, c.used);
        EXPECT_EQ(r.exchanges, bmc.getSdr + bmc.reserves + bmc.infos);
    }
}

// ipmi_sim answers a whole-record read with the record and padding behind it.
TEST(SdrReadAhead, PaddingBehindAWholeRecordIsNotPartOfIt) {
    ScriptedRepository bmc(kLengths);
    bmc.limit = 100;
    bmc.padWhole = true;
    const ReadAheadResult r = bmc.read();
    ASSERT_TRUE(r.complete) << r.why;
    bmc.expectRecords(r);
}

TEST(SdrReadAhead, ABmcThatRefusesReadsPastARecordsEndGetsHeadersFirst) {
    ScriptedRepository bmc(kLengths);
    bmc.refusesPastEnd = true;
    const ReadAheadResult r = bmc.read();
    ASSERT_TRUE(r.complete) << r.why;
    bmc.expectRecords(r);
    // At worst a header read and ceil(rest / 33) per record, and one more refusal.
    size_t bound = 0;
    for (size_t n : kLengths)
        bound += 1 + (n - 5 + 32) / 33;
    EXPECT_LE(bmc.getSdr, bound + 4);
    EXPECT_EQ(bmc.refused, 4u);
}

TEST(SdrReadAhead, ACancelledReservationIsRenewedAndTheReadRepeated) {
    ScriptedRepository bmc(kLengths);
    bmc.cancelAt = {0, 5, 6, 12};
    const ReadAheadResult r = bmc.read();
    ASSERT_TRUE(r.complete) << r.why;
    bmc.expectRecords(r);
    EXPECT_EQ(bmc.reserves, 1u + bmc.cancelAt.size());
    EXPECT_EQ(bmc.getSdr, bmc.floorReads(33) + 3 + bmc.cancelAt.size());
}

TEST(SdrReadAhead, ARepositoryThatChangesUnderTheWalkIsWalkedAgain) {
    ScriptedRepository bmc(kLengths);
    bmc.changeAfterReads = 4;
    const ReadAheadResult r = bmc.read();
    ASSERT_TRUE(r.complete) << r.why;
    EXPECT_EQ(bmc.records.size(), kLengths.size() + 1);
    bmc.expectRecords(r);
    EXPECT_EQ(bmc.reserves, 2u);
    EXPECT_EQ(bmc.infos, 2u);
    EXPECT_EQ(r.info, bmc.info());
}

// Whatever stops the walk leaves no partial result behind and says why.
TEST(SdrReadAhead, AWalkThatCannotFinishReturnsNoRecords) {
    struct Case {
        const char *name;
        void (*set)(ScriptedRepository &);
        const char *why;
    } cases[] = {
        {"keeps changing", [](ScriptedRepository &b) { b.changeEveryWalk = true; },
         "the repository kept changing"},
        {"record missing",
         [](ScriptedRepository &b) {
             b.failId = 0x0103;
             b.failCode = 0xCB;
         },
         "Get SDR answered 0xCB"},
        {"no answer", [](ScriptedRepository &b) { b.failId = 0x0102; }, "no answer to Get SDR"},
        {"count differs", [](ScriptedRepository &b) { b.countSkew = 1; },
         "the chain holds another number of records than the BMC counts"},
        {"every size refused", [](ScriptedRepository &b) { b.limit = 4; },
         "Get SDR refused every read size"},
        {"cancelled on every read",
         [](ScriptedRepository &b) {
             for (size_t i = 0; i < 40; ++i)
                 b.cancelAt.insert(i);
         },
         "the reservation keeps being cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRepository bmc(kLengths);
        c.set(bmc);
        const ReadAheadResult r = bmc.read();
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.why, c.why);
        EXPECT_TRUE(r.records.empty());
    }
}

}  // namespace
