// LAN 2.0 transport over libfreeipmi. One session per transport; exchanges are
// serialised because a FreeIPMI context is not safe for concurrent use and the
// sensor service may call back from its own threads.
#include <freeipmi/freeipmi.h>
#include <string.h>  // explicit_bzero

#include <chrono>
#include <cstring>
#include <memory>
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

// What a session is opened with, kept for opening it again. The password is
// held in a fixed buffer of this object alone (never a growing string that may
// leave copies behind) and overwritten when the transport goes.
struct SessionParameters {
    std::string host, user;
    char password[kMaxPasswordBytes + 1] = {};
    bool hasPassword = false;
    uint8_t privilege = IPMI_PRIVILEGE_LEVEL_ADMIN;
    uint8_t cipherSuite = 3;
    unsigned sessionTimeoutMs = 5000;
    unsigned retransmitTimeoutMs = 500;
    unsigned workarounds = 0;

    explicit SessionParameters(const LanOptions &options)
        : host(options.host),
          user(options.user),
          hasPassword(!options.password.empty()),
          privilege(privilegeLevel(options.privilege)),
          cipherSuite(static_cast<uint8_t>(options.cipherSuite)),
          sessionTimeoutMs(options.sessionTimeoutMs),
          retransmitTimeoutMs(options.retransmitTimeoutMs),
          workarounds(options.openSessionPrivilegeWorkaround
                          ? IPMI_WORKAROUND_FLAGS_OUTOFBAND_2_0_OPEN_SESSION_PRIVILEGE
                          : 0) {
        // The caller checked the length against the buffer.
        std::memcpy(password, options.password.data(), options.password.size());
    }
    ~SessionParameters() { explicit_bzero(password, sizeof password); }
    SessionParameters(const SessionParameters &) = delete;
    SessionParameters &operator=(const SessionParameters &) = delete;
};

// A new context with an open session, or nullptr with FreeIPMI's reason in *error.
ipmi_ctx_t openSession(const SessionParameters &p, std::string *error) {
    ipmi_ctx_t ctx = ipmi_ctx_create();
    if (ctx == nullptr) {
        *error = "cannot create an IPMI context";
        return nullptr;
    }
    int rc = ipmi_ctx_open_outofband_2_0(
        ctx, p.host.c_str(), p.user.empty() ? nullptr : p.user.c_str(),
        p.hasPassword ? p.password : nullptr, nullptr, 0, p.privilege, p.cipherSuite,
        p.sessionTimeoutMs, p.retransmitTimeoutMs, p.workarounds, IPMI_FLAGS_DEFAULT);
    if (rc < 0) {
        // FreeIPMI's messages name the failure ("session timeout", "password invalid", ...)
        // and never the password itself.
        *error = std::string("cannot open an IPMI LAN 2.0 session to ") + p.host + ": " +
                 ipmi_ctx_errormsg(ctx);
        ipmi_ctx_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

void closeSession(ipmi_ctx_t ctx) {
    if (ctx != nullptr) {
        ipmi_ctx_close(ctx);
        ipmi_ctx_destroy(ctx);
    }
}

// FreeIPMI's session is over: it saw nothing from the BMC for longer than the
// session timeout (an idle spell counts), or it has no session at all.
bool sessionLost(int errnum) {
    return errnum == IPMI_ERR_SESSION_TIMEOUT || errnum == IPMI_ERR_DEVICE_NOT_OPEN;
}

class FreeIpmiTransport final : public Transport {
public:
    using Clock = std::chrono::steady_clock;

    // `opened`: when the session was asked for, no later than FreeIPMI's idle clock started.
    FreeIpmiTransport(ipmi_ctx_t ctx, std::unique_ptr<SessionParameters> parameters,
                      Clock::time_point opened)
        : ctx_(ctx), parameters_(std::move(parameters)), lastAnswer_(opened) {}
    ~FreeIpmiTransport() override { closeSession(ctx_); }
    FreeIpmiTransport(const FreeIpmiTransport &) = delete;
    FreeIpmiTransport &operator=(const FreeIpmiTransport &) = delete;

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        return exchangeAt(Route{}, netFn, cmd, req, reqLen, resp, respLen);
    }

    // Another LUN of the BMC directly; another controller bridged through the BMC
    // (Send Message on the record's channel). A session that FreeIPMI counts as
    // over (idle for longer than its timeout, or the BMC stopped answering it) is
    // opened again and the request sent once more; never more than once a request.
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
        bool reopened = false;
        if (ctx_ == nullptr || Clock::now() - lastAnswer_ > sessionTimeout()) {
            if (!reopen())
                return kTransportFailure;
            reopened = true;
        }
        auto send = [&] {
            const Clock::time_point start = Clock::now();
            int n = route.atBmc()
                        ? ipmi_cmd_raw(ctx_, route.lun, netFn, request, reqLen + 1, answer,
                                       sizeof answer)
                        : ipmi_cmd_raw_ipmb(ctx_, route.channel, route.slaveAddress, route.lun,
                                            netFn, request, reqLen + 1, answer, sizeof answer);
            // FreeIPMI's idle clock restarts with the answer, which came after `start`.
            if (n >= 0)
                lastAnswer_ = start;
            return n;
        };
        int n = send();
        if (n < 0 && !reopened && sessionLost(ipmi_ctx_errnum(ctx_))) {
            if (!reopen())
                return kTransportFailure;
            n = send();
        }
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
    std::chrono::milliseconds sessionTimeout() const {
        return std::chrono::milliseconds(parameters_->sessionTimeoutMs);
    }

    // Closes the session and opens a new one. After a failed attempt, requests
    // fail at once (with that reason) for one session timeout before the next
    // attempt, so that a BMC that is gone costs no open attempt per request.
    bool reopen() {
        const Clock::time_point now = Clock::now();
        if (ctx_ == nullptr && now - lastAttempt_ < sessionTimeout())
            return false;
        closeSession(ctx_);
        ctx_ = nullptr;
        std::string error;
        ctx_ = openSession(*parameters_, &error);
        if (ctx_ == nullptr) {
            lastError_ = error;
            lastAttempt_ = Clock::now();
            return false;
        }
        lastAnswer_ = now;
        return true;
    }

    ipmi_ctx_t ctx_;  // nullptr after a failed reopen
    std::unique_ptr<SessionParameters> parameters_;
    Clock::time_point lastAnswer_;
    Clock::time_point lastAttempt_{};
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
    auto parameters = std::make_unique<SessionParameters>(options);
    std::string why;
    const auto opened = std::chrono::steady_clock::now();
    ipmi_ctx_t ctx = openSession(*parameters, &why);
    if (ctx == nullptr) {
        setError(error, std::move(why));
        return nullptr;
    }
    std::unique_ptr<Transport> lan =
        std::make_unique<FreeIpmiTransport>(ctx, std::move(parameters), opened);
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
