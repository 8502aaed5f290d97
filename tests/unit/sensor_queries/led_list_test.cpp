// The LED sensor list: which sensors are listed, the texts of each record, the
// count lines, and the capacity rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace {

// Checks the LED list that OEMGetLEDSensorInfo writes: packed records of a sensor number and four
// fixed-size text fields, plus the count lines it prints. The fixture installs one LED sensor
// between two others with similar names; tests change or replace that server, call ledList() and
// compare the outputs with the marker values set beforehand. The number of records is limited by
// the sensors found, by the capacity and by a fixed maximum of 64. Recorded platform calls show
// which sensors were read and by which route.
constexpr size_t kLedRecord = sizeof(LedSensorRecord);

struct LedList {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
    std::string out;

    // Meaningful only after a successful call, since a failed one leaves the marker 0xDEAD in the
    // length.
    size_t records() const { return len / kLedRecord; }
    // The length is bounded by the field size, so a field without a terminator yields all its
    // bytes and never runs into the next field.
    std::string field(unsigned record, size_t offset) const {
        const char *p = reinterpret_cast<const char *>(resp.data() + record * kLedRecord + offset);
        return std::string(p, strnlen(p, GSENSOR_TEXT_BYTES));
    }
    // The field holds its text, then zeros to its end.
    bool zeroBehindText(unsigned record, size_t offset) const {
        const uint8_t *p = resp.data() + record * kLedRecord + offset;
        size_t n = field(record, offset).size();
        for (size_t i = n; i < GSENSOR_TEXT_BYTES; ++i)
            if (p[i] != 0)
                return false;
        return true;
    }
};

// Capacity and buffer size are separate, so a test can claim UINT32_MAX and still use a small
// buffer. The buffer must have room for whatever the library may write, which is at most the
// smaller of the capacity and the full list.
LedList ledList(uint32_t capacity, size_t bufferBytes) {
    LedList l{0, 0xDEAD, std::vector<uint8_t>(bufferBytes, 0xAB), {}};
    gsensor_test::StdoutCapture stdoutCapture;
    l.status = OEMGetLEDSensorInfo(&l.len, capacity, nullptr, l.resp.data());
    l.out = stdoutCapture.finish();
    return l;
}

// The usual call: room for a full list, and eight more bytes to show a write beyond it.
LedList ledList() {
    return ledList(GSENSOR_LED_LIST_BYTES, GSENSOR_LED_LIST_BYTES + 8);
}

// The same text is printed while listing, for an LED that is on line, and once more at the end
// with the total, so tests join several of these.
std::string countLine(unsigned n) {
    return "OEMGetLEDSensorInfo: LEDcount " + std::to_string(n) + "\n";
}

class LedListTest : public gsensor_test::LibraryTest {
protected:
    // A threshold and a discrete sensor whose names speak of LEDs around one LED sensor.
    void SetUp() override {
        // The base set-up runs first, before this fixture's server is installed.
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("LED_BOARD_TEMP").number(0x10).type(0x01).readingType(0x01).reading(30);
        // Type 0x24 with reading type 0x7F is what gets a sensor listed; its neighbours have LED
        // in their names but other types. The state is left to the tests.
        s.fullSensor("SYS_LED").number(0x5A).entity(0x17, 1).type(0x24).readingType(0x7F);
        s.fullSensor("LED_PRSNT").number(0x11).type(0x25).readingType(0x08).state(0x0002);
        vplatform::install(std::move(s));
    }
};

// A state word and the three texts expected for it. onLine also decides how many count lines are
// printed.
struct LedCase {
    uint16_t stateWord;
    const char *fault, *colour, *state;
    bool onLine;  // a count line during the loop
};

class LedRecord : public LedListTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedRecord, DecodesAFreshIpmiReading) {
    const LedCase &c = GetParam();
    vplatform::server().sensor("SYS_LED").state(c.stateWord);
    LedList l = ledList();
    ASSERT_EQ(l.status, STATUS_OK);
    // One record out of three sensors, so the neighbours were left out.
    ASSERT_EQ(l.len, kLedRecord);
    EXPECT_EQ(l.resp[offsetof(LedSensorRecord, sensorNumber)], 0x5A);
    EXPECT_EQ(l.field(0, offsetof(LedSensorRecord, name)), "SYS_LED");
    EXPECT_EQ(l.field(0, offsetof(LedSensorRecord, faultStateText)), c.fault);
    EXPECT_EQ(l.field(0, offsetof(LedSensorRecord, colorText)), c.colour);
    EXPECT_EQ(l.field(0, offsetof(LedSensorRecord, stateText)), c.state);
    for (size_t offset :
         {offsetof(LedSensorRecord, name), offsetof(LedSensorRecord, faultStateText),
          offsetof(LedSensorRecord, colorText), offsetof(LedSensorRecord, stateText)})
        EXPECT_TRUE(l.zeroBehindText(0, offset)) << offset;
    // The byte behind the single record is untouched, even though the capacity would allow more.
    EXPECT_EQ(l.resp[kLedRecord], 0xAB);
    // An on-line LED gives two identical lines, one from the loop and one from the end; any other
    // gives just the final one.
    EXPECT_EQ(l.out, (c.onLine ? countLine(1) : "") + countLine(1));

