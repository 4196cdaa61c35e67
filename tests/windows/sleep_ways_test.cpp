// The choice between the settle timer's two ways of sleeping, fed with
// made-up wakes: no real waits here.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sleep_ways.h"

namespace slu {
namespace {

// Times in these tests are nanoseconds, so 100 * kUs is 100000.
constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1000 * kUs;

using Ways = CSleepWays;

// Four wakes of way, each late by lateNs, for waits of lengthNs.
void Wakes(Ways& ways, Ways::Way way, std::int64_t lengthNs, std::int64_t lateNs, int count = Ways::kFirstWakes) {
    // With the default count a way gets all its first wakes, and a further Record is treated as a
    // later one, which moves the estimate only in small steps.
    for (int i = 0; i < count; ++i) ways.Record(way, lengthNs, lateNs);
}

TEST(SleepWays, EachWayIsTriedFirstWithAWideMargin) {
    Ways ways;
    // The last argument is the wait's running number, which decides when the other way gets its
    // turn; 1, 5 and 7 in these tests keep clear of that turn.
    Ways::Choice first = ways.Choose(1 * kMs, true, 1);
    EXPECT_EQ(first.way, Ways::kTimer);
    EXPECT_EQ(first.marginNs, Ways::kUnknownNs + Ways::kGuardNs);
    // One recorded wake is enough for the timer to count as tried, so the next choice turns to the
    // delay, which still has the margin for an unknown way.
    ways.Record(Ways::kTimer, 1 * kMs, 700 * kUs);

    Ways::Choice second = ways.Choose(1 * kMs, true, 2);
    EXPECT_EQ(second.way, Ways::kDelay) << "the delay has not been tried yet";
    EXPECT_EQ(second.marginNs, Ways::kUnknownNs + Ways::kGuardNs);
}

TEST(SleepWays, TheWayThatWakesCloserToTimeIsTaken) {
    // Under wine: the timer in whole milliseconds, the delay within 100 µs.
    Ways ways;
    Wakes(ways, Ways::kTimer, 4 * kMs, 800 * kUs);
    Wakes(ways, Ways::kDelay, 4 * kMs, 100 * kUs);
    // The estimates compare as 800 µs against 100 µs, and the margin is the winner's estimate plus
    // the guard.
    Ways::Choice choice = ways.Choose(4 * kMs, true, 7);
    EXPECT_EQ(choice.way, Ways::kDelay);
    EXPECT_EQ(choice.marginNs, 100 * kUs + Ways::kGuardNs);

    // On Windows 10: the high-resolution timer within 20 µs, the delay on
    // the next millisecond tick.
    Ways windows;
    // A fresh object, because the wakes recorded above would otherwise mix into these estimates.
    Wakes(windows, Ways::kTimer, 4 * kMs, 20 * kUs);
    Wakes(windows, Ways::kDelay, 4 * kMs, 990 * kUs);
    choice = windows.Choose(4 * kMs, true, 7);
    EXPECT_EQ(choice.way, Ways::kTimer);
    // 20 µs of lateness and a guard of 15 µs; the margins written as plain numbers in the tests
    // below rest on the same guard.
    EXPECT_EQ(choice.marginNs, 35 * kUs);
}

TEST(SleepWays, EverySixtyFourthWaitTakesTheOtherWayWithAMarginAboveItsWorstWake) {
    Ways ways;
    Wakes(ways, Ways::kTimer, 4 * kMs, 800 * kUs);
    // This fifth wake raises the worst wake to 950 µs at once but the estimate by no more than
    // kMaxRiseNs, so the two differ and the margin below shows which one was used.
    ways.Record(Ways::kTimer, 4 * kMs, 950 * kUs);
    Wakes(ways, Ways::kDelay, 4 * kMs, 100 * kUs);
    ASSERT_EQ(ways.WorstNs(Ways::kTimer), 950 * kUs);
    int other = 0;
    for (unsigned n = 1; n <= 640; ++n) {
        Ways::Choice choice = ways.Choose(4 * kMs, true, n);
        if (choice.way == Ways::kTimer) {
            ++other;
            EXPECT_EQ(n % Ways::kOtherWayEvery, 0u) << n;
            EXPECT_EQ(choice.marginNs, 965 * kUs) << "the worst wake and the guard, not the estimate";
        } else {
            EXPECT_EQ(choice.marginNs, 115 * kUs);
        }
    }
    // The multiples of 64 from 64 to 640.
    EXPECT_EQ(other, 10);
}

TEST(SleepWays, AWaitTooShortForTheOtherWaysWorstWakeKeepsTheBetterWay) {
    Ways ways;
    // Worst wake 1200 µs plus the 15 µs guard makes the 1215 µs margin that the wait lengths below
    // are built from.
    Wakes(ways, Ways::kTimer, 1 * kMs, 1200 * kUs);
    Wakes(ways, Ways::kDelay, 1 * kMs, 100 * kUs);
    const unsigned turn = Ways::kOtherWayEvery;
    EXPECT_EQ(ways.Choose(1 * kMs, true, turn).way, Ways::kDelay) << "1 ms cannot hold a 1.2 ms margin";
    // One nanosecond short of the margin plus kOtherWaySleepNs, the least sleep that must remain;
    // the next call has exactly that length and gets the timer.
    EXPECT_EQ(ways.Choose(1215 * kUs + Ways::kOtherWaySleepNs - 1, true, turn).way, Ways::kDelay);
    Ways::Choice choice = ways.Choose(1215 * kUs + Ways::kOtherWaySleepNs, true, turn);
    EXPECT_EQ(choice.way, Ways::kTimer);
    EXPECT_EQ(choice.marginNs, 1215 * kUs);
}

TEST(SleepWays, WithoutTheDelayTheTimerIsAlwaysTaken) {
    Ways ways;
    Wakes(ways, Ways::kTimer, 1 * kMs, 900 * kUs);
    // Runs up to 64, where the other way would have its turn, and the delay is also still untried:
    // neither reason may select it when it is not available.
    for (unsigned n = 1; n <= 64; ++n) EXPECT_EQ(ways.Choose(1 * kMs, false, n).way, Ways::kTimer) << n;
    EXPECT_EQ(ways.Choose(1 * kMs, false, 1).marginNs, 915 * kUs);
}

TEST(SleepWays, AClassNotSeenYetBorrowsTheLargestEstimateOfThatWay) {
    Ways ways;
    Wakes(ways, Ways::kTimer, 1 * kMs, 800 * kUs);
    Wakes(ways, Ways::kTimer, 4 * kMs, 300 * kUs);
    Wakes(ways, Ways::kDelay, 1 * kMs, 100 * kUs);
    // If both lengths fell into one class, nothing would be borrowed and the checks below would
    // prove nothing.
    ASSERT_NE(Ways::Class(17 * kMs), Ways::Class(1 * kMs));
    // The larger of the timer's estimates, 800 µs and not 300 µs, plus the guard.
    EXPECT_EQ(ways.MarginNs(Ways::kTimer, 17 * kMs), 815 * kUs);
    // The delay borrows too, its 100 µs, and wins against 800 µs. Having been tried in another
    // class is enough: neither way goes back to the wide margin for an unknown one.
    EXPECT_EQ(ways.Choose(17 * kMs, true, 5).way, Ways::kDelay) << "a slow way stays slow in a new class";

    // The class's own first wake replaces what it borrowed.
    ways.Record(Ways::kTimer, 17 * kMs, 200 * kUs);
    EXPECT_EQ(ways.MarginNs(Ways::kTimer, 17 * kMs), 215 * kUs);
}

TEST(SleepWays, TheFirstWakesCountAtTheirWorstThenAStallMovesTheEstimateLittle) {
    Ways ways;
    ways.Record(Ways::kDelay, 2 * kMs, 90 * kUs);
    ways.Record(Ways::kDelay, 2 * kMs, 140 * kUs);
    ways.Record(Ways::kDelay, 2 * kMs, 100 * kUs);
    ways.Record(Ways::kDelay, 2 * kMs, 120 * kUs);
    // The worst of the four wakes, 140 µs, plus the 15 µs guard; their order and average do not
    // matter.
    EXPECT_EQ(ways.MarginNs(Ways::kDelay, 2 * kMs), 155 * kUs);

    // A thread that lost its CPU for 30 ms.
    ways.Record(Ways::kDelay, 2 * kMs, 30 * kMs);
    EXPECT_EQ(ways.MarginNs(Ways::kDelay, 2 * kMs), 155 * kUs + Ways::kMaxRiseNs);

    // Wakes in time bring it down, 1/64 of the difference each.
    ways.Record(Ways::kDelay, 2 * kMs, 84 * kUs);
    // The stall raised the estimate from 140 to 148 µs. The wake at 84 µs lowers it by (148 - 84)
    // / 64 = 1 µs to 147 µs, and the guard makes the margin 162 µs.
    EXPECT_EQ(ways.MarginNs(Ways::kDelay, 2 * kMs), 148 * kUs + 15 * kUs - (148 - 84) * kUs / 64);
}

TEST(SleepWays, MarginsStayWithinTheirBounds) {
    Ways ways;
    Wakes(ways, Ways::kTimer, 1 * kMs, 0);
    // No lateness plus the guard would be 15 µs; the lower bound applies to the finished margin,
    // guard included.
    EXPECT_EQ(ways.MarginNs(Ways::kTimer, 1 * kMs), Ways::kMinNs);
    Wakes(ways, Ways::kDelay, 1 * kMs, 50 * kMs);
    EXPECT_EQ(ways.MarginNs(Ways::kDelay, 1 * kMs), Ways::kMaxFirstNs + Ways::kGuardNs)
        << "a stall among the first wakes is capped";
    // Later wakes raise the estimate by at most kMaxRiseNs each, so it takes many of them to climb
    // from the cap on first wakes to the upper bound.
    for (int i = 0; i < 400; ++i) ways.Record(Ways::kDelay, 1 * kMs, 50 * kMs);
    EXPECT_EQ(ways.MarginNs(Ways::kDelay, 1 * kMs), Ways::kMaxNs);
    // An early wake (a timer that fires before its time) lowers, never below 0.
    Wakes(ways, Ways::kTimer, 8 * kMs, -40 * kUs);
    EXPECT_EQ(ways.MarginNs(Ways::kTimer, 8 * kMs), Ways::kMinNs);
}

}  // namespace
}  // namespace slu
