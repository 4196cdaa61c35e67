// The real settle wait on this platform: never early, and the thread's timer
// slack is as it was afterwards.
#include <gtest/gtest.h>

#include <chrono>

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
