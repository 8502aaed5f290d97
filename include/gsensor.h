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
 * On entry *len is the request length, on success the response length.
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

/* Reads one SDR record (64 bytes delivered). 0 ok, 1 failure, 4 nextRecordId missing. */
GSENSOR_API int IPMIGetSDR(uint16_t recordId, uint16_t *recordLength, uint8_t *record,
                           uint16_t *nextRecordId);
/* 4 bytes: reading, status flags, state bits 0-7, state bits 8-15. 0 ok, 1 failure. */
GSENSOR_API int IPMIGetSensorReading(int sensor, uint8_t *reading);
/* 7 bytes: Get Sensor Thresholds answer bytes 1-7. 0 ok, 1 failure. */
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
GSENSOR_API extern int32_t oemrecord;
GSENSOR_API extern int32_t crecord;
GSENSOR_API extern int32_t entity_record;
GSENSOR_API extern int32_t mgmt_record;
GSENSOR_API extern int32_t fru_record;
GSENSOR_API extern int32_t frecord;

GSENSOR_API int talmir_sdr_init(void);
GSENSOR_API int CreateSdrCacheTable(void);
GSENSOR_API int SdrGetNumberOfEntries(uint16_t *count);
GSENSOR_API int SdrGetEntry(uint16_t recordId, uint8_t *dst, uint32_t size, uint16_t *fetchId);
GSENSOR_API int SdrGetEntryByIndex(uint32_t index, uint8_t *dst, uint32_t size);
GSENSOR_API uint8_t *GetFirstSDR(void);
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

GSENSOR_API int CSSDAPIAttach(void);
GSENSOR_API int CSSDAPIDetach(void);
GSENSOR_API int GetSensorReading(int unused, int sensor, uint8_t *reading);
GSENSOR_API int GetSensorThresholds(int unused, int sensorNumber, uint8_t *thresholds);
GSENSOR_API int GetPresentSensorCount(void);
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

GSENSOR_API int GetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr);
GSENSOR_API int CreateSensorCacheTable(void);
GSENSOR_API int32_t GetActiveSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                     uint8_t *resp);

GSENSOR_API int GetSensorValueByName(const char *name, uint8_t *sensorNumber, uint32_t *value,
                                     uint16_t *stateWord);
GSENSOR_API int getSensorIndex(const char *name);
GSENSOR_API int GetTalmirESValueByName(const char *name, uint32_t *sensorId,
                                       uint8_t *readingRecord);

/* ------------------------------------------------------------------------ */
/* Sensor queries                                                           */
/* ------------------------------------------------------------------------ */

#define GSENSOR_ALARM_SLOTS 64
#define GSENSOR_ALARM_RESPONSE_BYTES (GSENSOR_ALARM_SLOTS * sizeof(SensorInfo)) /* 45312 */

GSENSOR_API int32_t SensorGetInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp);

GSENSOR_API int IsOneBitSetOnly(int value, int mask);
GSENSOR_API int IsThisBitSet(int value, int bit);
GSENSOR_API int OEMGetLEDFaultState(int value, char *text);
GSENSOR_API int OEMGetLEDColor(int value, char *text);
GSENSOR_API int OEMGetLEDState(int value, char *text);

GSENSOR_API int32_t GetSensorsWithAlarm(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);

GSENSOR_API uint16_t MakeToEventData(const uint8_t *sdr, int stateWord);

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

GSENSOR_API int32_t IPMIGetPowerReading(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp);
GSENSOR_API int32_t IPMIGetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp);
GSENSOR_API int32_t IPMISetPowerLimit(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp);
GSENSOR_API int32_t IPMIActivatePowerLimitFeature(uint32_t *len, uint32_t capacity,
                                                  const uint8_t *req, uint8_t *resp);

GSENSOR_API int32_t GetBMCInfo(uint32_t *len, uint32_t capacity, const uint8_t *req, uint8_t *resp);
GSENSOR_API int32_t GetPowerPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                   uint8_t *resp);
GSENSOR_API int32_t GetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp);
GSENSOR_API int32_t SetFanPolicy(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp);
GSENSOR_API int32_t IPMIColdReset(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp);

#define GSENSOR_PWRCAP_STATE_BYTES 12
#define GSENSOR_PWRCAP_CONTROL_STATUS_BYTES 28
#define GSENSOR_PWRCAP_CONTROL_DATA_BYTES 21

GSENSOR_API int32_t PwrCapGetPowerStateData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp);
GSENSOR_API int32_t PwrCapGetPwrCntrlStatus(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                            uint8_t *resp);
GSENSOR_API int32_t PwrcapGetPowerControlData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                              uint8_t *resp);
GSENSOR_API int32_t PwrcapSetPowerControlData(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                              uint8_t *resp);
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
