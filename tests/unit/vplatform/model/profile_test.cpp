// Server profiles: every keyword, and errors that name their line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using vplatform::Bytes;
using vplatform::RecordKind;
using vplatform::VirtualServer;

// Reads server profiles from text and files and checks the records, settings, warnings and error
// messages that come out. The first tests parse text in memory; later ones write profiles, binary
// SDR dumps and state files under temporary paths and load them back. Refused input is expected to
// throw, and the message is searched for a fragment such as the line number or the byte offset.
// The state file tests save BMC settings from one server and load them into a fresh one.
TEST(Profile, ParsesRecordsAndSettings) {
    const VirtualServer s = VirtualServer::fromProfileText(R"(
# a comment, then records
full CPU1_TEMP number=0x10 entity=3.1 type=1 event=1 unit=1 m=-2 b=5 rexp=-1 bexp=2 format=2 readable=0x3F thresholds=1,2,3,4,5,6 reading=45 state=0x08 flags=0xC0 ignore=1
compact "HDD SLOT" number=0x40 type=0x0D event=0x6F share=3 states=1,2,0x201 mask=0x0003
eventonly EVT number=0x60 packed=1
fru PSU1 entity=10.1 device=3 id=100
mc BMC owner=0x20
raw 0x05 00 51 C0 01 AA
full SEL unavailable=1   # trailing comment
device id=0x21 revision=3 fwmajor=4 fwminor=0x25 ipmi=0x02 manufacturer=0x00A2B3 product=0x1234 aux=01:02:03:04 aux_present=0
bmc restore=1 restoremask=0x07 fanpolicy=2 esr=7
power current=1 min=2 max=3 average=4 timestamp=5 period=6 state=7 actions=8 limit=9 correction=10 sampling=11 active=1
pwrcap activation=01020304 bounds=0x1122 status=AA data=BBCC
dimm DIMM_A1 capacity="32 GB"
dimm DIMM_A2
)");
    ASSERT_EQ(s.records().size(), 7u);
    const auto &cpu = s.records()[0];
    EXPECT_EQ(cpu.kind(), RecordKind::FullSensor);
    EXPECT_EQ(cpu.numberValue(), 0x10);
    EXPECT_EQ(cpu.readingValue(), 45);
    EXPECT_EQ(cpu.stateValue(), 0x08);
    EXPECT_EQ(cpu.statusFlagsValue(), 0xC0);
    const Bytes r = cpu.sdrBytes();
    EXPECT_EQ(r[8], 3);
    EXPECT_EQ(r[9], 1);
    EXPECT_EQ(r[11] & 0x80, 0x80);
    // Format 2 sits in the top two bits: 2 << 6 = 0x80.
    EXPECT_EQ(r[20], 0x80);
    EXPECT_EQ(r[21], 1);
    // M is a ten-bit two's complement number: -2 is 0x3FE, with 0xFE in this byte and the two high
    // bits at the top of the next, giving 0xC0.
    EXPECT_EQ(r[24], 0xFE);  // M -2
    EXPECT_EQ(r[25], 0xC0);
    EXPECT_EQ(r[26], 5);
    // Both exponents are four-bit two's complement: -1 is 0xF in the high half, and 2 fills the
    // low half.
    EXPECT_EQ(r[29], 0xF2);
    EXPECT_EQ(r[18], 0x3F);
    // The record keeps the thresholds from the upper non-recoverable one down to the lower
    // non-critical one, the reverse of the profile's order.
    EXPECT_EQ((Bytes(r.begin() + 36, r.begin() + 42)), (Bytes{6, 5, 4, 3, 2, 1}));

    const auto &hdd = s.records()[1];
    EXPECT_EQ(hdd.name(), "HDD SLOT");
    EXPECT_EQ(hdd.shareCountValue(), 3);
    EXPECT_EQ(hdd.stateValue(0), 1);
    EXPECT_EQ(hdd.stateValue(2), 0x201);
    EXPECT_EQ(s.records()[2].sdrBytes()[16] & 0xC0, 0x80);  // 6-bit name
    EXPECT_EQ(s.records()[3].recordIdValue(), 100);
    EXPECT_EQ(s.records()[3].sdrBytes()[6], 3);
    // A raw record keeps its bytes as given, including its own record ID 5.
    EXPECT_EQ(s.records()[5].sdrBytes(), (Bytes{0x05, 0x00, 0x51, 0xC0, 0x01, 0xAA}));
    EXPECT_TRUE(s.records()[6].unavailableValue());
    // Records without an id go on from the 100 of PSU1: this one is 101 and the next 102, although
    // the raw record with ID 5 stands between them.
    EXPECT_EQ(s.records()[4].recordIdValue(), 101);
    EXPECT_EQ(s.records()[6].recordIdValue(), 102);

    EXPECT_EQ(s.deviceId().deviceId, 0x21);
    EXPECT_EQ(s.deviceId().manufacturerId, 0x00A2B3u);
    EXPECT_EQ(s.deviceId().auxRevision[3], 4);
    // aux_present=0 clears the flag, but the bytes given on the same line are kept.
    EXPECT_FALSE(s.deviceId().withAuxRevision);
    EXPECT_EQ(s.bmc().restorePolicy, 1);
    EXPECT_EQ(s.bmc().fanPolicy, 2);
    EXPECT_EQ(s.bmc().esrCapabilities, 7);
    EXPECT_EQ(s.bmc().power.samplingPeriod, 11);
    EXPECT_EQ(s.bmc().power.limitActive, 1);
    const auto &cap = s.bmc().powerCap;
    EXPECT_EQ(cap.activationStatus[3], 4);
    EXPECT_EQ(cap.capBounds[1], 0x22);
    EXPECT_EQ(cap.capBounds[2], 0);  // the rest cleared
    EXPECT_EQ(cap.controlStatus[0], 0xAA);
    EXPECT_EQ(cap.controlData[1], 0xCC);
    ASSERT_EQ(s.bmc().dimms.size(), 2u);
    EXPECT_EQ(s.bmc().dimms[0].capacity, "32 GB");
    EXPECT_EQ(s.bmc().dimms[1].capacity, "Not Installed");
}

