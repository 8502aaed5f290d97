/*
 * SDR library of the BMC platform: start-up, lookup by name and sensor reading.
 */
#ifndef GSENSOR_PLATFORM_SDR_LIBRARY_H
#define GSENSOR_PLATFORM_SDR_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* sdr_init result while the library is still loading the repository. */
#define SDR_INIT_NOT_READY 16

/* Identifiers returned by get_sensor_number start here; 0-255 are sensor numbers. */
#define SDR_LIBRARY_FIRST_ID 256

/* Bytes that ipmi_get_sensor_reading writes into its record. */
#define SDR_READING_RECORD_BYTES 8

/* 0: ready; SDR_INIT_NOT_READY: ask again after a pause; other: failure. */
int sdr_init(int mode);
/* 0: ready; other: failure. */
int sdr_init_readonly(int mode);
/* 0: found and *id set; otherwise *id is left as it was. */
int get_sensor_number(const char *name, uint32_t *id);
/*
 * sensor: a sensor number (0-255) or an identifier from get_sensor_number.
 * record (at least 8 bytes): [0] 0 no reading, 1 one state byte, 2 two state bytes;
 * [1] reading; [2] status flags; [3] state bits 0-7; [4] state bits 8-15.
 */
int ipmi_get_sensor_reading(int sensor, uint8_t *record);

#ifdef __cplusplus
}
#endif

#endif
