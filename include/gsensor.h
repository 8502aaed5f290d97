/*
 * gsensor.h - public C interface of libgsensor.
 *
 * Management processes on the BMC call these functions to learn the state of
 * the server's sensors and components and to pass power requests to the BMC.
 * Every record that crosses this interface is a packed, fixed-size byte layout;
 * its size and the offsets callers rely on are checked at compile time below.
 *
 * Request handlers share one shape:
 *     int32_t handler(uint32_t *len, uint32_t capacity,
 *                     const uint8_t *req, uint8_t *resp);
 * On entry *len is the request length, on success the response length. They
 * return one of the STATUS_* values below; *len is written only on success
 * unless a function says otherwise (the OEM power commands write it whenever the
 * BMC answered, PowerSupplyGetInfo also with STATUS_SIZE_MISMATCH). Arguments are
 * tested in one order: the pointers a function needs (STATUS_INVALID_ARGUMENT),
 * then the request length (STATUS_INVALID_REQUEST), then the capacity. The
 * capacity is consulted only where a function says so: size the response as each
 * function states. A failed table build ends a query with STATUS_FAILED unless
 * the function says it passes the build's own result on.
 *
 * Functions outside that shape have results of their own, stated with each
 * (most return 0 for success). Several conventions are old and kept for
 * callers that rely on them: GetTalmirESValueByName returns 1 on success,
 * getSensorIndex returns one of three kinds of sensor reference,
 * MakeToEventData returns an offset + 1, the LED decoders return -1 for
 * "unknown", and the record counters oemrecord ... frecord exist only for the ABI.
 *
 * Diagnostic lines (the texts each function's documentation or the library's
 * behaviour fixes) go to standard output, or to the stream that the program names
 * by defining the optional FILE *gsensor_diagnostics_stream(void) (declared in the
 * platform interfaces, platform/diagnostics.h; NULL keeps standard output).
 *
 * Callers may run on any thread. Every piece of work runs on the caller's
 * thread; IPMI exchanges block it (retrying handlers pause 500000 us after each
 * failed attempt, at most three attempts).
 */
#ifndef GSENSOR_H
#define GSENSOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(GSENSOR_BUILDING_LIBRARY)
#define GSENSOR_API __attribute__((visibility("default")))
#else
#define GSENSOR_API
#endif

#define GSENSOR_PACKED __attribute__((packed))

/* ------------------------------------------------------------------------ */
/* Status values of the request handlers                                    */
/* ------------------------------------------------------------------------ */

#define STATUS_OK 0
#define STATUS_FAILED 1
#define STATUS_SIZE_MISMATCH 2
#define STATUS_COMPLETION_CODE 3
#define STATUS_INVALID_ARGUMENT 4
#define STATUS_INVALID_REQUEST 5
#define STATUS_OUT_OF_RANGE 11

typedef int32_t GSensorHandler(uint32_t *len, uint32_t capacity, const uint8_t *req, uint8_t *resp);

/* ------------------------------------------------------------------------ */
/* IPMI access                                                              */
/* ------------------------------------------------------------------------ */

#define GSENSOR_SDR_BYTES 64           /* bytes of each SDR that are kept */
#define GSENSOR_SENSOR_READING_BYTES 4 /* reading, flags, state low, state high */
#define GSENSOR_SENSOR_THRESHOLD_BYTES 7

/* Record count from the last Get SDR Repository Info answer. */
GSENSOR_API extern uint32_t TotalNumberOfSdrs;
/* Successful IPMIGetSDR calls since load. */
GSENSOR_API extern uint32_t totalcount;

/**
 * Reads one whole SDR record over IPMI under a repository reservation, in chunks,
 * backing off on a lost reservation (0xC5) up to eight times.
 * @param record receives the first 64 bytes of the record.
 * @param recordLength receives the record's total length (header included) modulo 256.
 * @param nextRecordId receives the next record ID as the BMC answered it (0xFFFF after the last).
 * @return 0 on success, 1 on any transport or completion-code failure, 4 when
 *         nextRecordId is NULL.
 */
GSENSOR_API int IPMIGetSDR(uint16_t recordId, uint16_t *recordLength, uint8_t *record,
                           uint16_t *nextRecordId);
/**
 * Reads a sensor through the SDR library (sdr_init_readonly, ipmi_get_sensor_reading).
 * @param sensor the SDR library's sensor identifier.
 * @param reading 4 bytes out: reading, status flags, state bits 0-7, state bits 8-15
 *        (0 when the library reports one state byte).
 * @return 0 on success; 1 when the library fails or reports no reading (logged to syslog).
 */
GSENSOR_API int IPMIGetSensorReading(int sensor, uint8_t *reading);
/**
 * Sends Get Sensor Thresholds for a sensor number.
 * @param thresholds 7 bytes out: the readable mask, then LNC, LC, LNR, UNC, UC, UNR raw values.
 * @return 0 on success; 1 on transport failure or a non-zero completion code
 *         (nothing written).
 */
GSENSOR_API int IPMIGetSensorThreshold(uint8_t sensorNumber, uint8_t *thresholds);

/* ------------------------------------------------------------------------ */
/* SDR cache                                                                */
/* ------------------------------------------------------------------------ */

#define GSENSOR_SDR_CACHE_SLOTS 512

typedef struct GSENSOR_PACKED SdrCacheEntry {
    uint16_t fetchId;                /* record ID this slot was requested with */
    uint16_t length;                 /* total record length, header included */
    uint8_t data[GSENSOR_SDR_BYTES]; /* first 64 bytes of the record */
    uint8_t *next;                   /* data of the following slot */
} SdrCacheEntry;

GSENSOR_API extern SdrCacheEntry sdrCacheTable[GSENSOR_SDR_CACHE_SLOTS];
GSENSOR_API extern uint16_t gw_numberOfSdrs;
/* Record counters kept for the ABI only: zero, never read or written. */
GSENSOR_API extern int32_t oemrecord;
GSENSOR_API extern int32_t crecord;
GSENSOR_API extern int32_t entity_record;
GSENSOR_API extern int32_t mgmt_record;
GSENSOR_API extern int32_t fru_record;
GSENSOR_API extern int32_t frecord;

/**
 * Starts the SDR library, waiting up to 60 s (1 s pauses) while it answers "not ready".
 * @return 0 when the library is ready; 1 on failure (logged to syslog).
 */
GSENSOR_API int talmir_sdr_init(void);
/**
 * Reads the whole SDR repository into sdrCacheTable along the chain of next-record
 * IDs (at most 511 records; slot 511 then ends the chain). Each record is tried five
 * times. Called by the readers below when the cache is empty.
 * @return 0 when built; 1 when the SDR library cannot start or the build cannot
 *         start; otherwise the last IPMIGetSDR result of a record that failed five
 *         times (the cache is then empty again).
 */
GSENSOR_API int CreateSdrCacheTable(void);
/**
 * @return 0 with *count = number of cached records (building the cache when empty);
 *         1 when count is NULL or the build failed.
 */
GSENSOR_API int SdrGetNumberOfEntries(uint16_t *count);
/**
 * Copies min(size, 64) bytes of the first cached record whose header carries
 * recordId, and its fetch ID.
 * @return 0 when found; 1 when not found, the build failed, or an argument is
 *         NULL or size is 0 (nothing copied).
 */
