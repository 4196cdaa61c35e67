// The load-card functions: switches, power switches and the current-sense
// selector of the card in a slot, through the card dispatch rule, and the
// batch sets of many switches.
#include "api/api_support.h"

using namespace slu;

SLU_API int SLU_CALL SetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int state) {
    return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) { return card.SetSwitch(channel, state); });
}

SLU_API int SLU_CALL GetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int* state) {
    if (state == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) { return card.GetSwitch(channel, state); });
}

SLU_API int SLU_CALL SetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int state) {
    return Dispatch(unit, slot, kLoadCardKind,
                    [&](CSLUSlotInterface& card) { return card.SetPowerSwitch(channel, state); });
}

SLU_API int SLU_CALL GetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int* state) {
    if (state == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kLoadCardKind,
                    [&](CSLUSlotInterface& card) { return card.GetPowerSwitch(channel, state); });
}

SLU_API int SLU_CALL SetLoadCardCurrentSense(SLUUnit* unit, int slot, int channel) {
    return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) { return card.SetCurrentSense(channel); });
}

SLU_API int SLU_CALL GetLoadCardCurrentSense(SLUUnit* unit, int slot, int* channel) {
    if (channel == nullptr) return kInvalidArgument;
    return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) { return card.GetCurrentSense(channel); });
}

SLU_API int SLU_CALL SetLoadCardSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count, int* writes) {
    return BatchCall(entries, count, writes, [&](int* made) {
        return Dispatch(unit, slot, kLoadCardKind,
                        [&](CSLUSlotInterface& card) { return card.SetSwitches(entries, count, made); });
    });
}

SLU_API int SLU_CALL SetLoadCardPowerSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count,
                                     int* writes) {
    return BatchCall(entries, count, writes, [&](int* made) {
        return Dispatch(unit, slot, kLoadCardKind,
                        [&](CSLUSlotInterface& card) { return card.SetPowerSwitches(entries, count, made); });
    });
}
