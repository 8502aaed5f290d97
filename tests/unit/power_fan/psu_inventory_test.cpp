// The power-supply inventory: the group table kept across calls, the OEM request
// per supply with its retries, the records and the size check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.hpp"
#include "ipmi/ipmi.hpp"

namespace {

using namespace power_fan_test;
namespace oem = gsensor::ipmi::oem;

namespace netfn = gsensor::ipmi::netfn;
namespace cmd = gsensor::ipmi::cmd;
// 178 bytes, as the size check below shows: two records need 356. The offsets used here are 1-2
// for a little-endian number, 9 for an 8-byte text, 18 for the 64-byte name and 82 for a 32-byte
// text.
constexpr size_t kInventoryRecord = sizeof(PsuInventoryRecord);
// The size of the response buffer in these tests, also when a smaller capacity is announced. It
// must hold the eight records that the limit test slices out, 8 * 178 = 1424 bytes.
constexpr size_t kArea = GSENSOR_PSU_INVENTORY_RESPONSE_BYTES;

// Answer bytes 6-50 of a supply: every byte tells its answer offset and the supply.
Bytes answerData(uint8_t supply, size_t n = 45) {
    Bytes d(n);
    // The offset 6 + i ends at 50 and so fits the low six bits, with the supply in the top two:
    // supply 2 starts at 0x86, supply 1 at 0x46. The cast drops higher bits, so supplies 4 and 8
    // give the same bytes as supply 0, and only the name tells them apart.
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>((supply << 6) | (6 + i));
    return d;
}

// The record that answerData(supply) gives, with `name`.
Bytes expectedRecord(uint8_t supply, const std::string &name, size_t n = 45) {
    // Indexed by answer offset, so the copies below can be read as answer byte to record byte.
    // With a short n the rest stays zero, which is what the record must then hold.
    Bytes full(51, 0);
    Bytes d = answerData(supply, n);
    std::copy(d.begin(), d.end(), full.begin() + 6);
    // Record bytes that no copy reaches must be zero: 3, 4, 7, 8, 17, the tail of the name and the
    // bytes from 114 on.
    Bytes r(kInventoryRecord, 0);
    r[0] = full[6];
    r[1] = full[7];
    r[2] = full[8];
    r[5] = full[9];
    r[6] = full[10];
    std::copy(full.begin() + 11, full.begin() + 19, r.begin() + 9);
    std::copy(name.begin(), name.end(), r.begin() + 18);
    std::copy(full.begin() + 19, full.begin() + 51, r.begin() + 82);
    return r;
}

// Builds a raw FRU Device Locator (record type 0x11) for entity 10. The type/length byte is passed
// apart from the name, so a test can make them disagree; its low five bits are the length, as in
// 0xC6 for six characters.
Bytes locator(uint8_t instance, const std::string &name, uint8_t typeLength, uint16_t id) {
    // Sized once: GCC 12 misreads a vector insert here at -O2 (-Warray-bounds).
    Bytes r(16 + name.size(), 0);
    const uint8_t head[16] = {static_cast<uint8_t>(id),
                              static_cast<uint8_t>(id >> 8),
                              0x51,
                              0x11,
                              0,
                              0x20,
                              instance,
                              0x80,
                              0,
                              0,
                              0x10,
                              0,
                              10,
                              instance,
                              0,
                              typeLength};
    std::copy(head, head + 16, r.begin());
    std::copy(name.begin(), name.end(), r.begin() + 16);
    // The length byte counts what follows the five-byte record header: a six-character name gives
    // 22 bytes in all and 17 here.
    r[4] = static_cast<uint8_t>(r.size() - 5);
    return r;
}

// Keeps the tests independent although the group table survives from one to the next, and supplies
// the server set-up and the query they share.
class PsuInventoryTest : public gsensor_test::LibraryTest {
protected:
    // The group table is the library's own and outlives resetLibraryState, which
    // rewinds the generation counter: a generation that no earlier test reached
    // makes the first call of every test form the groups afresh.
    void SetUp() override {
        // Must run before the counter is set, or a reset done there would undo the fresh
        // generation.
        LibraryTest::SetUp();
        static uint32_t fresh = 0x40000000;
        // The gap leaves room for the table rebuilds inside one test, so the next test does not
        // meet a generation already reached. The first test gets 0x40000100.
        fresh += 0x100;
        G_ulActiveTblChanged = fresh;
    }

