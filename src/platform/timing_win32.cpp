// The Windows clock: Sleep, the multimedia timer resolution and a waitable
// timer per settle wait.
#include <windows.h>
#include <mmsystem.h>

#include "platform/timing.h"

namespace slu {
namespace {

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

void* WinCreateTimer() { return CreateWaitableTimerW(nullptr, TRUE, nullptr); }

bool WinSetTimer(void* timer, std::int64_t dueTime) {
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    return SetWaitableTimer(static_cast<HANDLE>(timer), &due, 0, nullptr, nullptr, FALSE) != 0;
}

void WinWaitTimer(void* timer) { WaitForSingleObject(static_cast<HANDLE>(timer), INFINITE); }

void WinCloseTimer(void* timer) { CloseHandle(static_cast<HANDLE>(timer)); }

const ClockApi kWinClock = {
    WinSleep, WinTimerCaps, WinBeginPeriod, WinEndPeriod, WinCreateTimer, WinSetTimer, WinWaitTimer, WinCloseTimer,
};

}  // namespace

const ClockApi& SystemClock() { return kWinClock; }

}  // namespace slu
