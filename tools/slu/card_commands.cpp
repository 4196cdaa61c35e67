// Load-card and pin-card commands. A card's switches and relays are its
// banks as the library lists them (GetSlotBanks), set by the library's bank
// names through SetBankElements and read back through GetBankElements. What
// the library can check through a handle that only looks it checks there,
// before the unit is opened to change it, and its sentence is the refusal:
// the slot and the bank's name (FindSlotBank), the elements of a list
// (CheckBankElements), the kind of card an action needs (from what the slot
// scan recorded, GetSlotCardCapabilities). The rest the library refuses on
// the open unit, in its own sentence.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>

#include "commands.h"

namespace slutool {
namespace {

std::string Count(int n) { return std::to_string(n); }

std::string Closed(bool closed) { return closed ? "closed" : "open"; }

// The register writes a batch made, after what it set.
std::string WithWrites(const std::string& text, int writes) { return text + " (" + RegisterWrites(writes) + ")"; }

void Done(Session& s, const JsonObject& json, const std::string& text) {
    s.out() << (s.json ? json.str() : text) << "\n";
}

std::string SlotText(int slot) { return "slot " + std::to_string(slot) + ": "; }

const char kStateMissing[] = "state missing: a state is 1 or 0, on or off, close or open";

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

// Loads given as (channel, load), distinct and in order, as a list is
// typed: the same loads X..Y of channels A..B as A.X-B.Y where that makes
// three or more loads, the others each as CH.LOAD: "1.1-3.4 5.2".
std::string CompactLoads(const std::vector<std::pair<int, int>>& pairs) {
    std::map<int, std::vector<int>> loads;
    for (const auto& [channel, load] : pairs) loads[channel].push_back(load);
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

// The banks of the card in a slot, in the library's order; none for a slot
// without a card it drives, or when the library refuses the slot.
std::vector<SLUBankInfo> SlotBanks(SLUUnit* unit, int slot) {
    int count = 0;
    if (GetSlotBanks(unit, slot, nullptr, 0, &count) != SLU_OK || count <= 0) return {};
    std::vector<SLUBankInfo> banks(static_cast<size_t>(count));
    banks[0].size = sizeof(SLUBankInfo);
    if (GetSlotBanks(unit, slot, banks.data(), count, &count) != SLU_OK) return {};
    banks.resize(std::min(banks.size(), static_cast<size_t>(count)));
    return banks;
}

// A refusal that the library made before anything was sent, in its
// sentence: a usage error of the slot, or of what else it names.
[[noreturn]] void Refused(int rc, const std::string& other) {
    const bool slot = rc == SLU_ERR_SLOT || rc == SLU_ERR_SLOT_UNUSABLE;
    throw UsageError(slot ? "slot" : other, LastDetail());
}

// The slot of a card command, with the card there as the library describes
// it; the library's refusal of the slot is a usage error.
CardView RequireSlot(Session& s, SLUUnit* unit, int slot) {
    int count = 0;
    int rc = GetSlotBanks(unit, slot, nullptr, 0, &count);
    if (rc != SLU_OK) Refused(rc, "slot");
    return ViewCard(s, unit, slot);
}

}  // namespace

BankForm::BankForm(const CardView& card, const SLUBankInfo& bank) : m_bank(bank), m_slot(card.slot) {
    // The switch functions' channel code CH*10+LOAD is how such a card's
    // loads are known: element (CH-1)*loads+LOAD of its load switches.
    const SLUCardCapabilities& caps = card.caps;
    if (bank.kind == SLU_BANK_LOAD_SWITCH && caps.channelCodeRule == SLU_CHANNEL_CODE_LOAD &&
        caps.loadsPerChannel > 0 && caps.channels * caps.loadsPerChannel == bank.elements) {
        m_channels = caps.channels;
        m_loads = caps.loadsPerChannel;
    }
}

std::string BankForm::StateWord(bool set) const {
    if (std::strcmp(m_bank.element, "relay") == 0) return Closed(set);
    return set ? "on" : "off";
}

std::string BankForm::Item(int element) const {
    if (m_loads == 0) return std::to_string(element);
    return LoadText((element - 1) / m_loads + 1, (element - 1) % m_loads + 1);
}

int BankForm::ChannelCode(int element) const { return ((element - 1) / m_loads + 1) * 10 + (element - 1) % m_loads + 1; }

std::string BankForm::Items(std::vector<int> elements) const {
    elements = Distinct(elements);
    if (m_loads == 0) return Compact(elements);
    std::vector<std::pair<int, int>> pairs;
    for (int e : elements) pairs.emplace_back((e - 1) / m_loads + 1, (e - 1) % m_loads + 1);
    return CompactLoads(pairs);
}

std::string BankForm::JsonItems(const std::vector<int>& elements) const {
    std::vector<std::string> items;
    for (int e : elements) items.push_back(Item(e));
    return slutool::JsonItems(items);
}

std::string BankForm::Takes() const {
    const std::string head = "the " + std::string(m_bank.name) + " bank of slot " + Count(m_slot);
    if (m_loads == 0) return head + " has " + m_bank.element + "s 1.." + Count(m_bank.elements);
    const std::string loads = Count(m_loads);
    return head + " takes CH.LOAD: channel 1.." + Count(m_channels) + ", load 1.." + loads + ", e.g. 2." + loads +
           "; or the code CH*10+LOAD (2" + loads + ")";
}

std::string BankForm::RangeTakes() const {
    const std::string last = Count(m_channels), loads = Count(m_loads);
    return "on the " + std::string(m_bank.name) + " bank of slot " + Count(m_slot) +
           " a range A.X-B.Y is loads X..Y of each channel A..B: 2.1-2." + loads + " (the loads of channel 2) or 1.1-" +
           last + "." + loads + " (every load)";
}

bool BankForm::ParseLoad(const std::string& text, int* channel, int* load) const {
    long long ch = -1, ld = -1;
    const size_t dot = text.find('.');
    bool ok;
    if (dot != std::string::npos) {
        ok = ParseInt(text.substr(0, dot), &ch) && ParseInt(text.substr(dot + 1), &ld);
    } else {
        long long code = -1;
        ok = ParseInt(text, &code) && code >= 0;
        ch = code / 10;
        ld = code % 10;
    }
    if (!ok || ch < 1 || ch > m_channels || ld < 1 || ld > m_loads) return false;
    *channel = static_cast<int>(ch);
    *load = static_cast<int>(ld);
    return true;
}

namespace {

// The library's check of elements of a bank (CheckBankElements), which
// sends nothing; a refusal is a usage error in its sentence, of the slot or
// of the argument the elements were typed for, with the item as typed
// where the sentence names another form of it.
void CheckElements(SLUUnit* unit, int slot, int bank, const std::vector<int>& elements, const std::string& argument,
                   const std::string& typed) {
    std::vector<SLUBankEntry> entries;
    for (int e : elements) entries.push_back({slot, bank, e, 0});
    int rc = CheckBankElements(unit, entries.data(), static_cast<int>(entries.size()));
    if (rc == SLU_OK) return;
    const bool slotRefused = rc == SLU_ERR_SLOT || rc == SLU_ERR_SLOT_UNUSABLE;
    std::string text = LastDetail();
    if (!typed.empty()) text += " (in \"" + typed + "\")";
    throw UsageError(slotRefused ? "slot" : argument, text);
}

}  // namespace

std::vector<int> BankForm::Parse(const std::string& text, SLUUnit* unit, int bank) const {
    const std::string argument = m_bank.element;
    std::vector<int> elements;
    if (m_loads == 0) {
        // What the numbers may be is the library's to say: each item's ends
        // are checked before a range is counted out.
        const std::string syntax = "a " + argument + " is a number; a list is numbers and ranges A-B with commas "
                                   "between (1,2,5-8)";
        for (const ListItem& item : ListItems(argument, text, syntax)) {
            long long first = 0, last = 0;
            if (!ParseInt(item.first, &first) || !ParseInt(item.last, &last) || first < INT_MIN || first > INT_MAX ||
                last < INT_MIN || last > INT_MAX) {
                throw UsageError(argument, Refusal(argument, item.text, syntax));
            }
            const bool plain = !item.range && std::to_string(first) == item.text;
            CheckElements(unit, m_slot, bank, {static_cast<int>(first), static_cast<int>(last)}, argument,
                          plain ? std::string() : item.text);
            if (first > last) {
                throw UsageError(argument, Refusal(argument, item.text, "a range A-B runs upwards, A <= B"));
            }
            for (long long n = first; n <= last; ++n) elements.push_back(static_cast<int>(n));
        }
    } else {
        const std::string takes = Takes();
        auto element = [&](int channel, int load) { return (channel - 1) * m_loads + load; };
        for (const ListItem& item : ListItems(argument, text, takes)) {
            int from = 0, fromLoad = 0, to = 0, toLoad = 0;
            if (!ParseLoad(item.first, &from, &fromLoad) || !ParseLoad(item.last, &to, &toLoad)) {
                throw UsageError(argument, Refusal(argument, item.text, takes));
            }
            if (!item.range) {
                elements.push_back(element(from, fromLoad));
                continue;
            }
            const bool dotted = item.first.find('.') != std::string::npos && item.last.find('.') != std::string::npos;
            if (!dotted) throw UsageError(argument, Refusal(argument, item.text, RangeTakes()));
            if (from > to || fromLoad > toLoad) {
                throw UsageError(argument, Refusal(argument, item.text,
                                                   "a range A.X-B.Y runs upwards, A <= B and X <= Y; " + RangeTakes()));
            }
            for (int channel = from; channel <= to; ++channel) {
                for (int load = fromLoad; load <= toLoad; ++load) elements.push_back(element(channel, load));
            }
        }
    }
    // The list as it goes out, checked whole.
    CheckElements(unit, m_slot, bank, elements, argument, std::string());
    return elements;
}

bool ReadBack(Session& s, SLUUnit* unit, int slot, int bank, int elements, std::vector<int>* set) {
    std::vector<SLUBankEntry> entries;
    for (int e = 1; e <= elements; ++e) entries.push_back({slot, bank, e, 0});
    set->clear();
    if (!s.Check("GetBankElements", GetBankElements(unit, entries.data(), static_cast<int>(entries.size())))) {
        return false;
    }
    for (const SLUBankEntry& entry : entries) {
        if (entry.state != 0) set->push_back(entry.element);
    }
    return true;
}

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
    card.answered = s.SlotCardInfo(slot, &card.cardId, &card.description);
    card.caps.size = sizeof card.caps;
    int rc = GetSlotCardCapabilities(unit, slot, &card.caps);
    card.usable = rc == SLU_OK;
    // An unusable slot still reports its kind; any other failure leaves zeros.
    if (rc != SLU_OK && rc != SLU_ERR_SLOT_UNUSABLE) card.caps = SLUCardCapabilities{};
    card.banks = SlotBanks(unit, slot);
    return card;
}

void ShowReadBacks(Session& s, SLUUnit* unit, const CardView& card, const char* indent, std::string* json) {
    JsonObject o;
    auto line = [&](const std::string& label, const std::string& value) {
        s.out() << indent << label << std::string(label.size() < 26 ? 26 - label.size() : 1, ' ') << value << "\n";
    };
    if (s.Controlling()) {
        for (size_t i = 0; i < card.banks.size(); ++i) {
            const BankForm form(card, card.banks[i]);
            std::vector<int> set;
            if (!ReadBack(s, unit, card.slot, static_cast<int>(i), form.Bank().elements, &set)) continue;
            if (json != nullptr) {
                o.AddRaw(form.Bank().name, form.JsonItems(set));
            } else {
                line(std::string(form.Bank().name) + " " + form.StateWord(true) + ":",
                     set.empty() ? "-" : form.Items(set));
            }
        }
        int sense = -1;
        if (card.caps.currentSense != 0 && s.Check("GetLoadCardCurrentSense",
                                                   GetLoadCardCurrentSense(unit, card.slot, &sense))) {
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

// The card as the library's sentences name it: "the R4620A", the model of
// its description.
std::string CardName(const CardView& card) {
    const size_t start = card.description.find(' ');
    if (start == std::string::npos) return "the card";
    const size_t end = card.description.find(' ', start + 1);
    const std::string model = card.description.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    return model.empty() ? "the card" : "the " + model;
}

const char* KindText(int kind) {
    switch (kind) {
        case SLU_CARD_KIND_LOAD: return "a load card";
        case SLU_CARD_KIND_PIN: return "a pin matrix card";
        default: return "a card";
    }
}

// The card in a slot, which must be a card of the kind wanted that the
// library drives; otherwise a usage error of the slot in the sentence the
// library gives such a slot. It asks only what the slot scan recorded
// (GetSlotCardCapabilities), so a handle that only looks tells, and the
// unit is not opened to change it for a command that would be refused.
CardView RequireKind(Session& s, SLUUnit* unit, int slot, int wanted) {
    SLUCardCapabilities caps{};
    caps.size = sizeof caps;
    int rc = GetSlotCardCapabilities(unit, slot, &caps);
    if (rc != SLU_OK) Refused(rc, "slot");
    if (slot > s.Unit().slots) {
        throw UsageError("slot", "slot " + Count(slot) + ": " + s.UnitName() + " has slots 1.." + Count(s.Unit().slots));
    }
    const CardView card = ViewCard(s, unit, slot);
    const std::string at = "slot " + Count(slot);
    if (caps.kind != wanted) {
        if (caps.family != SLU_FAMILY_NONE) {
            throw UsageError("slot", at + " holds " + CardName(card) + ", " + KindText(caps.kind) + ", not " +
                                         KindText(wanted));
        }
        if (caps.kind == SLU_CARD_KIND_NONE) {
            throw UsageError("slot", at + " is empty or holds a card the library does not know");
        }
        throw UsageError("slot", at + " holds " + KindText(caps.kind) + " that the library does not drive, not " +
                                     KindText(wanted));
    }
    if (caps.family == SLU_FAMILY_NONE) {
        throw UsageError("slot", at + " holds " + KindText(wanted) + " that the library does not drive");
    }
    return card;
}

// Every element of every bank of the card, off or open.
std::vector<SLUBankEntry> AllOff(const CardView& card) {
    std::vector<SLUBankEntry> entries;
    for (size_t i = 0; i < card.banks.size(); ++i) {
        for (int e = 1; e <= card.banks[i].elements; ++e) entries.push_back({card.slot, static_cast<int>(i), e, 0});
    }
    return entries;
}

// load SLOT off: every element of every bank of a load card off, in one
// call with one settle wait.
void CardOff(Session& s, SLUUnit* unit, int slot) {
    const CardView card = RequireKind(s, unit, slot, SLU_CARD_KIND_LOAD);
    const std::vector<SLUBankEntry> entries = AllOff(card);
    int rc = CheckBankElements(unit, entries.data(), static_cast<int>(entries.size()));
    if (rc != SLU_OK) Refused(rc, "slot");
    unit = s.Control();
    if (unit == nullptr) return;
    int writes = 0;
    rc = SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &writes);
    if (!s.CheckWrites("SetBankElements", rc, writes)) return;
    std::vector<std::string> names;
    for (const SLUBankInfo& bank : card.banks) names.push_back(bank.name);
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
    JsonObject o;
    o.Add("slot", slot).AddRaw("banks", JsonItems(names)).AddBool("state", false).Add("writes", writes);
    Done(s, o, WithWrites(SlotText(slot) + listed + " all off", writes));
}

}  // namespace

void BankSet(Session& s, const CommandArgs& a, const std::string& command, const std::vector<std::string>& actions) {
    const int slot = Number("slot", a.slot);
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    // load SLOT off: the whole card. A bank is never named as a state.
    bool on = false;
    if (command == "load" && a.elements.empty() && a.state.empty() && StateWord(a.bank, &on)) {
        if (on) {
            throw UsageError("state", Refusal("state", a.bank,
                                              "only off sets a whole card at once (" + command + " " + Count(slot) +
                                                  " off); elements go on by their bank (" + command + " " +
                                                  Count(slot) + " BANK ELEMENTS on)"));
        }
        CardOff(s, unit, slot);
        return;
    }
    int index = -1;
    int rc = FindSlotBank(unit, slot, a.bank.c_str(), &index);
    if (rc == SLU_ERR_SLOT || rc == SLU_ERR_SLOT_UNUSABLE) Refused(rc, "slot");
    if (rc != SLU_OK) {
        // The library names the banks there are; the nearest of them, or of
        // the command's own actions, may be what was meant.
        std::string text = LastDetail();
        std::vector<std::string> names;
        for (const SLUBankInfo& bank : SlotBanks(unit, slot)) names.push_back(bank.name);
        names.insert(names.end(), actions.begin(), actions.end());
        const std::string hint = DidYouMean(a.bank, names);
        if (!hint.empty()) text += "; " + hint;
        throw UsageError("bank", text);
    }
    const CardView card = ViewCard(s, unit, slot);
    if (index < 0 || static_cast<size_t>(index) >= card.banks.size()) {
        s.Fail(command + ": the library's list of the banks of slot " + std::to_string(slot) + " has no bank " +
               std::to_string(index) + ", which FindSlotBank gave");
        return;
    }
    const BankForm form(card, card.banks[static_cast<size_t>(index)]);
    const std::string element = form.Bank().element;
    if (a.elements.empty()) throw UsageError(element, element + " missing: " + form.Takes());
    const std::vector<int> elements = form.Parse(a.elements, unit, index);
    if (a.state.empty()) throw UsageError("state", kStateMissing);
    on = State("state", a.state);
    unit = s.Control();
    if (unit == nullptr) return;
    std::vector<SLUBankEntry> entries;
    for (int e : elements) entries.push_back({slot, index, e, on ? 1 : 0});
    int writes = 0;
    rc = SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &writes);
    if (!s.CheckWrites("SetBankElements", rc, writes)) return;

    const std::vector<int> set = Distinct(elements);
    JsonObject o;
    o.Add("slot", slot).Add("bank", form.Bank().name).AddRaw("elements", JsonIntArray(set));
    if (form.ChannelLoad()) {
        std::vector<int> codes;
        for (int e : set) codes.push_back(form.ChannelCode(e));
        o.AddRaw("channel_codes", JsonIntArray(codes));
    }
    o.AddBool("state", on).Add("writes", writes);
    Done(s, o, WithWrites(SlotText(slot) + form.Bank().name + " " + form.Items(set) + " " + form.StateWord(on), writes));
}

void BankList(Session& s, const CommandArgs& a) {
    const int slot = Number("slot", a.slot);
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const CardView card = RequireSlot(s, unit, slot);
    if (s.Checking()) return;
    std::vector<std::string> rows;
    if (!s.json) s.out() << SlotText(card.slot) << card.description << "\n";
    for (const SLUBankInfo& bank : card.banks) {
        const int last = LastRegister(bank.firstRegister, bank.elements, bank.bitOffset);
        const char* settle = bank.settleRule == SLU_SETTLE_BEFORE_WRITE    ? "before each write"
                             : bank.settleRule == SLU_SETTLE_AFTER_SUCCESS ? "after the writes, when all succeed"
                                                                           : "after the writes";
        if (s.json) {
            JsonObject o;
            o.Add("name", bank.name).Add("kind", bank.kind).Add("bus", bank.bus).Add("elements", bank.elements);
            o.Add("element", bank.element).Add("first_register", bank.firstRegister).Add("bit_offset", bank.bitOffset);
            o.Add("settle_ticks", bank.settleTicks).Add("settle_rule", bank.settleRule);
            rows.push_back(o.str());
            continue;
        }
        const BankForm form(card, bank);
        char line[200];
        std::snprintf(line, sizeof line, "  %-15s %-8s %-12s registers %d-%d, settle %.3f ms %s\n", bank.name,
                      (std::string(bank.element) + "s").c_str(),
                      (form.Item(1) + ".." + form.Item(bank.elements)).c_str(), bank.firstRegister, last,
                      bank.settleTicks / 10000.0, settle);
        s.out() << line;
    }
    if (s.json) {
        s.out() << JsonObject().Add("slot", card.slot).Add("description", card.description)
                       .AddRaw("banks", JsonArray(rows))
                       .str()
                << "\n";
    } else if (card.banks.empty()) {
        s.out() << "  (no banks: the library drives no card in this slot)\n";
    }
}

void CardShow(Session& s, const CommandArgs& a) {
    const int slot = Number("slot", a.slot);
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const CardView card = RequireSlot(s, unit, slot);
    if (s.Checking()) return;
    if (!s.json) {
        s.out() << SlotText(card.slot) << card.description << "\n";
        ShowReadBacks(s, unit, card, "  ", nullptr);
        return;
    }
    std::string json;
    ShowReadBacks(s, unit, card, "  ", &json);
    s.out() << JsonObject().Add("slot", card.slot).Add("description", card.description).AddRaw("read_backs", json).str()
            << "\n";
}

// The slot must hold a load card with a current-sense selector, which
// the slot scan tells; the channel the library checks against the card
// (the flag form of some cards included), so the tool only reads the number.
void LoadSense(Session& s, const CommandArgs& a) {
    const int slot = Number("slot", a.slot);
    const int channel = Number("channel", a.channel);
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const CardView card = RequireKind(s, unit, slot, SLU_CARD_KIND_LOAD);
    if (card.caps.currentSense == 0) {
        throw UsageError("slot", CardName(card) + " in slot " + Count(slot) + " has no current-sense selector");
    }
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetLoadCardCurrentSense", SetLoadCardCurrentSense(unit, slot, channel))) return;
    Done(s, JsonObject().Add("slot", slot).Add("current_sense", channel),
         SlotText(slot) + (channel == 0 ? std::string("current sense off") : "current sense " + std::to_string(channel)));
}

void PinOpenAll(Session& s, const CommandArgs& a) {
    const int slot = Number("slot", a.slot);
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    RequireKind(s, unit, slot, SLU_CARD_KIND_PIN);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("PinCardOpenAllRelay", PinCardOpenAllRelay(unit, static_cast<unsigned>(slot)))) return;
    Done(s, JsonObject().Add("slot", slot).AddBool("all_open", true), SlotText(slot) + "all relays open");
}

