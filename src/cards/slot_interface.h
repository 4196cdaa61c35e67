// The interface every card class implements, with the defaults of a card that
// offers nothing, the shadow helpers and the settle wait.
//
// Most card registers are write-only, so each card keeps a shadow byte of
// every register it writes and answers read-backs from the shadows.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cards/register_access.h"
#include "result_code.h"
#include "slu/slu.h"

namespace slu {

// 100-ns ticks.
constexpr int kTicksPerMs = 10000;

enum CardKind : int { kNoCardKind = SLU_CARD_KIND_NONE, kLoadCardKind = SLU_CARD_KIND_LOAD, kPinCardKind = SLU_CARD_KIND_PIN };

// Who a card model is, at the head of its row in its family's table: the IDs
// the slot scan finds it by, the kind the scan records for its slot, its text
// and its relay settle time.
struct CardIdentity {
    // cardIds[0] is the ID the card object reports whichever one the scan
    // read; 0 marks no further ID.
    std::uint8_t cardIds[2];
    CardKind kind;
    const char* description;
    std::int32_t settleTicks;  // 100-ns ticks

    constexpr bool Answers(int cardId) const {
        return cardId != 0 && (cardId == cardIds[0] || cardId == cardIds[1]);
    }
};

// Whether a row's description ("Quorvex R2401A 8-Channel ...") names model
// ("R2401A"): the word after the maker's.
constexpr bool NamesModel(const char* description, const char* model) {
    const char* p = description;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == '\0') return false;
    ++p;
    while (*model != '\0' && *p == *model) {
        ++p;
        ++model;
    }
    return *model == '\0' && (*p == ' ' || *p == '\0');
}

// The row of a family's table that describes model. The model classes are
// aliases of their family's template by this, by name, so that reordering a
// table cannot move them; a name no row has leaves the row count, which no
// template instance takes.
template <typename Row, std::size_t N>
constexpr std::size_t ModelRow(const Row (&rows)[N], const char* model) {
    for (std::size_t i = 0; i < N; ++i) {
        if (NamesModel(rows[i].identity.description, model)) return i;
    }
    return N;
}

// Where a switch's settle wait falls around its register write.
enum class SettleOrder : std::uint8_t {
    kAfterWrite,    // after the write, also when it failed or was refused
    kBeforeWrite,   // before the write, also when it is then refused
    kAfterSuccess,  // after a write that succeeded only
};

// One bank of a card model: a run of switches or relays of one kind, with
// its stable name. Element n (from 1) is bit (n - 1 + bitOffset) mod 8 of
// register firstRegister + (n - 1 + bitOffset) div 8; the card keeps a
// shadow byte per register of the bank.
struct BankRow {
    const char* name;     // "switch", "power", "abus2-row", ...
    int kind;             // SLU_BANK_...
    int bus;              // analog bus 1..4 of the ABUS banks, else 0
    std::uint32_t elements;
    const char* element;  // "channel", "load", "pair", "relay"
    std::uint8_t firstRegister;
    std::uint8_t bitOffset;
    SettleOrder settle;
};

// The banks of a card, in the model's fixed order.
struct BankList {
    const BankRow* rows;
    int count;
};

// The register bytes one batch of switches or relays sets: a new value for
// each register it touches, collected while the entries are checked and
// applied to the shadows only once every entry has passed.
class CRegisterBatch {
public:
    // Sets (on) or clears bit n, counted from 1, of a bank of count bits
    // whose shadow mirrors the registers from firstRegister on; -14 for n
    // outside 1..count, as SetShadowBit answers.
    int SetBit(std::uint8_t* shadow, unsigned count, unsigned n, bool on, std::uint8_t firstRegister);

    static constexpr std::size_t kRegisters = 256;
    // The shadow byte of each register touched, null for the others.
    std::uint8_t* m_shadow[kRegisters] = {};
    std::uint8_t m_value[kRegisters] = {};
};

