// What the benchmarks share: a count of heap allocations, a clock that
// removes the waits (and adds up what was asked for), a driver table that
// counts the calls on their way to the simulated chassis, and the goals that
// ./scripts/bench checks the figures against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/timing.h"
#include "slu/slu.h"
#include "usb/quickusb.h"

namespace slu::bench {

// Heap allocations (malloc, calloc, realloc, and so operator new) made by
// this process so far; NaN where they cannot be counted (sanitizer builds).
double Allocations();

// A clock that returns at once from every wait and adds up what the waits
// asked for. Installed for the process while it lives.
class WaitsRemoved {
public:
    WaitsRemoved();
    ~WaitsRemoved();
    WaitsRemoved(const WaitsRemoved&) = delete;
    WaitsRemoved& operator=(const WaitsRemoved&) = delete;

    // The waits asked for since the clock was installed, in microseconds.
    double RequestedMicros() const;
};

// The real clock, with the waits asked for added up on their way through.
class WaitsTallied {
public:
    WaitsTallied();
    ~WaitsTallied();
    WaitsTallied(const WaitsTallied&) = delete;
    WaitsTallied& operator=(const WaitsTallied&) = delete;

    double RequestedMicros() const;
    std::uint64_t Waits() const;
    void Clear();
};

// Driver calls seen by the counting table since the last Clear.
struct DriverCalls {
    std::uint64_t frames = 0;  // frames written and replies read
    std::uint64_t other = 0;   // open, close, settings, last-error queries, listing
};

// The default simulated chassis behind a table that counts the calls.
// Installed for the process while it lives.
class CountedSimulator {
public:
    CountedSimulator();
    ~CountedSimulator();
    CountedSimulator(const CountedSimulator&) = delete;
    CountedSimulator& operator=(const CountedSimulator&) = delete;

    DriverCalls Calls() const;
    void Clear();
};

// Opens module 0 of whatever the process talks to; aborts the run when it
// cannot, since no figure would mean anything.
SLUUnit* OpenUnit();

// Sets the rows of the report: the group and case a benchmark stands for and
// the goals its counters are held to, as "counter <= number" or
// "counter == other_counter", separated by ';'.
void Describe(benchmark::State& state, const std::string& group, const std::string& name, const std::string& goals);

}  // namespace slu::bench