void PinDac1Dac2Gnd(Session& s, const CommandArgs& a) {
    const int slot = Number("slot", a.slot);
    if (a.states.size() != 3) {
        throw UsageError("states", "dac1dac2gnd takes three states, DAC1 DAC2 GND (each 1 or 0, on or off, close or "
                                   "open), and " + std::to_string(a.states.size()) + " were given");
    }
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const auto pinSlot = static_cast<unsigned>(slot);
    // A slot without these relays the library refuses before it reads the
    // card, so asking it costs nothing there; a card that has them is not
    // read here.
    SLUCardCapabilities caps{};
    caps.size = sizeof caps;
    if (GetSlotCardCapabilities(unit, slot, &caps) != SLU_OK || caps.kind != SLU_CARD_KIND_PIN ||
        caps.dac1Dac2Gnd == 0) {
        SLU_BOOL was[3] = {0, 0, 0};
        int rc = GetPinCardDac1Dac2GndRelay(unit, pinSlot, &was[0], &was[1], &was[2]);
        if (rc == SLU_ERR_NOT_SUPPORTED || rc == SLU_ERR_SLOT || rc == SLU_ERR_SLOT_UNUSABLE) Refused(rc, "slot");
        if (!s.Check("GetPinCardDac1Dac2GndRelay", rc)) return;
    }
    bool dac1 = State("dac1", a.states[0]), dac2 = State("dac2", a.states[1]), gnd = State("gnd", a.states[2]);
    unit = s.Control();
    if (unit == nullptr) return;
    if (!s.Check("SetPinCardDac1Dac2GndRelay", SetPinCardDac1Dac2GndRelay(unit, pinSlot, dac1, dac2, gnd))) return;
    Done(s, JsonObject().Add("slot", slot).AddBool("dac1", dac1).AddBool("dac2", dac2).AddBool("gnd", gnd),
         SlotText(slot) + "dac1 " + Closed(dac1) + ", dac2 " + Closed(dac2) + ", gnd " + Closed(gnd));
}

