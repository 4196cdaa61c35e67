// Load-card and pin-card commands. Every value is checked against what the
// library says the slot's card has (GetSlotCardCapabilities), through a
// handle that only looks, before the unit is opened to change it.
#include <algorithm>
#include <cstdio>
#include <map>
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

// What the switch command's channel takes on the card, for a refusal.
std::string SwitchTakes(const CardView& c) {
    const SLUCardCapabilities& caps = c.caps;
    if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) return Named(c) + " has channels 1.." + Count(caps.channels);
    if (caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR) {
        return "on " + Named(c) + " a channel is CH.DIGIT: channel 1.." + Count(caps.channels) +
               ", digit 0 (the channel's own switch) or 1.." + Count(caps.loadsPerChannel) +
               " (select that load), e.g. 3.0 or 1.2; or the code CH*10+DIGIT (30, 12)";
    }
    return "on " + Named(c) + " a load is CH.LOAD: channel 1.." + Count(caps.channels) + ", load 1.." +
           Count(caps.loadsPerChannel) + ", e.g. 2." + Count(caps.loadsPerChannel) + "; or the code CH*10+LOAD (2" +
           Count(caps.loadsPerChannel) + ")";
}

// A channel, CH.LOAD or code of the card; false when the card has no such.
bool ParseSwitch(const CardView& c, const std::string& text, SwitchTarget* target) {
    const SLUCardCapabilities& caps = c.caps;
    long long channel = -1, load = -1;
    if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) {
        if (!ParseInt(text, &channel) || channel < 1 || channel > caps.channels) return false;
        *target = {static_cast<int>(channel), static_cast<int>(channel), -1};
        return true;
    }
    const int lowest = caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR ? 0 : 1;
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
    if (!ok || channel < 1 || channel > caps.channels || load < lowest || load > caps.loadsPerChannel) return false;
    *target = {static_cast<int>(channel * 10 + load), static_cast<int>(channel), static_cast<int>(load)};
    return true;
}

SwitchTarget SwitchChannel(const CardView& c, const std::string& text) {
    SwitchTarget target{};
    if (!ParseSwitch(c, text, &target)) throw UsageError("channel", Refusal("channel", text, SwitchTakes(c)));
    return target;
}

// What a range of a dual-load card's switches takes, for a refusal.
std::string SwitchRangeTakes(const CardView& c) {
    const std::string last = Count(c.caps.channels), loads = Count(c.caps.loadsPerChannel);
    if (c.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR) {
        return "on " + Named(c) + " a range is CH.DIGIT-CH.DIGIT with one digit, for channels A..B: 1.0-" + last +
               ".0 (their switches) or 1.2-" + last + ".2 (select load 2)";
    }
    return "on " + Named(c) + " a range A.X-B.Y is loads X..Y of each channel A..B: 2.1-2." + loads +
           " (the loads of channel 2) or 1.1-" + last + "." + loads + " (every load)";
}

// The switches that a list names, in its order. On a dual-load card each
// item is CH.LOAD or a code, and a range is A.X-B.Y (on the M5521A with one
// digit); a UsageError names the first item the card cannot take.
std::vector<SwitchTarget> SwitchList(const CardView& c, const std::string& text) {
    const SLUCardCapabilities& caps = c.caps;
    const std::string takes = SwitchTakes(c);
    std::vector<SwitchTarget> targets;
    if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) {
        for (int channel : NumberList("channel", text, 1, caps.channels, takes)) {
            targets.push_back({channel, channel, -1});
        }
        return targets;
    }
    const bool selector = caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR;
    for (const ListItem& item : ListItems("channel", text, takes)) {
        if (!item.range) {
            targets.push_back(SwitchChannel(c, item.text));
            continue;
        }
        SwitchTarget from{}, to{};
        if (!ParseSwitch(c, item.first, &from) || !ParseSwitch(c, item.last, &to)) {
            throw UsageError("channel", Refusal("channel", item.text, takes));
        }
        const bool dotted = item.first.find('.') != std::string::npos && item.last.find('.') != std::string::npos;
        const std::string rangeTakes = SwitchRangeTakes(c);
        if (!dotted || (selector && from.load != to.load)) {
            throw UsageError("channel", Refusal("channel", item.text, rangeTakes));
        }
        if (from.channel > to.channel || from.load > to.load) {
            throw UsageError("channel", Refusal("channel", item.text,
                                                "a range A.X-B.Y runs upwards, A <= B and X <= Y; " + rangeTakes));
        }
        for (int channel = from.channel; channel <= to.channel; ++channel) {
            for (int load = from.load; load <= to.load; ++load) targets.push_back({channel * 10 + load, channel, load});
        }
    }
    return targets;
}

