// Object creation that reports a lack of memory as null instead of throwing.
#pragma once

#include <new>

namespace slu {

// Tests make the next creations fail to show what the library reports then.
bool AllocationShouldFail();
void FailAllocationsAfter(int successes, int failures = 1);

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
