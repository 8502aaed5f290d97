// The platform's sensor service through its C entry points, reading sensors back
// through libgsensor's callback table and the virtual BMC.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "sensor_service.h"
#include "test_files.hpp"
#include "vplatform/served_readings.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using vplatform::Bytes;
using vplatform::Thresholds;
using vplatform::VirtualServer;

using gsensor_test::cached;

// Outputs of one dynamic query. The starting values are ones no test expects from a working call,
// so a field still holding 0xDEADBEEF or 0xBEEF shows that the service did not write it.
struct Dynamic {
    int result = -100;
    uint32_t value = 0xDEADBEEF;
    uint16_t stateWord = 0xBEEF;
    uint16_t status = 0xBEEF;
    std::string reading, state;
    uint16_t readingLen = 0, stateLen = 0;
};

// Runs one query against a copy of the sensor's record. `number` is passed apart from the record
// because a shared record stands for several sensors. Both text buffers start out holding
// `prefill`, so a test can tell text that was cleared from text that was left alone.
Dynamic readDynamic(const vplatform::Sensor &s, int number, const char *prefill = "old") {
    auto sdr = cached(s);
    Dynamic d;
    char reading[64], state[64];
    std::snprintf(reading, sizeof reading, "%s", prefill);
    std::snprintf(state, sizeof state, "%s", prefill);
    // The lengths work both ways: the room of the buffer goes in, the length of the text without
    // its terminator comes out. A call that writes nothing leaves 64 here.
    d.readingLen = sizeof reading;
    d.stateLen = sizeof state;
    d.result = CSDDGetSensorDynamicInformation(sdr.data(), &d.value, &d.stateWord, &d.readingLen,
                                               reading, &d.stateLen, state, &d.status, number, 0);
    // The copy stops at the first NUL, so the buffers must still be terminated after the call; the
    // prefill sees to that when the service writes nothing.
    d.reading = reading;
    d.state = state;
    return d;
}

class SensorServiceTest : public gsensor_test::LibraryTest {
protected:
    // Installs `s` and attaches the library, as every query does before asking.
    void attach(VirtualServer s) {
        // `s` is moved away here. Tests that need a record afterwards fetch it from
        // `vplatform::server()`, not from the object they built.
        vplatform::install(std::move(s));
        CSSDAPIAttach();
    }
};

TEST_F(SensorServiceTest, AttachRunsTheHookAndDetachKeepsTheTable) {
    VirtualServer s;
    s.fullSensor("CPU1_TEMP").number(0x10).type(0x01).readingType(0x01).units(1).reading(45);
    vplatform::install(std::move(s));
    const CSSDSensorAPITable *seen = nullptr;
    // The hook has to be in place before CSSDAPIAttach, which is the call that runs it. It stores
    // the table pointer in a local, so the comparison below is by address and not by content.
    vplatform::onAttach([&](const CSSDSensorAPITable *t) { seen = t; });

    CSSDAPIAttach();
    CSSDAPIDetach();  // the library detaches in nested calls and goes on asking
    EXPECT_EQ(seen, &CSSDSensorAPIList);

    // This read comes after the detach on purpose: raw 45 with the default factors must still come
    // back as "45.00".
    Dynamic d = readDynamic(vplatform::server().sensor("CPU1_TEMP"), 0x10);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.reading, "45.00");
    // One each, counted after the read: querying a sensor neither attaches nor detaches on its
    // own.
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDDetach).size(), 1u);
}

