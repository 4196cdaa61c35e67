// Where each switch and relay that a read-back reports sits in the simulated
// hardware, taken from the simulator's own register banks. The fuzz targets
// compare the two sides through it.
#pragma once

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

// Every item of a card model, in bank order.
inline std::vector<Item> ItemsOf(const sim::CardModel& model) {
    std::vector<Item> items;
    const std::string family = model.family;
    bool dual = family == "dual-load";
    for (int b = 0; b < model.bankCount; ++b) {
        const sim::Bank& bank = model.banks[b];
        const std::string name = bank.name;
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
        for (int k = 0; k < bits; ++k) {
            int bit = bank.bitOffset + k;
            if (name == "switch") {
                // The M5521A names its channel switch by load digit 0.
                add(Family::kSwitch, 0, dual ? (k + 1) * 10 : k + 1, bit);
            } else if (name == "load-2 selector") {
                add(Family::kSwitch, 0, (k + 1) * 10 + 2, bit);
            } else if (name == "load" && bank.style == sim::BankStyle::kChannelLoad) {
                add(Family::kSwitch, 0, (k / bank.perChannel + 1) * 10 + k % bank.perChannel + 1, bit);
            } else if (name == "power" && bank.style == sim::BankStyle::kChannelPair) {
                add(Family::kPower, 0, 2 * k + 1, bit);
                add(Family::kPower, 0, 2 * k + 2, bit);
            } else if (name == "power") {
                add(Family::kPower, 0, k + 1, bit);
            } else if (name == "aux") {
                add(Family::kAux, 0, k + 1, bit);
            } else if (name == "UUT to inst bus") {
                add(Family::kUut, 0, k + 1, bit);
            } else if (name == "protection bypass") {
                add(Family::kBypass, 0, k + 1, bit);
            } else if (name.rfind("ABus", 0) == 0 && name.size() > 4) {
                int bus = name[4] - '0';
                add(name.find("to row") != std::string::npos ? Family::kRow : Family::kInst, bus, k + 1, bit);
            }
        }
    }
    return items;
}

}  // namespace slu::fuzz