GSENSOR_API int SdrGetEntry(uint16_t recordId, uint8_t *dst, uint32_t size, uint16_t *fetchId);
/**
 * Copies min(size, 64) bytes of cached record number index.
 * @return 0 on success; 1 when index is not below the record count or 512, the
 *         build failed, dst is NULL or size is 0 (nothing copied).
 */
GSENSOR_API int SdrGetEntryByIndex(uint32_t index, uint8_t *dst, uint32_t size);
/**
 * The sensor service's walk over the cache.
 * @return the data of slot 0; NULL when the cache is empty or its build failed.
 */
GSENSOR_API uint8_t *GetFirstSDR(void);
/**
 * @param current a value returned by GetFirstSDR or GetNextSDR.
 * @return the data of the slot after current (the slot behind the last record,
 *         zeroed, comes before NULL); NULL when current is no slot of the table,
 *         at the end, or when the build failed. Only addresses of sdrCacheTable
 *         slots are ever returned.
 */
GSENSOR_API uint8_t *GetNextSDR(const uint8_t *current);

/* ------------------------------------------------------------------------ */
/* Sensor service binding                                                   */
/* ------------------------------------------------------------------------ */

/* The callback table handed to the sensor service when the library attaches. */
typedef struct CSSDSensorAPITable {
    uint8_t *(*getFirstSdr)(void);
    uint8_t *(*getNextSdr)(const uint8_t *current);
    int (*getSensorReading)(int unused, int sensor, uint8_t *reading);
    int (*getSensorThresholds)(int unused, int sensorNumber, uint8_t *thresholds);
    int (*getPresentSensorCount)(void);
    int (*getPresentSensorNumber)(uint8_t position);
    void (*end)(void); /* always NULL: end of table */
} CSSDSensorAPITable;

GSENSOR_API extern const CSSDSensorAPITable CSSDSensorAPIList;
GSENSOR_API extern int32_t G_CSSDSensorAPIAttach;

/**
 * Hands CSSDSensorAPIList to the sensor service unless already attached. The
 * attachment is a flag, not a count: attachments do not nest, and the first
 * CSSDAPIDetach ends it for every caller.
 * @return 0 always.
 */
GSENSOR_API int CSSDAPIAttach(void);
/** @return 0 always; detaches the sensor service when attached. */
GSENSOR_API int CSSDAPIDetach(void);
/**
 * Callback: up to ten immediate attempts of IPMIGetSensorReading.
 * @return 0 on success; 1 after ten failures (reading all zero); 4 when reading is NULL.
 */
GSENSOR_API int GetSensorReading(int unused, int sensor, uint8_t *reading);
/**
 * Callback: one IPMIGetSensorThreshold.
 * @return 0 on success; -1 on failure (thresholds untouched); 4 when thresholds is NULL.
 */
GSENSOR_API int GetSensorThresholds(int unused, int sensorNumber, uint8_t *thresholds);
/**
 * Callback: the BMC's count of present sensors (OEM request, three attempts).
 * @return the count, 0 to 255; -1 on failure.
 */
GSENSOR_API int GetPresentSensorCount(void);
/**
 * Callback: the sensor number of present sensor number position (OEM request).
 * @return the sensor number, 0 to 255; -1 on failure.
 */
GSENSOR_API int GetPresentSensorNumber(uint8_t position);

/* ------------------------------------------------------------------------ */
/* Active sensor table                                                      */
/* ------------------------------------------------------------------------ */

#define SENSOR_CLASS_THRESHOLD 1
#define SENSOR_CLASS_DISCRETE 2
#define SENSOR_CLASS_REDUNDANCY 3
#define SENSOR_CLASS_OEM 4

#define GSENSOR_MAX_ACTIVE_SENSORS 255
#define GSENSOR_MONITOR_LIST_BYTES 17 /* count, then up to 16 sensor numbers */
#define GSENSOR_TEXT_BYTES 64

typedef struct GSENSOR_PACKED ActiveSensorEntry {
    uint8_t ordinal; /* index + 1 */
    uint8_t sensorType;
    uint8_t sensorNumber;
    char name[GSENSOR_TEXT_BYTES];
    uint8_t sensorClass;
    uint8_t entityId;
    uint8_t entityInstance;
    uint8_t reserved[2];
} ActiveSensorEntry;

/* The leading 708 bytes of a SensorCacheEntry, returned by SensorGetInfo. */
typedef struct GSENSOR_PACKED SensorInfo {
    uint8_t statusIndex;
    uint8_t sensorType;
    uint8_t sensorClass;
    uint8_t reserved;
    char name[GSENSOR_TEXT_BYTES];
    char secondText[GSENSOR_TEXT_BYTES];
    char statusText[GSENSOR_TEXT_BYTES];
    /* Threshold sensors: the first 4 characters of the reading text, NUL-padded and
     * unterminated when the text fills the field. Other classes: the state word, low
     * byte first. */
    char readingText[4];
    union {
        char stateText[60];
        struct GSENSOR_PACKED {
            char ledStateText[24];
            char ledFaultStateText[24];
            char ledColorText[12];
        } led; /* SENSOR_CLASS_OEM sensors */
    } state;
    char thirdText[GSENSOR_TEXT_BYTES];
    char thresholdTexts[6][GSENSOR_TEXT_BYTES]; /* LNC, UNC, LC, UC, LNR, UNR */
} SensorInfo;

typedef struct GSENSOR_PACKED SensorCacheEntry {
    SensorInfo info;
    uint8_t sdr[GSENSOR_SDR_BYTES];
    uint8_t sensorNumber;
} SensorCacheEntry;

GSENSOR_API extern ActiveSensorEntry activeTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API extern SensorCacheEntry activeSensorTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API extern uint16_t activeSensors;
GSENSOR_API extern uint32_t G_ulActiveTblChanged;

/**
 * Which sensors of an SDR are to be monitored: the sensor service's list, then
 * dropped (list[0] = 0) by the do-not-monitor flag or the sensor type.
 * @param list 17 bytes, cleared by the caller: count, then sensor numbers.
 * @return the sensor service's non-zero result unchanged, else 0.
 */
GSENSOR_API int GetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr);
/**
 * Rebuilds the active sensor table from the SDR cache; a build that ends with at
 * least one sensor advances G_ulActiveTblChanged.
 * @return 0 when built (also with no sensor selected); 1 when the build cannot
 *         start or a sensor's static information fails; the SDR count's failure
 *         or the last record's selection result otherwise.
 */
GSENSOR_API int CreateSensorCacheTable(void);
/**
 * Request handler: rebuilds the active sensor table and copies activeTable.
 * @param resp 18360 bytes (255 entries); *len = activeSensors * 72.
 * @return STATUS_OK, STATUS_FAILED (build failed), STATUS_INVALID_ARGUMENT (len or resp NULL).
 */
GSENSOR_API int32_t GetActiveSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                     uint8_t *resp);

/**
 * Reads the first full sensor record whose ID string equals name (compact records
 * are not searched) through the sensor service.
 * @return 0 with the outputs set; 1 when no record has that name or the SDR cache
 *         is empty or cannot be built (value and stateWord 0); -1 when the reading
 *         failed ("SensorName %s Does not exists \n" printed).
 */
GSENSOR_API int GetSensorValueByName(const char *name, uint8_t *sensorNumber, uint32_t *value,
                                     uint16_t *stateWord);
/**
 * A sensor reference for name. Three kinds share the result:
 * @return an active-table index (0 to activeSensors - 1) when an entry has that
 *         name; otherwise the SDR library's identifier (256 and above on our
 *         platform); -1 when neither knows the name.
 */