// The list is one count byte followed by that many sensor numbers. A shared record expands to
// consecutive numbers starting at its own, and records without a readable sensor give a count of
// 0, still with a successful result.
TEST_F(SensorServiceTest, MonitoredListNeverPassesSeventeenBytes) {
    VirtualServer s;
    s.fullSensor("FULL").number(0x21).type(0x01).readingType(0x01);
    s.compactSensor("SHARE").number(0x40).type(0x0C).readingType(0x6F).shareCount(3);
    // 250 + 15 - 1 = 264 does not fit a sensor number, so the expansion has to stop at 255 and the
    // count has to be 6, not 15.
    s.compactSensor("TOP").number(250).type(0x0C).readingType(0x6F).shareCount(15);
    s.eventOnlySensor("EVT").number(0x50).type(0x12).readingType(0x6F);
    s.fruLocator("PSU1").entity(10, 1).fruDevice(1);
    s.mcLocator("BMC").entity(6, 1);
    struct Case {
        const char *name;
        std::vector<uint8_t> expected;  // count, then the numbers
    } cases[] = {
        {"FULL", {1, 0x21}},
        {"SHARE", {3, 0x40, 0x41, 0x42}},
        // 15 shared numbers from 250 would pass 255; only real numbers are listed.
        {"TOP", {6, 250, 251, 252, 253, 254, 255}},
        {"EVT", {0}},
        {"PSU1", {0}},
        {"BMC", {0}},
    };
    // The records are taken straight from the local `s`, which this test neither installs nor
    // moves, so `find` stays valid throughout the loop.
    for (const Case &c : cases) {
        auto sdr = cached(*s.find(c.name));
        // Eight bytes more than the list may use, filled with 0xEE below, so that a write past the
        // end lands in checked memory.
        uint8_t list[GSENSOR_MONITOR_LIST_BYTES + 8];
        std::memset(list, 0xEE, sizeof list);
        ASSERT_EQ(CSDDGetSensorsTobeMonitored(list, sdr.data(), 0, 0), 0) << c.name;
        // `expected` includes the count byte. For "SHARE" it has four entries: bytes 0 to 3 are
        // compared here, and the guard loop takes over at byte 4.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(list[i], c.expected[i]) << c.name;
        // Bytes behind the listed numbers are the caller's.
        for (size_t i = c.expected.size(); i < sizeof list; ++i) {
            // This covers unused places inside the list as well as the extra bytes: a count of 0
            // means only byte 0 may change, with no zero padding behind it.
            EXPECT_EQ(list[i], 0xEE) << c.name << " byte " << i;
        }
    }
}

// Event type and sensor type come from the record itself, while the do-not-monitor flag also
// depends on what other sensors report about the same entity. That is why the whole server is
// attached before asking.
TEST_F(SensorServiceTest, AttributesOfTheRecord) {
    VirtualServer s;
    // "Ignore sensor" (IPMI 2.0 section 43) means: ignore it while its entity is
    // absent. Entity 3.1 is reported absent, 3.2 present, 3.3 by nothing.
    s.fullSensor("ABSENT_CPU").number(1).entity(3, 1).type(0x01).readingType(0x01).ignore();
    s.fullSensor("PRESENT_CPU").number(3).entity(3, 2).type(0x01).readingType(0x01).ignore();
    // Nothing reports on entity 3.3. Unknown presence does not count as absence, so the expected
    // flags are 0 even though the record carries the ignore bit.
    s.fullSensor("UNKNOWN_CPU").number(4).entity(3, 3).type(0x01).readingType(0x01).ignore();
    // Same state word as the next sensor, opposite meaning: for reading type 0x6F with sensor type
    // 0x25, offset 1 says the entity is absent.
    s.fullSensor("CPU1_PRS").number(5).entity(3, 1).type(0x25).readingType(0x6F).state(0x0002);
    // For the generic reading type 0x08, offset 1 says the device is present. Code that looked at
    // the state bits without the reading type would get one of the two entities wrong.
    s.fullSensor("CPU2_PRS").number(6).entity(3, 2).type(0x25).readingType(0x08).state(0x0002);
    s.compactSensor("LED").number(2).type(0x14).readingType(0x7F);
    s.fruLocator("PSU1").entity(10, 1);
    attach(std::move(s));
    struct Case {
        const char *name;
        int eventType, sensorType, flags;
    } cases[] = {{"ABSENT_CPU", 0x01, 0x01, CSSD_FLAG_DO_NOT_MONITOR},
                 {"PRESENT_CPU", 0x01, 0x01, 0},
                 {"UNKNOWN_CPU", 0x01, 0x01, 0},
                 {"LED", 0x7F, 0x14, 0},
                 {"PSU1", 0, 0, 0}};
    uint16_t records = 0;
    // Every record counts, the FRU locator included: five full, one compact and one locator make
    // 7.
    ASSERT_EQ(SdrGetNumberOfEntries(&records), 0);
    ASSERT_EQ(records, 7);
    for (const Case &c : cases) {
        auto sdr = cached(vplatform::server().sensor(c.name));
        // A FRU locator has neither an event type nor a sensor type, so "PSU1" expects 0 for both
        // and not an error value.
        EXPECT_EQ(CSSSDRGetAttribute(sdr.data(), CSSD_ATTR_EVENT_READING_TYPE, 0), c.eventType);
        EXPECT_EQ(CSSSDRGetAttribute(sdr.data(), CSSD_ATTR_SENSOR_TYPE, 0), c.sensorType);
        EXPECT_EQ(CSSSDRGetAttribute(sdr.data(), CSSD_ATTR_FLAGS, 0), c.flags);
    }
}

