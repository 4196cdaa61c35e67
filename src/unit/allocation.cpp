#include "unit/allocation.h"

#include <atomic>

namespace slu {
namespace {
std::atomic<int> g_successes{0};
std::atomic<int> g_failures{0};
}  // namespace

bool AllocationShouldFail() {
    if (g_failures.load(std::memory_order_relaxed) == 0) return false;
    if (g_successes.load(std::memory_order_relaxed) > 0) {
        g_successes.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    g_failures.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

void FailAllocationsAfter(int successes, int failures) {
    g_successes.store(successes, std::memory_order_relaxed);
    g_failures.store(failures, std::memory_order_relaxed);
}

}  // namespace slu
