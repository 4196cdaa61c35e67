// The load-card functions: switches, power switches and the current-sense
// selector of the card in a slot, through the card dispatch rule, and the
// batch sets of many switches.
#include <cstdio>

#include "api/api_support.h"

using namespace slu;

namespace {

// The head of a sentence about one entry of a batch ("entries[2], "), or
// nothing for the one-switch functions.
struct EntryPrefix {
    // A negative entry leaves the text empty, so one format string serves both callers: entry 2
    // gives "entries[2], channel 9: ..." and entry -1 gives just "channel 9: ...".
    explicit EntryPrefix(int entry) {
        text[0] = '\0';
        if (entry >= 0) std::snprintf(text, sizeof text, "entries[%d], ", entry);
    }
    // The largest int index makes 21 characters, so the text and its terminator fit.
    char text[32];
};

// The refusals of a load switch's channel argument, as the card's channel
// code rule forms it.
int SwitchResult(const CSLUSlotInterface& card, int slot, int channel, int entry, int rc) {
    // Success leaves before CardTerms is built, so only a failed call gathers the card's name and
    // capabilities.
    if (rc == kOk) return rc;
    CardTerms t(card, slot);
    // A placeholder has no model name or ranges to quote, so its code goes back without a sentence
    // from here.
    if (!t.driven) return rc;
    EntryPrefix p(entry);
    if (rc == kOutOfRange) {
        SetErrorDetail("%schannel %d: the %s in slot %d has channels 1..%d", p.text, channel, t.name, slot,
                       t.caps.channels);
    } else if (rc == kBadChannelCode && t.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR) {
        // For example, code 30 is channel 3's own switch and code 32 is load 2 of channel 3.
        SetErrorDetail("%schannel code %d: the %s in slot %d takes channel * 10 + digit, digit 0 for the channel's "
                       "switch or 1..%d for its load, channels 1..%d",
                       p.text, channel, t.name, slot, t.caps.loadsPerChannel, t.caps.channels);
    } else if (rc == kBadChannelCode) {
        // Here digit 0 names nothing: code 32 is load 2 of channel 3, but 30 is refused.
        SetErrorDetail("%schannel code %d: the %s in slot %d takes channel * 10 + load, loads 1..%d, channels 1..%d",
                       p.text, channel, t.name, slot, t.caps.loadsPerChannel, t.caps.channels);
    }
    return rc;
}

// Words the failures of the power switches, for the one-switch functions (entry -1) and for the
// batch. Like its neighbours it only sets the sentence and hands rc back unchanged.
int PowerResult(const CSLUSlotInterface& card, int slot, int channel, int entry, int rc) {
    if (rc == kOk) return rc;
    CardTerms t(card, slot);
    if (!t.driven) return rc;
    EntryPrefix p(entry);
    // The count is checked as well as the code, so that a kNotSupported given for another reason
    // is not explained as missing power switches. The lack concerns the whole card, so no entry is
    // named.
    if (rc == kNotSupported && t.caps.powerSwitches == 0) {
        SetErrorDetail("the %s in slot %d has no power switches", t.name, slot);
    } else if (rc == kOutOfRange) {
        // The upper bound is the count of power switches, which is kept apart from the card's
        // count of channels.
        SetErrorDetail("%schannel %d: the %s in slot %d has power switches on channels 1..%d", p.text, channel,
                       t.name, slot, t.caps.powerSwitches);
    }
    return rc;
}

// The dual-load card's selector takes the channel with the sense flag bit
// too (GetSlotCardCapabilities: currentSense).
constexpr int kSenseFlagBit = 0x80;

// Takes no entry index, unlike the two functions above, because no batch sets the selector.
int SenseResult(const CSLUSlotInterface& card, int slot, int channel, int rc) {
    if (rc == kOk) return rc;
    CardTerms t(card, slot);
    if (!t.driven) return rc;
    if (rc == kNotSupported && t.caps.currentSense == 0) {
        SetErrorDetail("the %s in slot %d has no current-sense selector", t.name, slot);
    } else if (rc == kOutOfRange && t.caps.family == SLU_FAMILY_DUAL_LOAD) {
        // With 8 channels the sentence reads 0..8, or 129..136 with the flag (128 + 1 to 128 + 8).
        SetErrorDetail("channel %d: the %s in slot %d senses channels 0..%d, or %d..%d with the sense flag", channel,
                       t.name, slot, t.caps.channels, kSenseFlagBit + 1, kSenseFlagBit + t.caps.channels);
    } else if (rc == kOutOfRange) {
        SetErrorDetail("channel %d: the %s in slot %d senses channels 0..%d", channel, t.name, slot, t.caps.channels);
    }
    return rc;
}

using GetOne = int (CSLUSlotInterface::*)(int, int*);
using Result = int (*)(const CSLUSlotInterface&, int, int, int, int);

// A batch refused for one of its entries: the first entry that the card's
// one-switch read-back refuses with the same code is that entry, since the
// read-backs check a channel as the setters do and send nothing.
int BatchResult(CSLUSlotInterface& card, int slot, const SLULoadSwitchEntry* entries, int count, GetOne get,
                Result result, int rc) {
    if (rc == kOk) return rc;
    // Only these two codes blame a channel, so only they are worth a search through the entries.
    if (rc == kOutOfRange || rc == kBadChannelCode) {
        for (int i = 0; i < count; ++i) {
            int state = 0;
            // Comparing with rc passes over entries that fail in some other way. If an 8-channel
            // card refuses channels 1, 9 and 12 with kOutOfRange, index 1 is the first match and
            // the sentence names entries[1], channel 9. The state read goes into a scratch
            // variable and is dropped.
            if ((card.*get)(entries[i].channel, &state) == rc) return result(card, slot, entries[i].channel, i, rc);
        }
    }
    // A refusal of the whole card needs no entry: PowerResult's sentence for a card without power
    // switches quotes neither channel nor index.
    return result(card, slot, 0, -1, rc);
}

}  // namespace