// The numbers once each, lowest first.
std::vector<int> Distinct(std::vector<int> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Distinct numbers, lowest first, as a list is typed, a run of three or
// more as A-B: "1 2 5-8".
std::string Compact(const std::vector<int>& numbers) {
    std::string out;
    for (size_t i = 0, j = 0; i < numbers.size(); i = j + 1) {
        for (j = i; j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1;) ++j;
        if (j - i < 2) j = i;
        out += (out.empty() ? "" : " ") + std::to_string(numbers[i]) + (j > i ? "-" + std::to_string(numbers[j]) : "");
    }
    return out;
}

std::string LoadText(int channel, int load) { return std::to_string(channel) + "." + std::to_string(load); }

// Distinct load codes, lowest first, as a list is typed: the same loads
// X..Y of channels A..B as A.X-B.Y where that makes three or more loads,
// the others each as CH.LOAD: "1.1-3.4 5.2".
std::string CompactLoads(const std::vector<int>& codes) {
    std::map<int, std::vector<int>> loads;
    for (int code : codes) loads[code / 10].push_back(code % 10);
    struct Block {
        int first, last, from, to;  // channels first..last, loads from..to of each
        bool whole;                 // its channels have no other loads
    };
    std::vector<Block> blocks;
    for (const auto& [channel, list] : loads) {
        std::vector<Block> runs;
        for (size_t i = 0, j = 0; i < list.size(); i = j + 1) {
            for (j = i; j + 1 < list.size() && list[j + 1] == list[j] + 1;) ++j;
            runs.push_back({channel, channel, list[i], list[j], false});
        }
        Block* last = blocks.empty() ? nullptr : &blocks.back();
        if (runs.size() == 1 && last != nullptr && last->whole && last->last == channel - 1 &&
            last->from == runs[0].from && last->to == runs[0].to) {
            last->last = channel;
            continue;
        }
        runs[0].whole = runs.size() == 1;
        blocks.insert(blocks.end(), runs.begin(), runs.end());
    }
    std::vector<std::string> items;
    for (const Block& b : blocks) {
        if ((b.last - b.first + 1) * (b.to - b.from + 1) >= 3) {
            items.push_back(LoadText(b.first, b.from) + "-" + LoadText(b.last, b.to));
            continue;
        }
        for (int channel = b.first; channel <= b.last; ++channel) {
            for (int load = b.from; load <= b.to; ++load) items.push_back(LoadText(channel, load));
        }
    }
    return Joined(items, "");
}

void Done(Session& s, const JsonObject& json, const std::string& text) {
    s.out() << (s.json ? json.str() : text) << "\n";
}

std::string SlotText(const CardView& card) { return "slot " + std::to_string(card.slot) + ": "; }

// The report of a batch call: what it set, and the register writes it made.
void DoneBatch(Session& s, JsonObject& json, const std::string& text, int writes) {
    json.Add("writes", writes);
    Done(s, json, text + " (" + RegisterWrites(writes) + ")");
}

const char kStateMissing[] = "state missing: a state is 1 or 0, on or off, close or open";

// The load switches of a list, set with one call and one settle wait.
void LoadSwitches(Session& s, const CardView& card, const CommandArgs& a) {
    const std::vector<SwitchTarget> targets = SwitchList(card, a.channel);
    const int rule = card.caps.channelCodeRule;
    // Selector digits move a channel to a load whatever the state; the
    // state is for the switches among the items.
    bool switches = false;
    for (const SwitchTarget& t : targets) switches = switches || rule != SLU_CHANNEL_CODE_SELECTOR || t.load == 0;
    if (switches && a.state.empty()) throw UsageError("state", kStateMissing);
    const bool on = a.state.empty() ? false : State("state", a.state);
    std::vector<SLULoadSwitchEntry> entries;
    for (const SwitchTarget& t : targets) entries.push_back({t.code, on ? 1 : 0});
    SLUUnit* unit = s.Control();
    if (unit == nullptr) return;
    int writes = 0;
    int rc = SetLoadCardSwitches(unit, card.slot, entries.data(), static_cast<int>(entries.size()), &writes);
    if (!s.CheckWrites("SetLoadCardSwitches", rc, writes)) return;

    JsonObject o;
    o.Add("slot", card.slot).Add("model", card.model);
    std::string text = SlotText(card);
    if (rule == SLU_CHANNEL_CODE_PLAIN) {
        std::vector<int> channels;
        for (const SwitchTarget& t : targets) channels.push_back(t.channel);
        channels = Distinct(channels);
        o.AddRaw("channels", JsonIntArray(channels)).AddBool("on", on);
        text += "switches " + Compact(channels) + " " + OnOff(on);
    } else if (rule == SLU_CHANNEL_CODE_LOAD) {
        std::vector<int> codes;
        for (const SwitchTarget& t : targets) codes.push_back(t.code);
        codes = Distinct(codes);
        std::vector<std::string> loads;
        for (int code : codes) loads.push_back(LoadText(code / 10, code % 10));
        o.AddRaw("loads", JsonItems(loads)).AddRaw("codes", JsonIntArray(codes)).AddBool("on", on);
        text += card.model + " loads " + CompactLoads(codes) + " " + OnOff(on);
    } else {
        // Of two selector items for one channel the later wins.
        std::vector<int> channels;
        std::map<int, int> selected;
        for (const SwitchTarget& t : targets) {
            if (t.load == 0) channels.push_back(t.channel);
            if (t.load > 0) selected[t.channel] = t.load;
        }
        channels = Distinct(channels);
        std::vector<std::string> parts, selections;
        if (!channels.empty()) {
            o.AddRaw("channels", JsonIntArray(channels)).AddBool("on", on);
            parts.push_back("switches " + Compact(channels) + " " + OnOff(on));
        }
        for (int load = 1; load <= card.caps.loadsPerChannel; ++load) {
            std::vector<int> to;
            for (const auto& [channel, chosen] : selected) {
                if (chosen == load) to.push_back(channel);
            }
            if (to.empty()) continue;
            parts.push_back((to.size() == 1 ? "channel " : "channels ") + Compact(to) + " selector to load " +
                            std::to_string(load));
        }
        for (const auto& [channel, load] : selected) {
            selections.push_back(JsonObject().Add("channel", channel).Add("load", load).str());
        }
        if (!selected.empty()) o.AddRaw("selected_loads", JsonArray(selections));
        text += card.model + " ";
        for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
        if (!switches && !a.state.empty()) text += " (the state " + a.state + " is ignored: the digits pick the loads)";
    }
    DoneBatch(s, o, text, writes);
}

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
    if (IsList(a.channel)) {
        LoadSwitches(s, card, a);
        return;
    }
    SwitchTarget target = SwitchChannel(card, a.channel);
    // A selector digit moves the channel to a load whatever the state.
    const bool selects = card.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR && target.load > 0;
    if (!selects && a.state.empty()) throw UsageError("state", kStateMissing);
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
    const std::string takes = Named(card) + " has power switches 1.." + Count(count);
    const bool list = IsList(a.channel);
    const std::vector<int> channels = list ? NumberList("channel", a.channel, 1, count, takes)
                                           : std::vector<int>{IntIn("channel", a.channel, 1, count, takes)};
    bool on = State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    if (list) {
        std::vector<SLULoadSwitchEntry> entries;
        for (int channel : channels) entries.push_back({channel, on ? 1 : 0});
        int writes = 0;
        int rc = SetLoadCardPowerSwitches(unit, card.slot, entries.data(), static_cast<int>(entries.size()), &writes);
        if (!s.CheckWrites("SetLoadCardPowerSwitches", rc, writes)) return;
        const std::vector<int> set = Distinct(channels);
        JsonObject o;
        o.Add("slot", card.slot).AddRaw("channels", JsonIntArray(set)).AddBool("power", on);
        DoneBatch(s, o, SlotText(card) + "power " + Compact(set) + " " + OnOff(on), writes);
        return;
    }
    const int channel = channels.front();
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
        int batchGroup;  // SLU_PIN_GROUP_... of SetPinCardRelays
    };
    const Kind kinds[] = {
        {"aux", "aux relays", "SetPinCardAuxRelay", card.caps.auxRelays, SLU_PIN_GROUP_AUX},
        {"uut", "UUT-to-instrument-bus relays", "SetPinCardUutToInstBusRelay", card.caps.uutToInstBusRelays,
         SLU_PIN_GROUP_UUT_TO_INST_BUS},
        {"row", "analog-bus-to-row relays", "SetPinCardABusToRowRelay", card.caps.aBusToRowRelays,
         SLU_PIN_GROUP_ABUS_TO_ROW},
        {"instbus", "analog-bus-to-instrument-bus relays", "SetPinCardABusToInstrumentBusRelay",
         card.caps.aBusToInstBusRelays, SLU_PIN_GROUP_ABUS_TO_INST_BUS},
    };
    const Kind& kind = kinds[static_cast<int>(group)];
    if (kind.count == 0) Lacks(card, kind.lacks);
    const std::string takes = Named(card) + " has " + kind.lacks + " 1.." + Count(kind.count);
    const bool list = IsList(a.relay);
    const std::vector<int> relays = list ? NumberList("relay", a.relay, 1, kind.count, takes)
                                         : std::vector<int>{IntIn("relay", a.relay, 1, kind.count, takes)};
    bool closed = State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    const auto slot = static_cast<unsigned>(card.slot);
    const int st = closed ? 1 : 0;
    std::string text = SlotText(card) + kind.name;
    if (withBus) text += " bus " + std::to_string(bus);
    JsonObject o;
    o.Add("slot", card.slot).Add("group", kind.name);
    if (withBus) o.Add("bus", static_cast<int>(bus));
    if (list) {
        std::vector<SLUPinRelayEntry> entries;
        for (int relay : relays) entries.push_back({kind.batchGroup, bus, static_cast<unsigned>(relay), st});
        int writes = 0;
        int rc = SetPinCardRelays(unit, slot, entries.data(), static_cast<int>(entries.size()), &writes);
        if (!s.CheckWrites("SetPinCardRelays", rc, writes)) return;
        const std::vector<int> set = Distinct(relays);
        o.AddRaw("relays", JsonIntArray(set)).AddBool("closed", closed);
        DoneBatch(s, o, text + " relays " + Compact(set) + " " + Closed(closed), writes);
        return;
    }
    const auto relay = static_cast<unsigned>(relays.front());
    int rc = SLU_OK;
    switch (group) {
        case RelayGroup::kAux: rc = SetPinCardAuxRelay(unit, slot, relay, st); break;
        case RelayGroup::kUut: rc = SetPinCardUutToInstBusRelay(unit, slot, relay, st); break;
        case RelayGroup::kRow: rc = SetPinCardABusToRowRelay(unit, slot, bus, relay, st); break;
        case RelayGroup::kInstBus: rc = SetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, st); break;
    }
    if (!s.Check(kind.function, rc)) return;
    o.Add("relay", static_cast<int>(relay)).AddBool("closed", closed);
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
