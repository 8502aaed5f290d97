// The platform of this process: installed server, scripted answers, hooks and
// the call log. Each part has its own lock, and no lock is held while a handler,
// hook or transport runs, so any of them may call back into the platform.
#include <map>
#include <mutex>
#include <utility>

#include "platform_state.hpp"

namespace vplatform {

namespace detail {

namespace {

struct Scripts {
    std::mutex mutex;
    std::map<uint16_t, std::deque<IpmiReply>> ipmi;  // key: netFn << 8 | cmd
    std::map<std::string, std::deque<int>> results;
    std::shared_ptr<IpmiHandler> handler;
    std::shared_ptr<AttachHook> attach;
    std::shared_ptr<Transport> transport;
    unsigned transportGeneration = 0;
};

struct CallLog {
    std::mutex mutex;
    std::vector<Call> calls;
    bool enabled = true;
};

// Never destroyed: the test hooks may record a pause or a syslog line while the
// process exits, after static destructors have run.
Scripts &scripts() {
    static Scripts *s = new Scripts;
    return *s;
}
CallLog &callLog() {
    static CallLog *l = new CallLog;
    return *l;
}

}  // namespace

std::mutex &serverMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

VirtualServer &installedServer() {
    static VirtualServer *s = new VirtualServer;
    return *s;
}

std::optional<int> takeScriptedResult(const std::string &fn) {
    Scripts &s = scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.results.find(fn);
    if (it == s.results.end() || it->second.empty())
        return std::nullopt;
    const int result = it->second.front();
    it->second.pop_front();
    return result;
}

std::optional<IpmiReply> takeScriptedIpmi(uint8_t netFn, uint8_t cmd, const Bytes &request) {
    Scripts &s = scripts();
    std::shared_ptr<IpmiHandler> handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        handler = s.handler;
    }
    if (handler && *handler) {
        std::optional<IpmiReply> reply = (*handler)(netFn, cmd, request);
        if (reply)
            return reply;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.ipmi.find(static_cast<uint16_t>(netFn << 8 | cmd));
    if (it == s.ipmi.end() || it->second.empty())
        return std::nullopt;
    IpmiReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
}

void log(Call call) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.enabled)
        l.calls.push_back(std::move(call));
}

AttachHook attachHook() {
    Scripts &s = scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.attach ? *s.attach : AttachHook();
}

std::shared_ptr<Transport> configuredTransport() {
    Scripts &s = scripts();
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

void clearScripts(bool dropTransport) {
    detail::Scripts &s = detail::scripts();
    std::shared_ptr<Transport> old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ipmi.clear();
        s.results.clear();
        s.handler.reset();
        s.attach.reset();
        if (dropTransport) {
            old = std::move(s.transport);
            ++s.transportGeneration;
        }
    }
    // `old` goes out of scope without the lock: a transport may take time to close.
}

}  // namespace

void install(VirtualServer server) {
    clearScripts(false);
    clearCalls();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = std::move(server);
}

VirtualServer &server() {
    return detail::installedServer();
}

void reset() {
    clearScripts(true);
    {
        detail::CallLog &l = detail::callLog();
        std::lock_guard<std::mutex> lock(l.mutex);
        l.calls.clear();
        l.enabled = true;
    }
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = VirtualServer();
}

void scriptIpmi(uint8_t netFn, uint8_t cmd, IpmiReply reply, int times) {
    detail::Scripts &s = detail::scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &queue = s.ipmi[static_cast<uint16_t>(netFn << 8 | cmd)];
    for (int i = 0; i < times; ++i)
        queue.push_back(reply);
}

void setIpmiHandler(IpmiHandler handler) {
    detail::Scripts &s = detail::scripts();
    auto kept = handler ? std::make_shared<IpmiHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.handler = std::move(kept);
}

void scriptResult(const std::string &function, int result, int times) {
    detail::Scripts &s = detail::scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &queue = s.results[function];
    for (int i = 0; i < times; ++i)
        queue.push_back(result);
}

void onAttach(AttachHook hook) {
    detail::Scripts &s = detail::scripts();
    auto kept = hook ? std::make_shared<AttachHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.attach = std::move(kept);
}

const std::vector<Call> &calls() {
    // The live log: read it once the calls of interest have returned.
    return detail::callLog().calls;
}

std::vector<Call> callsOf(const std::string &fn) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<Call> out;
    for (const Call &c : l.calls) {
        if (c.fn == fn)
            out.push_back(c);
    }
    return out;
}

std::vector<Call> ipmiCalls(uint8_t netFn, uint8_t cmd) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<Call> out;
    for (const Call &c : l.calls) {
        if (c.fn == "IPMI_DoIPMICmd" && c.netFn == netFn && c.cmd == cmd)
            out.push_back(c);
    }
    return out;
}

std::vector<long> pauses() {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<long> out;
    for (const Call &c : l.calls) {
        if (c.fn == "usleep")
            out.push_back(c.arg);
        if (c.fn == "sleep")
            out.push_back(c.arg * 1000000L);
    }
    return out;
}

std::vector<std::string> syslogMessages() {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<std::string> out;
    for (const Call &c : l.calls) {
        if (c.fn == "syslog")
            out.push_back(c.text);
    }
    return out;
}

void clearCalls() {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.calls.clear();
}

void recordCall(Call call) {
    detail::log(std::move(call));
}

void setCallLog(bool enabled) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.enabled = enabled;
}

void setTransport(std::unique_ptr<Transport> transport) {
    detail::Scripts &s = detail::scripts();
    std::shared_ptr<Transport> old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        old = std::move(s.transport);
        s.transport = std::move(transport);
        ++s.transportGeneration;
    }
}

}  // namespace vplatform