TEST_F(SensorServiceTest, StaticInformationTextsAreBoundedAndTerminated) {
    VirtualServer s;
    s.fullSensor("PSU1_VOUT").number(0x22).entity(10, 1).type(0x02).readingType(0x01).units(4);
    s.compactSensor("DIMM_PRS")
        .number(0x70)
        .entity(32, 1)
        .type(0x0C)
        .readingType(0x6F)
        .shareCount(4);
    // The name is stored in packed 6-bit form; the query further down must give the same plain
    // text as for an ordinary name.
    s.fullSensor("SIXBIT_NAME").number(0x23).entity(7, 1).type(0x01).readingType(0x01).packedName();

    // The three lengths have no initial value; `query` sets them before the call, since the
    // service reads them as the room available.
    struct Out {
        int result;
        uint8_t readingType = 0, sensorType = 0;
        uint16_t nameLen, secondLen, thirdLen;
        char name[64], second[64], third[64];
    };
    // Asks for one sensor number with `room` bytes announced for each text, although the buffers
    // really hold 64. Filling them with 'x' makes both a missing terminator and a write beyond
    // `room` visible.
    auto query = [&](const char *record, int number, uint16_t room) {
        auto sdr = cached(*s.find(record));
        Out o;
        o.nameLen = o.secondLen = o.thirdLen = room;
        std::memset(o.name, 'x', sizeof o.name);
        std::memset(o.second, 'x', sizeof o.second);
        std::memset(o.third, 'x', sizeof o.third);
        o.result = CSDDGetSensorStaticInformation(sdr.data(), 0, &o.readingType, &o.sensorType,
                                                  &o.nameLen, o.name, &o.secondLen, o.second,
                                                  &o.thirdLen, o.third, number, 0);
        return o;
    };

    // With ample room the texts are complete: unit code 4 becomes "Volts", entity ID 10 becomes
    // "Power Supply", and each length leaves out the terminator, so "PSU1_VOUT" is 9.
    Out full = query("PSU1_VOUT", 0x22, 64);
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(full.readingType, 0x01);
    EXPECT_EQ(full.sensorType, 0x02);
    EXPECT_STREQ(full.name, "PSU1_VOUT");
    EXPECT_EQ(full.nameLen, 9);
    EXPECT_STREQ(full.second, "Volts");
    EXPECT_EQ(full.secondLen, 5);
    EXPECT_STREQ(full.third, "Power Supply");
    EXPECT_EQ(full.thirdLen, 12);

    // Each sensor of a shared record is named with its instance modifier.
    EXPECT_STREQ(query("DIMM_PRS", 0x70, 64).name, "DIMM_PRS0");
    // The suffix is the distance from the record's first number: 0x73 - 0x70 = 3, the last of the
    // four sensors sharing it.
    EXPECT_STREQ(query("DIMM_PRS", 0x73, 64).name, "DIMM_PRS3");
    EXPECT_STREQ(query("SIXBIT_NAME", 0x23, 64).name, "SIXBIT_NAME");

    // Four bytes of room: three characters and the terminator, nothing behind.
    Out small = query("PSU1_VOUT", 0x22, 4);
    // Comparing exactly four characters, NUL included, checks the position of the terminator,
    // which a plain C string comparison would not do if the text were too long.
    EXPECT_EQ(std::string(small.name, 4), std::string("PSU\0", 4));
    EXPECT_EQ(small.name[4], 'x');
    // The length returned is that of the cut text, 3, not the 9 characters the full name would
    // need.
    EXPECT_EQ(small.nameLen, 3);
    EXPECT_EQ(std::string(small.third, 4), std::string("Pow\0", 4));
    EXPECT_EQ(small.third[4], 'x');
}

