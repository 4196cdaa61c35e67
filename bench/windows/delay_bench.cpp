// The settle wait on Windows beside Sleep and sleep_for, built against the
// small benchmark header of bench/compat (Google Benchmark has no mingw
// package); the Linux programs of bench/ need glibc.
// How precisely the settle wait lands: the card's Delay against
// std::this_thread::sleep_for for the same durations, in one run.
// Reported per case: median and worst overshoot (µs), early returns, and CPU
// time per wait (µs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "cards/slot_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <typename Wait>
void Measure(benchmark::State& state, Wait wait) {
    const auto target = std::chrono::microseconds(state.range(0) * 1000);
    std::vector<double> overshoot;
    int early = 0;
    double cpu = 0;
    for (auto _ : state) {
        double cpu0 = CpuMicros();
        auto t0 = Clock::now();
        wait(state.range(0));
        auto elapsed = Clock::now() - t0;
        cpu += CpuMicros() - cpu0;
        double over = std::chrono::duration<double, std::micro>(elapsed - target).count();
        if (over < 0) ++early;
        overshoot.push_back(over);
    }
    std::sort(overshoot.begin(), overshoot.end());
    state.counters["median_over_us"] = overshoot[overshoot.size() / 2];
    state.counters["p99_over_us"] = overshoot[std::min(overshoot.size() - 1, overshoot.size() * 99 / 100)];
    state.counters["worst_over_us"] = overshoot.back();
    state.counters["early"] = early;
    state.counters["cpu_us_per_wait"] = cpu / static_cast<double>(overshoot.size());
}

void BM_CardDelay(benchmark::State& state) {
    slu::CDummyCard card;
    Measure(state, [&](long long ms) { card.Delay(static_cast<int>(ms * slu::kTicksPerMs)); });
}

void BM_SleepFor(benchmark::State& state) {
    Measure(state, [](long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

#if defined(_WIN32)
// The plain Windows Sleep, for the same durations, beside the card's Delay.
void BM_WindowsSleep(benchmark::State& state) {
    Measure(state, [](long long ms) { ::Sleep(static_cast<DWORD>(ms)); });
}
#endif

}  // namespace

BENCHMARK(BM_CardDelay)->Arg(1)->Arg(4)->Arg(17)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepFor)->Arg(1)->Arg(4)->Arg(17)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
#if defined(_WIN32)
BENCHMARK(BM_WindowsSleep)->Arg(1)->Arg(4)->Arg(17)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
