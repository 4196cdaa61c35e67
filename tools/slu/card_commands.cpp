// Load-card and pin-card commands. Every value is checked against what the
// library says the slot's card has (GetSlotCardCapabilities), through a
// handle that only looks, before the unit is opened to change it.
#include <cstdio>
#include <ostream>
#include <sstream>

#include "commands.h"

namespace slutool {
namespace {

std::string Count(int n) { return std::to_string(n); }

std::string OnOff(bool on) { return on ? "on" : "off"; }
std::string Closed(bool closed) { return closed ? "closed" : "open"; }

// What the slot holds, for a refusal.
std::string Holding(const CardView& c) {
    if (!c.usable) return "its card could not be read when the unit was scanned";
    switch (c.caps.family) {
        case SLU_FAMILY_SINGLE_LOAD:
            return "it holds the " + c.model + ", a single-load card";
        case SLU_FAMILY_DUAL_LOAD:
            return "it holds the " + c.model + ", a dual-load card";
        case SLU_FAMILY_PIN_MATRIX:
            return "it holds the " + c.model + ", a pin matrix card";
        default:
            return c.caps.kind == SLU_CARD_KIND_NONE && c.cardId == 0 ? "it holds no card"
                                                                     : "it holds a card the library does not drive";
    }
}

// The card in the slot that a card command names, seen through a handle
// that only looks; a UsageError unless it is of kind. *unit is null when the
// unit could not be opened (reported).
CardView RequireCard(Session& s, const std::string& slotText, int kind, SLUUnit** unit) {
    int slot = CardSlot(slotText);
    *unit = s.Look();
    if (*unit == nullptr) return CardView();
    CardView card = ViewCard(s, *unit, slot);
    if (!card.onModel) {
        throw UsageError("slot", Refusal("slot", slotText,
                                         "not on this model: the " + s.ModelText() + " has slots 1.." +
                                             Count(s.LastSlot())));
    }
    if (card.caps.kind != kind || card.caps.family == SLU_FAMILY_NONE || !card.usable) {
        const char* wanted = kind == SLU_CARD_KIND_LOAD ? ", not a load card" : ", not a pin matrix card";
        bool driven = card.usable && card.caps.family != SLU_FAMILY_NONE;
        throw UsageError("slot", Refusal("slot", slotText, Holding(card) + (driven ? wanted : "")));
    }
    return card;
}

// A group the card lacks: the command cannot run on it.
[[noreturn]] void Lacks(const CardView& card, const std::string& what) {
    std::string slot = std::to_string(card.slot);
    throw UsageError("slot", Refusal("slot", slot, "the " + card.model + " there has no " + what));
}

// A load channel as the switch functions take it.
struct SwitchTarget {
    int code;
    int channel;
    int load;  // the load digit; -1 on a card of plain channels
};

SwitchTarget SwitchChannel(const CardView& c, const std::string& text) {
    const SLUCardCapabilities& caps = c.caps;
    if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) {
        int channel = IntIn("channel", text, 1, caps.channels, Named(c) + " has channels 1.." + Count(caps.channels));
        return {channel, channel, -1};
    }
    const bool selector = caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR;
    const int lowest = selector ? 0 : 1;
    std::string takes =
        selector ? "on " + Named(c) + " a channel is CH.DIGIT: channel 1.." + Count(caps.channels) +
                       ", digit 0 (the channel's own switch) or 1.." + Count(caps.loadsPerChannel) +
                       " (select that load), e.g. 3.0 or 1.2; or the code CH*10+DIGIT (30, 12)"
                 : "on " + Named(c) + " a load is CH.LOAD: channel 1.." + Count(caps.channels) + ", load 1.." +
                       Count(caps.loadsPerChannel) + ", e.g. 2." + Count(caps.loadsPerChannel) +
                       "; or the code CH*10+LOAD (2" + Count(caps.loadsPerChannel) + ")";
    long long channel = -1, load = -1;
    size_t dot = text.find('.');
    bool ok;
    if (dot != std::string::npos) {
        ok = ParseInt(text.substr(0, dot), &channel) && ParseInt(text.substr(dot + 1), &load);
    } else {
        long long code = -1;
        ok = ParseInt(text, &code) && code >= 0;
        channel = code / 10;
        load = code % 10;
    }
    if (!ok || channel < 1 || channel > caps.channels || load < lowest || load > caps.loadsPerChannel) {
        throw UsageError("channel", Refusal("channel", text, takes));
    }
    return {static_cast<int>(channel * 10 + load), static_cast<int>(channel), static_cast<int>(load)};
}

void Done(Session& s, const JsonObject& json, const std::string& text) {
    s.out() << (s.json ? json.str() : text) << "\n";
}

std::string SlotText(const CardView& card) { return "slot " + std::to_string(card.slot) + ": "; }

// The show command of either kind of card.
void ShowSlot(Session& s, const CommandArgs& a, int kind);

}  // namespace

