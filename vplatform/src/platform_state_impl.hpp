// Inline part of the platform state contract (platform_state.hpp).
#pragma once

#include <memory>
#include <mutex>

namespace vplatform::detail {

// The installed server and the lock that guards it. The lock is taken only by
// withServer; scripts and the call log have locks of their own, so `f` may log.
std::mutex &serverMutex();
VirtualServer &installedServer();

template <typename F>
auto withServer(F &&f) -> decltype(f(std::declval<VirtualServer &>())) {
    std::lock_guard<std::mutex> lock(serverMutex());
    return f(installedServer());
}

// Scripted IPMI answer for (netFn, cmd), after the handler had its say; nullopt
// when neither the handler nor a queue answers.
std::optional<IpmiReply> takeScriptedIpmi(uint8_t netFn, uint8_t cmd, const Bytes &request);

// The configured transport; nullptr while the virtual BMC serves.
std::shared_ptr<Transport> configuredTransport();
// Raised by every setTransport and reset, so that caches of a transport's data
// (the SDR library's repository) know when to read again.
unsigned transportGeneration();

// The virtual BMC as a transport: answers from the installed server.
Transport &virtualBmc();

}  // namespace vplatform::detail
