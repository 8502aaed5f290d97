// SDR dumps: malformed records refused with their offset, records that cannot
// be served dropped with one warning a kind, and no more held than the SDR
// cache keeps, however large the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using vplatform::Bytes;
using vplatform::SdrDumpSummary;
using vplatform::VirtualServer;

using gsensor_test::defaultDump;
using gsensor_test::messageOf;
using gsensor_test::tempPath;

std::string writeDump(const std::string &name, const Bytes &bytes) {
    std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

void append(Bytes &dump, const Bytes &record) {
    dump.insert(dump.end(), record.begin(), record.end());
}

// An OEM record without a body: the smallest record there is.
Bytes oemRecord(uint16_t id) {
    return Bytes{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, 0xC0, 0x00};
}

Bytes fullRecord(uint16_t id, const std::string &name, uint8_t number) {
    VirtualServer s;
    return s.fullSensor(name).recordId(id).number(number).type(0x01).readingType(0x01).sdrBytes();
}

TEST(SdrDumpRecords, MalformedRecordsAreRefusedWithTheirOffset) {
    Bytes longId = fullRecord(3, "X", 5);
    longId[47] = 0xCF;  // 15 bytes of ID string announced, 1 there
    Bytes afterOne = oemRecord(1);
    append(afterOne, Bytes{0x02, 0x00, 0x51, 0x02, 0x00});  // an empty compact record
    struct Case {
        const char *name;
        Bytes bytes;
        const char *mentions;
    };
    const Case cases[] = {
        {"empty full record", Bytes{0x01, 0x00, 0x51, 0x01, 0x00},
         "SDR dump malformed at offset 0 (0x0): record 0x0001 is a full sensor record of 5 "
         "bytes, shorter than the 48 bytes up to its ID string"},
        {"empty compact record second", afterOne,
         "at offset 5 (0x5): record 0x0002 is a compact sensor record of 5 bytes"},
        {"ID string past the end", longId,
         "record 0x0003 is a full sensor record of 49 bytes, too short for the 15-byte ID "
         "string it announces"},
        {"short event-only record", Bytes{0x04, 0x00, 0x51, 0x03, 0x05, 0x20, 0, 7, 0, 0},
         "record 0x0004 is a event-only sensor record of 10 bytes, shorter than the 17 bytes"},
        {"empty FRU locator", Bytes{0x05, 0x00, 0x51, 0x11, 0x00},
         "FRU device locator record of 5 bytes"},
        {"empty MC locator", Bytes{0x06, 0x00, 0x51, 0x12, 0x00},
         "management controller locator record of 5 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string what = messageOf([&] { VirtualServer::sdrDumpRecords(c.bytes); });
        EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        // From a file: refused with its path, nothing appended.
        const std::string path = writeDump("malformed.sdr", c.bytes);
        VirtualServer s;
        s.fullSensor("KEPT");
        EXPECT_THROW(s.addSdrDump(path), std::invalid_argument);
        ASSERT_EQ(s.records().size(), 1u);
        EXPECT_TRUE(s.warnings().empty());
        EXPECT_NE(messageOf([&] { VirtualServer::fromSdrDumpFile(path); }).find(path + ": "),
                  std::string::npos);
    }
    // Records of other types carry no fields the library decodes: taken as they are.
    EXPECT_EQ(VirtualServer::sdrDumpRecords(oemRecord(7)).size(), 1u);
}

// Records that could never be read, or that the library would not keep, are
// dropped; one warning for each kind names how many and the first.
TEST(SdrDumpFile, DropsWhatCannotBeServedWithOneWarningAKind) {
    Bytes past;
    for (uint16_t id = 1; id <= 600; ++id)
        append(past, oemRecord(id));
    const Bytes once = defaultDump();
    Bytes twice = once;
    append(twice, once);
    Bytes reserved = oemRecord(0x0001);
    append(reserved, oemRecord(0xFFFF));
    append(reserved, oemRecord(0x0002));
    append(reserved, oemRecord(0x0000));
    const size_t records = VirtualServer::defaultServer().records().size();

    struct Case {
        const char *name;
        Bytes bytes;
        SdrDumpSummary expected;
        std::string warning;  // after "SDR dump PATH: "
    };
    const Case cases[] = {
        {"600 records",
         past,
         {600, 511, 0, 0, 89},
         "600 records: the SDR cache keeps 511, so the 89 records from record 0x0200 (offset "
         "2555 (0x9FB)) on are dropped"},
        {"a repeated dump",
         twice,
         {2 * records, records, records, 0, 0},
         std::to_string(records) +
             " records repeat a record ID given before and are dropped, the first: record 0x0001 "
             "at offset " +
             std::to_string(once.size()) + " (0x" +
             [&] {
                 char hex[16];
                 std::snprintf(hex, sizeof hex, "%zX", once.size());
                 return std::string(hex);
             }() +
             ") repeats the record at offset 0 (0x0)"},
        {"reserved record IDs",
         reserved,
         {4, 2, 0, 2, 0},
         "2 records with the record ID 0x0000 (the first record) or 0xFFFF (the end of the "
         "repository) further on cannot be read and are dropped, the first: record 0xFFFF at "
         "offset 5 (0x5)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeDump("dropping.sdr", c.bytes);
        VirtualServer s;
        const SdrDumpSummary got = s.addSdrDump(path);
        EXPECT_EQ(got.records, c.expected.records);
        EXPECT_EQ(got.loaded, c.expected.loaded);
        EXPECT_EQ(got.repeated, c.expected.repeated);
        EXPECT_EQ(got.reserved, c.expected.reserved);
        EXPECT_EQ(got.pastCache, c.expected.pastCache);
        EXPECT_EQ(s.records().size(), c.expected.loaded);
        ASSERT_EQ(s.warnings().size(), 1u);
        EXPECT_EQ(s.warnings()[0], "SDR dump " + path + ": " + c.warning);
    }
}

// Some BMCs count their records from 0x0000: the first record may have it.
TEST(SdrDumpFile, FirstRecordMayHaveRecordIdZero) {
    Bytes dump = oemRecord(0x0000);
    append(dump, oemRecord(0x0001));
    VirtualServer s;
    EXPECT_EQ(s.addSdrDump(writeDump("zero.sdr", dump)).loaded, 2u);
    EXPECT_TRUE(s.warnings().empty());
}

// A repeated dump loads as the dump once: the same records in the same order.
TEST(SdrDumpFile, RepeatedDumpServesTheRecordsOnce) {
    Bytes twice = defaultDump();
    append(twice, defaultDump());
    const VirtualServer s = VirtualServer::fromSdrDumpFile(writeDump("twice.sdr", twice));
    const VirtualServer original = VirtualServer::defaultServer();
    ASSERT_EQ(s.records().size(), original.records().size());
    for (size_t i = 0; i < s.records().size(); ++i)
        EXPECT_EQ(s.records()[i].sdrBytes(), original.records()[i].sdrBytes()) << i;
}

// A dump in a profile meets the profile's own records: the dump's record with
// an ID already taken is dropped.
TEST(SdrDumpFile, DumpRecordsRepeatingProfileRecordsAreDropped) {
    Bytes dump = fullRecord(1, "DUMPED_A", 0x21);
    append(dump, fullRecord(2, "DUMPED_B", 0x22));
    writeDump("overlap.sdr", dump);
    std::ofstream(tempPath("overlap.profile"), std::ios::trunc) << "full MINE number=0x20\n"
                                                                << "sdrdump overlap.sdr\n";
    const VirtualServer s = VirtualServer::fromProfileFile(tempPath("overlap.profile"));
    ASSERT_EQ(s.records().size(), 2u);
    EXPECT_EQ(s.records()[1].recordIdValue(), 2);
    ASSERT_EQ(s.warnings().size(), 1u);
    EXPECT_NE(s.warnings()[0].find("1 record repeat a record ID given before and are dropped, "
                                   "the first: record 0x0001 at offset 0 (0x0) repeats a record "
                                   "loaded before the dump"),
              std::string::npos)
        << s.warnings()[0];
}

// The largest dump there may be, 4 MiB of the smallest records (838860 of
// them): only the records that the SDR cache keeps are held.
TEST(SdrDumpFile, LargestDumpHoldsNoMoreThanTheCacheKeeps) {
    Bytes dump;
    dump.reserve(4u << 20);
    size_t n = 0;
    while (dump.size() + 5 <= (4u << 20)) {
        append(dump, oemRecord(static_cast<uint16_t>(1 + n % 0xFFFE)));
        ++n;
    }
    VirtualServer s;
    const SdrDumpSummary got = s.addSdrDump(writeDump("largest.sdr", dump));
    EXPECT_EQ(got.records, n);
    EXPECT_EQ(got.loaded, 511u);
    EXPECT_EQ(got.loaded + got.repeated + got.reserved + got.pastCache, n);
    EXPECT_EQ(s.records().size(), 511u);
    EXPECT_EQ(s.warnings().size(), 2u);  // repeated, past the cache
}

// A dump alone gets the warnings of a profile as well, records named without a line.
TEST(SdrDumpFile, DumpAloneWarnsOfSensorNumbersGivenTwice) {
    Bytes dump = fullRecord(1, "A", 5);
    append(dump, fullRecord(2, "B", 5));
    const VirtualServer s = VirtualServer::fromSdrDumpFile(writeDump("numbers.sdr", dump));
    ASSERT_EQ(s.warnings().size(), 1u);
    EXPECT_EQ(s.warnings()[0], "sensor number 0x05 of 'B' is already used by 'A'");
}

}  // namespace
