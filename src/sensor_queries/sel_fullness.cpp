// How full the System Event Log is, as its "SEL_FULLNESS" threshold sensor sees it.
#include <cstring>

#include "active_sensors/handler_runner.hpp"
#include "bios.h"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"

namespace gsensor::detail {
namespace {

namespace thresholds = gsensor::ipmi::thresholds;

constexpr char kSensorName[] = "SEL_FULLNESS";

// The worst upper comparison bit of the sensor's state word; 1 when none is set.
uint32_t severityOf(uint16_t stateWord) {
    if (stateWord & thresholds::kUpperNonRecoverable)
        return 4;
    if (stateWord & thresholds::kUpperCritical)
        return 3;
    if (stateWord & thresholds::kUpperNonCritical)
        return 2;
    return 1;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

// The BIOS side decides whether the sensor may be read at all, so the handler
// attaches only then.
constexpr gsensor::detail::QueryRules kSelFullnessRules{{gsensor::detail::kNeedsAll},
                                                        gsensor::detail::Attach::No,
                                                        gsensor::detail::Build::No,
                                                        gsensor::detail::BuildFailure::Failed};

GSENSOR_API int32_t GetSELFullSensorInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp) {
    return gsensor::detail::runQuery(kSelFullnessRules, len, capacity, req, resp, [&] {
        SelFullnessRecord record;
        std::memset(&record, 0, sizeof record);
        uint8_t sensorNumber = 0;
        uint32_t value = 0;
        uint16_t stateWord = 0;

        // Whatever the BIOS side leaves in the length and the response is
        // overwritten below.
        if (GetTalmirESRCapabilities(len, 0, nullptr, resp) == 0) {
            gsensor::detail::ServiceAttachment attached;
            if (GetSensorValueByName(kSensorName, &sensorNumber, &value, &stateWord) == 0) {
                gsensor::detail::putLe32(record.sensorNumber, sensorNumber);
                gsensor::detail::putLe32(record.severity, severityOf(stateWord));
                gsensor::detail::putLe32(record.value, value);
            }
        }
        std::memcpy(resp, &record, sizeof record);
        return gsensor::detail::Answer::ok(sizeof record);
    });
}

}  // extern "C"
