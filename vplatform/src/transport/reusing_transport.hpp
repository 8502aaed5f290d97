// The common part of the transports that answer some requests again from what
// an inner transport answered before (vplatform/collection_reuse.hpp,
// vplatform/unavailable_readings.hpp): every request, routed or not, goes to
// serve(), and forward() passes it on to the inner transport as it came.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "vplatform/vplatform.hpp"

namespace vplatform::detail {

// `Interface` is Transport or an interface derived from it; `Options` has a
// `now` that stands in for the steady clock when it is set.
template <class Interface, class Options>
class ReusingTransport : public Interface {
public:
    using Clock = std::chrono::steady_clock;

    ReusingTransport(std::unique_ptr<Transport> inner, Options options)
        : inner_(std::move(inner)), options_(std::move(options)) {}

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) final {
        return serve(nullptr, netFn, cmd, req, reqLen, resp, respLen);
    }
    int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) final {
        return serve(&route, netFn, cmd, req, reqLen, resp, respLen);
    }
    std::string lastError() const final { return inner_->lastError(); }

protected:
    // A request as it came: `route` is null for exchange().
    virtual int serve(const Route *route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                      uint32_t reqLen, uint8_t *resp, uint32_t *respLen) = 0;

    int forward(const Route *route, uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                uint8_t *resp, uint32_t *respLen) {
        return route != nullptr ? inner_->exchangeAt(*route, netFn, cmd, req, reqLen, resp, respLen)
                                : inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
    }

    const Options &options() const { return options_; }
    Clock::time_point now() const { return options_.now ? options_.now() : Clock::now(); }

private:
    std::unique_ptr<Transport> inner_;
    Options options_;
};

}  // namespace vplatform::detail
