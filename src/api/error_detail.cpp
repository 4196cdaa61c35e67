/*
 * Keeps one failure sentence for each thread and words the refusals of the exported calls. The
 * outermost CCallDetail of a call empties the sentence, the checks below it fill it through
 * SetErrorDetail, and Finish drops it on success or supplies the code's own text when no check
 * spoke. The first sentence set stands, so the check nearest to the cause has to speak before its
 * callers do. The refusing functions set a sentence and return the matching code, which lets a
 * check return their result directly.
 */
#include "api/error_detail.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/api_support.h"

namespace slu {
namespace {

constexpr int kDetailSize = 512;

// Trivially destructible, so that no thread of a Windows host keeps the DLL.
struct Detail {
    char text[kDetailSize];
    bool set;
    int depth;         // exported calls in progress on the thread, nested
    const char* call;  // the outermost one's name
};
// Being thread-local, it needs no lock, but a failure can only be read on the thread that made the
// failing call.
thread_local Detail t_detail = {{'\0'}, false, 0, nullptr};

}  // namespace

// Takes the second word of a text: "AB 1234 card" gives "1234". A null text or one without a space
// gives an empty name, and a long word is cut to size - 1 characters. size must be at least 1,
// since the terminator is written first.
void ShortName(const char* text, char* out, std::size_t size) noexcept {
    out[0] = '\0';
    const char* start = text != nullptr ? std::strchr(text, ' ') : nullptr;
    if (start == nullptr) return;
    ++start;
    std::size_t n = std::strcspn(start, " ");
    if (n >= size) n = size - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
}

namespace {

const char* KindName(int kind) {
    switch (kind) {
        case kLoadCardKind:
            return "a load card";
        case kPinCardKind:
            return "a pin matrix card";
        default:
            return "a card";
    }
}

}  // namespace

void ClearErrorDetail() noexcept {
    t_detail.text[0] = '\0';
    t_detail.set = false;
}

void SetErrorDetail(const char* format, ...) noexcept {
    // Later sentences are dropped, so callers may add a general one without asking whether a more
    // exact one exists.
    if (t_detail.set) return;
    va_list args;
    va_start(args, format);
    // A sentence longer than the buffer is cut to 511 characters and stays terminated.
    std::vsnprintf(t_detail.text, sizeof t_detail.text, format, args);
    va_end(args);
    t_detail.set = true;
}

bool HasErrorDetail() noexcept { return t_detail.set; }

const char* ErrorDetail() noexcept { return t_detail.text; }

// Calls nest: a Guarded function that uses WithUnit opens a second CCallDetail. The first finds
// depth 0 and owns the sentence and the name; the second finds 1 and leaves both alone. Without
// this the inner one would wipe the name with its null.
CCallDetail::CCallDetail(const char* call) noexcept : m_outermost(t_detail.depth++ == 0) {
    if (!m_outermost) return;
    ClearErrorDetail();
    t_detail.call = call;
}

// The name is kept as a pointer, not copied, so it is let go when the outermost call ends.
CCallDetail::~CCallDetail() {
    --t_detail.depth;
    if (m_outermost) t_detail.call = nullptr;
}

int CCallDetail::Finish(int rc) noexcept {
    // An inner level hands its code up untouched; only the outermost knows whether the whole call
    // failed.
    if (!m_outermost) return rc;
    // A sentence of a step that the call then got past says nothing of it.
    if (rc == kOk) {
        ClearErrorDetail();
    } else if (!t_detail.set) {
        SetCodeDetail(rc);
    }
    return rc;
}

const char* CallName() noexcept { return t_detail.call; }

// True if rc is one of the driver failures, even when an earlier sentence stood and this one was
// dropped. False means that nothing was said and the caller has to word the code itself.
bool SetDriverDetail(int rc, const char* what) noexcept {
    if (rc > 0) {
        SetErrorDetail("the USB driver failed %s with its code %d", what, rc);
    } else if (rc == kDriverNoCode) {
        SetErrorDetail("the USB driver failed %s without giving an error code", what);
    } else if (rc == kDriverCodeRange) {
        SetErrorDetail("the USB driver failed %s with an error code of 2^31 or more, too large to pass up", what);
    } else if (rc == kShortReply) {
        SetErrorDetail("the USB driver answered %s with a reply too short to hold the register's value", what);
    } else {
        return false;
    }
    return true;
}

void SetCodeDetail(int rc) noexcept {
    if (SetDriverDetail(rc, "a call")) return;
    if (rc == kDriverNotLoaded) {
        SetErrorDetail("%s: SLUGetBackendInfo says which file was tried and why it failed", SLUErrorText(rc));
        return;
    }
    SetErrorDetail("%s", SLUErrorText(rc));
}

// to_chars writes no terminator, so one byte of the buffer is held back for it.
NumberText::NumberText(long long value) noexcept {
    std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, value);
    *end.ptr = '\0';
}

// Only driver failures get a sentence that names the slot and register. For other codes
// SetDriverDetail says nothing, and Finish later adds the code's own text.
int RegisterResult(int rc, const char* transfer, int slot, int reg) noexcept {
    if (rc == kOk) return rc;
    char what[80];
    std::snprintf(what, sizeof what, "the %s of slot %d, register %d", transfer, slot, reg);
    SetDriverDetail(rc, what);
    return rc;
}

UnitTerms::UnitTerms(const CSLUDevice& device) noexcept {
    char name[24];
    ShortName(CSLUDevice::ModelText(device.m_modelCode), name, sizeof name);
    std::snprintf(text, sizeof text, "the %s", name[0] != '\0' ? name : "unit");
}

