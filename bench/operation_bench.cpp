// What one call costs the host with the waits removed: a relay set, a
// read-back, Peek and Poke on the default simulated chassis, with the heap
// allocations and the driver frames of each call against the fewest the
// hardware needs.
#include <string>

#include "bench_support.h"

namespace {

using slu::bench::Allocations;

// Slots of the default simulated chassis.
constexpr int kLoadSlot = 1;   // R2401A
constexpr int kPinSlot = 13;   // R4610A

// Runs op once per iteration and reports its allocations and frames.
template <typename Op>
void PerCall(benchmark::State& state, const std::string& name, int minFrames, Op op) {
    slu::bench::WaitsRemoved clock;
    slu::bench::CountedSimulator driver;
    SLUUnit* unit = slu::bench::OpenUnit();
    int i = 0;
    op(unit, i++);  // the first call may set up what later calls reuse
    driver.Clear();
    double allocations0 = Allocations();
    for (auto _ : state) {
        int rc = op(unit, i++);
        benchmark::DoNotOptimize(rc);
        if (rc != SLU_OK) {
            state.SkipWithError(SLUErrorText(rc));
            break;
        }
    }
    double n = static_cast<double>(state.iterations());
    double allocations = Allocations() - allocations0;
    slu::bench::DriverCalls calls = driver.Calls();
    CloseSLU(unit);
    state.counters["allocs_per_op"] = allocations / n;
    state.counters["frames_per_op"] = static_cast<double>(calls.frames) / n;
    state.counters["frames_min"] = minFrames;
    state.counters["other_calls_per_op"] = static_cast<double>(calls.other) / n;
    slu::bench::Describe(state, "host cost per call, waits removed", name,
                         "allocs_per_op == 0; frames_per_op == frames_min; other_calls_per_op == 0");
}

void Register() {
    // A relay set is one frame: the shadow byte holding the relay, sent whole.
    benchmark::RegisterBenchmark("SetLoadCardSwitch", [](benchmark::State& state) {
        PerCall(state, "relay set: SetLoadCardSwitch", 1,
                [](SLUUnit* unit, int i) { return SetLoadCardSwitch(unit, kLoadSlot, 1 + i % 8, i & 1); });
    });
    benchmark::RegisterBenchmark("SetPinCardAuxRelay", [](benchmark::State& state) {
        PerCall(state, "relay set: SetPinCardAuxRelay", 1, [](SLUUnit* unit, int i) {
            return SetPinCardAuxRelay(unit, kPinSlot, static_cast<unsigned>(1 + i % 40), i & 1);
        });
    });
    // Read-backs are answered from the shadows: nothing goes to the unit.
    benchmark::RegisterBenchmark("GetLoadCardSwitch", [](benchmark::State& state) {
        PerCall(state, "read-back: GetLoadCardSwitch", 0, [](SLUUnit* unit, int i) {
            int on = 0;
            return GetLoadCardSwitch(unit, kLoadSlot, 1 + i % 8, &on);
        });
    });
    // Peek is a read frame and its reply; Poke one write frame.
    benchmark::RegisterBenchmark("Peek", [](benchmark::State& state) {
        PerCall(state, "Peek", 2, [](SLUUnit* unit, int) {
            int value = 0;
            return Peek(unit, kLoadSlot, 0, &value);
        });
    });
    benchmark::RegisterBenchmark("Poke", [](benchmark::State& state) {
        PerCall(state, "Poke", 1, [](SLUUnit* unit, int i) { return Poke(unit, kLoadSlot, 4, i & 0xFF); });
    });
}

// Registered before BENCHMARK_MAIN runs.
const bool kRegistered = (Register(), true);

}  // namespace

BENCHMARK_MAIN();
