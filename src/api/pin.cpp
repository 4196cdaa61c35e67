// The pin matrix card functions.
#include <cstdio>

#include "api/api_support.h"

using namespace slu;

namespace {

constexpr unsigned kAnalogBuses = 4;

// What the sentences call each relay group, and the field of the card's
// capabilities that counts its relays; by SLU_PIN_GROUP_..., from 1.
struct GroupTerms {
    const char* relays;
    int SLUCardCapabilities::*count;
};
const GroupTerms kGroups[] = {
    {nullptr, nullptr},
    {"aux relays", &SLUCardCapabilities::auxRelays},
    {"UUT-to-instrument-bus relays", &SLUCardCapabilities::uutToInstBusRelays},
    {"analog-bus-to-row relays", &SLUCardCapabilities::aBusToRowRelays},
    {"analog-bus-to-instrument-bus relays", &SLUCardCapabilities::aBusToInstBusRelays},
    {"protection-bypass relays", &SLUCardCapabilities::protectionBypassRelays},
};

// entry: the index of a batch entry, or -1 for the one-relay functions.
int CheckBus(unsigned bus, int entry = -1) {
    if (bus >= 1 && bus <= kAnalogBuses) return kOk;
    if (entry >= 0) {
        SetErrorDetail("entries[%d], bus %u: the analog buses are 1..%u", entry, bus, kAnalogBuses);
    } else {
        SetErrorDetail("bus %u: the analog buses are 1..%u", bus, kAnalogBuses);
    }
    return kBadBus;
}

// The refusals of a relay of a group, in the card's terms.
int RelayResult(const CSLUSlotInterface& card, unsigned slot, int group, unsigned relay, int entry, int rc) {
    if (rc == kOk) return rc;
    CardTerms t(card, static_cast<int>(slot));
    if (!t.driven) return rc;
    const GroupTerms& g = kGroups[group];
    int count = t.caps.*g.count;
    char head[48] = "";
    if (rc == kNotSupported && count == 0) {
        if (entry >= 0) std::snprintf(head, sizeof head, "entries[%d]: ", entry);
        SetErrorDetail("%sthe %s in slot %u has no %s", head, t.name, slot, g.relays);
    } else if (rc == kOutOfRange) {
        if (entry >= 0) std::snprintf(head, sizeof head, "entries[%d], ", entry);
        SetErrorDetail("%srelay %u: the %s in slot %u has %s 1..%d", head, relay, t.name, slot, g.relays, count);
    }
    return rc;
}

int DacGndResult(const CSLUSlotInterface& card, unsigned slot, int rc) {
    if (rc != kNotSupported) return rc;
    CardTerms t(card, static_cast<int>(slot));
    if (t.driven && t.caps.dac1Dac2Gnd == 0) {
        SetErrorDetail("the %s in slot %u has no DAC1, DAC2 and GND relays", t.name, slot);
    }
    return rc;
}

// One relay of a group without a bus.
int SetRelay(int group, SLUUnit* unit, unsigned slot, unsigned relay, int close) {
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        return RelayResult(card, slot, group, relay, -1, card.SetGroupRelay(group, 0, relay, close));
    });
}

int GetRelay(int group, SLUUnit* unit, unsigned slot, unsigned relay, int* state) {
    if (state == nullptr) return RefuseNull("state");
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        return RelayResult(card, slot, group, relay, -1, card.GetGroupRelay(group, 0, relay, state));
    });
}

// The set side checks the bus before the card kind.
int SetABusRelay(int group, SLUUnit* unit, unsigned slot, unsigned bus, unsigned relay, int close) {
    return DispatchWithCheck(
        unit, slot, kPinCardKind, [&] { return CheckBus(bus); },
        [&](CSLUSlotInterface& card) {
            return RelayResult(card, slot, group, relay, -1, card.SetGroupRelay(group, bus, relay, close));
        });
}

// The get side checks the bus after the card kind.
int GetABusRelay(int group, SLUUnit* unit, unsigned slot, unsigned bus, unsigned relay, int* state) {
    if (state == nullptr) return RefuseNull("state");
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        int rc = CheckBus(bus);
        if (rc != kOk) return rc;
        return RelayResult(card, slot, group, relay, -1, card.GetGroupRelay(group, bus, relay, state));
    });
}

