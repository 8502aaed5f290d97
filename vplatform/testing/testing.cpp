// The test library: scripts, stand-ins and the call log, handed to the platform
// as its hooks (vplatform/hooks.hpp).
#include "vplatform/testing.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "bios.h"
#include "ipmi_transport.h"
#include "platform_state.hpp"
#include "pwrcap.h"
#include "sdr_library.h"
#include "sensor_service.h"

namespace vplatform {

namespace detail {

namespace {

// libgsensor.so calls the platform's entry points, but a program takes from a
// static archive only what its own objects refer to: this table makes every
// entry point part of any program that links the test library.
__attribute__((used)) const void *const kEntryPoints[] = {
    reinterpret_cast<const void *>(&IPMI_DoIPMICmd),
    reinterpret_cast<const void *>(&sdr_init),
    reinterpret_cast<const void *>(&CSDDAttach),
    reinterpret_cast<const void *>(&GetMemoryItems),
    reinterpret_cast<const void *>(&pwrcap_get_activation_status),
};

// The scripts, the stand-ins and the call log, which the platform reaches through
// its hooks. `pending` counts the queued results, replies and hooks, so that the
// platform's entry points look no further while it is 0.
class TestLibrary final : public TestHooks {
public:
    // Guards ipmi, results, handler and attach, and the recount that follows a change to them. The
    // log has its own logMutex, and no method here holds both at once, so there is no lock order
    // to keep.
    std::mutex mutex;
    std::atomic<unsigned> pending{0};
    // A request with netFn 0x0A and cmd 0x23 has key 0x0A23. A drained queue stays in the map, so
    // a lookup must expect an empty deque as well as a missing key.
    std::map<uint16_t, std::deque<IpmiReply>> ipmi;  // key: netFn << 8 | cmd
    std::array<std::deque<int>, kFnCount> results;
    // Shared, so that a request in progress can hold on to the handler it runs while another
    // thread replaces or clears it.
    std::shared_ptr<IpmiHandler> handler;
    std::shared_ptr<AttachHook> attach;
    std::atomic<const StandIns *> stand{nullptr};

    std::mutex logMutex;
    std::atomic<bool> logOn{true};  // tests read the log of every call from their start
    std::vector<Call> calls;

    // Runs `change()` on the scripts under the lock, then recounts.
    template <typename Change>
    void changeScripts(Change &&change) {
        // Change and recount share one critical section; otherwise a reader could find `pending`
        // at 0 although a script is queued, and pass it by.
        std::lock_guard<std::mutex> lock(mutex);
        change();
        recount();
    }

    // Recounts `pending` from the queues and hooks; the caller holds `mutex`.
    void recount() {
        // Two queued replies, one queued result and a handler give 4; taking one of the replies
        // brings it to 3.
        size_t n = 0;
        for (const auto &entry : ipmi)
            n += entry.second.size();
        for (const auto &queue : results)
            n += queue.size();
        // A handler is not used up by a request, so while one is set `pending` stays above 0 and
        // requests take the slow path.
        n += handler ? 1 : 0;
        n += attach ? 1 : 0;
        pending.store(static_cast<unsigned>(n), std::memory_order_release);
    }

    std::optional<int> scriptedResult(Fn fn) override {
        // Without scripts this costs one atomic load and no lock. The acquire pairs with the
        // release store in recount().
        if (pending.load(std::memory_order_acquire) == 0)
            return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex);
        auto &queue = results[static_cast<size_t>(fn)];
        if (queue.empty())
            return std::nullopt;
        const int result = queue.front();
        queue.pop_front();
        recount();
        return result;
    }