class CSLUSlotInterface {
public:
    CSLUSlotInterface();
    virtual ~CSLUSlotInterface();
    CSLUSlotInterface(const CSLUSlotInterface&) = delete;
    CSLUSlotInterface& operator=(const CSLUSlotInterface&) = delete;

    virtual int ReadCardID(int* cardId);
    virtual int ReadCardConfiguration(std::uint8_t* configuration);
    virtual int GetUnitStatus(int* status);
    virtual int Delay(int ticks);
    virtual int Initialize() = 0;
    // The load cards' switches; kNotSupported on the other families.
    virtual int SetSwitch(int channel, int state);
    virtual int GetSwitch(int channel, int* state);
    virtual int GetChannelCount();
    virtual int ReadStatusRegister(int index, int* value);
    virtual int WaitReady();
    virtual int SetPowerSwitch(int channel, int state);
    virtual int GetPowerSwitch(int channel, int* state);
    virtual int SetCurrentSense(int channel);
    virtual int GetCurrentSense(int* channel);
    virtual int SetCurrentSenseFlag(int flag);
    virtual int OpenAllRelays();
    virtual int SetDac1Dac2GndRelay(std::uint8_t dac1, std::uint8_t dac2, std::uint8_t gnd);
    virtual int GetDac1Dac2GndRelay(std::uint8_t* dac1, std::uint8_t* dac2, std::uint8_t* gnd);
    // A relay of a pin matrix card's group (SLU_PIN_GROUP_...; bus 1..4 for
    // the analog-bus groups, checked by the caller): the group's bank, its
    // relay 1..count. kNotSupported where the card lacks the group.
    virtual int SetGroupRelay(int group, unsigned bus, unsigned relay, int close);
    virtual int GetGroupRelay(int group, unsigned bus, unsigned relay, int* state);
    // Fills what the model's row says the card has; kind and size are the
    // caller's. The base leaves every field as it is (a card the library
    // does not drive has nothing).
    virtual void DescribeCapabilities(SLUCardCapabilities* caps) const;
    // Batch sets: every entry is checked first, then each register byte that
    // changes is written once in register order, with one settle wait; the
    // writes that succeeded go to *writes. The base has none of them.
    virtual int SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes);
    virtual int SetPowerSwitches(const SLULoadSwitchEntry* entries, int count, int* writes);
    virtual int SetRelays(const SLUPinRelayEntry* entries, int count, int* writes);

    // The banks of the card's model and the shadow bytes of each; a card
    // the library does not drive has none.
    virtual BankList Banks() const;
    virtual std::uint8_t* BankShadow(int bank);

    // Every byte of the card's read-backs, in the model's fixed order: the
    // shadow bytes of its banks in bank order (a byte that two banks share
    // once), then those of ExtraState. Up to capacity pointers go to bytes;
    // the count is returned even when it is more than capacity.
    int StateBytes(std::uint8_t** bytes, int capacity);
    // What the card keeps beside its banks (a current-sense selection, a
    // flag, the GND/DAC relays), as StateBytes lists it; the base has none.
    virtual int ExtraState(std::uint8_t** bytes, int capacity);

    // Writes the batch's changed bytes as WriteBatch does, but leaves the
    // wait after the last write to the caller: *waitDue says whether order
    // asks for it, so that several cards can settle side by side.
    int WriteBatchDeferred(const CRegisterBatch& batch, SettleOrder order, int* writes, bool* waitDue);

    // Register access of the card's own slot: the one way a card reaches
    // its registers.
    int ReadOwn(int reg, int* value) { return m_unit->ReadRegister(m_slot, reg, value); }
    int WriteOwn(int reg, int value) {
        int rc = m_unit->WriteRegister(m_slot, reg, value);
        m_unsent.set(static_cast<std::size_t>(reg) % CRegisterBatch::kRegisters, rc != kOk);
        return rc;
    }

    std::string m_description = "NONE";
    std::uint8_t m_cardId = 0;
    std::int32_t m_slot = -1;
    CRegisterAccess* m_unit = nullptr;
    std::uint32_t m_timerPeriod;
    std::int32_t m_settleTicks = 0;
    std::int32_t m_senseSettleTicks = kTicksPerMs;

