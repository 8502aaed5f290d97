// IPMI access: whole SDR records read in chunks under a repository reservation,
// sensor readings through the SDR library, thresholds through Get Sensor Thresholds.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/messages.hpp"
#include "ipmi_transport.h"
#include "sdr_library.h"

namespace gsensor::detail {
namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using ipmi::AnswerBytes;
using ipmi::CompletionCode;
using ipmi::storage::GetSdr;
using ipmi::storage::GetSdrRepositoryInfo;
using ipmi::storage::ReserveSdrRepository;
using Thresholds = ipmi::sensor_event::GetSensorThresholds;

// This layer treats only this transport result as "no answer".
constexpr int kTransportFailed = 1;

// Results of the functions below; callers get these and not the transport's or the IPMI completion
// codes, which are folded into kIpmiFailed.
constexpr int kIpmiOk = 0;
constexpr int kIpmiFailed = 1;
constexpr int kIpmiMissingArgument = 4;

constexpr uint8_t kMaxChunk = 22;

// A length byte announces up to 255 body bytes behind the header.
constexpr size_t kLongestRecord = sdr::kHeaderBytes + 255;

// Waits before each new reservation after a cancelled one. All eight together come to 4,968,750
// us, so one record read sleeps about five seconds at most.
constexpr useconds_t kReservationBackoffUs[] = {31250,  62500,   125000,  250000,
                                                500000, 1000000, 1000000, 2000000};
constexpr int kMaxBackoffs = sizeof kReservationBackoffUs / sizeof kReservationBackoffUs[0];

constexpr const char *kSourceName = "ipmi_sensor.cpp";
constexpr size_t kReadingRecordBytes = 12;
// Values of the first byte of the library's reading record: 0 makes the read fail, 2 says that a
// second state byte follows in rec[4].
constexpr uint8_t kReadingAbsent = 0;
constexpr uint8_t kReadingTwoStateBytes = 2;

// One answer buffer for a whole record read. Its fields are read from the buffer
// as it stands: a short answer leaves the bytes of the one before in place.
struct SdrExchange {
    uint8_t answer[IPMI_TRANSPORT_MAX_RESPONSE];
    uint32_t answerLen = 0;