    // Read with its own sensor number through the IPMI reader, not through the sensor
    // service.
    std::vector<vplatform::Call> readings =
        vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading);
    // A single reading also shows that neither building the table nor passing over the neighbours
    // reads a sensor by this route.
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].arg, 0x5A);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDGetSensorDynamicInformation).empty());
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// Colour and state are decoded only for an LED that is on line. 0x0112 splits into 0x0100 on line,
// 0x0010 green and 0x0002 on. 0x0222 carries a valid amber bit and a valid on bit too, but as it
// is degraded both texts stay UNKNOWN. 0x0012 has neither fault bit and 0x0312 has both, so their
// fault text is unknown as well.
INSTANTIATE_TEST_SUITE_P(
    StateWords, LedRecord,
    ::testing::Values(LedCase{0x0112, "On Line", "GREEN", "ON", true},
                      LedCase{0x0188, "On Line", "RED", "SLOW BLINK", true},
                      LedCase{0x0121, "On Line", "AMBER", "OFF", true},
                      // On line with no single colour or state bit: the decoders say so.
                      LedCase{0x0130, "On Line", "UNKNOWN", "UNKNOWN", true},
                      LedCase{0x0222, "Degraded", "UNKNOWN", "UNKNOWN", false},
                      LedCase{0x0012, "UNKNOWN", "UNKNOWN", "UNKNOWN", false},
                      LedCase{0x0312, "UNKNOWN", "UNKNOWN", "UNKNOWN", false}));

TEST_F(LedListTest, NoLedSensorListsNothing) {
    // Replaces the fixture's server, so no LED sensor is left.
    vplatform::VirtualServer s;
    s.fullSensor("SYS_LED_TEMP").number(0x10).type(0x01).readingType(0x01).reading(30);
    vplatform::install(std::move(s));
    LedList l = ledList();
    EXPECT_EQ(l.status, STATUS_OK);
    // The length is written as 0 here, whereas a failed call leaves it alone.
    EXPECT_EQ(l.len, 0u);
    EXPECT_EQ(l.resp, std::vector<uint8_t>(GSENSOR_LED_LIST_BYTES + 8, 0xAB));
    EXPECT_EQ(l.out, countLine(0));
}

TEST_F(LedListTest, SensorThatDoesNotAnswerStillCounts) {
    vplatform::server().fullSensor("ID_LED").number(0x5B).type(0x24).readingType(0x7F).state(
        0x0112);
    // This state would decode to on line, green and on, so the UNKNOWN texts below can only stem
    // from the failed read.
    vplatform::server().sensor("SYS_LED").state(0x0112);
    vplatform::scriptResult(vplatform::Fn::ipmi_get_sensor_reading, 1);  // the first LED read fails
    LedList l = ledList();
    ASSERT_EQ(l.status, STATUS_OK);
    ASSERT_EQ(l.records(), 2u);
    for (size_t offset :
         {offsetof(LedSensorRecord, faultStateText), offsetof(LedSensorRecord, colorText),
          offsetof(LedSensorRecord, stateText)})
        EXPECT_EQ(l.field(0, offset), "UNKNOWN") << offset;
    EXPECT_EQ(l.field(0, offsetof(LedSensorRecord, name)), "SYS_LED");
    EXPECT_EQ(l.field(1, offsetof(LedSensorRecord, name)), "ID_LED");
    // The sensor number is the first byte of a record, so this is the number of the second one.
    EXPECT_EQ(l.resp[kLedRecord], 0x5B);
    EXPECT_EQ(l.field(1, offsetof(LedSensorRecord, colorText)), "GREEN");
    // The count during the loop is the record's own, one above its position.
    EXPECT_EQ(l.out, countLine(2) + countLine(2));
}

