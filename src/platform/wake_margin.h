// How early a kernel sleep must end so that the spin after it still starts
// before the deadline. How late the kernel wakes us grows with the length of
// the sleep (on a virtual machine from about 40 us after 1 ms to over 100 us
// after 20 ms), so one fixed margin is either too short for long waits or
// spins too long for short ones. We learn a high quantile of the lateness
// for each length class instead: a late wake raises the estimate by half the
// difference, but by no more than 8 us, so that a thread that lost its CPU
// for milliseconds does not make every later wait spin for them; an early
// wake lowers it by 1/64 of the difference.
#pragma once

#include <atomic>
#include <cstdint>

namespace slu {

class CWakeMargin {
public:
    static constexpr std::int64_t kStartNs = 120000;  // before anything is learnt
    static constexpr std::int64_t kGuardNs = 15000;   // above the estimate
    static constexpr std::int64_t kMinNs = 30000;
    static constexpr std::int64_t kMaxNs = 2000000;
    static constexpr std::int64_t kMaxRiseNs = 8000;  // per late wake
    static constexpr int kClasses = 8;  // sleeps up to 1 ms, 2 ms, 4 ms, ... 64 ms and longer

    CWakeMargin() {
        for (auto& estimate : m_lateNs) estimate.store(kStartNs - kGuardNs, std::memory_order_relaxed);
    }

    // How long before the deadline a sleep of about lengthNs should end.
    std::int64_t MarginNs(std::int64_t lengthNs) const {
        std::int64_t margin = m_lateNs[Class(lengthNs)].load(std::memory_order_relaxed) + kGuardNs;
        return margin < kMinNs ? kMinNs : margin > kMaxNs ? kMaxNs : margin;
    }

    // A sleep of lengthNs woke lateNs after the time asked for.
    void Record(std::int64_t lengthNs, std::int64_t lateNs) {
        std::atomic<std::int64_t>& estimate = m_lateNs[Class(lengthNs)];
        std::int64_t was = estimate.load(std::memory_order_relaxed);
        std::int64_t rise = (lateNs - was) / 2;
        std::int64_t now = lateNs > was ? was + (rise < kMaxRiseNs ? rise : kMaxRiseNs) : was - (was - lateNs) / 64;
        // Two threads may learn at once; either result is a fair estimate.
        estimate.store(now, std::memory_order_relaxed);
    }

    static int Class(std::int64_t lengthNs) {
        int c = 0;
        for (std::int64_t ms = lengthNs / 1000000; ms >= 1 && c < kClasses - 1; ms >>= 1) ++c;
        return c;
    }

private:
    std::atomic<std::int64_t> m_lateNs[kClasses];
};

}  // namespace slu
