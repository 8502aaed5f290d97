// Readings kept for one collection, thresholds for an interval
// (vplatform/collection_reuse.hpp).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi_transport.h"
#include "transport/reusing_transport.hpp"
#include "vplatform/collection_reuse.hpp"

namespace vplatform {
namespace {

namespace ipmi = gsensor::ipmi;
// Returned for a request refused without being sent; it is nonzero, so the caller sees a failed
// exchange.
constexpr int kNoAnswer = 1;

// A request reaches serve(), which looks for a kept answer first, then refuses if too many
// exchanges in a row have failed, and only then forwards. Readings live until beginCollection();
// thresholds live by age and outlast collections.
class CollectionReuseTransport final
    : public detail::ReusingTransport<CollectionReuse, CollectionReuseOptions> {
public:
    using ReusingTransport::ReusingTransport;

    void beginCollection() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Thresholds stay, since their age decides when they are asked for again. Zeroing the
        // failures lets requests through again after a collection was cut short.
        readings_.clear();
        failures_ = 0;
    }
    uint64_t exchanges() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return exchanges_;
    }

private:
    // Where a request went and what it asked.
    using Key = std::tuple<bool, uint8_t, uint8_t, uint8_t, uint8_t, Bytes>;
    struct Kept {
        Bytes answer;
        Clock::time_point at;
    };

    // The lock is held across the exchange, so that the failures in a row are
    // those of consecutive requests, whichever thread sends them.
    int serve(const Route *route, uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
              uint8_t *resp, uint32_t *respLen) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without resp and respLen an answer could be neither replayed nor stored, so such a
        // request takes no part in keeping.
        const bool sensorCommand = netFn == ipmi::netfn::kSensorEvent && resp != nullptr &&
                                   respLen != nullptr && (reqLen == 0 || req != nullptr);
        const bool reading = sensorCommand && cmd == ipmi::cmd::kGetSensorReading;
        const bool thresholds = sensorCommand && cmd == ipmi::cmd::kGetSensorThresholds;
        std::map<Key, Kept> *kept = reading ? &readings_ : thresholds ? &thresholds_ : nullptr;
        Key key;
        if (kept != nullptr) {
            const Route r = route != nullptr ? *route : Route{};
            // The first field keeps exchange() apart from exchangeAt() with a default Route, which
            // would otherwise give the same key.
            key = Key{route != nullptr,        r.channel, r.slaveAddress, r.lun, cmd,
                      Bytes(req, req + reqLen)};
            // A kept reading matches whatever its age. With an interval of 60 s, thresholds kept
            // 59 s ago are served and those kept 60 s ago are asked for again.
            auto it = kept->find(key);
            if (it != kept->end() &&
                (reading || now() - it->second.at < options().thresholdInterval)) {
                std::memcpy(resp, it->second.answer.data(), it->second.answer.size());
                *respLen = static_cast<uint32_t>(it->second.answer.size());
                return 0;
            }
        } else if (netFn == ipmi::netfn::kSensorEvent) {
            thresholds_.clear();  // Set Sensor Thresholds and the like
        }
        // Comes after the lookup, so kept answers are still served once the limit is reached. With
        // a limit of 3, the third failure in a row stops forwarding until beginCollection().
        if (failures_ >= options().failuresThatEndACollection)
            return kNoAnswer;
        ++exchanges_;
        const int rc = forward(route, netFn, cmd, req, reqLen, resp, respLen);
        failures_ = rc == 0 ? 0 : failures_ + 1;
        // Failures and error completion codes are not kept, so the next such request is sent
        // again.
        if (kept != nullptr && rc == 0 && *respLen > 0 &&
            ipmi::isOk(resp[ipmi::kCompletionCodeByte])) {
            const uint32_t n = std::min<uint32_t>(*respLen, IPMI_TRANSPORT_MAX_RESPONSE);
            (*kept)[key] = Kept{Bytes(resp, resp + n), now()};
        }
        return rc;
    }

    mutable std::mutex mutex_;
    std::map<Key, Kept> readings_, thresholds_;
    uint64_t exchanges_ = 0;
    unsigned failures_ = 0;
};

}  // namespace

std::unique_ptr<CollectionReuse> withCollectionReuse(std::unique_ptr<Transport> inner,
                                                     CollectionReuseOptions options) {
    return std::make_unique<CollectionReuseTransport>(std::move(inner), std::move(options));
}

}  // namespace vplatform
