// The platform looks records up through an index and encodes each record once;
// whatever changes the records after install() must show in the next answer.
#include <gtest/gtest.h>

#include "ipmi_helpers.hpp"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

using namespace vplatform_test;

class RecordIndex : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.fullSensor("TEMP").number(0x10).type(0x01).readingType(0x01).reading(45);
        s.fullSensor("FAN").number(0x11).type(0x04).readingType(0x01).reading(70);
        vplatform::install(std::move(s));
        // Served once, so that the index exists before the changes below.
        EXPECT_EQ(reading(0x10), 45);
        EXPECT_EQ(numberOf("TEMP"), SDR_LIBRARY_FIRST_ID);
    }

    static int reading(uint8_t number) {
        const Exchange e =
            exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {number});
        return e.answer.size() == 5 && e.answer[0] == 0 ? e.answer[1] : -e.answer.at(0);
    }
    static long numberOf(const char *name) {
        uint32_t id = 0;
        return get_sensor_number(name, &id) == 0 ? static_cast<long>(id) : -1;
    }
    // The whole record with `id`, in reads of 16 bytes.
    static Bytes record(uint16_t id) {
        const uint16_t r =
            le16(exchange(ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository).answer, 1);
        Bytes out;
        for (uint8_t offset = 0; offset < 64; offset = static_cast<uint8_t>(offset + 16)) {
            const Exchange e =
                exchange(ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, getSdr(r, id, offset, 16));
            if (e.answer.empty() || e.answer[0] != 0)
                break;
            out.insert(out.end(), e.answer.begin() + 3, e.answer.end());
        }
        return out;
    }
};

TEST_F(RecordIndex, ANumberOrNameChangedAfterInstallIsServed) {
    vplatform::server().sensor("TEMP").number(0x30);
    EXPECT_EQ(reading(0x30), 45);
    EXPECT_EQ(reading(0x10), -ipmi::toByte(ipmi::CompletionCode::NotPresent));

    vplatform::server().records()[1] = vplatform::Sensor(vplatform::RecordKind::FullSensor, "PUMP");
    vplatform::server().records()[1].recordId(2).number(0x12).readingType(0x01).reading(9);
    EXPECT_EQ(numberOf("FAN"), -1);
    EXPECT_EQ(numberOf("PUMP"), SDR_LIBRARY_FIRST_ID + 1);
    EXPECT_EQ(reading(0x12), 9);
    EXPECT_EQ(record(2), vplatform::server().records()[1].sdrBytes());
}

TEST_F(RecordIndex, RecordsAddedAfterInstallAreServed) {
    vplatform::server().compactSensor("DIMM").number(0x40).type(0x0C).readingType(0x6F).shareCount(
        2);
    const vplatform::Sensor &added = vplatform::server().records().back();
    EXPECT_EQ(record(added.recordIdValue()), added.sdrBytes());
    EXPECT_EQ(numberOf("DIMM"), SDR_LIBRARY_FIRST_ID + 2);
    EXPECT_EQ(reading(0x41), 0);
}

TEST_F(RecordIndex, ACopyOfTheServerAnswersForItself) {
    vplatform::VirtualServer copy = vplatform::server();
    copy.sensor("TEMP").reading(50).number(0x20);
    EXPECT_EQ(reading(0x10), 45);  // the installed server is untouched
    vplatform::install(copy);
    EXPECT_EQ(reading(0x20), 50);
    EXPECT_EQ(reading(0x10), -ipmi::toByte(ipmi::CompletionCode::NotPresent));
}

// Live state needs no new index: a reading set after install shows at once.
TEST_F(RecordIndex, LiveReadingsShowAtOnce) {
    vplatform::server().sensor("FAN").reading(71);
    EXPECT_EQ(reading(0x11), 71);
}

}  // namespace
