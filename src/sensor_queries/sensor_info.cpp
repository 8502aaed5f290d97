// One active sensor's full description, refreshed with its reading, status and,
// by class, its threshold or LED texts.
#include <cstdio>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "sensor_service.h"

namespace gsensor::detail {
namespace {

using gsensor::detail::putLe16;

// The request is one little-endian table index of two bytes; a request of another length is
// refused.
constexpr uint32_t kRequestBytes = 2;
// An index above this is an invalid argument whatever the table holds: 256 stops here, while 255
// goes on and is judged against activeSensors, which may give STATUS_OUT_OF_RANGE instead.
constexpr uint16_t kLastTableIndex = 255;

// Block offset of each service threshold text, in the order of the record's slots:
// lower and upper non-critical, critical, non-recoverable.
constexpr unsigned kThresholdTextSource[6] = {1, 97, 33, 129, 65, 161};

// A text may fill its source field without a terminator, so strnlen bounds the copy and the
// terminator is written here. The service groups lower before upper while the record pairs them by
// severity, so slot 1 takes its text from offset 97, not 33.
void storeThresholdTexts(SensorInfo &info, const char (&block)[CSSD_THRESHOLD_TEXT_BLOCK]) {
    for (unsigned slot = 0; slot < 6; ++slot) {
        const char *text = block + kThresholdTextSource[slot];
        size_t n = strnlen(text, CSSD_THRESHOLD_TEXT_BYTES);
        std::memcpy(info.thresholdTexts[slot], text, n);
        info.thresholdTexts[slot][n] = '\0';
    }
}

// Puts the raw word, low byte first, into the first two bytes of readingText: 0x0112 becomes 12
// 01. For these classes the field holds binary data, not a string.
void storeStateWord(SensorInfo &info, uint16_t stateWord) {
    putLe16(reinterpret_cast<uint8_t *>(info.readingText), stateWord);
}

enum class Query {
    Done,
    TableFailed,       // STATUS_FAILED
    OutOfRange,        // STATUS_OUT_OF_RANGE
    ReadingFailed,     // STATUS_FAILED
    ThresholdsFailed,  // STATUS_FAILED, reported after the detach
};

int32_t statusOf(Query result) {
    switch (result) {
        case Query::Done:
            return STATUS_OK;
        case Query::OutOfRange:
            return STATUS_OUT_OF_RANGE;
        default:
            return STATUS_FAILED;
    }
}

// The index (request bytes 0-1) may not pass the table's last slot.
int32_t checkIndex(const uint8_t *req) {
    return gsensor::detail::le16(req) > kLastTableIndex ? STATUS_INVALID_ARGUMENT : STATUS_OK;
}

// Exactly the two index bytes; the capacity is not consulted (the response takes
// 708 bytes). The table is built inside the query's own steps.
constexpr gsensor::detail::QueryRules kSensorInfoRules{
    {gsensor::detail::kNeedsAll, kRequestBytes, kRequestBytes, 0, UINT32_MAX,
     STATUS_INVALID_REQUEST, nullptr, checkIndex},
    gsensor::detail::Attach::Yes,
    gsensor::detail::Build::No,
    gsensor::detail::BuildFailure::Failed};

// Steps of the query while attached.
Query queryAttached(uint16_t index, uint8_t *resp) {
    if (gsensor::detail::ensureActiveTable() != gsensor::detail::TableState::Ready)
        return Query::TableFailed;
    // activeSensors is a count, so with 5 sensors index 4 is the last that passes. It is read only
    // once the table is ready.
    if (index >= activeSensors)
        return Query::OutOfRange;

    // These are references into the shared table, so the updates below stay in the cache even when
    // a later step fails.
    SensorCacheEntry &entry = activeSensorTable[index];
    SensorInfo &info = entry.info;
    uint16_t stateWord = 0;
    uint16_t statusIndex = 0;
    if (gsensor::detail::readDynamicInfo(index, nullptr, &stateWord, &statusIndex) != 0)
        return Query::ReadingFailed;

    info.statusIndex = static_cast<uint8_t>(statusIndex);
    // Taken as signed, 0xFFFF becomes -1 and fails the lower bound instead of indexing the name
    // table. Without a name, statusText is left as it was.
    auto signedStatus = static_cast<int16_t>(statusIndex);
    if (signedStatus >= 0 && signedStatus < CSSD_STATUS_NAMES &&
        g_StatusTable[signedStatus] != nullptr)
        gsensor::detail::copyText(info.statusText, sizeof info.statusText,
                                  g_StatusTable[signedStatus]);

    switch (info.sensorClass) {
        case SENSOR_CLASS_THRESHOLD: {
            uint8_t mask = 0;
            uint8_t values[CSSD_THRESHOLD_VALUE_BLOCK] = {};
            char texts[CSSD_THRESHOLD_TEXT_BLOCK] = {};
            if (CSDDGetSensorThresholds(entry.sdr, &mask, values, texts, 0, 0) != 0)
                return Query::ThresholdsFailed;
            storeThresholdTexts(info, texts);
            break;
        }
        case SENSOR_CLASS_OEM:
            storeStateWord(info, stateWord);
            OEMGetLEDState(stateWord, info.state.led.ledStateText);
            OEMGetLEDFaultState(stateWord, info.state.led.ledFaultStateText);
            OEMGetLEDColor(stateWord, info.state.led.ledColorText);
            break;
        default:
            storeStateWord(info, stateWord);
            break;
    }
    // Copied only after every step has succeeded; on failure the caller keeps the zeros written by
    // SensorGetInfo.
    std::memcpy(resp, &info, sizeof(SensorInfo));
    return Query::Done;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int32_t SensorGetInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                  uint8_t *resp) {
    using gsensor::detail::Answer;
    return gsensor::detail::runQuery(kSensorInfoRules, len, capacity, req, resp, [&] {
        std::memset(resp, 0, sizeof(SensorInfo));
        const Query result = queryAttached(gsensor::detail::le16(req), resp);
        if (result == Query::Done)
            return Answer::ok(sizeof(SensorInfo));
        return Answer::failed(statusOf(result), result == Query::ThresholdsFailed
                                                    ? "Failed in CSDDGetSensorThresholds()"
                                                    : nullptr);
    });
}

}  // extern "C"
