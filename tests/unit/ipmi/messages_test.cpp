// The typed IPMI messages: requests encode to the bytes the IPMI tables give,
// answers decode field by field, and the length checks refuse short answers and
// accept longer ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ipmi/messages.hpp"

namespace {

namespace ipmi = gsensor::ipmi;
using ipmi::AnswerBytes;
using Bytes = std::vector<uint8_t>;

AnswerBytes exact(const Bytes &b) {
    return AnswerBytes::exact(b.data(), b.size());
}

TEST(AnswerBytes, ReadsZeroBeyondWhatMayBeReadAndKeepsBufferBytesBeyondTheAnswer) {
    const uint8_t buffer[4] = {0x00, 0x34, 0x12, 0x99};
    const AnswerBytes shortAnswer = AnswerBytes::inBuffer(buffer, 1);
    EXPECT_EQ(shortAnswer.length(), 1u);
    EXPECT_EQ(shortAnswer.le16At(1), 0x1234);  // the buffer's bytes, as a fixed-buffer caller reads
    EXPECT_EQ(shortAnswer.at(4), 0);           // beyond the buffer
    EXPECT_FALSE(shortAnswer.holds(2));

    const AnswerBytes strict = AnswerBytes::exact(buffer, 1);
    EXPECT_EQ(strict.le16At(1), 0);
    EXPECT_TRUE(strict.okWith(1));
    EXPECT_FALSE(strict.okWith(2));

    // No byte at all: the completion code reads as the buffer holds it, but no
    // answer of any length is complete.
    EXPECT_FALSE(AnswerBytes::exact(buffer, 0).okWith(0));
    // A length above the capacity is cut to it.
    EXPECT_EQ(AnswerBytes(buffer, 9, 4).length(), 4u);
}

TEST(GetSdr, RequestEncodesLittleEndianFieldsAndDecodesOnlySixBytes) {
    using ipmi::storage::GetSdr;
    uint8_t req[GetSdr::kRequestBytes];
    ASSERT_EQ(GetSdr::encodeRequest({0xBEEF, 0x0102, 22, 0xFF}, req), 6u);
    EXPECT_EQ(Bytes(req, req + 6), (Bytes{0xEF, 0xBE, 0x02, 0x01, 22, 0xFF}));

    GetSdr::Request r;
    ASSERT_TRUE(GetSdr::decodeRequest(req, 6, r));
    EXPECT_EQ(r.reservation, 0xBEEF);
    EXPECT_EQ(r.recordId, 0x0102);
    EXPECT_EQ(r.offset, 22);
    EXPECT_EQ(r.count, 0xFF);
    EXPECT_FALSE(GetSdr::decodeRequest(req, 5, r));
    EXPECT_FALSE(GetSdr::decodeRequest(req, 7, r));
    EXPECT_FALSE(GetSdr::decodeRequest(nullptr, 6, r));
}

TEST(GetSdr, AnswerGivesNextIdAndDataAndIsCompleteOnlyWithEveryByteAskedFor) {
    using ipmi::storage::GetSdr;
    const Bytes answer{0x00, 0x07, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(GetSdr::nextRecordId(exact(answer)), 7);
    EXPECT_EQ(GetSdr::dataBytes(exact(answer)), 3u);
    EXPECT_TRUE(GetSdr::complete(exact(answer), 3));
    EXPECT_FALSE(GetSdr::complete(exact(answer), 4));
    uint8_t data[4] = {1, 1, 1, 1};
    GetSdr::copyData(exact(answer), 4, data);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAA, 0xBB, 0xCC, 0x00}));
    EXPECT_EQ(GetSdr::dataBytes(exact(Bytes{0x00, 0x07})), 0u);
    EXPECT_FALSE(GetSdr::complete(exact(Bytes{0xC5}), 0));
}

