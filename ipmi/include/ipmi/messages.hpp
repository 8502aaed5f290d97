// The IPMI messages that the project speaks, one type each, grouped by NetFn:
// requests encoded and answers decoded here, and the length each one needs
// checked here, once. Nothing here sends anything or allocates; the library, the
// virtual BMC, the SDR library, the sensor service and the tools build on it.
//
// Answers are read through AnswerBytes, which knows how many bytes arrived and how
// many may be read. A decoder reads each field where the message puts it; whether
// the answer was long enough for that field is a separate question (holds(),
// complete()), because some callers read a fixed answer buffer on purpose beyond a
// short answer (its zeros, or an earlier answer's bytes) and others must refuse it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"

namespace gsensor::ipmi {

// The bytes of one answer, completion code first.
class AnswerBytes {
public:
    // `length` bytes arrived at `bytes`, which may be read up to `capacity`.
    constexpr AnswerBytes(const uint8_t *bytes, size_t length, size_t capacity)
        : bytes_(bytes), length_(length < capacity ? length : capacity), capacity_(capacity) {}
    // An answer that may be read only as far as it came.
    static constexpr AnswerBytes exact(const uint8_t *bytes, size_t length) {
        return AnswerBytes(bytes, length, length);
    }
    // An answer in a fixed buffer, all of which may be read.
    template <size_t N>
    static constexpr AnswerBytes inBuffer(const uint8_t (&buffer)[N], size_t length) {
        return AnswerBytes(buffer, length, N);
    }

    // Byte `i` of the buffer; 0 beyond what may be read.
    constexpr uint8_t at(size_t i) const { return i < capacity_ ? bytes_[i] : 0; }
    constexpr uint16_t le16At(size_t i) const {
        return static_cast<uint16_t>(at(i) | (at(i + 1) << 8));
    }
    constexpr uint32_t le32At(size_t i) const {
        return static_cast<uint32_t>(le16At(i)) | static_cast<uint32_t>(le16At(i + 2)) << 16;
    }
    constexpr size_t length() const { return length_; }
    // Whether at least `n` bytes arrived.
    constexpr bool holds(size_t n) const { return length_ >= n; }
    // Byte 0 as the buffer holds it, whether or not an answer byte arrived there.
    constexpr CompletionCode completionCode() const { return completionCodeOf(at(0)); }
    // Completion code 0x00 in an answer of at least `n` bytes.
    constexpr bool okWith(size_t n) const {
        return holds(n > 0 ? n : 1) && completionCode() == CompletionCode::Ok;
    }
    // Copies `n` buffer bytes from `first` on into `out` (zeros beyond what may be read).
    void copy(size_t first, size_t n, uint8_t *out) const {
        for (size_t i = 0; i < n; ++i)
            out[i] = at(first + i);
    }

private:
    const uint8_t *bytes_;
    size_t length_;
    size_t capacity_;
};

// Completion code, then data: every answer's first byte.
constexpr size_t kCompletionCodeByte = 0;
constexpr size_t kCompletionCodeBytes = 1;

// ---- App (NetFn 0x06) ----
namespace app {
constexpr uint8_t kNetFn = netfn::kApp;

// Get Device ID (IPMI 2.0 section 20.1): no request data.
struct GetDeviceId {
    static constexpr uint8_t kCmd = cmd::kGetDeviceId;
    static constexpr size_t kRequestBytes = 0;
    static constexpr size_t kAnswerBytes = device_id::kMinimumAnswerBytes;  // without aux revision
    static constexpr size_t kAnswerWithAuxBytes = kAnswerBytes + 4;

    struct Answer {
        uint8_t deviceId = 0;
        uint8_t deviceRevision = 0;
        uint8_t firmwareMajor = 0;
        uint8_t firmwareMinor = 0;
        uint8_t ipmiVersion = 0;
        uint8_t additionalSupport = 0;
        uint32_t manufacturerId = 0;  // 20 bits used
        uint16_t productId = 0;
        bool withAuxRevision = false;
        uint8_t auxRevision[4] = {};
    };

