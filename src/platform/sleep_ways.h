// Which of two ways of sleeping the Windows settle timer takes for the long
// part of a wait, and how early it must wake to spin the rest on the
// performance counter.
//
// The two ways wake with very different precision depending on the system:
// a high-resolution waitable timer is the precise one on Windows 10 (1803
// on), where NtDelayExecution wakes on the next scheduler tick; on older
// systems both wake on the tick; under wine the timer is served by the
// wine server in whole milliseconds while NtDelayExecution sleeps within
// the process to a few tens of microseconds. So neither is right
// everywhere: each way learns, for each length class, a high quantile of
// how late it wakes (as CWakeMargin does on POSIX), and a wait takes the
// way whose margin is smaller. Every 64th wait takes the other way, so that
// a change of the system is noticed, but only with a margin above the
// latest that way has ever woken, and only when the wait is long enough for
// that: trying the slower way never costs a wait its deadline. A way never
// tried is tried with a wide margin first. A class that has not seen a way
// yet borrows the largest estimate of that way's other classes, so that a
// way found slow in one class is not taken as fast in the next.
//
// Process-wide: how late a way wakes is a property of the system, and a
// thread that comes and goes (a test executive's worker) should not have
// to learn it again.
#pragma once

#include <atomic>
#include <cstdint>

namespace slu {

class CSleepWays {
public:
    enum Way { kTimer = 0, kDelay = 1, kWays = 2 };

    static constexpr std::int64_t kUnknownNs = 500000;    // the estimate of a way never tried
    static constexpr std::int64_t kGuardNs = 15000;       // above the estimate
    static constexpr std::int64_t kMinNs = 30000;
    static constexpr std::int64_t kMaxNs = 2000000;
    static constexpr std::int64_t kMaxRiseNs = 8000;      // per late wake, once past the first wakes
    static constexpr int kFirstWakes = 4;                 // taken at their worst, uncapped
    static constexpr std::int64_t kMaxFirstNs = 1500000;  // but no further than this
    static constexpr unsigned kOtherWayEvery = 64;
    static constexpr std::int64_t kOtherWaySleepNs = 100000;  // the least sleep worth trying the other way with
    static constexpr int kClasses = 8;  // waits up to 1 ms, 2 ms, 4 ms, ... 64 ms and longer

    struct Choice {
        Way way;
        std::int64_t marginNs;
    };

    CSleepWays() {
        for (auto& way : m_ways) {
            for (auto& late : way.lateNs) late.store(0, std::memory_order_relaxed);
            for (auto& seen : way.seen) seen.store(0, std::memory_order_relaxed);
            way.worstNs.store(0, std::memory_order_relaxed);
        }
    }

    // The way and margin for a wait of lengthNs; waitNumber counts the
    // process's waits. Without the delay, always the timer.
    Choice Choose(std::int64_t lengthNs, bool delayAvailable, unsigned waitNumber) const {
        const int c = Class(lengthNs);
        if (!delayAvailable) return {kTimer, MarginNs(kTimer, c)};
        if (!Tried(kTimer)) return {kTimer, MarginNs(kTimer, c)};
        if (!Tried(kDelay)) return {kDelay, MarginNs(kDelay, c)};
        const std::int64_t timer = MarginNs(kTimer, c);
        const std::int64_t delay = MarginNs(kDelay, c);
        const Way best = timer <= delay ? kTimer : kDelay;
        if (waitNumber % kOtherWayEvery == 0) {
            const Way other = best == kTimer ? kDelay : kTimer;
            const std::int64_t safe = WorstNs(other) + kGuardNs;
            if (lengthNs >= safe + kOtherWaySleepNs) return {other, safe};
        }
        return {best, best == kTimer ? timer : delay};
    }

    // A sleep of way, for a wait of lengthNs, woke lateNs after the time
    // asked for (negative: early).
    void Record(Way way, std::int64_t lengthNs, std::int64_t lateNs) {
        Ways& w = m_ways[way];
        const int c = Class(lengthNs);
        const int seen = w.seen[c].load(std::memory_order_relaxed);
        const std::int64_t was = seen == 0 ? Borrowed(way, c) : w.lateNs[c].load(std::memory_order_relaxed);
        std::int64_t now;
        if (seen < kFirstWakes) {
            // The first wakes of a class are taken at their worst; a class
            // that borrowed may also come down to what it sees itself.
            now = seen == 0 ? lateNs : (lateNs > was ? lateNs : was);
            if (now > kMaxFirstNs) now = kMaxFirstNs;
        } else if (lateNs > was) {
            const std::int64_t rise = (lateNs - was) / 2;
            now = was + (rise < kMaxRiseNs ? rise : kMaxRiseNs);
        } else {
            now = was - (was - lateNs) / 64;
        }
        if (now < 0) now = 0;
        // Two threads may learn at once; either result is a fair estimate.
        w.lateNs[c].store(now, std::memory_order_relaxed);
        if (seen < kFirstWakes) w.seen[c].store(seen + 1, std::memory_order_relaxed);
        if (lateNs > w.worstNs.load(std::memory_order_relaxed)) w.worstNs.store(lateNs, std::memory_order_relaxed);
    }

    // The latest a sleep of way has woken in this process (0: never late or
    // never tried).
    std::int64_t WorstNs(Way way) const { return m_ways[way].worstNs.load(std::memory_order_relaxed); }

    // How long before the deadline a sleep of way should end, for a wait of
    // lengthNs.
    std::int64_t MarginNs(Way way, std::int64_t lengthNs) const { return MarginNs(way, Class(lengthNs)); }

    bool Tried(Way way) const {
        for (const auto& seen : m_ways[way].seen) {
            if (seen.load(std::memory_order_relaxed) > 0) return true;
        }
        return false;
    }

    static int Class(std::int64_t lengthNs) {
        int c = 0;
        for (std::int64_t ms = lengthNs / 1000000; ms >= 1 && c < kClasses - 1; ms >>= 1) ++c;
        return c;
    }

private:
    struct Ways {
        std::atomic<std::int64_t> lateNs[kClasses];
        std::atomic<int> seen[kClasses];  // wakes seen, counted up to kFirstWakes
        std::atomic<std::int64_t> worstNs;
    };

    std::int64_t MarginNs(Way way, int c) const {
        const std::int64_t late = m_ways[way].seen[c].load(std::memory_order_relaxed) > 0
                                      ? m_ways[way].lateNs[c].load(std::memory_order_relaxed)
                                      : Borrowed(way, c);
        const std::int64_t margin = late + kGuardNs;
        return margin < kMinNs ? kMinNs : margin > kMaxNs ? kMaxNs : margin;
    }

    // The estimate of a class that has not seen the way: the largest of
    // the classes that have, or kUnknownNs.
    std::int64_t Borrowed(Way way, int c) const {
        std::int64_t largest = -1;
        for (int other = 0; other < kClasses; ++other) {
            if (other == c || m_ways[way].seen[other].load(std::memory_order_relaxed) == 0) continue;
            const std::int64_t late = m_ways[way].lateNs[other].load(std::memory_order_relaxed);
            if (late > largest) largest = late;
        }
        return largest < 0 ? kUnknownNs : largest;
    }

    Ways m_ways[kWays];
};

}  // namespace slu
