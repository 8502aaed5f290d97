// Processor statistics: the temperature of every present processor. A processor is
// present when an Entity Presence sensor of the processor entity reports it; its
// temperature is the "_TEMP_SENS" threshold sensor of the same entity instance.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "inventory/inventory.hpp"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"

extern "C" {

GSENSOR_API PresentStateEntry gProcessorPresentStateArr[GSENSOR_PROCESSOR_ENTRIES];
GSENSOR_API int32_t gProcessorPresentCacheFlag;

}  // extern "C"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;

// Presence bit of the Entity Presence state word (offset 1, "entity present").
constexpr uint16_t kPresentBit = 0x0002;
constexpr char kTemperatureTag[] = "_TEMP_SENS";

// Its rule: any call that cannot reuse it rebuilds it and marks it valid.
PresentCache<GSENSOR_PROCESSOR_ENTRIES> processorCache(gProcessorPresentCacheFlag,
                                                       gProcessorPresentStateArr);

bool isProcessorSensor(unsigned i, uint8_t sensorClass, uint8_t sensorType) {
    const SensorInfo &info = activeSensorTable[i].info;
    return activeTable[i].entityId == sdr::entity::kProcessor && info.sensorClass == sensorClass &&
           info.sensorType == sensorType;
}

// The first temperature sensor of processor instance `instance`, or -1.
int temperatureSensorOf(uint8_t instance) {
    for (unsigned j = 0; isActiveIndex(j); ++j) {
        if (!isProcessorSensor(j, SENSOR_CLASS_THRESHOLD, sdr::sensor_type::kTemperature) ||
            activeTable[j].entityInstance != instance)
            continue;
        if (std::strstr(SensorName(j).text, kTemperatureTag) != nullptr)
            return static_cast<int>(j);
    }
    return -1;
}

void rebuildProcessorCache() {
    markEmpty(gProcessorPresentStateArr, GSENSOR_PROCESSOR_ENTRIES);
    unsigned filled = 0;
    for (unsigned i = 0; isActiveIndex(i) && filled < GSENSOR_PROCESSOR_ENTRIES; ++i) {
        if (!isProcessorSensor(i, SENSOR_CLASS_DISCRETE, sdr::sensor_type::kEntityPresence))
            continue;
        uint8_t instance = activeTable[i].entityInstance;
        uint16_t stateWord = 0;
        if (readDynamicInfo(i, nullptr, &stateWord, nullptr) != 0) {
            gsensor::detail::diagPrintf("Not able to read processor sensor %d\n",
                                        static_cast<int>(i));
            continue;
        }
        if ((stateWord & kPresentBit) == 0) {
            gsensor::detail::diagPrintf(
                "=== The processor bit is not set for sensorIndex %d sensor %s\n",
                static_cast<int>(i), SensorName(i).text);
            continue;
        }
        int j = temperatureSensorOf(instance);
        if (j < 0)
            continue;
        gsensor::detail::diagPrintf("Got the processor sensor in index %d sensor %s \n", j,
                                    SensorName(static_cast<unsigned>(j)).text);
        PresentStateEntry &entry = gProcessorPresentStateArr[filled++];
        entry.id = instance;
        entry.sensorIndex = j;
    }
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t processorPresentCache(PresentStateEntry *dst) {
    // Called on its own too: the cache and the generation it is keyed on are
    // read and written under the table lock, as inside the handlers.
    gsensor::detail::TableHold hold;
    if (!processorCache.reusable()) {
        processorCache.catchUp();
        processorCache.flag() = 1;
        rebuildProcessorCache();
    }
    processorCache.serve(dst);
    return 0;
}

constexpr QueryRules kProcessorStatsRules{
    {kNeedsAll}, Attach::Yes, Build::IfEmpty, BuildFailure::Failed};

GSENSOR_API int32_t GetProcessorStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                      uint8_t *resp) {
    return runQuery(kProcessorStatsRules, len, capacity, req, resp, [&] {
        PresentStateEntry entries[GSENSOR_PROCESSOR_ENTRIES];
        std::memset(entries, 0, sizeof entries);
        if (cacheFunction.processor != nullptr) {
            cacheFunction.processor(entries);
        } else {
            gsensor::detail::diagPrintf(
                "\n Error no  processorFunction defined go with default function which is in "
                "common section");
            processorPresentCache(entries);
        }

        StatRecord records[GSENSOR_PROCESSOR_ENTRIES];
        uint32_t count = 0;
        for (const PresentStateEntry &entry : entries) {
            if (entry.id == kEmptyEntry)
                continue;
            auto ref = static_cast<uint16_t>(entry.sensorIndex);
            gsensor::detail::diagPrintf(" sensorIndex %d\n", ref);
            // Only the library's own provider vouches for its references.
            if (!isActiveIndex(ref))
                continue;
            SensorName name(ref);
            char text[kServiceTextBytes] = {};
            if (readDynamicInfo(ref, nullptr, nullptr, nullptr, text) != 0) {
                gsensor::detail::diagPrintf(
                    "Processor:Could not read sensor - %s sensorIndex %d \n", name.text, ref);
                continue;
            }
            gsensor::detail::diagPrintf("Processor:Reading the sensor valid - %s  sensorIndex %d\n",
                                        name.text, ref);
            StatRecord &record = records[count++];
            std::memset(&record, 0, sizeof record);
            copyText(record.reading, sizeof record.reading, text);
            copyText(record.name, sizeof record.name, name.text);
            record.id = static_cast<unsigned char>(name.text[1]) - '0';
        }
        return statRecordsAnswer(resp, records, count);
    });
}

}  // extern "C"
