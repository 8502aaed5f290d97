// Motherboard statistics: the accumulators, the cache of sensor references per
// sensorFuncTable row and the summary of GetMotherboardStats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "sdr_library.h"
#include "stats_support.hpp"

namespace {

using namespace inventory_test;

constexpr size_t kBoardRoom = GSENSOR_MOTHERBOARD_RESPONSE_BYTES;

// The eight texts of a response, in record order.
std::vector<std::string> summaryOf(const Reply &r) {
    std::vector<std::string> texts;
    for (size_t off = 0; off < kBoardRoom; off += 16)
        texts.push_back(textAt(r.resp.data() + off, 16));
    return texts;
}

// The accumulators take zero as "nothing read yet", so each case has to start from cleared values
// and texts.
MotherboardReadings zeroed() {
    MotherboardReadings r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// Taking the array by reference makes the compiler refuse a field of another size, and strnlen
// keeps the read inside the field even if its terminator is missing.
std::string text(const char (&field)[16]) {
    return std::string(field, strnlen(field, sizeof field));
}

// Text and integer are summed apart: 12.5 + 10.25 gives "22.75" while 12 + 10 gives 22. In the
// "abc" case the text adds 0 but the integer 5 still counts, hence 7 beside "2.50". A negative
// first reading counts, only a zero one is dropped.
TEST(Accumulators, CurrentIsSummedThroughItsTwoDecimalText) {
    const struct {
        int32_t first;
        const char *firstText;
        int32_t second;
        const char *secondText;
        const char *total;
        int32_t value;
    } cases[] = {
        {12, "12.5", 10, "10.25", "22.75", 22},
        {0, "0.40", 3, "3.10", "3.10", 3},  // a first supply at 0 does not count
        {5, "abc", 2, "2.5", "2.50", 7},    // no number: 0
        {-1, "-1.25", 1, "0.5", "-0.75", 0},
    };
    for (const auto &c : cases) {
        MotherboardReadings r = zeroed();
        gsensor_test::StdoutCapture capture;
        EXPECT_EQ(inputCurrent(&r, 1, c.first, c.firstText), 0);
        EXPECT_EQ(inputCurrent(&r, 2, c.second, c.secondText), 0);
        std::string out = capture.finish();
        EXPECT_EQ(text(r.currentText), c.total) << c.firstText;
        // EXPECT_EQ takes its operands by reference, so the value is copied to a local and the
        // struct's own field is never bound.
        int32_t value = r.currentValue;
        EXPECT_EQ(value, c.value) << c.firstText;
        // The capture holds the lines of both calls, so the second one is searched for. It ends
        // with the running total, not with the text just passed in.
        EXPECT_NE(out.find(std::string("Input current sensor reading ") + std::to_string(c.second) +
                           ", " + c.secondText + " and finally " + c.total + "\n"),
                  std::string::npos);
    }
}

// The second call reads the running total back from its cut text, about 1e14, and adds 1e300. The
// small part vanishes in a double, so the text starts with 1 again. A sum kept as a number would
// give 2e300 and a text starting with 2.
TEST(Accumulators, HugeCurrentsStayInTheirField) {
    MotherboardReadings r = zeroed();
    gsensor_test::StdoutCapture capture;
    inputCurrent(&r, 1, 1, "1e300");
    inputCurrent(&r, 1, 1, "1e300");
    capture.finish();
    EXPECT_EQ(text(r.currentText), std::string("100000000000000"));  // 1e300, cut
    EXPECT_EQ(r.currentText[15], '\0');
}

// A text is replaced only when the new integer is strictly greater than the stored one. The stored
// value starts at 0, so readings of 0 or -5 never get their text in and the field stays empty.
TEST(Accumulators, VoltageAndRearKeepTheEarlierTextOnEqualReadings) {
    using Fn = SensorAccumulator;
    const struct {
        Fn *fn;
        size_t textOffset;
        int32_t first, second;
        const char *expected;
    } cases[] = {
        {inputVoltage, offsetof(MotherboardReadings, voltageText), 12, 12, "first"},
        {inputVoltage, offsetof(MotherboardReadings, voltageText), 11, 12, "second"},
        {inputVoltage, offsetof(MotherboardReadings, voltageText), 12, 11, "first"},
        {inputVoltage, offsetof(MotherboardReadings, voltageText), 0, -5, ""},
        {rearTemp, offsetof(MotherboardReadings, rearText), 41, 41, "first"},
        {rearTemp, offsetof(MotherboardReadings, rearText), 41, 72, "second"},
        {rearTemp, offsetof(MotherboardReadings, rearText), 0, 0, ""},
    };
    for (const auto &c : cases) {
        MotherboardReadings r = zeroed();
        gsensor_test::StdoutCapture capture;
        c.fn(&r, 1, c.first, "first");
        c.fn(&r, 2, c.second, "second");
        capture.finish();
        // The rows check different members, so the text is reached by its byte offset instead of
        // by name.
        const char *field = reinterpret_cast<const char *>(&r) + c.textOffset;
        EXPECT_EQ(std::string(field, strnlen(field, 16)), c.expected) << c.first << " " << c.second;
    }
}

// The offsets are written as plain numbers, so moving a member of MotherboardReadings fails here
// even if the accumulators still agree with each other.
TEST(Accumulators, EachSetsItsOwnFieldsAndPrintsItsLine) {
    const struct {
        SensorAccumulator *fn;
        size_t valueOffset, textOffset;
        const char *line;
    } cases[] = {
        {consumedPower, 0, 12, "Consumed Power sensor reading 320, 320.00\n"},
        {ambientTemp, 60, 80, "Ambient Temp sensor reading 320, 320.00\n"},
        {frontTemp, 64, 96, "Front Temp sensor reading 320, 320.00\n"},
        {iohub1Temp, 68, 112, "Iohub1 Temp sensor reading 320, 320.00\n"},
        {iohub2Temp, 72, 128, "Iohub2 Temp sensor reading 320, 320.00\n"},
        {inputVoltage, 8, 44, "Input Voltage sensor reading 320, 320.00\n"},
        {rearTemp, 76, 144, "rear Temp sensor reading 320, 320.00\n"},
    };
    for (const auto &c : cases) {
        // The 16 spare zero bytes behind the struct reveal a write that runs past its end, for
        // example from the rear text at 144.
        std::vector<uint8_t> bytes(sizeof(MotherboardReadings) + 16, 0);
        gsensor_test::StdoutCapture capture;
        // The second argument, 9, must leave no trace: it is neither in the printed line nor in a
        // byte outside the two fields.
        EXPECT_EQ(c.fn(reinterpret_cast<MotherboardReadings *>(bytes.data()), 9, 320, "320.00"), 0);
        EXPECT_EQ(capture.finish(), c.line);
        int32_t value;
        std::memcpy(&value, bytes.data() + c.valueOffset, 4);
        EXPECT_EQ(value, 320) << c.line;
        EXPECT_EQ(textAt(bytes.data() + c.textOffset, 16), "320.00") << c.line;
        // Nothing else changed.
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Half-open ranges of 4 bytes for the integer and 16 for the text. The whole text
            // field is exempt, including what follows the terminator of "320.00".
            bool own = (i >= c.valueOffset && i < c.valueOffset + 4) ||
                       (i >= c.textOffset && i < c.textOffset + 16);
            if (!own) {
                EXPECT_EQ(bytes[i], 0) << c.line << " byte " << i;
            }
        }
    }
    // A text longer than the field is cut and terminated.
    MotherboardReadings r = zeroed();
    // Twenty characters go in; the first fifteen stay and the sixteenth byte holds the terminator.
    gsensor_test::StdoutCapture capture;
    consumedPower(&r, 0, 1, "12345678901234567890");
    capture.finish();
    EXPECT_EQ(text(r.powerText), "123456789012345");
}

class MotherboardStats : public ScriptedReadings {
protected:
    void SetUp() override {
        ScriptedReadings::SetUp();
        add("POWER_USAGE", 0x10, 0x08, 0x15, 1, "320.00", 320);
        add("PSU1_IOUT", 0x24, 0x03, 0x0A, 1, "12.5", 12);
        add("PSU2_IOUT", 0x25, 0x03, 0x0A, 2, "10.25", 10);
        add("PSU1_VOUT", 0x22, 0x02, 0x0A, 1, "12.10", 12);
        add("PSU2_VOUT", 0x23, 0x02, 0x0A, 2, "12.00", 12);
        add("FP_TEMP_SENSOR", 0x11, 0x01, 0x0C, 1, "24.00", 24);
        add("PCH_TEMP_SENS", 0x12, 0x01, 0x07, 1, "51.00", 51);
        add("RISER1_OUTLETTMP", 0x13, 0x01, 0x0B, 1, "41.00", 41);
        add("RISER2_OUTLETTMP", 0x14, 0x01, 0x0B, 2, "72.00", 72);
    }
    void add(const std::string &name, uint8_t number, uint8_t type, uint8_t entity,
             uint8_t instance, const std::string &textValue, uint32_t value) {
        server.fullSensor(name)
            .number(number)
            .entity(entity, instance)
            .type(type)
            .readingType(0x01);
        readings[number] = {textValue, value, 0};
    }
    Reply board() {
        if (!installed) {
            vplatform::install(std::move(server));
            installed = true;
        }
        return call(GetMotherboardStats, kBoardRoom, {});
    }

