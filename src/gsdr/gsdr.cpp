// SDR cache: an in-memory copy of the BMC's SDR repository, read once along the
// chain of next-record IDs and kept for the life of the process.
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.hpp"
#include "common/lock_order.hpp"
#include "gsdr/gsdr.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sdr_library.h"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;

constexpr const char *kSourceName = "gsdr.cpp";
constexpr int kSdrLibraryRetries = 60;
constexpr int kRecordAttempts = 5;
constexpr uint16_t kFirstRecordId = sdr::kFirstRecordId;
constexpr uint16_t kEndOfRepository = sdr::kLastRecordId;  // next-record ID after the last
// The slot behind the last record holds the end marker, so one slot stays free.
constexpr uint16_t kMaxCachedRecords = GSENSOR_SDR_CACHE_SLOTS - 1;

constexpr int kOk = 0;
constexpr int kFailed = 1;

pthread_mutex_t sdrCacheMutex = PTHREAD_MUTEX_INITIALIZER;

// Guards the published cache (sdrCacheTable, gw_numberOfSdrs) for the moment a
// reader copies from it or a build publishes into it. Held only around memory
// work, never across a call out of this unit, so it nests under every other lock.
pthread_mutex_t publishedMutex = PTHREAD_MUTEX_INITIALIZER;

// A build reads the repository into this table, under sdrCacheMutex, and then
// publishes it: readers beside a build keep the previous cache until the new one
// is complete, and never see a record half read or the table half cleared.
SdrCacheEntry stagedTable[GSENSOR_SDR_CACHE_SLOTS];

// Set while this thread builds the cache. The sensor service may call the walk
// back from inside the build's attach; such calls must not lock the mutex again.
thread_local bool buildingOnThisThread = false;

class PublishedLock {
public:
    PublishedLock() {
        noteLocking(LockRank::Published);
        pthread_mutex_lock(&publishedMutex);
    }
    ~PublishedLock() {
        pthread_mutex_unlock(&publishedMutex);
        noteUnlocked(LockRank::Published);
    }
    PublishedLock(const PublishedLock &) = delete;
    PublishedLock &operator=(const PublishedLock &) = delete;
};

uint16_t publishedCount() {
    PublishedLock lock;
    return gw_numberOfSdrs;
}

// Makes the staged table the cache. Only slots that differ are written: a walker
// reads the records it was handed without a lock, and a rebuild of an unchanged
// repository must not write under it.
void publishSdrCache(uint16_t count) {
    PublishedLock lock;
    for (unsigned i = 0; i < GSENSOR_SDR_CACHE_SLOTS; ++i) {
        if (std::memcmp(&sdrCacheTable[i], &stagedTable[i], sizeof(SdrCacheEntry)) != 0)
            std::memcpy(&sdrCacheTable[i], &stagedTable[i], sizeof(SdrCacheEntry));
    }
    // Likewise the count, which some callers test without the lock.
    if (gw_numberOfSdrs != count)
        gw_numberOfSdrs = count;
}

// The slot whose data field is at `p`, or -1. Computed from the address, so the
// walk costs one step per record and reads no pointer that a build may rewrite.
int slotOfData(const uint8_t *p) {
    const auto first = reinterpret_cast<uintptr_t>(sdrCacheTable[0].data);
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (at < first)
        return -1;
    const uintptr_t offset = at - first;
    if (offset % sizeof(SdrCacheEntry) != 0)
        return -1;
    const uintptr_t slot = offset / sizeof(SdrCacheEntry);
    return slot < GSENSOR_SDR_CACHE_SLOTS ? static_cast<int>(slot) : -1;
}

// Builds the cache when it is empty. On the building thread nothing is built and
// the readers see the cache as it was before the build.
int ensureCache() {
    if (buildingOnThisThread || publishedCount() != 0)
        return kOk;
    return CreateSdrCacheTable();
}

size_t copySize(uint32_t size) {
    return size < GSENSOR_SDR_BYTES ? size : GSENSOR_SDR_BYTES;
}

}  // namespace

uint16_t cachedSdrCount() {
    return publishedCount();
}

}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API SdrCacheEntry sdrCacheTable[GSENSOR_SDR_CACHE_SLOTS];
GSENSOR_API uint16_t gw_numberOfSdrs;
GSENSOR_API int32_t oemrecord;
GSENSOR_API int32_t crecord;
GSENSOR_API int32_t entity_record;
GSENSOR_API int32_t mgmt_record;
GSENSOR_API int32_t fru_record;
GSENSOR_API int32_t frecord;

GSENSOR_API int talmir_sdr_init(void) {
    int rc = sdr_init(1);
    for (int retries = 0; rc == SDR_INIT_NOT_READY && retries < kSdrLibraryRetries; ++retries) {
        sleep(1);
        rc = sdr_init(1);
        if (rc != 0 && rc != SDR_INIT_NOT_READY) {
            syslog(LOG_INFO, "%s:%d:Can not initialize SDRs: 0x%x\n", kSourceName, 807,
                   static_cast<unsigned>(rc));
            return kFailed;
        }
    }
    if (rc != 0) {
        syslog(LOG_INFO, "%s:%d:Can not initialize SDRs: 0x%x\n", kSourceName, 817,
               static_cast<unsigned>(rc));
        return kFailed;
    }
    return kOk;
}