SLU_API int SLU_CALL SetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int state) {
    return Guarded("SetLoadCardSwitch", [&] {
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            // The card's call is an argument, so it has finished before SwitchResult looks at the
            // code. A sentence set during that call stands, since the first one set wins.
            return SwitchResult(card, slot, channel, -1, card.SetSwitch(channel, state));
        });
    });
}

SLU_API int SLU_CALL GetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int* state) {
    return Guarded("GetLoadCardSwitch", [&] {
        // Checked ahead of Dispatch, so a null pointer is refused whatever the handle and slot
        // are, and no card is asked.
        if (state == nullptr) return RefuseNull("state");
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            return SwitchResult(card, slot, channel, -1, card.GetSwitch(channel, state));
        });
    });
}

SLU_API int SLU_CALL SetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int state) {
    return Guarded("SetLoadCardPowerSwitch", [&] {
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            return PowerResult(card, slot, channel, -1, card.SetPowerSwitch(channel, state));
        });
    });
}

SLU_API int SLU_CALL GetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int* state) {
    return Guarded("GetLoadCardPowerSwitch", [&] {
        if (state == nullptr) return RefuseNull("state");
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            return PowerResult(card, slot, channel, -1, card.GetPowerSwitch(channel, state));
        });
    });
}

SLU_API int SLU_CALL SetLoadCardCurrentSense(SLUUnit* unit, int slot, int channel) {
    return Guarded("SetLoadCardCurrentSense", [&] {
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            return SenseResult(card, slot, channel, card.SetCurrentSense(channel));
        });
    });
}

SLU_API int SLU_CALL GetLoadCardCurrentSense(SLUUnit* unit, int slot, int* channel) {
    return Guarded("GetLoadCardCurrentSense", [&] {
        if (channel == nullptr) return RefuseNull("channel");
        return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
            // The caller's channel is an output here, so there is no requested channel to pass and
            // 0 takes its place.
            return SenseResult(card, slot, 0, card.GetCurrentSense(channel));
        });
    });
}

SLU_API int SLU_CALL SetLoadCardSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count, int* writes) {
    return Guarded("SetLoadCardSwitches", [&] {
        return BatchCall(entries, count, writes, [&](int* made) {
            return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
                // The read-back and the result function must match the setter, since BatchResult
                // finds the refused entry by repeating the channel check through the read-back.
                return BatchResult(card, slot, entries, count, &CSLUSlotInterface::GetSwitch, SwitchResult,
                                   card.SetSwitches(entries, count, made));
            });
        });
    });
}

SLU_API int SLU_CALL SetLoadCardPowerSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count,
                                     int* writes) {
    return Guarded("SetLoadCardPowerSwitches", [&] {
        return BatchCall(entries, count, writes, [&](int* made) {
            return Dispatch(unit, slot, kLoadCardKind, [&](CSLUSlotInterface& card) {
                // GetSwitch would not do here: a channel that has a load switch but no power
                // switch would pass its check, and the refused entry would go unnamed.
                return BatchResult(card, slot, entries, count, &CSLUSlotInterface::GetPowerSwitch, PowerResult,
                                   card.SetPowerSwitches(entries, count, made));
            });
        });
    });
}
