// The pin matrix card functions.
#include "api/api_support.h"

using namespace slu;

namespace {

constexpr unsigned kAnalogBuses = 4;

using SetRelay = int (CSLUSlotInterface::*)(unsigned, int);
using GetRelay = int (CSLUSlotInterface::*)(unsigned, int*);

// The operations of analog buses 1..4.
const SetRelay kSetABusToRow[kAnalogBuses] = {
    &CSLUSlotInterface::SetABus1ToRowRelay, &CSLUSlotInterface::SetABus2ToRowRelay,
    &CSLUSlotInterface::SetABus3ToRowRelay, &CSLUSlotInterface::SetABus4ToRowRelay};
const GetRelay kGetABusToRow[kAnalogBuses] = {
    &CSLUSlotInterface::GetABus1ToRowRelay, &CSLUSlotInterface::GetABus2ToRowRelay,
    &CSLUSlotInterface::GetABus3ToRowRelay, &CSLUSlotInterface::GetABus4ToRowRelay};
const SetRelay kSetABusToInstBus[kAnalogBuses] = {
    &CSLUSlotInterface::SetABus1ToInstrumentBusRelay, &CSLUSlotInterface::SetABus2ToInstrumentBusRelay,
    &CSLUSlotInterface::SetABus3ToInstrumentBusRelay, &CSLUSlotInterface::SetABus4ToInstrumentBusRelay};
const GetRelay kGetABusToInstBus[kAnalogBuses] = {
    &CSLUSlotInterface::GetABus1ToInstrumentBusRelay, &CSLUSlotInterface::GetABus2ToInstrumentBusRelay,
    &CSLUSlotInterface::GetABus3ToInstrumentBusRelay, &CSLUSlotInterface::GetABus4ToInstrumentBusRelay};

int CheckBus(unsigned bus) { return bus >= 1 && bus <= kAnalogBuses ? static_cast<int>(kOk) : static_cast<int>(kBadBus); }

// The set side checks the bus before the card kind.
int SetABusRelay(const SetRelay (&ops)[kAnalogBuses], SLUUnit* unit, unsigned slot, unsigned bus, unsigned relay,
                 int close) {
    return DispatchWithCheck(
        unit, slot, kPinCardKind, [&] { return CheckBus(bus); },
        [&](CSLUSlotInterface& card) { return (card.*ops[bus - 1])(relay, close); });
}

// The get side checks the bus after the card kind.
int GetABusRelay(const GetRelay (&ops)[kAnalogBuses], SLUUnit* unit, unsigned slot, unsigned bus, unsigned relay,
                 int* state) {
    if (state == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        int rc = CheckBus(bus);
        if (rc != kOk) return rc;
        return (card.*ops[bus - 1])(relay, state);
    });
}

// What a batch entry can be refused for before the card kind is known: a
// group that is none, and an analog-bus group's bus, which the one-relay
// setters check before the kind too.
int CheckRelayEntries(const SLUPinRelayEntry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        const SLUPinRelayEntry& entry = entries[i];
        if (entry.group < SLU_PIN_GROUP_AUX || entry.group > SLU_PIN_GROUP_PROTECTION_BYPASS) return kInvalidArgument;
        if (entry.group == SLU_PIN_GROUP_ABUS_TO_ROW || entry.group == SLU_PIN_GROUP_ABUS_TO_INST_BUS) {
            int rc = CheckBus(entry.bus);
            if (rc != kOk) return rc;
        }
    }
    return kOk;
}

}  // namespace

SLU_API int SLU_CALL PinCardOpenAllRelay(SLUUnit* unit, unsigned int slot) {
    return Dispatch(unit, slot, kPinCardKind, [](CSLUSlotInterface& card) { return card.OpenAllRelays(); });
}

SLU_API int SLU_CALL SetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd) {
    return Dispatch(unit, slot, kPinCardKind,
                    [&](CSLUSlotInterface& card) { return card.SetDac1Dac2GndRelay(dac1, dac2, gnd); });
}

SLU_API int SLU_CALL GetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL* dac1, SLU_BOOL* dac2,
                                       SLU_BOOL* gnd) {
    if (dac1 == nullptr || dac2 == nullptr || gnd == nullptr) return kInvalidArgument;
    // The card reads these relays back from its control register, so an
    // attached handle may ask too.
    return Dispatch(
        unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) { return card.GetDac1Dac2GndRelay(dac1, dac2, gnd); },
        CardAccess::kReadsHardware);
}

// All four relays are set whatever the earlier ones gave; the first failure is
// what the caller hears, so that none is lost behind a later success.
SLU_API int SLU_CALL SetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int relay1, int relay2, int relay3,
                                            int relay4) {
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        const int close[] = {relay1, relay2, relay3, relay4};
        int first = kOk;
        for (unsigned relay = 1; relay <= 4; ++relay) {
            int rc = card.SetProtectionBypassRelay(relay, close[relay - 1]);
            if (first == kOk) first = rc;
        }
        return first;
    });
}

SLU_API int SLU_CALL GetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int* relay1, int* relay2, int* relay3,
                                            int* relay4) {
    if (relay1 == nullptr || relay2 == nullptr || relay3 == nullptr || relay4 == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) {
        int* const state[] = {relay1, relay2, relay3, relay4};
        int first = kOk;
        for (unsigned relay = 1; relay <= 4; ++relay) {
            int rc = card.GetProtectionBypassRelay(relay, state[relay - 1]);
            if (first == kOk) first = rc;
        }
        return first;
    });
}

SLU_API int SLU_CALL SetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close) {
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) { return card.SetAuxRelay(relay, close); });
}

SLU_API int SLU_CALL GetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state) {
    if (state == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kPinCardKind, [&](CSLUSlotInterface& card) { return card.GetAuxRelay(relay, state); });
}

SLU_API int SLU_CALL SetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close) {
    return Dispatch(unit, slot, kPinCardKind,
                    [&](CSLUSlotInterface& card) { return card.SetUutToInstBusRelay(relay, close); });
}

SLU_API int SLU_CALL GetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state) {
    if (state == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kPinCardKind,
                    [&](CSLUSlotInterface& card) { return card.GetUutToInstBusRelay(relay, state); });
}

SLU_API int SLU_CALL SetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay,
                                     int close) {
    return SetABusRelay(kSetABusToRow, unit, slot, bus, relay, close);
}

SLU_API int SLU_CALL GetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay,
                                     int* state) {
    return GetABusRelay(kGetABusToRow, unit, slot, bus, relay, state);
}

SLU_API int SLU_CALL SetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus,
                                               unsigned int relay, int close) {
    return SetABusRelay(kSetABusToInstBus, unit, slot, bus, relay, close);
}

SLU_API int SLU_CALL GetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus,
                                               unsigned int relay, int* state) {
    return GetABusRelay(kGetABusToInstBus, unit, slot, bus, relay, state);
}

SLU_API int SLU_CALL SetPinCardRelays(SLUUnit* unit, unsigned int slot, const SLUPinRelayEntry* entries, int count,
                             int* writes) {
    return BatchCall(entries, count, writes, [&](int* made) {
        return DispatchWithCheck(
            unit, slot, kPinCardKind, [&] { return CheckRelayEntries(entries, count); },
            [&](CSLUSlotInterface& card) { return card.SetRelays(entries, count, made); });
    });
}
