// The pin matrix cards: relay matrices that connect pins to four analog buses,
// rows and an instrument bus.
//
// The four models behave alike and differ only in their constants, their
// register maps and the relay groups they have, so one class template serves
// them all, parameterised by the model's row of kPinMatrixModels; the model
// class names are aliases of it. Every relay
// register is write-only: each group keeps a shadow byte per register, relay r
// being bit (r - 1) mod 8 of byte (r - 1) div 8, which mirrors register
// first + (r - 1) div 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cards/slot_interface.h"

namespace slu {

constexpr int kAnalogBusCount = 4;

struct PinMatrixModel {
    CardIdentity identity;
    std::uint32_t pinCount;      // relays of the aux group and of each ABus-to-row group
    std::uint32_t instBusCount;  // relays of the UUT- and each ABus-to-instrument-bus group
    bool protectionUpper;  // protection-bypass relays in bits 4-7 of register 4, else 0-3
    bool hasDacGnd;        // GND, DAC1, DAC2 relays in bits 1, 2, 3 of register 2
    // First register of each group; 0 where the model lacks the group.
    std::uint8_t uutToInstBusFirst;
    std::uint8_t auxFirst;
    std::uint8_t aBusToInstBusFirst[kAnalogBusCount];
    std::uint8_t aBusToRowFirst[kAnalogBusCount];
};

namespace pin_matrix {

constexpr CardKind kPin = kPinCardKind;

// Columns: card IDs (the first is the one reported), kind, description,
// settle ticks; pins, instrument-bus relays, protection bypass in the upper
// nibble, GND/DAC1/DAC2 relays, first register of the UUT-to-instrument-bus
// and aux groups, of ABus 1..4 to instrument bus and of ABus 1..4 to row.
// clang-format off
inline constexpr PinMatrixModel kPinMatrixModels[] = {
    {{{67, 66}, kPin, "Quorvex R4610A 40-Pin Matrix Card", 10000}, 40, 24, false, true,   6, 9, {14, 22, 30, 38}, {17, 25, 33, 41}},
    {{{71, 70}, kPin, "Quorvex R4611A 64-Pin Matrix Card", 10000}, 64,  0, false, false,  0, 6, { 0,  0,  0,  0}, {14, 22, 30, 38}},
    {{{10},     kPin, "Quorvex R4620A 32-Pin Matrix Card", 10000}, 32, 16, true,  true,  26, 6, {28, 30, 32, 34}, {10, 14, 18, 22}},
    {{{11},     kPin, "Quorvex R4621A 32-Pin Matrix Card", 10000}, 32,  0, true,  false,  0, 6, { 0,  0,  0,  0}, {10, 14, 18, 22}},
};
// clang-format on

// Bits 4-7 of register 4, whatever nibble the model's bypass relays are in:
// on the models whose bypass relays are in the lower nibble, four relays
// that no exported group names. A group of the library's own, past the
// header's.
constexpr int kUpperNibbleGroup = 0x100;

// The bank kind of each relay group of the pin functions (SLU_PIN_GROUP_...);
// 0 for a number that is no group.
constexpr int BankKindOfGroup(int group) {
    switch (group) {
        case SLU_PIN_GROUP_AUX: return SLU_BANK_AUX;
        case SLU_PIN_GROUP_UUT_TO_INST_BUS: return SLU_BANK_UUT_TO_INST_BUS;
        case SLU_PIN_GROUP_ABUS_TO_ROW: return SLU_BANK_ABUS_TO_ROW;
        case SLU_PIN_GROUP_ABUS_TO_INST_BUS: return SLU_BANK_ABUS_TO_INST_BUS;
        case SLU_PIN_GROUP_PROTECTION_BYPASS: return SLU_BANK_PROTECTION_BYPASS;
        default: return 0;
    }
}

// Register 2: the card's control register. Two whole-byte values; apart from
// them only the GND, DAC1 and DAC2 bits are changed.
constexpr int kControlRegister = 2;
constexpr int kInitializeValue = 0x21;
constexpr int kOpenAllValue = 0x20;
constexpr unsigned kGndBit = 1;
constexpr unsigned kDac1Bit = 2;
constexpr unsigned kDac2Bit = 3;

// Register 4: protection-bypass relays in one nibble, upper-nibble relays in
// bits 4-7.
constexpr std::uint8_t kProtectionRegister = 4;
constexpr unsigned kNibbleRelayCount = 4;

// The banks of a model: aux, the UUT-to-instrument-bus relays, the four
// ABus-to-row and ABus-to-instrument-bus groups, and the bypass relays,
// each where the model has it.
constexpr int kMaxBanks = 3 + 2 * kAnalogBusCount;
struct PinBanks {
    BankRow rows[kMaxBanks];
    int count;
};
constexpr const char* kRowBankNames[kAnalogBusCount] = {"abus1-row", "abus2-row", "abus3-row", "abus4-row"};
constexpr const char* kInstBusBankNames[kAnalogBusCount] = {"abus1-instbus", "abus2-instbus", "abus3-instbus",
                                                            "abus4-instbus"};

constexpr PinBanks MakeBanks(const PinMatrixModel& m) {
    PinBanks banks{};
    constexpr SettleOrder kAfter = SettleOrder::kAfterWrite;
    banks.rows[banks.count++] = {"aux", SLU_BANK_AUX, 0, m.pinCount, "relay", m.auxFirst, 0, kAfter};
    if (m.uutToInstBusFirst != 0) {
        banks.rows[banks.count++] = {"uut-instbus", SLU_BANK_UUT_TO_INST_BUS, 0, m.instBusCount, "relay",
                                     m.uutToInstBusFirst, 0, kAfter};
    }
    for (int bus = 1; bus <= kAnalogBusCount; ++bus) {
        banks.rows[banks.count++] = {kRowBankNames[bus - 1], SLU_BANK_ABUS_TO_ROW, bus, m.pinCount, "relay",
                                     m.aBusToRowFirst[bus - 1], 0, kAfter};
    }
    for (int bus = 1; bus <= kAnalogBusCount; ++bus) {
        if (m.aBusToInstBusFirst[bus - 1] == 0) continue;
        banks.rows[banks.count++] = {kInstBusBankNames[bus - 1], SLU_BANK_ABUS_TO_INST_BUS, bus, m.instBusCount,
                                     "relay", m.aBusToInstBusFirst[bus - 1], 0, kAfter};
    }
    banks.rows[banks.count++] = {"bypass", SLU_BANK_PROTECTION_BYPASS, 0, kNibbleRelayCount, "relay",
                                 kProtectionRegister, static_cast<std::uint8_t>(m.protectionUpper ? kNibbleRelayCount : 0),
                                 kAfter};
    return banks;
}

inline unsigned WithBit(unsigned value, unsigned bit, bool set) { return set ? value | (1u << bit) : value & ~(1u << bit); }
inline std::uint8_t Bit(unsigned value, unsigned bit) { return static_cast<std::uint8_t>((value >> bit) & 1u); }

}  // namespace pin_matrix

using pin_matrix::kPinMatrixModels;

template <std::size_t Row>
class CPinMatrix final : public CSLUSlotInterface {
    static_assert(Row < std::size(kPinMatrixModels), "no row of kPinMatrixModels describes this model");
    static constexpr const PinMatrixModel& kModel = kPinMatrixModels[Row];
    static constexpr std::size_t kInstBusBytes = (kModel.instBusCount + 7) / 8;
    static constexpr std::size_t kPinBytes = (kModel.pinCount + 7) / 8;

public:
    CPinMatrix();