// driven turns false when the card describes itself with SLU_FAMILY_NONE; the sentences then speak
// of its kind instead of its name.
CardTerms::CardTerms(const CSLUSlotInterface& card, int slot) noexcept : driven(false), name{}, slot(slot), caps{} {
    card.DescribeCapabilities(&caps);
    driven = caps.family != SLU_FAMILY_NONE;
    ShortName(card.m_description.c_str(), name, sizeof name);
}

int CaughtException(int rc, const char* what) noexcept {
    // Whatever a check said before the throw, the call ends for the throw.
    ClearErrorDetail();
    // Not every exception brings a text: a lack of memory and one not derived from std::exception
    // arrive with null and get the code's own sentence.
    if (what != nullptr) {
        SetErrorDetail("%s: %s", SLUErrorText(rc), what);
    } else {
        SetCodeDetail(rc);
    }
    return rc;
}

int RefuseSize(const char* field, int size, int least, const char* constant) noexcept {
    SetErrorDetail("%s %d: the structure holds at least %d bytes (%s)", field, size, least, constant);
    return kInvalidArgument;
}

int RefuseList(const void* entries, int count) noexcept {
    if (count < 0) {
        SetErrorDetail("count %d: a list holds 0 or more entries", count);
    } else if (entries == nullptr) {
        SetErrorDetail("entries is null, and count is %d", count);
    }
    return kInvalidArgument;
}

int RefuseNull(const char* what) noexcept {
    SetErrorDetail("%s is null", what);
    return kInvalidArgument;
}

int RefuseHandle(const SLUUnit* unit) noexcept {
    if (unit == nullptr) {
        SetErrorDetail("the unit handle is null");
    } else {
        SetErrorDetail("the unit handle is not live: it was closed, or it never came from InitSLU or AttachSLU");
    }
    return kInvalidArgument;
}

// The wording follows the call's name: GetBankElements is told that there is nothing written to
// answer from, Poke that it would change the unit. A call without a name gets a sentence that
// covers both.
int RefuseReadOnly() noexcept {
    const char* call = CallName();
    if (call == nullptr) {
        SetErrorDetail("the unit is attached read-only: the call writes, or answers from what the library last wrote");
    } else if (std::strncmp(call, "Get", 3) == 0) {
        SetErrorDetail("the unit is attached read-only: %s answers from what the library last wrote, "
                       "and this handle wrote nothing",
                       call);
    } else {
        SetErrorDetail("the unit is attached read-only: %s would change it", call);
    }
    return kReadOnly;
}

// slot is wider than int because DispatchWithCheck checks it before narrowing, so the sentence
// shows the number the caller really passed.
int RefuseSlot(const CSLUDevice& device, long long slot) noexcept {
    if (device.m_isMini) {
        SetErrorDetail("slot %s: %s has slots 1..%d", NumberText(slot).text, UnitTerms(device).text, kMiniSlotCount);
    } else {
        SetErrorDetail("slot %s: the unit has slots 1..%d", NumberText(slot).text, kSlotCount);
    }
    return kBadSlot;
}

// DispatchWithCheck compares kinds before it looks for the card, so an unreadable card of another
// kind ends here with kNotSupported; one of the wanted kind gets kSlotUnusable from
// RefuseUnusable. The Mini's limit is tested first, so that a slot it lacks is not called empty.
int RefuseKind(const CSLUDevice& device, int slot, int wanted) noexcept {
    const CSLUSlotInterface* card = device.Card(slot);
    if (device.m_isMini && slot > kMiniSlotCount) {
        SetErrorDetail("slot %d: %s has slots 1..%d", slot, UnitTerms(device).text, kMiniSlotCount);
    } else if (card == nullptr) {
        SetErrorDetail("slot %d: its card could not be read at the last scan", slot);
    } else {
        CardTerms terms(*card, slot);
        int kind = device.Kind(slot);
        if (terms.driven) {
            SetErrorDetail("slot %d holds the %s, %s, not %s", slot, terms.name, KindName(kind), KindName(wanted));
        } else if (kind == kNoCardKind) {
            // The scan keeps no ID for a card it does not know, so such a
            // card and an empty slot look alike here.
            SetErrorDetail("slot %d is empty or holds a card the library does not know", slot);
        } else {
            SetErrorDetail("slot %d holds %s that the library does not drive, not %s", slot, KindName(kind),
                           KindName(wanted));
        }
    }
    return kNotSupported;
}

int RefuseUnusable(int slot) noexcept {
    SetErrorDetail("slot %d: its card could not be read at the last scan", slot);
    return kSlotUnusable;
}

// Runs after the card's operation has failed, so a sentence set by the operation itself stands.
// Otherwise a card that is not driven is named first, then a driver failure, and any other code
// gets its text with the card's name and slot.
void ExplainCardFailure(const CSLUSlotInterface& card, int slot, int wanted, int rc) noexcept {
    CardTerms terms(card, slot);
    if (!terms.driven) {
        SetErrorDetail("slot %d holds %s that the library does not drive", slot, KindName(wanted));
        return;
    }
    char what[64];
    std::snprintf(what, sizeof what, "a transfer to the %s in slot %d", terms.name, slot);
    if (SetDriverDetail(rc, what)) return;
    SetErrorDetail("the %s in slot %d: %s", terms.name, slot, SLUErrorText(rc));
}

}  // namespace slu

using namespace slu;

// Runs outside Guarded, because opening a CCallDetail would empty the sentence before it could be
// copied. A bad argument therefore returns its code alone, and the kept sentence can still be read
// by a second call.
SLU_API int SLU_CALL SLUGetLastErrorDetail(char* text, int size) {
    if (text == nullptr || size < 1) return kInvalidArgument;
    return CopyText(ErrorDetail(), text, size);
}
