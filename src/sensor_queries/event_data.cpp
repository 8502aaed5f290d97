// Event offset of a sensor's state word, with presence treated as a precondition
// for the sensor-specific types that report it.
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;
namespace sensor_type = gsensor::sdr::sensor_type;

namespace presence_offset = gsensor::sdr::presence_offset;
namespace psu_offset = gsensor::sdr::psu_offset;

constexpr unsigned kEventBits = 0x7FFF;  // bit 15 never counts
constexpr unsigned bit(unsigned offset) {
    return 1u << offset;
}
constexpr unsigned kPowerSupplyInputLost = bit(psu_offset::kInputLost);
constexpr uint16_t kBatteryPresenceOffset = presence_offset::kBattery;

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
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API uint16_t MakeToEventData(const uint8_t *sdr, int stateWord) {
    uint16_t readingMask = gsensor::detail::le16(sdr + sdr::kReadingMaskOffset);
    int readingType = CSSSDRGetAttribute(sdr, CSSD_ATTR_EVENT_READING_TYPE, 0);
    int sensorType = CSSSDRGetAttribute(sdr, CSSD_ATTR_SENSOR_TYPE, 0);
    unsigned s = static_cast<unsigned>(stateWord);

    if (readingType == sdr::reading_type::kSensorSpecific) {
        switch (sensorType) {
            case sensor_type::kProcessor:
                if (!withPresence(s, bit(presence_offset::kProcessor)))
                    return 0;
                break;
            case sensor_type::kPowerSupply:
                if ((s & bit(psu_offset::kPresenceDetected)) == 0)
                    return 0;
                // Input lost outranks failure and predictive failure.
                if ((s & kEventBits & ~bit(psu_offset::kPresenceDetected)) != 0 &&
                    (s & kPowerSupplyInputLost) != 0)
                    return psu_offset::kInputLost + 1;
                withPresence(s, bit(psu_offset::kPresenceDetected));
                break;
            case sensor_type::kMemory:
                if (!withPresence(s, bit(presence_offset::kMemory)))
                    return 0;
                break;
            case sensor_type::kDriveSlot:
            case sensor_type::kModuleBoard:
                if (!withPresence(s, bit(presence_offset::kDriveSlot)))
                    return 0;
                break;
            case sensor_type::kBattery:
                // Nothing asserted: absent if presence is readable, else present.
                if (s == 0)
                    return (readingMask & bit(kBatteryPresenceOffset)) ? 0
                                                                       : kBatteryPresenceOffset + 1;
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