// A threshold sensor (reading type 0x01) gives a value, a two-decimal text and a threshold state.
// The other reading types here give value 0 and an empty reading, and their state text depends on
// the reading type and the sensor type together.
TEST_F(SensorServiceTest, DynamicInformationByReadingType) {
    VirtualServer s;
    // 250 * 5 * 10^-2 = 12.5 V, above upper non-critical.
    s.fullSensor("VOUT")
        .number(0x22)
        .type(0x02)
        .readingType(0x01)
        .units(4)
        .linear(5, 0, -2, 0)
        .reading(250)
        .state(0x0008);
    // Analog format 2 is two's complement, so raw 0xF6 is 246 - 256 = -10. State 0x0003 has both
    // lower non-critical and lower critical set; the more severe one must decide text and status.
    s.fullSensor("NEG")
        .number(0x23)
        .type(0x01)
        .readingType(0x01)
        .units(1)
        .analogFormat(2)
        .reading(0xF6)
        .state(0x0003);
    // Bits 0 and 1 are both set: supply present and failure detected. Presence alone would be
    // harmless, so the failure has to win.
    s.fullSensor("PSU2_STATUS").number(38).type(0x08).readingType(0x6F).state(0x0003);
    s.fullSensor("HDD0_LED").number(0x98).type(0x0D).readingType(0x7F).state(0x0112);
    // Reading type 0x08 with bit 0 means removed. The status is Informational, not Critical: a
    // missing fan is reported without raising an alarm.
    s.fullSensor("FAN6_PRSNT").number(0x3B).type(0x25).readingType(0x08).state(0x0001);
    s.compactSensor("DIMM_PRS")
        .number(0x70)
        .type(0x0C)
        .readingType(0x6F)
        .shareCount(2)
        .shareState(0, 0x0040)
        .shareState(1, 0x0042);
    attach(std::move(s));

    // `value` is the whole part of the reading as an unsigned 32-bit number: 12.5 gives 12, and
    // -10 is expected as its two's complement bit pattern.
    struct Case {
        const char *name;
        int number;
        uint32_t value;
        uint16_t stateWord, status;
        const char *reading, *state;
        const char *statusName;
    } cases[] = {
        {"VOUT", 0x22, 12, 0x0008, 3, "12.50", "Upper Non-critical", "Non-critical"},
        {"NEG", 0x23, static_cast<uint32_t>(-10), 0x0003, 4, "-10.00", "Lower Critical",
         "Critical"},
        {"PSU2_STATUS", 38, 0, 0x0003, 4, "", "failed", "Critical"},
        {"HDD0_LED", 0x98, 0, 0x0112, 1, "", "green on", "OK"},
        {"FAN6_PRSNT", 0x3B, 0, 0x0001, 2, "", "removed", "Informational"},
        // The second sensor of the share answers with its own state.
        {"DIMM_PRS", 0x71, 0, 0x0042, 4, "", "uncorrectable ecc", "Critical"},
    };
    for (const Case &c : cases) {
        Dynamic d = readDynamic(vplatform::server().sensor(c.name), c.number);
        // This has to stop the test on failure: an unwritten `status` is 0xBEEF, and it is used as
        // an index into g_StatusTable below.
        ASSERT_EQ(d.result, 0) << c.name;
        EXPECT_EQ(d.value, c.value) << c.name;
        EXPECT_EQ(d.stateWord, c.stateWord) << c.name;
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(d.reading, c.reading) << c.name;
        // An empty reading must also report length 0, not leave the 64 that went in.
        EXPECT_EQ(d.readingLen, std::strlen(c.reading)) << c.name;
        EXPECT_EQ(d.state, c.state) << c.name;
        EXPECT_STREQ(g_StatusTable[d.status], c.statusName) << c.name;
    }
}