    static Answer decode(const AnswerBytes &a) {
        Answer d;
        d.deviceId = a.at(device_id::kDeviceIdByte);
        d.deviceRevision = a.at(device_id::kRevisionByte);
        d.firmwareMajor = a.at(device_id::kFirmwareMajorByte);
        d.firmwareMinor = a.at(device_id::kFirmwareMinorByte);
        d.ipmiVersion = a.at(device_id::kIpmiVersionByte);
        d.additionalSupport = a.at(device_id::kIpmiVersionByte + 1);
        d.manufacturerId = static_cast<uint32_t>(a.le16At(device_id::kManufacturerByte)) |
                           static_cast<uint32_t>(a.at(device_id::kManufacturerByte + 2)) << 16;
        d.productId = a.le16At(device_id::kProductByte);
        d.withAuxRevision = a.holds(kAnswerWithAuxBytes);
        a.copy(kAnswerBytes, sizeof d.auxRevision, d.auxRevision);
        return d;
    }
    // An answer with completion code 0 and at least the fields before the aux revision.
    static bool complete(const AnswerBytes &a) { return a.okWith(kAnswerBytes); }

    // Writes the answer (completion code 0) into `out`; returns its length.
    static size_t encodeAnswer(const Answer &d, uint8_t (&out)[kAnswerWithAuxBytes]) {
        out[0] = toByte(CompletionCode::Ok);
        out[device_id::kDeviceIdByte] = d.deviceId;
        out[device_id::kRevisionByte] = d.deviceRevision;
        out[device_id::kFirmwareMajorByte] = d.firmwareMajor;
        out[device_id::kFirmwareMinorByte] = d.firmwareMinor;
        out[device_id::kIpmiVersionByte] = d.ipmiVersion;
        out[device_id::kIpmiVersionByte + 1] = d.additionalSupport;
        out[device_id::kManufacturerByte] = static_cast<uint8_t>(d.manufacturerId);
        out[device_id::kManufacturerByte + 1] = static_cast<uint8_t>(d.manufacturerId >> 8);
        out[device_id::kManufacturerByte + 2] = static_cast<uint8_t>(d.manufacturerId >> 16);
        detail::putLe16(&out[device_id::kProductByte], d.productId);
        if (!d.withAuxRevision)
            return kAnswerBytes;
        for (size_t i = 0; i < sizeof d.auxRevision; ++i)
            out[kAnswerBytes + i] = d.auxRevision[i];
        return kAnswerWithAuxBytes;
    }
};
}  // namespace app

// ---- Storage (NetFn 0x0A): the SDR repository ----
namespace storage {
constexpr uint8_t kNetFn = netfn::kStorage;

// Get SDR Repository Info (section 33.9): no request data.
struct GetSdrRepositoryInfo {
    static constexpr uint8_t kCmd = cmd::kGetSdrRepositoryInfo;
    static constexpr size_t kRequestBytes = 0;
    static constexpr size_t kAnswerBytes = sdr_repository::kInfoAnswerBytes;

    struct Answer {
        uint8_t version = sdr::kSdrVersion;
        uint16_t recordCount = 0;
        uint16_t freeSpace = 0;
        uint32_t additionStamp = 0;
        uint32_t eraseStamp = 0;
        uint8_t operationSupport = 0;
    };

    static Answer decode(const AnswerBytes &a) {
        Answer d;
        d.version = a.at(1);
        d.recordCount = a.le16At(sdr_repository::kInfoCountByte);
        d.freeSpace = a.le16At(sdr_repository::kInfoCountByte + 2);
        d.additionStamp = a.le32At(sdr_repository::kInfoAdditionStampByte);
        d.eraseStamp = a.le32At(sdr_repository::kInfoEraseStampByte);
        d.operationSupport = a.at(sdr_repository::kInfoEraseStampByte + 4);
        return d;
    }
    static bool complete(const AnswerBytes &a) { return a.okWith(kAnswerBytes); }

