/*
 * Picks single fields out of one raw SDR record, without copying it and without keeping state
 * between calls. The type byte comes first, because it selects the offsets at which the other
 * fields lie. Single bytes are fetched through View::at, so a field past the end of a short record
 * reads as 0. ID strings go through decodeIdString, which gets the number of bytes left as its own
 * bound.
 */
#include "record/sdr_record.hpp"

#include "ipmi/sdr_layout.hpp"

namespace vplatform::record {

namespace sdr = gsensor::sdr;

namespace {

constexpr uint8_t kShareCountMask = 0x0F;
constexpr char kSixBitBase = 0x20;  // 6-bit ASCII 0 is the blank
// Indexed by a nibble: the sixteen characters cover 0x0 to 0xF, so a lookup needs no range check.
constexpr char kBcdPlus[] = "0123456789 -.:,_";

bool isFullOrCompact(uint8_t type) {
    return type == sdr::type::kFullSensor || type == sdr::type::kCompactSensor;
}

}  // namespace

uint8_t recordType(View r) {
    return r.at(sdr::kTypeOffset);
}

bool describesSensors(View r) {
    const uint8_t t = recordType(r);
    return r.size > sdr::kNumberOffset && (isFullOrCompact(t) || t == sdr::type::kEventOnly);
}

// 0 is also a number a sensor can have, so a caller that must tell the cases apart asks
// describesSensors first.
uint8_t sensorNumber(View r) {
    return describesSensors(r) ? r.at(sdr::kNumberOffset) : 0;
}

uint8_t sensorType(View r) {
    const uint8_t t = recordType(r);
    if (isFullOrCompact(t))
        return r.at(sdr::kSensorTypeOffset);
    if (t == sdr::type::kEventOnly)
        return r.at(sdr::kEventOnlySensorTypeOffset);
    return 0;
}

uint8_t eventReadingType(View r) {
    const uint8_t t = recordType(r);
    if (isFullOrCompact(t))
        return r.at(sdr::kReadingTypeOffset);
    if (t == sdr::type::kEventOnly)
        return r.at(sdr::kEventOnlyReadingTypeOffset);
    return 0;
}

bool ignoreSensor(View r) {
    return isFullOrCompact(recordType(r)) &&
           (r.at(sdr::kCapabilitiesOffset) & sdr::kCapIgnoreSensor) != 0;
}

size_t sharingOffset(uint8_t recordType) {
    switch (recordType) {
        case sdr::type::kCompactSensor:
            return sdr::kCompactShareOffset;
        case sdr::type::kEventOnly:
            return sdr::kEventOnlyShareOffset;
        default:
            return 0;
    }
}

unsigned shareCount(View r) {
    if (!describesSensors(r))
        return 0;
    const size_t at = sharingOffset(recordType(r));
    // Past the check above, only a full record has no sharing bytes, and it stands for one sensor.
    if (at == 0)
        return 1;
    const unsigned n = r.at(at) & kShareCountMask;
    return n == 0 ? 1 : n;
}

Entity entity(View r) {
    if (describesSensors(r))
        return {r.at(sdr::kEntityIdOffset), r.at(sdr::kEntityInstanceOffset)};
    const uint8_t t = recordType(r);
    if (t == sdr::type::kFruLocator || t == sdr::type::kMcLocator)
        return {r.at(sdr::kLocatorEntityIdOffset), r.at(sdr::kLocatorEntityInstanceOffset)};
    return {};
}

std::string decodeIdString(uint8_t typeLength, const uint8_t *field, size_t available) {
    size_t n = typeLength & sdr::kIdLengthMask;
    if (n > available)
        n = available;
    std::string out;
    switch (typeLength & sdr::kIdTypeMask) {
        case sdr::kIdTypeSixBit: {  // four characters in every three bytes, LSB first
            uint32_t bits = 0;
            unsigned held = 0;
            for (size_t i = 0; i < n; ++i) {
                // Each byte goes above the bits left over from the previous one. Bytes 0x29 0xDC
                // 0xA6 give the values 0x29, 0x30, 0x2D and 0x29, which with the base added read
                // "IPMI".
                bits |= static_cast<uint32_t>(field[i]) << held;
                held += 8;
                while (held >= 6) {
                    out.push_back(static_cast<char>(kSixBitBase + (bits & 0x3F)));
                    bits >>= 6;
                    held -= 6;
                }
            }
            // The packing pads the last bytes with blanks.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            break;
        }
        case sdr::kIdTypeBcdPlus:  // two characters a byte, high nibble first
            for (size_t i = 0; i < n; ++i) {
                out.push_back(kBcdPlus[field[i] >> 4]);
                out.push_back(kBcdPlus[field[i] & 0x0F]);
            }
            break;
        default:  // 8-bit ASCII + Latin 1, and unicode taken byte for byte
            for (size_t i = 0; i < n && field[i] != '\0'; ++i)
                out.push_back(static_cast<char>(field[i]));
            break;
    }
    return out;
}

std::string idString(View r) {
    // Offset 0 means no ID string. The size test also keeps the subtraction below from wrapping; a
    // type/length byte that ends the record leaves 0 bytes and an empty string.
    const size_t at = sdr::idStringOffset(recordType(r));
    if (at == 0 || at >= r.size)
        return {};
    return decodeIdString(r.data[at], r.data + at + 1, r.size - at - 1);
}

}  // namespace vplatform::record