std::string Joined(const std::vector<std::string>& items, const char* none) {
    if (items.empty()) return none;
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
}

std::string JsonItems(const std::vector<std::string>& items) {
    std::vector<std::string> values;
    for (const std::string& item : items) {
        long long n = 0;
        values.push_back(ParseInt(item, &n) ? std::to_string(n) : JsonString(item));
    }
    return JsonArray(values);
}

CardView ViewCard(Session& s, SLUUnit* unit, int slot) {
    CardView card;
    card.slot = slot;
    card.onModel = slot <= s.LastSlot();
    card.answered = s.SlotCardInfo(slot, &card.cardId, &card.description);
    card.caps.size = sizeof card.caps;
    int rc = GetSlotCardCapabilities(unit, slot, &card.caps);
    card.usable = rc == SLU_OK;
    // An unusable slot still reports its kind; any other failure leaves zeros.
    if (rc != SLU_OK && rc != SLU_ERR_SLOT_UNUSABLE) card.caps = SLUCardCapabilities{};
    // The model is the word after the maker's in the library's description.
    if (card.caps.family != SLU_FAMILY_NONE) {
        std::istringstream words(card.description);
        std::string maker;
        words >> maker >> card.model;
    }
    return card;
}

std::string Named(const CardView& card) {
    return "the " + (card.model.empty() ? std::string("card") : card.model) + " in slot " + std::to_string(card.slot);
}

std::vector<ReadBack> ReadBacks(SLUUnit* unit, const CardView& card) {
    const SLUCardCapabilities& caps = card.caps;
    const int slot = card.slot;
    const auto pinSlot = static_cast<unsigned>(slot);
    std::vector<ReadBack> groups;
    // The items 1..count whose read-back is set.
    auto items = [](int count, auto get) {
        std::vector<std::string> on;
        for (int n = 1; n <= count; ++n) {
            int state = 0;
            if (get(n, &state) == SLU_OK && state != 0) on.push_back(std::to_string(n));
        }
        return on;
    };
    if (caps.kind == SLU_CARD_KIND_LOAD) {
        if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) {
            groups.push_back({"switch", "switches on", "switches_on", items(caps.channels, [&](int n, int* st) {
                                  return GetLoadCardSwitch(unit, slot, n, st);
                              })});
        } else if (caps.channelCodeRule == SLU_CHANNEL_CODE_LOAD) {
            ReadBack loads{"load", "loads on", "loads_on", {}};
            for (int ch = 1; ch <= caps.channels; ++ch) {
                for (int load = 1; load <= caps.loadsPerChannel; ++load) {
                    int state = 0;
                    if (GetLoadCardSwitch(unit, slot, ch * 10 + load, &state) == SLU_OK && state != 0) {
                        loads.items.push_back(std::to_string(ch) + "." + std::to_string(load));
                    }
                }
            }
            groups.push_back(loads);
        } else {
            // Digit 0 is the channel's own switch; digit 1 reads 1 when load 2
            // is selected.
            groups.push_back({"switch", "switches on", "switches_on", items(caps.channels, [&](int n, int* st) {
                                  return GetLoadCardSwitch(unit, slot, n * 10, st);
                              })});
            groups.push_back({"load-2 selector", "load 2 selected", "load2_selected",
                              items(caps.channels,
                                    [&](int n, int* st) { return GetLoadCardSwitch(unit, slot, n * 10 + 1, st); })});
        }
        if (caps.powerSwitches > 0) {
            groups.push_back({"power", "power on", "power_on", items(caps.powerSwitches, [&](int n, int* st) {
                                  return GetLoadCardPowerSwitch(unit, slot, n, st);
                              })});
        }
        return groups;
    }
    auto relays = [&](int count, auto get) {
        return items(count, [&](int n, int* st) { return get(static_cast<unsigned>(n), st); });
    };
    groups.push_back({"aux", "aux closed", "aux_closed", relays(caps.auxRelays, [&](unsigned n, int* st) {
                          return GetPinCardAuxRelay(unit, pinSlot, n, st);
                      })});
    if (caps.uutToInstBusRelays > 0) {
        groups.push_back({"UUT to inst bus", "uut-instbus closed", "uut_closed",
                          relays(caps.uutToInstBusRelays,
                                 [&](unsigned n, int* st) { return GetPinCardUutToInstBusRelay(unit, pinSlot, n, st); })});
    }
    for (unsigned bus = 1; bus <= 4; ++bus) {
        std::string b = std::to_string(bus);
        groups.push_back({"ABus" + b + " to row", "abus" + b + "-row closed", "row" + b + "_closed",
                          relays(caps.aBusToRowRelays, [&](unsigned n, int* st) {
                              return GetPinCardABusToRowRelay(unit, pinSlot, bus, n, st);
                          })});
        if (caps.aBusToInstBusRelays > 0) {
            groups.push_back({"ABus" + b + " to inst bus", "abus" + b + "-instbus closed", "instbus" + b + "_closed",
                              relays(caps.aBusToInstBusRelays, [&](unsigned n, int* st) {
                                  return GetPinCardABusToInstrumentBusRelay(unit, pinSlot, bus, n, st);
                              })});
        }
    }
    int bypass[4] = {0, 0, 0, 0};
    ReadBack closed{"protection bypass", "protection bypass closed", "bypass_closed", {}};
    if (GetPinCardProtectionBypassRelay(unit, pinSlot, &bypass[0], &bypass[1], &bypass[2], &bypass[3]) == SLU_OK) {
        for (int n = 0; n < 4; ++n) {
            if (bypass[n] != 0) closed.items.push_back(std::to_string(n + 1));
        }
    }
    groups.push_back(closed);
    return groups;
}