TEST(RepositoryMessages, InfoAndReservationRoundTrip) {
    using ipmi::storage::GetSdrRepositoryInfo;
    using ipmi::storage::ReserveSdrRepository;
    GetSdrRepositoryInfo::Answer info;
    info.recordCount = 0x0203;
    info.freeSpace = 0x2000;
    info.additionStamp = 0x11223344;
    info.eraseStamp = 0x55667788;
    info.operationSupport = 0x22;
    uint8_t out[GetSdrRepositoryInfo::kAnswerBytes];
    ASSERT_EQ(GetSdrRepositoryInfo::encodeAnswer(info, out), 15u);
    EXPECT_EQ(out[2], 0x03);
    EXPECT_EQ(out[3], 0x02);
    const Bytes bytes(out, out + 15);
    const GetSdrRepositoryInfo::Answer back = GetSdrRepositoryInfo::decode(exact(bytes));
    EXPECT_EQ(back.version, 0x51);
    EXPECT_EQ(back.recordCount, 0x0203);
    EXPECT_EQ(back.additionStamp, 0x11223344u);
    EXPECT_EQ(back.eraseStamp, 0x55667788u);
    EXPECT_EQ(back.operationSupport, 0x22);
    EXPECT_TRUE(GetSdrRepositoryInfo::complete(exact(bytes)));
    EXPECT_FALSE(GetSdrRepositoryInfo::complete(exact(Bytes(out, out + 14))));

    uint8_t r[ReserveSdrRepository::kAnswerBytes];
    ASSERT_EQ(ReserveSdrRepository::encodeAnswer(0x1234, r), 3u);
    const Bytes reservation(r, r + 3);
    EXPECT_EQ(ReserveSdrRepository::reservation(exact(reservation)), 0x1234);
    EXPECT_TRUE(ReserveSdrRepository::complete(exact(reservation)));
    EXPECT_FALSE(ReserveSdrRepository::complete(exact(Bytes{0x00, 0x34})));
    EXPECT_FALSE(ReserveSdrRepository::complete(exact(Bytes{0xC1, 0x34, 0x12})));
}

// Get Sensor Reading answers of every length: state bytes counted, short answers
// refused, extra bytes ignored.
TEST(GetSensorReading, DecodesEachAnswerLength) {
    using ipmi::sensor_event::GetSensorReading;
    struct Case {
        Bytes answer;
        bool complete;
        uint8_t stateBytes;
    };
    const Case cases[] = {
        {{0x00}, false, 0},
        {{0x00, 0x2A}, false, 0},
        {{0x00, 0x2A, 0xC0}, true, 0},
        {{0x00, 0x2A, 0xC0, 0x01}, true, 1},
        {{0x00, 0x2A, 0xC0, 0x01, 0x80}, true, 2},
        {{0x00, 0x2A, 0xC0, 0x01, 0x80, 0xEE}, true, 2},
        {{0xC0, 0x2A, 0xC0, 0x01, 0x80}, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.size());
        const GetSensorReading::Answer r = GetSensorReading::decode(exact(c.answer));
        EXPECT_EQ(GetSensorReading::complete(exact(c.answer)), c.complete);
        EXPECT_EQ(r.stateBytes, c.stateBytes);
        if (c.answer.size() >= 3) {
            EXPECT_EQ(r.value, 0x2A);
            EXPECT_EQ(r.flags, 0xC0);
        }
    }
    EXPECT_TRUE(GetSensorReading::hasValue(0x40));
    EXPECT_FALSE(GetSensorReading::hasValue(0x00));  // scanning disabled
    EXPECT_FALSE(GetSensorReading::hasValue(0x60));  // reading unavailable

    GetSensorReading::Answer one{0x10, 0xC0, 0x02, 0x00, 1};
    uint8_t out[GetSensorReading::kAnswerBytes];
    EXPECT_EQ(GetSensorReading::encodeAnswer(one, out), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x10, 0xC0, 0x02}));
}

