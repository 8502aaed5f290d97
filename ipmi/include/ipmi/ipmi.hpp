// IPMI 2.0 message vocabulary shared by the library, the platform and the tests:
// network functions, commands, completion codes and the OEM envelope. One value,
// one name; nothing here sends anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gsensor::ipmi {

// Network functions (requests; the answer's NetFn is this + 1).
namespace netfn {
constexpr uint8_t kChassis = 0x00;
constexpr uint8_t kSensorEvent = 0x04;
constexpr uint8_t kApp = 0x06;
constexpr uint8_t kStorage = 0x0A;
constexpr uint8_t kGroupExtension = 0x2C;  // DCMI
constexpr uint8_t kOem = 0x2E;             // OEM/group: the OEM envelope below
constexpr uint8_t kOemFan = 0x36;          // the fan policy commands
}  // namespace netfn

// Commands, by the NetFn they belong to.
namespace cmd {
// App (IPMI 2.0 section 20).
constexpr uint8_t kGetDeviceId = 0x01;
constexpr uint8_t kColdReset = 0x02;
// Chassis (section 28).
constexpr uint8_t kGetChassisStatus = 0x01;
constexpr uint8_t kSetPowerRestorePolicy = 0x06;
// Sensor/event (section 35).
constexpr uint8_t kSetSensorThresholds = 0x26;
constexpr uint8_t kGetSensorThresholds = 0x27;
constexpr uint8_t kGetSensorReading = 0x2D;
// Storage: SDR repository (section 33).
constexpr uint8_t kGetSdrRepositoryInfo = 0x20;
constexpr uint8_t kReserveSdrRepository = 0x22;
constexpr uint8_t kGetSdr = 0x23;
constexpr uint8_t kAddSdr = 0x24;
constexpr uint8_t kPartialAddSdr = 0x25;
constexpr uint8_t kDeleteSdr = 0x26;
constexpr uint8_t kClearSdrRepository = 0x27;
// OEM fan policy (NetFn kOemFan).
constexpr uint8_t kGetFanPolicy = 0x57;
constexpr uint8_t kSetFanPolicy = 0x58;
// OEM envelope (NetFn kOem).
constexpr uint8_t kOemEnvelope = 0xCC;
}  // namespace cmd

// Completion codes (IPMI 2.0 table 5-2): byte 0 of every answer. A type of their
// own, so that they never mix with the library's STATUS_* values.
enum class CompletionCode : uint8_t {
    Ok = 0x00,
    NodeBusy = 0xC0,
    InvalidCommand = 0xC1,
    Timeout = 0xC3,
    OutOfSpace = 0xC4,
    ReservationCancelled = 0xC5,
    RequestTruncated = 0xC6,
    RequestLength = 0xC7,
    RequestTooLong = 0xC8,
    ParameterOutOfRange = 0xC9,
    CannotReturnBytes = 0xCA,
    NotPresent = 0xCB,
    InvalidField = 0xCC,
    IllegalForSensorType = 0xCD,
    NoResponse = 0xCE,
    DuplicateRequest = 0xCF,
    SdrUpdateMode = 0xD0,
    FirmwareUpdateMode = 0xD1,
    InitInProgress = 0xD2,
    DestinationUnavailable = 0xD3,
    InsufficientPrivilege = 0xD4,
    NotSupportedInState = 0xD5,
    SubfunctionDisabled = 0xD6,
    Unspecified = 0xFF,
};

constexpr uint8_t toByte(CompletionCode cc) {
    return static_cast<uint8_t>(cc);
}
constexpr CompletionCode completionCodeOf(uint8_t byte) {
    return static_cast<CompletionCode>(byte);
}
constexpr bool isOk(uint8_t answerByte0) {
    return answerByte0 == toByte(CompletionCode::Ok);
}

// The OEM envelope: NetFn kOem, command kOemEnvelope, request 5E 2B 00 GROUP SUB
// PARAMETERS...; the answer carries the completion code in byte 0, echoes the
// five request bytes in 1-5 and its data from byte 6.
namespace oem {
constexpr uint8_t kSignature[3] = {0x5E, 0x2B, 0x00};
constexpr size_t kSignatureBytes = sizeof kSignature;
constexpr size_t kGroupByte = 3;  // request offsets
constexpr size_t kSubCommandByte = 4;
constexpr size_t kHeaderBytes = 5;     // signature, group, sub-command
constexpr size_t kAnswerDataByte = 6;  // answer offset of the first data byte

// Group 0x04: sensors and power supplies.
constexpr uint8_t kGroupSensors = 0x04;
constexpr uint8_t kSubPsuInformation = 0x48;
constexpr uint8_t kSubPresentSensorCount = 0x54;
constexpr uint8_t kSubPresentSensorNumber = 0x55;

// Group 0x06: power.
constexpr uint8_t kGroupPower = 0x06;
constexpr uint8_t kSubActivationState = 0x45;
constexpr uint8_t kSubActivate = 0x46;
constexpr uint8_t kSubPowerReading = 0x47;
constexpr uint8_t kSubGetPowerLimit = 0x48;
constexpr uint8_t kSubSetPowerLimit = 0x49;

// Writes the five header bytes of an OEM request into `req`; returns 5.
inline size_t putHeader(uint8_t *req, uint8_t group, uint8_t sub) {
    req[0] = kSignature[0];
    req[1] = kSignature[1];
    req[2] = kSignature[2];
    req[kGroupByte] = group;
    req[kSubCommandByte] = sub;
    return kHeaderBytes;
}
}  // namespace oem

