// The library reads the shipped default server through the virtual BMC: every
// record arrives whole and in order, and SDR-library identifiers resolve.
#include <gtest/gtest.h>

#include "gsensor.h"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

using LibraryRoundTrip = gsensor_test::LibraryTest;

TEST_F(LibraryRoundTrip, DefaultRepositoryIsCachedRecordForRecord) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    uint16_t count = 0;
    ASSERT_EQ(SdrGetNumberOfEntries(&count), 0);
    const auto &records = vplatform::server().records();
    ASSERT_EQ(count, records.size());
    for (uint32_t i = 0; i < count; ++i) {
        vplatform::Bytes expected = records[i].sdrBytes();
        expected.resize(64, 0);
        uint8_t got[64] = {};
        ASSERT_EQ(SdrGetEntryByIndex(i, got, sizeof got), 0);
        EXPECT_EQ(vplatform::Bytes(got, got + 64), expected) << "record " << i;
    }
    EXPECT_TRUE(vplatform::syslogMessages().empty());
}

TEST_F(LibraryRoundTrip, NameLookupFallsBackToSdrLibraryIdentifiers) {
    vplatform::VirtualServer s;
    s.fullSensor("DDR4_P1_A1_TEMP").number(0x51).readingType(0x01).reading(45);
    vplatform::install(std::move(s));
    // With an empty active sensor table the lookup goes to the SDR library.
    EXPECT_EQ(getSensorIndex("DDR4_P1_A1_TEMP"), SDR_LIBRARY_FIRST_ID);
    EXPECT_EQ(getSensorIndex("NO_SUCH_SENSOR"), -1);
}

}  // namespace
