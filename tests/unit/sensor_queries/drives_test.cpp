// The drive slot query: names, reading types, the order of sensors of one drive,
// the capacity rule and the failures that leave the response untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"
#include "service_override.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensor_test::serviceHooks;
namespace reading_type = gsensor::sdr::reading_type;
namespace sensor_type = gsensor::sdr::sensor_type;

// Runs the drive query DisksInfoGet against a simulated server and checks the status, the length
// word, the response bytes and the printed text. A test installs its sensors through the fixture,
// calls drives(), which fills the outputs with marker values before the call, and compares what
// comes back. The response is a signed highest drive number followed by one 32-bit word for each
// of the drives 0 to 32, so 4 + 4 * 33 = 136 bytes. The library's sensor table outlives a call, so
// tests that install several servers in a loop reset the library state before each one.
constexpr size_t kRecord = sizeof(DriveStatusRecord);

// The outcome of one query. The accessors don't check the status, and after a failure they would
// read the 0xAB filling as numbers, so tests assert the status before they use them.
struct Drives {
    int32_t status;
    uint32_t len;
    std::vector<uint8_t> resp;
    std::string out;

    int32_t highest() const { return static_cast<int32_t>(word32(0)); }
    // The words start behind the four bytes of the highest number: drive 3 is read at 4 + 4 * 3 =
    // 16.
    uint32_t word(unsigned drive) const { return word32(4 + 4 * drive); }
    // The bytes are put together lowest first, so the expected values hold for the little-endian
    // layout whatever the alignment of the buffer.
    uint32_t word32(size_t at) const {
        return static_cast<uint32_t>(resp[at] | (resp[at + 1] << 8) | (resp[at + 2] << 16) |
                                     (resp[at + 3] << 24));
    }
};

// The capacity is only what the library is told. The buffer keeps its full size, so a test can
// claim 0 or UINT32_MAX bytes without changing the memory behind the pointer.
Drives drives(uint32_t capacity = kRecord) {
    // 0xDEAD and 0xAB mark what was not written. The eight bytes beyond the record reveal a write
    // past its end.
    Drives d{0, 0xDEAD, std::vector<uint8_t>(kRecord + 8, 0xAB), {}};
    gsensor_test::StdoutCapture stdoutCapture;
    d.status = DisksInfoGet(&d.len, capacity, nullptr, d.resp.data());
    d.out = stdoutCapture.finish();
    return d;
}

// Must match the size and filling used in drives(), because the comparison of vectors covers both.
const std::vector<uint8_t> kUntouched(kRecord + 8, 0xAB);

// A refused or failed query leaves the length word and the response as they were.
void expectNothingWritten(const Drives &d) {
    EXPECT_EQ(d.len, 0xDEADu);
    EXPECT_EQ(d.resp, kUntouched);
}

// One drive-slot (or other) sensor of a test server.
struct DriveSensor {
    // The sensor type comes last and has a default, so three values describe a drive slot sensor
    // and a fourth, such as 0x25, makes it another type.
    const char *name;
    uint8_t readingType;
    uint16_t state;
    uint8_t sensorType = sensor_type::kDriveSlot;
};

// Derives from the override fixture because one test replaces the service's dynamic reading
// through serviceHooks().
class DrivesTest : public gsensor_test::ServiceOverrideTest {
protected:
    void install(const std::vector<DriveSensor> &sensors) {
        vplatform::VirtualServer s;
        // A sensor of another type first, so that drive sensors are not at index 0.
        s.fullSensor("INLET_TEMP").number(0x10).type(0x01).readingType(0x01).reading(22);
        // Numbers follow the order of the list, 0x40 for the first sensor, 0x41 for the second.
        // The state text test finds its texts by these numbers, so the start value and the order
        // must stay.
        uint8_t number = 0x40;
        for (const DriveSensor &d : sensors) {
            s.fullSensor(d.name)
                .number(number++)
                .entity(0x04, 1)
                .type(d.sensorType)
                .readingType(d.readingType)
                .readingMask(0x01FF)
                .state(d.state);
        }
        vplatform::install(std::move(s));
    }

    // Every expected word; drives not named are 0.
    static void expectWords(const Drives &d, const std::map<unsigned, uint32_t> &words) {
        // Going through all slots, not just the named ones, also catches a word set for the wrong
        // drive.
        for (unsigned k = 0; k < GSENSOR_DRIVE_SLOTS; ++k) {
            auto it = words.find(k);
            EXPECT_EQ(d.word(k), it == words.end() ? 0u : it->second) << "drive " << k;
        }
        // The byte right behind the record must still hold the filling.
        EXPECT_EQ(d.resp[kRecord], 0xAB);
    }
};

