// Reading the app clock against reading the system clock directly, in the same run. The probe code
// reads the clock per received chunk, so the app clock must cost about what the bare clock costs.
// Goal: nowMSecs() at most 2x QDateTime::currentMSecsSinceEpoch().
#include "platform/Clock.h"

#include <QDateTime>
#include <benchmark/benchmark.h>

namespace {

void BM_SystemMSecs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QDateTime::currentMSecsSinceEpoch());
}
BENCHMARK(BM_SystemMSecs);

void BM_ClockNowMSecs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::clock::nowMSecs());
}
BENCHMARK(BM_ClockNowMSecs);

void BM_SystemDateTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QDateTime::currentDateTime());
}
BENCHMARK(BM_SystemDateTime);

void BM_ClockNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::clock::now());
}
BENCHMARK(BM_ClockNow);

}  // namespace

BENCHMARK_MAIN();
