// BIOS memory inventory, ESR capabilities and the test hooks.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "bios.h"
#include "library_state.hpp"

namespace {

// Checks that the inventory calls write the installed server's DIMM list as fixed-size records
// within the caller's byte limit, that scripted results take effect where a call returns a status,
// and that sleeping and logging are only recorded. The fixture installs three DIMMs, the last with
// 80-character texts that overflow their fields, and an ESR value of 3. The hook tests need no
// server of their own and use the base fixture directly.
class Bios : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.bmc().dimms = {{"DIMM_A1", "32 GB"},
                         {"DIMM_A2", "Not Installed"},
                         {std::string(80, 'N'), std::string(80, 'C')}};
        s.bmc().esrCapabilities = 3;
        vplatform::install(std::move(s));
    }
};

TEST_F(Bios, CountAndRecordsAtTheirOffsets) {
    uint32_t word = 0;
    int32_t count = -1;
    EXPECT_EQ(GetMemoryItems(&word, 0, 4, &count), 0);
    EXPECT_EQ(count, 3);

    // One byte more than the size passed in; it must still hold 0xEE at the end.
    std::vector<uint8_t> buffer(3 * BIOS_MEMORY_RECORD_BYTES + 1, 0xEE);
    EXPECT_EQ(GetMemoryInfo(&word, 0, 3 * BIOS_MEMORY_RECORD_BYTES, buffer.data()), 0);
    const char *r0 = reinterpret_cast<const char *>(buffer.data());
    EXPECT_STREQ(r0 + BIOS_MEMORY_SLOT_NAME_OFFSET, "DIMM_A1");
    EXPECT_STREQ(r0 + BIOS_MEMORY_CAPACITY_OFFSET, "32 GB");
    EXPECT_STREQ(r0 + BIOS_MEMORY_RECORD_BYTES + BIOS_MEMORY_CAPACITY_OFFSET, "Not Installed");
    // Texts longer than their field are cut and terminated inside it.
    const char *r2 = r0 + size_t{2} * BIOS_MEMORY_RECORD_BYTES;
    // The 80 characters are cut to 63, which with the terminator makes 64 bytes.
    EXPECT_EQ(std::strlen(r2 + BIOS_MEMORY_SLOT_NAME_OFFSET), 63u);
    EXPECT_EQ(std::strlen(r2 + BIOS_MEMORY_CAPACITY_OFFSET), 63u);
    EXPECT_EQ(buffer.back(), 0xEE);
}

TEST_F(Bios, NeverWritesMoreThanTheSizeGiven) {
    uint32_t word = 0;
    std::vector<uint8_t> buffer(BIOS_MEMORY_RECORD_BYTES + 100, 0xEE);
    // Room for one record and ten bytes of the next. The call succeeds with the second record cut
    // short: the last permitted byte is written and the one after it is not.
    EXPECT_EQ(GetMemoryInfo(&word, 0, BIOS_MEMORY_RECORD_BYTES + 10, buffer.data()), 0);
    EXPECT_EQ(buffer[BIOS_MEMORY_RECORD_BYTES + 9], 0x00);
    EXPECT_EQ(buffer[BIOS_MEMORY_RECORD_BYTES + 10], 0xEE);
    int32_t count = 77;
    EXPECT_NE(GetMemoryItems(&word, 0, 2, &count), 0);  // no room for the count
    EXPECT_EQ(count, 77);
    // A negative size must be refused, not converted into a huge unsigned length.
    EXPECT_NE(GetMemoryInfo(&word, 0, -1, buffer.data()), 0);
}

TEST_F(Bios, ScriptsAndEsrCapabilities) {
    uint32_t len = 0;
    EXPECT_EQ(GetTalmirESRCapabilities(&len, 0, nullptr, nullptr), 3);
    // This call returns the capability value itself, so a scripted 0 does not replace the 3. For
    // the item count, a scripted 4 is returned and the output is left alone.
    vplatform::scriptResult(vplatform::Fn::GetTalmirESRCapabilities, 0);
    EXPECT_EQ(GetTalmirESRCapabilities(&len, 0, nullptr, nullptr), 3);
    vplatform::scriptResult(vplatform::Fn::GetMemoryItems, 4);
    int32_t count = 77;
    uint32_t word = 0;
    EXPECT_EQ(GetMemoryItems(&word, 0, 4, &count), 4);
    EXPECT_EQ(count, 77);
}

using Hooks = gsensor_test::LibraryTest;

TEST_F(Hooks, PausesAndSyslogAreRecordedNotPerformed) {
    // Both kinds of wait land in one list in call order, in microseconds: 60 seconds become
    // 60000000.
    usleep(500000);
    sleep(60);
    syslog(LOG_INFO, "%s:%d:Sensor reading failed rtn= 0x%x\n", "ipmi_sensor.cpp", 116, 0xCB);
    usleep(31250);
    EXPECT_EQ(vplatform::pauses(), (std::vector<long>{500000, 60000000, 31250}));
    ASSERT_EQ(vplatform::syslogMessages().size(), 1u);
    // The text is stored after formatting, with its trailing newline kept; the priority is
    // recorded as the call's argument.
    EXPECT_EQ(vplatform::syslogMessages()[0],
              "ipmi_sensor.cpp:116:Sensor reading failed rtn= 0xcb\n");
    const auto log = vplatform::callsOf(vplatform::Fn::syslog);
    EXPECT_EQ(log[0].arg, LOG_INFO);
}

}  // namespace
