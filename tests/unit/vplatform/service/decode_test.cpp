// The SDR record readers and the sensor service's pure decoders on hand-made SDR
// bytes and state words.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ipmi/sdr_layout.hpp"
#include "record/sdr_record.hpp"
#include "service/sdr_decode.hpp"
#include "service/sensor_states.hpp"

namespace {

using namespace vplatform::service;
using namespace vplatform::record;
using Record = std::array<uint8_t, kSdrBytes>;

// A record of `type` with sensor number `number`, everything else zero.
Record record(uint8_t type, uint8_t number = 0) {
    // The braces zero the whole array, so a decoder that reads a byte the test did not set sees 0
    // and not leftover stack data.
    Record r{};
    r[2] = 0x51;
    r[3] = type;
    // Byte 7 is the sensor number only in sensor records. RecordFields passes 0x99 for an FRU
    // locator to check that no sensor number is read from it there.
    r[7] = number;
    return r;
}

// Stores the type/length byte as given instead of deriving it from the bytes, so a case can
// announce more characters than the record can hold. The bound on r.size() then cuts the copy:
// with the type/length byte at 47, only bytes 48 to 63 remain, which is 16 characters.
void putId(Record &r, size_t at, uint8_t typeLength, const std::vector<uint8_t> &bytes) {
    r[at] = typeLength;
    for (size_t i = 0; i < bytes.size() && at + 1 + i < r.size(); ++i)
        r[at + 1 + i] = bytes[i];
}

// The result carries no terminating NUL, so the length in the type/length byte has to match the
// text for it to decode whole.
std::vector<uint8_t> ascii(const std::string &s) {
    return {s.begin(), s.end()};
}

struct IdCase {
    const char *what;
    uint8_t recordType;
    // Follows from the record type: 47 for full, 31 for compact, 16 for event-only and 15 for both
    // locator records. It has to agree with recordType, because putId writes wherever it is told.
    size_t typeLengthAt;
    // Bits 7:6 choose the encoding and bits 4:0 count the bytes that follow. 0xCC is 8-bit text of
    // 12 bytes, 0x83 is packed 6-bit text in 3 bytes (4 characters), and 0x42 is BCD plus in 2
    // bytes (4 digits).
    uint8_t typeLength;
    std::vector<uint8_t> bytes;
    std::string expected;
};

class IdStringTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdStringTest, DecodesWithinTheRecord) {
    const IdCase &c = GetParam();
    Record r = record(c.recordType, 0x10);
    putId(r, c.typeLengthAt, c.typeLength, c.bytes);
    EXPECT_EQ(idString(view(r.data())), c.expected) << c.what;
}