    std::optional<IpmiReply> scriptedIpmi(uint8_t netFn, uint8_t cmd, const uint8_t *request,
                                          uint32_t length) override {
        if (pending.load(std::memory_order_acquire) == 0)
            return std::nullopt;
        std::shared_ptr<IpmiHandler> h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            h = handler;
        }
        // The handler runs without the lock: it may script further answers.
        if (h && *h) {
            // A null request reaches the handler as empty bytes, whatever its length says.
            const Bytes bytes = request != nullptr ? Bytes(request, request + length) : Bytes();
            std::optional<IpmiReply> reply = (*h)(netFn, cmd, bytes);
            // A reply from the handler leaves the queues as they are; the queued replies wait for
            // a later request.
            if (reply)
                return reply;
        }
        // The queue is looked up only after the handler has run, so a reply that the handler
        // queued for this same command, when it returns nullopt, can answer the current request.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ipmi.find(static_cast<uint16_t>(netFn << 8 | cmd));
        if (it == ipmi.end() || it->second.empty())
            return std::nullopt;
        IpmiReply reply = std::move(it->second.front());
        it->second.pop_front();
        recount();
        return reply;
    }

    bool logging() override { return logOn.load(std::memory_order_relaxed); }

    void log(Call &&call) override {
        std::lock_guard<std::mutex> lock(logMutex);
        // Tested again under the lock: logging() is a quick check without it, and the log may have
        // been switched off while the entry was being built.
        if (logOn.load(std::memory_order_relaxed))
            calls.push_back(std::move(call));
    }

    AttachHook attachHook() override {
        if (pending.load(std::memory_order_acquire) == 0)
            return AttachHook();
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so the hook runs outside the lock and may script more itself. It is not
        // used up: later attaches get it too, until it is replaced or cleared.
        return attach ? *attach : AttachHook();
    }

    const StandIns *standIns() override { return stand.load(std::memory_order_acquire); }

    void clearScripts(bool everything) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ipmi.clear();
            for (auto &queue : results)
                queue.clear();
            handler.reset();
            attach.reset();
            if (everything)
                stand.store(nullptr, std::memory_order_release);
            recount();
        }
        std::lock_guard<std::mutex> lock(logMutex);
        calls.clear();
        if (everything)
            logOn.store(true, std::memory_order_relaxed);
    }
};

// Never destroyed: the test hooks may record a pause or a syslog line while the
// process exits, after static destructors have run.
TestLibrary &library() {
    static TestLibrary *l = new TestLibrary;
    return *l;
}

}  // namespace

TestHooks *testHooks() {
    return &library();
}

}  // namespace detail

namespace {

// Indexed by the value of Fn, so the order must match the enumerators. A name missing at the end
// would leave a null pointer there without a compile error.
constexpr const char *kNames[kFnCount] = {
    "IPMI_DoIPMICmd",
    "sdr_init",
    "sdr_init_readonly",
    "get_sensor_number",
    "ipmi_get_sensor_reading",
    "sdrlib:IPMI",
    "sensor:IPMI",
    "CSDDAttach",
    "CSDDDetach",
    "CSDDGetSensorsTobeMonitored",
    "CSSSDRGetAttribute",
    "CSDDGetSensorStaticInformation",
    "CSDDGetSensorDynamicInformation",
    "CSDDGetSensorThresholds",
    "GetMemoryItems",
    "GetMemoryInfo",
    "GetTalmirESRCapabilities",
    "pwrcap_get_activation_status",
    "pwrcap_get_cap_bounds",
    "pwrcap_get_pwr_ctrl_status",
    "pwrcap_get_pwr_ctrl_data",
    "pwrcap_set_blade_config",
    "pwrcap_activate_limit",
    "usleep",
    "sleep",
    "syslog",
};

// Copies the matching entries in log order. `keep` runs with logMutex held, so it must not record
// a call or read the log through select() itself.
template <typename Keep>
std::vector<Call> select(Keep &&keep) {
    detail::TestLibrary &l = detail::library();
    std::lock_guard<std::mutex> lock(l.logMutex);
    std::vector<Call> out;
    for (const Call &c : l.calls) {
        if (keep(c))
            out.push_back(c);
    }
    return out;
}

}  // namespace