    vplatform::VirtualServer server;
    bool installed = false;
};

TEST_F(MotherboardStats, SummaryOfTheDefaultTable) {
    Reply r = board();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.len, kBoardRoom);
    EXPECT_EQ(summaryOf(r), (std::vector<std::string>{"320.00", "22.75", "12.10", "24.00", "24.00",
                                                      "51.00", "", "72.00"}));
    EXPECT_EQ(countOf(r.out, "Reading the sensor valid - "), 10u);
    EXPECT_NE(r.out.find("Caching the sensor func table it \n"), std::string::npos);
    for (int i = 0; i < 10; ++i) {
        uint32_t id = gMotherboardPresentStateArr[i].id;
        EXPECT_EQ(id, static_cast<uint32_t>(i));
    }
    int32_t ref5 = gMotherboardPresentStateArr[5].sensorIndex;
    int32_t ref6 = gMotherboardPresentStateArr[6].sensorIndex;
    EXPECT_EQ(ref5, 5);
    EXPECT_EQ(ref6, 5);
    uint32_t id10 = gMotherboardPresentStateArr[10].id;
    int32_t ref10 = gMotherboardPresentStateArr[10].sensorIndex;
    EXPECT_EQ(id10, GSENSOR_PRESENT_EMPTY);
    EXPECT_EQ(ref10, -1);
}

