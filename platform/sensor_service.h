/*
 * Sensor service of the BMC platform: decodes SDRs and sensor states.
 *
 * The service gets its raw data back from libgsensor through the callback
 * table handed over at CSDDAttach. Every call returns 0 for success.
 */
#ifndef GSENSOR_PLATFORM_SENSOR_SERVICE_H
#define GSENSOR_PLATFORM_SENSOR_SERVICE_H

#include <stdint.h>

#include "gsensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attributes of CSSSDRGetAttribute. */
#define CSSD_ATTR_EVENT_READING_TYPE 8
#define CSSD_ATTR_SENSOR_TYPE 9
#define CSSD_ATTR_FLAGS 11
#define CSSD_FLAG_DO_NOT_MONITOR 0x01

/* Block of CSDDGetSensorThresholds: one byte, then six texts of 32 bytes. */
#define CSSD_THRESHOLD_TEXT_BLOCK 193
#define CSSD_THRESHOLD_TEXT_BYTES 32
#define CSSD_THRESHOLD_VALUE_BLOCK 25

/* Number of status names in g_StatusTable that callers read. */
#define CSSD_STATUS_NAMES 6

int CSDDAttach(const CSSDSensorAPITable *callbacks);
int CSDDDetach(void);

/* list: 17 bytes; [0] count of sensors to monitor (at most 16), then their numbers. */
int CSDDGetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr, int reserved1, int reserved2);

int CSSSDRGetAttribute(const uint8_t *sdr, int attribute, int reserved);

/* Each length holds the capacity of its text on entry (64). */
int CSDDGetSensorStaticInformation(const uint8_t *sdr, int reserved1, uint8_t *readingType,
                                   uint8_t *sensorType, uint16_t *nameLen, char *name,
                                   uint16_t *secondLen, char *secondText, uint16_t *thirdLen,
                                   char *thirdText, int sensorNumber, int reserved2);

int CSDDGetSensorDynamicInformation(const uint8_t *sdr, uint32_t *value, uint16_t *stateWord,
                                    uint16_t *readingLen, char *readingText, uint16_t *stateLen,
                                    char *stateText, uint16_t *statusIndex, int sensorNumber,
                                    int reserved);

/* texts: 193 bytes; six NUL-terminated texts at 1, 33, 65, 97, 129, 161 in the order of
 * Get Sensor Thresholds: LNC, LC, LNR, UNC, UC, UNR. */
int CSDDGetSensorThresholds(const uint8_t *sdr, uint8_t *mask, uint8_t *values, char *texts,
                            int reserved1, int reserved2);

/* Names of the status indices 0 to 5. */
extern const char *g_StatusTable[];

#ifdef __cplusplus
}
#endif

#endif
