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
#include "vplatform/vplatform.hpp"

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

__attribute__((format(printf, 2, 0))) void recordSyslog(int priority, const char *fmt,
                                                        va_list args) {
    vplatform::Call call;
    call.fn = "syslog";
    call.arg = priority;
    call.text = format(fmt, args);
    vplatform::recordCall(std::move(call));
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
    vplatform::Call call;
    call.fn = "usleep";
    call.arg = static_cast<long>(us);
    vplatform::recordCall(std::move(call));
    return 0;
}

unsigned int sleep(unsigned int seconds) {
    if (!intercepts()) {
        reallySleep(static_cast<time_t>(seconds), 0);
        return 0;
    }
    vplatform::Call call;
    call.fn = "sleep";
    call.arg = static_cast<long>(seconds);
    vplatform::recordCall(std::move(call));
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