TEST_F(MotherboardStats, MissingRiserLeavesTheRearTextToTheOther) {
    // Has to come before board(). The records behind it move down by one, so RISER2_OUTLETTMP is
    // now found at index 7.
    server.records().erase(server.records().begin() + 7);  // RISER1_OUTLETTMP
    readings[0x14].text = "33.00";
    readings[0x14].value = 33;
    Reply r = board();
    EXPECT_EQ(summaryOf(r)[7], "33.00");
    EXPECT_NE(r.out.find("\nCould not get for Sensor index = -1 from index 8\n"),
              std::string::npos);
    // Exactly one complaint shows that row 9 was still resolved by name after its sensor's index
    // had shifted.
    EXPECT_EQ(countOf(r.out, "Could not get for Sensor index"), 1u);
}

// With one sensor gone, building the cache causes exactly one get_sensor_number call. That call
// tells a build from a cached answer: one after a build, none on the second call.
TEST_F(MotherboardStats, SecondCallUsesTheCachedReferences) {
    server.records().erase(server.records().begin() + 7);
    board();
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::get_sensor_number).size(), 1u);
    vplatform::clearCalls();
    Reply r = board();
    EXPECT_EQ(r.out.find("Returning cached information \n"), 0u);
    EXPECT_EQ(r.out.find("Caching"), std::string::npos);
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::get_sensor_number).empty());
    EXPECT_EQ(summaryOf(r)[0], "320.00");

    // Rebuilding the sensor table also invalidates the row references, so the next call has to
    // look them up again.
    ASSERT_EQ(CreateSensorCacheTable(), 0);
    vplatform::clearCalls();
    r = board();
    EXPECT_EQ(r.out.find("Caching the sensor func table it \n"), 0u);
    EXPECT_EQ(vplatform::callsOf(vplatform::Fn::get_sensor_number).size(), 1u);
}

