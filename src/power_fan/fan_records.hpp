// The ten-record table of the fan reports: record k belongs to entity instance k.
#pragma once

#include <cstdint>

#include "gsensor.h"

namespace gsensor::detail {

inline FanStatusRecord *fanRecordAt(uint8_t *records, unsigned slot) {
    return reinterpret_cast<FanStatusRecord *>(records + slot * sizeof(FanStatusRecord));
}

}  // namespace gsensor::detail
