// What the unit and its cards have, and the generic set and read of any
// elements of any banks, across cards.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_support.h"
#include "api/error_detail.h"
#include "api/bank_entries.h"
#include "unit/slu_device.h"

using namespace slu;

namespace {

constexpr char kStatusMeaning[] = "bit 0 of the unit's status register (slot 0, register 2)";

// These sizes are the least that GetUnitCapabilities and GetSlotBanks accept from a caller, so a
// change of either structure's layout has to show at compile time.
static_assert(sizeof(SLUUnitCapabilities) == SLU_UNIT_CAPABILITIES_V1_SIZE,
              "SLU_UNIT_CAPABILITIES_V1_SIZE is the first version's size for good");
static_assert(sizeof(SLUBankInfo) == SLU_BANK_INFO_V1_SIZE,
              "SLU_BANK_INFO_V1_SIZE is the first version's size for good");

// N comes from the array itself, so a name too long for its field is cut to N - 1 characters. The
// result can be ignored: an array is never null and holds at least one byte.
template <std::size_t N>
void CopyName(const std::string& from, char (&to)[N]) {
    CopyText(from, to, static_cast<int>(N));
}

// Copies what fits of a filled structure into the caller's, as size says,
// and tells the caller how much that was.
template <typename T>
void FillSized(const T& filled, T* out, int size) {
    // The smaller size wins. A caller with a shorter structure gets only its leading bytes, and
    // one with a longer structure keeps its bytes past sizeof(T) as they were.
    int n = std::min(size, static_cast<int>(sizeof(T)));
    std::memcpy(out, &filled, static_cast<std::size_t>(n));
    // This must follow the copy, which has just overwritten the caller's size with the one in
    // filled.
    out->size = n;
}

// The card of a slot for the bank functions (null for a slot without one),
// or the code that refuses it.
int BankCard(CSLUDevice& device, int slot, CSLUSlotInterface** out) {
    // The limit is kSlotCount on a Mini unit too; its own lower limit is worded by RefuseNoBanks
    // once the slot turns out to have no banks.
    if (slot < 1 || slot > kSlotCount) return RefuseSlot(device, slot);
    CSLUSlotInterface* card = device.Card(slot);
    // A null card with a known kind is one the last scan could not read. A null card without a
    // kind is a success that leaves *out null, so callers must test the pointer before they use
    // it.
    if (card == nullptr && device.Kind(slot) != kNoCardKind) return RefuseUnusable(slot);
    *out = card;
    return kOk;
}

// A missing card counts as 0 banks, so one test covers an empty slot and a card without banks.
int BankCount(CSLUSlotInterface* card) { return card != nullptr ? card->Banks().count : 0; }

// A slot whose card has no banks: the slots a Mini unit lacks are said as
// the other functions say them.
int RefuseNoBanks(const CSLUDevice& device, int slot) {
    if (device.m_isMini && slot > kMiniSlotCount) {
        SetErrorDetail("slot %d: %s has slots 1..%d", slot, UnitTerms(device).text, kMiniSlotCount);
    } else {
        SetErrorDetail("slot %d holds no card with banks", slot);
    }
    return kNotSupported;
}

// Checks one entry; the card and its bank row on success.
int CheckEntry(CSLUDevice& device, const SLUBankEntry& entry, CSLUSlotInterface** card, const BankRow** row) {
    // Each check rests on the one before: the slot gives the card, the card its bank list, and the
    // row is taken only once the bank index is known to lie inside that list. The first failing
    // check decides the code.
    int rc = BankCard(device, entry.slot, card);
    if (rc != kOk) return rc;
    // BankCard may succeed with a null card, so this has to come before the card is dereferenced.
    if (BankCount(*card) == 0) return RefuseNoBanks(device, entry.slot);
    BankList banks = (*card)->Banks();
    char model[24];
    ShortName((*card)->m_description.c_str(), model, sizeof model);
    // Banks count from 0: on a card with 3 banks, 0..2 pass and 3 is refused.
    if (entry.bank < 0 || entry.bank >= banks.count) {
        SetErrorDetail("bank %d: the %s in slot %d has banks 0..%d", entry.bank, model, entry.slot, banks.count - 1);
        return kNotSupported;
    }
    *row = &banks.rows[entry.bank];
    // Elements count from 1, unlike banks: with 32 elements, 1..32 pass, while 0 and 33 give
    // kOutOfRange. The test against 1 comes first, so the cast sees positive numbers only.
    if (entry.element < 1 || static_cast<std::uint32_t>(entry.element) > (*row)->elements) {
        SetErrorDetail("%s %d: the %s bank of the %s in slot %d has %ss 1..%u", (*row)->element, entry.element,
                       (*row)->name, model, entry.slot, (*row)->element, static_cast<unsigned>((*row)->elements));
        return kOutOfRange;
    }
    return kOk;
}

// What one card of a set collects: its register bytes and the settle rule
// its touched banks give.
struct CardBatch {
    CRegisterBatch batch;
    bool touched = false;
    bool before = false;  // a bank whose wait comes before each write
    bool after = false;   // a bank that waits also after a failed write
};

// A card's registers go out in one batch with one settle rule, so the rules of its touched banks
// are merged here. Before-write wins over the others, and after-write wins over after-success: a
// batch touching one bank of each of the last two settles as kAfterWrite.
SettleOrder OrderOf(const CardBatch& b) {
    if (b.before) return SettleOrder::kBeforeWrite;
    return b.after ? SettleOrder::kAfterWrite : SettleOrder::kAfterSuccess;
}

}  // namespace

