// The margin by which a wait's kernel sleep ends early: it follows how late
// this machine's sleeps wake, separately for short and long sleeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/wake_margin.h"

namespace slu {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kUs = 1000;

TEST(WakeMargin, LateWakesRaiseTheMarginAtOnceAndEarlyOnesLowerItSlowly) {
    CWakeMargin margin;
    EXPECT_EQ(margin.MarginNs(17 * kMs), CWakeMargin::kStartNs);
    // Sleeps of 17 ms that wake 140 us late: within a dozen waits the margin
    // covers that lateness and its guard.
    for (int i = 0; i < 12; ++i) margin.Record(17 * kMs, 140 * kUs);
    EXPECT_GE(margin.MarginNs(17 * kMs), 140 * kUs + CWakeMargin::kGuardNs - 1 * kUs);
    EXPECT_LE(margin.MarginNs(17 * kMs), 140 * kUs + CWakeMargin::kGuardNs);
    // One wake 60 us late lowers it by a little only, so that one lucky wake
    // does not make the next wait late.
    margin.Record(17 * kMs, 60 * kUs);
    EXPECT_GT(margin.MarginNs(17 * kMs), 138 * kUs + CWakeMargin::kGuardNs);
    // Many of them bring it down to what the sleeps now need.
    for (int i = 0; i < 600; ++i) margin.Record(17 * kMs, 60 * kUs);
    EXPECT_LE(margin.MarginNs(17 * kMs), 61 * kUs + CWakeMargin::kGuardNs);
    // Sleeps of another length class learnt nothing.
    EXPECT_EQ(margin.MarginNs(1 * kMs), CWakeMargin::kStartNs);
    EXPECT_EQ(margin.MarginNs(64 * kMs), CWakeMargin::kStartNs);
}

TEST(WakeMargin, StaysWithinItsBoundsAndClassesCoverEveryLength) {
    CWakeMargin margin;
    for (int i = 0; i < 2000; ++i) margin.Record(2 * kMs, 0);
    EXPECT_EQ(margin.MarginNs(2 * kMs), CWakeMargin::kMinNs);
    // A thread that lost its CPU for 50 ms raises the margin by a step only;
    // a machine whose sleeps are always that late gets the largest margin.
    margin.Record(5 * kMs, 50 * kMs);
    EXPECT_EQ(margin.MarginNs(5 * kMs), CWakeMargin::kStartNs + CWakeMargin::kMaxRiseNs);
    for (int i = 0; i < 400; ++i) margin.Record(5 * kMs, 50 * kMs);
    EXPECT_EQ(margin.MarginNs(5 * kMs), CWakeMargin::kMaxNs);
    const struct {
        std::int64_t lengthNs;
        int lengthClass;
    } cases[] = {{-1, 0},         {0, 0},         {999 * kUs, 0},  {1 * kMs, 1},       {2 * kMs - 1, 1},
                 {2 * kMs, 2},    {17 * kMs, 5},  {20 * kMs, 5},   {64 * kMs, 7},      {3600000 * kMs, 7}};
    for (const auto& c : cases) EXPECT_EQ(CWakeMargin::Class(c.lengthNs), c.lengthClass) << c.lengthNs;
}

}  // namespace
}  // namespace slu