TEST_F(DrivesTest, NoDriveSlotSensorGivesMinusOneAndZeroWords) {
    install({{"PSU1_STATUS", reading_type::kSensorSpecific, 0x0001, 0x08}});
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    EXPECT_EQ(d.len, kRecord);
    // Compared as raw bytes: the highest number is a signed -1, which must not be mistaken for
    // drive 0 with an empty word.
    EXPECT_EQ(std::vector<uint8_t>(d.resp.begin(), d.resp.begin() + 4),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    expectWords(d, {});
    EXPECT_EQ(d.out, "");
    // The attach count is back at zero, so the query has released the attachment it made.
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// One sensor with the drive its name stands for and the word expected there. The drive is expected
// as the highest number too.
struct OneDriveCase {
    const char *what;
    DriveSensor sensor;
    unsigned drive;
    uint32_t word;
};

class OneDrive : public DrivesTest, public ::testing::WithParamInterface<OneDriveCase> {};

TEST_P(OneDrive, SetsTheWordOfTheNamedDrive) {
    const OneDriveCase &c = GetParam();
    install({c.sensor});
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    EXPECT_EQ(d.len, kRecord);
    // Holds even where the expected word is 0, as for the on-line LED: a sensor that was read
    // counts its drive although it sets no bit.
    EXPECT_EQ(d.highest(), static_cast<int32_t>(c.drive));
    expectWords(d, {{c.drive, c.word}});
    EXPECT_EQ(d.out, "");
}

// The words are made of three bits: 1 comes with any status or presence reading, 2 with a present
// or inserted drive, 4 with a failure or LED fault. A failed drive therefore gives 1 + 2 + 4 = 7,
// an inserted one 1 + 2 = 3, and a degraded LED alone 4.
INSTANTIATE_TEST_SUITE_P(
    Sensors, OneDrive,
    ::testing::Values(
        // Sensor-specific: offset 0 "present", offset 1 "failed" (the worst wins).
        OneDriveCase{"failed", {"HDD3", reading_type::kSensorSpecific, 0x0003}, 3, 7},
        OneDriveCase{"present", {"HDD3", reading_type::kSensorSpecific, 0x0001}, 3, 3},
        OneDriveCase{"empty slot", {"HDD3", reading_type::kSensorSpecific, 0x0000}, 3, 1},
        OneDriveCase{"other state", {"HDD3", reading_type::kSensorSpecific, 0x0004}, 3, 1},
        // Presence: offset 1 "inserted", offset 0 "removed".
        OneDriveCase{"inserted", {"HDD_5", reading_type::kPresence, 0x0002}, 5, 3},
        OneDriveCase{"removed", {"HDD_5", reading_type::kPresence, 0x0001}, 5, 1},
        // LED: only the fault bit, and only when degraded.
        OneDriveCase{"degraded LED", {"HDD2_FAULT", reading_type::kOem, 0x0222}, 2, 4},
        OneDriveCase{"on-line LED", {"HDD2_FAULT", reading_type::kOem, 0x0111}, 2, 0},
        OneDriveCase{"LED of no fault state", {"HDD2_LED", reading_type::kOem, 0x0322}, 2, 0},
        // Name forms: "HDD%d", then "HDD_%d"; the rest of the name does not matter.
        OneDriveCase{"first drive", {"HDD0", reading_type::kSensorSpecific, 0x0001}, 0, 3},
        OneDriveCase{"last drive", {"HDD32", reading_type::kSensorSpecific, 0x0001}, 32, 3},
        OneDriveCase{"suffix", {"HDD7_STATUS", reading_type::kSensorSpecific, 0x0001}, 7, 3},
        OneDriveCase{"underscore", {"HDD_12", reading_type::kSensorSpecific, 0x0003}, 12, 7},
        OneDriveCase{"leading zero", {"HDD_07", reading_type::kPresence, 0x0002}, 7, 3}));

// The state 0x0003 would give the word 7 if a name were accepted, so a wrong match shows up in the
// words as well as in the highest number.
TEST_F(DrivesTest, NamesThatAreNoDriveNumberAreIgnored) {
    // Matching is case-sensitive and starts at the first character. Negative numbers are ignored
    // like missing ones, whereas a number above 32 makes the whole query fail.
    for (const char *name : {"XHDD1", "hdd1", "Hdd1", "HDD-1", "HDD_-2", "HDD", "HDD_", "HDDX1",
                             "HDD__1", "DISK_HDD1"}) {
        SCOPED_TRACE(name);
        // The table is built once and then kept, so without a reset a later round could be
        // answered from the sensors of an earlier one.
        gsensor_test::resetLibraryState();
        install({{name, reading_type::kSensorSpecific, 0x0003}});
        Drives d = drives();
        ASSERT_EQ(d.status, STATUS_OK);
        EXPECT_EQ(d.highest(), -1);
        expectWords(d, {});
    }
}

TEST_F(DrivesTest, OnlyDriveSlotSensorsCount) {
    // An entity-presence sensor named like a drive is monitored, but no drive slot.
    install({{"HDD1", reading_type::kPresence, 0x0002, 0x25},
             {"HDD2", reading_type::kSensorSpecific, 0x0001}});
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    EXPECT_EQ(d.highest(), 2);
    expectWords(d, {{2, 3}});
}

// Sensors are applied in table order, which makes the result depend on it. An LED fault sets 4 and
// a following status overwrites it with 3; the other way round the LED adds its bit, 3 | 4 = 7.
// Likewise an inserted reading of 3 is lost to a later empty status of 1, but merges with an
// earlier one, 1 | 3 = 3.
TEST_F(DrivesTest, SensorSpecificStatusReplacesTheWordAndTheOthersAddToIt) {
    struct {
        const char *what;
        std::vector<DriveSensor> sensors;
        uint32_t word;
    } cases[] = {
        {"LED fault then status: lost",
         {{"HDD1_LED", reading_type::kOem, 0x0222}, {"HDD1", reading_type::kSensorSpecific, 1}},
         3},
        {"status then LED fault: kept",
         {{"HDD1", reading_type::kSensorSpecific, 1}, {"HDD1_LED", reading_type::kOem, 0x0222}},
         7},
        {"presence then status: replaced",
         {{"HDD_1", reading_type::kPresence, 0x0002},
          {"HDD1", reading_type::kSensorSpecific, 0x0000}},
         1},
        {"status then presence: merged",
         {{"HDD1", reading_type::kSensorSpecific, 0x0000},
          {"HDD_1", reading_type::kPresence, 0x0002}},
         3},
        {"failed, then a later status of the same drive",
         {{"HDD1", reading_type::kSensorSpecific, 0x0003},
          {"HDD1_B", reading_type::kSensorSpecific, 0x0001}},
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gsensor_test::resetLibraryState();
        install(c.sensors);
        Drives d = drives();
        ASSERT_EQ(d.status, STATUS_OK);
        EXPECT_EQ(d.highest(), 1);
        expectWords(d, {{1, c.word}});
    }
}

TEST_F(DrivesTest, StateTextsCompareWithoutRegardToCase) {
    install({{"HDD1", reading_type::kSensorSpecific, 0},
             {"HDD2", reading_type::kSensorSpecific, 0},
             {"HDD_3", reading_type::kPresence, 0},
             {"HDD4", reading_type::kSensorSpecific, 0},
             {"HDD_5", reading_type::kPresence, 0}});
    // Keyed by sensor number, 0x40 being HDD1 and 0x44 HDD_5. The last two texts are near misses:
    // a trailing space and a mere beginning of "inserted".
    const std::map<int, const char *> texts = {
        {0x40, "Failed"}, {0x41, "PRESENT"}, {0x42, "Inserted"}, {0x43, "failed "}, {0x44, "in"}};
    // The hook reports state word 0 for every sensor, so differences between the drives can come
    // from the texts alone. It holds a reference to the local map and must not be called once this
    // test has returned.
    serviceHooks().dynamicInfo = [&texts](const uint8_t *, uint32_t *, uint16_t *stateWord,
                                          uint16_t *, char *readingText, uint16_t *stateLen,
                                          char *stateText, uint16_t *, int sensorNumber) {
        *stateWord = 0;
        readingText[0] = '\0';
        auto it = texts.find(sensorNumber);
        // The incoming length serves as the room in the text buffer. A text that filled it
        // completely would be left without a terminator, so the texts must stay shorter.
        std::strncpy(stateText, it == texts.end() ? "" : it->second, *stateLen);
        return 0;
    };
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    EXPECT_EQ(d.highest(), 5);
    // The near misses end up as 1, like an empty slot, which shows that the whole text is compared
    // and only case is disregarded.
    expectWords(d, {{1, 7}, {2, 3}, {3, 3}, {4, 1}, {5, 1}});
}

TEST_F(DrivesTest, OtherReadingTypePrintsTheSkippingLineButCountsTheDrive) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}, {"HDD4", 0x01, 0x0000}});
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    EXPECT_EQ(d.out, "Unexpected drive sensor reading type, skipping\n");
    // Drive 4 raises the highest number although its reading type sets no bit; leaving it out of
    // the expected words demands a 0 there.
    EXPECT_EQ(d.highest(), 4);
    expectWords(d, {{1, 3}});
}

