// Internal interface of the SDR cache for the units above it.
#pragma once

#include <cstdint>

namespace gsensor::detail {

// The number of cached records (gw_numberOfSdrs), read under the cache's own
// lock: a build beside it publishes the count together with the records. Units
// that test the count themselves read it through here, never the global.
uint16_t cachedSdrCount();

}  // namespace gsensor::detail