TEST(Profile, ErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *mentions;
    };
    const Case cases[] = {
        {"\nsensor X", "line 2: unknown keyword 'sensor'"},
        {"full X colour=red", "line 1: unknown key 'colour'"},
        {"full X number=0x100", "out of range"},
        {"full X number=12abc", "bad number"},
        {"full X m=600", "m takes"},
        {"full X thresholds=1,2,3", "thresholds takes"},
        {"full X entity=3", "entity takes"},
        {"full X ignore=2", "takes 0 or 1"},
        {"full \"X", "unterminated quote"},
        {"full", "needs a NAME"},
        {"full X number", "expected key=value"},
        {"raw 01 00 51", "shorter than"},
        {"\n\nraw 01 00 51 C0 02 AA",
         "line 3: raw record's length byte says 2 body bytes, the line gives 1"},
        {"raw 01 00 51 C0 00 AA BB", "says 0 body bytes, the line gives 2"},
        {"set NOBODY reading=1", "no record named 'NOBODY'"},
        {"full A number=5\nset number=6 reading=1", "line 2: no sensor number 0x06"},
        {"full A number=5\nset A thresholds=1,2,3,4,5,6", "set takes reading"},
        {"full A number=5\nset A", "names no reading"},
        {"sdrdump", "sdrdump takes one FILE"},
        {"sdrdump /no/such/dump", "line 1: cannot read SDR dump /no/such/dump"},
        {"raw 01 0", "odd number"},
        {"pwrcap activation=0102030405", "at most 4 bytes"},
        {"device aux=01:02", "four bytes"},
        {"bmc restore=3", "restore takes"},
        {"dimm DIMM_A1 size=1", "unknown key 'size'"},
        // Record IDs name one record each: a second would make the chain loop.
        {"full A id=3\nfull B id=3",
         "line 2: record ID 0x0003 is already used by the record of line 1"},
        {"full A\n\nraw 01 00 51 C0 00", "line 3: record ID 0x0001 is already used"},
        {"full A id=9\ncompact B id=2\nfru C id=9", "line 3: record ID 0x0009"},
        {"full A id=0xFFFF", "line 1: record ID 0xFFFF marks the end of the repository"},
        {"full A id=0xFFFE\nfull B", "line 2: record ID 0xFFFF marks the end"},
        {"full A\nfull B id=0", "line 2: record ID 0x0000 asks for the first record"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        try {
            VirtualServer::fromProfileText(text);
            // Reached when the text was taken without an error. Catching std::invalid_argument
            // alone lets another exception type fail the test.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.text << " -> " << e.what();
        }
    }
}

