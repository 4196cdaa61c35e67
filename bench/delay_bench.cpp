// How precisely the waits land: the card's settle wait (Delay), the
// bring-up's fixed wait (Sleep) and a traced Delay, against
// std::this_thread::sleep_for for the same durations, in one run.
// Per case: median, p99 and worst overshoot (us), early returns, CPU time and
// heap allocations per wait.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cards/slot_interface.h"
#include "usb/trace.h"

namespace {

using slu::bench::Allocations;

const char kGroup[] = "waits: overshoot against sleep_for";
const char kPreciseGoals[] = "median_over_us <= 1; p99_over_us <= 30; early == 0; allocs_per_wait == 0";

// The monotonic clock read directly, as the wait itself reads it: the first
// call into the C++ library after a long sleep runs cold and would add a
// microsecond or two of its own to every figure.
double NowMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double CpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <typename Wait>
void Measure(benchmark::State& state, long long ms, Wait wait) {
    const double target = static_cast<double>(ms) * 1000.0;
    std::vector<double> overshoot;
    overshoot.reserve(static_cast<std::size_t>(state.max_iterations));
    int early = 0;
    double cpu = 0;
    double allocations = 0;
    for (auto _ : state) {
        double allocations0 = Allocations();
        double cpu0 = CpuMicros();
        double t0 = NowMicros();
        wait(ms);
        double over = NowMicros() - t0 - target;
        cpu += CpuMicros() - cpu0;
        allocations += Allocations() - allocations0;
        if (over < 0) ++early;
        overshoot.push_back(over);
    }
    std::sort(overshoot.begin(), overshoot.end());
    double n = static_cast<double>(overshoot.size());
    state.counters["median_over_us"] = overshoot[overshoot.size() / 2];
    state.counters["p99_over_us"] = overshoot[std::min(overshoot.size() - 1, overshoot.size() * 99 / 100)];
    state.counters["worst_over_us"] = overshoot.back();
    state.counters["early"] = early;
    state.counters["cpu_us_per_wait"] = cpu / n;
    state.counters["allocs_per_wait"] = allocations / n;
}

std::string Ms(long long ms) { return std::to_string(ms) + " ms"; }

void CardDelay(benchmark::State& state, long long ms) {
    slu::CDummyCard card;
    Measure(state, ms, [&](long long n) { card.Delay(static_cast<int>(n * slu::kTicksPerMs)); });
    // CPU no higher than the sleep-then-spin of the earlier release.
    slu::bench::Describe(state, kGroup, "Delay " + Ms(ms), std::string(kPreciseGoals) + "; cpu_us_per_wait <= 110");
}

void SleepFor(benchmark::State& state, long long ms) {
    Measure(state, ms, [](long long n) { std::this_thread::sleep_for(std::chrono::milliseconds(n)); });
    slu::bench::Describe(state, kGroup, "sleep_for " + Ms(ms), "");
}

void BringUpSleep(benchmark::State& state, long long ms) {
    const slu::ClockApi& clock = slu::SystemClock();
    Measure(state, ms, [&](long long n) { clock.Sleep(static_cast<unsigned>(n)); });
    slu::bench::Describe(state, kGroup, "Sleep (bring-up) " + Ms(ms), kPreciseGoals);
}

// The wait line goes to a file while the card waits.
void TracedDelay(benchmark::State& state, long long ms) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::string path = ((error ? std::filesystem::path(".") : folder) / "slu_delay_bench_trace.log").string();
    if (slu::SetTraceTarget(path.c_str()) != 0) {
        state.SkipWithError("the trace file cannot be opened");
        return;
    }
    slu::CDummyCard card;
    Measure(state, ms, [&](long long n) { card.Delay(static_cast<int>(n * slu::kTicksPerMs)); });
    slu::SetTraceTarget(nullptr);
    std::remove(path.c_str());
    slu::bench::Describe(state, kGroup, "Delay " + Ms(ms) + ", traced", kPreciseGoals);
}

void Add(const std::string& name, void (*run)(benchmark::State&, long long), long long ms) {
    benchmark::RegisterBenchmark(name.c_str(), run, ms)
        ->Iterations(200)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void Register() {
    for (long long ms : {1LL, 2LL, 5LL, 10LL, 17LL, 20LL}) {
        Add("Delay/" + Ms(ms), CardDelay, ms);
        Add("sleep_for/" + Ms(ms), SleepFor, ms);
    }
    for (long long ms : {7LL, 10LL}) Add("Sleep/" + Ms(ms), BringUpSleep, ms);
    for (long long ms : {1LL, 17LL}) Add("TracedDelay/" + Ms(ms), TracedDelay, ms);
}

// Registered before BENCHMARK_MAIN runs.
const bool kRegistered = (Register(), true);

}  // namespace

BENCHMARK_MAIN();
