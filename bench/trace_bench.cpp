// What the frame trace adds to a call: Poke (one frame, one line) and Peek
// (two frames, two lines) with the trace off and with it on to a file, in the
// same run, per line, with the heap allocations of each traced line. The
// traced run ends with the trace switched off, so that closing the file (and
// cutting it to its length) counts as well.
// And what it adds to a call that waits: a pin card's relay set, whose 1-ms
// settle wait runs on the real clock, untraced and traced, as the time over
// the settle. What the trace may add is the set's write line, which comes
// before the wait and costs what a line costs right after a wait (its code
// and data gone cold: line_after_wait_us); its wait line is written while
// the timer runs, and nothing when the call returns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "cards/slot_interface.h"
#include "usb/trace.h"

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

// The first slot whose card is a pin matrix card that settles in 1 ms; 0 when
// the simulated chassis has none.
int PinCardSlotOf1Ms(SLUUnit* unit) {
    for (int slot = 1; slot <= 21; ++slot) {
        SLUCardCapabilities caps = {};
        caps.size = sizeof caps;
        if (GetSlotCardCapabilities(unit, slot, &caps) == SLU_OK && caps.kind == SLU_CARD_KIND_PIN &&
            caps.settleTicks == 10000 && caps.auxRelays > 0) {
            return slot;
        }
    }
    return 0;
}

// Appends to over the time of each of n relay sets over its settle wait, in
// microseconds; over has the room already, so that the heap is left alone.
void OverSettle(SLUUnit* unit, int slot, int n, double settleUs, std::vector<double>* over) {
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(SetPinCardAuxRelay(unit, static_cast<unsigned>(slot), 1, i & 1));
        over->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() - settleUs);
    }
}

double Median(std::vector<double>* values) {
    if (values->empty()) return 0;
    std::sort(values->begin(), values->end());
    return (*values)[values->size() / 2];
}

// Appends to lines the time of each of n lines, each made right after a
// 1-ms wait as a set's write line is.
void LinesAfterAWait(int n, std::vector<double>* lines) {
    slu::CDummyCard card;
    const unsigned char frame[8] = {0x0A, 0x08, 0x06, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < n; ++i) {
        card.Delay(10000);
        auto t0 = Clock::now();
        slu::TraceWrite("QUSB-0", frame, sizeof frame, 1);
        lines->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

// A set with its 1-ms settle wait, untraced and traced to a file, in rounds
// of each: the median time over the settle of each, what the trace adds, and
// what one line made after a wait costs.
void SettledSet(benchmark::State& state) {
    constexpr int kSets = 100;
    const std::string path = TracePath();
    slu::bench::WaitsTallied clock;
    if (SLUSetBackend("sim") != SLU_OK) {
        state.SkipWithError("the simulated chassis cannot be chosen");
        return;
    }
    SLUUnit* unit = slu::bench::OpenUnit();
    int slot = PinCardSlotOf1Ms(unit);
    if (slot == 0) {
        CloseSLU(unit);
        state.SkipWithError("the simulated chassis has no pin card that settles in 1 ms");
        return;
    }
    std::vector<double> off;
    std::vector<double> on;
    std::vector<double> lines;
    off.reserve(static_cast<std::size_t>(state.max_iterations) * kSets);
    on.reserve(static_cast<std::size_t>(state.max_iterations) * kSets);
    lines.reserve(static_cast<std::size_t>(state.max_iterations) * kSets);
    double allocations = 0;
    for (auto _ : state) {
        OverSettle(unit, slot, kSets, 1000.0, &off);
        if (SLUSetTrace(path.c_str()) != SLU_OK) {
            state.SkipWithError("the trace file cannot be opened");
            break;
        }
        double allocations0 = Allocations();
        OverSettle(unit, slot, kSets, 1000.0, &on);
        allocations += Allocations() - allocations0;
        LinesAfterAWait(kSets, &lines);
        SLUSetTrace(nullptr);
        std::remove(path.c_str());
    }
    CloseSLU(unit);
    double sets = static_cast<double>(on.size());
    double untraced = Median(&off);
    double traced = Median(&on);
    double line = Median(&lines);
    state.counters["untraced_over_us"] = untraced;
    state.counters["traced_over_us"] = traced;
    state.counters["added_us"] = traced - untraced;
    state.counters["line_after_wait_us"] = line;
    state.counters["allocs_per_set"] = sets > 0 ? allocations / sets : 0;
    slu::bench::Describe(state, "trace: off against on", "pin relay set, 1-ms settle, over the settle",
                         "added_us <= 1.5; allocs_per_set == 0");
}

}  // namespace

BENCHMARK(SettledSet)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PokeLine)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PeekLines)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
