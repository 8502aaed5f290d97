// Server profiles: every keyword, and errors that name their line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vplatform/vplatform.hpp"

namespace {

using vplatform::Bytes;
using vplatform::RecordKind;
using vplatform::VirtualServer;

// One text with all record kinds and settings lines; the records are then checked by their
// position in it.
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
    // Six record keywords with "full" used twice make seven; the comment and the settings lines
    // add none.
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
    // The analog format fills bits 7 and 6: 2 << 6 = 0x80.
    EXPECT_EQ(r[20], 0x80);
    EXPECT_EQ(r[21], 1);
    EXPECT_EQ(r[24], 0xFE);  // M -2
    // The upper two bits of the 10-bit M. For -2, which is 0x3FE, both are set, giving 0xC0.
    EXPECT_EQ(r[25], 0xC0);
    EXPECT_EQ(r[26], 5);
    // R exponent -1 as 0xF in the high half, B exponent 2 in the low half.
    EXPECT_EQ(r[29], 0xF2);
    EXPECT_EQ(r[18], 0x3F);
    // Stored from upper non-recoverable down to lower non-critical, the reverse of the order in
    // the profile.
    EXPECT_EQ((Bytes(r.begin() + 36, r.begin() + 42)), (Bytes{6, 5, 4, 3, 2, 1}));

    const auto &hdd = s.records()[1];
    // Quotes let a name contain a space, which would otherwise end it.
    EXPECT_EQ(hdd.name(), "HDD SLOT");
    EXPECT_EQ(hdd.shareCountValue(), 3);
    EXPECT_EQ(hdd.stateValue(0), 1);
    // Each of the three shared sensors has its own state, and 0x201 shows that it is wider than a
    // byte.
    EXPECT_EQ(hdd.stateValue(2), 0x201);
    EXPECT_EQ(s.records()[2].sdrBytes()[16] & 0xC0, 0x80);  // 6-bit name
    EXPECT_EQ(s.records()[3].recordIdValue(), 100);
    EXPECT_EQ(s.records()[3].sdrBytes()[6], 3);
    EXPECT_EQ(s.records()[5].sdrBytes(), (Bytes{0x05, 0x00, 0x51, 0xC0, 0x01, 0xAA}));
    EXPECT_TRUE(s.records()[6].unavailableValue());
    // Automatic IDs go on from the highest so far: 100 was given to the fru line, so mc gets 101.
    // The raw record's own ID, 5, does not lower the count, and the last record gets 102.
    EXPECT_EQ(s.records()[4].recordIdValue(), 101);
    EXPECT_EQ(s.records()[6].recordIdValue(), 102);

    EXPECT_EQ(s.deviceId().deviceId, 0x21);
    EXPECT_EQ(s.deviceId().manufacturerId, 0x00A2B3u);
    EXPECT_EQ(s.deviceId().auxRevision[3], 4);
    // Only the flag is off; the auxiliary bytes themselves are kept.
    EXPECT_FALSE(s.deviceId().withAuxRevision);
    EXPECT_EQ(s.bmc().restorePolicy, 1);
    EXPECT_EQ(s.bmc().fanPolicy, 2);
    EXPECT_EQ(s.bmc().esrCapabilities, 7);
    EXPECT_EQ(s.bmc().power.samplingPeriod, 11);
    EXPECT_EQ(s.bmc().power.limitActive, 1);
    const auto &cap = s.bmc().powerCap;
    EXPECT_EQ(cap.activationStatus[3], 4);
    // Hex strings fill the array in the order written, so 0x1122 gives 0x11 and then 0x22.
    EXPECT_EQ(cap.capBounds[1], 0x22);
    EXPECT_EQ(cap.capBounds[2], 0);  // the rest cleared
    EXPECT_EQ(cap.controlStatus[0], 0xAA);
    EXPECT_EQ(cap.controlData[1], 0xCC);
    ASSERT_EQ(s.bmc().dimms.size(), 2u);
    EXPECT_EQ(s.bmc().dimms[0].capacity, "32 GB");
    // Stands in for the capacity that the second dimm line does not give.
    EXPECT_EQ(s.bmc().dimms[1].capacity, "Not Installed");
}

TEST(Profile, ErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *mentions;
    };
    // Each fragment is enough to tell which check refused the text. The first case starts with a
    // newline, so the blank line has to be counted. Numbers are refused and not cut short: 0x100
    // is one more than a byte holds, and 12abc is not read as 12.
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
        {"raw 01 0", "odd number"},
        {"pwrcap activation=0102030405", "at most 4 bytes"},
        {"device aux=01:02", "four bytes"},
        {"bmc restore=3", "restore takes"},
        {"dimm DIMM_A1 size=1", "unknown key 'size'"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        try {
            VirtualServer::fromProfileText(text);
            // A text accepted by mistake is reported, and the loop goes on to the next case.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument &e) {
            // Only std::invalid_argument is caught, so an exception of another type fails the test
            // whatever its message says.
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.text << " -> " << e.what();
        }
    }
}

TEST(Profile, DefaultServerReadsTheProfileDirectoryAndFallsBackWithoutIt) {
    const char *saved = std::getenv("GSENSOR_PROFILE_DIR");
    // Keeps a copy, as setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    const std::string dir = testing::TempDir();
    { std::ofstream(dir + "/default.profile") << "full ONLY_ME number=7\n"; }
    // The file written above is already closed here, because its temporary stream ends with its
    // statement.
    setenv("GSENSOR_PROFILE_DIR", dir.c_str(), 1);
    VirtualServer fromFile = VirtualServer::defaultServer();
    ASSERT_EQ(fromFile.records().size(), 1u);
    EXPECT_EQ(fromFile.records()[0].name(), "ONLY_ME");

    // A directory that does not exist leads to the built-in server and not to an error.
    setenv("GSENSOR_PROFILE_DIR", (dir + "/no-such-dir").c_str(), 1);
    VirtualServer builtIn = VirtualServer::defaultServer();
    EXPECT_NE(builtIn.find("SEL_FULLNESS"), nullptr);

    // Restores the variable for the tests that follow in this process, and removes it if it was
    // not set before.
    if (saved != nullptr) {
        setenv("GSENSOR_PROFILE_DIR", keep.c_str(), 1);
    } else {
        unsetenv("GSENSOR_PROFILE_DIR");
    }
    // The fallback belongs to defaultServer() alone; a file asked for by path must exist.
    EXPECT_THROW(VirtualServer::fromProfileFile(dir + "/no-such-file"), std::runtime_error);
}

}  // namespace

namespace {

// Checks only that there is a fair number of records and at least one DIMM, so ordinary edits of
// the profile do not break it.
TEST(Profile, ShippedDefaultProfileParses) {
    const vplatform::VirtualServer s = vplatform::VirtualServer::defaultServer();
    EXPECT_GT(s.records().size(), 10u);
    EXPECT_FALSE(s.bmc().dimms.empty());
}

}  // namespace