    static size_t encodeAnswer(const Answer &d, uint8_t (&out)[kAnswerBytes]) {
        out[0] = toByte(CompletionCode::Ok);
        out[1] = d.version;
        detail::putLe16(&out[sdr_repository::kInfoCountByte], d.recordCount);
        detail::putLe16(&out[sdr_repository::kInfoCountByte + 2], d.freeSpace);
        detail::putLe32(&out[sdr_repository::kInfoAdditionStampByte], d.additionStamp);
        detail::putLe32(&out[sdr_repository::kInfoEraseStampByte], d.eraseStamp);
        out[sdr_repository::kInfoEraseStampByte + 4] = d.operationSupport;
        return kAnswerBytes;
    }
};

// Reserve SDR Repository (section 33.11): no request data; a reservation ID.
struct ReserveSdrRepository {
    static constexpr uint8_t kCmd = cmd::kReserveSdrRepository;
    static constexpr size_t kRequestBytes = 0;
    static constexpr size_t kAnswerBytes = sdr_repository::kReservationByte + 2;

    static uint16_t reservation(const AnswerBytes &a) {
        return a.le16At(sdr_repository::kReservationByte);
    }
    static bool complete(const AnswerBytes &a) { return a.okWith(kAnswerBytes); }

    static size_t encodeAnswer(uint16_t reservation, uint8_t (&out)[kAnswerBytes]) {
        out[0] = toByte(CompletionCode::Ok);
        detail::putLe16(&out[sdr_repository::kReservationByte], reservation);
        return kAnswerBytes;
    }
};

// Get SDR (section 33.12): reservation, record ID, offset, count; the answer gives
// the next record ID and the bytes read.
struct GetSdr {
    static constexpr uint8_t kCmd = cmd::kGetSdr;
    static constexpr size_t kRequestBytes = sdr_repository::kRequestBytes;
    static constexpr size_t kNextRecordByte = sdr_repository::kNextRecordByte;
    static constexpr size_t kDataByte = sdr_repository::kRecordDataByte;
    static constexpr uint8_t kReadWholeRecord = sdr_repository::kReadWholeRecord;
    // Answer offset of the record-length byte when a read starts at offset 0.
    static constexpr size_t kRecordLengthByte = kDataByte + sdr::kLengthOffset;

    struct Request {
        uint16_t reservation = 0;
        uint16_t recordId = 0;
        uint8_t offset = 0;
        uint8_t count = 0;
    };

    static size_t encodeRequest(const Request &r, uint8_t (&out)[kRequestBytes]) {
        detail::putLe16(&out[sdr_repository::kRequestReservation], r.reservation);
        detail::putLe16(&out[sdr_repository::kRequestRecordId], r.recordId);
        out[sdr_repository::kRequestOffset] = r.offset;
        out[sdr_repository::kRequestCount] = r.count;
        return kRequestBytes;
    }
    // False unless the request data are exactly the six bytes.
    static bool decodeRequest(const uint8_t *data, size_t length, Request &r) {
        if (data == nullptr || length != kRequestBytes)
            return false;
        r.reservation = detail::le16(&data[sdr_repository::kRequestReservation]);
        r.recordId = detail::le16(&data[sdr_repository::kRequestRecordId]);
        r.offset = data[sdr_repository::kRequestOffset];
        r.count = data[sdr_repository::kRequestCount];
        return true;
    }

    static uint16_t nextRecordId(const AnswerBytes &a) { return a.le16At(kNextRecordByte); }
    // Record bytes that arrived behind the next record ID.
    static size_t dataBytes(const AnswerBytes &a) {
        return a.length() > kDataByte ? a.length() - kDataByte : 0;
    }
    // Completion code 0 and all of the `count` bytes asked for.
    static bool complete(const AnswerBytes &a, size_t count) { return a.okWith(kDataByte + count); }
    // Copies `count` record bytes of the answer into `out`.
    static void copyData(const AnswerBytes &a, size_t count, uint8_t *out) {
        a.copy(kDataByte, count, out);
    }
};
}  // namespace storage

// ---- Sensor/Event (NetFn 0x04) ----
namespace sensor_event {
constexpr uint8_t kNetFn = netfn::kSensorEvent;
// The request's first byte, in every command of the NetFn that names a sensor.
constexpr size_t kSensorNumberByte = 0;

// Get Sensor Reading (section 35.14): the sensor number; the answer gives the
// reading, the status flags and up to two state bytes.
struct GetSensorReading {
    static constexpr uint8_t kCmd = cmd::kGetSensorReading;
    static constexpr size_t kRequestBytes = 1;
    // A usable answer carries at least the reading and the flags.
    static constexpr size_t kMinimumAnswerBytes = reading::kFlagsByte + 1;
    static constexpr size_t kAnswerBytes = reading::kState2Byte + 1;
    // The answer's data after the completion code: reading, flags, two state bytes.
    static constexpr size_t kDataBytes = kAnswerBytes - kCompletionCodeBytes;

