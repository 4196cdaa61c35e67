// The sentence that says, after a failed call, what was wrong in the card's
// terms. One per thread, kept in a fixed buffer: a thread_local with a
// destructor would keep a Windows DLL from unloading while threads live on.
#pragma once

#include <cstddef>

#include "slu/slu.h"

namespace slu {

class CSLUDevice;
class CSLUSlotInterface;

// Empties the calling thread's sentence; each exported call starts so.
void ClearErrorDetail() noexcept;
// Sets the sentence, printf-style, cut to the buffer; the first one set in a
// call stands, so that the innermost check, which knows most, is heard.
void SetErrorDetail(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
bool HasErrorDetail() noexcept;
const char* ErrorDetail() noexcept;

// The frame of one exported call on the calling thread. Calls nest (the
// handle wrapper runs inside the exception guard, and either may run inside
// another), and only the outermost frame acts: it empties the sentence as
// the call starts, and as it ends empties it after a success or, for a
// failure that no check explained, gives the code's own sentence.
class CCallDetail {
public:
    // call: the exported function's name, for sentences that name it; null
    // where the caller gave none.
    explicit CCallDetail(const char* call) noexcept;
    ~CCallDetail();
    CCallDetail(const CCallDetail&) = delete;
    CCallDetail& operator=(const CCallDetail&) = delete;

    // Passes the call's result through.
    int Finish(int rc) noexcept;

private:
    bool m_outermost;
};

// The name the outermost frame of this thread's call was given, or null.
const char* CallName() noexcept;

// The sentence of a code alone: the code's text, or for the driver's codes
// and the codes the library stands in for them with, what the driver did.
void SetCodeDetail(int rc) noexcept;

// For a failed driver call, "the USB driver failed <what> with its code 12"
// and the like; false, setting nothing, for a code that is no driver
// failure. what names the transfer: "the read of slot 3, register 0".
bool SetDriverDetail(int rc, const char* what) noexcept;

// A number as text, for the sentences: printf's own length modifiers for a
// long long are not the same on every C library the library is built for.
struct NumberText {
    explicit NumberText(long long value) noexcept;
    char text[24];
};

// A register transfer's failure: "the USB driver failed the read of slot 3,
// register 0 with its code 12". transfer is "read" or "write"; rc passes
// through.
int RegisterResult(int rc, const char* transfer, int slot, int reg) noexcept;

// ---- The unit's and the card's terms -------------------------------------

// The word after the maker's in a model's text: "Quorvex R2401A 8-Channel
// ..." is the R2401A. Empty when the text is null or has no second word.
void ShortName(const char* text, char* out, std::size_t size) noexcept;

// The unit as the sentences speak of it: "the R1950", or "the unit" for a
// model the library does not know.
struct UnitTerms {
    explicit UnitTerms(const CSLUDevice& device) noexcept;
    char text[32];
};

// A card as the sentences speak of it: its model's short name (the word
// after the maker's in its description, "R2401A"), its slot and what
// DescribeCapabilities says it has.
struct CardTerms {
    CardTerms(const CSLUSlotInterface& card, int slot) noexcept;

    bool driven;  // false for a placeholder: no model, nothing to describe
    char name[24];
    int slot;
    SLUCardCapabilities caps;
};

// The refusals that the dispatch and handle wrappers share; each sets its
// sentence and gives its code.
int RefuseNull(const char* what) noexcept;         // "state is null": kInvalidArgument
int RefuseHandle(const SLUUnit* unit) noexcept;    // a handle that is not live: kInvalidArgument
int RefuseReadOnly() noexcept;                     // an attached handle: kReadOnly
int RefuseSlot(const CSLUDevice& device, long long slot) noexcept;  // outside 1..21: kBadSlot
// A slot without a card of the kind wanted (kLoadCardKind or kPinCardKind):
// kNotSupported.
int RefuseKind(const CSLUDevice& device, int slot, int wanted) noexcept;
int RefuseUnusable(int slot) noexcept;
// A size-first structure smaller than its first version: kInvalidArgument.
// field names the size ("caps->size"), least the constant's value.
int RefuseSize(const char* field, int size, int least, const char* constant) noexcept;  // a card that could not be read at the last scan: kSlotUnusable

// After a card operation failed: a placeholder's refusal, or a driver
// failure, in the card's terms; anything else the operation's own sentence
// or the code's text covers.
void ExplainCardFailure(const CSLUSlotInterface& card, int slot, int wanted, int rc) noexcept;

}  // namespace slu