GSENSOR_API int getSensorIndex(const char *name);
/**
 * Reads a sensor by name through the SDR library.
 * @param readingRecord the SDR library's 12-byte reading record.
 * @return 1 on success (note: not 0); 0 on any failure.
 */
GSENSOR_API int GetTalmirESValueByName(const char *name, uint32_t *sensorId,
                                       uint8_t *readingRecord);

/* ------------------------------------------------------------------------ */
/* Sensor queries                                                           */
/* ------------------------------------------------------------------------ */

#define GSENSOR_ALARM_SLOTS 64
#define GSENSOR_ALARM_RESPONSE_BYTES (GSENSOR_ALARM_SLOTS * sizeof(SensorInfo)) /* 45312 */

/**
 * Request handler: one active sensor's SensorInfo, refreshed with its reading,
 * status and (by class) threshold texts, LED texts or state word.
 * @param req 2 bytes: the table index, low byte first; *len must be 2.
 * @param resp 708 bytes, zeroed once the arguments are valid; *len = 708.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (NULL pointer, index above 255);
 *         STATUS_INVALID_REQUEST (*len not 2); STATUS_OUT_OF_RANGE (index not below
 *         activeSensors); STATUS_FAILED (table build, reading or thresholds failed).
 */
GSENSOR_API int32_t SensorGetInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp);

/** @return 1 when exactly one of bits 0-15 of value & mask is set, else 0. */
GSENSOR_API int IsOneBitSetOnly(int value, int mask);
/** @return 1 when bit number bit (0 to 31) of value is set; 0 otherwise or out of range. */
GSENSOR_API int IsThisBitSet(int value, int bit);
/**
 * LED decoders of the LED state word (state bits 0-3, colour 4-7, fault 8-9):
 * each writes its NUL-terminated text, or "UNKNOWN", into text (at most 11, 8
 * and 9 bytes) and leaves the rest of the buffer alone.
 * @return the code of the bit found; -1 ("UNKNOWN") unless exactly one bit of
 *         the group is set.
 */
GSENSOR_API int OEMGetLEDFaultState(int value, char *text);
/** @copydoc OEMGetLEDFaultState */
GSENSOR_API int OEMGetLEDColor(int value, char *text);
/** @copydoc OEMGetLEDFaultState */
GSENSOR_API int OEMGetLEDState(int value, char *text);

/**
 * Request handler: rebuilds the active table, then lists up to 64 SensorInfo
 * records of full-record sensors in alarm (threshold class at status index 4 and
 * above, other classes above 2).
 * @param resp 45312 bytes (also used as scratch); *len = alarms * 708.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (len or resp NULL); STATUS_FAILED.
 */
GSENSOR_API int32_t GetSensorsWithAlarm(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);

/**
 * Event offset of a discrete state word, presence treated as a precondition for
 * the sensor-specific types that report it.
 * @return the number of the lowest asserted offset + 1 (so 0 means "none" and 1
 *         means offset 0).
 */
GSENSOR_API uint16_t MakeToEventData(const uint8_t *sdr, int stateWord);

/* SEL fullness: the "SEL_FULLNESS" sensor, read only when GetTalmirESRCapabilities
 * allows it. All fields are 0 when it was not read (severity 0 tells that case). */
typedef struct GSENSOR_PACKED SelFullnessRecord {
    uint8_t sensorNumber[4]; /* 32-bit little-endian, zero-extended sensor number */
    uint8_t severity[4];     /* 4 above UNR, 3 above UC, 2 above UNC, else 1 */
    uint8_t value[4];        /* the sensor service's 32-bit value */
    uint8_t reserved[2];     /* always 0 */
} SelFullnessRecord;

/**
 * Request handler: how full the System Event Log is. The request pointer must be
 * present but is not read, nor is the request length; the capacity is not
 * consulted. The BIOS capability query is handed *len, capacity 0, no request and
 * resp; whatever it leaves there is overwritten.
 * @param resp 14 bytes, a SelFullnessRecord; *len = 14.
 * @return STATUS_INVALID_ARGUMENT (len, req or resp NULL; nothing written);
 *         otherwise always STATUS_OK, also when the capability query refused or
 *         the sensor could not be found or read (the all-zero record, severity 0).
 */
GSENSOR_API int32_t GetSELFullSensorInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp);

/* Drive slots 0 to 32, from the active drive-slot sensors named HDD<n> or HDD_<n>. */
#define GSENSOR_DRIVE_SLOTS 33
#define GSENSOR_DRIVE_READ 0x1    /* a drive-slot status or presence sensor was read */
#define GSENSOR_DRIVE_PRESENT 0x2 /* "present", "failed" or "inserted" */
#define GSENSOR_DRIVE_FAULT 0x4   /* "failed", or the drive's LED reports degraded */

typedef struct GSENSOR_PACKED DriveStatusRecord {
    uint8_t highestDrive[4];                /* signed 32-bit little-endian; -1: none */
    uint8_t drives[GSENSOR_DRIVE_SLOTS][4]; /* 32-bit little-endian words, drive k at k */
} DriveStatusRecord;

/**
 * Request handler: drive slots 0 to 32 from the active drive-slot sensors (type
 * 0x0D) named HDD<n> or HDD_<n>, builds the active table when empty. The request
 * is not read. Sensors are taken in table order: a drive-slot status sensor
 * (sensor-specific) replaces its drive's word, presence and LED sensors add bits
 * to it. A name with a negative number (HDD-1) is skipped. Writes the drive's
 * state texts (and, for LED sensors, the fault text at 224) into its table entry.
 * @param capacity exactly 136: anything else is refused.
 * @param resp 136 bytes, a DriveStatusRecord; *len = 136.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (len or resp NULL, capacity not
 *         136; nothing attached, and no attachment of another caller ended); the
 *         table build's own non-zero result when it fails; STATUS_SIZE_MISMATCH (a
 *         sensor names a drive above 32). On every failure resp and *len are
 *         untouched.
 */
GSENSOR_API int32_t DisksInfoGet(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp);

/* LED sensor list: one record per active LED sensor (SENSOR_CLASS_OEM). */
#define GSENSOR_LED_LIST_SLOTS 64

typedef struct GSENSOR_PACKED LedSensorRecord {
    uint8_t sensorNumber;
    char name[GSENSOR_TEXT_BYTES];
    char faultStateText[GSENSOR_TEXT_BYTES]; /* "On Line", "Degraded" or "UNKNOWN" */
    char colorText[GSENSOR_TEXT_BYTES];      /* "UNKNOWN" unless the LED is on line */
    char stateText[GSENSOR_TEXT_BYTES];      /* "UNKNOWN" unless the LED is on line */
} LedSensorRecord;

#define GSENSOR_LED_LIST_BYTES (GSENSOR_LED_LIST_SLOTS * sizeof(LedSensorRecord)) /* 16448 */

/**
 * Request handler: the LED sensors (SENSOR_CLASS_OEM) in table order, each read
 * over IPMI (IPMIGetSensorReading); builds the SDR cache and the active table
 * when empty. A sensor that does not answer is listed with "UNKNOWN" in its three
 * texts. The request is not read.
 * @param capacity at least 257. The response holds as many whole records as the
 *        capacity has room for, at most 64: further LED sensors are left out (and
 *        not read); *len tells how many were listed.
 * @param resp n LedSensorRecords; *len = n * 257 (0 when there is no LED sensor,
 *        and then nothing is written).
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (len or resp NULL);
 *         STATUS_INVALID_REQUEST (capacity below 257); the SDR cache build's
 *         result when it fails; the table build's own non-zero result when it
 *         fails. On every failure resp and *len are untouched.
 */