void ShowReadBacks(Session& s, SLUUnit* unit, const CardView& card, const char* indent, std::string* json) {
    JsonObject o;
    auto line = [&](const std::string& label, const std::string& value) {
        s.out() << indent << label << std::string(label.size() < 26 ? 26 - label.size() : 1, ' ') << value << "\n";
    };
    if (s.Controlling()) {
        for (const ReadBack& group : ReadBacks(unit, card)) {
            if (json != nullptr) {
                o.AddRaw(group.key, JsonItems(group.items));
            } else {
                line(group.label + ":", Joined(group.items, "-"));
            }
        }
        int sense = -1;
        if (card.caps.currentSense != 0 && GetLoadCardCurrentSense(unit, card.slot, &sense) == SLU_OK) {
            if (json != nullptr) {
                o.Add("current_sense", sense);
            } else {
                line("current sense:", std::to_string(sense));
            }
        }
    } else if (json == nullptr) {
        line("read-backs:", "unknown here: the library reports what it set, and this command only looks");
        line("", "(set and show them on one open unit in 'slu shell' or 'slu run FILE')");
    } else {
        o.AddBool("known", false);
    }
    // These three relays the card reads back itself, so a look shows them.
    if (card.caps.dac1Dac2Gnd != 0) {
        SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
        if (s.Check("GetPinCardDac1Dac2GndRelay",
                    GetPinCardDac1Dac2GndRelay(unit, static_cast<unsigned>(card.slot), &dac1, &dac2, &gnd))) {
            if (json != nullptr) {
                o.AddBool("dac1", dac1 != 0).AddBool("dac2", dac2 != 0).AddBool("gnd", gnd != 0);
            } else {
                line("dac1, dac2, gnd:", Closed(dac1 != 0) + ", " + Closed(dac2 != 0) + ", " + Closed(gnd != 0) +
                                             " (as the card reads them)");
            }
        }
    }
    if (json != nullptr) *json = o.str();
}

