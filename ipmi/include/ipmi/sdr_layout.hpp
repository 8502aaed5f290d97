// IPMI 2.0 SDR vocabulary (section 43): record types, byte offsets counted from 0
// with the 5-byte header included (as in the IPMI tables), and the entity IDs,
// sensor types and event/reading types that the queries look for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gsensor::sdr {

constexpr uint8_t kSdrVersion = 0x51;
constexpr size_t kHeaderBytes = 5;
constexpr size_t kMaxIdBytes = 16;
constexpr uint16_t kFirstRecordId = 0x0000;
constexpr uint16_t kLastRecordId = 0xFFFF;  // next-record ID after the last record

// Record types (byte 3).
namespace type {
constexpr uint8_t kFullSensor = 0x01;
constexpr uint8_t kCompactSensor = 0x02;
constexpr uint8_t kEventOnly = 0x03;
constexpr uint8_t kEntityAssociation = 0x08;
constexpr uint8_t kGenericLocator = 0x10;
constexpr uint8_t kFruLocator = 0x11;
constexpr uint8_t kMcLocator = 0x12;
constexpr uint8_t kOem = 0xC0;
}  // namespace type

// Header.
constexpr size_t kRecordIdOffset = 0;
constexpr size_t kVersionOffset = 2;
constexpr size_t kTypeOffset = 3;
constexpr size_t kLengthOffset = 4;

// Sensor records (full, compact, event-only) share the key bytes.
constexpr size_t kOwnerOffset = 5;
constexpr size_t kLunOffset = 6;
constexpr size_t kNumberOffset = 7;
constexpr size_t kEntityIdOffset = 8;
constexpr size_t kEntityInstanceOffset = 9;

// Owner bytes: byte 5 bit 0 tells a system software ID from an IPMB slave address
// (bits 7:1); byte 6 holds the channel in bits 7:4 and the owner's LUN in bits 1:0.
constexpr uint8_t kOwnerSoftwareId = 0x01;
constexpr uint8_t kOwnerLunMask = 0x03;
constexpr uint8_t kOwnerChannelShift = 4;

// Full (0x01) and compact (0x02) sensor records.
constexpr size_t kInitOffset = 10;
constexpr size_t kCapabilitiesOffset = 11;
constexpr size_t kSensorTypeOffset = 12;
constexpr size_t kReadingTypeOffset = 13;
constexpr size_t kAssertionMaskOffset = 14;
constexpr size_t kDeassertionMaskOffset = 16;
constexpr size_t kReadingMaskOffset = 18;  // discrete: 16-bit mask; threshold: readable, settable
constexpr size_t kUnits1Offset = 20;
constexpr size_t kBaseUnitOffset = 21;
constexpr size_t kModifierUnitOffset = 22;

// Capabilities byte (11).
constexpr uint8_t kCapIgnoreSensor = 0x80;
constexpr uint8_t kCapThresholdAccessMask = 0x0C;  // bits 3:2
constexpr uint8_t kCapThresholdAccessShift = 2;
enum class ThresholdAccess : uint8_t { None = 0, Readable = 1, ReadableSettable = 2, Fixed = 3 };

// Full sensor record only.
constexpr size_t kLinearizationOffset = 23;
constexpr size_t kMOffset = 24;
constexpr size_t kBOffset = 26;
constexpr size_t kExponentsOffset = 29;
constexpr size_t kSensorMaxOffset = 34;
constexpr size_t kSensorMinOffset = 35;
constexpr size_t kUnrOffset = 36;  // then UC, UNC, LNR, LC, LNC
constexpr size_t kFullIdOffset = 47;
constexpr size_t kFullIdTextOffset = kFullIdOffset + 1;

// Compact sensor record only.
constexpr size_t kCompactShareOffset = 23;
constexpr size_t kCompactIdOffset = 31;

// Event-only record.
constexpr size_t kEventOnlySensorTypeOffset = 10;
constexpr size_t kEventOnlyReadingTypeOffset = 11;
constexpr size_t kEventOnlyShareOffset = 12;
constexpr size_t kEventOnlyIdOffset = 16;

// FRU (0x11) and management controller (0x12) device locators.
constexpr size_t kLocatorAddressOffset = 5;
constexpr size_t kFruDeviceIdOffset = 6;
constexpr size_t kLocatorEntityIdOffset = 12;
constexpr size_t kLocatorEntityInstanceOffset = 13;
constexpr size_t kFruLocatorIdOffset = 15;
constexpr size_t kMcLocatorIdOffset = 15;

// ID string type/length byte: type in bits 7:6, length in bits 4:0.
constexpr uint8_t kIdTypeMask = 0xC0;
constexpr uint8_t kIdLengthMask = 0x1F;
constexpr uint8_t kIdTypeUnicode = 0x00;
constexpr uint8_t kIdTypeBcdPlus = 0x40;
constexpr uint8_t kIdTypeSixBit = 0x80;
constexpr uint8_t kIdTypeEightBit = 0xC0;