// The service's last answer per sensor, taken once by a caller that shows the full
// reading text: whole even when the caller's field was short, and per owner, LUN
// and number.
TEST_F(SensorServiceTest, TheLastAnswerIsTakenOnceWithItsWholeTexts) {
    VirtualServer s;
    s.fullSensor("VOUT").number(0x22).type(0x02).readingType(0x01).units(4).linear(5, 0, -2, 0);
    s.sensor("VOUT").reading(250).state(0x0008);
    s.fullSensor("VOUT_LUN1").number(0x22).owner(0x20, 1).type(0x02).readingType(0x01).reading(7);
    attach(std::move(s));
    const auto vout = cached(vplatform::server().sensor("VOUT"));
    const auto lun1 = cached(vplatform::server().sensor("VOUT_LUN1"));
    EXPECT_FALSE(vplatform::takeServedReading(vout.data(), 0x22));

    char reading[3], state[64];
    uint16_t readingLen = sizeof reading, stateLen = sizeof state, word = 0, status = 0;
    uint32_t value = 0;
    ASSERT_EQ(CSDDGetSensorDynamicInformation(vout.data(), &value, &word, &readingLen, reading,
                                              &stateLen, state, &status, 0x22, 0),
              0);
    EXPECT_STREQ(reading, "12");
    EXPECT_FALSE(vplatform::takeServedReading(lun1.data(), 0x22));
    std::optional<vplatform::ServedReading> r = vplatform::takeServedReading(vout.data(), 0x22);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->value, 12u);
    EXPECT_EQ(r->stateWord, 0x0008);
    EXPECT_EQ(r->statusIndex, status);
    EXPECT_EQ(r->readingText, "12.50");
    EXPECT_EQ(r->stateText, "Upper Non-critical");
    EXPECT_FALSE(vplatform::takeServedReading(vout.data(), 0x22));
    EXPECT_FALSE(vplatform::takeServedReading(nullptr, 0x22));

    // A reading that failed is kept as a failure, with no texts.
    EXPECT_NE(readDynamic(vplatform::server().sensor("VOUT"), 0x99).result, 0);
    r = vplatform::takeServedReading(vout.data(), 0x99);
    ASSERT_TRUE(r);
    EXPECT_NE(r->result, 0);
    EXPECT_EQ(r->readingText, "");
}

TEST_F(SensorServiceTest, ReadingsThatFailLeaveNoOldText) {
    VirtualServer s;
    s.fullSensor("DDR4_P1_A3_TEMP").number(0x52).type(0x01).readingType(0x01).reading(40);
    attach(std::move(s));

    // An unknown sensor number: the BMC answers 0xCB.
    Dynamic d = readDynamic(vplatform::server().sensor("DDR4_P1_A3_TEMP"), 0x99);
    // The value of the error is left open; what counts is that the call fails and that the "old"
    // in both buffers is gone, so a caller who ignores the result shows no stale reading.
    EXPECT_NE(d.result, 0);
    EXPECT_EQ(d.reading, "");
    EXPECT_EQ(d.state, "");
}

