/*
 * BIOS communication library of the BMC platform.
 */
#ifndef GSENSOR_PLATFORM_BIOS_H
#define GSENSOR_PLATFORM_BIOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One record per DIMM slot, written by GetMemoryInfo. */
#define BIOS_MEMORY_RECORD_BYTES 256
#define BIOS_MEMORY_SLOT_NAME_OFFSET 0
#define BIOS_MEMORY_CAPACITY_OFFSET 64

/* Writes the number of BIOS memory records into *count (size is sizeof *count). */
int GetMemoryItems(uint32_t *word, int value, int size, int32_t *count);
/* Writes at most size bytes of BIOS memory records into buffer. */
int GetMemoryInfo(uint32_t *word, int value, int size, void *buffer);
/* Request-handler shape; 0 allows the SEL fullness sensor to be read. */
int GetTalmirESRCapabilities(uint32_t *len, uint32_t capacity, const uint8_t *req, uint8_t *resp);

#ifdef __cplusplus
}
#endif

#endif
