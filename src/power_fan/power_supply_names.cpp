#include "power_fan/power_supply_names.hpp"

#include <cstring>

#include "gsdr/gsdr.hpp"
#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"

namespace gsensor::detail {

namespace sdr = gsensor::sdr;

bool findPowerSupplyLocator(uint8_t instance, char *name, size_t capacity, uint8_t *fruDeviceId) {
    // The count is read again before every step: a concurrent SDR cache build may
    // change it under the walk.
    for (uint32_t j = 0; j < cachedSdrCount(); ++j) {
        uint8_t record[GSENSOR_SDR_BYTES] = {};
        SdrGetEntryByIndex(j, record, sizeof record);  // a failed fetch leaves zeros
        if (record[sdr::kTypeOffset] != sdr::type::kFruLocator ||
            record[sdr::kLocatorEntityIdOffset] != sdr::entity::kPowerSupply ||
            record[sdr::kLocatorEntityInstanceOffset] != instance)
            continue;

        if (capacity != 0) {
            const char *id = reinterpret_cast<const char *>(record + sdr::kFruLocatorIdOffset + 1);
            size_t length = record[sdr::kFruLocatorIdOffset] & sdr::kIdLengthMask;
            if (length > capacity - 1)
                length = capacity - 1;
            size_t n = strnlen(id, length);
            std::memcpy(name, id, n);
            name[n] = '\0';
        }
        if (fruDeviceId != nullptr)
            *fruDeviceId = record[sdr::kFruDeviceIdOffset];
        return true;
    }
    return false;
}

}  // namespace gsensor::detail
