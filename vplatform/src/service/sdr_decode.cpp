#include "service/sdr_decode.hpp"

#include <cmath>
#include <cstdio>

#include "model/sdr_format.hpp"

namespace vplatform::service {
namespace {

// Record layouts: model/sdr_format.hpp.
constexpr size_t kRecordType = sdr::kTypeOffset;
constexpr size_t kSensorNumber = sdr::kNumberOffset;
constexpr size_t kSensorEntityId = sdr::kEntityIdOffset;
constexpr size_t kSensorEntityInstance = sdr::kEntityInstanceOffset;
constexpr size_t kCapabilities = sdr::kCapabilitiesOffset;
constexpr size_t kSensorType = sdr::kSensorTypeOffset;  // full and compact
constexpr size_t kEventReadingType = sdr::kReadingTypeOffset;
constexpr size_t kUnits1 = sdr::kUnits1Offset;
constexpr size_t kBaseUnit = sdr::kBaseUnitOffset;
constexpr size_t kModifierUnit = sdr::kModifierUnitOffset;
constexpr size_t kFullLinearization = sdr::kLinearizationOffset;
constexpr size_t kFullM = sdr::kMOffset;
constexpr size_t kFullB = sdr::kBOffset;
constexpr size_t kFullExponents = sdr::kExponentsOffset;
constexpr size_t kFullIdTypeLength = sdr::kFullIdOffset;
constexpr size_t kCompactSharing = sdr::kCompactShareOffset;
constexpr size_t kCompactIdTypeLength = sdr::kCompactIdOffset;
constexpr size_t kEventOnlySensorType = sdr::kEventOnlySensorTypeOffset;
constexpr size_t kEventOnlyEventReadingType = sdr::kEventOnlyReadingTypeOffset;
constexpr size_t kEventOnlySharing = sdr::kEventOnlyShareOffset;
constexpr size_t kEventOnlyIdTypeLength = sdr::kEventOnlyIdOffset;
constexpr size_t kLocatorEntityId = sdr::kLocatorEntityIdOffset;
constexpr size_t kLocatorEntityInstance = sdr::kLocatorEntityInstanceOffset;
constexpr size_t kLocatorIdTypeLength = sdr::kLocatorIdOffset;

constexpr uint8_t kIgnoreSensorBit = 0x80;
constexpr uint8_t kShareCountMask = 0x0F;
constexpr uint8_t kAlphaModifierBit = 0x10;  // modifier type bits 5:4 = 01b
constexpr uint8_t kModifierOffsetMask = 0x7F;

// Sign-extends the low `bits` bits of `v`.
int signExtend(unsigned v, unsigned bits) {
    unsigned mask = (1u << bits) - 1;
    v &= mask;
    return (v & (1u << (bits - 1))) ? static_cast<int>(v) - static_cast<int>(mask + 1)
                                    : static_cast<int>(v);
}

double powerOfTen(int exponent) {
    double p = 1.0;
    for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i)
        p *= 10.0;
    return p;
}

// x * 10^e, dividing for negative exponents so that decimal values such as 12.5
// come out as close as a double holds them.
double scale(double x, int e) {
    return e < 0 ? x / powerOfTen(e) : x * powerOfTen(e);
}

size_t idTypeLengthOffset(const uint8_t *sdr) {
    switch (recordType(sdr)) {
        case kFullSensorRecord:
            return kFullIdTypeLength;
        case kCompactSensorRecord:
            return kCompactIdTypeLength;
        case kEventOnlyRecord:
            return kEventOnlyIdTypeLength;
        case kFruLocatorRecord:
        case kMcLocatorRecord:
            return kLocatorIdTypeLength;
        default:
            return 0;
    }
}

// Offset of the record-sharing byte pair, 0 for records that cannot share.
size_t sharingOffset(const uint8_t *sdr) {
    switch (recordType(sdr)) {
        case kCompactSensorRecord:
            return kCompactSharing;
        case kEventOnlyRecord:
            return kEventOnlySharing;
        default:
            return 0;
    }
}

constexpr char kSixBitBase = 0x20;  // 6-bit ASCII 0 is the blank
constexpr char kBcdPlus[] = "0123456789 -.:,_";

const char *const kUnitNames[] = {"unspecified",
                                  "degrees C",
                                  "degrees F",
                                  "degrees K",
                                  "Volts",
                                  "Amps",
                                  "Watts",
                                  "Joules",
                                  "Coulombs",
                                  "VA",
                                  "Nits",
                                  "lumen",
                                  "lux",
                                  "Candela",
                                  "kPa",
                                  "PSI",
                                  "Newton",
                                  "CFM",
                                  "RPM",
                                  "Hz",
                                  "microsecond",
                                  "millisecond",
                                  "second",
                                  "minute",
                                  "hour",
                                  "day",
                                  "week",
                                  "mil",
                                  "inches",
                                  "feet",
                                  "cu in",
                                  "cu feet",
                                  "mm",
                                  "cm",
                                  "m",
                                  "cu cm",
                                  "cu m",
                                  "liters",
                                  "fluid ounce",
                                  "radians",
                                  "steradians",
                                  "revolutions",
                                  "cycles",
                                  "gravities",
                                  "ounce",
                                  "pound",
                                  "ft-lb",
                                  "oz-in",
                                  "gauss",
                                  "gilberts",
                                  "henry",
                                  "millihenry",
                                  "farad",
                                  "microfarad",
                                  "ohms",
                                  "siemens",
                                  "mole",
                                  "becquerel",
                                  "PPM",
                                  "reserved",
                                  "Decibels",
                                  "DbA",
                                  "DbC",
                                  "gray",
                                  "sievert",
                                  "color temp deg K",
                                  "bit",
                                  "kilobit",
                                  "megabit",
                                  "gigabit",
                                  "byte",
                                  "kilobyte",
                                  "megabyte",
                                  "gigabyte",
                                  "word",
                                  "dword",
                                  "qword",
                                  "line",
                                  "hit",
                                  "miss",
                                  "retry",
                                  "reset",
                                  "overrun",
                                  "underrun",
                                  "collision",
                                  "packets",
                                  "messages",
                                  "characters",
                                  "error",
                                  "correctable error",
                                  "uncorrectable error",
                                  "fatal error",
                                  "grams"};

const char *const kRateNames[] = {nullptr,      "per us",   "per ms", "per s",
                                  "per minute", "per hour", "per day"};

const char *const kEntityNames[] = {"Unspecified",
                                    "Other",
                                    "Unknown",
                                    "Processor",
                                    "Disk or Disk Bay",
                                    "Peripheral Bay",
                                    "System Management Module",
                                    "System Board",
                                    "Memory Module",
                                    "Processor Module",
                                    "Power Supply",
                                    "Add-in Card",
                                    "Front Panel Board",
                                    "Back Panel Board",
                                    "Power System Board",
                                    "Drive Backplane",
                                    "System Internal Expansion Board",
                                    "Other System Board",
                                    "Processor Board",
                                    "Power Unit",
                                    "Power Module",
                                    "Power Management",
                                    "Chassis Back Panel Board",
                                    "System Chassis",
                                    "Sub-Chassis",
                                    "Other Chassis Board",
                                    "Disk Drive Bay",
                                    "Peripheral Bay",
                                    "Device Bay",
                                    "Fan Device",
                                    "Cooling Unit",
                                    "Cable/Interconnect",
                                    "Memory Device",
                                    "System Management Software",
                                    "System Firmware",
                                    "Operating System",
                                    "System Bus",
                                    "Group",
                                    "Remote Management Communication Device",
                                    "External Environment",
                                    "Battery",
                                    "Processing Blade",
                                    "Connectivity Switch",
                                    "Processor/Memory Module",
                                    "I/O Module",
                                    "Processor/IO Module",
                                    "Management Controller Firmware",
                                    "IPMI Channel",
                                    "PCI Bus",
                                    "PCI Express Bus",
                                    "SCSI Bus",
                                    "SATA/SAS Bus",
                                    "Processor/Front-Side Bus",
                                    "Real Time Clock",
                                    nullptr,
                                    "Air Inlet"};

constexpr uint8_t kDcmiAirInlet = 0x40;
constexpr uint8_t kDcmiProcessor = 0x41;
constexpr uint8_t kDcmiBaseboard = 0x42;

}  // namespace

