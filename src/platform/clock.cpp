/*
 * Holds the process-wide clock and wait listener in atomic pointers, falling back to the system
 * clock when none is installed.
 */
#include <atomic>

#include "platform/timing.h"

namespace slu {
namespace {
std::atomic<const ClockApi*> g_installed{nullptr};
std::atomic<WaitListener> g_waitListener{nullptr};
}  // namespace

const ClockApi& CurrentClock() {
    const ClockApi* clock = g_installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void InstallClock(const ClockApi* clock) { g_installed.store(clock, std::memory_order_release); }

void SetWaitListener(WaitListener listener) { g_waitListener.store(listener, std::memory_order_release); }

void ReportWait(int slot, int ticks) {
    // A single load serves both test and call, so clearing the listener meanwhile cannot cause a
    // null call.
    WaitListener listener = g_waitListener.load(std::memory_order_acquire);
    if (listener != nullptr) listener(slot, ticks);
}

}  // namespace slu
