// The queries a management process repeats: one sensor's detail, the alarm
// list over the whole table, and the event offset of a state word.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.hpp"
#include "gsensor.h"

namespace {

using gsensor_bench::activeIndexOf;
using gsensor_bench::installDefaultServer;
using gsensor_bench::probe;

// Detail of one sensor of the built-in server, with the table already built.
void sensorDetail(benchmark::State &state, const char *name, uint8_t sensorClass) {
    installDefaultServer();
    if (CreateSensorCacheTable() != 0) {
        state.SkipWithError("active sensor table build failed on the default server");
        return;
    }
    const int index = activeIndexOf(name);
    if (index < 0 || activeSensorTable[index].info.sensorClass != sensorClass) {
        state.SkipWithError("sensor not in the active table with the expected class");
        return;
    }
    const uint8_t req[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
    SensorInfo info;
    const auto query = [&] {
        uint32_t len = sizeof req;
        return SensorGetInfo(&len, sizeof info, req, reinterpret_cast<uint8_t *>(&info));
    };
    if (!probe(state, [&] { query(); }))
        return;
    if (query() != STATUS_OK) {
        state.SkipWithError("SensorGetInfo failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(query());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(sensorDetail, threshold, "P1_TEMP_SENS", SENSOR_CLASS_THRESHOLD)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sensorDetail, led, "SYS_HEALTH_LED", SENSOR_CLASS_OEM)
    ->Unit(benchmark::kMicrosecond);

// Every call rebuilds the table and queries each active sensor.
void alarmList(benchmark::State &state) {
    installDefaultServer();
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES);
    uint32_t len = 0;
    const auto query = [&] { return GetSensorsWithAlarm(&len, 0, nullptr, resp.data()); };
    gsensor_bench::QuietStdout quiet;  // two lines a call
    query();                           // the SDR cache, read once per process
    if (!probe(state, [&] { query(); }))
        return;
    if (query() != STATUS_OK) {
        state.SkipWithError("GetSensorsWithAlarm failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(query());
        benchmark::ClobberMemory();
    }
    state.counters["sensors"] = activeSensors;
    state.counters["alarms"] = static_cast<double>(len / sizeof(SensorInfo));
}
BENCHMARK(alarmList)->Unit(benchmark::kMicrosecond);

// MakeToEventData over every active sensor's SDR of the built-in server and a set
// of state words covering the sensor-specific rules.
void eventOffsets(benchmark::State &state) {
    installDefaultServer();
    if (CreateSensorCacheTable() != 0 || activeSensors == 0) {
        state.SkipWithError("active sensor table build failed on the default server");
        return;
    }
    static const int kStateWords[] = {0x0000, 0x0001, 0x0003, 0x0009, 0x0010, 0x0040,
                                      0x0080, 0x0481, 0x4000, 0x8000, 0x7FFF, 0xFFFF};
    const unsigned sensors = activeSensors;
    for (auto _ : state) {
        for (unsigned i = 0; i < sensors; ++i) {
            for (int word : kStateWords)
                benchmark::DoNotOptimize(MakeToEventData(activeSensorTable[i].sdr, word));
        }
    }
    state.SetItemsProcessed(state.iterations() * sensors *
                            static_cast<int64_t>(sizeof kStateWords / sizeof kStateWords[0]));
}
BENCHMARK(eventOffsets)->Unit(benchmark::kMicrosecond);

}  // namespace