uint8_t recordType(const uint8_t *sdr) {
    return sdr[kRecordType];
}

bool describesSensors(const uint8_t *sdr) {
    uint8_t t = recordType(sdr);
    return t == kFullSensorRecord || t == kCompactSensorRecord || t == kEventOnlyRecord;
}

uint8_t sensorNumber(const uint8_t *sdr) {
    return describesSensors(sdr) ? sdr[kSensorNumber] : 0;
}

uint8_t sensorType(const uint8_t *sdr) {
    switch (recordType(sdr)) {
        case kFullSensorRecord:
        case kCompactSensorRecord:
            return sdr[kSensorType];
        case kEventOnlyRecord:
            return sdr[kEventOnlySensorType];
        default:
            return 0;
    }
}

uint8_t eventReadingType(const uint8_t *sdr) {
    switch (recordType(sdr)) {
        case kFullSensorRecord:
        case kCompactSensorRecord:
            return sdr[kEventReadingType];
        case kEventOnlyRecord:
            return sdr[kEventOnlyEventReadingType];
        default:
            return 0;
    }
}

bool ignoreSensor(const uint8_t *sdr) {
    uint8_t t = recordType(sdr);
    if (t != kFullSensorRecord && t != kCompactSensorRecord)
        return false;
    return (sdr[kCapabilities] & kIgnoreSensorBit) != 0;
}

