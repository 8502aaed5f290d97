// A rebuild of the active sensor table beside readers on other threads: they
// keep the complete table as it was until the new one is published whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "gsensor.h"
#include "service_override.hpp"

namespace {

using gsensor_test::serviceHooks;

struct ReaderView {
    uint16_t count = 0;
    int32_t infoStatus = -1;
    std::string infoName;
    int index = -2;
    uint32_t generation = 0;
};

// What another thread sees of the table right now.
ReaderView readOnAnotherThread() {
    ReaderView v;
    std::thread reader([&v] {
        v.index = getSensorIndex("T2");
        SensorInfo info;
        uint8_t req[2] = {2, 0};
        uint32_t len = 2;
        v.infoStatus = SensorGetInfo(&len, sizeof info, req, reinterpret_cast<uint8_t *>(&info));
        v.infoName = info.name;
        v.count = activeSensors;
        v.generation = G_ulActiveTblChanged;
    });
    reader.join();
    return v;
}

class RebuildTest : public gsensor_test::ServiceOverrideTest {
protected:
    void SetUp() override {
        ServiceOverrideTest::SetUp();
        vplatform::VirtualServer s;
        for (int i = 0; i < 3; ++i)
            s.fullSensor("T" + std::to_string(i)).number(0x10 + i).type(0x01).readingType(0x01);
        vplatform::install(std::move(s));
        ASSERT_EQ(CreateSensorCacheTable(), 0);
        ASSERT_EQ(activeSensors, 3);
    }
};

TEST_F(RebuildTest, ReadersDuringARebuildKeepTheTableBefore) {
    // Each record's selection is asked for inside the build: look from another
    // thread at the first and at the last.
    std::vector<ReaderView> seen;
    serviceHooks().monitored = [&seen](uint8_t *list, const uint8_t *sdr) {
        seen.push_back(readOnAnotherThread());
        list[0] = 1;
        list[1] = sdr[7];
        return 0;
    };
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    ASSERT_EQ(seen.size(), 3u);
    for (const ReaderView &v : seen) {
        EXPECT_EQ(v.count, 3);
        EXPECT_EQ(v.infoStatus, STATUS_OK);
        EXPECT_EQ(v.infoName, "T2");
        EXPECT_EQ(v.index, 2);
        EXPECT_EQ(v.generation, 1u);
    }
    EXPECT_EQ(activeSensors, 3);
    EXPECT_EQ(G_ulActiveTblChanged, 2u);
}

TEST_F(RebuildTest, AFailedRebuildIsSeenOnlyWhenItEnds) {
    // The third static description fails: until then readers keep the old table,
    // afterwards they see the two sensors the build kept.
    ReaderView during;
    int calls = 0;
    serviceHooks().staticInfo = [&](const uint8_t *, uint8_t *readingType, uint8_t *sensorType,
                                    uint16_t *, char *name, uint16_t *, char *, uint16_t *, char *,
                                    int sensorNumber) {
        if (++calls == 3) {
            during = readOnAnotherThread();
            return 1;
        }
        *readingType = 0x01;
        *sensorType = 0x01;
        std::strcpy(name, ("T" + std::to_string(sensorNumber - 0x10)).c_str());
        return 0;
    };
    EXPECT_EQ(CreateSensorCacheTable(), 1);
    EXPECT_EQ(during.count, 3);
    EXPECT_EQ(during.infoStatus, STATUS_OK);
    EXPECT_EQ(during.infoName, "T2");

    serviceHooks().staticInfo = nullptr;
    const ReaderView after = readOnAnotherThread();
    EXPECT_EQ(after.count, 2);
    EXPECT_EQ(after.infoStatus, STATUS_OUT_OF_RANGE);
    EXPECT_EQ(after.generation, 1u);
}

}  // namespace
