/*
 * Prepares library state for benchmarks and measures an operation outside the timed loop.
 * Installing the server resets the library first; a probe then runs the operation once with the
 * platform's shared call log on and publishes the counts. Silencing output redirects the
 * process-wide descriptor, not just one stream.
 */
#include "bench_support.hpp"

#include "library_reset.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace gsensor_bench {

void resetLibraryState() {
    gsensor_testing::resetLibraryState();
}

void installDefaultServer() {
    resetLibraryState();
    vplatform::reset();
    vplatform::install(vplatform::VirtualServer::defaultServer());
    vplatform::setCallLog(false);
}

Exchanges countExchanges(const std::function<void()> &op) {
    vplatform::setCallLog(true);
    vplatform::clearCalls();
    op();
    Exchanges e;
    e.ipmi = vplatform::callsOf(vplatform::Fn::IPMI_DoIPMICmd).size();
    e.platformIpmi = vplatform::callsOf(vplatform::Fn::sdrlib_IPMI).size();
    e.pauses = vplatform::pauses().size();
    vplatform::clearCalls();
    vplatform::setCallLog(false);
    return e;
}

bool probe(benchmark::State &state, const std::function<void()> &op) {
    const Exchanges e = countExchanges(op);
    // Any pause rejects the run before a counter is published, so callers must return without
    // timing when this yields false.
    if (e.pauses != 0) {
        state.SkipWithError("the operation paused (retry path); not timed");
        return false;
    }
    state.counters["ipmi"] = benchmark::Counter(static_cast<double>(e.ipmi));
    state.counters["platform_ipmi"] = benchmark::Counter(static_cast<double>(e.platformIpmi));
    return true;
}

int activeIndexOf(const char *name) {
    for (unsigned i = 0; i < activeSensors; ++i) {
        // Bounded by the 64-byte field, so a name that fills it without a terminator is not read
        // past.
        if (std::strncmp(activeTable[i].name, name, sizeof activeTable[i].name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QuietStdout::QuietStdout() {
    // Text buffered earlier must leave now, or it would end up in /dev/null.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

QuietStdout::~QuietStdout() {
    // Drains text buffered while silenced into /dev/null before the saved descriptor returns.
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
}

}  // namespace gsensor_bench
