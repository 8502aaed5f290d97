/*
 * Turns the raw bytes of an SDR into what a sensor listing shows: the sensor's name, its unit
 * text, its entity name and its converted reading. For readings, conversion() extracts the factors
 * from the record and convert() applies them to a raw byte, so the first must run before the
 * second. The record type is checked before fields that only some types carry are read, and types
 * without them give an empty or default result. Those fields are then indexed straight from the
 * pointer, so the caller must pass a record that is complete for its type. Nothing is kept between
 * calls.
 */
#include "service/sdr_decode.hpp"

#include <cmath>
#include <cstdio>

#include "ipmi/sdr_layout.hpp"

namespace vplatform::service {
namespace {

namespace sdr = gsensor::sdr;

constexpr uint8_t kAlphaModifierBit = 0x10;  // modifier type bits 5:4 = 01b
// Bit 7 of that byte is a separate flag and must not count towards the offset.
constexpr uint8_t kModifierOffsetMask = 0x7F;

// Sign-extends the low `bits` bits of `v`.
int signExtend(unsigned v, unsigned bits) {
    // For 10 bits the mask is 0x3FF and the sign bit 0x200: 0x3F6 is 1014, and 1014 - 1024 gives
    // -10. With 4 bits, 0xE gives 14 - 16 = -2.
    unsigned mask = (1u << bits) - 1;
    v &= mask;
    return (v & (1u << (bits - 1))) ? static_cast<int>(v) - static_cast<int>(mask + 1)
                                    : static_cast<int>(v);
}

// Gives the power for the exponent's magnitude: -2 and 2 both return 100. The sign is left to
// scale(), which divides or multiplies.
double powerOfTen(int exponent) {
    double p = 1.0;
    for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i)
        p *= 10.0;
    return p;
}

// x * 10^e, dividing for negative exponents so that decimal values such as 12.5
// come out as close as a double holds them.
double scale(double x, int e) {
    // 125 with exponent -1 becomes 125 / 10 = 12.5 exactly, whereas 0.1 has no exact double, so
    // multiplying by it could bring in a rounding error.
    return e < 0 ? x / powerOfTen(e) : x * powerOfTen(e);
}

// Indexed by the IPMI unit code, so the order is the data: 1 is degrees C, 4 Volts, 18 RPM. An
// entry added or dropped in the middle would shift the codes after it; "reserved" is there to hold
// its place.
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

// Indexed by the three rate bits. Entry 0 means no rate and is null, and the value 7 has no entry,
// so unitText must rule out both before it looks here.
const char *const kRateNames[] = {nullptr,      "per us",   "per ms", "per s",
                                  "per minute", "per hour", "per day"};

// Indexed by entity ID, like the unit table. The null holds the place of ID 54, which has no name
// here, and keeps "Air Inlet" at 55; entityText checks for it.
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

// The DCMI entity IDs lie beyond the end of the table above, which stops at 0x37, so entityText
// handles them in a switch.
constexpr uint8_t kDcmiAirInlet = 0x40;
constexpr uint8_t kDcmiProcessor = 0x41;
constexpr uint8_t kDcmiBaseboard = 0x42;

}  // namespace