const char *nameOf(Fn fn) {
    const size_t i = static_cast<size_t>(fn);
    return i < kFnCount ? kNames[i] : "?";
}

std::ostream &operator<<(std::ostream &out, Fn fn) {
    return out << nameOf(fn);
}

// Relies on the pwrcap enumerators being contiguous, from the first to the last named here; a new
// one must go between them.
bool isPwrcap(Fn fn) {
    return fn >= Fn::pwrcap_get_activation_status && fn <= Fn::pwrcap_activate_limit;
}

void scriptIpmi(uint8_t netFn, uint8_t cmd, const IpmiReply &reply, int times) {
    detail::TestLibrary &s = detail::library();
    s.changeScripts([&] {
        auto &queue = s.ipmi[static_cast<uint16_t>(netFn << 8 | cmd)];
        // With times 3 the reply is queued three times, behind those already waiting; 0 or a
        // negative count adds nothing.
        queue.insert(queue.end(), static_cast<size_t>(times > 0 ? times : 0), reply);
    });
}

void setIpmiHandler(IpmiHandler handler) {
    detail::TestLibrary &s = detail::library();
    // An empty function becomes a null pointer, so that it removes the handler and is not counted
    // in `pending`.
    auto kept = handler ? std::make_shared<IpmiHandler>(std::move(handler)) : nullptr;
    s.changeScripts([&] { s.handler = std::move(kept); });
}

void scriptResult(Fn fn, int result, int times) {
    detail::TestLibrary &s = detail::library();
    s.changeScripts([&] {
        // The index is not checked: fn must be below kFnCount.
        auto &queue = s.results[static_cast<size_t>(fn)];
        queue.insert(queue.end(), static_cast<size_t>(times > 0 ? times : 0), result);
    });
}

void onAttach(AttachHook hook) {
    detail::TestLibrary &s = detail::library();
    auto kept = hook ? std::make_shared<AttachHook>(std::move(hook)) : nullptr;
    s.changeScripts([&] { s.attach = std::move(kept); });
}

void useStandIns(const StandIns *standIns) {
    detail::library().stand.store(standIns, std::memory_order_release);
}

const std::vector<Call> &calls() {
    // Returned without the lock: an entry appended meanwhile may move the vector's storage and
    // invalidate references into it.
    return detail::library().calls;
}

std::vector<Call> callsOf(Fn fn) {
    return select([fn](const Call &c) { return c.fn == fn; });
}

std::vector<Call> ipmiCalls(uint8_t netFn, uint8_t cmd) {
    return select([&](const Call &c) {
        // Requests logged under another Fn, such as sensor_IPMI, are left out even when netFn and
        // cmd match.
        return c.fn == Fn::IPMI_DoIPMICmd && c.netFn == netFn && c.cmd == cmd;
    });
}

std::vector<long> pauses() {
    std::vector<long> out;
    for (const Call &c :
         select([](const Call &c) { return c.fn == Fn::usleep || c.fn == Fn::sleep; }))
        out.push_back(c.fn == Fn::sleep ? c.arg * 1000000L : c.arg);
    return out;
}

std::vector<std::string> syslogMessages() {
    std::vector<std::string> out;
    for (const Call &c : select([](const Call &c) { return c.fn == Fn::syslog; }))
        out.push_back(c.text);
    return out;
}

void clearCalls() {
    detail::TestLibrary &l = detail::library();
    std::lock_guard<std::mutex> lock(l.logMutex);
    // Queued scripts and the log switch stay as they are.
    l.calls.clear();
}

void recordCall(Call call) {
    detail::library().log(std::move(call));
}

void setCallLog(bool enabled) {
    detail::TestLibrary &l = detail::library();
    // With the lock held, no entry can slip in after a call that switched the log off has
    // returned.
    std::lock_guard<std::mutex> lock(l.logMutex);
    l.logOn.store(enabled, std::memory_order_relaxed);
}

bool callLogEnabled() {
    return detail::library().logging();
}

}  // namespace vplatform