GSENSOR_API int32_t OEMGetLEDSensorInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);

/* ------------------------------------------------------------------------ */
/* Power supplies and fans                                                  */
/* ------------------------------------------------------------------------ */

#define GSENSOR_PSU_SLOTS 10 /* one record a power-supply entity instance, 0-9 */
#define GSENSOR_PSU_NAME_BYTES 192

/* State codes of the power-supply and fan records. */
#define GSENSOR_STATE_NOT_APPLICABLE (-1) /* mapper result: the field is left alone */
#define GSENSOR_STATE_NO_READING 0

/* powerState of a PsuStatusRecord */
#define GSENSOR_PSU_POWER_OK 1
#define GSENSOR_PSU_POWER_INPUT_LOST 3
#define GSENSOR_PSU_POWER_PREDICTIVE_FAILURE 8
#define GSENSOR_PSU_POWER_FAILURE 9
/* operState of a PsuStatusRecord (0 also: not present) */
#define GSENSOR_PSU_OPER_OK 1
#define GSENSOR_PSU_OPER_FAILURE 2
#define GSENSOR_PSU_OPER_INPUT_LOST 4
/* presenceState of both records */
#define GSENSOR_PRESENCE_DETECTED 10
#define GSENSOR_PRESENCE_NOT_DETECTED 11
/* voltageState, thermalState, supplyThresholdState of a PsuStatusRecord */
#define GSENSOR_THRESHOLD_OK 1
#define GSENSOR_THRESHOLD_UPPER_NON_RECOVERABLE 2
#define GSENSOR_THRESHOLD_UPPER_CRITICAL 3
#define GSENSOR_THRESHOLD_UPPER_NON_CRITICAL 4
#define GSENSOR_THRESHOLD_LOWER_NON_CRITICAL 5
#define GSENSOR_THRESHOLD_LOWER_CRITICAL 6
#define GSENSOR_THRESHOLD_LOWER_NON_RECOVERABLE 7

/* One power supply in the GetInfoForPSUSensors response (slot = entity instance). */
typedef struct GSENSOR_PACKED PsuStatusRecord {
    uint8_t supported;            /* 1 once any active sensor of the supply was seen */
    uint8_t fruDeviceId;          /* FRU device ID of its FRU Device Locator, else 0 */
    uint8_t instance;             /* entity instance = slot */
    uint8_t powerState;           /* GSENSOR_PSU_POWER_* or 0 */
    uint8_t operState;            /* GSENSOR_PSU_OPER_* or 0 */
    uint8_t voltageState;         /* GSENSOR_THRESHOLD_* or 0, of the voltage sensor (type 2) */
    uint8_t thermalState;         /* ... of the temperature sensor (type 1) */
    uint8_t supplyThresholdState; /* ... of the power-supply threshold sensor (type 8) */
    uint8_t presenceState;        /* GSENSOR_PRESENCE_* or 0 */
    char name[GSENSOR_PSU_NAME_BYTES]; /* locator's device ID string, terminated */
} PsuStatusRecord;

#define GSENSOR_PSU_STATUS_RESPONSE_BYTES (GSENSOR_PSU_SLOTS * sizeof(PsuStatusRecord)) /* 2010 */

/*
 * Health of the power supplies: ten PsuStatusRecord, record k for the supply
 * with entity instance k; slots without an active sensor stay zero. Supplies
 * whose presence is not detected carry powerState GSENSOR_PSU_POWER_INPUT_LOST
 * and no operational or threshold state. Sensors on instances 10 and above are
 * ignored. `capacity`, the request and *len on entry are not read: resp must hold
 * GSENSOR_PSU_STATUS_RESPONSE_BYTES.
 * @return STATUS_OK with *len = 2010; STATUS_INVALID_ARGUMENT for a null len, req or
 *         resp (nothing touched); STATUS_FAILED when the active sensor table cannot
 *         be built (resp and *len untouched).
 */
GSENSOR_API int32_t GetInfoForPSUSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp);

/*
 * Pure mappers of a sensor's state word to the record's state codes. The three
 * discrete ones act only on the power-supply status sensors (sensor type 8 with
 * sensor number 44 or 38). A state word of 0xFFFF means no reading.
 * @return GetPowerStateForPS: 0, 1, 3, 8 or 9; GetOperStateForPS: 0, 1, 2 or 4;
 *         GetPresenceStateForPS: 0, 10 or 11; each -1 (GSENSOR_STATE_NOT_APPLICABLE)
 *         for any other sensor. GetThresholdStateForPS: 0 to 7 on the state word
 *         alone, never -1 (upper thresholds outrank lower ones).
 */
GSENSOR_API int GetPowerStateForPS(uint8_t sensorType, uint16_t stateWord, uint8_t sensorNumber);
GSENSOR_API int GetOperStateForPS(uint8_t sensorType, uint16_t stateWord, uint8_t sensorNumber);
GSENSOR_API int GetPresenceStateForPS(uint8_t sensorType, uint16_t stateWord, uint8_t sensorNumber);
GSENSOR_API int GetThresholdStateForPS(uint8_t sensorType, uint16_t stateWord,
                                       uint8_t sensorNumber);
/* @return 1 for every entity instance. */
GSENSOR_API int IsPSUSupported(uint8_t instance);
/* @return 0. */
GSENSOR_API int GetVoltagePwrGdState(void);

#define GSENSOR_PSU_INVENTORY_MAX_RECORDS 8
#define GSENSOR_PSU_INVENTORY_NAME_BYTES 64

/*
 * Inventory of one power supply that answered the OEM power-supply information
 * request (group 0x04, sub-command 0x48). Fields are named after the answer bytes
 * they carry (answer byte 0 = completion code); the zero fields end or pad them.
 */
typedef struct GSENSOR_PACKED PsuInventoryRecord {
    uint8_t answer6;
    uint8_t answer7_8[2]; /* 16-bit, little-endian */
    uint8_t zero3[2];
    uint8_t answer9_10[2]; /* 16-bit, little-endian */
    uint8_t zero7[2];
    uint8_t answer11_18[8];
    uint8_t zero17;                              /* ends the eight bytes above when they are text */
    char name[GSENSOR_PSU_INVENTORY_NAME_BYTES]; /* locator name, else "PSU<n>" */
    uint8_t answer19_50[32];
    uint8_t zero114[64];
} PsuInventoryRecord;

#define GSENSOR_PSU_INVENTORY_RESPONSE_BYTES \
    (GSENSOR_PSU_INVENTORY_MAX_RECORDS * sizeof(PsuInventoryRecord)) /* 1424 */

/*
 * Inventory of the power supplies: one PsuInventoryRecord for every supply that
 * answered, in the order the supplies first appear in the active sensor table. A
 * supply is a power-supply entity instance with a threshold sensor of type 8, and
 * that sensor's number addresses it. Each supply gets three attempts, with a
 * 500 ms pause after every failed one; a supply that never answers is left out.
 * The supplies and their names are kept until the active sensor table is rebuilt.
 * At most 16 supplies are known and 8 records returned; the rest are ignored.
 * `req` and *len on entry are ignored.
 * @return STATUS_OK with *len = records x 178 (0 and nothing asked when there is no
 *         supply); STATUS_SIZE_MISMATCH when that exceeds `capacity`: *len then holds
 *         the length needed and resp is untouched; STATUS_INVALID_ARGUMENT for a null
 *         len or resp (prints "NULL PTR"); the non-zero result of the SDR cache or
 *         active sensor table build, with resp and *len untouched.
 */
