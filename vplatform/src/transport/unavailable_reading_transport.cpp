// Repeated Get Sensor Reading requests of a sensor without a reading
// (vplatform/unavailable_readings.hpp).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi_transport.h"
#include "transport/reusing_transport.hpp"
#include "vplatform/unavailable_readings.hpp"

namespace vplatform {
namespace {

namespace ipmi = gsensor::ipmi;

// Where a request went and what it asked: equal keys are the same request.
struct Target {
    bool routed = false;  // exchangeAt rather than exchange
    Route route;
    Bytes request;
    // routed is part of the key, so the same request sent once through exchange and once through
    // exchangeAt does not count as a repeat.
    bool operator==(const Target &o) const {
        return routed == o.routed && route.channel == o.route.channel &&
               route.slaveAddress == o.route.slaveAddress && route.lun == o.route.lun &&
               request == o.request;
    }
};

// Completion code 0 and a reading the BMC does not have: the sensor is not
// scanned, or its reading is unavailable.
bool withoutReading(const uint8_t *answer, uint32_t length) {
    if (length <= ipmi::reading::kFlagsByte || !ipmi::isOk(answer[ipmi::kCompletionCodeByte]))
        return false;
    const uint8_t flags = answer[ipmi::reading::kFlagsByte];
    return (flags & ipmi::reading::kScanningEnabled) == 0 ||
           (flags & ipmi::reading::kUnavailable) != 0;
}

class UnavailableReadingTransport final
    : public detail::ReusingTransport<Transport, UnavailableReadingOptions> {
public:
    using ReusingTransport::ReusingTransport;

private:
    struct Kept {
        Target target;
        Bytes answer;
        Clock::time_point answeredAt;
    };

    // The lock is held across the exchange: "the next request" is then the next one
    // that reaches the BMC, whichever thread sends it.
    int serve(const Route *route, uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
              uint8_t *resp, uint32_t *respLen) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool reading = netFn == ipmi::netfn::kSensorEvent &&
                             cmd == ipmi::cmd::kGetSensorReading && resp != nullptr &&
                             respLen != nullptr && (reqLen == 0 || req != nullptr);
        Target target;
        if (reading) {
            target.routed = route != nullptr;
            if (route != nullptr)
                target.route = *route;
            if (reqLen > 0)
                target.request.assign(req, req + reqLen);
            if (kept_ && kept_->target == target) {
                const Clock::duration since = now() - kept_->answeredAt;
                if (since >= Clock::duration::zero() && since < options().window) {
                    std::memcpy(resp, kept_->answer.data(), kept_->answer.size());
                    *respLen = static_cast<uint32_t>(kept_->answer.size());
                    return 0;
                }
            }
        }
        kept_.reset();
        const int rc = forward(route, netFn, cmd, req, reqLen, resp, respLen);
        if (reading && rc == 0) {
            const uint32_t length = std::min<uint32_t>(*respLen, IPMI_TRANSPORT_MAX_RESPONSE);
            if (withoutReading(resp, length))
                kept_ = Kept{std::move(target), Bytes(resp, resp + length), now()};
        }
        return rc;
    }

    std::mutex mutex_;
    std::optional<Kept> kept_;
};

}  // namespace

std::unique_ptr<Transport> withUnavailableReadingReuse(std::unique_ptr<Transport> inner,
                                                       UnavailableReadingOptions options) {
    return std::make_unique<UnavailableReadingTransport>(std::move(inner), std::move(options));
}

}  // namespace vplatform
