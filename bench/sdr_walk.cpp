// The sensor service's walk over the SDR cache (GetFirstSDR, then GetNextSDR to
// NULL): one step per record, so a walk of 511 records costs about twice one of
// 255 (the budget is 2.1 times).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "gsensor.h"

namespace {

void walkSdrCache(benchmark::State &state) {
    const auto records = static_cast<unsigned>(state.range(0));
    gsensor_bench::resetLibraryState();
    vplatform::VirtualServer server;
    for (unsigned i = 0; i < records; ++i)
        server.fullSensor("S" + std::to_string(i)).number(static_cast<uint8_t>(i)).type(0x01);
    vplatform::install(std::move(server));
    vplatform::setCallLog(false);
    if (CreateSdrCacheTable() != 0 || gw_numberOfSdrs != records) {
        state.SkipWithError("SDR cache build failed");
        return;
    }
    for (auto _ : state) {
        unsigned steps = 0;
        for (uint8_t *p = GetFirstSDR(); p != nullptr; p = GetNextSDR(p))
            ++steps;
        benchmark::DoNotOptimize(steps);
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(walkSdrCache)->Arg(255)->Arg(511);

}  // namespace
