// Readers of IPMI 2.0 SDR records, one for each field that the platform looks at:
// the virtual server's records, the repository that the SDR library reads, and the
// records that the sensor service is handed all go through these. Every reader
// stays inside the `size` bytes it is given, whatever the record's fields announce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vplatform::record {

// A record's bytes, header included.
struct View {
    const uint8_t *data = nullptr;
    size_t size = 0;

    // The byte at `offset`, 0 past the end.
    uint8_t at(size_t offset) const { return offset < size ? data[offset] : 0; }
};

uint8_t recordType(View r);
// Full, compact and event-only records describe sensors (when long enough to
// carry a sensor number); locators do not.
bool describesSensors(View r);

// Sensor fields; 0 (or false) for records that carry none.
uint8_t sensorNumber(View r);
uint8_t sensorType(View r);
uint8_t eventReadingType(View r);
bool ignoreSensor(View r);  // capabilities byte bit 7
// Offset of the record-sharing byte pair of a record type, 0 for types that cannot
// share (full records and locators).
size_t sharingOffset(uint8_t recordType);
// Sensors that share the record with consecutive numbers: 1 for a full record,
// the share count (0 read as 1) for compact and event-only records, 0 otherwise.
unsigned shareCount(View r);

struct Entity {
    uint8_t id = 0;
    uint8_t instance = 0;
};
Entity entity(View r);

// Decodes an ID string field by its type/length byte, reading at most `available`
// bytes: 8-bit ASCII (stops at a NUL), 6-bit packed ASCII (trailing blanks of the
// packing dropped), BCD plus, and the unicode type taken byte for byte.
std::string decodeIdString(uint8_t typeLength, const uint8_t *field, size_t available);
// The record's ID string (device ID string of a locator); "" for types without one.
std::string idString(View r);

}  // namespace vplatform::record
