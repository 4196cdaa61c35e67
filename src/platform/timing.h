// The waits of the library: the fixed sleeps of the bring-up and the settle
// timer of the cards. They go through one table so that tests can record them
// instead of waiting.
#pragma once

#include <cstdint>

namespace slu {

struct ClockApi {
    // Blocks the calling thread for ms milliseconds.
    void (*Sleep)(unsigned ms);
    // Minimum and maximum timer period in milliseconds; false when unknown.
    bool (*GetTimerCaps)(unsigned* minPeriod, unsigned* maxPeriod);
    // Raise and give back the system timer resolution (paired, may nest).
    void (*BeginPeriod)(unsigned ms);
    void (*EndPeriod)(unsigned ms);
    // A one-shot timer; null when it cannot be had.
    void* (*CreateTimer)();
    // Arms the timer. A negative due time is relative, in 100-ns ticks; zero
    // or a positive one is an absolute time in 100-ns ticks since 1601-01-01
    // (so a small positive value lies in the past). False on failure.
    bool (*SetTimer)(void* timer, std::int64_t dueTime);
    // Blocks until the armed timer has expired; never returns early.
    void (*WaitTimer)(void* timer);
    void (*CloseTimer)(void* timer);
};

// The clock of the platform: real waits.
const ClockApi& SystemClock();

// The clock the library uses; the system clock unless a test installed
// another one.
const ClockApi& CurrentClock();

// Installs a clock for the whole process; null puts the system clock back.
void InstallClock(const ClockApi* clock);

// Hears of every settle wait of a card before it starts: the card's slot and
// the wait in 100-ns ticks. The trace listens while it is on.
using WaitListener = void (*)(int slot, int ticks) noexcept;
void SetWaitListener(WaitListener listener);
// Tells the listener, if there is one, of a wait.
void ReportWait(int slot, int ticks);

}  // namespace slu
