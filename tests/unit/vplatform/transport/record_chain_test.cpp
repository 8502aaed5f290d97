// A BMC whose chain of next-record IDs runs back on itself: the library's SDR
// cache build and the SDR library each read every record once and stop there,
// and the platform says so once. Other reads of the repository are untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi_helpers.hpp"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

using namespace vplatform_test;

// Records A, B, C in repository order with the given record IDs; the virtual BMC
// answers Get SDR with the ID of the record behind as the next one, as a BMC
// with such a repository does.
vplatform::VirtualServer chain(std::vector<uint16_t> ids) {
    vplatform::VirtualServer s;
    const char *names[] = {"A", "B", "C", "D"};
    for (size_t i = 0; i < ids.size(); ++i) {
        s.fullSensor(names[i])
            .recordId(ids[i])
            .number(static_cast<uint8_t>(0x10 + i))
            .type(0x01)
            .readingType(0x01)
            .reading(40);
    }
    return s;
}

class RecordChainTest : public gsensor_test::LibraryTest {};

TEST_F(RecordChainTest, LibraryReadsEachRecordOnceAndThePlatformSaysSo) {
    struct Case {
        const char *name;
        std::vector<uint16_t> ids;
        uint16_t cached;
        std::string notice;  // "" for none
    };
    const Case cases[] = {
        {"a plain chain", {1, 2, 3}, 3, ""},
        {"back to the first",
         {1, 2, 1},
         2,
         "the BMC's chain of SDR records runs back on itself: record 0x0002 names 0x0001, read "
         "before, as the next one; the repository is read once, up to there (2 records)"},
        {"a record naming itself", {1, 2, 2}, 2, "record 0x0002 names 0x0002, read before"},
        {"back to the middle", {4, 5, 6, 5}, 3, "record 0x0006 names 0x0005, read before"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsensor_test::resetLibraryState();
        vplatform::install(chain(c.ids));
        vplatform::setCallLog(false);
        ASSERT_EQ(CreateSdrCacheTable(), 0);
        EXPECT_EQ(gw_numberOfSdrs, c.cached);
        EXPECT_EQ(sdrCacheTable[c.cached].fetchId, 0xFFFF);
        const std::vector<std::string> notices = vplatform::notices();
        if (c.notice.empty()) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
        }
        // A second build tells nothing new.
        ASSERT_EQ(CreateSdrCacheTable(), 0);
        EXPECT_EQ(vplatform::notices(), notices);
    }
}

// The SDR library reads the repository of a transport other than the virtual
// BMC itself, and ends at the same place.
TEST_F(RecordChainTest, SdrLibraryReadsALoopingRepositoryOnce) {
    vplatform::install(chain({1, 2, 3, 1}));
    vplatform::setTransport(vplatform::virtualBmcTransport());
    uint32_t id = 0;
    EXPECT_EQ(get_sensor_number("C", &id), 0);
    EXPECT_EQ(id, SDR_LIBRARY_FIRST_ID + 2u);
    EXPECT_NE(get_sensor_number("D", &id), 0);  // behind the loop: never read
    ASSERT_EQ(vplatform::notices().size(), 1u);
    EXPECT_NE(vplatform::notices()[0].find("record 0x0003 names 0x0001"), std::string::npos);
    vplatform::setTransport(nullptr);
    EXPECT_TRUE(vplatform::notices().empty());
}

// A read of one record outside a walk gets the BMC's answer as it is.
TEST_F(RecordChainTest, ReadsOutsideAWalkAreUntouched) {
    vplatform::install(chain({1, 2, 1}));
    const Exchange reserve = exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository);
    ASSERT_EQ(reserve.answer.size(), 3u);
    const uint16_t reservation = le16(reserve.answer, 1);
    const Exchange read =
        exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(reservation, 2, 0, 5));
    ASSERT_GE(read.answer.size(), 3u);
    EXPECT_EQ(le16(read.answer, 1), 0x0001);
    EXPECT_TRUE(vplatform::notices().empty());
}

}  // namespace
