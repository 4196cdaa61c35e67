// The Windows settle timer: one waitable timer kept per thread behind the
// clock table's create and close, a timer of its own for a wait inside a
// wait, and absolute due times in system time.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/timing.h"

namespace slu {
namespace {

std::int64_t SystemTimeTicks() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Waits ticks on timer and checks that it took at least that long.
void ExpectWaits(void* timer, std::int64_t ticks) {
    const ClockApi& clock = SystemClock();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(clock.SetTimer(timer, -ticks));
    clock.WaitTimer(timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(ticks * 100));
}

TEST(Win32SettleTimer, EachThreadKeepsItsTimerAndAWaitInsideAWaitGetsItsOwn) {
    const ClockApi& clock = SystemClock();
    void* first = clock.CreateTimer();
    ASSERT_NE(first, nullptr);
    void* inner = clock.CreateTimer();
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, first);
    ExpectWaits(inner, 20000);
    ExpectWaits(first, 20000);
    clock.CloseTimer(inner);
    clock.CloseTimer(first);

    EXPECT_EQ(clock.CreateTimer(), first) << "the thread's timer is kept between waits";
    clock.CloseTimer(first);

    void* other = nullptr;
    std::thread([&] {
        other = clock.CreateTimer();
        ExpectWaits(other, 20000);
        clock.CloseTimer(other);
    }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, first);
}

TEST(Win32SettleTimer, AbsoluteDueTimeInTheFutureIsWaitedFor) {
    const ClockApi& clock = SystemClock();
    void* timer = clock.CreateTimer();
    ASSERT_NE(timer, nullptr);
    const std::int64_t due = SystemTimeTicks() + 30000;
    ASSERT_TRUE(clock.SetTimer(timer, due));
    clock.WaitTimer(timer);
    EXPECT_GE(SystemTimeTicks(), due);
    clock.CloseTimer(timer);
}

}  // namespace
}  // namespace slu
#endif