namespace {

void ShowSlot(Session& s, const CommandArgs& a, int kind) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, kind, &unit);
    if (unit == nullptr) return;
    if (!s.json) {
        s.out() << "slot " << card.slot << ": " << card.description << "\n";
        ShowReadBacks(s, unit, card, "  ", nullptr);
        return;
    }
    std::string json;
    ShowReadBacks(s, unit, card, "  ", &json);
    s.out() << JsonObject().Add("slot", card.slot).Add("model", card.model).Add("description", card.description)
                   .AddRaw("read_backs", json)
                   .str()
            << "\n";
}

}  // namespace

void LoadSwitch(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_LOAD, &unit);
    if (unit == nullptr) return;
    SwitchTarget target = SwitchChannel(card, a.channel);
    // A selector digit moves the channel to a load whatever the state.
    const bool selects = card.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR && target.load > 0;
    if (!selects && a.state.empty()) {
        throw UsageError("state", "state missing: a state is 1 or 0, on or off, close or open");
    }
    const bool on = a.state.empty() ? false : State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetLoadCardSwitch", SetLoadCardSwitch(unit, card.slot, target.code, on ? 1 : 0))) return;
    JsonObject o;
    o.Add("slot", card.slot).Add("model", card.model).Add("channel", target.channel);
    std::string text = SlotText(card);
    if (target.load < 0) {
        o.AddBool("on", on);
        text += "switch " + std::to_string(target.channel) + " " + OnOff(on);
    } else if (selects) {
        o.Add("code", target.code).Add("selected_load", target.load);
        text += card.model + " channel " + std::to_string(target.channel) + " selector to load " +
                std::to_string(target.load);
        if (!a.state.empty()) text += " (the state " + a.state + " is ignored: the digit picks the load)";
    } else if (card.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR) {
        o.Add("code", target.code).AddBool("on", on);
        text += card.model + " channel " + std::to_string(target.channel) + " switch " + OnOff(on);
    } else {
        o.Add("load", target.load).Add("code", target.code).AddBool("on", on);
        text += card.model + " channel " + std::to_string(target.channel) + " load " + std::to_string(target.load) +
                " " + OnOff(on);
    }
    Done(s, o, text);
}

void LoadPower(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_LOAD, &unit);
    if (unit == nullptr) return;
    const int count = card.caps.powerSwitches;
    if (count == 0) Lacks(card, "power switches");
    int channel = IntIn("channel", a.channel, 1, count, Named(card) + " has power switches 1.." + Count(count));
    bool on = State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetLoadCardPowerSwitch", SetLoadCardPowerSwitch(unit, card.slot, channel, on ? 1 : 0))) return;
    Done(s, JsonObject().Add("slot", card.slot).Add("channel", channel).AddBool("power", on),
         SlotText(card) + "power " + std::to_string(channel) + " " + OnOff(on));
}

void LoadSense(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_LOAD, &unit);
    if (unit == nullptr) return;
    if (card.caps.currentSense == 0) Lacks(card, "current-sense selector");
    const int channels = card.caps.channels;
    long long channel = -1;
    // Above 128 the sense flag rides along (M5521A); the library decides.
    bool ok = ParseInt(a.channel, &channel) &&
              ((channel >= 0 && channel <= channels) || (channel > 128 && channel <= 128 + channels));
    if (!ok) {
        throw UsageError("channel", Refusal("channel", a.channel,
                                            Named(card) + " senses channels 1.." + Count(channels) + ", or 0 for none"));
    }
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetLoadCardCurrentSense", SetLoadCardCurrentSense(unit, card.slot, static_cast<int>(channel)))) return;
    Done(s, JsonObject().Add("slot", card.slot).Add("current_sense", channel),
         SlotText(card) + (channel == 0 ? std::string("current sense off") : "current sense " + std::to_string(channel)));
}

void LoadShow(Session& s, const CommandArgs& a) { ShowSlot(s, a, SLU_CARD_KIND_LOAD); }

void PinShow(Session& s, const CommandArgs& a) { ShowSlot(s, a, SLU_CARD_KIND_PIN); }

