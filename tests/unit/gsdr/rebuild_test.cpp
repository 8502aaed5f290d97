// A rebuild of the SDR cache beside readers on other threads: they keep the
// complete cache as it was, record for record, until the new one is published.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../ipmi_sensor/fake_sdr_repository.hpp"
#include "gsensor.h"
#include "library_state.hpp"

namespace gsensor_test {
namespace {

using vplatform::Bytes;

// What one pass of the readers returned. The return code starts at -1, so a reader that did not
// run cannot pass for one that returned 0.
struct CacheView {
    int countRc = -1;
    uint16_t count = 0;
    std::vector<Bytes> records;
    std::vector<uint8_t *> walk;
};

CacheView readOnAnotherThread() {
    CacheView v;
    // A call made straight from the handler would run on the thread doing the rebuild and so test
    // re-entry instead. The join below holds up that rebuild until the reader is done, so a reader
    // that waited for the rebuild would hang the test.
    std::thread reader([&v] {
        v.countRc = SdrGetNumberOfEntries(&v.count);
        for (uint32_t i = 0; i < v.count; ++i) {
            Bytes b(GSENSOR_SDR_BYTES, 0);
            if (SdrGetEntryByIndex(i, b.data(), GSENSOR_SDR_BYTES) == 0)
                v.records.push_back(b);
        }
        // Three records give four steps, the end slot included; the bound of 10 keeps a chain that
        // loops from hanging the test.
        for (uint8_t *p = GetFirstSDR(); p != nullptr && v.walk.size() < 10; p = GetNextSDR(p))
            v.walk.push_back(p);
    });
    reader.join();
    return v;
}

class SdrRebuildTest : public LibraryTest {};

TEST_F(SdrRebuildTest, ReadersDuringARebuildKeepTheCacheBefore) {
    vplatform::VirtualServer s;
    for (int i = 0; i < 3; ++i)
        s.fullSensor("T" + std::to_string(i)).number(0x10 + i).type(0x01).readingType(0x01);
    vplatform::install(std::move(s));
    ASSERT_EQ(CreateSdrCacheTable(), 0);
    std::vector<Bytes> before;
    before.reserve(3);
    for (int i = 0; i < 3; ++i)
        before.emplace_back(sdrCacheTable[i].data, sdrCacheTable[i].data + GSENSOR_SDR_BYTES);

    // Look from another thread at every request the rebuild sends.
    std::vector<CacheView> seen;
    vplatform::setIpmiHandler(
        [&seen](uint8_t, uint8_t, const Bytes &) -> std::optional<vplatform::IpmiReply> {
            seen.push_back(readOnAnotherThread());
            return std::nullopt;
        });
    ASSERT_EQ(CreateSdrCacheTable(), 0);
    vplatform::setIpmiHandler(nullptr);

    // Without a view the loop below would pass with nothing checked.
    ASSERT_FALSE(seen.empty());
    // These addresses are taken after the rebuild and must equal those seen during it, so
    // publishing the new records may not move the slots.
    const std::vector<uint8_t *> walk{sdrCacheTable[0].data, sdrCacheTable[1].data,
                                      sdrCacheTable[2].data, sdrCacheTable[3].data};
    for (const CacheView &v : seen) {
        EXPECT_EQ(v.countRc, 0);
        EXPECT_EQ(v.count, 3);
        EXPECT_EQ(v.records, before);
        EXPECT_EQ(v.walk, walk);
    }
    EXPECT_EQ(gw_numberOfSdrs, 3);
}

}  // namespace
}  // namespace gsensor_test