TEST_F(DrivesTest, UnreadableSensorIsSkippedAltogether) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001},
             {"HDD6", reading_type::kSensorSpecific, 0x0003}});
    // The sensor must exist before it can be told to refuse, so this follows install().
    vplatform::server().sensor("HDD6").refuseReading();
    Drives d = drives();
    ASSERT_EQ(d.status, STATUS_OK);
    // Unlike a sensor with an unexpected reading type, one that can't be read doesn't raise the
    // highest number: it stays at 1, not 6.
    EXPECT_EQ(d.highest(), 1);
    expectWords(d, {{1, 3}});
}

TEST_F(DrivesTest, DriveAboveThirtyTwoFailsWithNothingWritten) {
    // 33 is the first number without a word, as its offset 4 + 4 * 33 = 136 is the end of the
    // record. The long number fits no integer type and must be refused as well, not end up as some
    // valid drive.
    for (const char *name : {"HDD33", "HDD_40", "HDD99999999999999999999"}) {
        SCOPED_TRACE(name);
        gsensor_test::resetLibraryState();
        // A valid drive comes first, so the failure strikes after a word has already been worked
        // out, and even that one must not reach the response.
        install({{"HDD1", reading_type::kSensorSpecific, 0x0001},
                 {name, reading_type::kSensorSpecific, 0x0001}});
        Drives d = drives();
        EXPECT_EQ(d.status, STATUS_SIZE_MISMATCH);
        expectNothingWritten(d);
        EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
    }
}