// OEM power request and answer fields (the group kGroupPower sub-commands).
namespace power {
constexpr uint8_t kReadingModeSystem = 0x01;    // Get Power Reading: system power statistics
constexpr uint8_t kReadingModeEnhanced = 0x02;  // enhanced system power statistics
constexpr uint8_t kReadingStateActive = 0x40;   // power reading state: measurement active
constexpr uint8_t kActivateOff = 0x00;          // Activate Power Limit request byte
constexpr uint8_t kActivateOn = 0x01;
constexpr uint8_t kActivateQuery = 0xAA;  // reports the activation state, changes nothing
}  // namespace power

// Set Power Restore Policy request byte (IPMI 2.0 section 28.8).
namespace restore_policy {
constexpr uint8_t kAlwaysOff = 0x00;
constexpr uint8_t kPrevious = 0x01;
constexpr uint8_t kAlwaysOn = 0x02;
constexpr uint8_t kNoChange = 0x03;  // only report the supported policies
constexpr uint8_t kMask = 0x07;
}  // namespace restore_policy

// Get Device ID answer (IPMI 2.0 section 20.1), offsets with the completion code at 0.
namespace device_id {
constexpr size_t kDeviceIdByte = 1;
constexpr size_t kRevisionByte = 2;
constexpr uint8_t kProvidesDeviceSdrs = 0x80;  // in the revision byte
constexpr uint8_t kRevisionMask = 0x0F;
constexpr size_t kFirmwareMajorByte = 3;
constexpr uint8_t kFirmwareMajorMask = 0x7F;  // bit 7: device available / update in progress
constexpr size_t kFirmwareMinorByte = 4;      // two BCD digits
constexpr size_t kIpmiVersionByte = 5;        // BCD: minor in bits 7:4, major in bits 3:0
}  // namespace device_id

// The BMC's own address on IPMB (IPMI 2.0 section 5.2.1).
constexpr uint8_t kBmcSlaveAddress = 0x20;

// IPMI over LAN: the RMCP port that a BMC listens on (IPMI 2.0 section 13)
// and the session credentials (sections 13.31, 22.28).
namespace lan {
constexpr uint16_t kRmcpPort = 623;
constexpr size_t kMaxUserNameBytes = 16;
constexpr size_t kMaxPasswordBytes = 20;
constexpr uint8_t kCipherSuiteNone = 0;  // no authentication, integrity or confidentiality
}  // namespace lan

// Get Sensor Reading answer (IPMI 2.0 section 35.14), offsets in the answer with
// the completion code at 0.
namespace reading {
constexpr size_t kValueByte = 1;
constexpr size_t kFlagsByte = 2;
constexpr uint8_t kEventMessagesEnabled = 0x80;
constexpr uint8_t kScanningEnabled = 0x40;
constexpr uint8_t kUnavailable = 0x20;
constexpr size_t kStateByte = 3;   // threshold comparison bits, or discrete offsets 0-7
constexpr size_t kState2Byte = 4;  // discrete offsets 8-14
}  // namespace reading

// SDR repository answers and requests (section 33), answer offsets with the
// completion code at 0.
namespace sdr_repository {
constexpr size_t kInfoCountByte = 2;          // Get SDR Repository Info: record count, LE
constexpr size_t kInfoAdditionStampByte = 6;  // most recent addition timestamp, 4 bytes
constexpr size_t kInfoEraseStampByte = 10;    // most recent erase timestamp, 4 bytes
constexpr size_t kInfoAnswerBytes = 15;
constexpr size_t kReservationByte = 1;  // Reserve SDR Repository: reservation ID, LE
constexpr size_t kNextRecordByte = 1;   // Get SDR: next record ID, LE, then the data
constexpr size_t kRecordDataByte = 3;
// Get SDR request: reservation ID, record ID (both LE), offset, byte count.
constexpr size_t kRequestReservation = 0;
constexpr size_t kRequestRecordId = 2;
constexpr size_t kRequestOffset = 4;
constexpr size_t kRequestCount = 5;
constexpr size_t kRequestBytes = 6;
constexpr uint8_t kReadWholeRecord = 0xFF;
}  // namespace sdr_repository

// Get Device ID answer, further: manufacturer (3 bytes, LE) and product (2 bytes).
namespace device_id {
constexpr size_t kManufacturerByte = 7;
constexpr size_t kProductByte = 10;
constexpr size_t kMinimumAnswerBytes = 12;
}  // namespace device_id

// Get Sensor Thresholds answer (section 35.9): readable mask, then LNC LC LNR UNC UC UNR.
namespace thresholds {
constexpr size_t kMaskByte = 1;
constexpr size_t kFirstValueByte = 2;
constexpr uint8_t kLowerNonCritical = 0x01;
constexpr uint8_t kLowerCritical = 0x02;
constexpr uint8_t kLowerNonRecoverable = 0x04;
constexpr uint8_t kUpperNonCritical = 0x08;
constexpr uint8_t kUpperCritical = 0x10;
constexpr uint8_t kUpperNonRecoverable = 0x20;
}  // namespace thresholds

}  // namespace gsensor::ipmi