// The reference is not negative here, yet it is no index into the sensor table either. A test for
// -1 alone would let it through, so the range from SDR_LIBRARY_FIRST_ID upwards must be turned
// away as well.
TEST_F(MotherboardStats, SensorsOnlyTheSdrLibraryKnowsAreTreatedAsMissing) {
    // Not a monitored type: getSensorIndex gives an SDR-library identifier.
    server.records().front().type(0x10);
    Reply r = board();
    int32_t ref = gMotherboardPresentStateArr[0].sensorIndex;
    ASSERT_GE(ref, SDR_LIBRARY_FIRST_ID);
    EXPECT_NE(
        r.out.find("\nCould not get for Sensor index = " + std::to_string(ref) + " from index 0\n"),
        std::string::npos);
    EXPECT_EQ(summaryOf(r)[0], "");
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::ipmi_get_sensor_reading).empty());
}

// Each sensor fails once and would answer a second read, so the empty power text also shows that
// nothing is retried within a call. A failed read skips the accumulator and the overall status
// stays OK.
TEST_F(MotherboardStats, FailedReadsLeaveTheirTextsEmpty) {
    readings[0x10].failures = 1;
    readings[0x24].failures = 1;
    Reply r = board();
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_NE(r.out.find("Could not read sensor - POWER_USAGE \n"), std::string::npos);
    EXPECT_EQ(summaryOf(r)[0], "");
    EXPECT_EQ(summaryOf(r)[1], "10.25");  // PSU2 counted as the first
}

// Only the text is changed, so the printed 24 comes from the reading's value and is not parsed
// from the nines. The line prints all 40 characters; the cut to 15 happens when the field is
// stored.
TEST_F(MotherboardStats, AccumulatorsGetTheEntityIntegerAndWholeText) {
    readings[0x11].text = std::string(40, '9');
    Reply r = board();
    EXPECT_EQ(summaryOf(r)[3], std::string(15, '9'));
    EXPECT_NE(r.out.find("Ambient Temp sensor reading 24, " + std::string(40, '9') + "\n"),
              std::string::npos);
}

TEST_F(MotherboardStats, NullLengthOrResponseIsRejected) {
    uint32_t len = 0;
    std::vector<uint8_t> resp(kBoardRoom);
    EXPECT_EQ(GetMotherboardStats(nullptr, kBoardRoom, nullptr, resp.data()),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(GetMotherboardStats(&len, kBoardRoom, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(vplatform::calls().empty());
    // The request is never read: null is fine.
    vplatform::install(std::move(server));
    installed = true;
    gsensor_test::StdoutCapture capture;
    EXPECT_EQ(GetMotherboardStats(&len, 0, nullptr, resp.data()), STATUS_OK);
    capture.finish();
    EXPECT_EQ(len, kBoardRoom);
}

TEST_F(MotherboardStats, FailedTableBuildFails) {
    // Drops the nine sensors that SetUp added. Without any record the sensor table cannot be
    // built, and the attach flag stays 0.
    server = vplatform::VirtualServer{};
    Reply r = board();
    EXPECT_EQ(r.status, STATUS_FAILED);
    EXPECT_EQ(G_CSSDSensorAPIAttach, 0);
}

// Row order matters: a row's position is its id in the cache, and among equal voltage or rear
// readings the earlier row keeps its text.
TEST(MotherboardTable, RowsAndCount) {
    const char *names[] = {"POWER_USAGE",      "PSU1_IOUT",       "PSU2_IOUT",      "PSU1_VOUT",
                           "PSU2_VOUT",        "FP_TEMP_SENSOR",  "FP_TEMP_SENSOR", "PCH_TEMP_SENS",
                           "RISER1_OUTLETTMP", "RISER2_OUTLETTMP"};
    SensorAccumulator *fns[] = {consumedPower, inputCurrent, inputCurrent, inputVoltage,
                                inputVoltage,  ambientTemp,  frontTemp,    iohub1Temp,
                                rearTemp,      rearTemp};
    // Stops the test on a wrong count, before the loop indexes ten rows.
    ASSERT_EQ(sensorFuncTable_cnt, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(sensorFuncTable[i].sensorName, names[i]);
        EXPECT_EQ(sensorFuncTable[i].accumulate, fns[i]) << i;
    }
    EXPECT_EQ(cacheFunction.dimm, dimmPresentCache);
    EXPECT_EQ(cacheFunction.processor, processorPresentCache);
    EXPECT_EQ(cacheFunction.motherboard, motherboardPresentCache);
}

}  // namespace
