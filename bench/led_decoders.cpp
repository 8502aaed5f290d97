// LED state word decoding, run once per LED sensor on every detail and LED
// list query: the cost of decoding every possible state word.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gsensor.h"

namespace {

using Decoder = int (*)(int, char *);

void decodeAllWords(benchmark::State &state, Decoder decoder) {
    char text[GSENSOR_TEXT_BYTES];
    for (auto _ : state) {
        for (int word = 0; word <= 0xFFFF; ++word) {
            benchmark::DoNotOptimize(decoder(word, text));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 0x10000);
}

BENCHMARK_CAPTURE(decodeAllWords, state, &OEMGetLEDState);
BENCHMARK_CAPTURE(decodeAllWords, colour, &OEMGetLEDColor);
BENCHMARK_CAPTURE(decodeAllWords, fault, &OEMGetLEDFaultState);

}  // namespace
