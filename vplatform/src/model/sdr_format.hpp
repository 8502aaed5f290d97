// IPMI 2.0 SDR record layouts as the virtual BMC builds and reads them: byte
// offsets counted from 0 with the 5-byte header included, as in the IPMI tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vplatform/vplatform.hpp"

namespace vplatform::sdr {

constexpr uint8_t kSdrVersion = 0x51;
constexpr size_t kHeaderBytes = 5;
constexpr size_t kMaxIdBytes = 16;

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

// Full sensor record only.
constexpr size_t kLinearizationOffset = 23;
constexpr size_t kMOffset = 24;
constexpr size_t kBOffset = 26;
constexpr size_t kExponentsOffset = 29;
constexpr size_t kSensorMaxOffset = 34;
constexpr size_t kSensorMinOffset = 35;
constexpr size_t kUnrOffset = 36;  // then UC, UNC, LNR, LC, LNC
constexpr size_t kFullIdOffset = 47;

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
constexpr size_t kLocatorIdOffset = 15;

// ID string type/length byte: type in bits 7:6, length in bits 4:0.
constexpr uint8_t kIdTypeSixBit = 0x80;
constexpr uint8_t kIdTypeEightBit = 0xC0;

// Event/reading type of threshold sensors.
constexpr uint8_t kThresholdReadingType = 0x01;

// Offset of the type/length byte of the ID string for a record type, or 0 when
// the record type carries none.
size_t idStringOffset(uint8_t recordType);

// Decodes the ID string whose type/length byte is record[offset]; never reads
// past `size` bytes of the record. 6-bit packed text loses trailing blanks.
std::string decodeIdString(const uint8_t *record, size_t size, size_t offset);

// Sensor numbers described by a sensor record (first number and share count);
// false when the record is no sensor record or too short.
bool sensorNumbers(const Bytes &record, uint8_t &first, uint8_t &count);

}  // namespace vplatform::sdr