SLU_API int SLU_CALL GetUnitCapabilities(SLUUnit* unit, SLUUnitCapabilities* caps) {
    return Guarded("GetUnitCapabilities", [&] {
        if (caps == nullptr) return RefuseNull("caps");
        // size is input and output: the caller sets it to the size of its own structure before the
        // call, and FillSized replaces it with the number of bytes written.
        if (caps->size < SLU_UNIT_CAPABILITIES_V1_SIZE) {
            return RefuseSize("caps->size", caps->size, SLU_UNIT_CAPABILITIES_V1_SIZE, "SLU_UNIT_CAPABILITIES_V1_SIZE");
        }
        return WithUnit(unit, [&](CSLUDevice& device) {
            SLUUnitCapabilities filled{};
            filled.modelCode = device.m_modelCode;
            const char* text = CSLUDevice::ModelText(device.m_modelCode);
            // A null model text is allowed: ShortName turns it into an empty name, and the line
            // below does the same for the full text.
            ShortName(text, filled.model, sizeof filled.model);
            CopyName(text != nullptr ? text : "", filled.modelText);
            filled.slots = device.m_isMini ? kMiniSlotCount : kSlotCount;
            filled.dacs = device.m_isMini ? 0 : 2;
            CopyName(kStatusMeaning, filled.status);
            FillSized(filled, caps, caps->size);
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL GetSlotBanks(SLUUnit* unit, int slot, SLUBankInfo* banks, int capacity, int* count) {
    return Guarded("GetSlotBanks", [&] {
        if (count == nullptr) return RefuseNull("count");
        if (capacity < 0 || (capacity > 0 && banks == nullptr)) return RefuseList(banks, capacity);
        // Only the first entry's size is read. It stands for the whole array, so the caller need
        // not set it in the others.
        if (capacity > 0 && banks[0].size < SLU_BANK_INFO_V1_SIZE) {
            return RefuseSize("banks[0].size", banks[0].size, SLU_BANK_INFO_V1_SIZE, "SLU_BANK_INFO_V1_SIZE");
        }
        return WithUnit(unit, [&](CSLUDevice& device) {
            CSLUSlotInterface* card = nullptr;
            int rc = BankCard(device, slot, &card);
            if (rc != kOk) return rc;
            // A slot without a card is no failure here but a slot with 0 banks; the loop below
            // then does not run, and the null card is not touched.
            BankList list = card != nullptr ? card->Banks() : BankList{nullptr, 0};
            // Entries are laid out by the caller's structure size, not by sizeof(SLUBankInfo).
            // With a stride of 200 the third entry starts at byte 400 whatever this build's size
            // is. With capacity 0 banks may be null, so its size is not read.
            int stride = capacity > 0 ? banks[0].size : 0;
            auto* bytes = reinterpret_cast<unsigned char*>(banks);
            // Only what fits is filled, but count reports all banks: a card with 5 banks and a
            // capacity of 2 fills two entries and gives 5. A call with capacity 0 thus asks for
            // the number alone.
            for (int i = 0; i < list.count && i < capacity; ++i) {
                const BankRow& row = list.rows[i];
                SLUBankInfo filled{};
                CopyName(row.name, filled.name);
                filled.kind = row.kind;
                filled.bus = row.bus;
                filled.elements = static_cast<int>(row.elements);
                CopyName(row.element, filled.element);
                filled.firstRegister = row.firstRegister;
                filled.bitOffset = row.bitOffset;
                filled.settleTicks = card->m_settleTicks;
                filled.settleRule = row.settle == SettleOrder::kBeforeWrite    ? SLU_SETTLE_BEFORE_WRITE
                                    : row.settle == SettleOrder::kAfterSuccess ? SLU_SETTLE_AFTER_SUCCESS
                                                                               : SLU_SETTLE_AFTER_WRITE;
                auto* out = reinterpret_cast<SLUBankInfo*>(bytes + static_cast<std::size_t>(i) *
                                                                       static_cast<std::size_t>(stride));
                FillSized(filled, out, stride);
            }
            *count = list.count;
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL FindSlotBank(SLUUnit* unit, int slot, const char* name, int* bank) {
    return Guarded("FindSlotBank", [&] {
        if (name == nullptr) return RefuseNull("name");
        if (bank == nullptr) return RefuseNull("bank");
        return WithUnit(unit, [&](CSLUDevice& device) {
            CSLUSlotInterface* card = nullptr;
            int rc = BankCard(device, slot, &card);
            if (rc != kOk) return rc;
            BankList list = card != nullptr ? card->Banks() : BankList{nullptr, 0};
            std::string names;
            for (int i = 0; i < list.count; ++i) {
                // The match is exact, case included, and the first bank of that name wins. bank is
                // written only on a match.
                if (std::strcmp(list.rows[i].name, name) == 0) {
                    *bank = i;
                    return static_cast<int>(kOk);
                }
                // Gathered for the refusal: if no name matches, the list is complete by the end of
                // the loop and the sentence can offer it.
                names += (i == 0 ? "" : ", ") + std::string(list.rows[i].name);
            }
            if (list.count == 0) {
                // Wanted for its sentence only; the return below gives the same kNotSupported.
                RefuseNoBanks(device, slot);
            } else {
                char model[24];
                ShortName(card->m_description.c_str(), model, sizeof model);
                SetErrorDetail("bank \"%s\": the %s in slot %d has %s", name, model, slot, names.c_str());
            }
            return static_cast<int>(kNotSupported);
        });
    });
}

namespace slu {

// Same checks as the set itself, with the card dropped for callers that need only the row. On a
// refusal the row is left as it was.
int CheckBankEntry(CSLUDevice& device, const SLUBankEntry& entry, const BankRow** row) {
    CSLUSlotInterface* card = nullptr;
    return CheckEntry(device, entry, &card, row);
}

// Works in stages: gather the entries into one register batch per card, show the resulting
// register changes to BeginWrites, then send the batches in one or two passes. A refusal in the
// first two stages leaves the hardware and *made untouched.
int SetBankEntries(CSLUDevice& device, const SLUBankEntry* entries, int count, bool dryRun, int* made) {
    // Every entry is checked before anything is sent.
    std::unique_ptr<CardBatch> cards[kSlotCount];
    for (int i = 0; i < count; ++i) {
        CSLUSlotInterface* card = nullptr;
        const BankRow* row = nullptr;
        int checked = CheckEntry(device, entries[i], &card, &row);
        if (checked != kOk) return checked;
        // CheckEntry has proved the slot to be in 1..kSlotCount, so slot - 1 is a valid index. The
        // batch is made at the slot's first entry and shared by its later ones.
        std::unique_ptr<CardBatch>& b = cards[entries[i].slot - 1];
        if (!b) b = std::make_unique<CardBatch>();
        b->touched = true;
        b->before = b->before || row->settle == SettleOrder::kBeforeWrite;
        b->after = b->after || row->settle == SettleOrder::kAfterWrite;
        // A bank may start inside a register, so the element and the element count are both
        // shifted by the same offset. Element 3 of a bank with bitOffset 4 is passed as 7, which
        // GetBankElements reads back as bit 6, counted from 0.
        unsigned offset = row->bitOffset;
        b->batch.SetBit(card->BankShadow(entries[i].bank), row->elements + offset,
                        static_cast<unsigned>(entries[i].element) + offset, entries[i].state != 0,
                        row->firstRegister);
    }
    // The station's rules see every card's writes at once, before the first.
    std::vector<RegisterChange> changes;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const std::unique_ptr<CardBatch>& b = cards[slot - 1];
        if (!b) continue;
        CSLUSlotInterface* card = device.Card(slot);
        for (std::size_t reg = 0; reg < CRegisterBatch::kRegisters; ++reg) {
            const std::uint8_t* shadow = b->batch.m_shadow[reg];
            // A null shadow marks a register that the batch does not use. One whose value equals
            // its shadow is no change either, unless the card reports it as unsent: then it is
            // listed although the values agree.
            if (shadow == nullptr || (*shadow == b->batch.m_value[reg] && !card->Unsent(reg))) continue;
            changes.push_back({slot, static_cast<int>(reg), 0, b->batch.m_value[reg]});
        }
    }
    WritePlan plan;
    // Asked before the dry run returns, so a dry run is refused by the same rules as a real set.
    int admitted = device.BeginWrites(changes.data(), static_cast<int>(changes.size()), true, &plan);
    if (admitted != kOk) return admitted;
    // Constructed only once BeginWrites has admitted the changes: EndWrites then runs on every way
    // out from here, the dry run and failed passes included, but not after a refusal.
    struct Held {
        CSLUDevice& device;
        ~Held() { device.EndWrites(); }
    } held{device};
    if (dryRun) return static_cast<int>(kOk);

    // One pass over the cards in slot order; the cards settle side by side:
    // one wait, the longest, after the last write.
    auto pass = [&](bool offsOnly) {
        CSLUSlotInterface* waiter = nullptr;
        int result = kOk;
        // The first failure ends the pass, and cards in higher slots are not written. Waits that
        // earlier cards still owe are kept in waiter and returned with the code.
        for (int slot = 1; slot <= kSlotCount && result == kOk; ++slot) {
            const std::unique_ptr<CardBatch>& b = cards[slot - 1];
            if (!b || !b->touched) continue;
            CSLUSlotInterface* card = device.Card(slot);
            std::unique_ptr<CRegisterBatch> first;
            // The offs are prepared in a copy, because the second pass needs the full values in
            // b->batch.
            if (offsOnly) {
                first = std::make_unique<CRegisterBatch>(b->batch);
                for (std::size_t reg = 0; reg < CRegisterBatch::kRegisters; ++reg) {
                    if (first->m_shadow[reg] == nullptr) continue;
                    // A bit stays on only if it is wanted on and was already on, so nothing is
                    // switched on in this pass. Wanted 0110 with 0011 last written gives 0010: the
                    // lowest bit goes off now, and the third comes on in the second pass.
                    first->m_value[reg] = static_cast<std::uint8_t>(
                        first->m_value[reg] & device.LastWritten(slot, static_cast<int>(reg)));
                }
            }
            // Added to *made before the result is looked at, so the writes of a card that fails
            // part way are counted too.
            int cardWrites = 0;
            bool waitDue = false;
            result = card->WriteBatchDeferred(offsOnly ? *first : b->batch, OrderOf(*b), &cardWrites, &waitDue);
            *made += cardWrites;
            if (result != kOk) ExplainCardFailure(*card, slot, device.Kind(slot), result);
            // Checked after a failure as well, since a failed card may still owe a wait. Of cards
            // with 3, 8 and 5 ticks due, the one with 8 is kept, and its wait covers the others.
            if (waitDue && (waiter == nullptr || card->m_settleTicks > waiter->m_settleTicks)) waiter = card;
        }
        return std::make_pair(result, waiter);
    };
    int result = kOk;
    if (plan.twoPass) {
        // Every element that goes off first; a break-before-make rule has
        // the cards settle before the makes.
        auto [rc, waiter] = pass(true);
        result = rc;
        // Without settleBetween the makes follow at once. After a failure the wait is done here
        // all the same, because the call returns before the last wait below.
        if (waiter != nullptr && (plan.settleBetween || result != kOk)) waiter->Delay(waiter->m_settleTicks);
        if (result != kOk) return result;
    }
    auto [rc, waiter] = pass(false);
    // Done before the code is returned, failed pass or not, so that the caller gets control back
    // only after the elements already switched have had their time.
    if (waiter != nullptr) waiter->Delay(waiter->m_settleTicks);
    return rc;
}

}  // namespace slu

SLU_API int SLU_CALL SetBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count, int* writes) {
    return Guarded("SetBankElements", [&] {
        // BatchCall stands outside WithControl, so a refused handle also sets *writes, to 0.
        return BatchCall(entries, count, writes, [&](int* made) {
            return WithControl(unit,
                               [&](CSLUDevice& device) { return SetBankEntries(device, entries, count, false, made); });
        });
    });
}

SLU_API int SLU_CALL CheckBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count) {
    return Guarded("CheckBankElements", [&] {
        if (count < 0 || (entries == nullptr && count > 0)) return RefuseList(entries, count);
        // Nothing here uses a shadow or writes, so an attached handle may ask too. BeginWrites is
        // not consulted: entries that pass can still be refused by the station's rules when they
        // are set.
        return WithUnit(unit, [&](CSLUDevice& device) {
            for (int i = 0; i < count; ++i) {
                CSLUSlotInterface* card = nullptr;
                const BankRow* row = nullptr;
                int checked = CheckEntry(device, entries[i], &card, &row);
                if (checked != kOk) return checked;
            }
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL GetBankElements(SLUUnit* unit, SLUBankEntry* entries, int count) {
    return Guarded("GetBankElements", [&] {
        if (count < 0 || (entries == nullptr && count > 0)) return RefuseList(entries, count);
        return WithControl(unit, [&](CSLUDevice& device) {
            // All entries are checked before the first state is stored, so a bad entry leaves the
            // whole list as it came.
            for (int i = 0; i < count; ++i) {
                CSLUSlotInterface* card = nullptr;
                const BankRow* row = nullptr;
                int checked = CheckEntry(device, entries[i], &card, &row);
                if (checked != kOk) return checked;
            }
            // The first loop has proved each card, bank and element, and the handle's lock is
            // still held, so no check is repeated.
            for (int i = 0; i < count; ++i) {
                CSLUSlotInterface* card = device.Card(entries[i].slot);
                const BankRow& row = card->Banks().rows[entries[i].bank];
                // Elements count from 1 and bits from 0. Element 10 with bitOffset 4 is bit 13,
                // which is bit 5 of the shadow's second byte.
                unsigned bit = static_cast<unsigned>(entries[i].element) - 1u + row.bitOffset;
                const std::uint8_t* shadow = card->BankShadow(entries[i].bank);
                entries[i].state = (shadow[bit / 8u] >> (bit % 8u)) & 1u;
            }
            return static_cast<int>(kOk);
        });
    });
}