// Makes the suffix that tells apart sensors sharing one record: the plain decimal offset, or
// letters when `alpha` is set.
std::string instanceModifier(bool alpha, unsigned offset) {
    if (!alpha)
        return std::to_string(offset);
    // Like spreadsheet columns: A..Z, then AA, AB, ...
    std::string letters;
    // Letters have no zero digit, so the count starts at 1 and each round works on n - 1. Offset
    // 25 gives Z. Offset 26 starts with n = 27, yields A, leaves n = 1 and yields A again: AA.
    unsigned n = offset + 1;
    while (n > 0) {
        // The rightmost letter comes out first, hence the insertion at the front.
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

// Gives the ID string, with an instance suffix when the record stands for several sensors. For a
// shared record with ID string "Fan", first number 0x30, count 3 and numeric offset 1, sensor 0x32
// is at position 2 and becomes "Fan3".
std::string sensorName(const uint8_t *sdr, int number) {
    const record::View r = view(sdr);
    std::string name = record::idString(r);
    size_t at = record::sharingOffset(record::recordType(r));
    unsigned count = record::shareCount(r);
    // A record for a single sensor keeps its bare name, even if its modifier bits are set.
    if (at == 0 || count <= 1)
        return name;
    int position = number - record::sensorNumber(r);
    // A number outside the shared range is not an error: it gets the name without a suffix.
    if (position < 0 || position >= static_cast<int>(count))
        return name;
    // Bits 5:4 choose the kind of suffix. Only 01b gives letters; the other values are treated as
    // numeric.
    bool alpha = (sdr[at] & 0x30) == kAlphaModifierBit;
    unsigned offset = (sdr[at + 1] & kModifierOffsetMask) + static_cast<unsigned>(position);
    return name + instanceModifier(alpha, offset);
}

// Collects what convert() needs. Event-only records and locators leave the result at its defaults,
// and compact records set the format alone, because only full records carry the factors.
Conversion conversion(const uint8_t *sdr) {
    Conversion c;
    const record::View r = view(sdr);
    if (!record::describesSensors(r) || record::recordType(r) == sdr::type::kEventOnly)
        return c;
    // The top two bits of this byte are the number format of the raw reading; unitText uses the
    // lower six.
    c.format = sdr[sdr::kUnits1Offset] >> 6;
    if (record::recordType(r) != sdr::type::kFullSensor)
        return c;  // compact: raw readings
    c.linearization = sdr[sdr::kLinearizationOffset] & 0x7F;
    // M and B are 10-bit signed values: the low eight bits fill one byte and the top two are bits
    // 7:6 of the next, which the shift by 2 moves to bits 9:8. Bytes 0xF6 and 0xC0 make 0x3F6,
    // which is -10. The low six bits of the second byte belong to other fields.
    c.m = signExtend(sdr[sdr::kMOffset] | ((sdr[sdr::kMOffset + 1] & 0xC0) << 2), 10);
    c.b = signExtend(sdr[sdr::kBOffset] | ((sdr[sdr::kBOffset + 1] & 0xC0) << 2), 10);
    // One byte holds both signed exponents, the result's in the high nibble and B's in the low
    // one: 0xE1 gives rExp -2 and bExp 1.
    c.rExp = signExtend(sdr[sdr::kExponentsOffset] >> 4, 4);
    c.bExp = signExtend(sdr[sdr::kExponentsOffset] & 0x0F, 4);
    return c;
}

// Computes (M * x + B * 10^bExp) * 10^rExp and then applies the linearization. With M 2, B 5, bExp
// 1 and rExp -1, raw 100 gives (200 + 50) / 10 = 25.
double convert(const Conversion &c, uint8_t raw) {
    double x;
    switch (c.format) {
        case kOnesComplementFormat:
            // In ones' complement a negative value is the inverted byte: 0xFE inverts to 0x01 and
            // gives -1, where the two's complement case below gives -2.
            x = (raw & 0x80) ? -static_cast<double>(static_cast<uint8_t>(~raw) & 0x7F) : raw;
            break;
        case kTwosComplementFormat:
            x = static_cast<int8_t>(raw);
            break;
        case kNoAnalogReading:
            // Without an analog reading the factors mean nothing, so the byte is passed on as it
            // is, with neither scaling nor linearization.
            return raw;
        default:
            x = raw;
            break;
    }
    double y = scale(c.m * x + scale(c.b, c.bExp), c.rExp);
    // The codes are those of the SDR linearization field. 0 is linear and goes to the default, as
    // do codes above 11. The logarithms of 0 and the logarithms or square root of a negative y are
    // not finite numbers, so a caller must be ready for infinity or NaN.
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
            // Zero has no reciprocal; 0 is returned instead of an infinity.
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

// Returns null for a code past the end of the table, so the result must be checked before a string
// is built from it.
const char *baseUnitName(uint8_t code) {
    return code < sizeof kUnitNames / sizeof kUnitNames[0] ? kUnitNames[code] : nullptr;
}

// Builds the text from left to right: base unit, modifier unit, rate, and last the percent sign in
// front. Base 29 with modifier unit 22 and units byte 0x02 gives "feet/second".
std::string unitText(const uint8_t *sdr) {
    uint8_t t = record::recordType(view(sdr));
    if (t != sdr::type::kFullSensor && t != sdr::type::kCompactSensor)
        return {};
    // Bit 0 marks a percentage, bits 2:1 say how the modifier unit combines with the base unit,
    // and bits 5:3 hold the rate.
    uint8_t units1 = sdr[sdr::kUnits1Offset];
    bool percentage = (units1 & 0x01) != 0;
    unsigned modifierHow = (units1 >> 1) & 0x03;
    unsigned rate = (units1 >> 3) & 0x07;

    // A std::string must not be built from a null pointer, so a code without a name becomes text
    // such as "unit 200".
    auto name = [](uint8_t code) -> std::string {
        const char *n = baseUnitName(code);
        if (n)
            return n;
        return "unit " + std::to_string(code);
    };
    // Base unit 0 stays empty instead of reading "unspecified", which lets a bare percentage come
    // out as "percent" further down.
    std::string text =
        sdr[sdr::kBaseUnitOffset] == 0 ? std::string() : name(sdr[sdr::kBaseUnitOffset]);
    // 1 divides by the modifier unit and 2 multiplies by it; 0 and 3 leave it out.
    if (modifierHow == 1 || modifierHow == 2) {
        text += modifierHow == 1 ? "/" : "*";
        text += name(sdr[sdr::kModifierUnitOffset]);
    }
    if (rate > 0 && rate < sizeof kRateNames / sizeof kRateNames[0]) {
        text += text.empty() ? "" : " ";
        text += kRateNames[rate];
    }
    // Must come last, because the choice between "percent" and a "% " prefix depends on whether
    // any unit or rate text was added.
    if (percentage)
        text = text.empty() ? "percent" : "% " + text;
    return text;
}

// Has a text for each ID: the table first, then the DCMI IDs, and otherwise the number itself, so
// the unnamed ID 54 reads "Entity 54".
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