GSENSOR_API int32_t PowerSupplyGetInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                       uint8_t *resp);

#define GSENSOR_FAN_SLOTS 10           /* one record an entity instance, 0-9 */
#define GSENSOR_FAN_CONSTANT_STATE 100 /* thermal and voltage states of a used record */

/* fan module operState */
#define GSENSOR_FAN_OPER_OK 1    /* both presence sensors present, fault LED off */
#define GSENSOR_FAN_OPER_FAULT 3 /* both present, fault LED not off */
/* fan module powerState */
#define GSENSOR_FAN_POWER_PRESENT 1
#define GSENSOR_FAN_POWER_ABSENT 3
/* power-supply fan operState */
#define GSENSOR_PSU_FAN_OPER_OK 1
#define GSENSOR_PSU_FAN_OPER_STOPPED 2 /* the reading text starts with "0" */

/* One fan module (GetInfoForFANSensors) or power-supply fan (GetInfoForPsuFanSensors). */
typedef struct GSENSOR_PACKED FanStatusRecord {
    uint8_t id;            /* entity instance = slot */
    uint8_t flag;          /* 1: record in use (fan modules only) */
    uint8_t numberOfFans;  /* 2 once the module's presence sensor was seen */
    uint8_t presenceState; /* GSENSOR_PRESENCE_* or 0 */
    uint8_t operState;
    uint8_t voltageState; /* GSENSOR_FAN_CONSTANT_STATE or 0 */
    uint8_t powerState;
    uint8_t thermalState; /* GSENSOR_FAN_CONSTANT_STATE or 0 */
    char vendor[96];
    char mfgTime[32]; /* "not-applicable" in used fan module records */
} FanStatusRecord;

#define GSENSOR_FAN_RESPONSE_BYTES (GSENSOR_FAN_SLOTS * sizeof(FanStatusRecord)) /* 1360 */

/*
 * State of the fan modules (fan device entity 29): ten FanStatusRecord, record k
 * for the module with entity instance k, filled by the five steps below in their
 * order; every used record is printed on standard output. A failed table build is
 * not reported. `capacity`, the request and *len on entry are not read: resp must
 * hold GSENSOR_FAN_RESPONSE_BYTES.
 * @return STATUS_OK with *len = 1360; STATUS_INVALID_ARGUMENT for a null len, req or
 *         resp (nothing touched).
 */
GSENSOR_API int32_t GetInfoForFANSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp);
/*
 * Steps of GetInfoForFANSensors over ten cleared FanStatusRecord at `records`
 * (1360 bytes), updated in place. Presence: the modules' entity presence sensors
 * (type 0x25); instances 10 and above are ignored. Operational: the fault LED
 * (type 0x24) of modules 1-6, read only when "FAN<k>_PRSNT" and "MAIN_POWER_PRS"
 * both show presence. Thermal, voltage: GSENSOR_FAN_CONSTANT_STATE. FRU: mfgTime
 * "not-applicable". The last three touch only records in use.
 * @return 0.
 */
GSENSOR_API int GetPresenceStateForFan(uint8_t *records);
GSENSOR_API int GetOperStateForFan(uint8_t *records);
GSENSOR_API int GetThermalStateForFan(uint8_t *records);
GSENSOR_API int GetVoltageStateForFan(uint8_t *records);
GSENSOR_API int GetFRUInfoForFan(uint8_t *records);

/*
 * Fans built into the power supplies (fan sensors, type 4, on power-supply
 * entities): ten FanStatusRecord, record k for the supply with entity instance k,
 * decided on each sensor's reading text alone; one line a sensor on standard
 * output. Instances 10 and above are ignored. `capacity`, the request and *len on
 * entry are not read: resp must hold GSENSOR_FAN_RESPONSE_BYTES.
 * @return STATUS_OK with *len = 1360; STATUS_INVALID_ARGUMENT for a null len, req or
 *         resp (nothing touched).
 */
GSENSOR_API int32_t GetInfoForPsuFanSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp);
/* The step of GetInfoForPsuFanSensors over ten cleared records at `records`. @return 0. */
GSENSOR_API int GetInfoForPsuFan(uint8_t *records);
/* Inventory statistics                                                     */
/* ------------------------------------------------------------------------ */

#define GSENSOR_DIMM_MAP_ROWS 24             /* rows of the library's own dimmMap */
#define GSENSOR_DIMM_NAME_BYTES 32           /* slot and sensor name fields of a dimmMap row */
#define GSENSOR_DIMM_ENTRIES 96              /* entries of the DIMM cache */
#define GSENSOR_PROCESSOR_ENTRIES 4          /* entries of the processor cache */
#define GSENSOR_MOTHERBOARD_ENTRIES 15       /* entries of the motherboard cache */
#define GSENSOR_SENSOR_FUNC_ROWS 10          /* rows of the library's own sensorFuncTable */
#define GSENSOR_PRESENT_NAME_BYTES 32        /* name field of a PresentStateEntry */
#define GSENSOR_STAT_READING_BYTES 64        /* reading field of a StatRecord */
#define GSENSOR_STAT_NAME_BYTES 32           /* name field of a StatRecord */
#define GSENSOR_MOTHERBOARD_TEXT_BYTES 16    /* each text of the motherboard summary */
#define GSENSOR_PRESENT_EMPTY 0xFFFFFFFFu    /* id of an empty PresentStateEntry */
#define GSENSOR_MEMORY_RESPONSE_BYTES 9600   /* 96 StatRecords */
#define GSENSOR_PROCESSOR_RESPONSE_BYTES 400 /* 4 StatRecords */
#define GSENSOR_MOTHERBOARD_RESPONSE_BYTES 128

/* One row of the DIMM slot map: the slot's id, its BIOS name and the name of its
 * temperature sensor. Both texts are NUL-terminated and zero-filled. */
typedef struct GSENSOR_PACKED DimmMapEntry {
    uint32_t id;
    char slotName[GSENSOR_DIMM_NAME_BYTES];
    char sensorName[GSENSOR_DIMM_NAME_BYTES];
} DimmMapEntry;

/* Element of the DIMM, processor and motherboard caches. */
typedef struct GSENSOR_PACKED PresentStateEntry {
    uint32_t id;         /* GSENSOR_PRESENT_EMPTY: empty entry */
    int32_t sensorIndex; /* sensor reference: < 256 active-table index, >= 256 SDR-library
                            identifier, -1 no sensor */
    char name[GSENSOR_PRESENT_NAME_BYTES];
} PresentStateEntry;

/* Response element of GetMemoryStats and GetProcessorStats. */
typedef struct GSENSOR_PACKED StatRecord {
    int32_t id;
    char reading[GSENSOR_STAT_READING_BYTES];
    char name[GSENSOR_STAT_NAME_BYTES];
} StatRecord;

/* A cache provider fills the caller's whole buffer of entries (96 for the DIMM
 * slot, 4 for the processor slot, 15 for the motherboard slot) and returns a count. */
typedef int32_t PresentCacheProvider(PresentStateEntry *dst);

/* Providers of the three inventory caches. A null slot makes the handler use the
 * built-in provider of that slot. */
typedef struct CacheFunctionTable {
    PresentCacheProvider *dimm;        /* default dimmPresentCache */
    PresentCacheProvider *processor;   /* default processorPresentCache */
    PresentCacheProvider *motherboard; /* default motherboardPresentCache */
} CacheFunctionTable;