    // Supply `instance` with a status sensor and its input power threshold sensor
    // (type 8), which addresses it; the BMC answers answerData(instance).
    void addSupply(vplatform::VirtualServer &s, uint8_t instance, uint8_t number,
                   bool answers = true) {
        const std::string n = "PSU" + std::to_string(instance);
        // Entity 10 groups this sensor with the supply, but its reading type 0x6F keeps it from
        // addressing the request. Its number, 0xA0 plus the instance, stays clear of the threshold
        // sensors' numbers from 0x20 up.
        s.fullSensor(n + "_STATUS")
            .number(static_cast<uint8_t>(0xA0 + instance))
            .entity(10, instance)
            .type(0x08)
            .readingType(0x6F)
            .state(0x0001);
        // Its number is the last byte of the OEM request and also the key under which the BMC
        // holds the answer. Without an entry there, the supply fails its three attempts.
        s.fullSensor(n + "_PIN").number(number).entity(10, instance).type(0x08).readingType(0x01);
        if (answers)
            s.bmc().psuInformation[number] = answerData(instance);
    }

    // The capacity is only what the call is told; the buffer stays kArea bytes, so a write despite
    // a too small capacity shows up as changed marker bytes.
    Response query(uint32_t capacity = kArea) { return call(PowerSupplyGetInfo, kArea, capacity); }

    static std::vector<vplatform::Call> requests() {
        // Failed attempts are counted too, so the size is the number of tries and not of supplies.
        return vplatform::ipmiCalls(netfn::kOem, cmd::kOemEnvelope);
    }
};

TEST_F(PsuInventoryTest, RefusesNullLengthOrResponse) {
    Bytes resp(kArea, kMarker);
    uint32_t len = kUntouchedLen;
    EXPECT_EQ(gsensor_test::captureStdout([&] {
                  EXPECT_EQ(PowerSupplyGetInfo(nullptr, kArea, nullptr, resp.data()),
                            STATUS_INVALID_ARGUMENT);
                  EXPECT_EQ(PowerSupplyGetInfo(&len, kArea, nullptr, nullptr),
                            STATUS_INVALID_ARGUMENT);
              }),
              "NULL PTR\nNULL PTR\n");
    // The arguments are checked before anything is written or any platform call is made.
    EXPECT_EQ(len, kUntouchedLen);
    EXPECT_EQ(resp, Bytes(kArea, kMarker));
    EXPECT_TRUE(vplatform::calls().empty());
}

TEST_F(PsuInventoryTest, NoSupplyAsksNothing) {
    vplatform::VirtualServer s;
    // Each of these three sensors misses one condition for addressing a supply: the first has
    // reading type 0x6F instead of 0x01, the second entity 21 instead of 10, the third sensor type
    // 0x02 instead of 0x08.
    s.fullSensor("PSU1_STATUS").number(44).entity(10, 1).type(0x08).readingType(0x6F);
    s.fullSensor("POWER_USAGE").number(0x10).entity(21, 1).type(0x08).readingType(0x01);
    s.fullSensor("PSU1_VOUT").number(0x22).entity(10, 1).type(0x02).readingType(0x01);
    vplatform::install(std::move(s));
    Response r = query();
    EXPECT_EQ(r.status, STATUS_OK);
    // Finding no supply is a success with length 0, and the buffer is left as it was.
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.bytes, Bytes(kArea, kMarker));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(PsuInventoryTest, TwoAnsweringSuppliesGiveTwoRecords) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    addSupply(s, 2, 0x21);
    // Only supply 1 has a locator, so supply 2 must fall back to the default name PSU2.
    s.rawRecord(locator(1, "PS-ONE", 0xC6, 0x60));
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    ASSERT_EQ(r.len, 2 * kInventoryRecord);
    EXPECT_EQ(slice(r.bytes, 0, kInventoryRecord), expectedRecord(1, "PS-ONE"));
    EXPECT_EQ(slice(r.bytes, kInventoryRecord, kInventoryRecord), expectedRecord(2, "PSU2"));
    // The area behind the last record is not cleared, unlike the unused bytes within a record.
    EXPECT_EQ(slice(r.bytes, 2 * kInventoryRecord, kArea - 2 * kInventoryRecord),
              Bytes(kArea - 2 * kInventoryRecord, kMarker));
    ASSERT_EQ(requests().size(), 2u);
    // The requests differ in the last byte alone, the number of the supply's threshold sensor.
    EXPECT_EQ(requests()[0].request, (Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48, 0x20}));
    EXPECT_EQ(requests()[1].request, (Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48, 0x21}));
    EXPECT_TRUE(vplatform::pauses().empty());
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(PsuInventoryTest, TooSmallACapacityGetsTheNeededLength) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    addSupply(s, 2, 0x21);
    vplatform::install(std::move(s));
    // No room at all, room for one record but not two, and one byte short of 2 * 178 = 356. None
    // of them may yield a partial response.
    for (uint32_t capacity : {0u, 300u, 355u}) {
        Response r = query(capacity);
        EXPECT_EQ(r.status, STATUS_SIZE_MISMATCH);
        EXPECT_EQ(r.len, 356u);
        EXPECT_EQ(r.bytes, Bytes(kArea, kMarker));
    }
    // An exact fit is accepted.
    EXPECT_EQ(query(356).status, STATUS_OK);
}

