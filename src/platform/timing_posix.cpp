// The POSIX clock: the bring-up sleeps and the settle timer wait on the
// monotonic clock and never return early.
#include "platform/timing.h"
#include "platform/wake_margin.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <new>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace slu {
namespace {

constexpr long kNsPerSec = 1000000000L;
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDeltaTicks = 116444736000000000LL;

timespec Add(timespec t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= kNsPerSec) {
        t.tv_nsec -= kNsPerSec;
        ++t.tv_sec;
    }
    while (t.tv_nsec < 0) {
        t.tv_nsec += kNsPerSec;
        --t.tv_sec;
    }
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Sleeps until the monotonic deadline, resuming after signals.
void SleepUntil(const timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Tightens the thread's timer slack for one kernel sleep and puts it back
// after: the default slack of 50 us would make the kernel wake us late.
class TimerSlack {
public:
    TimerSlack() {
#if defined(__linux__)
        int old = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (old > 0 && prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0) m_old = old;
#endif
    }
    ~TimerSlack() {
#if defined(__linux__)
        if (m_old > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_old), 0, 0, 0);
#endif
    }
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

private:
    int m_old = 0;
};

std::int64_t NsBetween(const timespec& from, const timespec& to) {
    return static_cast<std::int64_t>(to.tv_sec - from.tv_sec) * kNsPerSec + (to.tv_nsec - from.tv_nsec);
}

// A kernel sleep overshoots by tens of microseconds even with a tight timer
// slack, so the last stretch of a wait is spun on the clock; the margin
// learns how late this machine's sleeps wake.
CWakeMargin g_margin;

// Sleeps in the kernel until shortly before the deadline, then spins on the
// clock for the last stretch. The slack goes back before the spin, so that
// its system call is not paid after the deadline. The spin has no pause
// instruction: under a hypervisor a pause loop can hand the CPU away.
void WaitUntil(const timespec& deadline) {
    timespec now = Now();
    std::int64_t length = NsBetween(now, deadline);
    timespec wake = Add(deadline, -static_cast<long>(g_margin.MarginNs(length)));
    if (Before(now, wake)) {
        {
            TimerSlack slack;
            SleepUntil(wake);
        }
        g_margin.Record(length, NsBetween(wake, Now()));
    }
    while (Before(Now(), deadline)) {
    }
}

// The deadline of a wait of ticks (100 ns) from now; ticks must not be
// negative.
timespec DeadlineIn(std::uint64_t ticks) {
    timespec deadline = Now();
    deadline.tv_sec += static_cast<time_t>(ticks / 10000000u);
    return Add(deadline, static_cast<long>(ticks % 10000000u) * 100L);
}

struct PosixTimer {
    timespec deadline{};
    bool armed = false;
    std::atomic<bool> inUse{false};
};

// Timers come from a fixed pool, so that a settle wait costs no heap
// allocation; only more waits at once than the pool holds take one.
constexpr std::size_t kPooledTimers = 64;
PosixTimer g_timers[kPooledTimers];

bool Pooled(const PosixTimer* timer) {
    return timer >= &g_timers[0] && timer < &g_timers[0] + kPooledTimers;
}

void PosixSleep(unsigned ms) { WaitUntil(DeadlineIn(static_cast<std::uint64_t>(ms) * 10000u)); }

bool PosixTimerCaps(unsigned* minPeriod, unsigned* maxPeriod) {
    *minPeriod = 1;
    *maxPeriod = 1000000;
    return true;
}

// The kernel needs no resolution request: its timers are high-resolution.
void PosixBeginPeriod(unsigned) {}
void PosixEndPeriod(unsigned) {}

void* PosixCreateTimer() {
    for (PosixTimer& timer : g_timers) {
        bool idle = false;
        if (timer.inUse.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
            timer.armed = false;
            return &timer;
        }
    }
    return new (std::nothrow) PosixTimer();
}

bool PosixSetTimer(void* handle, std::int64_t dueTime) {
    auto* timer = static_cast<PosixTimer*>(handle);
    if (timer == nullptr) return false;
    if (dueTime < 0) {
        // Relative: ticks of 100 ns from now. Negate in unsigned arithmetic
        // so that the most negative value does not overflow.
        timer->deadline = DeadlineIn(0u - static_cast<std::uint64_t>(dueTime));
    } else {
        // Absolute, since 1601: translate to the monotonic clock through the
        // wall clock. Anything before now has already expired.
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        std::int64_t nowTicks = kEpochDeltaTicks + static_cast<std::int64_t>(wall.tv_sec) * 10000000LL +
                                wall.tv_nsec / 100;
        timer->deadline = DeadlineIn(dueTime > nowTicks ? static_cast<std::uint64_t>(dueTime - nowTicks) : 0u);
    }
    timer->armed = true;
    return true;
}

void PosixWaitTimer(void* handle) {
    auto* timer = static_cast<PosixTimer*>(handle);
    if (timer != nullptr && timer->armed) WaitUntil(timer->deadline);
}

void PosixCloseTimer(void* handle) {
    auto* timer = static_cast<PosixTimer*>(handle);
    if (Pooled(timer)) {
        timer->inUse.store(false, std::memory_order_release);
    } else {
        delete timer;
    }
}

const ClockApi kPosixClock = {
    PosixSleep,       PosixTimerCaps, PosixBeginPeriod, PosixEndPeriod,
    PosixCreateTimer, PosixSetTimer,  PosixWaitTimer,   PosixCloseTimer,
};

}  // namespace

const ClockApi& SystemClock() { return kPosixClock; }

}  // namespace slu