    // Zeroes the shadows, then writes 0x21 to the control register.
    int Initialize() override;
    // Writes 0x20 to the control register; the shadows follow only when the
    // write succeeded.
    int OpenAllRelays() override;
    // Read-modify-write of bits 2, 3 and 1 of the control register.
    int SetDac1Dac2GndRelay(std::uint8_t dac1, std::uint8_t dac2, std::uint8_t gnd) override;
    // Asks the card: the only read-back that does not come from a shadow.
    int GetDac1Dac2GndRelay(std::uint8_t* dac1, std::uint8_t* dac2, std::uint8_t* gnd) override;
    // Every group is one bank of the model (the analog-bus groups one per
    // bus): a group the model lacks is kNotSupported, a relay outside the
    // bank kOutOfRange, both before anything is sent; otherwise the relay's
    // bit is written and the settle wait follows, also a failed write, since
    // the relay may have moved all the same.
    int SetGroupRelay(int group, unsigned bus, unsigned relay, int close) override;
    int GetGroupRelay(int group, unsigned bus, unsigned relay, int* state) override;
    void DescribeCapabilities(SLUCardCapabilities* caps) const override;
    // Any of the byte-wide groups and the protection-bypass relays together.
    int SetRelays(const SLUPinRelayEntry* entries, int count, int* writes) override;

