/*
 * Backs NewOrNull with a countdown that makes chosen creations fail, and the unit's operator new
 * and delete with a store of one freed block. The countdown is atomic and the store is guarded by
 * g_blockLock; they share no state.
 */
#include "unit/allocation.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "unit/slu_device.h"

namespace slu {
namespace {
std::atomic<int> g_successes{0};
std::atomic<int> g_failures{0};
}  // namespace

bool AllocationShouldFail() {
    if (g_failures.load(std::memory_order_relaxed) == 0) return false;
    // After FailAllocationsAfter(2, 1) two creations succeed, the third fails and the fourth
    // succeeds again.
    if (g_successes.load(std::memory_order_relaxed) > 0) {
        g_successes.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    g_failures.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

namespace {
std::mutex g_blockLock;
bool g_reuseBlocks = false;
void* g_keptBlock = nullptr;
std::size_t g_keptSize = 0;
}  // namespace

void* AllocateUnitBlock(std::size_t size) noexcept {
    {
        std::lock_guard<std::mutex> guard(g_blockLock);
        if (g_keptBlock != nullptr && g_keptSize == size) {
            void* block = g_keptBlock;
            g_keptBlock = nullptr;
            return block;
        }
    }
    return ::operator new(size, std::nothrow);
}

void FreeUnitBlock(void* block) noexcept {
    if (block == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(g_blockLock);
        // One block is kept at most; a second one freed meanwhile goes back to the allocator.
        if (g_reuseBlocks && g_keptBlock == nullptr) {
            g_keptBlock = block;
            // The size is not passed in, so only blocks of a CSLUDevice may be freed here.
            g_keptSize = sizeof(CSLUDevice);
            return;
        }
    }
    ::operator delete(block);
}

void ReuseFreedUnitBlocks(bool on) {
    void* kept = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_blockLock);
        g_reuseBlocks = on;
        // Taken out under the lock and freed after it.
        if (!on) std::swap(kept, g_keptBlock);
    }
    ::operator delete(kept);
}

void FailAllocationsAfter(int successes, int failures) {
    g_successes.store(successes, std::memory_order_relaxed);
    g_failures.store(failures, std::memory_order_relaxed);
}

}  // namespace slu