// The BCD plus row reads the high nibble first: 0x21, 0xB3 gives 2, 1, then B as a dash, then 3.
// The OEM row places a well-formed string at offset 47 to show that the record type decides
// whether there is an ID string, not the bytes found there.
INSTANTIATE_TEST_SUITE_P(
    Records, IdStringTest,
    ::testing::Values(
        IdCase{"full, 8-bit", 0x01, 47, 0xCC, ascii("SEL_FULLNESS"), "SEL_FULLNESS"},
        IdCase{"8-bit stops at NUL", 0x01, 47, 0xC8, {'A', 'B', 0, 'C', 'D', 0, 0, 0}, "AB"},
        // "IPMI" packed LSB first: I=0x29 P=0x30 M=0x2D I=0x29.
        IdCase{"full, 6-bit", 0x01, 47, 0x83, {0x29, 0xDC, 0xA6}, "IPMI"},
        // "FAN" in three bytes leaves a padding blank, which is dropped.
        IdCase{"6-bit padding", 0x01, 47, 0x83, {0x66, 0xE8, 0x02}, "FAN"},
        IdCase{"announced 31, cut at byte 63", 0x01, 47, 0xDF,
               ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"), "ABCDEFGHIJKLMNOP"},
        IdCase{"compact", 0x02, 31, 0xC4, ascii("HDD0"), "HDD0"},
        IdCase{"event-only", 0x03, 16, 0xC3, ascii("EVT"), "EVT"},
        IdCase{"FRU locator", 0x11, 15, 0xC5, ascii("PSU 1"), "PSU 1"},
        IdCase{"MC locator", 0x12, 15, 0xC3, ascii("BMC"), "BMC"},
        IdCase{"BCD plus", 0x01, 47, 0x42, {0x21, 0xB3}, "21-3"},
        IdCase{"no ID string in OEM records", 0xC0, 47, 0xC3, ascii("OEM"), ""}));

TEST(InstanceModifier, NumericAndAlphaSequences) {
    EXPECT_EQ(instanceModifier(false, 0), "0");
    EXPECT_EQ(instanceModifier(false, 12), "12");
    EXPECT_EQ(instanceModifier(true, 0), "A");
    EXPECT_EQ(instanceModifier(true, 25), "Z");
    // The letters have no zero digit: after Z at 25 the sequence goes on with AA at 26, not BA as
    // plain base 26 would give.
    EXPECT_EQ(instanceModifier(true, 26), "AA");
    EXPECT_EQ(instanceModifier(true, 27), "AB");
}

TEST(SharedRecord, CountAndNamesFollowTheSharingBytes) {
    Record r = record(0x02, 0x40);
    putId(r, 31, 0xC4, ascii("DIMM"));
    r[23] = 0x13;  // alpha modifier, share count 3
    r[24] = 0x02;  // modifier offset 2: C, D, E
    EXPECT_EQ(shareCount(view(r.data())), 3u);
    // The modifier is the offset plus the distance from the record's base number 0x40. Number 0x40
    // gives 2 + 0 = 2, the letter C, and 0x42 gives 2 + 2 = 4, the letter E.
    EXPECT_EQ(sensorName(r.data(), 0x40), "DIMMC");
    EXPECT_EQ(sensorName(r.data(), 0x42), "DIMME");
    // A number outside the share keeps the plain ID string.
    EXPECT_EQ(sensorName(r.data(), 0x43), "DIMM");

    r[23] = 0x02;  // numeric, 2 sensors
    // Only the low seven bits are the offset. Number 0x41 gives 5 + 1 = 6; with bit 7 left in, the
    // name would end in 134.
    r[24] = 0x85;  // entity instance sharing bit set, offset 5
    EXPECT_EQ(sensorName(r.data(), 0x41), "DIMM6");

    r[23] = 0x00;  // share count 0 counts as one sensor, no modifier
    EXPECT_EQ(shareCount(view(r.data())), 1u);
    EXPECT_EQ(sensorName(r.data(), 0x40), "DIMM");

    Record full = record(0x01, 0x40);
    full[23] = 0x05;  // linearization byte in a full record, not a share count
    EXPECT_EQ(shareCount(view(full.data())), 1u);
    // A locator describes no sensor, hence 0, unlike the unshared sensor records above, which
    // count as 1. The temporary record lives until the end of the full expression, so the view
    // stays valid during the call.
    EXPECT_EQ(shareCount(view(record(0x11).data())), 0u);
}

TEST(RecordFields, TypesIgnoreFlagAndEntityByRecordType) {
    Record full = record(0x01, 0x21);
    full[8] = 3;
    full[9] = 2;
    // Bit 7 of byte 11 is the ignore flag in a full record. The event-only record below keeps its
    // event/reading type in that same byte, so the reader must look at the record type first.
    full[11] = 0x80;
    full[12] = 0x01;
    full[13] = 0x01;
    EXPECT_TRUE(ignoreSensor(view(full.data())));
    EXPECT_EQ(sensorType(view(full.data())), 0x01);
    EXPECT_EQ(eventReadingType(view(full.data())), 0x01);
    EXPECT_EQ(entity(view(full.data())).id, 3);
    EXPECT_EQ(entity(view(full.data())).instance, 2);

    Record eventOnly = record(0x03, 0x30);
    eventOnly[10] = 0x10;
    eventOnly[11] = 0x6F;
    eventOnly[12] = 0x07;  // share count there, not the sensor type
    EXPECT_EQ(sensorType(view(eventOnly.data())), 0x10);
    EXPECT_EQ(eventReadingType(view(eventOnly.data())), 0x6F);
    EXPECT_FALSE(ignoreSensor(view(eventOnly.data())));

    Record fru = record(0x11, 0x99);
    // A locator keeps its entity in bytes 12 and 13, where a full record has its sensor type and
    // event/reading type; the full record's entity is in bytes 8 and 9.
    fru[12] = 10;
    fru[13] = 2;
    fru[11] = 0x80;
    EXPECT_EQ(entity(view(fru.data())).id, 10);
    EXPECT_EQ(entity(view(fru.data())).instance, 2);
    EXPECT_EQ(sensorNumber(view(fru.data())), 0);
    EXPECT_EQ(sensorType(view(fru.data())), 0);
    EXPECT_FALSE(ignoreSensor(view(fru.data())));
}

// The formula is (M * raw + B * 10^Bexp) * 10^Rexp, with M and B as 10-bit and the exponents as
// 4-bit two's complement. For the row with both exponents at -1 this is (10 + 5 * 0.1) * 0.1 =
// 1.05. M bytes 0xFF, 0xC0 join to 0x3FF, which is -1, and exponent nibble 0xE is -2.
struct ConversionCase {
    const char *what;
    uint8_t units1;     // analog format in bits 7:6
    uint8_t m0, m1;     // bytes 24, 25 (M bits 9:8 in 7:6)
    uint8_t b0, b1;     // bytes 26, 27
    uint8_t exponents;  // byte 29: R exp 7:4, B exp 3:0
    uint8_t raw;
    double expected;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, AppliesTheLinearFormula) {
    const ConversionCase &c = GetParam();
    Record r = record(0x01, 1);
    r[20] = c.units1;
    r[24] = c.m0;
    r[25] = c.m1;
    r[26] = c.b0;
    r[27] = c.b1;
    r[29] = c.exponents;
    // Compares within a few units in the last place, because powers such as 10^-1 have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(convert(conversion(r.data()), c.raw), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConversionTest,
    ::testing::Values(ConversionCase{"identity", 0x00, 1, 0, 0, 0, 0x00, 45, 45.0},
                      ConversionCase{"M and B", 0x00, 2, 0, 10, 0, 0x00, 20, 50.0},
                      ConversionCase{"10-bit M high bits", 0x00, 0x00, 0x40, 0, 0, 0x00, 2, 512.0},
                      ConversionCase{"negative M (-1)", 0x00, 0xFF, 0xC0, 0, 0, 0x00, 5, -5.0},
                      ConversionCase{"negative B (-512)", 0x00, 1, 0, 0x00, 0x80, 0x00, 0, -512.0},
                      ConversionCase{"R exp -2", 0x00, 5, 0, 0, 0, 0xE0, 250, 12.5},
                      ConversionCase{"R exp +1", 0x00, 1, 0, 0, 0, 0x10, 7, 70.0},
                      ConversionCase{"B exp +1", 0x00, 1, 0, 3, 0, 0x01, 4, 34.0},
                      ConversionCase{"B exp -1 with R exp -1", 0x00, 1, 0, 5, 0, 0xFF, 10, 1.05},
                      ConversionCase{"two's complement", 0x80, 1, 0, 0, 0, 0x00, 0xF6, -10.0},
                      ConversionCase{"one's complement", 0x40, 1, 0, 0, 0, 0x00, 0xF5, -10.0},
                      ConversionCase{"unsigned high raw", 0x00, 1, 0, 0, 0, 0x00, 0xF6, 246.0},
                      ConversionCase{"no analog reading: raw", 0xC0, 3, 0, 9, 0, 0x00, 7, 7.0}));

TEST(Conversion, CompactRecordsReadRaw) {
    Record r = record(0x02, 1);
    r[24] = 9;  // sharing bytes, not M
    EXPECT_DOUBLE_EQ(convert(conversion(r.data()), 33), 33.0);
    // Compact records have no factors, yet the analog format in bits 7:6 still applies: as two's
    // complement, 0xFF reads as -1.
    r[20] = 0x80;
    EXPECT_DOUBLE_EQ(convert(conversion(r.data()), 0xFF), -1.0);
}

// In units1, bit 0 marks a percentage, bits 2:1 join the modifier unit (1 divides, 2 multiplies)
// and bits 5:3 give the rate. So 0x02 yields "Joules/second", 0x04 yields "Watts*hour", and 0x18,
// rate 3, appends "per s". A base unit without a name falls back to its number.
TEST(Units, TextsFromTheUnitBytes) {
    struct Case {
        uint8_t units1, base, modifier;
        const char *expected;
    } cases[] = {
        {0x00, 1, 0, "degrees C"},  {0x00, 4, 0, "Volts"},          {0x00, 5, 0, "Amps"},
        {0x00, 6, 0, "Watts"},      {0x00, 18, 0, "RPM"},           {0x00, 0, 0, ""},
        {0x01, 0, 0, "percent"},    {0x02, 7, 22, "Joules/second"}, {0x04, 6, 24, "Watts*hour"},
        {0x18, 17, 0, "CFM per s"}, {0x00, 200, 0, "unit 200"},
    };
    for (const Case &c : cases) {
        Record r = record(0x01, 1);
        r[20] = c.units1;
        r[21] = c.base;
        r[22] = c.modifier;
        // The cast makes the failure message print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(unitText(r.data()), c.expected) << int(c.base);
    }
    EXPECT_EQ(unitText(record(0x11).data()), "");
}

TEST(Entities, NamesOfTheEntityIds) {
    EXPECT_EQ(entityText(3), "Processor");
    EXPECT_EQ(entityText(7), "System Board");
    EXPECT_EQ(entityText(10), "Power Supply");
    EXPECT_EQ(entityText(26), "Disk Drive Bay");
    EXPECT_EQ(entityText(29), "Fan Device");
    EXPECT_EQ(entityText(32), "Memory Device");
    EXPECT_EQ(entityText(55), "Air Inlet");
    EXPECT_EQ(entityText(0x42), "Baseboard");
    // IDs without a name fall back to the decimal number, so 0xA0 reads as 160.
    EXPECT_EQ(entityText(54), "Entity 54");
    EXPECT_EQ(entityText(0xA0), "Entity 160");
}

struct StateCase {
    const char *what;
    uint8_t eventReadingType;
    uint8_t sensorType;
    // For threshold and discrete sensors, bit n set means that state offset n is asserted: 0x0081
    // is offsets 0 and 7.
    uint16_t word;
    std::string text;
    uint16_t status;
};

class StateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTest, TextAndSeverity) {
    const StateCase &c = GetParam();
    SensorState s;
    // The test picks the decoder from the event/reading type itself. Only the discrete decoder
    // also receives the sensor type, so that column has no effect in threshold and LED rows.
    if (c.eventReadingType == gsensor::sdr::reading_type::kThreshold) {
        s = thresholdState(c.word);
    } else if (c.eventReadingType == gsensor::sdr::reading_type::kOem) {
        s = ledState(c.word);
    } else {
        s = discreteState(c.eventReadingType, c.sensorType, c.word);
    }
    EXPECT_EQ(s.text, c.text) << c.what;
    EXPECT_EQ(s.status, c.status) << c.what;
}

