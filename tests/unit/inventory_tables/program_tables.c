/*
 * This program's own platform tables. They take the place of libgsensor's: the
 * dynamic linker binds the library's references to these definitions.
 *
 * Row 1's slot name and row 2's sensor name fill their 32-byte fields without a
 * terminator.
 */
#include "gsensor.h"

const DimmMapEntry dimmMap[3] = {
    {77, "SLOT_X", "MY_DIMM_TEMP"},
    {78, "UUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUU", "OTHER_TEMP"},
    {79, "SLOT_Y", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"},
};
const int32_t dimmMap_cnt = 3;

CacheFunctionTable cacheFunction = {dimmPresentCache, processorPresentCache,
                                    motherboardPresentCache};

SensorFuncEntry sensorFuncTable[20];
int32_t sensorFuncTable_cnt;

/* Defining the library's tables a second time is what this program is about;
 * AddressSanitizer would report each of them as a violation of the one-definition
 * rule. Without the sanitizer nothing calls this. */
__attribute__((used, visibility("default"))) const char *__asan_default_options(void);
const char *__asan_default_options(void) {
    return "detect_odr_violation=0";
}