unsigned shareCount(const uint8_t *sdr) {
    if (recordType(sdr) == kFullSensorRecord)
        return 1;
    size_t at = sharingOffset(sdr);
    if (at == 0)
        return 0;
    unsigned n = sdr[at] & kShareCountMask;
    return n == 0 ? 1 : n;
}

Entity entity(const uint8_t *sdr) {
    if (describesSensors(sdr))
        return {sdr[kSensorEntityId], sdr[kSensorEntityInstance]};
    uint8_t t = recordType(sdr);
    if (t == kFruLocatorRecord || t == kMcLocatorRecord) {
        return {sdr[kLocatorEntityId], sdr[kLocatorEntityInstance]};
    }
    return {};
}

std::string decodeIdString(uint8_t typeLength, const uint8_t *field, size_t available) {
    size_t n = typeLength & 0x1F;
    if (n > available)
        n = available;
    std::string out;
    switch (typeLength >> 6) {
        case 2: {  // 6-bit packed ASCII: four characters in every three bytes, LSB first
            uint32_t bits = 0;
            unsigned held = 0;
            for (size_t i = 0; i < n; ++i) {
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
        case 1:  // BCD plus: two characters a byte, high nibble first
            for (size_t i = 0; i < n; ++i) {
                out.push_back(kBcdPlus[field[i] >> 4]);
                out.push_back(kBcdPlus[field[i] & 0x0F]);
            }
            break;
        default:  // 8-bit ASCII + Latin 1, and unicode taken byte for byte
            for (size_t i = 0; i < n && field[i] != '\0'; ++i) {
                out.push_back(static_cast<char>(field[i]));
            }
            break;
    }
    return out;
}

std::string idString(const uint8_t *sdr) {
    size_t at = idTypeLengthOffset(sdr);
    if (at == 0)
        return {};
    return decodeIdString(sdr[at], sdr + at + 1, kSdrBytes - at - 1);
}

std::string instanceModifier(bool alpha, unsigned offset) {
    if (!alpha)
        return std::to_string(offset);
    // Like spreadsheet columns: A..Z, then AA, AB, ...
    std::string letters;
    unsigned n = offset + 1;
    while (n > 0) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

std::string sensorName(const uint8_t *sdr, int number) {
    std::string name = idString(sdr);
    size_t at = sharingOffset(sdr);
    unsigned count = shareCount(sdr);
    if (at == 0 || count <= 1)
        return name;
    int position = number - sensorNumber(sdr);
    if (position < 0 || position >= static_cast<int>(count))
        return name;
    bool alpha = (sdr[at] & 0x30) == kAlphaModifierBit;
    unsigned offset = (sdr[at + 1] & kModifierOffsetMask) + static_cast<unsigned>(position);
    return name + instanceModifier(alpha, offset);
}

Conversion conversion(const uint8_t *sdr) {
    Conversion c;
    if (!describesSensors(sdr) || recordType(sdr) == kEventOnlyRecord)
        return c;
    c.format = sdr[kUnits1] >> 6;
    if (recordType(sdr) != kFullSensorRecord)
        return c;  // compact: raw readings
    c.linearization = sdr[kFullLinearization] & 0x7F;
    c.m = signExtend(sdr[kFullM] | ((sdr[kFullM + 1] & 0xC0) << 2), 10);
    c.b = signExtend(sdr[kFullB] | ((sdr[kFullB + 1] & 0xC0) << 2), 10);
    c.rExp = signExtend(sdr[kFullExponents] >> 4, 4);
    c.bExp = signExtend(sdr[kFullExponents] & 0x0F, 4);
    return c;
}

double convert(const Conversion &c, uint8_t raw) {
    double x;
    switch (c.format) {
        case kOnesComplementFormat:
            x = (raw & 0x80) ? -static_cast<double>(static_cast<uint8_t>(~raw) & 0x7F) : raw;
            break;
        case kTwosComplementFormat:
            x = static_cast<int8_t>(raw);
            break;
        case kNoAnalogReading:
            return raw;
        default:
            x = raw;
            break;
    }
    double y = scale(c.m * x + scale(c.b, c.bExp), c.rExp);
    switch (c.linearization) {
        case 1:
            return std::log(y);
        case 2:
            return std::log10(y);
        case 3:
            return std::log2(y);
        case 4:
            return std::exp(y);
        case 5:
            return std::pow(10.0, y);
        case 6:
            return std::exp2(y);
        case 7:
            return y == 0.0 ? 0.0 : 1.0 / y;
        case 8:
            return y * y;
        case 9:
            return y * y * y;
        case 10:
            return std::sqrt(y);
        case 11:
            return std::cbrt(y);
        default:
            return y;
    }
}

const char *baseUnitName(uint8_t code) {
    return code < sizeof kUnitNames / sizeof kUnitNames[0] ? kUnitNames[code] : nullptr;
}

std::string unitText(const uint8_t *sdr) {
    uint8_t t = recordType(sdr);
    if (t != kFullSensorRecord && t != kCompactSensorRecord)
        return {};
    uint8_t units1 = sdr[kUnits1];
    bool percentage = (units1 & 0x01) != 0;
    unsigned modifierHow = (units1 >> 1) & 0x03;
    unsigned rate = (units1 >> 3) & 0x07;

    auto name = [](uint8_t code) -> std::string {
        const char *n = baseUnitName(code);
        if (n)
            return n;
        return "unit " + std::to_string(code);
    };
    std::string text = sdr[kBaseUnit] == 0 ? std::string() : name(sdr[kBaseUnit]);
    if (modifierHow == 1 || modifierHow == 2) {
        text += modifierHow == 1 ? "/" : "*";
        text += name(sdr[kModifierUnit]);
    }
    if (rate > 0 && rate < sizeof kRateNames / sizeof kRateNames[0]) {
        text += text.empty() ? "" : " ";
        text += kRateNames[rate];
    }
    if (percentage)
        text = text.empty() ? "percent" : "% " + text;
    return text;
}

std::string entityText(uint8_t entityId) {
    if (entityId < sizeof kEntityNames / sizeof kEntityNames[0] && kEntityNames[entityId]) {
        return kEntityNames[entityId];
    }
    switch (entityId) {
        case kDcmiAirInlet:
            return "Air Inlet";
        case kDcmiProcessor:
            return "Processor";
        case kDcmiBaseboard:
            return "Baseboard";
        default:
            return "Entity " + std::to_string(entityId);
    }
}

}  // namespace vplatform::service
