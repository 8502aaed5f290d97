// The two builds every process pays for once (and GetActiveSensors on every
// call): the SDR cache read record by record over IPMI, and the active sensor
// table built from it with the sensor service.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "gsensor.h"

namespace {

using gsensor_bench::installDefaultServer;
using gsensor_bench::probe;

void buildSdrCache(benchmark::State &state) {
    installDefaultServer();
    const auto build = [] {
        gw_numberOfSdrs = 0;  // empty: the next build reads the repository again
        return CreateSdrCacheTable();
    };
    if (!probe(state, [&] { build(); }))
        return;
    if (build() != 0 || gw_numberOfSdrs == 0) {
        state.SkipWithError("SDR cache build failed on the default server");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(build());
        benchmark::ClobberMemory();
    }
    state.counters["records"] = gw_numberOfSdrs;
    state.SetItemsProcessed(state.iterations() * gw_numberOfSdrs);
}
BENCHMARK(buildSdrCache)->Unit(benchmark::kMicrosecond);

// Over a cached repository, as a query rebuilding the table finds it.
void buildActiveSensorTable(benchmark::State &state) {
    installDefaultServer();
    uint16_t records = 0;
    if (SdrGetNumberOfEntries(&records) != 0 || records == 0) {
        state.SkipWithError("SDR cache build failed on the default server");
        return;
    }
    // Attached as the query handlers are around a build.
    CSSDAPIAttach();
    if (probe(state, [] { CreateSensorCacheTable(); })) {
        if (CreateSensorCacheTable() != 0 || activeSensors == 0) {
            state.SkipWithError("active sensor table build failed on the default server");
        } else {
            for (auto _ : state) {
                benchmark::DoNotOptimize(CreateSensorCacheTable());
                benchmark::ClobberMemory();
            }
            state.counters["sensors"] = activeSensors;
            state.SetItemsProcessed(state.iterations() * activeSensors);
        }
    }
    CSSDAPIDetach();
}
BENCHMARK(buildActiveSensorTable)->Unit(benchmark::kMicrosecond);

}  // namespace
