// A management process's repeated queries, for instruction counts: the alarm-list
// poll or one sensor's detail, run warm on the built-in server with the call log
// off. bench/instruction_share.py runs it under callgrind and counts what the
// library and the platform execute inside measuredQuery() only.
//
//   gsensor_query_driver [alarms|detail] [RUNS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "gsensor.h"

namespace {

using Query = int (*)();

std::vector<uint8_t> alarmAnswer(GSENSOR_ALARM_RESPONSE_BYTES);
uint8_t detailRequest[2];
SensorInfo detailAnswer;

int alarmPoll() {
    uint32_t len = 0;
    return GetSensorsWithAlarm(&len, 0, nullptr, alarmAnswer.data());
}

int sensorDetail() {
    uint32_t len = sizeof detailRequest;
    return SensorGetInfo(&len, sizeof detailAnswer, detailRequest,
                         reinterpret_cast<uint8_t *>(&detailAnswer));
}

// The runs that are counted; kept out of line so that callgrind can name it.
__attribute__((noinline)) int measuredQuery(Query query, int runs) {
    int failures = 0;
    for (int i = 0; i < runs; ++i)
        failures += query() != STATUS_OK;
    return failures;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string which = argc > 1 ? argv[1] : "alarms";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    if ((which != "alarms" && which != "detail") || runs <= 0) {
        std::fprintf(stderr, "usage: gsensor_query_driver [alarms|detail] [RUNS]\n");
        return 2;
    }
    gsensor_bench::installDefaultServer();
    Query query = alarmPoll;
    if (which == "detail") {
        if (CreateSensorCacheTable() != 0)
            return 1;
        const int index = gsensor_bench::activeIndexOf("P1_TEMP_SENS");
        if (index < 0)
            return 1;
        detailRequest[0] = static_cast<uint8_t>(index & 0xFF);
        detailRequest[1] = static_cast<uint8_t>(index >> 8);
        query = sensorDetail;
    }
    int failures = 0;
    {
        gsensor_bench::QuietStdout quiet;  // the alarm list prints two lines a call
        // Warm: the SDR cache read and the platform's index built once.
        for (int i = 0; i < 2; ++i)
            failures += query() != STATUS_OK;
        failures += measuredQuery(query, runs);
    }
    if (failures != 0) {
        std::fprintf(stderr, "gsensor_query_driver: %d queries failed\n", failures);
        return 1;
    }
    std::printf("%d %s queries\n", runs, which.c_str());
    return 0;
}