void SafeState(Session& s) {
    JsonObject o;
    if (!s.Controlling()) {
        o.AddBool("safe_state", false).Add("reason", "the unit was not opened to change it");
        Done(s, o, "safe state: nothing to do, the unit was not opened to change it");
        return;
    }
    SLUUnit* unit = s.Look();
    std::vector<SLUBankEntry> entries;
    std::vector<int> pinSlots;
    for (int slot = 1; slot <= s.Unit().slots; ++slot) {
        const CardView card = ViewCard(s, unit, slot);
        const std::vector<SLUBankEntry> off = AllOff(card);
        entries.insert(entries.end(), off.begin(), off.end());
        if (card.caps.kind == SLU_CARD_KIND_PIN && card.caps.family != SLU_FAMILY_NONE) pinSlots.push_back(slot);
    }
    // Every bank of every card in one call, one settle wait: loads off,
    // relays open, in the library's read-backs too.
    int writes = 0;
    bool safe = s.CheckWrites("SetBankElements",
                              SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &writes), writes);
    // A pin matrix card's own way to open every relay: also the DAC1, DAC2
    // and GND relays and any relay the library keeps no bank of.
    std::vector<std::string> opened;
    for (int slot : pinSlots) {
        if (s.Check("PinCardOpenAllRelay", PinCardOpenAllRelay(unit, static_cast<unsigned>(slot)))) {
            opened.push_back(Count(slot));
        } else {
            safe = false;
        }
    }
    o.AddBool("safe_state", safe).Add("writes", writes).AddRaw("open_all", JsonItems(opened));
    std::string text = std::string(safe ? "safe state" : "safe state, in part") +
                       ": every bank of every card off or open (" + RegisterWrites(writes) + ")";
    if (!opened.empty()) text += ", every relay of the pin matrix cards in slots " + Joined(opened, "") + " open";
    Done(s, o, text);
}

}  // namespace slutool