// With several bits set, the more severe state wins: 0x0018 has both upper bits but reads "Upper
// Critical", and a present PSU with 0x0003 reads "failed". Bit 1 for sensor type 0x25 is "absent"
// under reading type 0x6F but "inserted" under 0x08, so both types matter. LED words split into
// hex digits: 0x0288 is slow blink (8), red (8) and degraded (2), lowest digit first.
INSTANTIATE_TEST_SUITE_P(
    Sensors, StateTest,
    ::testing::Values(
        StateCase{"threshold normal", 0x01, 0x01, 0x0000, "Normal", kStatusOk},
        StateCase{"UNC", 0x01, 0x01, 0x0008, "Upper Non-critical", kStatusNonCritical},
        StateCase{"UNC+UC", 0x01, 0x01, 0x0018, "Upper Critical", kStatusCritical},
        StateCase{"UNR", 0x01, 0x01, 0x0038, "Upper Non-recoverable", kStatusNonRecoverable},
        StateCase{"LNC+LC", 0x01, 0x02, 0x0003, "Lower Critical", kStatusCritical},
        StateCase{"LNR", 0x01, 0x02, 0x0007, "Lower Non-recoverable", kStatusNonRecoverable},
        StateCase{"LNC only", 0x01, 0x02, 0x0001, "Lower Non-critical", kStatusNonCritical},
        StateCase{"bits above 5 ignored", 0x01, 0x01, 0xFFC0, "Normal", kStatusOk},
        StateCase{"cpu present", 0x6F, 0x07, 0x0080, "present", kStatusOk},
        StateCase{"cpu present with ierr", 0x6F, 0x07, 0x0081, "ierr", kStatusCritical},
        StateCase{"psu present", 0x6F, 0x08, 0x0001, "present", kStatusOk},
        StateCase{"psu failed", 0x6F, 0x08, 0x0003, "failed", kStatusCritical},
        StateCase{"psu ac lost", 0x6F, 0x08, 0x0009, "ac lost", kStatusCritical},
        StateCase{"psu predictive", 0x6F, 0x08, 0x0005, "predictive failure", kStatusNonCritical},
        StateCase{"drive present", 0x6F, 0x0D, 0x0001, "present", kStatusOk},
        StateCase{"drive failed", 0x6F, 0x0D, 0x0003, "failed", kStatusCritical},
        StateCase{"memory present", 0x6F, 0x0C, 0x0040, "present", kStatusOk},
        StateCase{"entity present", 0x6F, 0x25, 0x0001, "present", kStatusOk},
        StateCase{"entity absent", 0x6F, 0x25, 0x0002, "absent", kStatusInformational},
        StateCase{"device inserted", 0x08, 0x25, 0x0002, "inserted", kStatusOk},
        StateCase{"device removed", 0x08, 0x0D, 0x0001, "removed", kStatusInformational},
        StateCase{"redundancy lost", 0x0B, 0x08, 0x0002, "redundancy lost", kStatusCritical},
        StateCase{"predictive failure asserted", 0x04, 0x08, 0x0002, "predictive failure",
                  kStatusNonCritical},
        StateCase{"nothing asserted", 0x6F, 0x0D, 0x0000, "", kStatusOk},
        StateCase{"unknown offset", 0x6F, 0x0D, 0x4000, "state 14", kStatusInformational},
        StateCase{"type without table", 0x6F, 0xC0, 0x0004, "state 2", kStatusInformational},
        StateCase{"led on green on line", 0x7F, 0x0D, 0x0112, "green on", kStatusOk},
        StateCase{"led degraded", 0x7F, 0x0D, 0x0288, "red slow blink, degraded",
                  kStatusNonCritical},
        StateCase{"led no fault bits", 0x7F, 0x24, 0x0001, "off", kStatusUnknown},
        StateCase{"led two state bits", 0x7F, 0x24, 0x0123, "amber unknown", kStatusOk}));

}  // namespace
