// LAN 2.0 transport over libfreeipmi. One session per transport; exchanges are
// serialised because a FreeIPMI context is not safe for concurrent use and the
// sensor service may call back from its own threads.
#include <freeipmi/freeipmi.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ipmi_transport.h"
#include "vplatform/freeipmi.hpp"

namespace vplatform {
namespace {

constexpr unsigned kMaxPasswordBytes = IPMI_2_0_MAX_PASSWORD_LENGTH;
constexpr unsigned kMaxUserBytes = IPMI_MAX_USER_NAME_LENGTH;
constexpr unsigned kMaxRequestData = 255;
// ipmi_cmd_raw answers with the command byte first, then the completion code.
constexpr unsigned kRawAnswerBytes = 1 + IPMI_TRANSPORT_MAX_RESPONSE;
constexpr int kTransportFailure = 1;

uint8_t privilegeLevel(LanPrivilege p) {
    switch (p) {
        case LanPrivilege::User:
            return IPMI_PRIVILEGE_LEVEL_USER;
        case LanPrivilege::Operator:
            return IPMI_PRIVILEGE_LEVEL_OPERATOR;
        case LanPrivilege::Admin:
            break;
    }
    return IPMI_PRIVILEGE_LEVEL_ADMIN;
}

class FreeIpmiTransport final : public Transport {
public:
    explicit FreeIpmiTransport(ipmi_ctx_t ctx) : ctx_(ctx) {}
    ~FreeIpmiTransport() override {
        ipmi_ctx_close(ctx_);
        ipmi_ctx_destroy(ctx_);
    }
    FreeIpmiTransport(const FreeIpmiTransport &) = delete;
    FreeIpmiTransport &operator=(const FreeIpmiTransport &) = delete;

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        return exchangeAt(Route{}, netFn, cmd, req, reqLen, resp, respLen);
    }

    // Another LUN of the BMC directly; another controller bridged through the BMC
    // (Send Message on the record's channel).
    int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        if (resp == nullptr || respLen == nullptr || reqLen > kMaxRequestData ||
            (reqLen > 0 && req == nullptr)) {
            return kTransportFailure;
        }
        uint8_t request[1 + kMaxRequestData];
        request[0] = cmd;
        if (reqLen > 0)
            std::memcpy(request + 1, req, reqLen);
        uint8_t answer[kRawAnswerBytes];

        std::lock_guard<std::mutex> lock(mutex_);
        int n =
            route.atBmc()
                ? ipmi_cmd_raw(ctx_, route.lun, netFn, request, reqLen + 1, answer, sizeof answer)
                : ipmi_cmd_raw_ipmb(ctx_, route.channel, route.slaveAddress, route.lun, netFn,
                                    request, reqLen + 1, answer, sizeof answer);
        if (n < 2) {
            // No completion code: no answer. FreeIPMI says why ("session timeout", ...).
            lastError_ = n < 0 ? ipmi_ctx_errormsg(ctx_) : "answer without a completion code";
            return kTransportFailure;
        }
        uint32_t bytes = static_cast<uint32_t>(n) - 1;
        if (bytes > IPMI_TRANSPORT_MAX_RESPONSE)
            bytes = IPMI_TRANSPORT_MAX_RESPONSE;
        std::memcpy(resp, answer + 1, bytes);
        *respLen = bytes;
        return 0;
    }

    std::string lastError() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastError_;
    }

private:
    ipmi_ctx_t ctx_;
    mutable std::mutex mutex_;
    std::string lastError_;
};

void setError(std::string *error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

}  // namespace

std::unique_ptr<Transport> makeFreeIpmiTransport(const LanOptions &options, std::string *error) {
    if (options.host.empty()) {
        setError(error, "no BMC host given");
        return nullptr;
    }
    if (options.user.size() > kMaxUserBytes) {
        setError(error, "user name longer than 16 bytes");
        return nullptr;
    }
    if (options.password.size() > kMaxPasswordBytes) {
        setError(error, "password longer than 20 bytes");
        return nullptr;
    }
    ipmi_ctx_t ctx = ipmi_ctx_create();
    if (ctx == nullptr) {
        setError(error, "cannot create an IPMI context");
        return nullptr;
    }
    unsigned workarounds = options.openSessionPrivilegeWorkaround
                               ? IPMI_WORKAROUND_FLAGS_OUTOFBAND_2_0_OPEN_SESSION_PRIVILEGE
                               : 0;
    int rc = ipmi_ctx_open_outofband_2_0(
        ctx, options.host.c_str(), options.user.empty() ? nullptr : options.user.c_str(),
        options.password.empty() ? nullptr : options.password.c_str(), nullptr, 0,
        privilegeLevel(options.privilege), static_cast<uint8_t>(options.cipherSuite),
        options.sessionTimeoutMs, options.retransmitTimeoutMs, workarounds, IPMI_FLAGS_DEFAULT);
    if (rc < 0) {
        // FreeIPMI's messages name the failure ("session timeout", "password invalid", ...)
        // and never the password itself.
        setError(error, std::string("cannot open an IPMI LAN 2.0 session to ") + options.host +
                            ": " + ipmi_ctx_errormsg(ctx));
        ipmi_ctx_destroy(ctx);
        return nullptr;
    }
    std::unique_ptr<Transport> lan = std::make_unique<FreeIpmiTransport>(ctx);
    if (!options.sdrCacheDirectory.empty() || options.sdrReadAhead) {
        SdrCacheOptions cache;
        cache.identity = lanIdentity(options);
        if (!options.sdrCacheDirectory.empty())
            cache.path = sdrCachePath(options.sdrCacheDirectory, cache.identity);
        cache.note = options.sdrCacheNote;
        lan = withSdrCache(std::move(lan), std::move(cache));
    }
    // Outermost, so that every request of the library, those that the SDR cache
    // answers included, comes between two readings and forgets a kept answer.
    if (options.reuseUnavailableReadings)
        lan = withUnavailableReadingReuse(std::move(lan), options.unavailableReadings);
    return lan;
}

std::string lanIdentity(const LanOptions &options) {
    constexpr const char *kStandardPort = ":623";
    return options.host.find(':') == std::string::npos ? options.host + kStandardPort
                                                       : options.host;
}

}  // namespace vplatform
