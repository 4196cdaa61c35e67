// Helpers of the exported functions: the exception guard, the handle lookup
// and the card dispatch rule.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "api/handle_registry.h"
#include "result_code.h"
#include "slu/slu.h"
#include "unit/slu_device.h"

namespace slu {

// Nothing may be thrown across the C boundary: a lack of memory becomes -19.
template <typename Body>
int Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kInvalidArgument;
    }
}

// Runs body on a live handle, holding the handle's lock; -1 for a null
// handle, a closed one or one that never came from InitSLU or AttachSLU.
template <typename Body>
int WithUnit(SLUUnit* unit, Body body) noexcept {
    return Guarded([&] {
        CHandleLock lock(unit);
        if (!lock) return static_cast<int>(kInvalidArgument);
        return body(lock.Device());
    });
}

// As WithUnit, for a function that writes or answers from a shadow: an
// attached handle (AttachSLU) never set the shadows and may not write, so it
// gets kReadOnly and nothing is sent.
template <typename Body>
int WithControl(SLUUnit* unit, Body body) noexcept {
    return WithUnit(unit, [&](CSLUDevice& device) {
        if (!device.m_controlling) return static_cast<int>(kReadOnly);
        return body(device);
    });
}

// Whether a card function may run on an attached handle: only one that reads
// the card's own registers may.
enum class CardAccess { kControl, kReadsHardware };

// The card dispatch rule: the slot must lie in 1..21, the slot must hold a
// card of the kind the function serves, and a slot of that kind whose card
// could not be read at the last scan is unusable. extraCheck runs between the
// slot and the kind check (the set side of the analog-bus functions checks
// the bus there). On an attached handle every function but a kReadsHardware
// one gives kReadOnly before any check.
template <typename Op, typename Check>
int DispatchWithCheck(SLUUnit* unit, long long slot, int kind, Check extraCheck, Op op,
                      CardAccess access = CardAccess::kControl) {
    return WithUnit(unit, [&](CSLUDevice& device) {
        if (access == CardAccess::kControl && !device.m_controlling) return static_cast<int>(kReadOnly);
        if (slot < 1 || slot > kSlotCount) return static_cast<int>(kBadSlot);
        int rc = extraCheck();
        if (rc != kOk) return rc;
        int index = static_cast<int>(slot);
        if (device.Kind(index) != kind) return static_cast<int>(kNotSupported);
        CSLUSlotInterface* card = device.Card(index);
        if (card == nullptr) return static_cast<int>(kSlotUnusable);
        return op(*card);
    });
}

template <typename Op>
int Dispatch(SLUUnit* unit, long long slot, int kind, Op op, CardAccess access = CardAccess::kControl) {
    return DispatchWithCheck(unit, slot, kind, [] { return static_cast<int>(kOk); }, op, access);
}

// Copies text, cut to size bytes with its terminator.
inline int CopyText(const std::string& from, char* text, int size) {
    if (text == nullptr || size < 1) return kInvalidArgument;
    std::size_t n = std::min(from.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(text, from.data(), n);
    text[n] = '\0';
    return kOk;
}

}  // namespace slu
