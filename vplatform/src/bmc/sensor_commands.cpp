// Sensor/Event commands: Get Sensor Reading and Get Sensor Thresholds, answered
// live from the installed server's sensors.
#include "bmc/commands.hpp"

namespace vplatform::bmc {

namespace {

constexpr uint8_t kNetFnSensor = 0x04;
constexpr uint8_t kCmdGetSensorThresholds = 0x27;
constexpr uint8_t kCmdGetSensorReading = 0x2D;
constexpr uint8_t kCcIllegalForSensorType = 0xCD;

constexpr uint8_t kThresholdReadingType = 0x01;
constexpr uint8_t kReadingUnavailable = 0x20;

// A sensor is addressed by its number on the owner's LUN: the same number may name
// another sensor on another LUN. The virtual BMC owns the sensors of owner 0x20.
const Sensor *sensorAt(VirtualServer &server, uint8_t lun, uint8_t number) {
    for (const Sensor &s : server.records()) {
        if (s.describesSensor(number) && s.ownerValue() == Route::kBmcAddress &&
            s.lunValue() == lun)
            return &s;
    }
    return nullptr;
}

Bytes getSensorReading(VirtualServer &server, uint8_t lun, uint8_t number) {
    const Sensor *s = sensorAt(server, lun, number);
    if (s == nullptr)
        return Bytes{kCcNotPresent};
    if (s->refusedReadingValue() != kCcOk)
        return Bytes{s->refusedReadingValue()};
    const uint16_t state = s->stateValue(static_cast<unsigned>(number - s->numberValue()));
    uint8_t flags = s->statusFlagsValue();
    if (s->unavailableValue())
        flags |= kReadingUnavailable;
    return Bytes{kCcOk, s->readingValue(), flags, static_cast<uint8_t>(state),
                 static_cast<uint8_t>(state >> 8)};
}

Bytes getSensorThresholds(VirtualServer &server, uint8_t lun, uint8_t number) {
    const Sensor *s = sensorAt(server, lun, number);
    if (s == nullptr)
        return Bytes{kCcNotPresent};
    if (s->readingTypeValue() != kThresholdReadingType)
        return Bytes{kCcIllegalForSensorType};
    const Thresholds &t = s->thresholdsValue();
    return Bytes{kCcOk, t.readableMask, t.lnc, t.lc, t.lnr, t.unc, t.uc, t.unr};
}

}  // namespace

Answer answerSensorCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnSensor)
        return std::nullopt;
    switch (req.cmd) {
        case kCmdGetSensorReading:
            if (req.len != 1)
                return Bytes{kCcRequestLength};
            return getSensorReading(server, req.lun, req.data[0]);
        case kCmdGetSensorThresholds:
            if (req.len != 1)
                return Bytes{kCcRequestLength};
            return getSensorThresholds(server, req.lun, req.data[0]);
        default:
            return std::nullopt;
    }
}

}  // namespace vplatform::bmc