protected:
    // The shadow helpers every family sets its banks with. Bit n (1..count)
    // of a bank mirrors register firstRegister + (n - 1) div 8; the bounded
    // forms answer kOutOfRange outside 1..count and send nothing.
    int SetShadowBit(std::uint8_t* shadow, unsigned count, unsigned n, int on, std::uint8_t firstRegister);
    int GetShadowBit(const std::uint8_t* shadow, unsigned count, unsigned n, int* on);
    int SetBitUnchecked(std::uint8_t* shadow, unsigned n, int on, std::uint8_t firstRegister);
    int GetBitUnchecked(const std::uint8_t* shadow, unsigned n, int* on);
    // Bit n (1..4) of the upper or lower nibble of one register.
    int SetNibbleBit(bool upper, std::uint8_t* shadow, int n, int on, std::uint8_t reg);
    int GetNibbleBit(bool upper, const std::uint8_t* shadow, int n, int* on);

    // Takes the row's description, reported card ID and settle time.
    void Configure(const CardIdentity& identity);

    // The family, card ID and settle time of a row, for DescribeCapabilities.
    static void DescribeIdentity(const CardIdentity& identity, int family, SLUCardCapabilities* caps);

    // Sets bit n (1..count) of a bank through its shadow, bounded as
    // SetShadowBit is, with the card's settle wait where order puts it. The
    // result is the write's, whatever the wait gives.
    int SetBankBit(std::uint8_t* shadow, unsigned count, unsigned n, int on, std::uint8_t firstRegister,
                   SettleOrder order = SettleOrder::kAfterWrite);

    // Polls register 1 until a bit of readyMask shows: up to 1000 reads, a
    // 1-ms wait after each one that is not ready, -4 at the limit.
    int PollReady(int readyMask);

    // A batch: add(entry, batch) checks one entry and puts its bit into the
    // batch, or gives the code that refuses it; the first refusal ends the
    // call before anything is sent.
    template <typename Entry, typename Add>
    int SetBatch(const Entry* entries, int count, SettleOrder order, int* writes, Add add) {
        CRegisterBatch batch;
        for (int i = 0; i < count; ++i) {
            int rc = add(entries[i], batch);
            if (rc != kOk) return rc;
        }
        return WriteBatch(batch, order, writes);
    }

    // A batch of switches of one bank, each entry's channel its bit n.
    int SetBankBatch(const SLULoadSwitchEntry* entries, int count, std::uint8_t* shadow, unsigned bits,
                     std::uint8_t firstRegister, SettleOrder order, int* writes);

    // Writes the batch's changed bytes in register order, each shadow byte
    // taking its new value just before its write, and waits where order
    // puts the wait: once after the last write, or before each write. The
    // first failed write ends it.
    int WriteBatch(const CRegisterBatch& batch, SettleOrder order, int* writes);

private:
    // Registers of this card whose last write failed: the card may not hold
    // what their shadows say, so a batch sends them even when unchanged.
    std::bitset<CRegisterBatch::kRegisters> m_unsent;
};

// The placeholder of a slot without a recognised card.
class CDummyCard final : public CSLUSlotInterface {
public:
    CDummyCard();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override;
};

// Cards the slot scan knows by ID that the library does not drive: the
// placeholder answers for them, in a slot of the row's kind.
struct PlaceholderModel {
    CardIdentity identity;
};
inline constexpr PlaceholderModel kPlaceholderModels[] = {
    {{{36}, kLoadCardKind, "NO CARD", 0}},
};

}  // namespace slu
