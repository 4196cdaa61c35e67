// What each simulated unit and card model is, seen from the hardware's side:
// the ID it answers, its ready bit, its register banks and the whole-card
// writes it acts on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace slu::sim {

// How a bank's bits are named in the hardware view.
enum class BankStyle {
    kValue,        // a plain register value (current-sense code, status)
    kBits,         // bit n-1 is relay or channel n
    kChannelLoad,  // perChannel loads per channel: bit k is channel.load
    kChannelPair,  // bit k is the power switch of channels 2k+1 and 2k+2
    kControl,      // a pin card's register 2: GND, DAC1, DAC2 in bits 1, 2, 3
};

// A bank of switches or relays is a run of elements numbered from 1: element
// n is bit n - 1 + bitOffset of the registers from firstRegister on. Such a
// bank carries the name that the library gives the same bank ("switch",
// "abus2-row", ...; GetSlotBanks), so that the hardware view and the
// library's banks speak alike and can be held against each other by name;
// the value registers (kValue, kControl) have names of their own.
struct Bank {
    const char* name;
    int firstRegister;
    int registerCount;
    BankStyle style;
    int bitOffset;   // kBits: the first bit of the bank within its register
    int bitCount;    // kBits: the number of bits (0: every bit of the registers)
    int perChannel;  // kChannelLoad: loads per channel
};

// Whether a bank is a run of switches or relays rather than a register value.
constexpr bool HasElements(const Bank& bank) {
    return bank.style == BankStyle::kBits || bank.style == BankStyle::kChannelLoad ||
           bank.style == BankStyle::kChannelPair;
}

// The elements of a bank of switches or relays: one per bit it covers (a
// pair's power switch is one element).
constexpr int ElementCount(const Bank& bank) {
    if (!HasElements(bank)) return 0;
    return bank.bitCount > 0 ? bank.bitCount : bank.registerCount * 8;
}

// No bank of any model has more elements than this.
constexpr int kMaxBankElements = 128;

// Whole-card writes to register 2.
enum class ClearRule {
    kNone,
    kOpenAllOn0x20,     // pin matrix cards: 0x20 opens every relay
    kClearLoadsOn0xFF,  // M5522A, M5523A: 0xFF clears every load and power switch
};

struct CardModel {
    int cardId;
    const char* name;    // the model name of the card's description
    const char* family;  // "single-load", "dual-load" or "pin matrix"
    std::uint8_t readyMask;
    ClearRule clearRule;
    int clearFirst;  // registers that the clear rule zeroes
    int clearLast;
    // Bit r set: register r (2..31) answers a read frame with what it holds.
    // The ID and ready registers always do; every other register of the card
    // is write-only and reads back 0xFF, as the floating bus does.
    std::uint32_t readable;
    const Bank* banks;
    int bankCount;
};

// The model answering card ID id, or null for an ID no model has (such a
// card still answers its ID and a ready bit 0, and keeps what is written).
const CardModel* FindCardModel(int cardId);
// The card ID of a model name (case-insensitive), or -1.
int CardIdFromName(const std::string& name);
// The ID that each model's name stands for, one per model, ascending.
std::vector<int> OneCardOfEachModel();
// "R2401A, R2402A, ..." for messages.
std::string CardNames();

struct UnitModel {
    int code;
    const char* name;
    int slotCount;
};

// The model of a unit model code, or null for a code no model has.
const UnitModel* FindUnitModel(int code);
// The model code of a unit model name (case-insensitive), or -1.
int UnitCodeFromName(const std::string& name);
// Slots 1..n of a unit with this model code hold cards.
int SlotCountOf(int modelCode);

}  // namespace slu::sim
