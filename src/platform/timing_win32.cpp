// The Windows clock: Sleep for the bring-up's fixed waits, the multimedia
// timer resolution, and the settle timer, which lands on its deadline.
//
// A waitable timer alone wakes late by a scheduler tick or more, and
// creating one per wait costs as much again, so the settle timer keeps one
// waitable timer per thread (high-resolution where the system has them),
// arms it a little short of the deadline, and spends the last stretch
// watching QueryPerformanceCounter. It never returns before the deadline,
// even where the waitable timer fires early.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <limits>
#include <new>

#include "platform/timing.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace slu {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;  // 100-ns ticks
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

// How early the waitable timer is armed: a running estimate of the 90th
// percentile of its lateness on this thread. A wake later than the margin
// raises it by nine steps, one in time lowers it by one, so it settles where
// one wake in ten is late; a single long stall moves it little.
constexpr std::int64_t kMarginStepTicks = 50;     // 5 µs
constexpr std::int64_t kMinMarginTicks = 500;     // 50 µs
constexpr std::int64_t kMaxMarginTicks = 40000;   // 4 ms
constexpr std::int64_t kFirstMarginTicks = 5000;  // 500 µs, before anything was seen

std::int64_t CounterFrequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : std::int64_t{1};
    }();
    return frequency;
}

std::int64_t Counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// 100-ns ticks as performance-counter counts, saturating instead of
// overflowing.
std::int64_t CountsFromTicks(std::int64_t ticks) {
    const std::int64_t f = CounterFrequency();
    const std::int64_t seconds = ticks / kTicksPerSecond;
    if (seconds > kMaxCount / f - 1) return kMaxCount;
    return seconds * f + (ticks % kTicksPerSecond) * f / kTicksPerSecond;
}

std::int64_t TicksFromCounts(std::int64_t counts) {
    const std::int64_t f = CounterFrequency();
    const std::int64_t seconds = counts / f;
    if (seconds > kMaxCount / kTicksPerSecond - 1) return kMaxCount;
    return seconds * kTicksPerSecond + (counts % f) * kTicksPerSecond / f;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

HANDLE NewWaitableTimer() {
    // A high-resolution timer where the system has them (Windows 10 1803
    // on), the plain one elsewhere.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr,
                                          CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return timer;
}

struct SettleTimer {
    HANDLE handle = nullptr;
    std::int64_t deadline = 0;      // performance counter
    std::int64_t wake = 0;          // when the waitable timer is due; 0: not armed
    std::int64_t margin = kFirstMarginTicks;
    bool armed = false;
    bool inUse = false;

    ~SettleTimer() {
        if (handle != nullptr) CloseHandle(handle);
    }

    void Arm(std::int64_t ticksFromNow) {
        const std::int64_t now = Counter();
        deadline = SaturatingAdd(now, CountsFromTicks(ticksFromNow > 0 ? ticksFromNow : 0));
        wake = 0;
        armed = true;
        if (ticksFromNow > margin) {
            LARGE_INTEGER due;
            due.QuadPart = -(ticksFromNow - margin);
            if (SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) {
                wake = SaturatingAdd(now, CountsFromTicks(ticksFromNow - margin));
            } else {
                armed = false;
            }
        }
    }

    void Wait() {
        if (!armed) return;
        if (wake != 0) {
            WaitForSingleObject(handle, INFINITE);
            Learn(Counter() - wake);
        }
        while (Counter() < deadline) YieldProcessor();
        armed = false;
    }

    void Learn(std::int64_t lateCounts) {
        const std::int64_t late = lateCounts > 0 ? TicksFromCounts(lateCounts) : 0;
        margin += late > margin ? 9 * kMarginStepTicks : -kMarginStepTicks;
        if (margin < kMinMarginTicks) margin = kMinMarginTicks;
        if (margin > kMaxMarginTicks) margin = kMaxMarginTicks;
    }
};

// The calling thread's settle timer, made at its first wait and closed when
// the thread ends.
thread_local SettleTimer t_timer;

void WinSleep(unsigned ms) { ::Sleep(ms); }

bool WinTimerCaps(unsigned* minPeriod, unsigned* maxPeriod) {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != MMSYSERR_NOERROR) return false;
    *minPeriod = caps.wPeriodMin;
    *maxPeriod = caps.wPeriodMax;
    return true;
}

void WinBeginPeriod(unsigned ms) { timeBeginPeriod(ms); }
void WinEndPeriod(unsigned ms) { timeEndPeriod(ms); }

// Hands out the thread's own timer; a wait inside a wait on the same thread
// gets a timer of its own, closed again with it.
void* WinCreateTimer() {
    SettleTimer* timer = &t_timer;
    if (timer->inUse) {
        timer = new (std::nothrow) SettleTimer();
        if (timer == nullptr) return nullptr;
    }
    if (timer->handle == nullptr) timer->handle = NewWaitableTimer();
    if (timer->handle == nullptr) {
        if (timer != &t_timer) delete timer;
        return nullptr;
    }
    timer->inUse = true;
    timer->armed = false;
    return timer;
}

bool WinSetTimer(void* handle, std::int64_t dueTime) {
    auto* timer = static_cast<SettleTimer*>(handle);
    if (timer == nullptr) return false;
    std::int64_t ticks = 0;
    if (dueTime < 0) {
        // Relative. Negate in unsigned arithmetic so that the most negative
        // value does not overflow.
        std::uint64_t magnitude = 0u - static_cast<std::uint64_t>(dueTime);
        ticks = magnitude > static_cast<std::uint64_t>(kMaxCount) ? kMaxCount : static_cast<std::int64_t>(magnitude);
    } else {
        // Absolute system time, in ticks since 1601; the past has expired.
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        std::int64_t nowTicks = static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                                          now.dwLowDateTime);
        ticks = dueTime > nowTicks ? dueTime - nowTicks : 0;
    }
    timer->Arm(ticks);
    return timer->armed;
}

void WinWaitTimer(void* handle) {
    if (handle != nullptr) static_cast<SettleTimer*>(handle)->Wait();
}

void WinCloseTimer(void* handle) {
    auto* timer = static_cast<SettleTimer*>(handle);
    if (timer == nullptr) return;
    if (timer->armed) CancelWaitableTimer(timer->handle);
    timer->armed = false;
    timer->inUse = false;
    if (timer != &t_timer) delete timer;
}

const ClockApi kWinClock = {
    WinSleep, WinTimerCaps, WinBeginPeriod, WinEndPeriod, WinCreateTimer, WinSetTimer, WinWaitTimer, WinCloseTimer,
};

}  // namespace

const ClockApi& SystemClock() { return kWinClock; }

}  // namespace slu