/* Readings folded together by the accumulators of the motherboard summary. */
typedef struct GSENSOR_PACKED MotherboardReadings {
    int32_t powerValue;
    int32_t currentValue; /* running sum of the integer readings */
    int32_t voltageValue; /* highest integer reading so far */
    char powerText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char currentText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char voltageText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    int32_t ambientValue;
    int32_t frontValue;
    int32_t iohub1Value;
    int32_t iohub2Value;
    int32_t rearValue; /* highest integer reading so far */
    char ambientText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char frontText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char iohub1Text[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char iohub2Text[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char rearText[GSENSOR_MOTHERBOARD_TEXT_BYTES];
} MotherboardReadings;

/* Response of GetMotherboardStats: eight NUL-terminated texts. */
typedef struct GSENSOR_PACKED MotherboardStatRecord {
    char consumedPower[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char outputCurrent[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char outputVoltage[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char ambientTemp[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char frontTemp[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char iohub1Temp[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char iohub2Temp[GSENSOR_MOTHERBOARD_TEXT_BYTES];
    char rearTemp[GSENSOR_MOTHERBOARD_TEXT_BYTES];
} MotherboardStatRecord;

/* Folds one sensor's reading into the readings record; always returns 0. The
 * entity instance is passed for platform accumulators; the library's own ignore it. */
typedef int32_t SensorAccumulator(MotherboardReadings *readings, int entityInstance,
                                  int32_t reading, const char *readingText);

/* One row of the motherboard summary: a sensor name and the accumulator that its
 * reading feeds (null: the sensor is read, nothing is folded). */
typedef struct SensorFuncEntry {
    char sensorName[GSENSOR_TEXT_BYTES];
    SensorAccumulator *accumulate;
} SensorFuncEntry;

/* Platform data. The statistics read these tables only through their exported
 * names, so a program or platform library that defines its own takes their place. */
GSENSOR_API extern const DimmMapEntry dimmMap[];
GSENSOR_API extern const int32_t dimmMap_cnt;
GSENSOR_API extern CacheFunctionTable cacheFunction;
GSENSOR_API extern SensorFuncEntry sensorFuncTable[];
GSENSOR_API extern int32_t sensorFuncTable_cnt;

/* The three caches: rebuilt on the first use after the active sensor table was
 * rebuilt (G_ulActiveTblChanged moved), and while their flag is not 1. */
GSENSOR_API extern PresentStateEntry gDimmPresentStateArr[GSENSOR_DIMM_ENTRIES];
GSENSOR_API extern int32_t gDimmPresentStateArrCnt;
GSENSOR_API extern int32_t gDimmPresentCacheFlag;
GSENSOR_API extern PresentStateEntry gProcessorPresentStateArr[GSENSOR_PROCESSOR_ENTRIES];
GSENSOR_API extern int32_t gProcessorPresentCacheFlag;
GSENSOR_API extern PresentStateEntry gMotherboardPresentStateArr[GSENSOR_MOTHERBOARD_ENTRIES];
GSENSOR_API extern int32_t gMotherboardPresentCacheFlag;

/**
 * Looks a BIOS slot name up in dimmMap (exact match, case included).
 * @return the matching row's sensor name, with the row's id stored in *id; null
 *         when no row matches (then *id is untouched).
 */
GSENSOR_API const char *getSensorName(const char *slotName, uint32_t *id);

/**
 * Brings the DIMM cache up to date (asking the BIOS memory inventory when it must
 * be rebuilt) and copies its 96 entries into dst (3840 bytes).
 * @return the number of filled entries; 0 when the BIOS reports no DIMM or the
 *         record buffer cannot be had.
 */
GSENSOR_API int32_t dimmPresentCache(PresentStateEntry *dst);

/**
 * Temperatures of the populated DIMM slots. Request: uint16_t filter in host byte
 * order, 0 all DIMMs, else the dimmMap id of one. Response: StatRecords (up to 96,
 * GSENSOR_MEMORY_RESPONSE_BYTES), *len = count * 100. The capacity is not consulted.
 * @return STATUS_OK (also with no record), STATUS_FAILED when the active sensor
 *         table cannot be built, STATUS_INVALID_ARGUMENT for a null len, req or resp.
 */
GSENSOR_API int32_t GetMemoryStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                   uint8_t *resp);

/**
 * Brings the processor cache up to date (presence sensors of entity 3 paired with
 * their "_TEMP_SENS" temperature sensors) and copies its 4 entries into dst.
 * @return 0, always.
 */
GSENSOR_API int32_t processorPresentCache(PresentStateEntry *dst);

/**
 * Temperatures of the present processors. The request must not be null; its bytes
 * are not read. Response: StatRecords (up to 4, GSENSOR_PROCESSOR_RESPONSE_BYTES),
 * *len = count * 100. The capacity is not consulted.
 * @return STATUS_OK (also with no record), STATUS_FAILED when the active sensor
 *         table cannot be built, STATUS_INVALID_ARGUMENT for a null len, req or resp.
 */
GSENSOR_API int32_t GetProcessorStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp);

/**
 * Brings the motherboard cache up to date (one sensor reference per sensorFuncTable
 * row) and copies its 15 entries into dst (600 bytes).
 * @return sensorFuncTable_cnt as read at entry, but never more than the 15 rows
 *         the cache describes.
 */
GSENSOR_API int32_t motherboardPresentCache(PresentStateEntry *dst);

/**
 * Accumulators of sensorFuncTable: each folds one reading into readings (the
 * library's own ignore entityInstance) and prints one line. consumedPower and the
 * temperatures other than rearTemp take the reading and its text (cut to 15
 * characters); inputVoltage and rearTemp keep the highest reading's text, an equal
 * one keeping the earlier; inputCurrent adds the texts as decimals into a
 * "%2.2f" text, a call finding currentValue at 0 counting as the first.
 * @return 0, always.
 */
GSENSOR_API int32_t consumedPower(MotherboardReadings *readings, int entityInstance,
                                  int32_t reading, const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t inputCurrent(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                 const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t inputVoltage(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                 const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t ambientTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t frontTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                              const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t iohub1Temp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                               const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t iohub2Temp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                               const char *readingText);
/** @copydoc consumedPower */
GSENSOR_API int32_t rearTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                             const char *readingText);

/**
 * Motherboard summary: consumed power, total output current, highest output
 * voltage and five temperatures, as one MotherboardStatRecord (128 bytes,
 * *len = 128). Neither the request nor the capacity nor *len is read.
 * @return STATUS_OK, STATUS_FAILED when the active sensor table cannot be built,
 *         STATUS_INVALID_ARGUMENT for a null len or resp.
 */
GSENSOR_API int32_t GetMotherboardStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);

/* ------------------------------------------------------------------------ */
/* Power and management commands                                            */
/* ------------------------------------------------------------------------ */

typedef struct GSENSOR_PACKED PowerReadingRecord {
    uint8_t completionCode;
    uint8_t currentPower[2];
    uint8_t minimumPower[2];
    uint8_t maximumPower[2];
    uint8_t averagePower[2];
    uint8_t timestamp[4];
    uint8_t reportingPeriod[4];
    uint8_t readingState;
} PowerReadingRecord;

typedef struct GSENSOR_PACKED PowerLimitRecord {
    uint8_t completionCode;
    uint8_t exceptionActions;
    uint8_t powerLimit[2];
    uint8_t correctionTime[4];
    uint8_t samplingPeriod[2];
} PowerLimitRecord;

/*
 * OEM power commands: OEM envelope group 0x06, three attempts (0xC0 and transport
 * failures retried). Results common to the four:
 *   STATUS_OK; STATUS_INVALID_ARGUMENT (a NULL pointer; activation: a request byte
 *   other than 0, 1 or 0xAA); STATUS_INVALID_REQUEST (the three others only: *len
 *   or the capacity below the size each states; the activation examines neither,
 *   it reads request byte 0 and writes response byte 0); STATUS_FAILED (no answer
 *   after three attempts, nothing written); STATUS_COMPLETION_CODE (a non-zero
 *   completion code, in response byte 0; *len is set); STATUS_SIZE_MISMATCH (an
 *   answer of the wrong length; *len is set, the response is not written, except
 *   byte 0 of IPMISetPowerLimit).
 */
/**
 * @param req 4 bytes sent unchanged (mode and parameters).
 * @param resp a PowerReadingRecord (18 bytes, capacity at least 18); *len = 18.
 * @return see above.
 */
GSENSOR_API int32_t IPMIGetPowerReading(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);
/**
 * @param req 4 bytes sent unchanged.
 * @param resp a PowerLimitRecord (10 bytes, capacity at least 10); *len = 10.
 * @return see above.
 */
GSENSOR_API int32_t IPMIGetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp);
/**
 * @param req a PowerLimitRecord (at least 10 bytes).
 * @param resp only byte 0 is written: the completion code; *len = 10.
 * @return see above (STATUS_OK needs an answer of exactly 6 bytes).
 */
GSENSOR_API int32_t IPMISetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp);
/**
 * @param req byte 0: 0 off, 1 on, 0xAA query the activation state.
 * @param resp byte 0: the answer's state byte, or the completion code; *len = 1.
 * @return see above (STATUS_OK needs an answer of exactly 7 bytes).
 */
GSENSOR_API int32_t IPMIActivatePowerLimitFeature(uint32_t *len, uint32_t capacity,
                                                  const uint8_t *req, uint8_t *resp);

/*
 * BMC, chassis and fan policy commands: three attempts, 500000 us after each
 * failed one. None consults the capacity; after a failure the response and *len
 * stay unchanged unless said otherwise.
 */
/**
 * Get Device ID (16-byte answer with the auxiliary firmware revision).
 * @param resp 6 bytes: 0, then answer bytes 1-5; *len = 6.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (len or resp NULL); STATUS_FAILED
 *         (transport failure or non-zero completion code); STATUS_SIZE_MISMATCH
 *         (answer not 16 bytes).
 */
GSENSOR_API int32_t GetBMCInfo(uint32_t *len, uint32_t capacity, const uint8_t *req, uint8_t *resp);
/**
 * Set Power Restore Policy with the caller's first two request bytes (always two).
 * @param resp 4 bytes: 0, the policy number (answer mask 0x01 -> 0, 0x02 -> 1,
 *        0x04 -> 2), answer byte 2, answer byte 3 (0 unless the answer has 4 bytes);
 *        *len = 4.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT (a NULL pointer); STATUS_FAILED (no
 *         good answer, or a mask that is no single supported policy: response byte 0
 *         is then written as 0, *len unchanged).
 */
GSENSOR_API int32_t GetPowerPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                   uint8_t *resp);
/**
 * @param resp 2 bytes: 0, the fan policy; *len = 2.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT; STATUS_FAILED; STATUS_SIZE_MISMATCH
 *         (answer not 2 bytes).
 */
GSENSOR_API int32_t GetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp);
/**
 * @param req byte 0: the fan policy; *len must be 1.
 * @param resp 1 byte: 0; *len = 1.
 * @return STATUS_OK; STATUS_INVALID_ARGUMENT; STATUS_INVALID_REQUEST (*len not 1);
 *         STATUS_FAILED; STATUS_SIZE_MISMATCH (answer not 1 byte).
 */
GSENSOR_API int32_t SetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp);
/**
 * Cold Reset; only len is used.
 * @return STATUS_OK with *len = 0 when the BMC accepted (completion code 0);
 *         STATUS_INVALID_ARGUMENT (len NULL); STATUS_FAILED (no answer, 0xC0 three
 *         times, or another completion code).
 */
GSENSOR_API int32_t IPMIColdReset(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp);

#define GSENSOR_PWRCAP_STATE_BYTES 12
#define GSENSOR_PWRCAP_CONTROL_STATUS_BYTES 28
#define GSENSOR_PWRCAP_CONTROL_DATA_BYTES 21

/*
 * Power-capping pass-through to the platform's power-capping library. The capacity
 * is not consulted: size the responses as stated.
 */
/**
 * @param resp 12 bytes: the 8 cap-bounds bytes, then the 4 activation-status bytes; *len = 12.
 * @return STATUS_OK; STATUS_FAILED when the power-capping library reports a failure
 *         (response and *len unchanged).
 */
GSENSOR_API int32_t PwrCapGetPowerStateData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp);
/**
 * @param resp 28 bytes: the library's control status, bytes 4-7 forced to 02 00 00 00; *len = 28.
 * @return STATUS_OK; STATUS_FAILED when the library reports a failure (*len unchanged).
 */
