// A clock whose waits return at once (after giving up the processor), for
// programs that run many thousands of calls: the fuzz targets and the thread
// test. The settle timer can be made to fail, as when the system has none.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/timing.h"

namespace slu::test {

inline std::atomic<bool>& InstantTimerFails() {
    static std::atomic<bool> fails{false};
    return fails;
}

inline const ClockApi& InstantClock() {
    static char timer;
    static const ClockApi clock = {
        [](unsigned) { std::this_thread::yield(); },
        [](unsigned* minPeriod, unsigned* maxPeriod) {
            *minPeriod = 1;
            *maxPeriod = 1000000;
            return true;
        },
        [](unsigned) {},
        [](unsigned) {},
        []() -> void* { return InstantTimerFails().load() ? nullptr : &timer; },
        [](void*, std::int64_t) { return true; },
        [](void*) { std::this_thread::yield(); },
        [](void*) {},
    };
    return clock;
}

}  // namespace slu::test
