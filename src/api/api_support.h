// Helpers of the exported functions: the exception guard, the handle lookup
// and the card dispatch rule, which also keep the call's sentence.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "api/error_detail.h"
#include "api/handle_registry.h"
#include "result_code.h"
#include "slu/slu.h"
#include "unit/slu_device.h"

namespace slu {

// Nothing may be thrown across the C boundary: a lack of memory becomes -19,
// any other exception -29, a fault of the library itself. Every exported
// call runs in one of these, so it is also where the call's sentence
// (SLUGetLastErrorDetail) is emptied and, for a failure that no check
// explained, given the code's own; call names the function for the
// sentences that speak of it.
int CaughtException(int rc, const char* what) noexcept;

template <typename Body>
int Guarded(const char* call, Body body) noexcept {
    CCallDetail detail(call);
    int rc;
    try {
        rc = body();
    } catch (const std::bad_alloc&) {
        rc = CaughtException(kNoMemory, nullptr);
    } catch (const std::exception& e) {
        rc = CaughtException(kInternal, e.what());
    } catch (...) {
        rc = CaughtException(kInternal, nullptr);
    }
    return detail.Finish(rc);
}

template <typename Body>
int Guarded(Body body) noexcept {
    return Guarded(nullptr, body);
}

// Runs body on a live handle, holding the handle's lock; -1 for a null
// handle, a closed one or one that never came from InitSLU or AttachSLU.
template <typename Body>
int WithUnit(SLUUnit* unit, Body body) noexcept {
    return Guarded([&] {
        CHandleLock lock(unit);
        if (!lock) return RefuseHandle(unit);
        return body(lock.Device());
    });
}

// As WithUnit, for a function that writes or answers from a shadow: an
// attached handle (AttachSLU) never set the shadows and may not write, so it
// gets kReadOnly and nothing is sent.
// A unit that differs from the station file's chassis: its handle only reads.
inline int RefuseChassis(const CSLUDevice& device) noexcept {
    SetErrorDetail("the unit differs from the chassis of the station file %s (see InitSLU's detail): the handle "
                   "only reads",
                   device.m_station ? device.m_station->m_path.c_str() : "");
    return kChassisMismatch;
}

template <typename Body>
int WithControl(SLUUnit* unit, Body body) noexcept {
    return WithUnit(unit, [&](CSLUDevice& device) {
        if (!device.m_controlling) return RefuseReadOnly();
        if (device.m_chassisDiffers) return RefuseChassis(device);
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
// one gives kReadOnly before any check. Each refusal says why in the card's
// terms; op and extraCheck set their own sentences where they know more.
template <typename Op, typename Check>
int DispatchWithCheck(SLUUnit* unit, long long slot, int kind, Check extraCheck, Op op,
                      CardAccess access = CardAccess::kControl) {
    return WithUnit(unit, [&](CSLUDevice& device) {
        if (access == CardAccess::kControl && !device.m_controlling) return RefuseReadOnly();
        if (access == CardAccess::kControl && device.m_chassisDiffers) return RefuseChassis(device);
        if (slot < 1 || slot > kSlotCount) return RefuseSlot(device, slot);
        int rc = extraCheck();
        if (rc != kOk) return rc;
        int index = static_cast<int>(slot);
        if (device.Kind(index) != kind) return RefuseKind(device, index, kind);
        CSLUSlotInterface* card = device.Card(index);
        if (card == nullptr) return RefuseUnusable(index);
        rc = op(*card);
        if (rc != kOk) ExplainCardFailure(*card, index, kind, rc);
        return rc;
    });
}

template <typename Op>
int Dispatch(SLUUnit* unit, long long slot, int kind, Op op, CardAccess access = CardAccess::kControl) {
    return DispatchWithCheck(unit, slot, kind, [] { return static_cast<int>(kOk); }, op, access);
}

// A list that cannot be read: a negative count, or null entries with some.
int RefuseList(const void* entries, int count) noexcept;

// The frame of the batch functions: the list's own checks, then the call,
// with the writes it made reported on every return, refusals included.
template <typename Entry, typename Call>
int BatchCall(const Entry* entries, int count, int* writes, Call call) {
    int made = 0;
    int rc = count < 0 || (entries == nullptr && count > 0) ? RefuseList(entries, count) : call(&made);
    if (writes != nullptr) *writes = made;
    return rc;
}

// Copies length bytes of from, cut to size bytes with its terminator.
inline int CopyText(const char* from, std::size_t length, char* text, int size) {
    if (text == nullptr || size < 1) return kInvalidArgument;
    std::size_t n = std::min(length, static_cast<std::size_t>(size) - 1);
    std::memcpy(text, from, n);
    text[n] = '\0';
    return kOk;
}

inline int CopyText(const std::string& from, char* text, int size) {
    return CopyText(from.data(), from.size(), text, size);
}

}  // namespace slu