// The first record may have record ID 0x0000 (some BMCs count from there), and
// the record after it then takes 0x0001.
TEST(Profile, FirstRecordMayHaveRecordIdZero) {
    // ID 0 is accepted here because the record is the first; the error cases above refuse it for a
    // second record.
    const VirtualServer s = VirtualServer::fromProfileText("raw 00 00 51 C0 00\nfull A\n");
    ASSERT_EQ(s.records().size(), 2u);
    EXPECT_EQ(s.records()[0].recordIdValue(), 0x0000);
    EXPECT_EQ(s.records()[1].recordIdValue(), 0x0001);
}

TEST(Profile, DefaultServerReadsTheProfileDirectoryAndFallsBackWithoutIt) {
    const char *saved = std::getenv("GSENSOR_PROFILE_DIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    const std::string dir = testing::TempDir();
    { std::ofstream(dir + "/default.profile") << "full ONLY_ME number=7\n"; }
    setenv("GSENSOR_PROFILE_DIR", dir.c_str(), 1);
    VirtualServer fromFile = VirtualServer::defaultServer();
    ASSERT_EQ(fromFile.records().size(), 1u);
    EXPECT_EQ(fromFile.records()[0].name(), "ONLY_ME");

    // A directory without a profile is no error: the built-in server takes over, recognised by its
    // SEL_FULLNESS sensor.
    setenv("GSENSOR_PROFILE_DIR", (dir + "/no-such-dir").c_str(), 1);
    VirtualServer builtIn = VirtualServer::defaultServer();
    EXPECT_NE(builtIn.find("SEL_FULLNESS"), nullptr);

    // An unset variable has to be unset again; setting it to an empty string would leave a
    // different state for later tests.
    if (saved != nullptr) {
        setenv("GSENSOR_PROFILE_DIR", keep.c_str(), 1);
    } else {
        unsetenv("GSENSOR_PROFILE_DIR");
    }
    // A file asked for by name has no such fallback.
    EXPECT_THROW(VirtualServer::fromProfileFile(dir + "/no-such-file"), std::runtime_error);
}

}  // namespace

namespace {

TEST(Profile, ShippedDefaultProfileParses) {
    const vplatform::VirtualServer s = vplatform::VirtualServer::defaultServer();
    EXPECT_GT(s.records().size(), 10u);
    EXPECT_FALSE(s.bmc().dimms.empty());
}

}  // namespace

namespace {

using vplatform::Sensor;

using gsensor_test::defaultDump;
using gsensor_test::messageOf;
using gsensor_test::tempPath;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read right away. Binary mode keeps the bytes of an SDR dump as they are.
void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ProfileFile, RefusesWhatIsNoProfileBeforeReadingItWhole) {
    const std::string big = tempPath("big.profile");
    writeFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), 5 << 20), 0);  // sparse: 5 MiB of nothing
    const std::string empty = tempPath("empty.profile");
    writeFile(empty, " \n\n");
    struct Case {
        std::string path;
        const char *mentions;
    };
    // /dev/zero never ends and has no useful size, so the limit has to hold while reading and not
    // just against the size the file system reports.
    const Case cases[] = {
        {"/dev/zero", "profile /dev/zero is larger than 4 MiB"},
        {big, "is larger than 4 MiB (5242880 bytes)"},
        {testing::TempDir(), "is a directory"},
        {empty, "is empty"},
        {tempPath("missing.profile"), "cannot read profile"},
    };
    for (const Case &c : cases) {
        const std::string what = messageOf([&] { VirtualServer::fromProfileFile(c.path); });
        EXPECT_NE(what.find(c.mentions), std::string::npos) << c.path << " -> " << what;
    }
}