GSENSOR_API int CreateSdrCacheTable(void) {
    // A nested build would lock the mutex a second time on this thread.
    if (buildingOnThisThread)
        return kFailed;
    noteLocking(LockRank::SdrCache);
    if (pthread_mutex_lock(&sdrCacheMutex) != 0) {
        noteUnlocked(LockRank::SdrCache);
        return kFailed;
    }
    buildingOnThisThread = true;

    auto finish = [](int result) {
        buildingOnThisThread = false;
        pthread_mutex_unlock(&sdrCacheMutex);
        noteUnlocked(LockRank::SdrCache);
        return result;
    };

    if (talmir_sdr_init() != 0)
        return finish(kFailed);

    std::memset(stagedTable, 0, sizeof stagedTable);
    uint16_t count = 0;
    CSSDAPIAttach();

    uint16_t nextId = kFirstRecordId;
    do {
        const uint16_t slot = count;
        if (slot == kMaxCachedRecords) {
            // A repository longer than the table: keep the records that fit and
            // end the chain in the last slot.
            stagedTable[slot].fetchId = kEndOfRepository;
            break;
        }
        SdrCacheEntry &entry = stagedTable[slot];
        const uint16_t fetchId = entry.fetchId;
        entry.length = GSENSOR_SDR_BYTES;
        uint16_t length = GSENSOR_SDR_BYTES;
        int rc = kFailed;
        for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
            rc = IPMIGetSDR(fetchId, &length, entry.data, &nextId);
            if (rc == 0)
                break;
        }
        if (rc != 0) {
            CSSDAPIDetach();
            gsensor::detail::diagPrintf("Failed to read SDR Entry, error code: %d\n", rc);
            // The cache is empty again; the records read so far keep their bytes.
            publishSdrCache(0);
            return finish(rc);
        }
        entry.length = length;
        stagedTable[slot + 1].fetchId = nextId;
        // The address the record will have once published.
        entry.next = sdrCacheTable[slot + 1].data;
        count = static_cast<uint16_t>(slot + 1);
    } while (nextId != kEndOfRepository);

    CSSDAPIDetach();
    publishSdrCache(count);
    return finish(kOk);
}

GSENSOR_API int SdrGetNumberOfEntries(uint16_t *count) {
    if (count == nullptr)
        return kFailed;
    const int rc = ensureCache();
    if (rc != 0) {
        gsensor::detail::diagPrintf("Failed in SdrGetNumEntries(), error code: %d\n", rc);
        return kFailed;
    }
    *count = publishedCount();
    return kOk;
}

GSENSOR_API int SdrGetEntry(uint16_t recordId, uint8_t *dst, uint32_t size, uint16_t *fetchId) {
    if (dst == nullptr || fetchId == nullptr || size == 0)
        return kFailed;
    const int rc = ensureCache();
    if (rc != 0) {
        gsensor::detail::diagPrintf("Failed in SdrGetEntry(), error code: %d\n", rc);
        return kFailed;
    }
    PublishedLock lock;
    const uint16_t count = gw_numberOfSdrs;
    for (uint16_t i = 0; i < count; ++i) {
        const SdrCacheEntry &entry = sdrCacheTable[i];
        if (le16(entry.data) != recordId)
            continue;
        *fetchId = entry.fetchId;
        std::memcpy(dst, entry.data, copySize(size));
        return kOk;
    }
    return kFailed;
}

GSENSOR_API int SdrGetEntryByIndex(uint32_t index, uint8_t *dst, uint32_t size) {
    if (dst == nullptr || index >= GSENSOR_SDR_CACHE_SLOTS || size == 0)
        return kFailed;
    const int rc = ensureCache();
    if (rc != 0) {
        gsensor::detail::diagPrintf("Failed in SdrGetEntryByIndex(), error code: %d\n", rc);
        return kFailed;
    }
    PublishedLock lock;
    if (index >= gw_numberOfSdrs)
        return kFailed;
    std::memcpy(dst, sdrCacheTable[index].data, copySize(size));
    return kOk;
}

// The walk is the sensor service's view of the repository. A failed build ends
// the walk (NULL): the service would take any other value for a record.
GSENSOR_API uint8_t *GetFirstSDR(void) {
    const int rc = ensureCache();
    if (rc != 0) {
        gsensor::detail::diagPrintf("Failed in GetFirstSDR(), error code: %d, exiting program\n",
                                    rc);
        return nullptr;
    }
    if (publishedCount() == 0)
        return nullptr;
    return sdrCacheTable[0].data;
}

GSENSOR_API uint8_t *GetNextSDR(const uint8_t *current) {
    const int rc = ensureCache();
    if (rc != 0) {
        gsensor::detail::diagPrintf("Failed in GetNextSDR(), error code: %d, exiting program\n",
                                    rc);
        return nullptr;
    }
    // Slot i's next field is the data of slot i + 1 for every cached record i.
    const int slot = slotOfData(current);
    if (slot < 0 || slot >= publishedCount())
        return nullptr;
    return sdrCacheTable[slot + 1].data;
}

}  // extern "C"
