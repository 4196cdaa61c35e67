// Per-channel against batch: the same switches or relays set one call each
// and in one batch call, on the default simulated chassis with the real
// settle waits, in the same run. The wall-clock ratio of the two is what a
// station gains; its goal is the number of channels (one settle wait instead
// of one per channel), within 1 %, so the batch's frames and host cost must
// stay small beside one wait. The waits asked for alone would give the
// channel count exactly, so they are not the figure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using slu::bench::Allocations;

// Slots of the default simulated chassis.
constexpr int kW3301A = 10;
constexpr unsigned kR4610A = 13;
constexpr unsigned kR4611A = 14;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// single(unit, n, on) sets channel or relay n (1..channels) in one call;
// batch(unit, on, &writes) sets all of them in one. Each iteration sets all
// channels one by one, then flips all of them in one batch, so that every
// register of the batch changes.
template <typename Single, typename Batch>
void PerChannelVsBatch(benchmark::State& state, const char* name, int channels, int registers, Single single,
                       Batch batch) {
    slu::bench::WaitsTallied clock;
    slu::bench::CountedSimulator driver;
    SLUUnit* unit = slu::bench::OpenUnit();
    std::vector<double> perChannelMs;
    std::vector<double> batchMs;
    double batchFrames = 0;
    double batchWaits = 0;
    double allocations = 0;
    int on = 1;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int rc = SLU_OK;
        for (int n = 1; n <= channels && rc == SLU_OK; ++n) rc = single(unit, n, on);
        perChannelMs.push_back(MillisSince(t0));
        if (rc != SLU_OK) {
            state.SkipWithError(SLUErrorText(rc));
            break;
        }

        on ^= 1;
        clock.Clear();
        driver.Clear();
        double allocations0 = Allocations();
        int writes = 0;
        t0 = Clock::now();
        rc = batch(unit, on, &writes);
        double ms = MillisSince(t0);
        allocations += Allocations() - allocations0;
        batchMs.push_back(ms);
        batchFrames += static_cast<double>(driver.Calls().frames);
        batchWaits += static_cast<double>(clock.Waits());
        if (rc != SLU_OK || writes != registers) {
            state.SkipWithError(rc != SLU_OK ? SLUErrorText(rc) : "the batch wrote another number of registers");
            break;
        }
    }
    CloseSLU(unit);
    double n = static_cast<double>(state.iterations());
    double ratio = Median(perChannelMs) / Median(batchMs);
    state.counters["per_channel_ms"] = Median(perChannelMs);
    state.counters["batch_ms"] = Median(batchMs);
    state.counters["ratio"] = ratio;
    state.counters["channels"] = channels;
    state.counters["ratio_off_pct"] = std::fabs(ratio / channels - 1.0) * 100.0;
    state.counters["batch_frames"] = batchFrames / n;
    state.counters["frames_min"] = registers;
    state.counters["batch_waits"] = batchWaits / n;
    state.counters["allocs_per_batch"] = allocations / n;
    slu::bench::Describe(state, "per-channel vs batch", name,
                         "ratio_off_pct <= 1; batch_frames == frames_min; batch_waits == 1; allocs_per_batch == 0");
}

// Entries 1..count with one state, as a batch takes them.
std::vector<SLULoadSwitchEntry> Switches(int count, int on) {
    std::vector<SLULoadSwitchEntry> entries;
    for (int ch = 1; ch <= count; ++ch) entries.push_back({ch, on});
    return entries;
}

// Relays 1..count of one group of a pin card, one call each against one
// SetPinCardRelays; single(unit, relay, on) is the group's one-relay setter.
template <typename Single>
void PinRelays(benchmark::State& state, const char* name, unsigned slot, int group, unsigned bus, int count,
               int registers, Single single) {
    std::vector<SLUPinRelayEntry> entries[2];
    for (int on = 0; on < 2; ++on) {
        for (int r = 1; r <= count; ++r) entries[on].push_back({group, bus, static_cast<unsigned>(r), on});
    }
    PerChannelVsBatch(
        state, name, count, registers,
        [&](SLUUnit* unit, int r, int on) { return single(unit, static_cast<unsigned>(r), on); },
        [&](SLUUnit* unit, int on, int* writes) {
            return SetPinCardRelays(unit, slot, entries[on].data(), count, writes);
        });
}

void W3301ASwitches(benchmark::State& state) {
    const std::vector<SLULoadSwitchEntry> entries[2] = {Switches(24, 0), Switches(24, 1)};
    PerChannelVsBatch(
        state, "W3301A, 24 switches", 24, 3,
        [](SLUUnit* unit, int ch, int on) { return SetLoadCardSwitch(unit, kW3301A, ch, on); },
        [&](SLUUnit* unit, int on, int* writes) {
            return SetLoadCardSwitches(unit, kW3301A, entries[on].data(), 24, writes);
        });
}

void R4610AAux(benchmark::State& state) {
    PinRelays(state, "R4610A, 40 aux relays", kR4610A, SLU_PIN_GROUP_AUX, 0, 40, 5,
              [](SLUUnit* unit, unsigned r, int on) { return SetPinCardAuxRelay(unit, kR4610A, r, on); });
}

void R4611ARows(benchmark::State& state) {
    PinRelays(state, "R4611A, 64 analog-bus-to-row relays", kR4611A, SLU_PIN_GROUP_ABUS_TO_ROW, 1, 64, 8,
              [](SLUUnit* unit, unsigned r, int on) { return SetPinCardABusToRowRelay(unit, kR4611A, 1, r, on); });
}

}  // namespace

BENCHMARK(W3301ASwitches)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(R4610AAux)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(R4611ARows)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
