// Test hooks: the test programs' own usleep, sleep and syslog. Defined in the
// executable, they take the place of libc's for libgsensor as well, so a test
// never waits and can read every pause and syslog line from the call log.
#undef _FORTIFY_SOURCE
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include <syslog.h>
#include <unistd.h>

#include "pause_hooks.hpp"
#include "vplatform/testing.hpp"

namespace {

// Off: every thread's pauses are intercepted. On: only those of the thread that
// asked; any other thread (a fuzzing engine's watchdog) sleeps for real.
std::atomic<bool> oneThreadOnly{false};
thread_local bool interceptedThread = false;

bool intercepts() {
    return !oneThreadOnly.load(std::memory_order_relaxed) || interceptedThread;
}

void reallySleep(time_t seconds, long nanoseconds) {
    timespec left{seconds, nanoseconds};
    while (nanosleep(&left, &left) != 0) {
    }
}

// The format is the caller's (syslog's), checked at its call sites.
__attribute__((format(printf, 1, 0))) std::string format(const char *fmt, va_list args) {
    if (fmt == nullptr)
        return {};
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Records one event; nothing is built while the log is off, and nothing thrown
// (no memory for the entry) leaves the C function that records it.
template <typename Fill>
void record(vplatform::Fn fn, Fill &&fill) noexcept {
    if (!vplatform::callLogEnabled())
        return;
    try {
        vplatform::Call call;
        call.fn = fn;
        fill(call);
        vplatform::recordCall(std::move(call));
    } catch (...) {
    }
}

__attribute__((format(printf, 2, 0))) void recordSyslog(int priority, const char *fmt,
                                                        va_list args) {
    record(vplatform::Fn::syslog, [&](vplatform::Call &call) {
        call.arg = priority;
        call.text = format(fmt, args);
    });
}

}  // namespace

void vplatform::testing::interceptPausesOnlyOnThisThread() {
    interceptedThread = true;
    oneThreadOnly.store(true);
}

extern "C" {

int usleep(useconds_t us) {
    if (!intercepts()) {
        reallySleep(static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000);
        return 0;
    }
    record(vplatform::Fn::usleep, [&](vplatform::Call &call) { call.arg = static_cast<long>(us); });
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    if (!intercepts()) {
        reallySleep(static_cast<time_t>(seconds), 0);
        return 0;
    }
    record(vplatform::Fn::sleep,
           [&](vplatform::Call &call) { call.arg = static_cast<long>(seconds); });
    return 0;
}

void vsyslog(int priority, const char *fmt, va_list args) {
    recordSyslog(priority, fmt, args);
}

void syslog(int priority, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    recordSyslog(priority, fmt, args);
    va_end(args);
}

// What syslog becomes in code built with _FORTIFY_SOURCE.
void __syslog_chk(int priority, int flag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int priority, int flag, const char *fmt, va_list args)
    __attribute__((format(printf, 3, 0)));

void __syslog_chk(int priority, int flag, const char *fmt, ...) {
    (void)flag;
    va_list args;
    va_start(args, fmt);
    recordSyslog(priority, fmt, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int flag, const char *fmt, va_list args) {
    (void)flag;
    recordSyslog(priority, fmt, args);
}

}  // extern "C"