    static constexpr pin_matrix::PinBanks kBanks = pin_matrix::MakeBanks(kModel);
    BankList Banks() const override { return {kBanks.rows, kBanks.count}; }
    std::uint8_t* BankShadow(int bank) override {
        if (bank < 0 || bank >= kBanks.count) return nullptr;
        const BankRow& row = kBanks.rows[bank];
        switch (row.kind) {
            case SLU_BANK_AUX: return m_auxShadow.data();
            case SLU_BANK_UUT_TO_INST_BUS: return m_uutToInstBusShadow.data();
            case SLU_BANK_ABUS_TO_ROW: return m_aBusToRowShadow[static_cast<std::size_t>(row.bus - 1)].data();
            case SLU_BANK_ABUS_TO_INST_BUS: return m_aBusToInstBusShadow[static_cast<std::size_t>(row.bus - 1)].data();
            case SLU_BANK_PROTECTION_BYPASS: return &m_protectionShadow;
            default: return nullptr;
        }
    }

    int ExtraState(std::uint8_t** bytes, int capacity) override {
        std::uint8_t* extra[] = {&m_dac1State, &m_dac2State, &m_gndState};
        for (int i = 0; i < 3 && i < capacity; ++i) bytes[i] = extra[i];
        return 3;
    }

    std::uint32_t m_instBusCount;
    std::uint32_t m_pinCount;
    // The GND/DAC1/DAC2 states last set or read back (models with them only).
    std::uint8_t m_dac1State = 0;
    std::uint8_t m_dac2State = 0;
    std::uint8_t m_gndState = 0;
    std::uint8_t m_protectionShadow = 0;  // register 4
    std::array<std::uint8_t, kInstBusBytes> m_uutToInstBusShadow{};
    std::array<std::uint8_t, kPinBytes> m_auxShadow{};
    std::array<std::array<std::uint8_t, kInstBusBytes>, kAnalogBusCount> m_aBusToInstBusShadow{};
    std::array<std::array<std::uint8_t, kPinBytes>, kAnalogBusCount> m_aBusToRowShadow{};

private:
    // The bank of a group, as kBanks lists it; -1 where the model lacks it.
    static int BankOf(int group, unsigned bus);
    int AddRelay(const SLUPinRelayEntry& entry, CRegisterBatch& batch);
    int SetNibbleRelay(bool upper, unsigned relay, int close);
    int GetNibbleRelay(bool upper, unsigned relay, int* state);
    void ClearShadows();
};

template <std::size_t Row>
CPinMatrix<Row>::CPinMatrix() : m_instBusCount(kModel.instBusCount), m_pinCount(kModel.pinCount) {
    Configure(kModel.identity);
}

template <std::size_t Row>
void CPinMatrix<Row>::ClearShadows() {
    m_dac1State = 0;
    m_dac2State = 0;
    m_gndState = 0;
    m_protectionShadow = 0;
    m_uutToInstBusShadow.fill(0);
    m_auxShadow.fill(0);
    for (auto& shadow : m_aBusToInstBusShadow) shadow.fill(0);
    for (auto& shadow : m_aBusToRowShadow) shadow.fill(0);
}

template <std::size_t Row>
int CPinMatrix<Row>::Initialize() {
    ClearShadows();
    int rc = WriteOwn(pin_matrix::kControlRegister, pin_matrix::kInitializeValue);
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    return kOk;
}

template <std::size_t Row>
int CPinMatrix<Row>::OpenAllRelays() {
    int rc = WriteOwn(pin_matrix::kControlRegister, pin_matrix::kOpenAllValue);
    // The relays may still be closed: the shadows keep what they know.
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    ClearShadows();
    return kOk;
}

template <std::size_t Row>
int CPinMatrix<Row>::SetDac1Dac2GndRelay(std::uint8_t dac1, std::uint8_t dac2, std::uint8_t gnd) {
    if (!kModel.hasDacGnd) return kNotSupported;
    int value = 0;
    int rc = ReadOwn(pin_matrix::kControlRegister, &value);
    if (rc != kOk) return rc;
    m_dac1State = dac1;
    m_dac2State = dac2;
    m_gndState = gnd;
    auto bits = static_cast<unsigned>(value);
    bits = pin_matrix::WithBit(bits, pin_matrix::kDac1Bit, dac1 != 0);
    bits = pin_matrix::WithBit(bits, pin_matrix::kDac2Bit, dac2 != 0);
    bits = pin_matrix::WithBit(bits, pin_matrix::kGndBit, gnd != 0);
    rc = WriteOwn(pin_matrix::kControlRegister, static_cast<int>(bits & 0xFFu));
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    return kOk;
}

template <std::size_t Row>
int CPinMatrix<Row>::GetDac1Dac2GndRelay(std::uint8_t* dac1, std::uint8_t* dac2, std::uint8_t* gnd) {
    if (!kModel.hasDacGnd) return kNotSupported;
    int value = 0;
    int rc = ReadOwn(pin_matrix::kControlRegister, &value);
    if (rc != kOk) return rc;
    auto bits = static_cast<unsigned>(value);
    *gnd = pin_matrix::Bit(bits, pin_matrix::kGndBit);
    *dac1 = pin_matrix::Bit(bits, pin_matrix::kDac1Bit);
    *dac2 = pin_matrix::Bit(bits, pin_matrix::kDac2Bit);
    m_dac1State = *dac1;
    m_dac2State = *dac2;
    m_gndState = *gnd;
    return kOk;
}

// ---- The relay groups -----------------------------------------------------------

template <std::size_t Row>
int CPinMatrix<Row>::BankOf(int group, unsigned bus) {
    const int kind = pin_matrix::BankKindOfGroup(group);
    const bool perBus = kind == SLU_BANK_ABUS_TO_ROW || kind == SLU_BANK_ABUS_TO_INST_BUS;
    for (int i = 0; i < kBanks.count; ++i) {
        const BankRow& row = kBanks.rows[i];
        if (row.kind == kind && (!perBus || static_cast<unsigned>(row.bus) == bus)) return i;
    }
    return -1;
}

template <std::size_t Row>
int CPinMatrix<Row>::SetGroupRelay(int group, unsigned bus, unsigned relay, int close) {
    if (group == pin_matrix::kUpperNibbleGroup) return SetNibbleRelay(true, relay, close);
    int bank = BankOf(group, bus);
    if (bank < 0) return kNotSupported;
    const BankRow& row = kBanks.rows[bank];
    if (relay < 1 || relay > row.elements) return kOutOfRange;
    return SetBankBit(BankShadow(bank), row.elements + row.bitOffset, relay + row.bitOffset, close, row.firstRegister,
                      row.settle);
}

template <std::size_t Row>
int CPinMatrix<Row>::GetGroupRelay(int group, unsigned bus, unsigned relay, int* state) {
    if (group == pin_matrix::kUpperNibbleGroup) return GetNibbleRelay(true, relay, state);
    int bank = BankOf(group, bus);
    if (bank < 0) return kNotSupported;
    const BankRow& row = kBanks.rows[bank];
    if (relay < 1 || relay > row.elements) return kOutOfRange;
    return GetBitUnchecked(BankShadow(bank), relay + row.bitOffset, state);
}

template <std::size_t Row>
int CPinMatrix<Row>::SetNibbleRelay(bool upper, unsigned relay, int close) {
    if (relay < 1 || relay > pin_matrix::kNibbleRelayCount) return kOutOfRange;
    int rc = SetNibbleBit(upper, &m_protectionShadow, static_cast<int>(relay), close, pin_matrix::kProtectionRegister);
    Delay(m_settleTicks);
    return rc;
}

// Checked like the setter, so that no relay number reports another relay's bit.
template <std::size_t Row>
int CPinMatrix<Row>::GetNibbleRelay(bool upper, unsigned relay, int* state) {
    if (relay < 1 || relay > pin_matrix::kNibbleRelayCount) return kOutOfRange;
    return GetNibbleBit(upper, &m_protectionShadow, static_cast<int>(relay), state);
}

template <std::size_t Row>
int CPinMatrix<Row>::AddRelay(const SLUPinRelayEntry& entry, CRegisterBatch& batch) {
    int bank = BankOf(entry.group, entry.bus);
    if (bank < 0) return kNotSupported;
    const BankRow& row = kBanks.rows[bank];
    if (entry.relay < 1 || entry.relay > row.elements) return kOutOfRange;
    return batch.SetBit(BankShadow(bank), row.elements + row.bitOffset, entry.relay + row.bitOffset, entry.close != 0,
                        row.firstRegister);
}

template <std::size_t Row>
int CPinMatrix<Row>::SetRelays(const SLUPinRelayEntry* entries, int count, int* writes) {
    return SetBatch(entries, count, SettleOrder::kAfterWrite, writes,
                    [this](const SLUPinRelayEntry& entry, CRegisterBatch& batch) { return AddRelay(entry, batch); });
}

template <std::size_t Row>
void CPinMatrix<Row>::DescribeCapabilities(SLUCardCapabilities* caps) const {
    DescribeIdentity(kModel.identity, SLU_FAMILY_PIN_MATRIX, caps);
    auto size = [](std::uint8_t firstRegister, std::uint32_t count) {
        return firstRegister != 0 ? static_cast<int>(count) : 0;
    };
    caps->auxRelays = size(kModel.auxFirst, kModel.pinCount);
    caps->uutToInstBusRelays = size(kModel.uutToInstBusFirst, kModel.instBusCount);
    caps->aBusToRowRelays = size(kModel.aBusToRowFirst[0], kModel.pinCount);
    caps->aBusToInstBusRelays = size(kModel.aBusToInstBusFirst[0], kModel.instBusCount);
    caps->protectionBypassRelays = static_cast<int>(pin_matrix::kNibbleRelayCount);
    caps->dac1Dac2Gnd = kModel.hasDacGnd ? 1 : 0;
}

// The model classes, one per row of kPinMatrixModels, by the model's name.
using CPinMatrix4610 = CPinMatrix<ModelRow(kPinMatrixModels, "R4610A")>;
using CPinMatrix4611 = CPinMatrix<ModelRow(kPinMatrixModels, "R4611A")>;
using CPinMatrix4620 = CPinMatrix<ModelRow(kPinMatrixModels, "R4620A")>;
using CPinMatrix4621 = CPinMatrix<ModelRow(kPinMatrixModels, "R4621A")>;

}  // namespace slu
