// Event offset of a sensor's state word, with presence treated as a precondition
// for the sensor-specific types that report it.
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"

namespace {

namespace sdr = gsensor::sdr;
namespace sensor_type = gsensor::sdr::sensor_type;

constexpr unsigned kEventBits = 0x7FFF;  // bit 15 never counts
constexpr unsigned kPowerSupplyInputLost = 1u << 3;
constexpr uint16_t kBatteryPresenceOffset = 2;

// Keeps the device's other states when any is asserted, else presence alone.
// Returns false when the presence bit is clear.
bool withPresence(unsigned &s, unsigned presenceBit) {
    if ((s & presenceBit) == 0)
        return false;
    unsigned others = s & kEventBits & ~presenceBit;
    if (others != 0)
        s = others;
    return true;
}

}  // namespace

extern "C" {

GSENSOR_API uint16_t MakeToEventData(const uint8_t *sdr, int stateWord) {
    uint16_t readingMask = gsensor::detail::le16(sdr + sdr::kReadingMaskOffset);
    int readingType = CSSSDRGetAttribute(sdr, CSSD_ATTR_EVENT_READING_TYPE, 0);
    int sensorType = CSSSDRGetAttribute(sdr, CSSD_ATTR_SENSOR_TYPE, 0);
    unsigned s = static_cast<unsigned>(stateWord);

    if (readingType == sdr::reading_type::kSensorSpecific) {
        switch (sensorType) {
            case sensor_type::kProcessor:
                if (!withPresence(s, 1u << 7))
                    return 0;
                break;
            case sensor_type::kPowerSupply:
                if ((s & 1u) == 0)
                    return 0;
                // Input lost outranks failure and predictive failure.
                if ((s & kEventBits & ~1u) != 0 && (s & kPowerSupplyInputLost) != 0)
                    return 4;
                withPresence(s, 1u);
                break;
            case sensor_type::kMemory:
                if (!withPresence(s, 1u << 6))
                    return 0;
                break;
            case sensor_type::kDriveSlot:
            case sensor_type::kModuleBoard:
                if (!withPresence(s, 1u))
                    return 0;
                break;
            case sensor_type::kBattery:
                // Nothing asserted: absent if presence is readable, else present.
                if (s == 0)
                    return (readingMask & (1u << 2)) ? 0 : kBatteryPresenceOffset + 1;
                break;
            default:
                break;
        }
    }

    s &= kEventBits;
    if (s == 0)
        return 0;
    uint16_t offset = 0;
    while ((s & 1u) == 0) {
        s >>= 1;
        ++offset;
    }
    return static_cast<uint16_t>(offset + 1);
}

}  // extern "C"
