// Memory statistics: the temperature of every populated DIMM slot. The BIOS memory
// inventory says which slots are populated, the slot map ties each slot to its
// temperature sensor, and the result is cached until the active sensor table is
// rebuilt. This unit also holds the provider hook table of the three inventory caches.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/session.hpp"
#include "bios.h"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "inventory/inventory.hpp"
#include "ipmi/bytes.hpp"
#include "sdr_library.h"

extern "C" {

GSENSOR_API PresentStateEntry gDimmPresentStateArr[GSENSOR_DIMM_ENTRIES];
GSENSOR_API int32_t gDimmPresentStateArrCnt;
GSENSOR_API int32_t gDimmPresentCacheFlag;

}  // extern "C"

namespace gsensor::detail {
namespace {

constexpr size_t kRecordBytes = BIOS_MEMORY_RECORD_BYTES;
constexpr size_t kSlotNameField = BIOS_MEMORY_CAPACITY_OFFSET - BIOS_MEMORY_SLOT_NAME_OFFSET;
constexpr size_t kCapacityField = BIOS_MEMORY_RECORD_BYTES - BIOS_MEMORY_CAPACITY_OFFSET;
constexpr int32_t kMostRecords = INT_MAX / static_cast<int32_t>(kRecordBytes);
constexpr char kNotInstalled[] = "Not Installed";

// Its rule: a table rebuild drops the flag; it rises once the BIOS reports DIMMs.
PresentCache<GSENSOR_DIMM_ENTRIES> dimmCache(gDimmPresentCacheFlag, gDimmPresentStateArr);

// The cache handed out as it is.
int32_t serveDimmCache(PresentStateEntry *dst, int32_t result) {
    dimmCache.serve(dst);
    return result;
}

// Whether a reference that getSensorIndex gave for `sensorName` can stand in the
// cache. Below 256 it is taken for an active-table index, so an identifier of the
// SDR library that is that small must name the same active sensor, or be no index
// of the table at all (the handler then reads it through the SDR library).
bool usableReference(int ref, const char *sensorName) {
    auto r = static_cast<uint32_t>(ref);
    if (r >= SDR_LIBRARY_FIRST_ID || !isActiveIndex(r))
        return true;
    return std::strncmp(activeSensorTable[r].info.name, sensorName, GSENSOR_TEXT_BYTES) == 0;
}

// Matches the BIOS records against the slot map; returns the entries filled.
int32_t fillFromRecords(const uint8_t *records, int32_t count) {
    int32_t filled = 0;
    for (int32_t i = 0; i < count && filled < GSENSOR_DIMM_ENTRIES; ++i) {
        const uint8_t *record = records + static_cast<size_t>(i) * kRecordBytes;
        char slot[kSlotNameField + 1];
        char capacity[kCapacityField + 1];
        terminated(slot, reinterpret_cast<const char *>(record + BIOS_MEMORY_SLOT_NAME_OFFSET),
                   kSlotNameField);
        terminated(capacity, reinterpret_cast<const char *>(record + BIOS_MEMORY_CAPACITY_OFFSET),
                   kCapacityField);
        gsensor::detail::diagPrintf("Name : %s\n", slot);
        if (std::strcmp(capacity, kNotInstalled) == 0)
            continue;
        gsensor::detail::diagPrintf("Capacity : %s\n", capacity);

        uint32_t id = 0;
        const char *mapped = getSensorName(slot, &id);
        if (mapped == nullptr)
            continue;
        char sensorName[GSENSOR_DIMM_NAME_BYTES + 1];
        terminated(sensorName, mapped, GSENSOR_DIMM_NAME_BYTES);
        int ref = getSensorIndex(sensorName);
        if (ref == kNoSensor || !usableReference(ref, sensorName))
            continue;

        PresentStateEntry &entry = gDimmPresentStateArr[filled++];
        entry.id = id;
        entry.sensorIndex = ref;
        copyText(entry.name, sizeof entry.name, slot);
        gsensor::detail::diagPrintf("Here for id %d and desc %s\n", static_cast<int>(entry.id),
                                    entry.name);
    }
    return filled;
}

// One DIMM's record, or false when its reading fails.
bool readDimm(const PresentStateEntry &entry, StatRecord &record) {
    auto ref = static_cast<uint16_t>(entry.sensorIndex);
    std::memset(&record, 0, sizeof record);
    record.id = static_cast<int32_t>(entry.id);
    terminated(record.name, entry.name, sizeof entry.name);

    if (ref >= SDR_LIBRARY_FIRST_ID || !isActiveIndex(ref)) {
        // Not an index of the active table: an identifier of the SDR library.
        uint8_t reading[SDR_READING_RECORD_BYTES] = {};
        if (sdr_init_readonly(1) != 0 || ipmi_get_sensor_reading(ref, reading) != 0)
            return false;
        std::snprintf(record.reading, sizeof record.reading, "%d.0", reading[1]);
        return true;
    }
    char text[kServiceTextBytes] = {};
    if (readDynamicInfo(ref, nullptr, nullptr, nullptr, text) != 0) {
        gsensor::detail::diagPrintf("Could not read sensor - %s sensorIndex %d \n",
                                    SensorName(ref).text, ref);
        return false;
    }
    copyText(record.reading, sizeof record.reading, text);
    return true;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API const char *getSensorName(const char *slotName, uint32_t *id) {
    if (slotName == nullptr)
        return nullptr;
    size_t nameLen = strnlen(slotName, GSENSOR_DIMM_NAME_BYTES + 1);
    for (int32_t row = 0; row < dimmMap_cnt; ++row) {
        const DimmMapEntry &entry = dimmMap[row];
        if (strnlen(entry.slotName, GSENSOR_DIMM_NAME_BYTES) != nameLen ||
            std::memcmp(entry.slotName, slotName, nameLen) != 0)
            continue;
        if (id != nullptr)
            *id = entry.id;
        return entry.sensorName;
    }
    return nullptr;
}

GSENSOR_API int32_t dimmPresentCache(PresentStateEntry *dst) {
    // Called on its own too: the cache and the generation it is keyed on are
    // read and written under the table lock, as inside the handlers.
    gsensor::detail::TableHold hold;
    if (dimmCache.reusable()) {
        gsensor::detail::diagPrintf("len %d\n", static_cast<int>(sizeof gDimmPresentStateArr));
        return serveDimmCache(dst, gDimmPresentStateArrCnt);
    }
    if (dimmCache.catchUp())
        dimmCache.flag() = 0;
    markEmpty(gDimmPresentStateArr, GSENSOR_DIMM_ENTRIES);

    uint32_t word = 0;
    int32_t count = 0;
    int rc = GetMemoryItems(&word, 0, sizeof count, &count);
    gsensor::detail::diagPrintf("GetMemoryItems retVal = %d number of dimm:%d\n", rc, count);
    if (count == 0)
        return serveDimmCache(dst, 0);
    dimmCache.flag() = 1;
    if (count < 0) {
        // No records to ask for: the BIOS is not asked for a buffer of negative size.
        gDimmPresentStateArrCnt = 0;
        return serveDimmCache(dst, 0);
    }

    // A count whose buffer size does not fit the size argument cannot be served.
    void *records =
        count <= kMostRecords ? std::calloc(static_cast<size_t>(count), kRecordBytes) : nullptr;
    if (records == nullptr) {
        gsensor::detail::diagLine("Could not allocate the memory");
        gDimmPresentStateArrCnt = 0;
        return serveDimmCache(dst, 0);
    }
    word = 0;
    rc = GetMemoryInfo(&word, 0, count * static_cast<int32_t>(kRecordBytes), records);
    gsensor::detail::diagPrintf("GetMemoryInfo retVal = %d\n", rc);

    int32_t filled = fillFromRecords(static_cast<const uint8_t *>(records), count);
    gDimmPresentStateArrCnt = filled;
    copyEntries(dst, gDimmPresentStateArr, GSENSOR_DIMM_ENTRIES);
    std::free(records);
    for (int32_t i = 0; i < filled; ++i) {
        const PresentStateEntry &e = gDimmPresentStateArr[i];
        gsensor::detail::diagPrintf(" dimm %d, %s, %d\n", static_cast<int>(e.id), e.name,
                                    static_cast<int>(e.sensorIndex));
    }
    return filled;
}

constexpr QueryRules kMemoryStatsRules{
    {kNeedsAll}, Attach::Yes, Build::IfEmpty, BuildFailure::Failed};

GSENSOR_API int32_t GetMemoryStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                   uint8_t *resp) {
    return runQuery(kMemoryStatsRules, len, capacity, req, resp, [&] {
        PresentStateEntry entries[GSENSOR_DIMM_ENTRIES];
        std::memset(entries, 0, sizeof entries);
        PresentCacheProvider *provider = cacheFunction.dimm;
        (provider != nullptr ? provider : dimmPresentCache)(entries);

        uint16_t filter = 0;
        std::memcpy(&filter, req, sizeof filter);

        StatRecord records[GSENSOR_DIMM_ENTRIES];
        uint32_t count = 0;
        for (const PresentStateEntry &entry : entries) {
            if (entry.id == kEmptyEntry)
                continue;
            if (filter != 0 && entry.id != filter)
                continue;
            if (readDimm(entry, records[count]))
                ++count;
            if (filter != 0)
                break;
        }
        return statRecordsAnswer(resp, records, count);
    });
}

}  // extern "C"