TEST_F(LedListTest, ArgumentsAndCapacityAreCheckedFirst) {
    uint32_t len = 7;
    std::vector<uint8_t> resp(kLedRecord, 0xAB);
    EXPECT_EQ(OEMGetLEDSensorInfo(nullptr, kLedRecord, nullptr, resp.data()),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(OEMGetLEDSensorInfo(&len, kLedRecord, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    // Room for less than one record is an invalid request, a different status from the one for
    // null pointers.
    for (uint32_t capacity : {0u, 1u, 256u}) {
        EXPECT_EQ(OEMGetLEDSensorInfo(&len, capacity, nullptr, resp.data()), STATUS_INVALID_REQUEST)
            << capacity;
    }
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(resp, std::vector<uint8_t>(kLedRecord, 0xAB));
    // The checks come before any work: the platform hasn't been called at all.
    EXPECT_TRUE(vplatform::calls().empty());

    // Exactly one record of room is enough, here with no spare bytes behind it.
    LedList l = ledList(kLedRecord, kLedRecord);
    EXPECT_EQ(l.status, STATUS_OK);
    EXPECT_EQ(l.len, kLedRecord);
}

TEST_F(LedListTest, ListsOnlyTheRecordsTheCapacityHasRoomFor) {
    // With SYS_LED from the fixture this makes five LED sensors, and SYS_LED stays first in the
    // list.
    for (uint8_t n = 0; n < 4; ++n) {
        vplatform::server()
            .fullSensor("LED" + std::to_string(n))
            .number(static_cast<uint8_t>(0x60 + n))
            .type(0x24)
            .readingType(0x7F)
            .state(0x0112);
    }
    // Room for a partial record is not used: one byte short of two records gives 1, and three
    // records plus 100 bytes give 3. With UINT32_MAX the five sensors set the limit.
    struct {
        uint32_t capacity;
        uint32_t records;
    } cases[] = {{kLedRecord, 1},
                 {2 * kLedRecord - 1, 1},
                 {3 * kLedRecord + 100, 3},
                 {5 * kLedRecord, 5},
                 {UINT32_MAX, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        // The calls are counted per case, so those of the previous round have to go.
        vplatform::clearCalls();
        // Capped at the full list, because allocating the claimed UINT32_MAX bytes would be out of
        // proportion. The eight extra bytes keep the check behind the last record inside the
        // buffer.
        const size_t buffer = std::min<size_t>(c.capacity, GSENSOR_LED_LIST_BYTES) + 8;
        LedList l = ledList(c.capacity, buffer);
        ASSERT_EQ(l.status, STATUS_OK);
        EXPECT_EQ(l.len, c.records * kLedRecord);
        EXPECT_EQ(l.resp[c.records * kLedRecord], 0xAB);
        // SYS_LED is record 0 and LEDn is record n + 1, so the last of three records is LED1, from
        // 3 - 2.
        EXPECT_EQ(l.field(c.records - 1, offsetof(LedSensorRecord, name)),
                  c.records == 1 ? "SYS_LED" : "LED" + std::to_string(c.records - 2));
        // Sensors that are left out are not read.
        EXPECT_EQ(vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading).size(), c.records);
    }
}

TEST_F(LedListTest, AtMostSixtyFourRecords) {
    vplatform::VirtualServer s;
    // The numbers run from 0x20 to 0x65 and so stay distinct within one byte. State 0x0222 is
    // degraded, which keeps count lines out of the loop.
    for (unsigned n = 0; n < 70; ++n) {
        s.fullSensor("LED" + std::to_string(n))
            .number(static_cast<uint8_t>(0x20 + n))
            .type(0x24)
            .readingType(0x7F)
            .state(0x0222);
    }
    vplatform::install(std::move(s));
    // Room for all 70, so that only the fixed maximum can end the list.
    const uint32_t room = 70 * kLedRecord;
    LedList l = ledList(room, room);
    ASSERT_EQ(l.status, STATUS_OK);
    EXPECT_EQ(l.len, GSENSOR_LED_LIST_SLOTS * kLedRecord);
    EXPECT_EQ(l.field(63, offsetof(LedSensorRecord, name)), "LED63");
    // The buffer goes on behind the 64th record, and a 65th would start at this byte.
    EXPECT_EQ(l.resp[GSENSOR_LED_LIST_BYTES], 0xAB);
    EXPECT_EQ(l.out, countLine(64));
}

TEST_F(LedListTest, FailedBuildsAreReportedWithNothingWritten) {
    struct {
        vplatform::Fn function;
        int32_t status;
        std::string out;
    } cases[] = {
        // The SDR cache: its own line once, then the handler's.
        {vplatform::Fn::sdr_init, STATUS_FAILED, "Failed in SdrGetNumEntries(), error code: 1\n"},
        {vplatform::Fn::CSDDGetSensorStaticInformation, STATUS_FAILED,
         "Failed in CSDDGetSensorStaticInfo()\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(vplatform::nameOf(c.function));
        gsensor_test::resetLibraryState();
        vplatform::scriptResult(c.function, 5);
        LedList l = ledList();
        // Both failures are scripted with 5, yet the caller gets STATUS_FAILED and the printed
        // code is 1.
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.len, 0xDEADu);
        EXPECT_EQ(l.resp, std::vector<uint8_t>(GSENSOR_LED_LIST_BYTES + 8, 0xAB));
        EXPECT_EQ(l.out, c.out);
        EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    }
}

// A table build that fails with a result of its own (the last selection call's 7)
// is answered with that result, nothing printed and nothing written.
TEST_F(LedListTest, FailedTableBuildPassesItsOwnResultOn) {
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorsTobeMonitored, 7, 64);
    LedList l = ledList();
    EXPECT_EQ(l.status, 7);
    EXPECT_EQ(l.len, 0xDEADu);
    EXPECT_EQ(l.resp, std::vector<uint8_t>(GSENSOR_LED_LIST_BYTES + 8, 0xAB));
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

}  // namespace
