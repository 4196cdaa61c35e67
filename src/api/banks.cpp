// What the unit and its cards have, and the generic set and read of any
// elements of any banks, across cards.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "api/api_support.h"
#include "api/error_detail.h"

using namespace slu;

namespace {

constexpr char kStatusMeaning[] = "bit 0 of the unit's status register (slot 0, register 2)";

static_assert(sizeof(SLUUnitCapabilities) == SLU_UNIT_CAPABILITIES_V1_SIZE,
              "SLU_UNIT_CAPABILITIES_V1_SIZE is the first version's size for good");
static_assert(sizeof(SLUBankInfo) == SLU_BANK_INFO_V1_SIZE, "SLU_BANK_INFO_V1_SIZE is the first version's size for good");

// The model's short name: the word after the maker's in its text
// ("Quorvex R2401A 8-Channel ..." is the R2401A).
std::string ShortName(const char* text) {
    if (text == nullptr) return "";
    const char* start = std::strchr(text, ' ');
    if (start == nullptr) return "";
    ++start;
    const char* end = std::strchr(start, ' ');
    return end != nullptr ? std::string(start, end) : std::string(start);
}

template <std::size_t N>
void CopyName(const std::string& from, char (&to)[N]) {
    CopyText(from, to, static_cast<int>(N));
}

// Copies what fits of a filled structure into the caller's, as size says,
// and tells the caller how much that was.
template <typename T>
void FillSized(const T& filled, T* out, int size) {
    int n = std::min(size, static_cast<int>(sizeof(T)));
    std::memcpy(out, &filled, static_cast<std::size_t>(n));
    out->size = n;
}

// The card of a slot for the bank functions, or the code that refuses it.
int BankCard(CSLUDevice& device, int slot, CSLUSlotInterface** out) {
    if (slot < 1 || slot > kSlotCount) {
        SetErrorDetail("slot %d: the unit has slots 1..%d", slot, device.m_isMini ? kMiniSlotCount : kSlotCount);
        return kBadSlot;
    }
    CSLUSlotInterface* card = device.Card(slot);
    if (card == nullptr && device.Kind(slot) != kNoCardKind) {
        SetErrorDetail("slot %d: its card could not be read at the last scan", slot);
        return kSlotUnusable;
    }
    *out = card;
    return kOk;
}

int BankCount(CSLUSlotInterface* card) { return card != nullptr ? card->Banks().count : 0; }

// Checks one entry; the card and its bank row on success.
int CheckEntry(CSLUDevice& device, const SLUBankEntry& entry, CSLUSlotInterface** card, const BankRow** row) {
    int rc = BankCard(device, entry.slot, card);
    if (rc != kOk) return rc;
    if (BankCount(*card) == 0) {
        SetErrorDetail("slot %d holds no card with banks", entry.slot);
        return kNotSupported;
    }
    BankList banks = (*card)->Banks();
    if (entry.bank < 0 || entry.bank >= banks.count) {
        SetErrorDetail("bank %d: the %s in slot %d has banks 0..%d", entry.bank,
                       ShortName((*card)->m_description.c_str()).c_str(), entry.slot, banks.count - 1);
        return kNotSupported;
    }
    *row = &banks.rows[entry.bank];
    if (entry.element < 1 || static_cast<std::uint32_t>(entry.element) > (*row)->elements) {
        SetErrorDetail("%s %d: the %s bank of the %s in slot %d has %ss 1..%u", (*row)->element, entry.element,
                       (*row)->name, ShortName((*card)->m_description.c_str()).c_str(), entry.slot, (*row)->element,
                       static_cast<unsigned>((*row)->elements));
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

SettleOrder OrderOf(const CardBatch& b) {
    if (b.before) return SettleOrder::kBeforeWrite;
    return b.after ? SettleOrder::kAfterWrite : SettleOrder::kAfterSuccess;
}

}  // namespace

SLU_API int SLU_CALL GetUnitCapabilities(SLUUnit* unit, SLUUnitCapabilities* caps) {
    if (caps == nullptr || caps->size < SLU_UNIT_CAPABILITIES_V1_SIZE) return kInvalidArgument;
    return WithUnit(unit, [&](CSLUDevice& device) {
        SLUUnitCapabilities filled{};
        filled.modelCode = device.m_modelCode;
        const char* text = CSLUDevice::ModelText(device.m_modelCode);
        CopyName(ShortName(text), filled.model);
        CopyName(text != nullptr ? text : "", filled.modelText);
        filled.slots = device.m_isMini ? kMiniSlotCount : kSlotCount;
        filled.dacs = device.m_isMini ? 0 : 2;
        CopyName(kStatusMeaning, filled.status);
        FillSized(filled, caps, caps->size);
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL GetSlotBanks(SLUUnit* unit, int slot, SLUBankInfo* banks, int capacity, int* count) {
    if (count == nullptr || capacity < 0) return kInvalidArgument;
    if (capacity > 0 && (banks == nullptr || banks[0].size < SLU_BANK_INFO_V1_SIZE)) return kInvalidArgument;
    return WithUnit(unit, [&](CSLUDevice& device) {
        CSLUSlotInterface* card = nullptr;
        int rc = BankCard(device, slot, &card);
        if (rc != kOk) return rc;
        BankList list = card != nullptr ? card->Banks() : BankList{nullptr, 0};
        int stride = capacity > 0 ? banks[0].size : 0;
        auto* bytes = reinterpret_cast<unsigned char*>(banks);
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
            auto* out = reinterpret_cast<SLUBankInfo*>(bytes + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride));
            FillSized(filled, out, stride);
        }
        *count = list.count;
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL FindSlotBank(SLUUnit* unit, int slot, const char* name, int* bank) {
    if (name == nullptr || bank == nullptr) return kInvalidArgument;
    return WithUnit(unit, [&](CSLUDevice& device) {
        CSLUSlotInterface* card = nullptr;
        int rc = BankCard(device, slot, &card);
        if (rc != kOk) return rc;
        BankList list = card != nullptr ? card->Banks() : BankList{nullptr, 0};
        std::string names;
        for (int i = 0; i < list.count; ++i) {
            if (std::strcmp(list.rows[i].name, name) == 0) {
                *bank = i;
                return static_cast<int>(kOk);
            }
            names += (i == 0 ? "" : ", ") + std::string(list.rows[i].name);
        }
        if (list.count == 0) {
            SetErrorDetail("bank \"%s\": slot %d holds no card with banks", name, slot);
        } else {
            SetErrorDetail("bank \"%s\": the %s in slot %d has %s", name, ShortName(card->m_description.c_str()).c_str(),
                           slot, names.c_str());
        }
        return static_cast<int>(kNotSupported);
    });
}

SLU_API int SLU_CALL SetBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count, int* writes) {
    int made = 0;
    int rc = count < 0 || (entries == nullptr && count > 0) ? static_cast<int>(kInvalidArgument) : kOk;
    if (rc == kOk) {
        rc = WithControl(unit, [&](CSLUDevice& device) {
            // Every entry is checked before anything is sent.
            std::unique_ptr<CardBatch> cards[kSlotCount];
            for (int i = 0; i < count; ++i) {
                CSLUSlotInterface* card = nullptr;
                const BankRow* row = nullptr;
                int checked = CheckEntry(device, entries[i], &card, &row);
                if (checked != kOk) return checked;
                std::unique_ptr<CardBatch>& b = cards[entries[i].slot - 1];
                if (!b) b = std::make_unique<CardBatch>();
                b->touched = true;
                b->before = b->before || row->settle == SettleOrder::kBeforeWrite;
                b->after = b->after || row->settle == SettleOrder::kAfterWrite;
                unsigned offset = row->bitOffset;
                b->batch.SetBit(card->BankShadow(entries[i].bank), row->elements + offset,
                                static_cast<unsigned>(entries[i].element) + offset, entries[i].state != 0,
                                row->firstRegister);
            }
            // The cards settle side by side: one wait, the longest, after
            // the last write.
            CSLUSlotInterface* waiter = nullptr;
            int result = kOk;
            for (int slot = 1; slot <= kSlotCount && result == kOk; ++slot) {
                const std::unique_ptr<CardBatch>& b = cards[slot - 1];
                if (!b || !b->touched) continue;
                CSLUSlotInterface* card = device.Card(slot);
                int cardWrites = 0;
                bool waitDue = false;
                result = card->WriteBatchDeferred(b->batch, OrderOf(*b), &cardWrites, &waitDue);
                made += cardWrites;
                if (waitDue && (waiter == nullptr || card->m_settleTicks > waiter->m_settleTicks)) waiter = card;
            }
            if (waiter != nullptr) waiter->Delay(waiter->m_settleTicks);
            return result;
        });
    }
    if (writes != nullptr) *writes = made;
    return rc;
}

SLU_API int SLU_CALL GetBankElements(SLUUnit* unit, SLUBankEntry* entries, int count) {
    if (count < 0 || (entries == nullptr && count > 0)) return kInvalidArgument;
    return WithControl(unit, [&](CSLUDevice& device) {
        for (int i = 0; i < count; ++i) {
            CSLUSlotInterface* card = nullptr;
            const BankRow* row = nullptr;
            int checked = CheckEntry(device, entries[i], &card, &row);
            if (checked != kOk) return checked;
        }
        for (int i = 0; i < count; ++i) {
            CSLUSlotInterface* card = device.Card(entries[i].slot);
            const BankRow& row = card->Banks().rows[entries[i].bank];
            unsigned bit = static_cast<unsigned>(entries[i].element) - 1u + row.bitOffset;
            const std::uint8_t* shadow = card->BankShadow(entries[i].bank);
            entries[i].state = (shadow[bit / 8u] >> (bit % 8u)) & 1u;
        }
        return static_cast<int>(kOk);
    });
}
