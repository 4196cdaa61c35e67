// The settle wait on Windows beside Sleep and sleep_for, built against the
// small benchmark header of bench/compat (Google Benchmark has no mingw
// package); the Linux programs of bench/ need glibc.
// How precisely the settle wait lands: the card's Delay against
// std::this_thread::sleep_for and the plain Windows Sleep for the same
// durations, in one run. Reported per case: median, 99th percentile and
// worst overshoot (µs), early returns, and CPU time per wait (µs); then, for
// each duration, whether the settle wait meets its goals: a 99th
// percentile no worse than Sleep's, at most 200 µs of CPU a wait and a
// median overshoot of at most 20 µs.
//
// The CPU time is the thread's, read before and after the 1000 waits of a
// case: wine keeps it in 10-ms ticks (Windows in scheduler ticks), which over
// a case is within 10 µs a wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <utility>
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

struct Figures {
    double median;
    double p99;
    double cpu;
};

// The figures of each case: (way, milliseconds).
std::map<std::pair<std::string, long long>, Figures>& Results() {
    static std::map<std::pair<std::string, long long>, Figures> results;
    return results;
}

template <typename Wait>
void Measure(benchmark::State& state, const char* way, Wait wait) {
    const auto target = std::chrono::microseconds(state.range(0) * 1000);
    std::vector<double> overshoot;
    overshoot.reserve(static_cast<std::size_t>(state.iterations()));
    int early = 0;
    // Once for the whole case: reading the thread's times costs CPU of its
    // own (under wine a read of /proc), which per wait would count in.
    const double cpu0 = CpuMicros();
    for (auto _ : state) {
        auto t0 = Clock::now();
        wait(state.range(0));
        auto elapsed = Clock::now() - t0;
        double over = std::chrono::duration<double, std::micro>(elapsed - target).count();
        if (over < 0) ++early;
        overshoot.push_back(over);
    }
    const double cpu = CpuMicros() - cpu0;
    std::sort(overshoot.begin(), overshoot.end());
    state.counters["median_over_us"] = overshoot[overshoot.size() / 2];
    state.counters["p99_over_us"] = overshoot[std::min(overshoot.size() - 1, overshoot.size() * 99 / 100)];
    state.counters["worst_over_us"] = overshoot.back();
    state.counters["early"] = early;
    state.counters["cpu_us_per_wait"] = cpu / static_cast<double>(overshoot.size());
    Results()[{way, state.range(0)}] = {state.counters["median_over_us"], state.counters["p99_over_us"],
                                        state.counters["cpu_us_per_wait"]};
}

void BM_CardDelay(benchmark::State& state) {
    slu::CDummyCard card;
    Measure(state, "delay", [&](long long ms) { card.Delay(static_cast<int>(ms * slu::kTicksPerMs)); });
}

void BM_SleepFor(benchmark::State& state) {
    Measure(state, "sleep_for", [](long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

#if defined(_WIN32)
// The plain Windows Sleep, for the same durations, beside the card's Delay.
void BM_WindowsSleep(benchmark::State& state) {
    Measure(state, "Sleep", [](long long ms) { ::Sleep(static_cast<DWORD>(ms)); });
}
#endif

BENCHMARK(BM_CardDelay)->Arg(1)->Arg(4)->Arg(17)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepFor)->Arg(1)->Arg(4)->Arg(17)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
#if defined(_WIN32)
BENCHMARK(BM_WindowsSleep)->Arg(1)->Arg(4)->Arg(17)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// The settle wait's goals, for each duration that both it and Sleep ran.
void PrintGoals() {
    const auto& results = Results();
    bool any = false;
    for (long long ms : {1LL, 4LL, 17LL}) {
        auto delay = results.find({"delay", ms});
        auto sleep = results.find({"Sleep", ms});
        if (delay == results.end() || sleep == results.end()) continue;
        if (!any) std::printf("\nsettle wait against its goals (p99 <= Sleep's p99, CPU <= 200 us a wait, median <= 20 us):\n");
        any = true;
        const Figures& d = delay->second;
        const bool met = d.p99 <= sleep->second.p99 && d.cpu <= 200 && d.median <= 20;
        std::printf("  %2lld ms: p99 %7.1f us (Sleep %7.1f us), CPU %6.1f us a wait, median %5.1f us: %s\n", ms, d.p99,
                    sleep->second.p99, d.cpu, d.median, met ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rc = ::benchmark::internal::Main(argc, argv);
    if (rc == 0) PrintGoals();
    return rc;
}