TEST_F(PsuInventoryTest, ASupplyThatNeverAnswersIsLeftOut) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    addSupply(s, 2, 0x21);
    // A completion code other than 0 fails the attempt, and this one is returned for each try at
    // supply 1.
    s.bmc().psuInformationCompletion[0x20] = 0xD5;
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    ASSERT_EQ(r.len, kInventoryRecord);
    // The default name counts the supply's place among the groups, answered or not.
    EXPECT_EQ(slice(r.bytes, 0, kInventoryRecord), expectedRecord(2, "PSU2"));
    // Three tries for supply 1 and one for supply 2. The third failure is followed by a pause as
    // well, hence three pauses.
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(vplatform::pauses(), std::vector<long>(3, kPauseUs));
}

// One run of failures for a single supply and what it must cost in requests and pauses.
struct RetryCase {
    const char *label;
    std::vector<vplatform::IpmiReply> replies;  // before the BMC answers
    size_t requests;
    size_t pauses;
    bool answered;
};

class PsuInventoryRetry : public PsuInventoryTest,
                          public ::testing::WithParamInterface<RetryCase> {};

TEST_P(PsuInventoryRetry, ThreeAttemptsWithAPauseAfterEachFailure) {
    const RetryCase &c = GetParam();
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    vplatform::install(std::move(s));
    // Scripted replies are used up in order before the virtual BMC answers, so two of them leave
    // the third attempt to succeed.
    for (const auto &reply : c.replies)
        vplatform::scriptIpmi(netfn::kOem, cmd::kOemEnvelope, reply);
    Response r = query();
    // A supply that gives up does not fail the call; it only yields no record.
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, c.answered ? kInventoryRecord : 0u);
    EXPECT_EQ(requests().size(), c.requests);
    EXPECT_EQ(vplatform::pauses(), std::vector<long>(c.pauses, kPauseUs));
    if (c.answered) {
        EXPECT_EQ(slice(r.bytes, 0, kInventoryRecord), expectedRecord(1, "PSU1"));
    }
}

using vplatform::IpmiReply;
// Refusals and transport failures share the same three attempts. Two failures give 3 requests and
// 2 pauses; three give 3 and 3, since the pause also follows the last one.
INSTANTIATE_TEST_SUITE_P(
    Attempts, PsuInventoryRetry,
    ::testing::Values(
        RetryCase{
            "busy_twice", {IpmiReply::completion(0xC0), IpmiReply::completion(0xC0)}, 3, 2, true},
        RetryCase{"transport_once", {IpmiReply::transportFailure()}, 2, 1, true},
        RetryCase{
            "busy_three_times",
            {IpmiReply::completion(0xC0), IpmiReply::completion(0xC0), IpmiReply::completion(0xC0)},
            3,
            3,
            false},
        RetryCase{"failing_mixed",
                  {IpmiReply::transportFailure(), IpmiReply::completion(0xCB),
                   IpmiReply::completion(0xFF)},
                  3,
                  3,
                  false}),
    [](const ::testing::TestParamInfo<RetryCase> &i) { return std::string(i.param.label); });