TEST(GetSensorThresholds, AnswerOfEightBytesCarriesMaskAndSixValues) {
    using ipmi::sensor_event::GetSensorThresholds;
    const GetSensorThresholds::Answer t{0x3F, {1, 2, 3, 4, 5, 6}};
    uint8_t out[GetSensorThresholds::kAnswerBytes];
    ASSERT_EQ(GetSensorThresholds::encodeAnswer(t, out), 8u);
    const Bytes answer(out, out + 8);
    EXPECT_EQ(answer, (Bytes{0x00, 0x3F, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(GetSensorThresholds::complete(exact(answer)));
    EXPECT_FALSE(GetSensorThresholds::complete(exact(Bytes(out, out + 7))));
    const GetSensorThresholds::Answer back = GetSensorThresholds::decode(exact(answer));
    EXPECT_EQ(back.readable, 0x3F);
    EXPECT_EQ(back.values[5], 6);
    uint8_t data[GetSensorThresholds::kDataBytes];
    GetSensorThresholds::copyData(exact(answer), data);
    EXPECT_EQ(Bytes(data, data + 7), (Bytes{0x3F, 1, 2, 3, 4, 5, 6}));
}

TEST(GetDeviceId, WithAndWithoutTheAuxiliaryRevision) {
    using ipmi::app::GetDeviceId;
    GetDeviceId::Answer id;
    id.deviceId = 0x20;
    id.firmwareMajor = 0x02;
    id.manufacturerId = 0x0ABCDE;
    id.productId = 0x1234;
    id.withAuxRevision = true;
    id.auxRevision[3] = 0x44;
    uint8_t out[GetDeviceId::kAnswerWithAuxBytes];
    ASSERT_EQ(GetDeviceId::encodeAnswer(id, out), 16u);
    EXPECT_EQ(out[7], 0xDE);
    EXPECT_EQ(out[9], 0x0A);
    EXPECT_EQ(out[10], 0x34);
    EXPECT_EQ(out[15], 0x44);
    const Bytes full(out, out + 16);
    const GetDeviceId::Answer back = GetDeviceId::decode(exact(full));
    EXPECT_EQ(back.manufacturerId, 0x0ABCDEu);
    EXPECT_EQ(back.productId, 0x1234);
    EXPECT_TRUE(back.withAuxRevision);

    id.withAuxRevision = false;
    ASSERT_EQ(GetDeviceId::encodeAnswer(id, out), 12u);
    const Bytes brief(out, out + 12);
    EXPECT_TRUE(GetDeviceId::complete(exact(brief)));
    EXPECT_FALSE(GetDeviceId::decode(exact(brief)).withAuxRevision);
    EXPECT_FALSE(GetDeviceId::complete(exact(Bytes(out, out + 11))));
}

TEST(OemEnvelope, EncodesHeaderAndParametersAndRefusesWhatDoesNotFit) {
    namespace oem = ipmi::oem;
    const uint8_t position = 3;
    uint8_t out[6];
    ASSERT_EQ(oem::encodeRequest(oem::kGroupSensors, oem::kSubPresentSensorNumber, &position, 1,
                                 out, sizeof out),
              6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x5E, 0x2B, 0x00, 0x04, 0x55, 0x03}));
    EXPECT_TRUE(oem::isEnvelope(out, 6));
    EXPECT_FALSE(oem::isEnvelope(out, 4));
    const uint8_t foreign[5] = {0x5E, 0x2C, 0x00, 0x04, 0x55};
    EXPECT_FALSE(oem::isEnvelope(foreign, 5));
    EXPECT_EQ(oem::encodeRequest(oem::kGroupSensors, 0x54, &position, 1, out, 5), 0u);

    uint8_t answer[oem::kAnswerDataByte];
    EXPECT_EQ(oem::encodeAnswerHeader(out, answer), 6u);
    EXPECT_EQ(Bytes(answer, answer + 6), (Bytes{0x00, 0x5E, 0x2B, 0x00, 0x04, 0x55}));
}

TEST(OemPowerMessages, LayoutOfTheDcmiFields) {
    namespace pm = ipmi::oem::power_messages;
    EXPECT_EQ(pm::kQueryRequestBytes, 9u);
    EXPECT_EQ(pm::kReadingAnswerBytes, 23u);
    EXPECT_EQ(pm::kGetLimitAnswerBytes, 17u);
    EXPECT_EQ(pm::kLimitSamplingByte, 15u);
    EXPECT_EQ(pm::kSetLimitRequestBytes, 16u);
    EXPECT_EQ(pm::kSetLimitSamplingByte, 14u);
    EXPECT_EQ(pm::kSetLimitAnswerBytes, 6u);
    EXPECT_EQ(pm::kActivateRequestBytes, 6u);
    EXPECT_EQ(pm::kActivateAnswerBytes, 7u);
}

}  // namespace
