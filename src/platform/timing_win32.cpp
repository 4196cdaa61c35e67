// The Windows clock: Sleep for the bring-up's fixed waits, the multimedia
// timer resolution, and the settle timer, which lands on its deadline.
//
// A kernel sleep alone wakes late by a scheduler tick or more, so the settle
// timer sleeps until a little short of the deadline and spends the last
// stretch watching QueryPerformanceCounter. It sleeps one of two ways,
// whichever wakes closer to time on this system (platform/sleep_ways.h): on
// the thread's waitable timer (high-resolution where the system has them),
// or in NtDelayExecution. It never returns before the deadline, even where a
// sleep ends early.
//
// Each thread keeps its waitable timer between waits, in a fiber-local slot
// rather than in a thread_local object: a thread_local with a destructor in
// a DLL that is unloaded while the thread lives on keeps the thread from
// ending and the next LoadLibrary from returning. The slot's callback closes
// the timer when the thread ends; when the DLL is unloaded, freeing the slot
// closes every thread's (ReleaseSettleTimers, from DllMain).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/sleep_ways.h"
#include "platform/timing.h"
#include "platform/timing_win32.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace slu {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;  // 100-ns ticks
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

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
    if (seconds > kMaxCount / kTicksPerSecond - 1) return counts < 0 ? -kMaxCount : kMaxCount;
    return seconds * kTicksPerSecond + (counts % f) * kTicksPerSecond / f;
}

// Counts as nanoseconds, within a second either way: enough for a sleep's
// lateness, and no overflow for a thread that was stopped for hours.
std::int64_t NsFromCounts(std::int64_t counts) {
    const std::int64_t f = CounterFrequency();
    if (counts > f) return 1000000000;
    if (counts < -f) return -1000000000;
    return counts * 1000000000 / f;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// A function of a system DLL looked up at run time, so that the DLL loads
// on systems that lack it; null there.
template <typename Fn>
Fn SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// NtDelayExecution sleeps for a relative time in 100-ns ticks (negative).
using DelayExecutionFn = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);
DelayExecutionFn DelayExecution() {
    static const DelayExecutionFn delay = SystemFunction<DelayExecutionFn>(L"ntdll.dll", "NtDelayExecution");
    return delay;
}

