// What the frame trace adds to a call: Poke (one frame, one line) and Peek
// (two frames, two lines) with the trace off and with it on to a file, in the
// same run, per line, with the heap allocations of each traced line. The
// traced run ends with the trace switched off, so that the writes of the
// last batch count as well.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using slu::bench::Allocations;

constexpr int kCalls = 10000;

struct Batch {
    double ns = 0;
    double allocations = 0;
    std::uint64_t frames = 0;
};

// The trace file, in the system's folder for temporary files.
std::string TracePath() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = ".";
    return (folder / "slu_trace_bench.log").string();
}

template <typename Call>
Batch Calls(slu::bench::CountedSimulator& driver, const char* traceTarget, Call call) {
    if (traceTarget != nullptr && SLUSetTrace(traceTarget) != SLU_OK) return Batch{-1, 0, 0};
    driver.Clear();
    double allocations0 = Allocations();
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) call(i);
    if (traceTarget != nullptr) SLUSetTrace(nullptr);
    Batch batch;
    batch.ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    batch.allocations = Allocations() - allocations0;
    batch.frames = driver.Calls().frames;
    return batch;
}

// Every frame is one line: a written frame and a reply read.
template <typename Call>
void OffAgainstOn(benchmark::State& state, const std::string& name, Call call) {
    const std::string path = TracePath();
    slu::bench::WaitsRemoved clock;
    slu::bench::CountedSimulator driver;
    SLUUnit* unit = slu::bench::OpenUnit();
    Batch off;
    Batch on;
    for (auto _ : state) {
        Batch a = Calls(driver, nullptr, [&](int i) { call(unit, i); });
        Batch b = Calls(driver, path.c_str(), [&](int i) { call(unit, i); });
        std::remove(path.c_str());
        if (b.ns < 0) {
            state.SkipWithError("the trace file cannot be opened");
            break;
        }
        off.ns += a.ns;
        off.frames += a.frames;
        on.ns += b.ns;
        on.frames += b.frames;
        on.allocations += b.allocations;
    }
    CloseSLU(unit);
    double lines = static_cast<double>(on.frames);
    state.counters["off_ns_per_frame"] = off.ns / static_cast<double>(off.frames);
    state.counters["on_ns_per_frame"] = on.ns / lines;
    state.counters["added_ns_per_line"] = (on.ns - off.ns) / lines;
    state.counters["allocs_per_line"] = on.allocations / lines;
    slu::bench::Describe(state, "trace: off against on", name, "added_ns_per_line <= 300; allocs_per_line == 0");
}

void PokeLine(benchmark::State& state) {
    OffAgainstOn(state, "Poke, one line per frame",
                 [](SLUUnit* unit, int i) { benchmark::DoNotOptimize(Poke(unit, 1, 4, i & 0xFF)); });
}

void PeekLines(benchmark::State& state) {
    OffAgainstOn(state, "Peek, a line per frame and reply", [](SLUUnit* unit, int) {
        int value = -1;
        benchmark::DoNotOptimize(Peek(unit, 1, 0, &value));
    });
}

}  // namespace

BENCHMARK(PokeLine)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PeekLines)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
