// The real settle wait on this platform: never early, and the thread's timer
// slack is as it was afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "cards/slot_interface.h"
#include "platform/timing.h"

namespace slu {
namespace {

TEST(SystemDelay, NeverReturnsBeforeItsTime) {
    CDummyCard card;
    for (int ticks : {1, 500, 10000, 25000}) {
        SCOPED_TRACE(ticks);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(card.Delay(ticks), 0);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::nanoseconds(static_cast<long long>(ticks) * 100));
    }
    EXPECT_EQ(card.Delay(0), 0);
    EXPECT_EQ(card.Delay(-10000), 0);
}

TEST(SystemDelay, SleepNeverReturnsBeforeItsTime) {
    auto start = std::chrono::steady_clock::now();
    SystemClock().Sleep(3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

TEST(SystemDelay, AbsoluteDueTimesInThePastFireAtOnce) {
    const ClockApi& clock = SystemClock();
    void* timer = clock.CreateTimer();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(clock.SetTimer(timer, 5));
    clock.WaitTimer(timer);
    // The shortest relative wait there is.
    ASSERT_TRUE(clock.SetTimer(timer, -1));
    clock.WaitTimer(timer);
    clock.CloseTimer(timer);
}

// More timers at once than the platform keeps ready: each still waits its
// own time, and every one can be closed.
TEST(SystemDelay, ManyTimersAtOnceEachKeepTheirOwnDueTime) {
    const ClockApi& clock = SystemClock();
    std::vector<void*> timers;
    for (int n = 0; n < 100; ++n) {
        void* timer = clock.CreateTimer();
        ASSERT_NE(timer, nullptr) << n;
        for (void* other : timers) ASSERT_NE(timer, other) << n;
        timers.push_back(timer);
    }
    auto start = std::chrono::steady_clock::now();
    // The first timer is due after 100 us, each later one 1 us sooner: were
    // they to share a due time, the first would fire after 1 us.
    for (std::size_t n = 0; n < timers.size(); ++n) {
        ASSERT_TRUE(clock.SetTimer(timers[n], -10 * static_cast<std::int64_t>(timers.size() - n)));
    }
    clock.WaitTimer(timers.front());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(100));
    for (void* timer : timers) clock.CloseTimer(timer);
    // Closed timers are handed out again.
    void* again = clock.CreateTimer();
    ASSERT_NE(again, nullptr);
    clock.CloseTimer(again);
}

#if defined(__linux__)
TEST(SystemDelay, GivesTheThreadsTimerSlackBack) {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 50000UL, 0, 0, 0), 0);
    CDummyCard card;
    EXPECT_EQ(card.Delay(2000), 0);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 50000);
}
#endif

}  // namespace
}  // namespace slu
