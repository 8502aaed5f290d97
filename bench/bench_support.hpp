// Shared pieces of the benchmarks: a library back in its load state, the
// built-in server installed, and a count of the IPMI exchanges one operation
// makes, taken outside the timed loop so that the call log costs nothing there.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "gsensor.h"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensor_bench {

// The exported tables, counts and flags as they are at load.
void resetLibraryState();

// Fresh library state and the built-in two-socket server; call log off.
void installDefaultServer();

// What one run of an operation asked of the platform.
struct Exchanges {
    size_t ipmi = 0;          // the library's IPMI_DoIPMICmd calls
    size_t platformIpmi = 0;  // the platform SDR library's own reads for the sensor service
    size_t pauses = 0;        // usleep/sleep: a retry path, which a benchmark must not time
};

// Runs `op` once with the call log on and counts its platform calls; the log is
// off again afterwards.
Exchanges countExchanges(const std::function<void()> &op);

// Counts one run of `op` and publishes its exchanges with the BMC as the counters
// "ipmi" (the library's) and "platform_ipmi" (the sensor service's, through the
// SDR library); fails the benchmark when the run paused. Returns false then.
bool probe(benchmark::State &state, const std::function<void()> &op);

// Index of the active sensor called `name`, or -1. The table must be built.
int activeIndexOf(const char *name);

// Standard output sent to /dev/null while alive: some handlers print a line per
// call, which would bury the benchmark report.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved_ = -1;
};

}  // namespace gsensor_bench
