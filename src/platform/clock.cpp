#include <atomic>

#include "platform/timing.h"

namespace slu {
namespace {
std::atomic<const ClockApi*> g_installed{nullptr};
}  // namespace

const ClockApi& CurrentClock() {
    const ClockApi* clock = g_installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void InstallClock(const ClockApi* clock) { g_installed.store(clock, std::memory_order_release); }

}  // namespace slu
