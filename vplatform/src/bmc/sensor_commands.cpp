// Sensor/Event commands: Get Sensor Reading and Get Sensor Thresholds, answered
// live from the installed server's sensors.
#include "bmc/commands.hpp"
#include "ipmi/messages.hpp"
#include "model/record_index.hpp"

namespace vplatform::bmc {

namespace {

namespace ipmi = gsensor::ipmi;
using ipmi::sensor_event::GetSensorReading;
using ipmi::sensor_event::GetSensorThresholds;

// A sensor is addressed by its number on the owner's LUN: the same number may name
// another sensor on another LUN. The virtual BMC owns the sensors of owner 0x20;
// the index holds the first record of each LUN and number.
const Sensor *sensorAt(const VirtualServer &server, uint8_t lun, uint8_t number) {
    const uint32_t at = indexOf(server).bmcSensor[lun & 0x03][number];
    return at == detail::RecordIndex::kNone ? nullptr : &server.records()[at];
}

Bytes getSensorReading(VirtualServer &server, uint8_t lun, uint8_t number) {
    const Sensor *s = sensorAt(server, lun, number);
    if (s == nullptr)
        return completion(CompletionCode::NotPresent);
    if (s->refusedReadingValue() != kOk)
        return Bytes{s->refusedReadingValue()};
    const uint16_t state = s->stateValue(static_cast<unsigned>(number - s->numberValue()));
    uint8_t flags = s->statusFlagsValue();
    if (s->unavailableValue())
        flags |= ipmi::reading::kUnavailable;
    GetSensorReading::Answer r;
    r.value = s->readingValue();
    r.flags = flags;
    r.state = static_cast<uint8_t>(state);
    r.state2 = static_cast<uint8_t>(state >> 8);
    r.stateBytes = 2;
    uint8_t a[GetSensorReading::kAnswerBytes];
    return Bytes(a, a + GetSensorReading::encodeAnswer(r, a));
}

Bytes getSensorThresholds(VirtualServer &server, uint8_t lun, uint8_t number) {
    const Sensor *s = sensorAt(server, lun, number);
    if (s == nullptr)
        return completion(CompletionCode::NotPresent);
    if (s->readingTypeValue() != gsensor::sdr::reading_type::kThreshold)
        return completion(CompletionCode::IllegalForSensorType);
    const Thresholds &t = s->thresholdsValue();
    const GetSensorThresholds::Answer answer{t.readableMask,
                                             {t.lnc, t.lc, t.lnr, t.unc, t.uc, t.unr}};
    uint8_t a[GetSensorThresholds::kAnswerBytes];
    return Bytes(a, a + GetSensorThresholds::encodeAnswer(answer, a));
}

}  // namespace

Answer answerSensorCommands(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::sensor_event::kNetFn)
        return std::nullopt;
    switch (req.cmd) {
        case GetSensorReading::kCmd:
            return getSensorReading(server, req.lun, req.data[0]);
        case GetSensorThresholds::kCmd:
            return getSensorThresholds(server, req.lun, req.data[0]);
        default:
            return std::nullopt;
    }
}

}  // namespace vplatform::bmc