GSENSOR_API int32_t PwrCapGetPwrCntrlStatus(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp);
/**
 * @param resp 21 bytes: the library's control data (byte 0 = 2 is handed to it); *len = 21.
 * @return STATUS_OK; STATUS_FAILED when the library reports a failure (*len unchanged).
 */
GSENSOR_API int32_t PwrcapGetPowerControlData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                              uint8_t *resp);
/**
 * Hands req to pwrcap_set_blade_config; neither the response nor *len is written.
 * @return the power-capping library's result unchanged (0: done).
 */
GSENSOR_API int32_t PwrcapSetPowerControlData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                              uint8_t *resp);
/**
 * Hands req to pwrcap_activate_limit; neither the response nor *len is written.
 * @return the power-capping library's result unchanged (0: done).
 */
GSENSOR_API int32_t PwrcapSetFeaturePolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                           uint8_t *resp);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
#define GSENSOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define GSENSOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

GSENSOR_STATIC_ASSERT(sizeof(SdrCacheEntry) == 68 + sizeof(uint8_t *), "SdrCacheEntry size");
GSENSOR_STATIC_ASSERT(offsetof(SdrCacheEntry, data) == 4, "SdrCacheEntry data");
GSENSOR_STATIC_ASSERT(offsetof(SdrCacheEntry, next) == 68, "SdrCacheEntry next");
GSENSOR_STATIC_ASSERT(sizeof(ActiveSensorEntry) == 72, "ActiveSensorEntry size");
GSENSOR_STATIC_ASSERT(offsetof(ActiveSensorEntry, name) == 3, "ActiveSensorEntry name");
GSENSOR_STATIC_ASSERT(offsetof(ActiveSensorEntry, sensorClass) == 67, "ActiveSensorEntry class");
GSENSOR_STATIC_ASSERT(offsetof(ActiveSensorEntry, entityId) == 68, "ActiveSensorEntry entity");
GSENSOR_STATIC_ASSERT(sizeof(SensorInfo) == 708, "SensorInfo size");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, name) == 4, "SensorInfo name");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, secondText) == 68, "SensorInfo second text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, statusText) == 132, "SensorInfo status text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, readingText) == 196, "SensorInfo reading text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, state) == 200, "SensorInfo state text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, state.led.ledFaultStateText) == 224,
                      "SensorInfo LED fault text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, state.led.ledColorText) == 248,
                      "SensorInfo LED colour text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, thirdText) == 260, "SensorInfo third text");
