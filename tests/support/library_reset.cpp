// Puts libgsensor's exported tables back to their state at load.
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
    // With their flags at 0 the inventory caches rebuild on their next use, whatever
    // generation they saw last.
    std::memset(gDimmPresentStateArr, 0, sizeof gDimmPresentStateArr);
    gDimmPresentStateArrCnt = 0;
    gDimmPresentCacheFlag = 0;
    std::memset(gProcessorPresentStateArr, 0, sizeof gProcessorPresentStateArr);
    gProcessorPresentCacheFlag = 0;
    std::memset(gMotherboardPresentStateArr, 0, sizeof gMotherboardPresentStateArr);
    gMotherboardPresentCacheFlag = 0;
}

}  // namespace gsensor_testing
