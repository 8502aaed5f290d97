// Active sensor table: the sensors to monitor, built from the SDR cache with the
// sensor service's help.
#include "active_sensors/active_sensors.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "common/lock_order.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"

extern "C" {

GSENSOR_API ActiveSensorEntry activeTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API SensorCacheEntry activeSensorTable[GSENSOR_MAX_ACTIVE_SENSORS];
GSENSOR_API uint16_t activeSensors;
GSENSOR_API uint32_t G_ulActiveTblChanged;

}  // extern "C"

namespace gsensor::detail {
namespace {

// Held for a whole table build; taken before the table lock and the SDR cache's
// own mutex.
pthread_mutex_t sensorCacheMutex = PTHREAD_MUTEX_INITIALIZER;

// The table lock (session.hpp): one plain mutex, made re-entrant per thread by a
// depth count. A plain mutex rather than a reader-writer lock: handlers write the
// entries they read, holds nest through handlers calling handlers, and a publish
// must never wait behind an endless stream of readers.
pthread_mutex_t tableMutex = PTHREAD_MUTEX_INITIALIZER;
thread_local unsigned tableHoldDepth = 0;

// A build gives up its caller's hold while it reads the repository and asks the
// sensor service, and takes it back when the new table is published.
unsigned suspendTableHold() {
    const unsigned depth = tableHoldDepth;
    if (depth != 0) {
        tableHoldDepth = 0;
        pthread_mutex_unlock(&tableMutex);
        noteUnlocked(LockRank::Table);
    }
    return depth;
}

void resumeTableHold(unsigned depth) {
    if (depth == 0)
        return;
    noteLocking(LockRank::Table);
    pthread_mutex_lock(&tableMutex);
    tableHoldDepth = depth;
}

// What a build writes of a SensorCacheEntry; every other byte of a published
// entry is zero. Staging only these keeps the build's copy at a third of the table.
struct StagedSensor {
    uint8_t sdr[GSENSOR_SDR_BYTES];
    char name[GSENSOR_TEXT_BYTES];
    char secondText[GSENSOR_TEXT_BYTES];
    char thirdText[GSENSOR_TEXT_BYTES];
    uint8_t sensorType;
    uint8_t sensorClass;
    uint8_t sensorNumber;
};

// A build fills these under sensorCacheMutex and publishes them under the table
// lock, so no reader ever sees a table cleared or half built. The summaries of
// activeTable are derived from them as they are published.
StagedSensor stagedEntries[GSENSOR_MAX_ACTIVE_SENSORS];

namespace sdr = gsensor::sdr;
namespace sensor_type = gsensor::sdr::sensor_type;
namespace reading_type = gsensor::sdr::reading_type;

// IPMI sensor types that are always monitored.
constexpr uint8_t kAlwaysMonitored[] = {
    sensor_type::kTemperature,   sensor_type::kVoltage,   sensor_type::kCurrent,
    sensor_type::kFan,           sensor_type::kProcessor, sensor_type::kPowerSupply,
    sensor_type::kCoolingDevice, sensor_type::kMemory,    sensor_type::kDriveSlot,
    sensor_type::kModuleBoard,   sensor_type::kChipSet,
};

constexpr unsigned kMaxListedSensors = GSENSOR_MONITOR_LIST_BYTES - 1;
constexpr unsigned kReadingTextField = sizeof activeSensorTable[0].info.readingText;
constexpr unsigned kStateTextField = sizeof activeSensorTable[0].info.state.stateText;

bool isAlwaysMonitored(uint8_t sensorType) {
    for (uint8_t t : kAlwaysMonitored)
        if (t == sensorType)
            return true;
    return false;
}

bool selectedByType(uint8_t sensorType, uint8_t eventReadingType) {
    if (isAlwaysMonitored(sensorType))
        return true;
    if (sensorType == sensor_type::kEntityPresence)
        return eventReadingType != reading_type::kOem;
    return eventReadingType == reading_type::kOem;
}

void setEntity(ActiveSensorEntry &summary, const uint8_t *sdr) {
    switch (sdr[sdr::kTypeOffset]) {
        case sdr::type::kFullSensor:
        case sdr::type::kCompactSensor:
        case sdr::type::kEventOnly:
            summary.entityId = sdr[sdr::kEntityIdOffset];
            summary.entityInstance = sdr[sdr::kEntityInstanceOffset];
            break;
        case sdr::type::kFruLocator:
        case sdr::type::kMcLocator:
            summary.entityId = sdr[sdr::kLocatorEntityIdOffset];
            summary.entityInstance = sdr[sdr::kLocatorEntityInstanceOffset];
            break;
        default:
            break;
    }
}

// Describes sensor `sensorNumber` of `sdr` in staged entry e.
// Returns the static-information call's result.
int addSensor(unsigned e, const uint8_t *sdr, uint8_t sensorNumber) {
    StagedSensor &entry = stagedEntries[e];
    std::memcpy(entry.sdr, sdr, GSENSOR_SDR_BYTES);

    uint8_t readingType = 0;
    uint16_t nameLen = GSENSOR_TEXT_BYTES;
    uint16_t secondLen = GSENSOR_TEXT_BYTES;
    uint16_t thirdLen = GSENSOR_TEXT_BYTES;
    int rc = CSDDGetSensorStaticInformation(entry.sdr, 0, &readingType, &entry.sensorType, &nameLen,
                                            entry.name, &secondLen, entry.secondText, &thirdLen,
                                            entry.thirdText, sensorNumber, 0);
    // The texts are used as strings everywhere; never trust the service to end them.
    entry.name[GSENSOR_TEXT_BYTES - 1] = '\0';
    entry.secondText[GSENSOR_TEXT_BYTES - 1] = '\0';
    entry.thirdText[GSENSOR_TEXT_BYTES - 1] = '\0';
    if (rc != 0)
        return rc;

    entry.sensorNumber = sensorNumber;
    entry.sensorClass = sensorClassOf(readingType);
    return 0;
}

// Makes the staged table the active sensor table: the first `count` summaries
// (the others keep what earlier builds left there), all records, the count and,
// for a table with sensors, the next generation.
void publishActiveTable(unsigned count, bool advanceGeneration) {
    TableHold hold;
    // Summaries past the new count, and the entity bytes of record types that carry
    // none, stay as earlier builds left them.
    for (unsigned i = 0; i < count; ++i) {
        const StagedSensor &from = stagedEntries[i];
        ActiveSensorEntry &summary = activeTable[i];
        setEntity(summary, from.sdr);
        summary.ordinal = static_cast<uint8_t>(i + 1);
        copyText(summary.name, sizeof summary.name, from.name);
        summary.sensorType = from.sensorType;
        summary.sensorNumber = from.sensorNumber;
        summary.sensorClass = from.sensorClass;
    }
    for (size_t i = 0; i < GSENSOR_MAX_ACTIVE_SENSORS; ++i) {
        const StagedSensor &from = stagedEntries[i];
        SensorCacheEntry &to = activeSensorTable[i];
        std::memset(&to, 0, sizeof to);
        std::memcpy(to.sdr, from.sdr, sizeof to.sdr);
        std::memcpy(to.info.name, from.name, sizeof to.info.name);
        std::memcpy(to.info.secondText, from.secondText, sizeof to.info.secondText);
        std::memcpy(to.info.thirdText, from.thirdText, sizeof to.info.thirdText);
        to.info.sensorType = from.sensorType;
        to.info.sensorClass = from.sensorClass;
        to.sensorNumber = from.sensorNumber;
    }
    activeSensors = static_cast<uint16_t>(count);
    if (advanceGeneration)
        ++G_ulActiveTblChanged;
}

// The build proper, under sensorCacheMutex and without the table lock.
int buildAside() {
    std::memset(stagedEntries, 0, sizeof stagedEntries);
    unsigned count = 0;

    uint16_t sdrCount = 0;
    int rc = SdrGetNumberOfEntries(&sdrCount);
    if (rc != 0) {
        publishActiveTable(0, false);
        return rc;
    }

    int result = 0;
    for (uint32_t i = 0; i < sdrCount; ++i) {
        uint8_t sdr[GSENSOR_SDR_BYTES] = {};
        SdrGetEntryByIndex(i, sdr, sizeof sdr);

        uint8_t list[GSENSOR_MONITOR_LIST_BYTES] = {};
        result = GetSensorsTobeMonitored(list, sdr);
        if (result != 0 || list[0] == 0)
            continue;

        // A full table or an over-long list drops the sensors that do not fit.
        unsigned listed = list[0] < kMaxListedSensors ? list[0] : kMaxListedSensors;
        for (unsigned j = 0; j < listed && count < GSENSOR_MAX_ACTIVE_SENSORS; ++j) {
            if (addSensor(count, sdr, list[1 + j]) != 0) {
                gsensor::detail::diagLine("Failed in CSDDGetSensorStaticInfo()");
                // The sensors described before it stay, unannounced.
                publishActiveTable(count, false);
                return 1;
            }
            ++count;
        }
    }

    if (count != 0)
        result = 0;
    publishActiveTable(count, count != 0);
    return result;
}

}  // namespace

void acquireTableHold() {
    if (tableHoldDepth++ == 0) {
        noteLocking(LockRank::Table);
        pthread_mutex_lock(&tableMutex);
    }
}

void releaseTableHold() {
    if (tableHoldDepth != 0 && --tableHoldDepth == 0) {
        pthread_mutex_unlock(&tableMutex);
        noteUnlocked(LockRank::Table);
    }
}

uint8_t sensorClassOf(uint8_t eventReadingType) {
    switch (eventReadingType) {
        case reading_type::kThreshold:
            return SENSOR_CLASS_THRESHOLD;
        case reading_type::kRedundancy:
            return SENSOR_CLASS_REDUNDANCY;
        case reading_type::kOem:
            return SENSOR_CLASS_OEM;
        default:
            return SENSOR_CLASS_DISCRETE;
    }
}

TableState ensureActiveTable(int *buildResult) {
    TableHold hold;
    int rc = activeSensors != 0 ? 0 : CreateSensorCacheTable();
    if (buildResult != nullptr)
        *buildResult = rc;
    return rc == 0 ? TableState::Ready : TableState::BuildFailed;
}

int readDynamicInfo(unsigned index, uint32_t *value, uint16_t *stateWord, uint16_t *statusIndex,
                    char *fullReading) {
    if (index >= GSENSOR_MAX_ACTIVE_SENSORS)
        return 1;
    // The entry is refreshed in place; callers on the skeleton already hold this.
    TableHold hold;
    SensorCacheEntry &entry = activeSensorTable[index];

    uint32_t v = 0;
    uint16_t state = 0;
    uint16_t status = 0;
    char readingText[kServiceTextBytes] = {};
    char stateText[kServiceTextBytes] = {};
    uint16_t readingLen = kServiceTextBytes;
    uint16_t stateLen = kServiceTextBytes;
    int rc = CSDDGetSensorDynamicInformation(entry.sdr, &v, &state, &readingLen, readingText,
                                             &stateLen, stateText, &status, entry.sensorNumber, 0);
    if (rc != 0)
        return rc;
    readingText[kServiceTextBytes - 1] = '\0';
    stateText[kServiceTextBytes - 1] = '\0';

    copyFixedField(entry.info.readingText, kReadingTextField, readingText);
    copyText(entry.info.state.stateText, kStateTextField, stateText);
    if (fullReading != nullptr)
        std::memcpy(fullReading, readingText, kServiceTextBytes);
    if (value != nullptr)
        *value = v;
    if (stateWord != nullptr)
        *stateWord = state;
    if (statusIndex != nullptr)
        *statusIndex = status;
    return 0;
}

}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int GetSensorsTobeMonitored(uint8_t *list, const uint8_t *sdr) {
    int rc = CSDDGetSensorsTobeMonitored(list, sdr, 0, 0);
    if (rc != 0)
        return rc;

    if (CSSSDRGetAttribute(sdr, CSSD_ATTR_FLAGS, 0) & CSSD_FLAG_DO_NOT_MONITOR) {
        list[0] = 0;
        return 0;
    }
    auto sensorType = static_cast<uint8_t>(CSSSDRGetAttribute(sdr, CSSD_ATTR_SENSOR_TYPE, 0));
    auto readingType =
        static_cast<uint8_t>(CSSSDRGetAttribute(sdr, CSSD_ATTR_EVENT_READING_TYPE, 0));
    if (!selectedByType(sensorType, readingType))
        list[0] = 0;
    return 0;
}

GSENSOR_API int CreateSensorCacheTable(void) {
    // Never wait for another build while holding the table lock: that build
    // publishes under it.
    const unsigned heldByCaller = suspendTableHold();
    int result = 1;
    noteLocking(LockRank::SensorCache);
    if (pthread_mutex_lock(&sensorCacheMutex) == 0) {
        result = buildAside();
        pthread_mutex_unlock(&sensorCacheMutex);
    }
    noteUnlocked(LockRank::SensorCache);
    resumeTableHold(heldByCaller);
    return result;
}

GSENSOR_API int32_t GetActiveSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                     uint8_t *resp) {
    (void)capacity;
    (void)req;
    if (len == nullptr || resp == nullptr)
        return STATUS_INVALID_ARGUMENT;

    {
        ServiceAttachment attached;
        if (CreateSensorCacheTable() == 0) {
            *len = static_cast<uint32_t>(activeSensors) * sizeof(ActiveSensorEntry);
            std::memcpy(resp, activeTable, sizeof activeTable);
            return STATUS_OK;
        }
    }
    gsensor::detail::diagLine("Failed in GetActiveSensors()");
    return STATUS_FAILED;
}

}  // extern "C"
