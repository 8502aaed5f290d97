// The platform data of the inventory statistics: the DIMM slot map, the sensors of
// the motherboard summary and the providers of the three caches.
//
// A platform (or a test program) may define any of these tables itself; the
// dynamic linker then binds every reference to its definition. They live in a unit
// of their own so that no code reading them sees their initialisers: a reader that
// did could fold the values in (dimmMap_cnt as 24) and never look at the table a
// platform put in its place.
#include "gsensor.h"

extern "C" {

GSENSOR_API extern const DimmMapEntry dimmMap[GSENSOR_DIMM_MAP_ROWS] = {
    {1, "DIMM_A1", "DDR4_P1_A1_TEMP"},  {2, "DIMM_A2", "DDR4_P1_A2_TEMP"},
    {3, "DIMM_A3", "DDR4_P1_A3_TEMP"},  {4, "DIMM_B1", "DDR4_P1_B1_TEMP"},
    {5, "DIMM_B2", "DDR4_P1_B2_TEMP"},  {6, "DIMM_B3", "DDR4_P1_B3_TEMP"},
    {7, "DIMM_C1", "DDR4_P1_C1_TEMP"},  {8, "DIMM_C2", "DDR4_P1_C2_TEMP"},
    {9, "DIMM_C3", "DDR4_P1_C3_TEMP"},  {10, "DIMM_D1", "DDR4_P1_D1_TEMP"},
    {11, "DIMM_D2", "DDR4_P1_D2_TEMP"}, {12, "DIMM_D3", "DDR4_P1_D3_TEMP"},
    {13, "DIMM_E1", "DDR4_P2_E1_TEMP"}, {14, "DIMM_E2", "DDR4_P2_E2_TEMP"},
    {15, "DIMM_E3", "DDR4_P2_E3_TEMP"}, {16, "DIMM_F1", "DDR4_P2_F1_TEMP"},
    {17, "DIMM_F2", "DDR4_P2_F2_TEMP"}, {18, "DIMM_F3", "DDR4_P2_F3_TEMP"},
    {19, "DIMM_G1", "DDR4_P2_G1_TEMP"}, {20, "DIMM_G2", "DDR4_P2_G2_TEMP"},
    {21, "DIMM_G3", "DDR4_P2_G3_TEMP"}, {22, "DIMM_H1", "DDR4_P2_H1_TEMP"},
    {23, "DIMM_H2", "DDR4_P2_H2_TEMP"}, {24, "DIMM_H3", "DDR4_P2_H3_TEMP"},
};
GSENSOR_API extern const int32_t dimmMap_cnt = GSENSOR_DIMM_MAP_ROWS;

GSENSOR_API CacheFunctionTable cacheFunction = {
    dimmPresentCache,
    processorPresentCache,
    motherboardPresentCache,
};

GSENSOR_API SensorFuncEntry sensorFuncTable[GSENSOR_SENSOR_FUNC_ROWS] = {
    {"POWER_USAGE", consumedPower}, {"PSU1_IOUT", inputCurrent},   {"PSU2_IOUT", inputCurrent},
    {"PSU1_VOUT", inputVoltage},    {"PSU2_VOUT", inputVoltage},   {"FP_TEMP_SENSOR", ambientTemp},
    {"FP_TEMP_SENSOR", frontTemp},  {"PCH_TEMP_SENS", iohub1Temp}, {"RISER1_OUTLETTMP", rearTemp},
    {"RISER2_OUTLETTMP", rearTemp},
};
GSENSOR_API int32_t sensorFuncTable_cnt = GSENSOR_SENSOR_FUNC_ROWS;

}  // extern "C"
