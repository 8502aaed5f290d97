// Decoding of the SDR records that the sensor service is handed: the first 64
// bytes of an IPMI 2.0 record, header included, as the library caches them.
// Every reader stays inside those 64 bytes, whatever the record's fields announce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vplatform::service {

constexpr size_t kSdrBytes = 64;

// IPMI SDR record types (byte 3).
constexpr uint8_t kFullSensorRecord = 0x01;
constexpr uint8_t kCompactSensorRecord = 0x02;
constexpr uint8_t kEventOnlyRecord = 0x03;
constexpr uint8_t kFruLocatorRecord = 0x11;
constexpr uint8_t kMcLocatorRecord = 0x12;

// Event/reading type codes with a meaning of their own here.
constexpr uint8_t kThresholdReading = 0x01;
constexpr uint8_t kSensorSpecificReading = 0x6F;
constexpr uint8_t kLedReading = 0x7F;

// Analog data formats (full record byte 20 bits 7:6).
constexpr uint8_t kUnsignedFormat = 0;
constexpr uint8_t kOnesComplementFormat = 1;
constexpr uint8_t kTwosComplementFormat = 2;
constexpr uint8_t kNoAnalogReading = 3;

uint8_t recordType(const uint8_t *sdr);
// Full, compact and event-only records describe sensors; locators do not.
bool describesSensors(const uint8_t *sdr);

// Sensor fields; 0 (or false) for records that carry none.
uint8_t sensorNumber(const uint8_t *sdr);
uint8_t sensorType(const uint8_t *sdr);
uint8_t eventReadingType(const uint8_t *sdr);
bool ignoreSensor(const uint8_t *sdr);  // capabilities byte bit 7
// Sensors that share the record with consecutive numbers: 1 for a full record,
// the share count (0 read as 1) for compact and event-only records, 0 otherwise.
unsigned shareCount(const uint8_t *sdr);

struct Entity {
    uint8_t id = 0;
    uint8_t instance = 0;
};
Entity entity(const uint8_t *sdr);

// Decodes an ID string field by its type/length byte, reading at most
// `available` bytes: 8-bit ASCII (stops at a NUL), 6-bit packed ASCII, BCD plus,
// and the unicode type taken byte for byte.
std::string decodeIdString(uint8_t typeLength, const uint8_t *field, size_t available);
// The record's ID string (device ID string of a locator).
std::string idString(const uint8_t *sdr);
// The IPMI ID string instance modifier: numeric "0", "1", ... or alpha "A" ... "Z",
// "AA", "AB", ...
std::string instanceModifier(bool alpha, unsigned offset);
// The name of one sensor of the record: the ID string, and for a shared record the
// instance modifier of the sensor's position in the share.
std::string sensorName(const uint8_t *sdr, int sensorNumber);

// Raw reading to value, IPMI linear form y = L[(M x + B 10^Bexp) 10^Rexp].
struct Conversion {
    int m = 1;
    int b = 0;
    int rExp = 0;
    int bExp = 0;
    uint8_t format = kUnsignedFormat;
    uint8_t linearization = 0;  // 0 linear; IPMI codes 1-11 for the named functions
};
Conversion conversion(const uint8_t *sdr);
double convert(const Conversion &c, uint8_t raw);

// "degrees C", "Volts", ... with rate, modifier and percentage as the record says;
// "" when the unit is unspecified.
std::string unitText(const uint8_t *sdr);
const char *baseUnitName(uint8_t code);  // nullptr for unknown codes
// "Processor", "Power Supply", ...; "Entity N" for codes without a name.
std::string entityText(uint8_t entityId);

}  // namespace vplatform::service
