// The platform of this process: installed server, scripted answers, hooks and
// the call log. Each part has its own lock, and no lock is held while a handler,
// hook or transport runs, so any of them may call back into the platform.
#include "platform_state.hpp"

#include <utility>

namespace vplatform {

namespace detail {

// Never destroyed: the test hooks may record a pause or a syslog line while the
// process exits, after static destructors have run.
Scripts &scripts() {
    static Scripts *s = new Scripts;
    return *s;
}

CallLog::CallLog() : enabled(callLogOnAtStart()) {}

CallLog &callLog() {
    static CallLog *l = new CallLog;
    return *l;
}

std::mutex &serverMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

VirtualServer &installedServer() {
    static VirtualServer *s = new VirtualServer;
    return *s;
}

void Scripts::recount() {
    size_t n = 0;
    for (const auto &entry : ipmi)
        n += entry.second.size();
    for (const auto &queue : results)
        n += queue.size();
    n += handler ? 1 : 0;
    n += attach ? 1 : 0;
    pending.store(static_cast<unsigned>(n), std::memory_order_release);
}

std::optional<int> takeScriptedResult(Fn fn) {
    Scripts &s = scripts();
    if (s.pending.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &queue = s.results[static_cast<size_t>(fn)];
    if (queue.empty())
        return std::nullopt;
    const int result = queue.front();
    queue.pop_front();
    s.recount();
    return result;
}

std::optional<IpmiReply> takeScriptedIpmi(uint8_t netFn, uint8_t cmd, const uint8_t *request,
                                          uint32_t length) {
    Scripts &s = scripts();
    if (s.pending.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::shared_ptr<IpmiHandler> handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        handler = s.handler;
    }
    if (handler && *handler) {
        const Bytes bytes = request != nullptr ? Bytes(request, request + length) : Bytes();
        std::optional<IpmiReply> reply = (*handler)(netFn, cmd, bytes);
        if (reply)
            return reply;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.ipmi.find(static_cast<uint16_t>(netFn << 8 | cmd));
    if (it == s.ipmi.end() || it->second.empty())
        return std::nullopt;
    IpmiReply reply = std::move(it->second.front());
    it->second.pop_front();
    s.recount();
    return reply;
}

void log(Call &&call) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.enabled.load(std::memory_order_relaxed))
        l.calls.push_back(std::move(call));
}

AttachHook attachHook() {
    Scripts &s = scripts();
    if (s.pending.load(std::memory_order_acquire) == 0)
        return AttachHook();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.attach ? *s.attach : AttachHook();
}

std::shared_ptr<Transport> configuredTransport() {
    Scripts &s = scripts();
    if (!s.hasTransport.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.transport;
}

unsigned transportGeneration() {
    Scripts &s = scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.transportGeneration;
}

}  // namespace detail

namespace {

// install() keeps the transport and the stand-ins; reset() drops them as well.
void clearScripts(bool dropTransport) {
    detail::Scripts &s = detail::scripts();
    std::shared_ptr<Transport> old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ipmi.clear();
        for (auto &queue : s.results)
            queue.clear();
        s.handler.reset();
        s.attach.reset();
        if (dropTransport) {
            s.standIns.store(nullptr, std::memory_order_release);
            old = std::move(s.transport);
            s.hasTransport.store(false, std::memory_order_release);
            ++s.transportGeneration;
        }
        s.recount();
    }
    // `old` goes out of scope without the lock: a transport may take time to close.
}

void clearLog(bool backToStart) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.calls.clear();
    if (backToStart)
        l.enabled.store(detail::callLogOnAtStart(), std::memory_order_relaxed);
}

}  // namespace

void install(VirtualServer server) {
    clearScripts(false);
    clearLog(false);
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = std::move(server);
}

VirtualServer &server() {
    return detail::installedServer();
}

void reset() {
    clearScripts(true);
    clearLog(true);
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = VirtualServer();
}

void setTransport(std::unique_ptr<Transport> transport) {
    detail::Scripts &s = detail::scripts();
    std::shared_ptr<Transport> old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        old = std::move(s.transport);
        s.transport = std::move(transport);
        s.hasTransport.store(s.transport != nullptr, std::memory_order_release);
        ++s.transportGeneration;
    }
}

}  // namespace vplatform
