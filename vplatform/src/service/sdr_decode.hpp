// Decoding of the SDR records that the sensor service is handed: the first 64
// bytes of an IPMI 2.0 record, header included, as the library caches them. The
// fields themselves are read by record/sdr_record.hpp, inside those 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record/sdr_record.hpp"

namespace vplatform::service {

constexpr size_t kSdrBytes = 64;

// Analog data formats (full record byte 20 bits 7:6).
constexpr uint8_t kUnsignedFormat = 0;
constexpr uint8_t kOnesComplementFormat = 1;
constexpr uint8_t kTwosComplementFormat = 2;
constexpr uint8_t kNoAnalogReading = 3;

// The 64 cached bytes of a record, for the readers of record/sdr_record.hpp.
inline record::View view(const uint8_t *sdr) {
    return record::View{sdr, kSdrBytes};
}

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