// Offset of the ID string's type/length byte for a record type, 0 when the record
// type carries none.
constexpr size_t idStringOffset(uint8_t recordType) {
    switch (recordType) {
        case type::kFullSensor:
            return kFullIdOffset;
        case type::kCompactSensor:
            return kCompactIdOffset;
        case type::kEventOnly:
            return kEventOnlyIdOffset;
        case type::kFruLocator:
            return kFruLocatorIdOffset;
        case type::kMcLocator:
            return kMcLocatorIdOffset;
        default:
            return 0;
    }
}

// Entity IDs (IPMI 2.0 table 43-13) that the queries look for.
namespace entity {
constexpr uint8_t kProcessor = 0x03;
constexpr uint8_t kDisk = 0x04;
constexpr uint8_t kSystemBoard = 0x07;
constexpr uint8_t kPowerSupply = 0x0A;
constexpr uint8_t kFrontPanel = 0x0C;
constexpr uint8_t kSystemChassis = 0x17;
constexpr uint8_t kFanDevice = 0x1D;  // 29
constexpr uint8_t kCoolingUnit = 0x1E;
constexpr uint8_t kMemoryDevice = 0x20;
constexpr uint8_t kSystemManagementSoftware = 0x21;
constexpr uint8_t kBios = 0x22;
constexpr uint8_t kPowerUnit = 0x13;
constexpr uint8_t kAddInCard = 0x0B;
constexpr uint8_t kChipSet = 0x27;
}  // namespace entity

// Sensor types (IPMI 2.0 table 42-3).
namespace sensor_type {
constexpr uint8_t kTemperature = 0x01;
constexpr uint8_t kVoltage = 0x02;
constexpr uint8_t kCurrent = 0x03;
constexpr uint8_t kFan = 0x04;
constexpr uint8_t kPhysicalSecurity = 0x05;
constexpr uint8_t kProcessor = 0x07;
constexpr uint8_t kPowerSupply = 0x08;
constexpr uint8_t kPowerUnit = 0x09;
constexpr uint8_t kCoolingDevice = 0x0A;
constexpr uint8_t kOtherUnits = 0x0B;
constexpr uint8_t kMemory = 0x0C;
constexpr uint8_t kDriveSlot = 0x0D;
constexpr uint8_t kEventLoggingDisabled = 0x10;  // SEL fullness lives here
constexpr uint8_t kSystemEvent = 0x12;
constexpr uint8_t kModuleBoard = 0x15;
constexpr uint8_t kChipSet = 0x19;
constexpr uint8_t kCable = 0x1B;
constexpr uint8_t kOemLed = 0x24;  // the platform's LED sensors (36)
constexpr uint8_t kEntityPresence = 0x25;
constexpr uint8_t kBattery = 0x29;
}  // namespace sensor_type

// Event/reading type codes (IPMI 2.0 table 42-1, 42-2).
namespace reading_type {
constexpr uint8_t kThreshold = 0x01;
constexpr uint8_t kDiscreteUsage = 0x02;
constexpr uint8_t kDiscreteState = 0x03;
constexpr uint8_t kPredictiveFailure = 0x04;
constexpr uint8_t kPresence = 0x08;
constexpr uint8_t kRedundancy = 0x0B;
constexpr uint8_t kSensorSpecific = 0x6F;
constexpr uint8_t kOem = 0x7F;  // the platform's LED sensors
}  // namespace reading_type

// Sensor-specific offsets of sensor type 0x08, power supply (IPMI 2.0 table 42-3):
// bit n of a discrete state word is offset n.
namespace psu_offset {
constexpr unsigned kPresenceDetected = 0;
constexpr unsigned kFailureDetected = 1;
constexpr unsigned kPredictiveFailure = 2;
constexpr unsigned kInputLost = 3;
constexpr unsigned kInputLostOrOutOfRange = 4;
constexpr unsigned kInputOutOfRangePresent = 5;
}  // namespace psu_offset

// The presence offsets of other sensor-specific types (IPMI 2.0 table 42-3).
namespace presence_offset {
constexpr unsigned kProcessor = 7;  // processor presence detected
constexpr unsigned kMemory = 6;     // memory presence detected
constexpr unsigned kDriveSlot = 0;  // drive presence
constexpr unsigned kBattery = 2;    // battery presence detected
}  // namespace presence_offset

// Offsets of the generic availability reading type 0x08 (table 42-2).
namespace availability_offset {
constexpr unsigned kDeviceAbsent = 0;
constexpr unsigned kDevicePresent = 1;
}  // namespace availability_offset

}  // namespace gsensor::sdr