    struct Answer {
        uint8_t value = 0;
        uint8_t flags = 0;
        uint8_t state = 0;       // threshold comparison bits, or discrete offsets 0-7
        uint8_t state2 = 0;      // discrete offsets 8-14
        uint8_t stateBytes = 0;  // how many of the two state bytes arrived
    };

    static Answer decode(const AnswerBytes &a) {
        Answer d;
        d.value = a.at(reading::kValueByte);
        d.flags = a.at(reading::kFlagsByte);
        d.state = a.at(reading::kStateByte);
        d.state2 = a.at(reading::kState2Byte);
        d.stateBytes = a.holds(kAnswerBytes) ? 2 : a.holds(kAnswerBytes - 1) ? 1 : 0;
        return d;
    }
    static bool complete(const AnswerBytes &a) { return a.okWith(kMinimumAnswerBytes); }
    // Whether the flags say the reading holds a value: scanning enabled, not unavailable.
    static constexpr bool hasValue(uint8_t flags) {
        return (flags & reading::kScanningEnabled) != 0 && (flags & reading::kUnavailable) == 0;
    }

    static size_t encodeAnswer(const Answer &d, uint8_t (&out)[kAnswerBytes]) {
        out[0] = toByte(CompletionCode::Ok);
        out[reading::kValueByte] = d.value;
        out[reading::kFlagsByte] = d.flags;
        out[reading::kStateByte] = d.state;
        out[reading::kState2Byte] = d.state2;
        return kMinimumAnswerBytes + (d.stateBytes > 2 ? 2 : d.stateBytes);
    }
};

// Get Sensor Thresholds (section 35.9): the sensor number; the answer gives the
// readable mask and the six thresholds, LNC LC LNR UNC UC UNR.
struct GetSensorThresholds {
    static constexpr uint8_t kCmd = cmd::kGetSensorThresholds;
    static constexpr size_t kRequestBytes = 1;
    static constexpr size_t kValueCount = 6;
    // The answer's data after the completion code: mask and six thresholds.
    static constexpr size_t kDataBytes = 1 + kValueCount;
    static constexpr size_t kAnswerBytes = kCompletionCodeBytes + kDataBytes;

    struct Answer {
        uint8_t readable = 0;
        uint8_t values[kValueCount] = {};  // LNC LC LNR UNC UC UNR
    };

    static Answer decode(const AnswerBytes &a) {
        Answer d;
        d.readable = a.at(thresholds::kMaskByte);
        a.copy(thresholds::kFirstValueByte, kValueCount, d.values);
        return d;
    }
    static bool complete(const AnswerBytes &a) { return a.okWith(kAnswerBytes); }
    // Copies the answer's data (mask, then the six thresholds) as they stand.
    static void copyData(const AnswerBytes &a, uint8_t (&out)[kDataBytes]) {
        a.copy(thresholds::kMaskByte, kDataBytes, out);
    }