// Get Sensor Reading byte 2: bit 6 clear is "scanning disabled", bit 5 "reading
// unavailable". Either way the BMC has no reading: no value and status Unknown,
// in a call that succeeds, whatever the reading byte holds.
TEST_F(SensorServiceTest, ReadingsWithoutValueAreUnknown) {
    // `flags` sets the scanning bit, while `unavailable` is given on its own. 0x40 with
    // `unavailable` is a scanned sensor without a reading; 0x80 has bit 7 set but bit 6 clear and
    // so still counts as not scanned.
    struct Case {
        const char *name;
        uint8_t readingType;
        uint8_t flags;
        bool unavailable;
        const char *state;
    } cases[] = {
        {"UNAVAILABLE", 0x01, 0x40, true, "Unavailable"},
        {"NOT_SCANNED", 0x01, 0x00, false, "Scanning disabled"},
        {"DISCRETE_NOT_SCANNED", 0x6F, 0x80, false, "Scanning disabled"},
        {"DISCRETE_UNAVAILABLE", 0x6F, 0xC0, true, "Unavailable"},
    };
    VirtualServer s;
    // Numbers are handed out in table order, 0x10 to 0x13. The query loop counts again from 0x10,
    // so both loops must walk `cases` in the same order.
    uint8_t number = 0x10;
    for (const Case &c : cases) {
        // Reading 0x55 and state 0x0012 are deliberately not zero: if the service passed them on
        // despite the flags, the zero checks below would catch it.
        s.fullSensor(c.name)
            .number(number++)
            .type(c.readingType == 0x01 ? 0x01 : 0x07)
            .readingType(c.readingType)
            .reading(0x55)
            .state(0x0012)
            .statusFlags(c.flags)
            .unavailable(c.unavailable);
    }
    attach(std::move(s));
    number = 0x10;
    for (const Case &c : cases) {
        Dynamic d = readDynamic(vplatform::server().sensor(c.name), number++);
        ASSERT_EQ(d.result, 0) << c.name;
        EXPECT_EQ(d.value, 0u) << c.name;
        EXPECT_EQ(d.stateWord, 0u) << c.name;
        EXPECT_EQ(d.status, 0u) << c.name;
        EXPECT_STREQ(g_StatusTable[d.status], "Unknown") << c.name;
        EXPECT_EQ(d.reading, "") << c.name;
        EXPECT_EQ(d.state, c.state) << c.name;
    }
}

// A sensor of LUN 1 whose number is also a sensor of LUN 0 is read on LUN 1: its
// reading and thresholds, never those of the LUN 0 sensor. A sensor of a
// controller behind the BMC, which the virtual BMC cannot bridge to, is not readable.
TEST_F(SensorServiceTest, SensorsAreReadAtTheOwnerAndLunOfTheirRecord) {
    VirtualServer s;
    // The fields are the readable mask, then the lower non-critical, critical and non-recoverable
    // values, then the upper three in the same order. 0x38 sets bits 3 to 5, so the LUN 1 sensor
    // has upper thresholds only.
    Thresholds lun0{0x3F, 1, 2, 3, 70, 80, 90};
    Thresholds lun1{0x38, 0, 0, 0, 40, 50, 60};
    s.fullSensor("LUN0_TEMP")
        .number(0x30)
        .type(0x01)
        .readingType(0x01)
        .reading(20)
        .thresholds(lun0);
    // Shares number 0x30 with the sensor above and differs in LUN only. Readings 20 and 33 and
    // different thresholds tell which of the two answered.
    s.fullSensor("LUN1_TEMP")
        .number(0x30)
        .owner(0x20, 1)
        .type(0x01)
        .readingType(0x01)
        .reading(33)
        .thresholds(lun1);
    s.fullSensor("REMOTE_TEMP")
        .number(0x31)
        .owner(0x2C, 0)
        .type(0x01)
        .readingType(0x01)
        .reading(44);
    attach(std::move(s));

    Dynamic d = readDynamic(vplatform::server().sensor("LUN1_TEMP"), 0x30);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.value, 33u);
    EXPECT_EQ(d.reading, "33.00");
    auto sdr = cached(vplatform::server().sensor("LUN1_TEMP"));
    uint8_t mask = 0, values[CSSD_THRESHOLD_VALUE_BLOCK];
    char texts[CSSD_THRESHOLD_TEXT_BLOCK];
    ASSERT_EQ(CSDDGetSensorThresholds(sdr.data(), &mask, values, texts, 0, 0), 0);
    EXPECT_EQ(mask, 0x38);
    // Each text has a 32-byte slot behind the leading mask byte. Slot 3 is upper non-critical, 40
    // on LUN 1 where LUN 0 would give 70; slot 0 is unreadable on LUN 1 and would be "1.00" on LUN
    // 0.
    EXPECT_STREQ(texts + 1 + size_t{32} * 3, "40.00");
    EXPECT_STREQ(texts + 1 + size_t{32} * 0, "N/A");
    // Neither went through the library's LUN 0 requests.
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading).empty());
    EXPECT_TRUE(vplatform::ipmiCalls(0x04, 0x27).empty());
    auto routed = vplatform::callsOf(vplatform::Fn::sensor_IPMI);
    // Two routed requests, one for the reading and one for the thresholds. The logged argument
    // 0x2001 holds owner 0x20 in the high byte and LUN 1 in the low one.
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].arg, 0x2001);

    d = readDynamic(vplatform::server().sensor("LUN0_TEMP"), 0x30);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.value, 20u);
    // The log showed none of these calls before, so this one belongs to the LUN 0 sensor, which
    // takes the library's ordinary path.
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading).size(), 1u);

    // An unreachable owner is not an error of the call: the result is 0 with status Unknown and an
    // explaining state text, much like a sensor without a reading.
    d = readDynamic(vplatform::server().sensor("REMOTE_TEMP"), 0x31);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.reading, "");
    EXPECT_EQ(d.state, "Not reachable");
}

