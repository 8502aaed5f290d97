// Active sensor table: the sensors to monitor, built from the SDR cache with the
// sensor service's help.
#include "gsensor.h"

extern "C" {

GSENSOR_API ActiveSensorEntry activeTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API SensorCacheEntry activeSensorTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API uint16_t activeSensors;
GSENSOR_API uint32_t G_ulActiveTblChanged;

}  // extern "C"
