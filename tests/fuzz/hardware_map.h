// Where each switch and relay that a read-back reports sits in the simulated
// hardware, taken from the simulator's own register banks. The fuzz targets
// compare the two sides through it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "usb/backends/simulator/sim_models.h"

namespace slu::fuzz {

// The exported read-back that reports an item.
enum class Family {
    kSwitch,   // GetLoadCardSwitch, the argument a channel or a channel code
    kPower,    // GetLoadCardPowerSwitch
    kAux,      // GetPinCardAuxRelay
    kUut,      // GetPinCardUutToInstBusRelay
    kRow,      // GetPinCardABusToRowRelay with bus
    kInst,     // GetPinCardABusToInstrumentBusRelay with bus
    kBypass,   // GetPinCardProtectionBypassRelay, relay 1..4
    kControl,  // GetPinCardDac1Dac2GndRelay: 1 DAC1, 2 DAC2, 3 GND
};

// One item: the argument its read-back takes, and its bit in the card.
struct Item {
    Family family;
    int bus;  // kRow and kInst: 1..4
    int arg;
    int reg;
    int mask;
};

// What a bank of the simulator's tables holds, by its name; both the long
// names ("ABus2 to row") and the library's short ones ("abus2-row") are
// known, so that the map follows the tables whichever they use.
enum class BankKind { kNone, kSwitch, kChannelLoads, kSelector, kPower, kAux, kUut, kBypass, kRow, kInst };

inline BankKind KindOf(const sim::Bank& bank, int* bus) {
    const std::string name = bank.name;
    *bus = 0;
    if (name == "switch" || name == "load") {
        return bank.style == sim::BankStyle::kChannelLoad ? BankKind::kChannelLoads : BankKind::kSwitch;
    }
    if (name == "selector" || name == "load-2 selector") return BankKind::kSelector;
    if (name == "power") return BankKind::kPower;
    if (name == "aux") return BankKind::kAux;
    if (name == "uut-instbus" || name == "UUT to inst bus") return BankKind::kUut;
    if (name == "bypass" || name == "protection bypass") return BankKind::kBypass;
    // "abus2-row", "abus2-instbus"; "ABus2 to row", "ABus2 to inst bus".
    if ((name.rfind("abus", 0) == 0 || name.rfind("ABus", 0) == 0) && name.size() > 5) {
        *bus = name[4] - '0';
        bool row = name.find("row") != std::string::npos;
        bool inst = name.find("inst") != std::string::npos;
        if (row != inst && *bus >= 1 && *bus <= 4) return row ? BankKind::kRow : BankKind::kInst;
    }
    return BankKind::kNone;
}

// Whether a card has a bank of that kind.
inline bool HasBankKind(const sim::CardModel& model, BankKind kind) {
    int bus = 0;
    for (int b = 0; b < model.bankCount; ++b) {
        if (KindOf(model.banks[b], &bus) == kind) return true;
    }
    return false;
}

// Every item of a card model, in bank order, worked out from the banks.
inline std::vector<Item> MapItems(const sim::CardModel& model) {
    std::vector<Item> items;
    const std::string family = model.family;
    bool dual = family == "dual-load";
    for (int b = 0; b < model.bankCount; ++b) {
        const sim::Bank& bank = model.banks[b];
        int bits = bank.bitCount != 0 ? bank.bitCount : bank.registerCount * 8;
        auto add = [&](Family f, int bus, int arg, int bit) {
            items.push_back({f, bus, arg, bank.firstRegister + bit / 8, 1 << (bit % 8)});
        };
        if (bank.style == sim::BankStyle::kControl) {
            // GND, DAC1, DAC2 in bits 1, 2, 3.
            add(Family::kControl, 0, 1, 2);
            add(Family::kControl, 0, 2, 3);
            add(Family::kControl, 0, 3, 1);
            continue;
        }
        int bus = 0;
        BankKind kind = KindOf(bank, &bus);
        for (int k = 0; k < bits; ++k) {
            int bit = bank.bitOffset + k;
            switch (kind) {
                case BankKind::kSwitch:
                    // The M5521A names its channel switch by load digit 0.
                    add(Family::kSwitch, 0, dual ? (k + 1) * 10 : k + 1, bit);
                    break;
                case BankKind::kSelector:
                    add(Family::kSwitch, 0, (k + 1) * 10 + 2, bit);
                    break;
                case BankKind::kChannelLoads:
                    add(Family::kSwitch, 0, (k / bank.perChannel + 1) * 10 + k % bank.perChannel + 1, bit);
                    break;
                case BankKind::kPower:
                    if (bank.style == sim::BankStyle::kChannelPair) {
                        add(Family::kPower, 0, 2 * k + 1, bit);
                        add(Family::kPower, 0, 2 * k + 2, bit);
                    } else {
                        add(Family::kPower, 0, k + 1, bit);
                    }
                    break;
                case BankKind::kAux: add(Family::kAux, 0, k + 1, bit); break;
                case BankKind::kUut: add(Family::kUut, 0, k + 1, bit); break;
                case BankKind::kBypass: add(Family::kBypass, 0, k + 1, bit); break;
                case BankKind::kRow: add(Family::kRow, bus, k + 1, bit); break;
                case BankKind::kInst: add(Family::kInst, bus, k + 1, bit); break;
                case BankKind::kNone: break;
            }
        }
    }
    return items;
}

// The items of a card model, worked out once for every model of the
// simulator's table: the checks ask for them after every bring-up, for every
// card, and the name matching above is dear under the sanitizers. The table
// is filled before the first lookup and only read after, so that threads may
// share it.
inline const std::vector<Item>& ItemsOf(const sim::CardModel& model) {
    static const std::map<const sim::CardModel*, std::vector<Item>> kItems = [] {
        std::map<const sim::CardModel*, std::vector<Item>> items;
        for (int id = 0; id <= 0xFF; ++id) {
            const sim::CardModel* known = sim::FindCardModel(id);
            if (known != nullptr) items.emplace(known, MapItems(*known));
        }
        return items;
    }();
    auto it = kItems.find(&model);
    if (it != kItems.end()) return it->second;
    // A model from elsewhere than the table: worked out for this call.
    thread_local std::vector<Item> other;
    other = MapItems(model);
    return other;
}

}  // namespace slu::fuzz