TEST_F(SensorServiceTest, ScriptedFailureTouchesNoOutput) {
    VirtualServer s;
    s.fullSensor("T").number(0x10).type(0x01).readingType(0x01).reading(40);
    attach(std::move(s));
    // Scripted after `attach`, because installing a server drops scripted results.
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorDynamicInformation, 7);

    // Unlike a reading the BMC refuses, which clears the texts, a scripted result returns before
    // any output is touched. The prefill and the sentinels in Dynamic must all survive, the room
    // of 64 included.
    Dynamic d = readDynamic(vplatform::server().sensor("T"), 0x10, "kept");
    EXPECT_EQ(d.result, 7);
    EXPECT_EQ(d.value, 0xDEADBEEFu);
    EXPECT_EQ(d.stateWord, 0xBEEF);
    EXPECT_EQ(d.status, 0xBEEF);
    EXPECT_EQ(d.reading, "kept");
    EXPECT_EQ(d.readingLen, 64);
    auto logged = vplatform::callsOf(vplatform::Fn::CSDDGetSensorDynamicInformation);
    // The scripted call is logged all the same, with its result and the sensor number as argument.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].result, 7);
    EXPECT_EQ(logged[0].arg, 0x10);

    // The next call does its work again.
    EXPECT_EQ(readDynamic(vplatform::server().sensor("T"), 0x10).reading, "40.00");
}

TEST_F(SensorServiceTest, ThresholdBlocksInGetSensorThresholdsOrder) {
    VirtualServer s;
    // Steps of 0.1 V; LNR not readable.
    Thresholds t;
    // 0x3B is binary 111011: only bit 2, lower non-recoverable, is clear. Its raw value of 100 is
    // set nevertheless and must not show up as "10.00".
    t.readableMask = 0x3B;
    t.lnc = 114, t.lc = 108, t.lnr = 100, t.unc = 126, t.uc = 132, t.unr = 140;
    s.fullSensor("PSU1_VOUT")
        .number(0x22)
        .type(0x02)
        .readingType(0x01)
        .units(4)
        .linear(1, 0, -1, 0)
        .thresholds(t)
        .reading(121);
    attach(std::move(s));

    auto sdr = cached(vplatform::server().sensor("PSU1_VOUT"));
    // Both blocks get four guard bytes, filled with patterns that are checked at the end.
    uint8_t mask = 0, values[CSSD_THRESHOLD_VALUE_BLOCK + 4];
    char texts[CSSD_THRESHOLD_TEXT_BLOCK + 4];
    std::memset(values, 0xEE, sizeof values);
    std::memset(texts, 0x55, sizeof texts);
    ASSERT_EQ(CSDDGetSensorThresholds(sdr.data(), &mask, values, texts, 0, 0), 0);

    EXPECT_EQ(mask, 0x3B);
    EXPECT_EQ(static_cast<uint8_t>(texts[0]), 0x3B);
    // The order is that of the mask bits: lower non-critical, critical, non-recoverable, then the
    // same for upper. Raw 114 with a factor of 0.1 gives "11.40".
    const char *expected[6] = {"11.40", "10.80", "N/A", "12.60", "13.20", "14.00"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(texts + 1 + size_t{32} * i, expected[i]) << i;
    }
    // Values: mask, then six 32-bit whole values, little-endian.
    const int32_t whole[6] = {11, 10, 0, 12, 13, 14};
    EXPECT_EQ(values[0], 0x3B);
    // The values begin at offset 1 and so are not aligned for a 32-bit access, hence the memcpy.
    // Fractions are dropped, not rounded: 10.80 gives 10. The unreadable threshold reads 0, so
    // only the mask tells it from a real zero.
    for (int i = 0; i < 6; ++i) {
        int32_t v;
        std::memcpy(&v, values + 1 + size_t{4} * i, 4);
        EXPECT_EQ(v, whole[i]) << i;
    }
    for (size_t i = CSSD_THRESHOLD_VALUE_BLOCK; i < sizeof values; ++i)
        EXPECT_EQ(values[i], 0xEE);
    for (size_t i = CSSD_THRESHOLD_TEXT_BLOCK; i < sizeof texts; ++i)
        EXPECT_EQ(texts[i], 0x55);
}