    int send(uint8_t cmd, const uint8_t *req, uint32_t reqLen) {
        answerLen = 0;
        return IPMI_DoIPMICmd(ipmi::storage::kNetFn, cmd, req, reqLen, answer, &answerLen);
    }
    AnswerBytes view() const { return AnswerBytes::inBuffer(answer, answerLen); }
    CompletionCode completionCode() const { return view().completionCode(); }
};

// Reserve SDR Repository; false when no answer arrived.
bool reserve(SdrExchange &ex, bool &granted, uint16_t &reservation) {
    if (ex.send(ReserveSdrRepository::kCmd, nullptr, 0) == kTransportFailed)
        return false;
    granted = ex.completionCode() == CompletionCode::Ok;
    if (granted)
        reservation = ReserveSdrRepository::reservation(ex.view());
    return true;
}

int getSdrChunk(SdrExchange &ex, uint16_t reservation, uint16_t recordId, uint8_t offset,
                uint8_t count) {
    uint8_t req[GetSdr::kRequestBytes];
    GetSdr::encodeRequest({reservation, recordId, offset, count}, req);
    return ex.send(GetSdr::kCmd, req, sizeof req);
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API uint32_t TotalNumberOfSdrs;
GSENSOR_API uint32_t totalcount;

GSENSOR_API int IPMIGetSDR(uint16_t recordId, uint16_t *recordLength, uint8_t *record,
                           uint16_t *nextRecordId) {
    if (nextRecordId == nullptr)
        return kIpmiMissingArgument;

    // One answer buffer for the whole read: a zero-length chunk takes the
    // record length from the header answer that is still in it.
    SdrExchange ex;
    std::memset(ex.answer, 0, sizeof ex.answer);
    uint8_t buffer[kLongestRecord];
    std::memset(buffer, 0, sizeof buffer);

    if (ex.send(GetSdrRepositoryInfo::kCmd, nullptr, 0) == kTransportFailed)
        return kIpmiFailed;
    TotalNumberOfSdrs = GetSdrRepositoryInfo::decode(ex.view()).recordCount;

    bool granted = false;
    uint16_t reservation = 0;
    if (!reserve(ex, granted, reservation) || !granted)
        return kIpmiFailed;

    if (getSdrChunk(ex, reservation, recordId, 0, sdr::kHeaderBytes) == kTransportFailed) {
        gsensor::detail::diagLine("IPMIDOCMD fail in CMDID_GET_SDR_ENTRY");
        return kIpmiFailed;
    }
    if (ex.completionCode() != CompletionCode::Ok) {
        gsensor::detail::diagLine("get header fail");
        return kIpmiFailed;
    }
    const uint8_t headerLength = ex.view().at(GetSdr::kRecordLengthByte);
    // Next record ID of the last Get SDR answer that carried one; a 0xC5 answer does not.
    uint16_t nextId = GetSdr::nextRecordId(ex.view());

    if (!reserve(ex, granted, reservation))
        return kIpmiFailed;
    if (!granted) {
        gsensor::detail::diagLine("IPMIDOCMD fail in Reserve SDR Repository 2");
        return kIpmiFailed;
    }

    uint8_t offset = 0;
    uint8_t chunk = headerLength < kMaxChunk ? headerLength : kMaxChunk;
    uint8_t remaining = 0;
    int backoffs = 0;
    for (;;) {
        if (getSdrChunk(ex, reservation, recordId, offset, chunk) == kTransportFailed) {
            gsensor::detail::diagLine("IPMIDOCMD fail in CMDID_GET_SDR_ENTRY");
            return kIpmiFailed;
        }
        const CompletionCode cc = ex.completionCode();
        if (cc == CompletionCode::ReservationCancelled) {
            if (backoffs == kMaxBackoffs)
                return kIpmiFailed;
            usleep(kReservationBackoffUs[backoffs]);
            if (!reserve(ex, granted, reservation)) {
                gsensor::detail::diagLine("IPMIDOCMD fail in Reserve SDR Repository 2");
                return kIpmiFailed;
            }
            if (!granted)
                return kIpmiFailed;
            ++backoffs;
            if (chunk == 0)
                break;
            continue;
        }
        if (cc != CompletionCode::Ok)
            return kIpmiFailed;

        const AnswerBytes a = ex.view();
        nextId = GetSdr::nextRecordId(a);
        if (offset == 0)
            remaining = static_cast<uint8_t>(a.at(GetSdr::kRecordLengthByte) + sdr::kHeaderBytes);
        // offset + remaining stays at most 255, so a chunk ends inside the record buffer.
        GetSdr::copyData(a, chunk, &buffer[offset]);
        if (remaining <= chunk)
            break;
        remaining = static_cast<uint8_t>(remaining - chunk);
        offset = static_cast<uint8_t>(offset + chunk);
        chunk = remaining > 21 ? kMaxChunk : remaining;
        if (chunk == 0)
            break;
    }

    *nextRecordId = nextId;
    *recordLength = static_cast<uint8_t>(buffer[sdr::kLengthOffset] + sdr::kHeaderBytes);
    ++totalcount;
    std::memcpy(record, buffer, GSENSOR_SDR_BYTES);
    return kIpmiOk;
}

// Fills four bytes of `reading`, and only on success: the reading, then three bytes of status and
// state.
GSENSOR_API int IPMIGetSensorReading(int sensor, uint8_t *reading) {
    if (sdr_init_readonly(1) != 0) {
        syslog(LOG_INFO, "%s:%d:Failed to init SDR LIB\n", kSourceName, 109);
        return kIpmiFailed;
    }
    uint8_t rec[kReadingRecordBytes];
    // A record that the library leaves unfilled keeps 0 in its first byte and is treated as absent
    // below.
    std::memset(rec, 0, sizeof rec);
    const int rtn = ipmi_get_sensor_reading(sensor, rec);
    if (rtn != 0) {
        syslog(LOG_INFO, "%s:%d:Sensor reading failed rtn= 0x%x\n", kSourceName, 116,
               static_cast<unsigned>(rtn));
        return kIpmiFailed;
    }
    if (rec[0] == kReadingAbsent)
        return kIpmiFailed;
    reading[0] = rec[1];
    reading[1] = rec[2];
    reading[2] = rec[3];
    // For a record starting 2, 40, 0xC0, 1, 0x80 the caller gets 40, 0xC0, 1, 0x80; with any other
    // non-zero first byte the last one is 0.
    reading[3] = rec[0] == kReadingTwoStateBytes ? rec[4] : 0;
    return kIpmiOk;
}

GSENSOR_API int IPMIGetSensorThreshold(uint8_t sensorNumber, uint8_t *thresholds) {
    uint8_t answer[IPMI_TRANSPORT_MAX_RESPONSE];
    std::memset(answer, 0, sizeof answer);
    uint32_t answerLen = 0;
    const int rc = IPMI_DoIPMICmd(ipmi::sensor_event::kNetFn, Thresholds::kCmd, &sensorNumber,
                                  Thresholds::kRequestBytes, answer, &answerLen);
    const AnswerBytes a = AnswerBytes::inBuffer(answer, answerLen);
    if (rc == kTransportFailed || a.completionCode() != CompletionCode::Ok)
        return kIpmiFailed;
    static_assert(Thresholds::kDataBytes == GSENSOR_SENSOR_THRESHOLD_BYTES, "threshold bytes");
    a.copy(ipmi::thresholds::kMaskByte, Thresholds::kDataBytes, thresholds);
    return kIpmiOk;
}

}  // extern "C"