// What a batch entry can be refused for before the card kind is known: a
// group that is none, and an analog-bus group's bus, which the one-relay
// setters check before the kind too.
int CheckRelayEntries(const SLUPinRelayEntry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        const SLUPinRelayEntry& entry = entries[i];
        if (entry.group < SLU_PIN_GROUP_AUX || entry.group > SLU_PIN_GROUP_PROTECTION_BYPASS) {
            SetErrorDetail("entries[%d], group %d: the relay groups are SLU_PIN_GROUP_AUX (%d) .. "
                           "SLU_PIN_GROUP_PROTECTION_BYPASS (%d)",
                           i, entry.group, SLU_PIN_GROUP_AUX, SLU_PIN_GROUP_PROTECTION_BYPASS);
            return kInvalidArgument;
        }
        if (entry.group == SLU_PIN_GROUP_ABUS_TO_ROW || entry.group == SLU_PIN_GROUP_ABUS_TO_INST_BUS) {
            int rc = CheckBus(entry.bus, i);
            if (rc != kOk) return rc;
        }
    }
    return kOk;
}

// A batch that the card refused for one of its entries: the first entry
// whose group the card lacks or whose relay lies outside the group, as the
// card checks them in turn.
int RelaysResult(const CSLUSlotInterface& card, unsigned slot, const SLUPinRelayEntry* entries, int count, int rc) {
    if (rc != kNotSupported && rc != kOutOfRange) return rc;
    CardTerms t(card, static_cast<int>(slot));
    for (int i = 0; i < count; ++i) {
        const SLUPinRelayEntry& entry = entries[i];
        int relays = t.caps.*kGroups[entry.group].count;
        int refused = entry.group != SLU_PIN_GROUP_PROTECTION_BYPASS && relays == 0 ? static_cast<int>(kNotSupported)
                      : entry.relay < 1 || entry.relay > static_cast<unsigned>(relays) ? static_cast<int>(kOutOfRange)
                                                                                        : static_cast<int>(kOk);
        if (refused == rc) return RelayResult(card, slot, entry.group, entry.relay, i, rc);
    }
    return rc;
}

// The register byte of the card's protection-bypass bank once relays 1..4
// are set as close says; false for a card without the bank, or where no
// station checks the writes (the relays then go in their own order).
bool ProtectionChange(CSLUSlotInterface& card, const int* close, RegisterChange* change) {
    if (!card.m_unit->ChecksWrites()) return false;
    BankList banks = card.Banks();
    for (int b = 0; b < banks.count; ++b) {
        const BankRow& row = banks.rows[b];
        const std::uint8_t* shadow = card.BankShadow(b);
        if (row.kind != SLU_BANK_PROTECTION_BYPASS || shadow == nullptr || row.elements < 4) continue;
        unsigned value = shadow[0];
        for (unsigned relay = 1; relay <= 4; ++relay) {
            unsigned bit = 1u << ((relay - 1u + row.bitOffset) % 8u);
            value = close[relay - 1] != 0 ? value | bit : value & ~bit;
        }
        *change = {card.m_slot, row.firstRegister, 0, static_cast<std::uint8_t>(value)};
        return true;
    }
    return false;
}

}  // namespace

SLU_API int SLU_CALL PinCardOpenAllRelay(SLUUnit* unit, unsigned int slot) {
    return Guarded("PinCardOpenAllRelay", [&] {
        return Dispatch(unit, slot, kPinCardKind, [](CSLUSlotInterface& card) { return card.OpenAllRelays(); });
    });
}

SLU_API int SLU_CALL SetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd) {
    return Guarded("SetPinCardDac1Dac2GndRelay", [&] {
        return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
            return DacGndResult(card, slot, card.SetDac1Dac2GndRelay(dac1, dac2, gnd));
        });
    });
}

SLU_API int SLU_CALL GetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL* dac1, SLU_BOOL* dac2,
                                       SLU_BOOL* gnd) {
    return Guarded("GetPinCardDac1Dac2GndRelay", [&] {
        if (dac1 == nullptr) return RefuseNull("dac1");
        if (dac2 == nullptr) return RefuseNull("dac2");
        if (gnd == nullptr) return RefuseNull("gnd");
        // The card reads these relays back from its control register, so an
        // attached handle may ask too.
        return Dispatch(
            unit, slot, kPinCardKind,
            [&](CSLUSlotInterface& card) { return DacGndResult(card, slot, card.GetDac1Dac2GndRelay(dac1, dac2, gnd)); },
            CardAccess::kReadsHardware);
    });
}

