// The virtual BMC's SDR repository commands and their reservation rules.
#include <gtest/gtest.h>

#include "ipmi_helpers.hpp"
#include "library_state.hpp"

namespace {

using namespace vplatform_test;

// Sends raw repository commands to the virtual BMC and checks the answers, whose first byte is the
// completion code. The fixture holds records of 64, 35 and 20 bytes with the ids 1, 2 and 7, so
// that both gaps in the ids and the limit on one answer come into play. A partial read must carry
// the id obtained from reserve(), and a newer reservation cancels it, so tests that read in pieces
// reserve first and keep the latest id.
class SdrRepository : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("CPU1_TEMP_SENSOR").number(1);  // 64 bytes
        s.compactSensor("FAN").number(2);            // 35 bytes
        // The explicit id leaves 3 to 6 unused, so a walk that counted upwards instead of
        // following the next ids would fail.
        s.fruLocator("PSU1").recordId(7);            // 20 bytes
        vplatform::install(std::move(s));
    }

    // Returns the id held low byte first after the completion code. The checked at() throws on an
    // empty answer instead of reading outside it.
    uint16_t reserve() {
        const Exchange e = exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.answer.size(), 3u);
        EXPECT_EQ(e.answer.at(0), 0x00);
        return le16(e.answer, 1);
    }
};

TEST_F(SdrRepository, InfoGivesVersionCountAndSupport) {
    const Exchange e = exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdrRepositoryInfo);
    ASSERT_EQ(e.answer.size(), 15u);
    EXPECT_EQ(e.answer[0], 0x00);
    EXPECT_EQ(e.answer[1], 0x51);
    EXPECT_EQ(le16(e.answer, 2), 3);
    EXPECT_EQ(e.answer[14] & 0x02, 0x02);  // Reserve SDR Repository supported
}

TEST_F(SdrRepository, WalkFollowsNextRecordIdsToTheEndMarker) {
    const uint16_t r = reserve();
    std::vector<uint16_t> nexts;
    std::vector<size_t> sizes;
    uint16_t id = 0x0000;
    // The limit of five rounds, for three records, keeps a wrong chain of next ids from looping
    // for ever.
    for (int i = 0; i < 5 && id != 0xFFFF; ++i) {
        Bytes record;
        uint16_t next = 0;
        // Reads in 16-byte pieces: the 64-byte record takes offsets 0, 16, 32 and 48, and the
        // 35-byte one ends with a piece of 3.
        for (uint8_t offset = 0;; offset = static_cast<uint8_t>(offset + 16)) {
            const Exchange e =
                exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(r, id, offset, 16));
            ASSERT_EQ(e.answer.at(0), 0x00) << "record " << id << " offset " << int(offset);
            next = le16(e.answer, 1);
            // Record data starts at index 3, behind the completion code and the two-byte next id.
            record.insert(record.end(), e.answer.begin() + 3, e.answer.end());
            // Byte 4 of a record gives the length after its five-byte header, so 59 there means 64
            // in all. The size test comes first because that byte must have arrived before it is
            // read.
            if (record.size() >= 5u && record.size() >= record[4] + 5u)
                break;
        }
        sizes.push_back(record.size());
        nexts.push_back(next);
        id = next;
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 35, 20}));
    EXPECT_EQ(nexts, (std::vector<uint16_t>{2, 7, 0xFFFF}));
}

TEST_F(SdrRepository, NewReservationCancelsTheOldOne) {
    const uint16_t first = reserve();
    const uint16_t second = reserve();
    EXPECT_NE(first, second);
    EXPECT_EQ(exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(first, 1, 5, 5)).answer,
              Bytes{0xC5});
    // A cancelled reservation is refused even at offset 0, where a reservation of 0 would be
    // accepted.
    EXPECT_EQ(exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(first, 1, 0, 5)).answer,
              Bytes{0xC5});
    EXPECT_EQ(
        exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(second, 1, 5, 5)).answer.at(0),
        0x00);
}

TEST_F(SdrRepository, ChecksReservationRecordOffsetAndCount) {
    const uint16_t r = reserve();
    // Only the start of the answer is compared byte by byte; its full length is checked
    // separately.
    struct Case {
        Bytes request;
        Bytes answerStart;
        size_t answerSize;
    };
    // A successful answer is three bytes plus data. Record 7 has 20 bytes, so 10 asked for at
    // offset 16 yield 4. The limit of 33 data bytes applies after that cut: a count of 0xFF works
    // for the 20-byte record but not for the 64-byte one. Requests one byte short or long of six
    // get 0xC7.
    const Case cases[] = {
        {getSdr(0, 0, 0, 5), {0x00, 0x02, 0x00, 0x01, 0x00, 0x51}, 8},  // offset 0 needs none
        {getSdr(0, 1, 1, 5), {0xC5}, 1},                                // partial read needs one
        {getSdr(r, 3, 0, 5), {0xCB}, 1},                                // no record 3
        {getSdr(r, 7, 20, 1), {0xC9}, 1},                               // offset past the end
        {getSdr(r, 7, 16, 10), {0x00, 0xFF, 0xFF}, 3 + 4},              // count cut at the end
        {getSdr(r, 7, 0, 0xFF), {0x00, 0xFF, 0xFF}, 3 + 20},            // whole record
        {getSdr(r, 1, 0, 33), {0x00, 0x02, 0x00}, 3 + 33},
        {getSdr(r, 1, 0, 34), {0xCA}, 1},
        {getSdr(r, 1, 0, 0xFF), {0xCA}, 1},  // 64 bytes do not fit one answer
        {getSdr(r, 0xFFFF, 0, 2), {0x00, 0xFF, 0xFF, 0x07, 0x00}, 5},  // FFFF: the last record
        {getSdr(r, 2, 0, 0), {0x00, 0x07, 0x00}, 3},
        {Bytes{0, 0, 1, 0, 0}, {0xC7}, 1},
        {Bytes{0, 0, 1, 0, 0, 5, 0}, {0xC7}, 1},
    };
    for (const Case &c : cases) {
        const Exchange e = exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, c.request);
        ASSERT_EQ(e.result, 0);
        SCOPED_TRACE(testing::PrintToString(c.request));
        // Must stop the test on a mismatch, since a shorter answer would put the iterator range
        // below past its end.
        ASSERT_EQ(e.answer.size(), c.answerSize);
        EXPECT_EQ(
            Bytes(e.answer.begin(), e.answer.begin() + static_cast<long>(c.answerStart.size())),
            c.answerStart);
    }
}

// Installing an empty server replaces the fixture's records. Id 0 asks for the first record and
// now gets the same 0xCB as an unknown id.
TEST_F(SdrRepository, EmptyRepositoryHasNoFirstRecord) {
    vplatform::install(vplatform::VirtualServer());
    EXPECT_EQ(exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(0, 0, 0, 5)).answer,
              Bytes{0xCB});
    EXPECT_EQ(le16(exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdrRepositoryInfo).answer, 2), 0);
}

TEST_F(SdrRepository, ReservationAndInfoTakeNoRequestBytes) {
    EXPECT_EQ(exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository, Bytes{0}).answer,
              Bytes{0xC7});
    EXPECT_EQ(exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdrRepositoryInfo, Bytes{0}).answer,
              Bytes{0xC7});
}

}  // namespace
