// Sensor commands sent where the sensor lives: the owner and LUN of its record.
// The library's own requests carry no address and always reach the BMC's LUN 0;
// the sensor service sends a sensor of another LUN or controller through here.
#include <algorithm>

#include "ipmi/sdr_layout.hpp"
#include "ipmi_transport.h"
#include "platform_state.hpp"

namespace sdr = gsensor::sdr;

namespace vplatform {

bool sensorRoute(const uint8_t *record, size_t recordBytes, Route *route) {
    if (record == nullptr || route == nullptr || recordBytes <= sdr::kNumberOffset)
        return false;
    const uint8_t type = record[sdr::kTypeOffset];
    if (type != sdr::type::kFullSensor && type != sdr::type::kCompactSensor &&
        type != sdr::type::kEventOnly)
        return false;
    const uint8_t owner = record[sdr::kOwnerOffset];
    if (owner & sdr::kOwnerSoftwareId)
        return false;
    const uint8_t ownerLun = record[sdr::kLunOffset];
    route->slaveAddress = owner;  // bits 7:1 with bit 0 clear: the 8-bit slave address
    route->lun = ownerLun & sdr::kOwnerLunMask;
    route->channel = static_cast<uint8_t>(ownerLun >> sdr::kOwnerChannelShift);
    return true;
}

int sensorCommand(const uint8_t *record, size_t recordBytes, uint8_t netFn, uint8_t cmd,
                  const Bytes &request, Bytes *answer) {
    Route route;
    if (answer == nullptr)
        return kRouteUnreachable;
    answer->clear();
    int result = kRouteUnreachable;
    if (sensorRoute(record, recordBytes, &route)) {
        std::shared_ptr<Transport> transport = detail::configuredTransport();
        Transport &t = transport ? *transport : detail::virtualBmc();
        uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        uint32_t length = 0;
        result = t.exchangeAt(route, netFn, cmd, request.data(),
                              static_cast<uint32_t>(request.size()), buffer, &length);
        if (result == 0)
            answer->assign(buffer,
                           buffer + std::min<uint32_t>(length, IPMI_TRANSPORT_MAX_RESPONSE));
    }
    if (detail::logging()) {
        Call call;
        call.fn = Fn::sensor_IPMI;
        call.netFn = netFn;
        call.cmd = cmd;
        call.request = request;
        if (result != kRouteUnreachable || sensorRoute(record, recordBytes, &route))
            call.arg = (route.slaveAddress << 8) | route.lun;
        call.result = result;
        call.answer = *answer;
        detail::log(std::move(call));
    }
    return result;
}

}  // namespace vplatform