// The system time in 100-ns ticks since 1601: precise where the system has
// GetSystemTimePreciseAsFileTime (Windows 8 on), else to the tick.
std::int64_t SystemTimeTicks() {
    using PreciseFn = VOID(WINAPI*)(LPFILETIME);
    static const PreciseFn precise = SystemFunction<PreciseFn>(L"kernel32.dll", "GetSystemTimePreciseAsFileTime");
    FILETIME now;
    if (precise != nullptr) {
        precise(&now);
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

HANDLE NewWaitableTimer() {
    // A high-resolution timer where the system has them (Windows 10 1803
    // on), the plain one elsewhere.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr,
                                          CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    return timer;
}

CSleepWays g_ways;
std::atomic<unsigned> g_waitNumber{0};

struct SettleTimer {
    HANDLE handle = nullptr;
    std::int64_t deadline = 0;  // performance counter
    std::int64_t wake = 0;      // when the sleep is due to end
    std::int64_t lengthNs = 0;  // of the wait
    CSleepWays::Way way = CSleepWays::kTimer;
    bool armed = false;
    bool sleeps = false;  // the wait sleeps before its spin
    bool inUse = false;
    bool ownWait = false;        // made for one wait, closed with it
    SettleTimer* next = nullptr;  // the threads' timers
    SettleTimer* prev = nullptr;

    void Arm(std::int64_t ticksFromNow) {
        const std::int64_t ticks = ticksFromNow > 0 ? ticksFromNow : 0;
        const std::int64_t now = Counter();
        deadline = SaturatingAdd(now, CountsFromTicks(ticks));
        lengthNs = ticks > kMaxCount / 100 ? kMaxCount : ticks * 100;
        armed = true;
        sleeps = false;
        const bool delayAvailable = DelayExecution() != nullptr;
        const CSleepWays::Choice choice =
            g_ways.Choose(lengthNs, delayAvailable, g_waitNumber.fetch_add(1, std::memory_order_relaxed) + 1);
        const std::int64_t marginTicks = choice.marginNs / 100;
        if (ticks <= marginTicks) return;  // all of it on the counter
        way = choice.way;
        if (way == CSleepWays::kTimer) {
            LARGE_INTEGER due;
            due.QuadPart = -(ticks - marginTicks);
            if (SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) {
                sleeps = true;
            } else if (delayAvailable) {
                way = CSleepWays::kDelay;
            } else {
                armed = false;
                return;
            }
        }
        if (way == CSleepWays::kDelay) sleeps = true;
        wake = SaturatingAdd(now, CountsFromTicks(ticks - marginTicks));
    }

    void Wait() {
        if (!armed) return;
        if (sleeps) {
            if (way == CSleepWays::kTimer) {
                WaitForSingleObject(handle, INFINITE);
            } else {
                const std::int64_t left = wake - Counter();
                if (left > 0) {
                    LARGE_INTEGER interval;
                    interval.QuadPart = -TicksFromCounts(left);
                    if (interval.QuadPart < 0) DelayExecution()(FALSE, &interval);
                }
            }
            g_ways.Record(way, lengthNs, NsFromCounts(Counter() - wake));
        }
        while (Counter() < deadline) {
        }
        armed = false;
    }
};

void Destroy(SettleTimer* timer) {
    if (timer->handle != nullptr) CloseHandle(timer->handle);
    delete timer;
}

// Every thread's timer, so that the DLL's unload can close those that the
// system did not hand back.
SRWLOCK g_threadsLock = SRWLOCK_INIT;
SettleTimer* g_threadTimers = nullptr;

void Link(SettleTimer* timer) {
    AcquireSRWLockExclusive(&g_threadsLock);
    timer->prev = nullptr;
    timer->next = g_threadTimers;
    if (g_threadTimers != nullptr) g_threadTimers->prev = timer;
    g_threadTimers = timer;
    ReleaseSRWLockExclusive(&g_threadsLock);
}

// Takes timer out of the list if it is there; true when it was. Looked for
// by address, so that a timer handed back twice is freed once.
bool Unlink(SettleTimer* timer) {
    AcquireSRWLockExclusive(&g_threadsLock);
    SettleTimer* found = g_threadTimers;
    while (found != nullptr && found != timer) found = found->next;
    if (found != nullptr) {
        if (found->prev != nullptr) found->prev->next = found->next;
        if (found->next != nullptr) found->next->prev = found->prev;
        if (g_threadTimers == found) g_threadTimers = found->next;
    }
    ReleaseSRWLockExclusive(&g_threadsLock);
    return found != nullptr;
}

// The slot's callback: its thread ended, or the slot is being freed.
void NTAPI ThreadTimerGone(void* data) {
    auto* timer = static_cast<SettleTimer*>(data);
    if (timer != nullptr && Unlink(timer)) Destroy(timer);
}

std::atomic<DWORD> g_slot{FLS_OUT_OF_INDEXES};

DWORD Slot() {
    DWORD slot = g_slot.load(std::memory_order_acquire);
    if (slot != FLS_OUT_OF_INDEXES) return slot;
    DWORD mine = FlsAlloc(ThreadTimerGone);
    if (mine == FLS_OUT_OF_INDEXES) return mine;
    if (!g_slot.compare_exchange_strong(slot, mine, std::memory_order_acq_rel)) {
        FlsFree(mine);  // another thread was first
        return slot;
    }
    return mine;
}

SettleTimer* NewTimer() {
    auto* timer = new (std::nothrow) SettleTimer();
    if (timer == nullptr) return nullptr;
    timer->handle = NewWaitableTimer();
    if (timer->handle == nullptr) {
        delete timer;
        return nullptr;
    }
    return timer;
}

// The calling thread's timer, made at its first wait; null when the
// system has no slot left or no timer.
SettleTimer* ThreadTimer() {
    const DWORD slot = Slot();
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    auto* timer = static_cast<SettleTimer*>(FlsGetValue(slot));
    if (timer != nullptr) return timer;
    timer = NewTimer();
    if (timer == nullptr) return nullptr;
    Link(timer);
    if (!FlsSetValue(slot, timer)) {
        if (Unlink(timer)) Destroy(timer);
        return nullptr;
    }
    return timer;
}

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
    SettleTimer* timer = ThreadTimer();
    if (timer == nullptr || timer->inUse) {
        timer = NewTimer();
        if (timer == nullptr) return nullptr;
        timer->ownWait = true;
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
        const std::int64_t nowTicks = SystemTimeTicks();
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
    if (timer->armed && timer->sleeps && timer->way == CSleepWays::kTimer) CancelWaitableTimer(timer->handle);
    timer->armed = false;
    timer->inUse = false;
    if (timer->ownWait) Destroy(timer);
}

const ClockApi kWinClock = {
    WinSleep, WinTimerCaps, WinBeginPeriod, WinEndPeriod, WinCreateTimer, WinSetTimer, WinWaitTimer, WinCloseTimer,
};

}  // namespace

const ClockApi& SystemClock() { return kWinClock; }

void ReleaseSettleTimers() noexcept {
    // Freeing the slot hands every thread's timer to ThreadTimerGone.
    const DWORD slot = g_slot.exchange(FLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
    // Any the system did not hand back.
    for (;;) {
        AcquireSRWLockExclusive(&g_threadsLock);
        SettleTimer* timer = g_threadTimers;
        ReleaseSRWLockExclusive(&g_threadsLock);
        if (timer == nullptr) break;
        if (Unlink(timer)) Destroy(timer);
    }
}

}  // namespace slu
