/*
 * Zeroes the library's global SDR and active-sensor tables together with their counts and the
 * attach flag, so one process can start over from empty state.
 */
#include "library_reset.hpp"

#include <cstring>

#include "gsensor.h"

namespace gsensor_testing {

void resetLibraryState() {
    std::memset(sdrCacheTable, 0, sizeof sdrCacheTable);
    gw_numberOfSdrs = 0;
    TotalNumberOfSdrs = 0;
    totalcount = 0;
    G_CSSDSensorAPIAttach = 0;
    std::memset(activeTable, 0, sizeof activeTable);
    std::memset(activeSensorTable, 0, sizeof activeSensorTable);
    activeSensors = 0;
    G_ulActiveTblChanged = 0;
}

}  // namespace gsensor_testing