// Stale bytes could come from supply 1's answer or from the refused attempt. Ten bytes reach
// offset 15, so record bytes 14 to 16 and the text at 82 must be zero.
TEST_F(PsuInventoryTest, AShortAnswerLeavesNoStaleBytes) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    addSupply(s, 2, 0x21);
    s.bmc().psuInformation[0x21] = answerData(2, 10);  // bytes 6-15 only
    vplatform::install(std::move(s));
    // Supply 2's first attempt is refused with a long answer behind its code.
    vplatform::setIpmiHandler(
        [refused = false](uint8_t, uint8_t, const Bytes &req) mutable -> std::optional<IpmiReply> {
            // Returning nothing passes the request on to the virtual BMC. The size test comes
            // first because req[5], the sensor number, is read after it.
            if (refused || req.size() < 6 || req[5] != 0x21)
                return std::nullopt;
            refused = true;
            // The filler 0x77 is longer than a full answer, so a leftover would show in the part
            // that the short answer does not cover.
            Bytes busy(64, 0x77);
            busy[0] = 0xC0;
            return IpmiReply::answer(busy);
        });
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    ASSERT_EQ(r.len, 2 * kInventoryRecord);
    EXPECT_EQ(slice(r.bytes, 0, kInventoryRecord), expectedRecord(1, "PSU1"));
    EXPECT_EQ(slice(r.bytes, kInventoryRecord, kInventoryRecord), expectedRecord(2, "PSU2", 10));
}

TEST_F(PsuInventoryTest, LocatorNamesAreBoundedByTheirLength) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    addSupply(s, 2, 0x21);
    // 0xC4 announces four characters though eight are stored, so the X's must not appear. 0xD0
    // announces sixteen, and the name must come through whole.
    s.rawRecord(locator(1, "PSUAXXXX", 0xC4, 0x60));
    s.rawRecord(locator(2, "ABCDEFGHIJKLMNOP", 0xD0, 0x61));
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.len, 2 * kInventoryRecord);
    EXPECT_EQ(textAt(r.bytes, 18, 64), "PSUA");
    EXPECT_EQ(textAt(r.bytes, kInventoryRecord + 18, 64), "ABCDEFGHIJKLMNOP");
}

TEST_F(PsuInventoryTest, GroupsAreKeptUntilTheActiveTableChanges) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    s.rawRecord(locator(1, "PS-ONE", 0xC6, 0x60));
    vplatform::install(std::move(s));
    ASSERT_EQ(query().len, kInventoryRecord);

    // Changing the cached locator shows whether a call scans the SDR cache again.
    unsigned slot = 0;
    // Finds the record by its type byte, 0x11. The bound is tested first so that no slot past the
    // cached records is read.
    while (slot < gw_numberOfSdrs && sdrCacheTable[slot].data[3] != 0x11)
        ++slot;
    ASSERT_LT(slot, gw_numberOfSdrs);
    // The new name has the same six characters' length, so the type/length byte 0xC6 still fits.
    std::memcpy(sdrCacheTable[slot].data + 16, "PS-TWO", 6);

    // Drops the first query's request, so the count below covers the second query alone.
    vplatform::clearCalls();
    Response again = query();
    ASSERT_EQ(again.len, kInventoryRecord);
    EXPECT_EQ(textAt(again.bytes, 18, 64), "PS-ONE");
    EXPECT_EQ(requests().size(), 1u);  // the BMC is still asked

    // A rebuild of the active table forms the groups and their names anew.
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    // The rebuild works from the cached records, so the name patched into the cache now shows.
    Response rebuilt = query();
    ASSERT_EQ(rebuilt.len, kInventoryRecord);
    EXPECT_EQ(textAt(rebuilt.bytes, 18, 64), "PS-TWO");
}