void PinRelay(Session& s, const CommandArgs& a, RelayGroup group) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_PIN, &unit);
    if (unit == nullptr) return;
    const bool withBus = group == RelayGroup::kRow || group == RelayGroup::kInstBus;
    unsigned bus = withBus ? static_cast<unsigned>(IntIn("bus", a.bus, 1, 4, "an analog bus is 1..4")) : 0;
    struct Kind {
        const char* name;
        const char* lacks;
        const char* function;
        int count;
    };
    const Kind kinds[] = {
        {"aux", "aux relays", "SetPinCardAuxRelay", card.caps.auxRelays},
        {"uut", "UUT-to-instrument-bus relays", "SetPinCardUutToInstBusRelay", card.caps.uutToInstBusRelays},
        {"row", "analog-bus-to-row relays", "SetPinCardABusToRowRelay", card.caps.aBusToRowRelays},
        {"instbus", "analog-bus-to-instrument-bus relays", "SetPinCardABusToInstrumentBusRelay",
         card.caps.aBusToInstBusRelays},
    };
    const Kind& kind = kinds[static_cast<int>(group)];
    if (kind.count == 0) Lacks(card, kind.lacks);
    auto relay = static_cast<unsigned>(
        IntIn("relay", a.relay, 1, kind.count, Named(card) + " has " + kind.lacks + " 1.." + Count(kind.count)));
    bool closed = State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    const auto slot = static_cast<unsigned>(card.slot);
    const int st = closed ? 1 : 0;
    int rc = SLU_OK;
    switch (group) {
        case RelayGroup::kAux: rc = SetPinCardAuxRelay(unit, slot, relay, st); break;
        case RelayGroup::kUut: rc = SetPinCardUutToInstBusRelay(unit, slot, relay, st); break;
        case RelayGroup::kRow: rc = SetPinCardABusToRowRelay(unit, slot, bus, relay, st); break;
        case RelayGroup::kInstBus: rc = SetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, st); break;
    }
    if (!s.Check(kind.function, rc)) return;
    JsonObject o;
    o.Add("slot", card.slot).Add("group", kind.name);
    if (withBus) o.Add("bus", static_cast<int>(bus));
    o.Add("relay", static_cast<int>(relay)).AddBool("closed", closed);
    std::string text = SlotText(card) + kind.name;
    if (withBus) text += " bus " + std::to_string(bus);
    Done(s, o, text + " relay " + std::to_string(relay) + " " + Closed(closed));
}

void PinOpenAll(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_PIN, &unit);
    if (unit == nullptr) return;
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("PinCardOpenAllRelay", PinCardOpenAllRelay(unit, static_cast<unsigned>(card.slot)))) return;
    Done(s, JsonObject().Add("slot", card.slot).AddBool("all_open", true), SlotText(card) + "all relays open");
}

void PinBypass(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_PIN, &unit);
    if (unit == nullptr) return;
    if (card.caps.protectionBypassRelays < 4) Lacks(card, "four protection-bypass relays");
    bool closed[4];
    for (int i = 0; i < 4; ++i) closed[i] = State("state " + std::to_string(i + 1), a.states[static_cast<size_t>(i)]);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetPinCardProtectionBypassRelay",
                 SetPinCardProtectionBypassRelay(unit, static_cast<unsigned>(card.slot), closed[0], closed[1],
                                                 closed[2], closed[3])))
        return;
    std::vector<std::string> flags;
    std::string text = SlotText(card) + "protection bypass relays 1-4:";
    for (bool c : closed) {
        flags.push_back(c ? "true" : "false");
        text += " " + Closed(c);
    }
    Done(s, JsonObject().Add("slot", card.slot).AddRaw("bypass", JsonArray(flags)), text);
}

void PinDac1Dac2Gnd(Session& s, const CommandArgs& a) {
    SLUUnit* unit = nullptr;
    CardView card = RequireCard(s, a.slot, SLU_CARD_KIND_PIN, &unit);
    if (unit == nullptr) return;
    if (card.caps.dac1Dac2Gnd == 0) Lacks(card, "DAC1, DAC2 and GND relays");
    bool dac1 = State("dac1", a.states[0]), dac2 = State("dac2", a.states[1]), gnd = State("gnd", a.states[2]);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetPinCardDac1Dac2GndRelay",
                 SetPinCardDac1Dac2GndRelay(unit, static_cast<unsigned>(card.slot), dac1, dac2, gnd)))
        return;
    Done(s, JsonObject().Add("slot", card.slot).AddBool("dac1", dac1).AddBool("dac2", dac2).AddBool("gnd", gnd),
         SlotText(card) + "dac1 " + Closed(dac1) + ", dac2 " + Closed(dac2) + ", gnd " + Closed(gnd));
}

}  // namespace slutool
