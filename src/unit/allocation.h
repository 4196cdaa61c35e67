// Object creation that reports a lack of memory as null instead of throwing.
#pragma once

#include <cstddef>
#include <new>

namespace slu {

// Tests make the next creations fail to show what the library reports then.
bool AllocationShouldFail();
void FailAllocationsAfter(int successes, int failures = 1);

// The memory of unit handles. Tests may have a freed unit's block kept and
// handed to the next unit, as the allocator often does by itself, to show
// that a closed handle is never taken for the unit that took its place.
void* AllocateUnitBlock(std::size_t size) noexcept;
void FreeUnitBlock(void* block) noexcept;
void ReuseFreedUnitBlocks(bool on);

template <typename T>
T* NewOrNull() {
    if (AllocationShouldFail()) return nullptr;
    try {
        return new T();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace slu