TEST_F(DrivesTest, LedFaultTextGoesIntoTheSensorsEntry) {
    install({{"HDD2_LED", reading_type::kOem, 0x0222}});
    // Called for its effect on the library's table, which is inspected next.
    ASSERT_EQ(drives().status, STATUS_OK);
    // The inlet sensor takes entry 0, so the LED is entry 1 of two.
    ASSERT_EQ(activeSensors, 2);
    EXPECT_STREQ(activeSensorTable[1].info.state.led.ledFaultStateText, "Degraded");
}

TEST_F(DrivesTest, OnlyTheWholeRecordsCapacityIsAccepted) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}});
    // 135 and 137 are one byte off the record size of 136. More room than needed is refused just
    // like too little.
    for (uint32_t capacity : {0u, 1u, 4u, 135u, 137u, 16448u, UINT32_MAX}) {
        SCOPED_TRACE(capacity);
        Drives d = drives(capacity);
        EXPECT_EQ(d.status, STATUS_INVALID_ARGUMENT);
        expectNothingWritten(d);
    }
    uint8_t resp[kRecord];
    uint32_t len = 0;
    // The capacity is right in both calls, so the null pointer alone causes the refusal.
    EXPECT_EQ(DisksInfoGet(nullptr, kRecord, nullptr, resp), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(DisksInfoGet(&len, kRecord, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    // Refused calls neither attach nor build.
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDAttach).empty());
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDDetach).empty());
    EXPECT_EQ(activeSensors, 0);

    // The refusals leave nothing behind that would stop a correct call.
    EXPECT_EQ(drives(kRecord).status, STATUS_OK);
}

TEST_F(DrivesTest, FailedTableBuildFailsWithNothingWritten) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}});
    vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
    Drives d = drives();
    // The scripted 5 isn't passed on: a failing sdr_init is answered with the general
    // STATUS_FAILED.
    EXPECT_EQ(d.status, STATUS_FAILED);
    expectNothingWritten(d);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// A refused call attached nothing and ends no attachment of another caller.
TEST_F(DrivesTest, RefusedCallLeavesAnotherCallersAttachment) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}});
    // Stands for the other caller, and brings the attach count to 1 before the refused query.
    CSSDAPIAttach();
    Drives d = drives(kRecord - 1);
    EXPECT_EQ(d.status, STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 1);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::CSDDDetach).empty());
    // Balances the attach above, so the count doesn't stay raised after the test.
    CSSDAPIDetach();
}

// A build that fails with a result of its own (here the last selection call's 7)
// is answered with that result, not STATUS_FAILED.
TEST_F(DrivesTest, FailedTableBuildPassesItsOwnResultOn) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}});
    vplatform::scriptResult(vplatform::Fn::CSDDGetSensorsTobeMonitored, 7, 64);
    Drives d = drives();
    EXPECT_EQ(d.status, 7);
    expectNothingWritten(d);
    // No sensors remain counted as active after the failed build.
    EXPECT_EQ(activeSensors, 0);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

TEST_F(DrivesTest, TableIsBuiltOnceAndReadFreshOnEveryCall) {
    install({{"HDD1", reading_type::kSensorSpecific, 0x0001}});
    ASSERT_EQ(drives().word(1), 3u);
    // Changes the state behind the existing table, without a reset. The word must go from 3 to 7
    // on the next call.
    vplatform::server().sensor("HDD1").state(0x0003);
    Drives d = drives();
    EXPECT_EQ(d.word(1), 7u);
    // Still 1 after two queries: the second one used the table of the first and only read the
    // sensors again.
    EXPECT_EQ(G_ulActiveTblChanged, 1u);
}

}  // namespace
