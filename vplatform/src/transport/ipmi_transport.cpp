// IPMI_DoIPMICmd: the platform's IPMI command transport. A request goes to the
// test's handler, then to the scripted answers, then to the configured transport
// (the virtual BMC unless another one was set).
#include <algorithm>
#include <cstring>

#include "bmc/dispatcher.hpp"
#include "ipmi_transport.h"
#include "platform_state.hpp"

namespace vplatform::detail {

class VirtualBmcTransport : public Transport {
public:
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        return exchangeAt(Route{}, netFn, cmd, req, reqLen, resp, respLen);
    }

    // The virtual BMC answers on each of its LUNs; it has no IPMB behind it.
    int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        if (!route.atBmc())
            return kRouteUnreachable;
        bmc::Request request{netFn, cmd, req, req != nullptr ? reqLen : 0};
        request.lun = route.lun;
        const Bytes answer =
            withServer([&](VirtualServer &server) { return bmc::dispatch(server, request); });
        const size_t n = std::min<size_t>(answer.size(), IPMI_TRANSPORT_MAX_RESPONSE);
        std::memcpy(resp, answer.data(), n);
        *respLen = static_cast<uint32_t>(n);
        return 0;
    }
};

Transport &virtualBmc() {
    static VirtualBmcTransport *bmc = new VirtualBmcTransport;
    return *bmc;
}

}  // namespace vplatform::detail

std::unique_ptr<vplatform::Transport> vplatform::virtualBmcTransport() {
    return std::make_unique<detail::VirtualBmcTransport>();
}

extern "C" int IPMI_DoIPMICmd(uint8_t netFn, uint8_t cmd, const uint8_t *reqData, uint32_t reqLen,
                              uint8_t *respData, uint32_t *respLen) {
    using namespace vplatform;
    Call call;
    call.fn = "IPMI_DoIPMICmd";
    call.netFn = netFn;
    call.cmd = cmd;
    if (reqData != nullptr)
        call.request.assign(reqData, reqData + reqLen);

    if (respData == nullptr || respLen == nullptr) {
        call.result = 1;
        detail::log(std::move(call));
        return 1;
    }

    int result = 0;
    std::optional<IpmiReply> reply = detail::takeScriptedIpmi(netFn, cmd, call.request);
    if (reply && !reply->passToBmc) {
        result = reply->result;
        if (result == 0) {
            const size_t n = std::min<size_t>(reply->bytes.size(), IPMI_TRANSPORT_MAX_RESPONSE);
            if (n != 0)  // an empty answer has no data pointer to copy from
                std::memcpy(respData, reply->bytes.data(), n);
            *respLen = static_cast<uint32_t>(n);
        }
    } else {
        std::shared_ptr<Transport> transport = detail::configuredTransport();
        Transport &t = transport ? *transport : detail::virtualBmc();
        uint32_t written = 0;
        // The transport writes into a buffer of its own so that it can never reach
        // past the caller's IPMI_TRANSPORT_MAX_RESPONSE bytes.
        uint8_t answer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
        result = t.exchange(netFn, cmd, call.request.data(),
                            static_cast<uint32_t>(call.request.size()), answer, &written);
        if (result != 0) {
            result = 1;  // any failure to get an answer is 1 at this interface
        } else {
            written = std::min<uint32_t>(written, IPMI_TRANSPORT_MAX_RESPONSE);
            std::memcpy(respData, answer, written);
            *respLen = written;
        }
    }

    call.result = result;
    if (result == 0)
        call.answer.assign(respData, respData + *respLen);
    detail::log(std::move(call));
    return result;
}
