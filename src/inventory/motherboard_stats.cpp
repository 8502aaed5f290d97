// Motherboard statistics: consumed power, total power-supply output current,
// highest output voltage and five board temperatures. Each row of sensorFuncTable
// names a sensor and the accumulator that folds its reading into the summary; the
// motherboard cache keeps each row's sensor reference until the active sensor table
// is rebuilt.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "inventory/inventory.hpp"
#include "ipmi/bytes.hpp"

extern "C" {

GSENSOR_API PresentStateEntry gMotherboardPresentStateArr[GSENSOR_MOTHERBOARD_ENTRIES];
GSENSOR_API int32_t gMotherboardPresentCacheFlag;

}  // extern "C"

namespace gsensor::detail {
namespace {

constexpr size_t kText = GSENSOR_MOTHERBOARD_TEXT_BYTES;

// Its rule: a table rebuild drops the flag; a rebuild of the cache raises it.
PresentCache<GSENSOR_MOTHERBOARD_ENTRIES> motherboardCache(gMotherboardPresentCacheFlag,
                                                           gMotherboardPresentStateArr);

// A reading text as the summary keeps it: cut to the 15 characters of its field.
void keepText(char (&field)[kText], const char *text) {
    copyText(field, kText, text != nullptr ? text : "");
}

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// The packed readings take no references: each helper returns the value to keep.

// An accumulator that keeps the latest reading of its sensor.
int32_t storeReading(const char *label, char (&text)[kText], int32_t reading,
                     const char *readingText) {
    gsensor::detail::diagPrintf("%s sensor reading %d, %s\n", label, reading, orEmpty(readingText));
    keepText(text, readingText);
    return reading;
}

// An accumulator that keeps the highest reading of its sensors.
int32_t storeHighest(const char *label, int32_t highest, char (&text)[kText], int32_t reading,
                     const char *readingText) {
    gsensor::detail::diagPrintf("%s sensor reading %d, %s\n", label, reading, orEmpty(readingText));
    if (reading <= highest)
        return highest;
    keepText(text, readingText);
    return reading;
}

// strtod of a text that is no number gives 0.
double decimalOf(const char *text) {
    return std::strtod(text, nullptr);
}

// Rows the cache describes: the table's, but no more than it has entries for.
int32_t describedRows(int32_t rows) {
    return rows > GSENSOR_MOTHERBOARD_ENTRIES ? GSENSOR_MOTHERBOARD_ENTRIES : rows;
}

void rebuildMotherboardCache(int32_t rows) {
    for (PresentStateEntry &entry : gMotherboardPresentStateArr) {
        entry.id = kEmptyEntry;
        entry.sensorIndex = kNoSensor;
    }
    gMotherboardPresentCacheFlag = 1;
    for (int32_t i = 0; i < rows; ++i) {
        char name[GSENSOR_TEXT_BYTES + 1];
        terminated(name, sensorFuncTable[i].sensorName, GSENSOR_TEXT_BYTES);
        gMotherboardPresentStateArr[i].id = static_cast<uint32_t>(i);
        gMotherboardPresentStateArr[i].sensorIndex = getSensorIndex(name);
    }
}

void copySummary(uint8_t *resp, const MotherboardReadings &r) {
    MotherboardStatRecord out;
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.consumedPower, r.powerText, kText);
    std::memcpy(out.outputCurrent, r.currentText, kText);
    std::memcpy(out.outputVoltage, r.voltageText, kText);
    std::memcpy(out.ambientTemp, r.ambientText, kText);
    std::memcpy(out.frontTemp, r.frontText, kText);
    std::memcpy(out.iohub1Temp, r.iohub1Text, kText);
    std::memcpy(out.iohub2Temp, r.iohub2Text, kText);
    std::memcpy(out.rearTemp, r.rearText, kText);
    std::memcpy(resp, &out, sizeof out);
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t consumedPower(MotherboardReadings *readings, int entityInstance,
                                  int32_t reading, const char *readingText) {
    (void)entityInstance;
    readings->powerValue =
        storeReading("Consumed Power", readings->powerText, reading, readingText);
    return 0;
}

GSENSOR_API int32_t ambientTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                const char *readingText) {
    (void)entityInstance;
    readings->ambientValue =
        storeReading("Ambient Temp", readings->ambientText, reading, readingText);
    return 0;
}

GSENSOR_API int32_t frontTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                              const char *readingText) {
    (void)entityInstance;
    readings->frontValue = storeReading("Front Temp", readings->frontText, reading, readingText);
    return 0;
}

GSENSOR_API int32_t iohub1Temp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                               const char *readingText) {
    (void)entityInstance;
    readings->iohub1Value = storeReading("Iohub1 Temp", readings->iohub1Text, reading, readingText);
    return 0;
}

