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

VPLATFORM_C_API int IPMI_DoIPMICmd(uint8_t netFn, uint8_t cmd, const uint8_t *reqData,
                                   uint32_t reqLen, uint8_t *respData, uint32_t *respLen) {
    using namespace vplatform;
    constexpr int kNoAnswer = 1;  // any failure to get an answer is 1 at this interface
    const uint32_t requestLength = reqData != nullptr ? reqLen : 0;
    return detail::serve(
        Fn::IPMI_DoIPMICmd, kNoAnswer,
        [&](Call &c) {
            c.netFn = netFn;
            c.cmd = cmd;
            if (reqData != nullptr)
                c.request.assign(reqData, reqData + reqLen);
        },
        [&](detail::EntryCall &call) {
            if (respData == nullptr || respLen == nullptr)
                return kNoAnswer;
            int result = 0;
            std::optional<IpmiReply> reply =
                detail::takeScriptedIpmi(netFn, cmd, reqData, requestLength);
            if (reply && !reply->passToBmc) {
                result = reply->result;
                if (result == 0) {
                    const size_t n =
                        std::min<size_t>(reply->bytes.size(), IPMI_TRANSPORT_MAX_RESPONSE);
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
                const auto once = [&] {
                    written = 0;
                    return t.exchange(netFn, cmd, reqData, requestLength, answer, &written);
                };
                result = detail::retriedWhileBusy(netFn, cmd)
                             ? detail::retryWhileBusy(
                                   once, [&] { return detail::answeredBusy(answer, written); })
                             : once();
                if (result != 0) {
                    result = kNoAnswer;
                } else {
                    written = std::min<uint32_t>(written, IPMI_TRANSPORT_MAX_RESPONSE);
                    std::memcpy(respData, answer, written);
                    *respLen = written;
                }
            }
            if (result == 0) {
                if (Call *c = call.entry())
                    c->answer.assign(respData, respData + *respLen);
            }
            return result;
        });
}