TEST_F(PsuInventoryTest, GroupsComeFromTheCurrentTableAlone) {
    vplatform::VirtualServer s;
    addSupply(s, 3, 0x20);
    addSupply(s, 5, 0x21);
    addSupply(s, 7, 0x22);
    vplatform::install(std::move(s));
    ASSERT_EQ(query().len, 3 * kInventoryRecord);

    // Instance 3, the first group, is gone. A group left over from the old table would add a
    // request and move the names by one.
    vplatform::VirtualServer smaller;
    addSupply(smaller, 5, 0x21);
    addSupply(smaller, 7, 0x22);
    vplatform::install(std::move(smaller));
    // Only the SDR cache of the first server is known; the table is rebuilt from it
    // after the repository is read again.
    gw_numberOfSdrs = 0;
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    vplatform::clearCalls();
    Response r = query();
    ASSERT_EQ(r.len, 2 * kInventoryRecord);
    // Default names count places and not instances: instances 5 and 7 become PSU1 and PSU2.
    EXPECT_EQ(textAt(r.bytes, 18, 64), "PSU1");
    EXPECT_EQ(textAt(r.bytes, kInventoryRecord + 18, 64), "PSU2");
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(PsuInventoryTest, TheFirstQualifyingSensorAddressesTheSupply) {
    vplatform::VirtualServer s;
    addSupply(s, 1, 0x20);
    // PSU1_POUT would qualify too but comes after PSU1_PIN, number 0x20; PSU1_FAIL has the wrong
    // reading type. One request goes out for the supply, not one per sensor.
    s.fullSensor("PSU1_POUT").number(0x30).entity(10, 1).type(0x08).readingType(0x01);
    s.fullSensor("PSU1_FAIL").number(0x31).entity(10, 1).type(0x08).readingType(0x6F);
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.len, kInventoryRecord);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].request.back(), 0x20);
}

TEST_F(PsuInventoryTest, AtMostSixteenSuppliesAndEightRecords) {
    vplatform::VirtualServer s;
    for (uint8_t k = 0; k < 20; ++k)
        addSupply(s, k, static_cast<uint8_t>(0x20 + k), k >= 4);  // 0-3 never answer
    vplatform::install(std::move(s));
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_TRUE(r.guardIntact);
    // Supplies 4 to 11 fill the eight records. As the names count places from 1, instance 4 is
    // PSU5 and instance 11 is PSU12.
    ASSERT_EQ(r.len, 8 * kInventoryRecord);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(slice(r.bytes, i * kInventoryRecord, kInventoryRecord),
                  expectedRecord(static_cast<uint8_t>(4 + i), "PSU" + std::to_string(5 + i)));
    // Four supplies three times each, then the eight that fill the records.
    EXPECT_EQ(requests().size(), 4u * 3 + 8);
}

TEST_F(PsuInventoryTest, OnlySixteenSuppliesAreKnown) {
    vplatform::VirtualServer s;
    for (uint8_t k = 0; k < 20; ++k)
        addSupply(s, k, static_cast<uint8_t>(0x20 + k), k < 10);  // 10-19 never answer
    vplatform::install(std::move(s));
    Response r = query();
    // Supplies 0 to 7 fill the records, so the highest sensor number asked is 0x27.
    ASSERT_EQ(r.len, 8 * kInventoryRecord);
    // Eight answer; 8 and 9 are not needed; supplies 16-19 are never asked.
    for (const auto &c : requests())
        EXPECT_LT(c.request.back(), 0x20 + 8);
}

TEST_F(PsuInventoryTest, FailedBuildsAreReturnedUnchanged) {
    // Makes the SDR cache build fail, before there are sensors to form groups from.
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    Response r = query();
    EXPECT_NE(r.status, STATUS_OK);
    EXPECT_EQ(r.len, kUntouchedLen);
    EXPECT_EQ(r.bytes, Bytes(kArea, kMarker));
    // The attach count is back at zero on the failure path too.
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);

    // The same failure as the SDR cache build reports it.
    gsensor_test::resetLibraryState();
    // Scripted again after the reset, so the direct build meets the same failure from the same
    // starting state.
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    int direct = 0;
    gsensor_test::captureStdout([&] { direct = CreateSdrCacheTable(); });
    EXPECT_EQ(r.status, direct);
}

TEST_F(PsuInventoryTest, DefaultServerReportsBothSupplies) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    Response r = query();
    ASSERT_EQ(r.status, STATUS_OK);
    ASSERT_EQ(r.len, 2 * kInventoryRecord);
    EXPECT_EQ(textAt(r.bytes, 18, 64), "PSU1");
    EXPECT_EQ(textAt(r.bytes, kInventoryRecord + 18, 64), "PSU2");
    EXPECT_EQ(textAt(r.bytes, 9, 9), "PWS-800W");
    // Low byte first: 0x20 and 0x03 give 800.
    EXPECT_EQ(r.bytes[1] | (r.bytes[2] << 8), 800);
    EXPECT_EQ(textAt(r.bytes, kInventoryRecord + 82, 32), "SNPS2B0005678");
}

}  // namespace