// All four relays are set whatever the earlier ones gave; the first failure is
// what the caller hears, so that none is lost behind a later success.
SLU_API int SLU_CALL SetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int relay1, int relay2, int relay3,
                                            int relay4) {
    return Guarded("SetPinCardProtectionBypassRelay", [&] {
        return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
            const int close[] = {relay1, relay2, relay3, relay4};
            // The station's rules see the four relays' register as the call
            // leaves it, before the first write; the relays that open then
            // go first, so that no moment between the writes breaks a rule.
            RegisterChange change{};
            bool staged = ProtectionChange(card, close, &change);
            WritePlan plan;
            if (staged) {
                int refused = card.m_unit->BeginWrites(&change, 1, true, &plan);
                if (refused != kOk) return refused;
            }
            int first = kOk;
            for (int pass = staged ? 0 : 1; pass < 2; ++pass) {
                for (unsigned relay = 1; relay <= 4; ++relay) {
                    if (staged && (close[relay - 1] != 0) != (pass == 1)) continue;
                    int rc = card.SetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, relay, close[relay - 1]);
                    if (first == kOk) first = rc;
                }
            }
            if (staged) card.m_unit->EndWrites();
            return first;
        });
    });
}

SLU_API int SLU_CALL GetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int* relay1, int* relay2, int* relay3,
                                            int* relay4) {
    return Guarded("GetPinCardProtectionBypassRelay", [&] {
        int* const state[] = {relay1, relay2, relay3, relay4};
        const char* const names[] = {"relay1", "relay2", "relay3", "relay4"};
        for (int i = 0; i < 4; ++i) {
            if (state[i] == nullptr) return RefuseNull(names[i]);
        }
        return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
            int first = kOk;
            for (unsigned relay = 1; relay <= 4; ++relay) {
                int rc = card.GetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, relay, state[relay - 1]);
                if (first == kOk) first = rc;
            }
            return first;
        });
    });
}

SLU_API int SLU_CALL SetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close) {
    return Guarded("SetPinCardAuxRelay", [&] {
        return SetRelay(SLU_PIN_GROUP_AUX, unit, slot, relay, close);
    });
}

SLU_API int SLU_CALL GetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state) {
    return Guarded("GetPinCardAuxRelay", [&] {
        return GetRelay(SLU_PIN_GROUP_AUX, unit, slot, relay, state);
    });
}

SLU_API int SLU_CALL SetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close) {
    return Guarded("SetPinCardUutToInstBusRelay", [&] {
        return SetRelay(SLU_PIN_GROUP_UUT_TO_INST_BUS, unit, slot, relay, close);
    });
}

SLU_API int SLU_CALL GetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state) {
    return Guarded("GetPinCardUutToInstBusRelay", [&] {
        return GetRelay(SLU_PIN_GROUP_UUT_TO_INST_BUS, unit, slot, relay, state);
    });
}

SLU_API int SLU_CALL SetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay,
                                     int close) {
    return Guarded("SetPinCardABusToRowRelay", [&] {
        return SetABusRelay(SLU_PIN_GROUP_ABUS_TO_ROW, unit, slot, bus, relay, close);
    });
}

SLU_API int SLU_CALL GetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay,
                                     int* state) {
    return Guarded("GetPinCardABusToRowRelay", [&] {
        return GetABusRelay(SLU_PIN_GROUP_ABUS_TO_ROW, unit, slot, bus, relay, state);
    });
}

SLU_API int SLU_CALL SetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus,
                                               unsigned int relay, int close) {
    return Guarded("SetPinCardABusToInstrumentBusRelay", [&] {
        return SetABusRelay(SLU_PIN_GROUP_ABUS_TO_INST_BUS, unit, slot, bus, relay, close);
    });
}

SLU_API int SLU_CALL GetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus,
                                               unsigned int relay, int* state) {
    return Guarded("GetPinCardABusToInstrumentBusRelay", [&] {
        return GetABusRelay(SLU_PIN_GROUP_ABUS_TO_INST_BUS, unit, slot, bus, relay, state);
    });
}

SLU_API int SLU_CALL SetPinCardRelays(SLUUnit* unit, unsigned int slot, const SLUPinRelayEntry* entries, int count,
                             int* writes) {
    return Guarded("SetPinCardRelays", [&] {
        return BatchCall(entries, count, writes, [&](int* made) {
            return DispatchWithCheck(
                unit, slot, kPinCardKind, [&] { return CheckRelayEntries(entries, count); },
                [&](CSLUSlotInterface& card) {
                    return RelaysResult(card, slot, entries, count, card.SetRelays(entries, count, made));
                });
        });
    });
}
