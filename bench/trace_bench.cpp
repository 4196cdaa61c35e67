// What the frame trace adds to a call: Poke (one frame, one trace line) with
// the trace off and with it on to a file, in the same run, per line, with
// the heap allocations of each traced line.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using slu::bench::Allocations;

constexpr int kBatch = 1000;

struct Batch {
    double ns = 0;
    double allocations = 0;
    std::uint64_t frames = 0;
};

Batch Pokes(SLUUnit* unit, slu::bench::CountedSimulator& driver) {
    driver.Clear();
    double allocations0 = Allocations();
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Poke(unit, 1, 4, i & 0xFF));
    Batch batch;
    batch.ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    batch.allocations = Allocations() - allocations0;
    batch.frames = driver.Calls().frames;
    return batch;
}

void PerLine(benchmark::State& state) {
    const std::string path = slu::bench::TempPath("slu_trace_bench.log");
    slu::bench::WaitsRemoved clock;
    slu::bench::CountedSimulator driver;
    SLUUnit* unit = slu::bench::OpenUnit();
    Batch off;
    Batch on;
    for (auto _ : state) {
        Batch a = Pokes(unit, driver);
        if (SLUSetTrace(path.c_str()) != SLU_OK) {
            state.SkipWithError("the trace file cannot be opened");
            break;
        }
        Batch b = Pokes(unit, driver);
        SLUSetTrace(nullptr);
        std::remove(path.c_str());
        off.ns += a.ns;
        off.frames += a.frames;
        on.ns += b.ns;
        on.frames += b.frames;
        on.allocations += b.allocations;
    }
    CloseSLU(unit);
    // Every frame is one line.
    double lines = static_cast<double>(on.frames);
    state.counters["off_ns_per_frame"] = off.ns / static_cast<double>(off.frames);
    state.counters["on_ns_per_frame"] = on.ns / lines;
    state.counters["added_ns_per_line"] = (on.ns - off.ns) / lines;
    state.counters["allocs_per_line"] = on.allocations / lines;
    slu::bench::Describe(state, "trace: off against on", "Poke, one line per frame",
                         "added_ns_per_line <= 300; allocs_per_line == 0");
}

}  // namespace

BENCHMARK(PerLine)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