GSENSOR_API int32_t iohub2Temp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                               const char *readingText) {
    (void)entityInstance;
    readings->iohub2Value = storeReading("Iohub2 Temp", readings->iohub2Text, reading, readingText);
    return 0;
}

GSENSOR_API int32_t inputVoltage(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                 const char *readingText) {
    (void)entityInstance;
    readings->voltageValue = storeHighest("Input Voltage", readings->voltageValue,
                                          readings->voltageText, reading, readingText);
    return 0;
}

GSENSOR_API int32_t rearTemp(MotherboardReadings *readings, int entityInstance, int32_t reading,
                             const char *readingText) {
    (void)entityInstance;
    readings->rearValue =
        storeHighest("rear Temp", readings->rearValue, readings->rearText, reading, readingText);
    return 0;
}

// The running total is carried only as the two-decimal text: a first supply whose
// integer reading is 0 leaves currentValue at 0, so the next one counts as first.
GSENSOR_API int32_t inputCurrent(MotherboardReadings *readings, int entityInstance, int32_t reading,
                                 const char *readingText) {
    (void)entityInstance;
    const char *text = orEmpty(readingText);
    double sum = decimalOf(text);
    if (readings->currentValue == 0) {
        readings->currentValue = reading;
        sum += 0;
    } else {
        char total[kText + 1];
        sum += decimalOf(terminated(total, readings->currentText, kText));
        // Wraps as the 32-bit sum of a firmware word would.
        readings->currentValue = static_cast<int32_t>(
            static_cast<uint32_t>(readings->currentValue) + static_cast<uint32_t>(reading));
    }
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%2.2f", sum);
    keepText(readings->currentText, formatted);
    gsensor::detail::diagPrintf("Input current sensor reading %d, %s and finally %s\n", reading,
                                text, readings->currentText);
    return 0;
}

GSENSOR_API int32_t motherboardPresentCache(PresentStateEntry *dst) {
    // Called on its own too: the cache and the generation it is keyed on are
    // read and written under the table lock, as inside the handlers.
    gsensor::detail::TableHold hold;
    int32_t rows = sensorFuncTable_cnt;
    if (motherboardCache.catchUp()) {
        motherboardCache.flag() = 0;
        gsensor::detail::diagLine("Caching the sensor func table it ");
    }
    if (motherboardCache.flag() == 1) {
        motherboardCache.serve(dst);
        gsensor::detail::diagLine("Returning cached information ");
        return describedRows(rows);
    }
    rebuildMotherboardCache(describedRows(rows));
    motherboardCache.serve(dst);
    return describedRows(rows);
}

constexpr QueryRules kMotherboardStatsRules{
    {kNeedsLenResp}, Attach::Yes, Build::IfEmpty, BuildFailure::Failed};

GSENSOR_API int32_t GetMotherboardStats(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp) {
    return runQuery(kMotherboardStatsRules, len, capacity, req, resp, [&] {
        MotherboardReadings readings;
        std::memset(&readings, 0, sizeof readings);

        PresentStateEntry entries[GSENSOR_MOTHERBOARD_ENTRIES];
        std::memset(entries, 0, sizeof entries);
        int32_t rows = 0;
        if (cacheFunction.motherboard != nullptr) {
            rows = cacheFunction.motherboard(entries);
        } else {
            gsensor::detail::diagPrintf(
                "\n Error no function defined go with default function which is in common section");
            rows = motherboardPresentCache(entries);
        }
        // Never past the entries, nor past the rows of the table as it is now.
        rows = describedRows(rows);
        if (rows > sensorFuncTable_cnt)
            rows = sensorFuncTable_cnt;

        for (int32_t i = 0; i < rows; ++i) {
            int32_t ref = entries[i].sensorIndex;
            // An SDR-library identifier or a stale index is no sensor of the table.
            if (ref == kNoSensor || !isActiveIndex(static_cast<uint32_t>(ref))) {
                gsensor::detail::diagPrintf("\nCould not get for Sensor index = %d from index %d\n",
                                            ref, i);
                continue;
            }
            auto index = static_cast<unsigned>(ref);
            SensorName name(index);
            uint32_t value = 0;
            char text[kServiceTextBytes] = {};
            if (readDynamicInfo(index, &value, nullptr, nullptr, text) != 0) {
                gsensor::detail::diagPrintf("Could not read sensor - %s \n", name.text);
                continue;
            }
            gsensor::detail::diagPrintf("Reading the sensor valid - %s \n", name.text);
            SensorAccumulator *accumulate = sensorFuncTable[i].accumulate;
            if (accumulate != nullptr)
                accumulate(&readings, activeTable[index].entityInstance,
                           static_cast<int32_t>(value), text);
        }
        copySummary(resp, readings);
        return Answer::ok(GSENSOR_MOTHERBOARD_RESPONSE_BYTES);
    });
}

}  // extern "C"