    static size_t encodeAnswer(const Answer &d, uint8_t (&out)[kAnswerBytes]) {
        out[0] = toByte(CompletionCode::Ok);
        out[thresholds::kMaskByte] = d.readable;
        for (size_t i = 0; i < kValueCount; ++i)
            out[thresholds::kFirstValueByte + i] = d.values[i];
        return kAnswerBytes;
    }
};
}  // namespace sensor_event

// ---- OEM envelope (NetFn 0x2E, command 0xCC) ----
namespace oem {
constexpr uint8_t kNetFn = netfn::kOem;
constexpr uint8_t kCmd = cmd::kOemEnvelope;

// Whether request data open with the envelope's signature and hold a group and
// sub-command.
inline bool isEnvelope(const uint8_t *data, size_t length) {
    if (data == nullptr || length < kHeaderBytes)
        return false;
    for (size_t i = 0; i < kSignatureBytes; ++i) {
        if (data[i] != kSignature[i])
            return false;
    }
    return true;
}
// Writes the five header bytes and `n` parameters into `out` of `capacity` bytes;
// returns the request length, or 0 when it would not fit.
inline size_t encodeRequest(uint8_t group, uint8_t sub, const uint8_t *params, size_t n,
                            uint8_t *out, size_t capacity) {
    if (capacity < kHeaderBytes || n > capacity - kHeaderBytes)
        return 0;
    putHeader(out, group, sub);
    for (size_t i = 0; i < n; ++i)
        out[kHeaderBytes + i] = params[i];
    return kHeaderBytes + n;
}
// The answer opens with the completion code and an echo of the request's five
// header bytes; this writes that opening (completion code 0) into `out`.
inline size_t encodeAnswerHeader(const uint8_t *request, uint8_t *out) {
    out[0] = toByte(CompletionCode::Ok);
    for (size_t i = 0; i < kHeaderBytes; ++i)
        out[1 + i] = request[i];
    return kAnswerDataByte;
}

// The power group's messages (group 0x06): the field layout of the DCMI power
// management commands behind the envelope. Offsets are request offsets counted
// from the envelope's first byte, answer offsets with the completion code at 0.
namespace power_messages {
// Get Power Reading (0x47) and Get Power Limit (0x48): four query bytes.
constexpr size_t kQueryParamBytes = 4;
constexpr size_t kQueryRequestBytes = kHeaderBytes + kQueryParamBytes;
// Get Power Reading answer: current, minimum, maximum, average power (16-bit),
// timestamp, reporting period (32-bit), reading state.
constexpr size_t kReadingFirstField = kAnswerDataByte;
constexpr size_t kReadingAnswerBytes = kAnswerDataByte + size_t{4} * 2 + size_t{2} * 4 + 1;
// Exception actions of the power limit (the actions byte).
constexpr uint8_t kActionNone = 0x00;
constexpr uint8_t kActionPowerOff = 0x01;  // hard power off and log
constexpr uint8_t kActionFirstOem = 0x02;
constexpr uint8_t kActionLastOem = 0x10;
constexpr uint8_t kActionLogOnly = 0x11;  // log to the SEL only; the highest action
// Get Power Limit answer: exception actions, limit (16), correction time (32),
// two reserved bytes, sampling period (16).
constexpr size_t kLimitActionsByte = kAnswerDataByte;
constexpr size_t kLimitFieldBytes = 1 + 2 + 4;  // actions, limit, correction time
constexpr size_t kLimitSamplingByte = kLimitActionsByte + kLimitFieldBytes + 2;
constexpr size_t kGetLimitAnswerBytes = kLimitSamplingByte + 2;
// Set Power Limit request: the same fields from request byte 5, sampling at 14.
constexpr size_t kSetLimitActionsByte = kHeaderBytes;
constexpr size_t kSetLimitSamplingByte = kSetLimitActionsByte + kLimitFieldBytes + 2;
constexpr size_t kSetLimitRequestBytes = kSetLimitSamplingByte + 2;
constexpr size_t kSetLimitAnswerBytes = kAnswerDataByte;
// Activate Power Limit (0x46): one byte; Get Activation State (0x45): none. Both
// answer one byte of data, the activation state.
constexpr size_t kActivateRequestBytes = kHeaderBytes + 1;
constexpr size_t kActivationQueryRequestBytes = kHeaderBytes;
constexpr size_t kActivateAnswerBytes = kAnswerDataByte + 1;
}  // namespace power_messages
}  // namespace oem

}  // namespace gsensor::ipmi