TEST(ProfileLimits, WarnsOfRecordsAndSensorsTheLibraryDrops) {
    // 520 records: sensors 0..254 in full records, then compact ones of 1.
    std::string text;
    // The first 300 lines are full sensors and the other 220 are FRU records. Numbers repeat from
    // 256 on, and the owner changes to 0x22 there, so the repeats are not reported as clashes and
    // just the two limit warnings remain.
    for (int i = 0; i < 520; ++i) {
        text += (i < 300 ? "full S" : "fru F") + std::to_string(i) +
                (i < 300 ? " number=" + std::to_string(i % 256) +
                               " owner=" + std::to_string(i < 256 ? 0x20 : 0x22)
                         : std::string()) +
                "\n";
    }
    const VirtualServer s = VirtualServer::fromProfileText(text);
    ASSERT_EQ(s.records().size(), 520u);
    ASSERT_EQ(s.warnings().size(), 2u);
    EXPECT_EQ(s.warnings()[0],
              "520 records: the SDR cache keeps 511, so the 9 records from 'F511' (line 512) on "
              "are dropped");
    EXPECT_EQ(s.warnings()[1],
              "300 sensors: the active sensor table keeps at most 255, so sensors from 'S255' "
              "(line 256) on are dropped");
}

TEST(ProfileLimits, ReportsSensorNumbersGivenTwice) {
    const VirtualServer s = VirtualServer::fromProfileText(
        "full A number=5\n"
        "full B number=5 lun=1\n"          // another LUN: no clash
        "compact C number=3 share=4\n"     // 3..6 meets A at 5
        "raw 09 00 51 01 03 20 00 03\n");  // a raw record using 3
    ASSERT_EQ(s.warnings().size(), 2u);
    EXPECT_EQ(s.warnings()[0],
              "sensor number 0x05 of 'C' (line 3) is already used by 'A' (line 1)");
    // The raw record has no name to show, so the message gives its record ID 0x0009 instead.
    EXPECT_EQ(s.warnings()[1],
              "sensor number 0x03 of record 0x0009 (line 4) is already used by 'C' (line 3)");
}

TEST(ProfileLimits, ShippedDefaultProfileGivesNoWarning) {
    EXPECT_EQ(VirtualServer::defaultServer().warnings(), std::vector<std::string>{});
}

TEST(SdrDump, ReplaysEveryRecordWithThresholdsAndSetReadings) {
    VirtualServer original = VirtualServer::defaultServer();
    const Bytes dump = defaultDump();
    writeFile(tempPath("server.sdr"), std::string(dump.begin(), dump.end()));
    // The dump is named without a directory and has to be found beside the profile. The set lines
    // work on records from the dump, one chosen by name and one by sensor number.
    writeFile(tempPath("replay.profile"),
              "sdrdump server.sdr\n"
              "set P1_TEMP_SENS reading=91 state=0x18\n"
              "set number=0x07 unavailable=1\n"
              "power limit=350\n");
    const VirtualServer replay = VirtualServer::fromProfileFile(tempPath("replay.profile"));
    ASSERT_EQ(replay.records().size(), original.records().size());
    for (size_t i = 0; i < replay.records().size(); ++i) {
        // Replayed records are all of the raw kind, yet names, numbers and thresholds can still be
        // looked up in them.
        EXPECT_EQ(replay.records()[i].kind(), RecordKind::Raw);
        EXPECT_EQ(replay.records()[i].sdrBytes(), original.records()[i].sdrBytes()) << i;
        EXPECT_EQ(replay.records()[i].recordIdValue(), original.records()[i].recordIdValue());
    }
    VirtualServer copy = replay;
    const Sensor *temp = copy.findByNumber(0x05);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->readingValue(), 91);
    EXPECT_EQ(temp->stateValue(), 0x18);
    const auto &t = temp->thresholdsValue();
    const auto &want = original.sensor("P1_TEMP_SENS").thresholdsValue();
    // A fixed value on the original side, so that two servers without thresholds would not pass as
    // equal.
    EXPECT_EQ(want.readableMask, 0x38);
    EXPECT_EQ(t.readableMask, want.readableMask);
    EXPECT_EQ((std::vector<int>{t.lnc, t.lc, t.lnr, t.unc, t.uc, t.unr}),
              (std::vector<int>{want.lnc, want.lc, want.lnr, want.unc, want.uc, want.unr}));
    EXPECT_TRUE(copy.findByNumber(0x07)->unavailableValue());
    EXPECT_EQ(replay.bmc().power.powerLimit, 350);
    EXPECT_EQ(VirtualServer::fromSdrDumpFile(tempPath("server.sdr")).records().size(),
              original.records().size());
}

