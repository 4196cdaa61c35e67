// The bring-up of the default simulated chassis (InitSLU) against its floor:
// the fixed waits of the bring-up plus the settle waits of its cards, added
// up as the library asks for them. Also what the bring-up costs the host
// with the waits removed.
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

void HostCost(benchmark::State& state) {
    slu::bench::WaitsRemoved clock;
    slu::bench::CountedSimulator driver;
    double floor = 0;
    for (auto _ : state) {
        double requested0 = clock.RequestedMicros();
        SLUUnit* unit = slu::bench::OpenUnit();
        floor = clock.RequestedMicros() - requested0;
        state.PauseTiming();
        CloseSLU(unit);
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = floor / 1e3;
    state.counters["frames"] = static_cast<double>(driver.Calls().frames) / static_cast<double>(state.iterations());
    slu::bench::Describe(state, "bring-up against its floor", "InitSLU, waits removed", "");
}

void RealWaits(benchmark::State& state) {
    slu::bench::WaitsTallied clock;
    slu::bench::CountedSimulator driver;
    std::vector<double> over;
    double floor = 0;
    std::uint64_t waits = 0;
    for (auto _ : state) {
        clock.Clear();
        auto t0 = Clock::now();
        SLUUnit* unit = slu::bench::OpenUnit();
        double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        state.PauseTiming();
        floor = clock.RequestedMicros();
        waits = clock.Waits();
        over.push_back(elapsed - floor);
        CloseSLU(unit);
        state.ResumeTiming();
    }
    std::sort(over.begin(), over.end());
    double median = over[over.size() / 2];
    state.counters["floor_ms"] = floor / 1e3;
    state.counters["median_over_us"] = median;
    state.counters["worst_over_us"] = over.back();
    state.counters["waits"] = static_cast<double>(waits);
    state.counters["median_over_pct"] = median / floor * 100.0;
    slu::bench::Describe(state, "bring-up against its floor", "InitSLU", "median_over_pct <= 0.05");
}

}  // namespace

BENCHMARK(HostCost)->Unit(benchmark::kMicrosecond);
BENCHMARK(RealWaits)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