// Only what the record marks readable is asked for (capabilities bits 3:2, the
// readable mask in byte 18): fixed or absent thresholds cost no request and read
// "N/A", as does a request that the BMC refuses.
TEST_F(SensorServiceTest, ThresholdsAreAskedOnlyWhenTheRecordSaysReadable) {
    struct Case {
        const char *name;
        uint8_t access;  // capabilities bits 3:2
        uint8_t readable;
        bool refused;
        size_t requests;
        uint8_t mask;
    } cases[] = {
        {"READABLE", 1, 0x09, false, 1, 0x09}, {"SETTABLE", 2, 0x3F, false, 1, 0x3F},
        {"FIXED", 3, 0x3F, false, 0, 0},       {"NONE", 0, 0x3F, false, 0, 0},
        {"EMPTY_MASK", 2, 0x00, false, 0, 0},  {"REFUSED", 2, 0x3F, true, 1, 0},
    };
    // Each case installs a server of its own, and the expected request counts are per case, not
    // running totals.
    for (const Case &c : cases) {
        VirtualServer s;
        s.fullSensor(c.name).number(0x40).type(0x01).readingType(0x01).thresholds(
            {0x3F, 1, 2, 3, 4, 5, 6});
        attach(std::move(s));
        auto sdr = cached(vplatform::server().sensor(c.name));
        // Only the test's copy of the record is changed, not the server's: the service must go by
        // the bytes it is handed. Clearing 0x0C first removes the old access bits; access 2 then
        // becomes 0x08.
        sdr[11] = static_cast<uint8_t>((sdr[11] & ~0x0C) | (c.access << 2));
        sdr[18] = c.readable;
        if (c.refused)
            vplatform::scriptIpmi(0x04, 0x27, vplatform::IpmiReply::completion(0xC1));
        // Starting at 0xFF proves that a mask of 0 was written by the call and not merely left
        // over.
        uint8_t mask = 0xFF, values[CSSD_THRESHOLD_VALUE_BLOCK];
        char texts[CSSD_THRESHOLD_TEXT_BLOCK];
        ASSERT_EQ(CSDDGetSensorThresholds(sdr.data(), &mask, values, texts, 0, 0), 0) << c.name;
        EXPECT_EQ(vplatform::ipmiCalls(0x04, 0x27).size(), c.requests) << c.name;
        EXPECT_EQ(mask, c.mask) << c.name;
        // The raw thresholds are 1 to 6 with default factors, so slot i reads i + 1. Mask 0x09
        // gives "1.00" in slot 0, "4.00" in slot 3 and "N/A" elsewhere.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::string(texts + 1 + size_t{32} * i),
                      (c.mask >> i & 1) ? std::to_string(i + 1) + ".00" : "N/A")
                << c.name << " " << i;
    }
}

}  // namespace