TEST(SdrDump, RefusesTruncatedAndMalformedDumpsWithTheOffset) {
    const Bytes dump = defaultDump();
    // The fifth header byte holds the length of the body, so the first record takes that many
    // bytes plus the five of the header.
    const size_t second = dump[4] + 5u;  // offset of the second record
    Bytes badVersion = dump;
    badVersion[second + 2] = 0x00;
    struct Case {
        Bytes bytes;
        std::string mentions;
    };
    // Three bytes are less than a header, at offset 0. The second case has the first record whole
    // and ten bytes of the next, so the offset named is the start of the record that is cut, not
    // the end of the data.
    const Case cases[] = {
        {Bytes(dump.begin(), dump.begin() + 3), "truncated at offset 0 (0x0): 3 bytes left"},
        {Bytes(dump.begin(), dump.begin() + static_cast<long>(second) + 10),
         "truncated at offset " + std::to_string(second)},
        {badVersion, "record version 0x00, not 0x51"},
        {Bytes{}, "holds no records"},
    };
    for (const Case &c : cases) {
        const std::string what = messageOf([&] { VirtualServer::sdrDumpRecords(c.bytes); });
        EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
    }
    // Dropping one byte cuts the last record inside its body.
    const std::string malformed =
        messageOf([&] { VirtualServer::sdrDumpRecords(Bytes(dump.begin(), dump.end() - 1)); });
    EXPECT_NE(malformed.find("body bytes"), std::string::npos) << malformed;
    writeFile(tempPath("cut.sdr"), std::string(dump.begin(), dump.begin() + 3));
    VirtualServer s;
    EXPECT_THROW(s.addSdrDump(tempPath("cut.sdr")), std::invalid_argument);
    // A dump that is refused leaves no record behind in the server.
    EXPECT_TRUE(s.records().empty());
}

TEST(StateFile, KeepsChangedBmcStatePrivateAndReplacesItWhole) {
    // A file from an earlier run has to go, since the first load must find none.
    const std::string path = tempPath("bmc.state");
    ::unlink(path.c_str());
    VirtualServer first = VirtualServer::defaultServer();
    EXPECT_FALSE(vplatform::loadStateFile(first, path));  // no state yet
    first.bmc().power.powerLimit = 512;
    first.bmc().power.limitActive = 1;
    first.bmc().power.correctionTime = 7000;
    first.bmc().fanPolicy = 2;
    first.bmc().restorePolicy = 0;
    first.bmc().powerCap.activationStatus[0] = 0;
    first.bmc().powerCap.controlData[20] = 0x5A;
    // An existing file with other contents and mode 0644: saving has to replace both, leaving
    // nothing stale and the mode at 0600.
    writeFile(path, "stale contents\n");
    ::chmod(path.c_str(), 0644);
    vplatform::saveStateFile(first, path);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    VirtualServer next = VirtualServer::defaultServer();
    ASSERT_TRUE(vplatform::loadStateFile(next, path));
    EXPECT_EQ(next.stateText(), first.stateText());
    EXPECT_EQ(next.bmc().power.powerLimit, 512);
    EXPECT_EQ(next.bmc().powerCap.controlData[20], 0x5A);
    EXPECT_EQ(next.bmc().restorePolicy, 0);
}

TEST(StateFile, RefusesWhatIsNoStateFile) {
    const std::string bad = tempPath("bad.state");
    writeFile(bad, "bmc fanpolicy=1\nfull X number=1\n");
    struct Case {
        std::string path;
        const char *mentions;
    };
    // The first row has a valid bmc line before the refused one. The directory and /dev/zero are
    // refused for their kind and not for their contents.
    const Case cases[] = {
        {bad, "line 2: a state file holds bmc, power and pwrcap lines, not 'full'"},
        {testing::TempDir(), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
    };
    for (const Case &c : cases) {
        VirtualServer s;
        const std::string what = messageOf([&] { vplatform::loadStateFile(s, c.path); });
        EXPECT_NE(what.find(c.mentions), std::string::npos) << c.path << " -> " << what;
    }
    VirtualServer s;
    const std::string what =
        messageOf([&] { vplatform::saveStateFile(s, "/no/such/dir/bmc.state"); });
    // Saving first creates a file in the target's directory, so a missing directory fails at that
    // step.
    EXPECT_NE(what.find("cannot create a state file beside /no/such/dir/bmc.state"),
              std::string::npos)
        << what;
}

}  // namespace
