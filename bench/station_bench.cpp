// What the station's rules cost a write: the same call, a Poke of the
// R2401A's switch register (slot 1 of the default simulated chassis, waits
// removed) that closes switch 5 and opens 6, then the other way round,
// without a station file and with one of 100 rules, every one of them on
// both switches, so that each call closes an element of all 100 and checks
// them all. The difference is the checks' cost; its goal is 1 us a call. Without a station
// file a write pays one pointer test, which no clock resolves: the figure
// without a station is there to compare with the other benchmarks' calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 4000;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 100 rules, each on the two switches the calls swap: never either of them
// with aux relay N of slot 13, and at most one of them and power switch K on;
// none of them does the swapping break.
std::string HundredRules() {
    std::string text = "[slots]\n1 = \"R2401A\"\n13 = \"R4610A\"\n";
    for (int slot : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}) text += std::to_string(slot) + " = \"any\"\n";
    for (int r = 0; r < 100; ++r) {
        int k = r % 8 + 1;
        text += "[rules.r" + std::to_string(r) + "]\n";
        if (r % 2 == 0) {
            text += "never = [[\"1/switch/5\", \"1/switch/6\"], \"13/aux/" + std::to_string(r % 40 + 1) + "\"]\n";
        } else {
            text += "exclusive = [\"1/switch/5\", \"1/switch/6\", \"1/power/" + std::to_string(k) + "\"]\n";
        }
    }
    return text;
}

// Microseconds a call, over kCalls calls on a unit opened under station.
double MicrosPerCall(const char* station) {
    if (SLUSetStation(station) != SLU_OK) return -1;
    SLUUnit* unit = slu::bench::OpenUnit();
    int rc = SLU_OK;
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls && rc == SLU_OK; ++i) rc = Poke(unit, 1, 4, i % 2 == 0 ? 0x10 : 0x20);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
    CloseSLU(unit);
    SLUSetStation(nullptr);
    return rc == SLU_OK ? us : -1;
}

void WriteUnderHundredRules(benchmark::State& state) {
    slu::bench::WaitsRemoved clock;
    slu::bench::CountedSimulator driver;
    std::string path = "station_bench.toml";
    std::ofstream(path) << HundredRules();
    std::vector<double> without, with;
    for (auto _ : state) {
        double a = MicrosPerCall(nullptr);
        double b = MicrosPerCall(path.c_str());
        if (a < 0 || b < 0) {
            state.SkipWithError("a call failed");
            break;
        }
        without.push_back(a);
        with.push_back(b);
    }
    std::remove(path.c_str());
    if (without.empty()) return;
    state.counters["us_no_station"] = Median(without);
    state.counters["us_100_rules"] = Median(with);
    state.counters["rules_added_us"] = std::max(0.0, Median(with) - Median(without));
    slu::bench::Describe(state, "station rules", "a write, 100 rules", "rules_added_us <= 1");
}

}  // namespace

BENCHMARK(WriteUnderHundredRules)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
