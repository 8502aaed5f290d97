// The SDR library: identifiers from 256 on, readings through the BMC, scripts.
#include <gtest/gtest.h>

#include "ipmi_helpers.hpp"
#include "library_state.hpp"
#include "sdr_library.h"

namespace {

using namespace vplatform_test;
using vplatform::IpmiReply;

// Tests below hard-code identifiers as 256 plus the position in which SetUp adds the record: BMC
// 256, DDR4_P1_A1_TEMP 257, FAN 258, PACKED 259, GONE 260. A record inserted before the end shifts
// the later ones, and a sixth record also breaks the reservation count of 5 in the transport test.
class SdrLibrary : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::VirtualServer s;
        s.mcLocator("BMC");
        // The state word 0x0201 comes back low byte first, as 0x01 then 0x02 in bytes 3 and 4 of
        // the reading record.
        s.fullSensor("DDR4_P1_A1_TEMP").number(0x51).readingType(0x01).reading(45).state(0x0201);
        // One record covers numbers 0x60 and 0x61. The reading case for 0x61 depends on this
        // share, since no record starts at that number.
        s.compactSensor("FAN").number(0x60).shareCount(2).reading(7);
        s.fullSensor("PACKED").packedName().number(0x70).reading(1);
        s.fullSensor("GONE").number(0x71).unavailable();
        vplatform::install(std::move(s));
    }

    static uint32_t idOf(const char *name) {
        // 0xDEAD lies outside the fixture's identifiers, so a lookup that fails without writing
        // returns a value no caller can take for a match.
        uint32_t id = 0xDEAD;
        EXPECT_EQ(get_sensor_number(name, &id), 0) << name;
        return id;
    }
};

TEST_F(SdrLibrary, NamesGiveIdentifiersFrom256ByRecordPosition) {
    EXPECT_EQ(idOf("DDR4_P1_A1_TEMP"), 257u);
    EXPECT_EQ(idOf("FAN"), 258u);
    EXPECT_EQ(idOf("PACKED"), 259u);  // 6-bit packed ID string decoded
    // Matching is exact. These are a locator's name although its record exists, a prefix of a
    // sensor name, the same name in lower case, an empty name and an unknown one. The output must
    // keep its preset value on failure.
    for (const char *name : {"BMC", "DDR4_P1_A1", "ddr4_p1_a1_temp", "", "NONE"}) {
        uint32_t id = 0xDEAD;
        EXPECT_NE(get_sensor_number(name, &id), 0) << name;
        EXPECT_EQ(id, 0xDEADu) << name;
    }
    EXPECT_NE(get_sensor_number(nullptr, nullptr), 0);
}

TEST_F(SdrLibrary, ReadingByIdentifierOrNumberFillsTheRecord) {
    struct Case {
        int sensor;
        int result;
        Bytes record;
    };
    // A sensor argument from 256 on selects a record by position, and a smaller one is a sensor
    // number: 257 and 0x51 reach the same sensor. In the record, byte 1 is the reading, byte 2 the
    // flags (0x20 added when the reading is unavailable) and bytes 3 and 4 the state word.
    const Case cases[] = {
        {257, 0, {2, 45, 0x40, 0x01, 0x02, 0, 0, 0}},
        {0x51, 0, {2, 45, 0x40, 0x01, 0x02, 0, 0, 0}},
        {0x61, 0, {2, 7, 0x40, 0, 0, 0, 0, 0}},
        {0x71, 0, {0, 0, 0x60, 0, 0, 0, 0, 0}},  // reading unavailable
        {256, 0xCB, {}},                         // the MC locator is no sensor
        {300, 0xCB, {}},
        {0x99, 0xCB, {}},  // the BMC's completion code
        {-1, 0xCB, {}},
    };
    for (const Case &c : cases) {
        uint8_t record[12];
        // The 12-byte buffer is larger than the record and prefilled, so byte 8 still holding 0xEE
        // shows that the write stopped after bytes 0 to 7.
        std::fill(std::begin(record), std::end(record), 0xEE);
        EXPECT_EQ(ipmi_get_sensor_reading(c.sensor, record), c.result) << c.sensor;
        if (c.result == 0) {
            EXPECT_EQ(Bytes(record, record + 8), c.record) << c.sensor;
            EXPECT_EQ(record[8], 0xEE) << "wrote past the 8-byte record";
        }
    }
}

