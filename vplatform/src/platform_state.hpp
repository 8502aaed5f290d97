// Internal contract between the parts of the platform library: the installed
// server, the transport, the test library's hooks and the step that every entry
// point takes through them. All functions are thread-safe; none holds a lock while it
// returns to the caller, so a component may call back into libgsensor (the sensor
// service does) without deadlock.
//
// Without a test library an entry point pays a null test for all of this: no lock,
// no lookup, no log entry.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipmi/messages.hpp"
#include "vplatform/hooks.hpp"
#include "vplatform/vplatform.hpp"

// Definition of one of the platform's C symbols, the library's only exports
// besides the C++ API of vplatform.hpp.
#define VPLATFORM_C_API extern "C" __attribute__((visibility("default")))

namespace vplatform::detail {

// The installed server and the lock that guards it. The lock is taken only by
// withServer; scripts and the call log have locks of their own, so `f` may log.
std::mutex &serverMutex();
// The installed server; the caller holds serverMutex(). Until a program installs
// one, its first use loads the start server (startsWithServer()).
VirtualServer &installedServer();
// The server slot itself, for install() and reset(), which replace it whole: the
// start server is not loaded then.
VirtualServer &replaceInstalledServer();

// Whether a program that installs no server gets the start server at its first
// request: defined once in each program: yes in the
// shared platform library, no in the test library (tests start empty).
bool startsWithServer();
// The start server: the profile that GSENSOR_PROFILE names, else the default
// server; an empty one when that cannot be loaded (the reason on standard error
// and in notices()). Its warnings become notices.
VirtualServer loadStartServer();

// Runs `f(VirtualServer&)` under the platform lock and returns its result.
// Never call into libgsensor or another platform entry point from inside `f`.
template <typename F>
auto withServer(F &&f) -> decltype(f(std::declval<VirtualServer &>())) {
    std::lock_guard<std::mutex> lock(serverMutex());
    return f(installedServer());
}

// The hooks of a test library (vplatform/hooks.hpp), asked only when the program
// has them: the shared platform library has none, and its entry points pay one
// load of a null pointer for all of this.
inline bool logging() {
    TestHooks *h = testHooks();
    return h != nullptr && h->logging();
}
// Appends to the call log (nothing while it is off).
inline void log(Call &&call) {
    if (TestHooks *h = testHooks())
        h->log(std::move(call));
}
// Takes the next scripted result queued for `fn`, if any.
inline std::optional<int> takeScriptedResult(Fn fn) {
    TestHooks *h = testHooks();
    return h != nullptr ? h->scriptedResult(fn) : std::nullopt;
}
// Scripted IPMI answer for (netFn, cmd); nullopt when nothing scripted answers.
inline std::optional<IpmiReply> takeScriptedIpmi(uint8_t netFn, uint8_t cmd, const uint8_t *request,
                                                 uint32_t length) {
    TestHooks *h = testHooks();
    return h != nullptr ? h->scriptedIpmi(netFn, cmd, request, length) : std::nullopt;
}
// The hook of onAttach, or an empty function.
inline AttachHook attachHook() {
    TestHooks *h = testHooks();
    return h != nullptr ? h->attachHook() : AttachHook();
}
// The test's stand-ins for single platform calls, or nullptr.
inline const StandIns *standIns() {
    TestHooks *h = testHooks();
    return h != nullptr ? h->standIns() : nullptr;
}

// What the platform noticed while it served (notices()). The strings stay where
// they are until the list is cleared, so the C interface can hand out pointers.
struct Notices {
    std::mutex mutex;
    std::deque<std::string> texts;
    // Raised by every clearing: install(), reset() and setTransport() start a
    // new period, in which what was noticed before no longer holds.
    std::atomic<unsigned> period{0};
};
Notices &notices();
void addNotice(std::string text);
void clearNotices();
inline unsigned noticePeriod() {
    return notices().period.load(std::memory_order_acquire);
}

// The configured transport; nullptr while the virtual BMC serves.
std::shared_ptr<Transport> configuredTransport();
// Raised by every setTransport and reset, so that caches of a transport's data
// (the SDR library's repository) know when to read again.
unsigned transportGeneration();
// The virtual BMC as a transport: answers from the installed server.
Transport &virtualBmc();

// Node busy. A Get Sensor Reading or Get Sensor Thresholds that the BMC answers
// with completion code 0xC0 is asked again, straight away, up to this many
// attempts in all: the count of the library's own reading callback for sensors on
// the BMC's LUN 0, now for every sensor command the platform sends.
constexpr int kSensorBusyAttempts = 10;

// Whether a request is a sensor command that node busy is retried for.
constexpr bool retriedWhileBusy(uint8_t netFn, uint8_t cmd) {
    namespace se = gsensor::ipmi::sensor_event;
    return netFn == se::kNetFn &&
           (cmd == se::GetSensorReading::kCmd || cmd == se::GetSensorThresholds::kCmd);
}

// Whether an answer of `length` bytes is node busy.
inline bool answeredBusy(const uint8_t *answer, size_t length) {
    return length != 0 &&
           answer[0] == gsensor::ipmi::toByte(gsensor::ipmi::CompletionCode::NodeBusy);
}

// Runs `attempt()` (returning the transport result, 0 when an answer arrived)
// again while `busy()` says its answer was node busy, at most kSensorBusyAttempts
// times in all; returns the last result.
template <typename Attempt, typename Busy>
int retryWhileBusy(Attempt &&attempt, Busy &&busy) {
    int result = attempt();
    for (int n = 1; n < kSensorBusyAttempts && result == 0 && busy(); ++n)
        result = attempt();
    return result;
}

// One run of a platform entry point: takes the result scripted for it and, while
// the log is on, builds its log entry, which finish() appends.
class EntryCall {
public:
    explicit EntryCall(Fn fn) {
        // Kept as a plain pair: GCC 12 at -O2 takes an optional's payload for
        // uninitialized once it is inlined here (-Wmaybe-uninitialized).
        if (const std::optional<int> scripted = takeScriptedResult(fn)) {
            hasScripted_ = true;
            scripted_ = *scripted;
        }
        if (logging()) {
            call_ = std::make_unique<Call>();
            call_->fn = fn;
        }
    }
    EntryCall(const EntryCall &) = delete;
    EntryCall &operator=(const EntryCall &) = delete;

