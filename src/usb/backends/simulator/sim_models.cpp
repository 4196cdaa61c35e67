#include "usb/backends/simulator/sim_models.h"

#include <algorithm>
#include <cctype>

namespace slu::sim {
namespace {

// These tables describe the hardware from the device's side and are kept
// apart from the library's card tables on purpose: the simulator is an
// independent model of the cards, so a wrong register or ID in one of the
// two shows up as a disagreement instead of being copied into both.

using S = BankStyle;

// Register banks of each card, in register order. The banks of switches and
// relays go by the library's bank names; which registers and bits they are
// is this table's own.
constexpr Bank k2401[] = {
    {"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 1, S::kBits, 0, 0, 0}, {"power", 5, 1, S::kBits, 0, 0, 0}};
constexpr Bank k2402[] = {
    {"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 2, S::kBits, 0, 0, 0}, {"power", 6, 2, S::kBits, 0, 0, 0}};
constexpr Bank k2403[] = {{"switch", 3, 3, S::kBits, 0, 0, 0}, {"power", 6, 3, S::kBits, 0, 0, 0}};
constexpr Bank k2404[] = {{"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 1, S::kBits, 0, 0, 0}};
constexpr Bank kW3301[] = {
    {"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 3, S::kBits, 0, 0, 0}, {"power", 7, 3, S::kBits, 0, 0, 0}};
constexpr Bank kW3302[] = {{"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 1, S::kBits, 0, 0, 0}};
constexpr Bank kW3303[] = {
    {"sense", 3, 1, S::kValue, 0, 0, 0}, {"switch", 4, 2, S::kBits, 0, 0, 0}, {"power", 6, 2, S::kBits, 0, 0, 0}};
// The load switches of the M5522A and M5523A: bit k is load k mod loads + 1
// of channel k div loads + 1.
constexpr Bank k5522[] = {{"status", 1, 1, S::kValue, 0, 0, 0},
                          {"control", 2, 1, S::kValue, 0, 0, 0},
                          {"status 1-3", 3, 3, S::kValue, 0, 0, 0},
                          {"switch", 6, 12, S::kChannelLoad, 0, 0, 4},
                          {"power", 18, 3, S::kBits, 0, 0, 0}};
constexpr Bank k5523[] = {{"status", 1, 1, S::kValue, 0, 0, 0},
                          {"control", 2, 1, S::kValue, 0, 0, 0},
                          {"status 1-3", 3, 3, S::kValue, 0, 0, 0},
                          {"switch", 6, 12, S::kChannelLoad, 0, 0, 2},
                          {"power", 18, 3, S::kChannelPair, 0, 0, 0}};
// A set selector bit puts the channel's switch on load 2.
constexpr Bank k5521[] = {{"status", 1, 1, S::kValue, 0, 0, 0}, {"status 2", 2, 1, S::kValue, 0, 0, 0},
                          {"sense", 3, 1, S::kValue, 0, 0, 0},  {"switch", 4, 2, S::kBits, 0, 0, 0},
                          {"power", 6, 2, S::kBits, 0, 0, 0},   {"selector", 8, 2, S::kBits, 0, 0, 0}};
// Register 4 of the pin cards holds the protection-bypass relays in one
// nibble; the 40-pin and 64-pin cards have four more relays in the upper one,
// which the library keeps no bank of.
constexpr Bank k4620[] = {{"control", 2, 1, S::kControl, 0, 0, 0},
                          {"bypass", 4, 1, S::kBits, 4, 4, 0},
                          {"aux", 6, 4, S::kBits, 0, 0, 0},
                          {"abus1-row", 10, 4, S::kBits, 0, 0, 0},
                          {"abus2-row", 14, 4, S::kBits, 0, 0, 0},
                          {"abus3-row", 18, 4, S::kBits, 0, 0, 0},
                          {"abus4-row", 22, 4, S::kBits, 0, 0, 0},
                          {"uut-instbus", 26, 2, S::kBits, 0, 0, 0},
                          {"abus1-instbus", 28, 2, S::kBits, 0, 0, 0},
                          {"abus2-instbus", 30, 2, S::kBits, 0, 0, 0},
                          {"abus3-instbus", 32, 2, S::kBits, 0, 0, 0},
                          {"abus4-instbus", 34, 2, S::kBits, 0, 0, 0}};
constexpr Bank k4621[] = {{"control", 2, 1, S::kValue, 0, 0, 0},   {"bypass", 4, 1, S::kBits, 4, 4, 0},
                          {"aux", 6, 4, S::kBits, 0, 0, 0},        {"abus1-row", 10, 4, S::kBits, 0, 0, 0},
                          {"abus2-row", 14, 4, S::kBits, 0, 0, 0}, {"abus3-row", 18, 4, S::kBits, 0, 0, 0},
                          {"abus4-row", 22, 4, S::kBits, 0, 0, 0}};
constexpr Bank k4610[] = {{"control", 2, 1, S::kControl, 0, 0, 0},   {"bypass", 4, 1, S::kBits, 0, 4, 0},
                          {"upper-nibble", 4, 1, S::kBits, 4, 4, 0},  {"uut-instbus", 6, 3, S::kBits, 0, 0, 0},
                          {"aux", 9, 5, S::kBits, 0, 0, 0},           {"abus1-instbus", 14, 3, S::kBits, 0, 0, 0},
                          {"abus1-row", 17, 5, S::kBits, 0, 0, 0},    {"abus2-instbus", 22, 3, S::kBits, 0, 0, 0},
                          {"abus2-row", 25, 5, S::kBits, 0, 0, 0},    {"abus3-instbus", 30, 3, S::kBits, 0, 0, 0},
                          {"abus3-row", 33, 5, S::kBits, 0, 0, 0},    {"abus4-instbus", 38, 3, S::kBits, 0, 0, 0},
                          {"abus4-row", 41, 5, S::kBits, 0, 0, 0}};
constexpr Bank k4611[] = {{"control", 2, 1, S::kValue, 0, 0, 0},     {"bypass", 4, 1, S::kBits, 0, 4, 0},
                          {"upper-nibble", 4, 1, S::kBits, 4, 4, 0}, {"aux", 6, 8, S::kBits, 0, 0, 0},
                          {"abus1-row", 14, 8, S::kBits, 0, 0, 0},   {"abus2-row", 22, 8, S::kBits, 0, 0, 0},
                          {"abus3-row", 30, 8, S::kBits, 0, 0, 0},   {"abus4-row", 38, 8, S::kBits, 0, 0, 0}};

template <int N>
constexpr int Count(const Bank (&)[N]) {
    return N;
}

constexpr std::uint8_t kReadyBit0 = 0x01;
constexpr std::uint8_t kReadyBit7 = 0x80;
constexpr ClearRule kNone = ClearRule::kNone;
constexpr ClearRule kOpenAll = ClearRule::kOpenAllOn0x20;
constexpr ClearRule kClearLoads = ClearRule::kClearLoadsOn0xFF;

// Registers besides the ID and the ready register that answer a read.
constexpr std::uint32_t Reg(int r) { return 1u << r; }
constexpr std::uint32_t kWriteOnly = 0;
constexpr std::uint32_t kBankStatus = Reg(3) | Reg(4) | Reg(5);  // M5522A, M5523A status 1-3
constexpr std::uint32_t k5521Status = Reg(2);                    // the second status register
constexpr std::uint32_t kPinControl = Reg(2);                    // read-modified-written by the library

#define SLU_BANKS(b) b, Count(b)
constexpr CardModel kCards[] = {
    {1, "R2401A", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(k2401)},
    {2, "R2402A", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(k2402)},
    {3, "R2403A", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(k2403)},
    {4, "R2404B", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(k2404)},
    {24, "W3301A", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(kW3301)},
    {25, "W3302", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(kW3302)},
    {32, "W3303", "single-load", kReadyBit0, kNone, 0, 0, kWriteOnly, SLU_BANKS(kW3303)},
    {5, "M5522A", "dual-load", kReadyBit7, kClearLoads, 6, 20, kBankStatus, SLU_BANKS(k5522)},
    {6, "M5523A", "dual-load", kReadyBit7, kClearLoads, 6, 20, kBankStatus, SLU_BANKS(k5523)},
    {7, "M5521A", "dual-load", kReadyBit7, kNone, 0, 0, k5521Status, SLU_BANKS(k5521)},
    {10, "R4620A", "pin matrix", kReadyBit0, kOpenAll, 4, 35, kPinControl, SLU_BANKS(k4620)},
    {11, "R4621A", "pin matrix", kReadyBit0, kOpenAll, 4, 25, kPinControl, SLU_BANKS(k4621)},
    // The 40-pin and 64-pin cards come with either of two IDs; the names
    // stand for the second.
    {67, "R4610A", "pin matrix", kReadyBit0, kOpenAll, 4, 45, kPinControl, SLU_BANKS(k4610)},
    {71, "R4611A", "pin matrix", kReadyBit0, kOpenAll, 4, 45, kPinControl, SLU_BANKS(k4611)},
    {66, "R4610A", "pin matrix", kReadyBit0, kOpenAll, 4, 45, kPinControl, SLU_BANKS(k4610)},
    {70, "R4611A", "pin matrix", kReadyBit0, kOpenAll, 4, 45, kPinControl, SLU_BANKS(k4611)},
};
#undef SLU_BANKS

// The hardware view gives a bank's states in a fixed room (SLUSimGetBanks).
constexpr bool EveryBankFits() {
    for (const CardModel& card : kCards) {
        for (int i = 0; i < card.bankCount; ++i) {
            if (ElementCount(card.banks[i]) > kMaxBankElements) return false;
        }
    }
    return true;
}
static_assert(EveryBankFits(), "a bank has more elements than kMaxBankElements");

const UnitModel kUnits[] = {
    {30, "R1900A", 21},
    {50, "R1900B", 21},
    {40, "R1950", 6},
};

// The first row of a table that match accepts, or null.
template <typename Row, std::size_t N, typename Match>
const Row* FirstRow(const Row (&rows)[N], Match match) {
    for (const Row& row : rows) {
        if (match(row)) return &row;
    }
    return nullptr;
}

bool SameName(const std::string& a, const char* b) {
    std::string::size_type i = 0;
    for (; b[i] != '\0'; ++i) {
        if (i >= a.size()) return false;
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size();
}

}  // namespace

const CardModel* FindCardModel(int cardId) {
    return FirstRow(kCards, [&](const CardModel& card) { return card.cardId == cardId; });
}

int CardIdFromName(const std::string& name) {
    // The first entry of a name is the ID it stands for.
    const CardModel* card = FirstRow(kCards, [&](const CardModel& c) { return SameName(name, c.name); });
    return card != nullptr ? card->cardId : -1;
}

std::vector<int> OneCardOfEachModel() {
    std::vector<int> ids;
    for (const CardModel& card : kCards) {
        int id = CardIdFromName(card.name);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string CardNames() {
    std::string names;
    for (const CardModel& card : kCards) {
        if (names.find(card.name) != std::string::npos) continue;
        if (!names.empty()) names += ", ";
        names += card.name;
    }
    return names;
}

const UnitModel* FindUnitModel(int code) {
    return FirstRow(kUnits, [&](const UnitModel& unit) { return unit.code == code; });
}

int UnitCodeFromName(const std::string& name) {
    const UnitModel* unit = FirstRow(kUnits, [&](const UnitModel& u) { return SameName(name, u.name); });
    return unit != nullptr ? unit->code : -1;
}

int SlotCountOf(int modelCode) {
    const UnitModel* unit = FindUnitModel(modelCode);
    return unit != nullptr ? unit->slotCount : 21;
}

}  // namespace slu::sim
