// The LED sensors of the active sensor table, each read over IPMI and decoded.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "common/diagnostics.hpp"
#include "gsdr/gsdr.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"

namespace gsensor::detail {
namespace {

constexpr int kLedOnLine = 0;  // OEMGetLEDFaultState's code for an LED on line
constexpr char kUnknownText[] = "UNKNOWN";
// The LED state word: bytes 2 and 3 of the reading that IPMIGetSensorReading gives.
constexpr size_t kLedStateWordByte = gsensor::ipmi::reading::kStateByte - 1;

void putUnknown(char *field) {
    std::memcpy(field, kUnknownText, sizeof kUnknownText);
}

// Fills record n for active sensor `index` from a fresh reading.
void describeLed(unsigned index, LedSensorRecord &record, uint8_t (&reading)[4], unsigned n) {
    const ActiveSensorEntry &sensor = activeTable[index];
    record.sensorNumber = sensor.sensorNumber;
    gsensor::detail::copyText(record.name, sizeof record.name, sensor.name);

    if (IPMIGetSensorReading(sensor.sensorNumber, reading) != 0) {
        putUnknown(record.faultStateText);
        putUnknown(record.colorText);
        putUnknown(record.stateText);
        return;
    }
    const int stateWord = gsensor::detail::le16(reading + kLedStateWordByte);
    if (OEMGetLEDFaultState(stateWord, record.faultStateText) != kLedOnLine) {
        putUnknown(record.colorText);
        putUnknown(record.stateText);
        return;
    }
    OEMGetLEDColor(stateWord, record.colorText);
    OEMGetLEDState(stateWord, record.stateText);
    gsensor::detail::diagPrintf("OEMGetLEDSensorInfo: LEDcount %d\n", n);
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

// At least one record of room; a failed SDR cache build (announced) or table
// build passes its result on.
constexpr gsensor::detail::QueryRules kLedListRules{
    {gsensor::detail::kNeedsLenResp, 0, UINT32_MAX, sizeof(LedSensorRecord)},
    gsensor::detail::Attach::Yes,
    gsensor::detail::Build::SdrCacheThenTable,
    gsensor::detail::BuildFailure::PassResult,
    true};

GSENSOR_API int32_t OEMGetLEDSensorInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp) {
    using gsensor::detail::Answer;
    return gsensor::detail::runQuery(kLedListRules, len, capacity, req, resp, [&] {
        // Never more than 64 records, nor more than the caller has room for;
        // further LED sensors are left out, as the alarm list leaves out its 65th.
        const uint32_t fitting = capacity / static_cast<uint32_t>(sizeof(LedSensorRecord));
        const unsigned slots = fitting < GSENSOR_LED_LIST_SLOTS ? fitting : GSENSOR_LED_LIST_SLOTS;
        uint8_t reading[GSENSOR_SENSOR_READING_BYTES] = {};
        unsigned n = 0;
        for (unsigned i = 0; gsensor::detail::isActiveIndex(i) && n < slots; ++i) {
            if (activeTable[i].sensorClass != SENSOR_CLASS_OEM)
                continue;
            // Each record is cleared as it is begun, in the caller's buffer: only the
            // records listed are written, and every field is zero behind its text.
            LedSensorRecord record;
            std::memset(&record, 0, sizeof record);
            ++n;
            describeLed(i, record, reading, n);
            std::memcpy(resp + (n - 1) * sizeof record, &record, sizeof record);
        }
        gsensor::detail::diagFlush();
        gsensor::detail::diagPrintf("OEMGetLEDSensorInfo: LEDcount %d\n", n);
        return Answer::ok(n * static_cast<uint32_t>(sizeof(LedSensorRecord)));
    });
}

}  // extern "C"