    // A scripted non-zero result: the call fails with it, its outputs untouched.
    bool scriptedFailure() const { return hasScripted_ && scripted_ != 0; }
    int scriptedResult() const { return scripted_; }
    std::optional<int> scripted() const {
        return hasScripted_ ? std::optional<int>(scripted_) : std::nullopt;
    }
    // The log entry being built, nullptr while the log is off: fill it through this only.
    Call *entry() { return call_.get(); }
    // Logs the call with `result` and returns it.
    int finish(int result) {
        if (call_) {
            call_->result = result;
            log(std::move(*call_));
            call_.reset();
        }
        return result;
    }

private:
    bool hasScripted_ = false;
    int scripted_ = 0;
    std::unique_ptr<Call> call_;  // a heap entry only while the log is on
};

// The body of every extern "C" entry point of the platform. `note(Call &)` writes
// the call's arguments into its log entry (run only while the log is on); then a
// scripted failure ends the call, else `work(EntryCall &)` gives the result. No
// exception leaves: one becomes `failure`.
template <typename Note, typename Work>
int serve(Fn fn, int failure, Note &&note, Work &&work) noexcept {
    try {
        EntryCall call(fn);
        if (Call *c = call.entry())
            note(*c);
        if (call.scriptedFailure())
            return call.finish(call.scriptedResult());
        return call.finish(work(call));
    } catch (...) {
        return failure;
    }
}

// For a call that takes no scripted result of its own (test stand-ins): runs `f`,
// an exception becomes `failure`.
template <typename F>
int guarded(int failure, F &&f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// Arguments that a call logs nothing of.
inline void noArguments(Call &) {}

// Drops the sensor service's kept answers (served_readings.hpp): they belong to
// the server that was installed before.
void forgetServedReadings();

}  // namespace vplatform::detail