TEST_F(SdrLibrary, ReadingsGoStraightToTheBmcAndLeaveLibraryScriptsAlone) {
    // The scripted 0xC0 stays queued while the SDR library reads past it. It is consumed by the
    // explicit exchange further down, which proves that the internal read neither saw nor used it
    // up.
    vplatform::scriptIpmi(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading,
                          IpmiReply::completion(0xC0));
    uint8_t record[8];
    EXPECT_EQ(ipmi_get_sensor_reading(257, record), 0);
    const auto internal = vplatform::callsOf(vplatform::Fn::sdrlib_IPMI);
    ASSERT_EQ(internal.size(), 1u);
    // Identifier 257 has been translated to the record's own sensor number before the request goes
    // out.
    EXPECT_EQ(internal[0].request, Bytes{0x51});
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::IPMI_DoIPMICmd).empty());
    EXPECT_EQ(exchange(ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, {0x51}).answer,
              Bytes{0xC0});
    // Reading follows the live server.
    vplatform::server().sensor("DDR4_P1_A1_TEMP").reading(200);
    EXPECT_EQ(ipmi_get_sensor_reading(257, record), 0);
    EXPECT_EQ(record[1], 200);
}

TEST_F(SdrLibrary, ScriptedResultsFailWithoutTouchingOutputs) {
    // The last argument is how many calls get the scripted result: two return 16 and the third
    // succeeds. Without it, as for sdr_init_readonly, one call is affected.
    vplatform::scriptResult(vplatform::Fn::sdr_init, 16, 2);
    EXPECT_EQ(sdr_init(1), 16);
    EXPECT_EQ(sdr_init(1), 16);
    EXPECT_EQ(sdr_init(1), 0);
    vplatform::scriptResult(vplatform::Fn::sdr_init_readonly, 3);
    EXPECT_EQ(sdr_init_readonly(1), 3);
    EXPECT_EQ(sdr_init_readonly(1), 0);

    vplatform::scriptResult(vplatform::Fn::get_sensor_number, 9);
    uint32_t id = 0xDEAD;
    EXPECT_EQ(get_sensor_number("FAN", &id), 9);
    EXPECT_EQ(id, 0xDEADu);
    vplatform::scriptResult(vplatform::Fn::ipmi_get_sensor_reading, 0x42);
    uint8_t record[8] = {0xEE, 0xEE};
    EXPECT_EQ(ipmi_get_sensor_reading(257, record), 0x42);
    EXPECT_EQ(record[0], 0xEE);

    // The log keeps call order, so entry 0 is the first sdr_init above with its argument and the
    // scripted result. Scripted failures are logged like ordinary calls.
    const auto &log = vplatform::calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].fn, vplatform::Fn::sdr_init);
    EXPECT_EQ(log[0].arg, 1);
    EXPECT_EQ(log[0].result, 16);
    const auto lookups = vplatform::callsOf(vplatform::Fn::get_sensor_number);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, "FAN");
}

// Forwards to a virtual BMC like a real transport would, counting requests.
class RemoteBmc : public vplatform::Transport {
public:
    // The command list is borrowed, not owned, so it must outlive the exchanges made through this
    // transport.
    explicit RemoteBmc(std::vector<uint8_t> *commands)
        : commands_(commands), inner_(vplatform::virtualBmcTransport()) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        // The NetFn is dropped here, so the assertions compare command codes alone.
        commands_->push_back(cmd);
        return inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    std::vector<uint8_t> *commands_;
    std::unique_ptr<vplatform::Transport> inner_;
};

TEST_F(SdrLibrary, BehindARealTransportTheRepositoryIsReadOnceOverIpmi) {
    std::vector<uint8_t> commands;
    vplatform::setTransport(std::make_unique<RemoteBmc>(&commands));
    EXPECT_EQ(idOf("PACKED"), 259u);
    EXPECT_EQ(idOf("FAN"), 258u);
    // Both lookups have run by now. Five records give five reservations, and a second pass over
    // the repository for FAN would have made ten.
    const size_t reserves =
        std::count(commands.begin(), commands.end(), ipmi::cmd::kReserveSdrRepository);
    EXPECT_EQ(reserves, 5u);  // one per record, read once
    uint8_t record[8];
    EXPECT_EQ(ipmi_get_sensor_reading(258, record), 0);
    EXPECT_EQ(record[1], 7);
    // The reading itself is not cached: it has to be the last command that crossed the transport.
    EXPECT_EQ(commands.back(), ipmi::cmd::kGetSensorReading);
}

}  // namespace
