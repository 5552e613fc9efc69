#include <benchmark/benchmark.h>

#include "VeltraneEngine/foundation/NumberText.h"

// Number texts are written into every result and report.
static void numberTextDecimal(benchmark::State& state)
{
    double value = 0.85;
    for (auto _ : state) {
        benchmark::DoNotOptimize(veltrane::numberText::decimal(value));
        value += 1e-9;
    }
}
BENCHMARK(numberTextDecimal);
