// SDR records as the model encodes them, checked at IPMI 2.0 byte offsets.
#include <gtest/gtest.h>

#include "vplatform/vplatform.hpp"

namespace {

using vplatform::Bytes;
using vplatform::RecordKind;
using vplatform::Sensor;
using vplatform::Thresholds;
using vplatform::VirtualServer;

// One expected byte; field is the text shown when the check fails.
struct ByteAt {
    size_t offset;
    uint8_t value;
    const char *field;
};

void expectBytes(const Bytes &record, std::initializer_list<ByteAt> expected) {
    for (const ByteAt &e : expected) {
        // Stops at the first offset beyond the record, which must not be read. The assertion
        // leaves only this helper, and the calling test goes on.
        ASSERT_LT(e.offset, record.size()) << e.field;
        EXPECT_EQ(record[e.offset], e.value) << e.field << " at byte " << e.offset;
    }
}

TEST(SdrEncoding, FullThresholdRecordPutsEveryFieldAtItsOffset) {
    VirtualServer s;
    // Without this record the one under test would have ID 1, and the check of byte 0 could not
    // tell counting from a constant.
    s.fullSensor("X");                             // takes record ID 1
    Sensor &t = s.fullSensor("CPU1_TEMP_SENSOR");  // 16 characters: the longest 8-bit name
    t.number(0x31)
        .owner(0x20, 2)
        .entity(0x03, 0x02)
        .type(0x01)
        .readingType(0x01)
        .ignore()
        .units(0x01, 0x04, 0x02)
        .analogFormat(2)
        .linear(-300, 400, -2, 3)
        .thresholds(Thresholds{0x3F, 11, 12, 13, 14, 15, 16});
    const Bytes r = t.sdrBytes();
    // 48 fixed bytes and 16 of name make 64. The length byte leaves out the five-byte header: 64 -
    // 5 = 59.
    ASSERT_EQ(r.size(), 64u);
    // Packed values, worked out: capabilities 0xC8 = 0x80 ignore + 0x40 re-arm + 0x08 thresholds
    // readable. Byte 20 is 2 << 6 | 2 << 1 = 0x84. M -300 is 0x2D4 in ten bits, so 0xD4 and 2 << 6
    // = 0x80; B 400 is 0x190, so 0x90 and 1 << 6 = 0x40. Exponents -2 and 3 are the halves 0xE and
    // 0x3. Thresholds are given from LNC to UNR and stored in reverse. The name byte is 0xC0 | 16
    // = 0xD0.
    expectBytes(r, {
                       {0, 0x02, "record ID low (assigned in order)"},
                       {1, 0x00, "record ID high"},
                       {2, 0x51, "SDR version"},
                       {3, 0x01, "record type"},
                       {4, 59, "record length"},
                       {5, 0x20, "owner ID"},
                       {6, 0x02, "owner LUN"},
                       {7, 0x31, "sensor number"},
                       {8, 0x03, "entity ID"},
                       {9, 0x02, "entity instance"},
                       {11, 0xC8, "capabilities: ignore, auto re-arm, thresholds readable"},
                       {12, 0x01, "sensor type"},
                       {13, 0x01, "event/reading type"},
                       {15, 0x70, "lower threshold comparisons returned"},
                       {17, 0x70, "upper threshold comparisons returned"},
                       {18, 0x3F, "readable threshold mask"},
                       {19, 0x3F, "settable threshold mask"},
                       {20, 0x84, "analog format 2, modifier how 2"},
                       {21, 0x01, "base unit"},
                       {22, 0x04, "modifier unit"},
                       {23, 0x00, "linearization"},
                       {24, 0xD4, "M low 8 bits of -300"},
                       {25, 0x80, "M high 2 bits"},
                       {26, 0x90, "B low 8 bits of 400"},
                       {27, 0x40, "B high 2 bits"},
                       {29, 0xE3, "R exponent -2, B exponent 3"},
                       {36, 16, "UNR"},
                       {37, 15, "UC"},
                       {38, 14, "UNC"},
                       {39, 13, "LNR"},
                       {40, 12, "LC"},
                       {41, 11, "LNC"},
                       {47, 0xD0, "8-bit ID string, 16 bytes"},
                       {48, 'C', "first character"},
                       {63, 'R', "last character"},
                   });
}

// Bytes 18 and 19 hold the threshold masks in a threshold record but the reading mask in a
// discrete one, low byte first: 0x010B becomes 0B 01. The record ends with its name, so three
// characters give 51 bytes and a length of 51 - 5 = 46.
TEST(SdrEncoding, DiscreteRecordCarriesItsReadingMaskAndShortLength) {
    VirtualServer s;
    const Bytes r = s.fullSensor("PS1").type(0x08).readingType(0x6F).readingMask(0x010B).sdrBytes();
    ASSERT_EQ(r.size(), 48u + 3);
    expectBytes(r, {{4, 46, "record length"},
                    {18, 0x0B, "reading mask low"},
                    {19, 0x01, "reading mask high"},
                    {47, 0xC3, "8-bit ID string, 3 bytes"}});
}

TEST(SdrEncoding, LongNamesAreCutToTheSixteenBytesOfTheRecord) {
    VirtualServer s;
    const Bytes r = s.fullSensor("ABCDEFGHIJKLMNOPQRST").sdrBytes();
    ASSERT_EQ(r.size(), 64u);
    // Twenty characters are given and the length bits say 16: 0xC0 | 16. The count has to match
    // the bytes really stored, or a reader would run past the record.
    EXPECT_EQ(r[47], 0xD0);
}

TEST(SdrEncoding, CompactRecordSharesConsecutiveNumbers) {
    VirtualServer s;
    Sensor &c = s.compactSensor("HDD").number(0x40).type(0x0D).readingType(0x6F).shareCount(4);
    const Bytes r = c.sdrBytes();
    // A compact record has 32 bytes before the name, so 35 in all and 35 - 5 = 30 in the length
    // byte.
    ASSERT_EQ(r.size(), 32u + 3);
    expectBytes(r, {{3, 0x02, "record type"},
                    {4, 30, "record length"},
                    {7, 0x40, "first sensor number"},
                    {12, 0x0D, "sensor type"},
                    {23, 0x04, "share count"},
                    {31, 0xC3, "ID string type/length"},
                    {32, 'H', "ID string"}});
    // Four sensors from 0x40 on are 0x40..0x43. The loop tries the first and last of them and the
    // neighbour on either side.
    for (uint8_t n : {0x3F, 0x40, 0x43, 0x44}) {
        EXPECT_EQ(c.describesSensor(n), n >= 0x40 && n <= 0x43) << int(n);
    }
}

TEST(SdrEncoding, EventOnlyRecordLayout) {
    VirtualServer s;
    const Bytes r =
        s.eventOnlySensor("EVT").number(0x50).entity(7, 1).type(0x12).readingType(0x6F).sdrBytes();
    // Here the name starts at byte 17. shareCount() is not called, so the share count of 1 checked
    // below is the default.
    ASSERT_EQ(r.size(), 17u + 3);
    expectBytes(r, {{3, 0x03, "record type"},
                    {7, 0x50, "sensor number"},
                    {10, 0x12, "sensor type"},
                    {11, 0x6F, "event/reading type"},
                    {12, 0x01, "share count"},
                    {16, 0xC3, "ID string type/length"},
                    {17, 'E', "ID string"}});
}

TEST(SdrEncoding, LocatorsPutDeviceEntityAndNameAtTheirOffsets) {
    VirtualServer s;
    const Bytes fru = s.fruLocator("PSU1 FRU").entity(0x0A, 2).fruDevice(5).sdrBytes();
    // 16 bytes before the name and 8 of name give 24, hence the length 24 - 5 = 19 and the name
    // byte 0xC0 | 8 = 0xC8.
    ASSERT_EQ(fru.size(), 16u + 8);
    expectBytes(fru, {{3, 0x11, "record type"},
                      {4, 19, "record length"},
                      {6, 5, "FRU device ID"},
                      {12, 0x0A, "entity ID"},
                      {13, 2, "entity instance"},
                      {15, 0xC8, "ID string type/length"},
                      {16, 'P', "ID string"},
                      {23, 'U', "last character"}});
    const Bytes mc = s.mcLocator("BMC").entity(0x06, 1).sdrBytes();
    expectBytes(
        mc,
        {{3, 0x12, "record type"}, {12, 0x06, "entity ID"}, {15, 0xC3, "ID string type/length"}});
}

TEST(SdrEncoding, SixBitPackedNameUsesFourCharactersPerThreeBytes) {
    VirtualServer s;
    const Bytes r = s.fullSensor("abcd").packedName().sdrBytes();  // lower case has no 6-bit code
    ASSERT_EQ(r.size(), 48u + 3);
    // Letters are stored in upper case as ASCII minus 0x20: A to D are 0x21 to 0x24, filled in
    // from the low bits. Byte 48 is 0x21 | (0x22 & 3) << 6 = 0xA1, byte 49 is 0x22 >> 2 | (0x23 &
    // 0xF) << 4 = 0x38, and byte 50 is 0x23 >> 4 | 0x24 << 2 = 0x92. The length in byte 47 counts
    // the three packed bytes, not the four characters.
    expectBytes(r, {{47, 0x83, "6-bit, 3 bytes"},
                    {48, 0xA1, "A and low bits of B"},
                    {49, 0x38, "B high bits and low bits of C"},
                    {50, 0x92, "C high bits and D"}});
}

TEST(SdrEncoding, RecordIdsFollowTheHighestGivenAndRawRecordsStayAsGiven) {
    VirtualServer s;
    s.fullSensor("A");
    s.fullSensor("B").recordId(10);
    s.rawRecord(Bytes{0x20, 0x00, 0x51, 0xC0, 0x01, 0xAA});
    s.fullSensor("C");
    std::vector<uint16_t> ids;
    for (const Sensor &r : s.records())
        ids.push_back(r.recordIdValue());
    // B's given ID 10 replaces its automatic one. The raw record's ID comes from its first two
    // bytes, 20 00, and C takes the next after that highest ID, 0x21.
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 10, 0x20, 0x21}));
    EXPECT_EQ(s.records()[2].sdrBytes(), (Bytes{0x20, 0x00, 0x51, 0xC0, 0x01, 0xAA}));
    EXPECT_EQ(s.records()[2].kind(), RecordKind::Raw);
}

TEST(SdrEncoding, FindsRecordsByNameAndNumber) {
    VirtualServer s;
    s.fullSensor("A").number(1);
    s.compactSensor("B").number(4).shareCount(3);
    // B covers 4, 5 and 6, so 6 finds it and 7 is just past its range. The find functions return a
    // pointer to the server's own record, or null when there is none.
    EXPECT_EQ(s.findByNumber(6), &s.records()[1]);
    EXPECT_EQ(s.findByNumber(7), nullptr);
    EXPECT_EQ(s.find("A"), &s.records()[0]);
    // sensor() returns a reference and has no null to give back, so an unknown name throws.
    EXPECT_THROW(s.sensor("missing"), std::out_of_range);
}

}  // namespace