GSENSOR_STATIC_ASSERT(offsetof(SensorInfo, thresholdTexts) == 324, "SensorInfo thresholds");
GSENSOR_STATIC_ASSERT(sizeof(SensorCacheEntry) == 773, "SensorCacheEntry size");
GSENSOR_STATIC_ASSERT(offsetof(SensorCacheEntry, sdr) == 708, "SensorCacheEntry SDR copy");
GSENSOR_STATIC_ASSERT(offsetof(SensorCacheEntry, sensorNumber) == 772,
                      "SensorCacheEntry sensor number");
GSENSOR_STATIC_ASSERT(sizeof(SelFullnessRecord) == 14, "SelFullnessRecord size");
GSENSOR_STATIC_ASSERT(offsetof(SelFullnessRecord, severity) == 4, "SelFullnessRecord severity");
GSENSOR_STATIC_ASSERT(offsetof(SelFullnessRecord, value) == 8, "SelFullnessRecord value");
GSENSOR_STATIC_ASSERT(offsetof(SelFullnessRecord, reserved) == 12, "SelFullnessRecord reserved");
GSENSOR_STATIC_ASSERT(sizeof(DriveStatusRecord) == 136, "DriveStatusRecord size");
GSENSOR_STATIC_ASSERT(offsetof(DriveStatusRecord, drives) == 4, "DriveStatusRecord drives");
GSENSOR_STATIC_ASSERT(sizeof(LedSensorRecord) == 257, "LedSensorRecord size");
GSENSOR_STATIC_ASSERT(offsetof(LedSensorRecord, name) == 1, "LedSensorRecord name");
GSENSOR_STATIC_ASSERT(offsetof(LedSensorRecord, faultStateText) == 65, "LedSensorRecord fault");
GSENSOR_STATIC_ASSERT(offsetof(LedSensorRecord, colorText) == 129, "LedSensorRecord colour");
GSENSOR_STATIC_ASSERT(offsetof(LedSensorRecord, stateText) == 193, "LedSensorRecord state");
GSENSOR_STATIC_ASSERT(sizeof(PsuStatusRecord) == 201, "PsuStatusRecord size");
GSENSOR_STATIC_ASSERT(offsetof(PsuStatusRecord, instance) == 2, "PsuStatusRecord instance");
GSENSOR_STATIC_ASSERT(offsetof(PsuStatusRecord, supplyThresholdState) == 7,
                      "PsuStatusRecord supply threshold state");
GSENSOR_STATIC_ASSERT(offsetof(PsuStatusRecord, presenceState) == 8,
                      "PsuStatusRecord presence state");
GSENSOR_STATIC_ASSERT(offsetof(PsuStatusRecord, name) == 9, "PsuStatusRecord name");
GSENSOR_STATIC_ASSERT(sizeof(PsuInventoryRecord) == 178, "PsuInventoryRecord size");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, answer7_8) == 1, "PsuInventoryRecord 7-8");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, answer9_10) == 5, "PsuInventoryRecord 9-10");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, answer11_18) == 9, "PsuInventoryRecord 11-18");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, zero17) == 17, "PsuInventoryRecord end 17");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, name) == 18, "PsuInventoryRecord name");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, answer19_50) == 82, "PsuInventoryRecord 19-50");
GSENSOR_STATIC_ASSERT(offsetof(PsuInventoryRecord, zero114) == 114, "PsuInventoryRecord tail");
GSENSOR_STATIC_ASSERT(sizeof(FanStatusRecord) == 136, "FanStatusRecord size");
GSENSOR_STATIC_ASSERT(offsetof(FanStatusRecord, presenceState) == 3,
                      "FanStatusRecord presence state");
GSENSOR_STATIC_ASSERT(offsetof(FanStatusRecord, thermalState) == 7,
                      "FanStatusRecord thermal state");
GSENSOR_STATIC_ASSERT(offsetof(FanStatusRecord, vendor) == 8, "FanStatusRecord vendor");
GSENSOR_STATIC_ASSERT(offsetof(FanStatusRecord, mfgTime) == 104, "FanStatusRecord mfgTime");
GSENSOR_STATIC_ASSERT(sizeof(DimmMapEntry) == 68, "DimmMapEntry size");
GSENSOR_STATIC_ASSERT(offsetof(DimmMapEntry, slotName) == 4, "DimmMapEntry slot name");
GSENSOR_STATIC_ASSERT(offsetof(DimmMapEntry, sensorName) == 36, "DimmMapEntry sensor name");
GSENSOR_STATIC_ASSERT(sizeof(PresentStateEntry) == 40, "PresentStateEntry size");
GSENSOR_STATIC_ASSERT(offsetof(PresentStateEntry, sensorIndex) == 4,
                      "PresentStateEntry sensor index");
GSENSOR_STATIC_ASSERT(offsetof(PresentStateEntry, name) == 8, "PresentStateEntry name");
GSENSOR_STATIC_ASSERT(sizeof(StatRecord) == 100, "StatRecord size");
GSENSOR_STATIC_ASSERT(offsetof(StatRecord, reading) == 4, "StatRecord reading");
GSENSOR_STATIC_ASSERT(offsetof(StatRecord, name) == 68, "StatRecord name");
GSENSOR_STATIC_ASSERT(sizeof(MotherboardReadings) == 160, "MotherboardReadings size");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, powerText) == 12,
                      "MotherboardReadings power text");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, currentText) == 28,
                      "MotherboardReadings current text");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, voltageText) == 44,
                      "MotherboardReadings voltage text");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, ambientValue) == 60,
                      "MotherboardReadings ambient value");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, rearValue) == 76,
                      "MotherboardReadings rear value");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, ambientText) == 80,
                      "MotherboardReadings ambient text");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardReadings, rearText) == 144,
                      "MotherboardReadings rear text");
GSENSOR_STATIC_ASSERT(sizeof(MotherboardStatRecord) == GSENSOR_MOTHERBOARD_RESPONSE_BYTES,
                      "MotherboardStatRecord size");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardStatRecord, outputCurrent) == 16,
                      "MotherboardStatRecord current");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardStatRecord, ambientTemp) == 48,
                      "MotherboardStatRecord ambient");
GSENSOR_STATIC_ASSERT(offsetof(MotherboardStatRecord, rearTemp) == 112,
                      "MotherboardStatRecord rear");
GSENSOR_STATIC_ASSERT(sizeof(PowerReadingRecord) == 18, "PowerReadingRecord size");
GSENSOR_STATIC_ASSERT(offsetof(PowerReadingRecord, timestamp) == 9, "PowerReadingRecord time");
GSENSOR_STATIC_ASSERT(offsetof(PowerReadingRecord, readingState) == 17, "PowerReadingRecord state");
GSENSOR_STATIC_ASSERT(sizeof(PowerLimitRecord) == 10, "PowerLimitRecord size");
GSENSOR_STATIC_ASSERT(offsetof(PowerLimitRecord, correctionTime) == 4,
                      "PowerLimitRecord correction time");
GSENSOR_STATIC_ASSERT(offsetof(PowerLimitRecord, samplingPeriod) == 8,
                      "PowerLimitRecord sampling period");

#ifdef __cplusplus
}
#endif

#endif /* GSENSOR_H */
