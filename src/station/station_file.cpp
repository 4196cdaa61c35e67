// Reading a station file. The TOML parser (toml++) is compiled into this
// file alone, header-only and without exceptions, so that the library needs
// nothing at run time and nothing it parses can throw past here.
#define TOML_HEADER_ONLY 1
// Without exceptions, toml::parse returns a result that holds either a table or an error, so
// ParseStation has to test it before it takes the table. The macros take effect only when set
// ahead of the include.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "station/station_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "api/error_detail.h"
#include "cards/slot_interface.h"
#include "unit/card_factory.h"

namespace slu {
namespace {

// A file larger than this is no station file.
constexpr std::size_t kMaxFileSize = 4u << 20;

const char* const kUnitModels[] = {"R1900A", "R1900B", "R1950"};

// A model as a station file spells it: the short name from ShortName, matched exactly, and the
// banks that turn an element number into a register and a bit.
struct CardModel {
    std::string name;
    BankList banks;
};

// The models the library drives, each with its banks, found through the
// card factory once: the rows are the library's own, so a file can name
// nothing that the library would not drive.
const std::vector<CardModel>& CardModels() {
    // A function-local static is built once, even when several threads arrive together, and is not
    // changed afterwards. The pointers that FindCardModel hands out rely on this, since a growing
    // vector would move its rows.
    static const std::vector<CardModel> models = [] {
        std::vector<CardModel> found;
        // Ids 1 to 254 are tried in turn, and an id that gives no card, or a card without banks,
        // is passed over. When several ids share one short name, the banks of the lowest one stand
        // for the model.
        for (int id = 1; id < 255; ++id) {
            int kind = kNoCardKind;
            std::unique_ptr<CSLUSlotInterface> card = CreateCard(id, &kind);
            if (!card || card->Banks().count == 0) continue;
            char name[24];
            ShortName(card->m_description.c_str(), name, sizeof name);
            bool known = false;
            for (const CardModel& m : found) known = known || m.name == name;
            if (!known) found.push_back({name, card->Banks()});
        }
        return found;
    }();
    return models;
}

// Null means that the library has no such model. Callers also use it to tell a slot with a known
// card from one left empty or given as "any".
const CardModel* FindCardModel(const std::string& name) {
    for (const CardModel& m : CardModels()) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

// Turns the parsed table into a CStation, one section at a time. Elements become indices into
// m_elements, and names, groups, routes, rules and states hold lists of those indices. The first
// error ends the work with false, and ParseStation then drops the half-filled station.
class Compiler {
public:
    Compiler(CStation& station, std::string* error) : s(station), m_error(error) {}

    // Checks all top-level keys before compiling any section. After this loop a null from as_table
    // below can only mean that the section is absent, as one of the wrong type has already been
    // refused.
    bool Run(const toml::table& root) {
        for (auto&& [key, node] : root) {
            static const char* const known[] = {"unit", "slots", "names", "groups", "routes",
                                                "rules", "states", "stop", "life"};
            std::string_view name = key.str();
            if (std::find_if(std::begin(known), std::end(known), [name](const char* k) { return name == k; }) ==
                std::end(known)) {
                return Fail(key.source(), "unknown entry \"" + std::string(key.str()) +
                                              "\" (known: unit, slots, names, groups, routes, rules, states, stop, "
                                              "life)");
            }
            if (key.str() != "stop" && !node.is_table()) {
                return Fail(node.source(), "\"" + std::string(key.str()) + "\" must be a table ([" +
                                               std::string(key.str()) + "])");
            }
        }
        // The order of the sections matters. The unit model sets how many slots there are,
        // references need the card models of the slots, and lists can use only names already
        // stored. So names come before groups, groups before routes, and all of them before rules
        // and states. A section may stand anywhere in the file.
        const toml::table* unit = root["unit"].as_table();
        if (unit != nullptr && !Unit(*unit)) return false;
        const toml::table* slots = root["slots"].as_table();
        if (slots != nullptr && !Slots(*slots)) return false;
        if (const toml::table* t = root["names"].as_table(); t != nullptr && !Names(*t)) return false;
        if (const toml::table* t = root["groups"].as_table(); t != nullptr && !Lists(*t, NameKind::kGroup)) {
            return false;
        }
        if (const toml::table* t = root["routes"].as_table(); t != nullptr && !Lists(*t, NameKind::kRoute)) {
            return false;
        }
        if (const toml::table* t = root["rules"].as_table(); t != nullptr && !Rules(*t)) return false;
        // The built-in state goes in first, so it is entry 0 and exists even when the file has no
        // states. Its empty list means that nothing is on, and stop = "safe" is therefore valid.
        s.m_states.push_back({"safe", {}});
        if (const toml::table* t = root["states"].as_table(); t != nullptr && !States(*t)) return false;
        // Looked up only after the states are compiled, since FindState searches what has been
        // stored so far.
        if (const toml::node* stop = root.get("stop"); stop != nullptr) {
            const toml::value<std::string>* name = stop->as_string();
            if (name == nullptr) return Fail(stop->source(), "stop must be the name of a state, in quotes");
            if (s.FindState(name->get()) == nullptr) {
                return Fail(stop->source(), "stop names the state \"" + name->get() + "\", which the file lacks");
            }
            s.m_stop = name->get();
        }
        if (const toml::table* t = root["life"].as_table(); t != nullptr && !Life(*t)) return false;
        // Has to come last, because it reads the masks of the finished rules.
        Index();
        return true;
    }

private:
    // Writes path:line:column: message and returns false, so that a caller can report and leave in
    // one statement. The error pointer is written without a test and must not be null.
    bool Fail(const toml::source_region& where, const std::string& message) {
        *m_error = s.m_path + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) +
                   ": " + message;
        return false;
    }

    bool Unit(const toml::table& unit) {
        for (auto&& [key, node] : unit) {
            if (key.str() == "model") {
                const toml::value<std::string>* model = node.as_string();
                bool known = model != nullptr && std::find(std::begin(kUnitModels), std::end(kUnitModels),
                                                           model->get()) != std::end(kUnitModels);
                if (!known) return Fail(node.source(), "unit model must be one of R1900A, R1900B, R1950");
                s.m_unitModel = model->get();
            } else if (key.str() == "address") {
                const toml::value<std::int64_t>* address = node.as_integer();
                if (address == nullptr || address->get() < 0 || address->get() > 7) {
                    return Fail(node.source(), "unit address must be a number 0..7");
                }
                s.m_address = static_cast<int>(address->get());
            } else {
                return Fail(key.source(), "unknown unit entry \"" + std::string(key.str()) +
                                              "\" (known: model, address)");
            }
        }
        return true;
    }

    bool Slots(const toml::table& slots) {
        // Relies on Unit having run. On an R1950 the key "7" is refused because 7 > 6, while for
        // other models, or none given, the limit is kStationSlots.
        int last = s.m_unitModel == "R1950" ? 6 : kStationSlots;
        for (auto&& [key, node] : slots) {
            std::string k(key.str());
            char* end = nullptr;
            long slot = std::strtol(k.c_str(), &end, 10);
            // The test of *end refuses trailing text such as "3a". A number too large for a long
            // comes back from strtol as its largest or smallest value and so fails the range test.
            if (k.empty() || *end != '\0' || slot < 1 || slot > last) {
                return Fail(key.source(), "slot \"" + k + "\" is outside 1.." + std::to_string(last));
            }
            const toml::value<std::string>* model = node.as_string();
            if (model == nullptr) return Fail(node.source(), "slot " + k + " must name a card model in quotes");
            const std::string& m = model->get();
            if (m != "" && m != "any" && FindCardModel(m) == nullptr) {
                return Fail(node.source(), "slot " + k + ": unknown card model \"" + m + "\" (known: " +
                                               KnownCardModels() + ", or \"any\", or \"\" for an empty slot)");
            }
            // Slots count from 1 in the file and in StationElement, but from 0 in this array.
            s.m_slots[slot - 1] = m;
        }
        return true;
    }

    // Returns the index of the element, adding it on first use. Two references to the same slot,
    // register and bit share one index, which keeps the bank and number it was first given. This
    // lets lists be compared and cleared of duplicates by index alone.
    int AddElement(int slot, int bank, int element, const BankRow& row) {
        // Elements count from 1 and bits from 0. With firstRegister 0 and bitOffset 0, element 10
        // gives at = 9, thus register 1, bit 1.
        unsigned at = static_cast<unsigned>(element) - 1u + row.bitOffset;
        std::uint8_t reg = static_cast<std::uint8_t>(row.firstRegister + at / 8u);
        std::uint8_t bit = static_cast<std::uint8_t>(at % 8u);
        // A register number is at most 255, so reg * 8 + bit stays below 2048 and slots cannot
        // collide. Slot 3, register 1, bit 1 gives 6144 + 8 + 1 = 6153. ElementAt must use the
        // same formula.
        int key = slot * 2048 + reg * 8 + bit;
        auto found = s.m_elementAt.find(key);
        if (found != s.m_elementAt.end()) return found->second;
        int index = static_cast<int>(s.m_elements.size());
        s.m_elements.push_back({slot, bank, element, reg, bit});
        s.m_elementAt.emplace(key, index);
        return index;
    }

    // "SLOT/BANK/ELEMENT" or "SLOT/BANK/FIRST-LAST".
    bool Reference(const std::string& text, const toml::source_region& where, std::vector<int>* out) {
        std::size_t a = text.find('/');
        // When the first slash is missing, b takes npos from a, so the one test below covers both
        // a missing first and a missing second slash.
        std::size_t b = a == std::string::npos ? a : text.find('/', a + 1);
        if (b == std::string::npos) {
            return Fail(where, "\"" + text + "\" is no element: expected SLOT/BANK/ELEMENT, e.g. \"3/switch/5\"");
        }
        std::string slotText = text.substr(0, a), bank = text.substr(a + 1, b - a - 1), range = text.substr(b + 1);
        char* end = nullptr;
        long slot = std::strtol(slotText.c_str(), &end, 10);
        if (slotText.empty() || *end != '\0' || slot < 1 || slot > kStationSlots) {
            return Fail(where, "\"" + text + "\": slot " + slotText + " is outside 1..21");
        }
        const std::string& model = s.m_slots[slot - 1];
        // Only a slot with a definite model has banks to look in. A slot past 6 on an R1950 also
        // ends here, since Slots lets none be filled and the entry stays empty.
        const CardModel* card = FindCardModel(model);
        if (card == nullptr) {
            return Fail(where, "\"" + text + "\": the file gives slot " + slotText +
                                   (model.empty() ? " no card model" : " as \"any\"") +
                                   " ([slots]), so its banks are not known");
        }
        int bankIndex = -1;
        std::string names;
        for (int i = 0; i < card->banks.count; ++i) {
            if (bank == card->banks.rows[i].name) bankIndex = i;
            names += (i == 0 ? "" : ", ") + std::string(card->banks.rows[i].name);
        }
        if (bankIndex < 0) {
            return Fail(where, "\"" + text + "\": the " + model + " has no bank \"" + bank + "\" (it has " + names +
                                   ")");
        }
        const BankRow& row = card->banks.rows[bankIndex];
        std::size_t dash = range.find('-');
        std::string firstText = range.substr(0, dash);
        // Without a dash the last element is the first one, so "5" is handled as the range 5-5,
        // and "5-7" yields three elements. "5-" and "-5" each leave one side empty and are
        // refused, as is a range that runs backwards.
        std::string lastText = dash == std::string::npos ? firstText : range.substr(dash + 1);
        long first = std::strtol(firstText.c_str(), &end, 10);
        bool good = !firstText.empty() && *end == '\0';
        long last = std::strtol(lastText.c_str(), &end, 10);
        good = good && !lastText.empty() && *end == '\0';
        if (!good || first < 1 || last < first || last > static_cast<long>(row.elements)) {
            return Fail(where, "\"" + text + "\": the " + std::string(row.name) + " bank of the " + model + " has " +
                                   row.element + "s 1.." + std::to_string(row.elements));
        }
        for (long e = first; e <= last; ++e) out->push_back(AddElement(static_cast<int>(slot), bankIndex,
                                                                        static_cast<int>(e), row));
        return true;
    }

    // A reference, or a name the file gave before (of the kinds allowed).
    bool Item(const toml::node& node, bool groups, bool routes, std::vector<int>* out) {
        const toml::value<std::string>* value = node.as_string();
        if (value == nullptr) return Fail(node.source(), "expected a name or SLOT/BANK/ELEMENT in quotes");
        const std::string& text = value->get();
        // The slash alone decides between a reference and a name. That is unambiguous because
        // NewName refuses names that hold one.
        if (text.find('/') != std::string::npos) return Reference(text, node.source(), out);
        auto found = s.m_names.find(text);
        if (found == s.m_names.end() || (found->second.kind == NameKind::kGroup && !groups) ||
            (found->second.kind == NameKind::kRoute && !routes)) {
            return Fail(node.source(), "unknown name \"" + text + "\"" +
                                           (found != s.m_names.end() ? " here (a group or route cannot be part of "
                                                                       "this list)"
                                                                     : ""));
        }
        // Copies the indices instead of keeping a link to the name, so a group inside a route or a
        // rule is flattened at once.
        out->insert(out->end(), found->second.elements.begin(), found->second.elements.end());
        return true;
    }

    // Accepts a list or a bare item in its place. A list is sorted and stripped of repeats, so an
    // element reached both by its own name and through a group counts once, which matters wherever
    // elements are counted. The order written in the file is not kept.
    bool ItemList(const toml::node& node, bool groups, bool routes, std::vector<int>* out) {
        const toml::array* list = node.as_array();
        if (list == nullptr) return Item(node, groups, routes, out);
        for (const toml::node& item : *list) {
            if (!Item(item, groups, routes, out)) return false;
        }
        std::sort(out->begin(), out->end());
        out->erase(std::unique(out->begin(), out->end()), out->end());
        return true;
    }

    // Names, groups and routes share the single map m_names, so a name used in one section cannot
    // be used again in another. Rules and states are kept apart and do not pass through here.
    bool NewName(const toml::key& key) {
        std::string name(key.str());
        if (name.empty() || name.find('/') != std::string::npos || name.find(',') != std::string::npos) {
            return Fail(key.source(), "\"" + name + "\" cannot be a name: a name is not empty and holds no '/' or ','");
        }
        if (s.m_names.count(name) != 0) return Fail(key.source(), "the name \"" + name + "\" is given twice");
        return true;
    }

    bool Names(const toml::table& names) {
        for (auto&& [key, node] : names) {
            if (!NewName(key)) return false;
            const toml::value<std::string>* value = node.as_string();
            if (value == nullptr || value->get().find('/') == std::string::npos) {
                return Fail(node.source(), "a name stands for SLOT/BANK/ELEMENT, e.g. \"3/switch/5\"");
            }
            StationName name;
            if (!Reference(value->get(), node.source(), &name.elements)) return false;
            // A range of several elements is stored as a group. A name for "3/switch/1-4" can thus
            // be used in routes, rules and states, but not in a [groups] list, where Lists allows
            // single elements only.
            name.kind = name.elements.size() == 1 ? NameKind::kElement : NameKind::kGroup;
            // When two names stand for the same element, emplace keeps the one stored first, and
            // ElementText shows that one.
            if (name.kind == NameKind::kElement) s.m_elementName.emplace(name.elements[0], std::string(key.str()));
            s.m_names.emplace(std::string(key.str()), name);
        }
        return true;
    }

    bool Lists(const toml::table& lists, NameKind kind) {
        for (auto&& [key, node] : lists) {
            if (!NewName(key)) return false;
            if (!node.is_array()) return Fail(node.source(), "expected a list of names, e.g. [\"DMM_HI\", \"8/aux/3\"]");
            StationName name;
            name.kind = kind;
            // Routes may contain groups but not other routes, and groups may contain neither.
            // Nothing can refer to an entry of its own section, so the order in which a section is
            // walked does not matter and no cycle can arise.
            if (!ItemList(node, kind == NameKind::kRoute, false, &name.elements)) return false;
            if (name.elements.empty()) return Fail(node.source(), "an empty list names nothing");
            s.m_names.emplace(std::string(key.str()), name);
        }
        return true;
    }

    bool Rules(const toml::table& rules) {
        for (auto&& [key, node] : rules) {
            const toml::table* t = node.as_table();
            if (t == nullptr) return Fail(node.source(), "a rule is a table: [rules." + std::string(key.str()) + "]");
            StationRule rule;
            rule.name = std::string(key.str());
            rule.line = static_cast<int>(node.source().begin.line);
            if (rule.name.find(',') != std::string::npos) return Fail(key.source(), "a rule's name holds no ','");
            // Counts the kinds a rule claims to be. Exactly one must remain after the loop, or the
            // rule is refused.
            int kinds = 0;
            // These two are only remembered in the loop, because whether they are allowed depends
            // on the kind, which may be known only once all entries have been seen.
            const toml::node* max = nullptr;
            const toml::node* slot = nullptr;
            for (auto&& [k, v] : *t) {
                if (k.str() == "exclusive") {
                    ++kinds;
                    rule.kind = RuleKind::kExclusive;
                    if (!ItemList(v, true, true, &rule.sideA)) return false;
                } else if (k.str() == "never") {
                    ++kinds;
                    rule.kind = RuleKind::kNever;
                    const toml::array* sides = v.as_array();
                    if (sides == nullptr || sides->size() != 2) {
                        return Fail(v.source(), "never takes two names, e.g. never = [\"VBAT_LOAD\", \"GND_LOAD\"]");
                    }
                    if (!ItemList(*sides->get(0), true, true, &rule.sideA)) return false;
                    if (!ItemList(*sides->get(1), true, true, &rule.sideB)) return false;
                } else if (k.str() == "limit") {
                    ++kinds;
                    rule.kind = RuleKind::kLimit;
                    max = &v;
                } else if (k.str() == "break" || k.str() == "make") {
                    // break and make are two halves of one kind, so the second of them adds
                    // nothing: a rule with both ends with kinds at 1. A rule with break and
                    // exclusive ends with 2 and is refused.
                    if (rule.kind != RuleKind::kBreakBeforeMake) ++kinds;
                    rule.kind = RuleKind::kBreakBeforeMake;
                    if (!ItemList(v, true, true, k.str() == "break" ? &rule.sideA : &rule.sideB)) return false;
                } else if (k.str() == "max") {
                    max = &v;
                } else if (k.str() == "slot") {
                    slot = &v;
                } else {
                    return Fail(k.source(), "unknown rule entry \"" + std::string(k.str()) +
                                                "\" (known: exclusive, max, never, limit, slot, break, make)");
                }
            }
            if (kinds != 1) {
                return Fail(node.source(), "rule \"" + rule.name +
                                               "\" needs one of exclusive, never, limit or break and make");
            }
            // For an exclusive rule max may be left out, and rule.max then keeps the value
            // StationRule starts with. The upper bound also makes the cast to int lossless.
            if (max != nullptr) {
                const toml::value<std::int64_t>* n = max->as_integer();
                if (n == nullptr || n->get() < 0 || n->get() > 100000) {
                    return Fail(max->source(), "a rule's count must be a number 0..100000");
                }
                if (rule.kind != RuleKind::kExclusive && rule.kind != RuleKind::kLimit) {
                    return Fail(max->source(), "max belongs to an exclusive rule");
                }
                rule.max = static_cast<int>(n->get());
            }
            if (rule.kind == RuleKind::kLimit) {
                const toml::value<std::int64_t>* n = slot != nullptr ? slot->as_integer() : nullptr;
                if (n == nullptr || n->get() < 1 || n->get() > kStationSlots) {
                    return Fail(node.source(), "a limit rule names its card: slot = 1..21");
                }
                rule.slot = static_cast<int>(n->get());
                const CardModel* card = FindCardModel(s.m_slots[rule.slot - 1]);
                if (card == nullptr) {
                    return Fail(slot->source(), "slot " + std::to_string(rule.slot) +
                                                    " has no card model in [slots] to limit");
                }
                // A limit rule names a card and not its elements, so side A is filled with every
                // element of every bank of that card. This registers elements the file mentions
                // nowhere else, and ElementAt finds them from then on.
                for (int b = 0; b < card->banks.count; ++b) {
                    for (std::uint32_t e = 1; e <= card->banks.rows[b].elements; ++e) {
                        rule.sideA.push_back(AddElement(rule.slot, b, static_cast<int>(e), card->banks.rows[b]));
                    }
                }
            } else if (slot != nullptr) {
                return Fail(slot->source(), "slot belongs to a limit rule");
            }
            // An empty list counts as missing here, because a rule with nothing on one side would
            // have nothing to put in order.
            if (rule.kind == RuleKind::kBreakBeforeMake && (rule.sideA.empty() || rule.sideB.empty())) {
                return Fail(node.source(), "rule \"" + rule.name + "\" needs both break and make");
            }
            Masks(rule.sideA, &rule.masksA);
            Masks(rule.sideB, &rule.masksB);
            s.m_rules.push_back(std::move(rule));
        }
        return true;
    }

    // Packs element indices into one mask for each pair of slot and register. Elements on bits 1
    // and 4 of the same register become a single entry with mask 0x12. A repeated element sets the
    // same bit again and changes nothing.
    void Masks(const std::vector<int>& elements, std::vector<RegisterMask>* out) {
        for (int e : elements) {
            const StationElement& el = s.m_elements[static_cast<std::size_t>(e)];
            auto at = std::find_if(out->begin(), out->end(), [&](const RegisterMask& m) {
                return m.slot == el.slot && m.reg == el.reg;
            });
            if (at == out->end()) {
                out->push_back({static_cast<std::uint8_t>(el.slot), el.reg, 0});
                at = out->end() - 1;
            }
            at->mask = static_cast<std::uint8_t>(at->mask | (1u << el.bit));
        }
    }

    bool States(const toml::table& states) {
        for (auto&& [key, node] : states) {
            std::string name(key.str());
            if (name == "safe") return Fail(key.source(), "\"safe\" is the library's own state: all off");
            const toml::table* t = node.as_table();
            if (t == nullptr) return Fail(node.source(), "a state is a table: [states." + name + "] on = [...]");
            StationState state{name, {}};
            for (auto&& [k, v] : *t) {
                if (k.str() != "on") return Fail(k.source(), "unknown state entry \"" + std::string(k.str()) +
                                                                 "\" (known: on)");
                // A state without on, or with an empty list, is accepted and turns nothing on.
                // Unlike in Lists, an empty list has a meaning here.
                if (!ItemList(v, true, true, &state.on)) return false;
            }
            s.m_states.push_back(std::move(state));
        }
        return true;
    }

    bool Life(const toml::table& life) {
        for (auto&& [key, node] : life) {
            std::string model(key.str());
            if (FindCardModel(model) == nullptr) {
                return Fail(key.source(), "unknown card model \"" + model + "\" (known: " + KnownCardModels() + ")");
            }
            std::optional<double> cycles = node.value<double>();
            // Written as !(x > 0) because a NaN fails every comparison and would slip through x <=
            // 0. Infinity is caught by the upper bound.
            if (!cycles || !(*cycles > 0) || *cycles > 1e18) {
                return Fail(node.source(), "a rated life is a number of cycles above 0, e.g. 1e8");
            }
            s.m_life[model] = *cycles;
        }
        return true;
    }

    // Builds the lookup from a register to the rules that touch it, so that a change of one
    // register need not go through all rules. The table is flat, at slot * 256 + register: slot 3,
    // register 2 is entry 770. Slots count from 1, so the 256 entries of row 0 stay empty.
    void Index() {
        s.m_rulesOfRegister.assign(static_cast<std::size_t>(kStationSlots + 1) * 256u, {});
        for (std::size_t r = 0; r < s.m_rules.size(); ++r) {
            for (int side = 0; side < 2; ++side) {
                for (const RegisterMask& m : side == 0 ? s.m_rules[r].masksA : s.m_rules[r].masksB) {
                    auto& list = s.m_rulesOfRegister[static_cast<std::size_t>(m.slot) * 256u + m.reg];
                    // Rules are visited in rising order, so if rule r is already in this list, it
                    // is the last entry, and looking at back() is enough.
                    if (list.empty() || list.back().rule != static_cast<int>(r)) {
                        list.push_back({static_cast<int>(r), 0, 0, 0});
                    }
                    CStation::RuleBits& bits = list.back();
                    // One entry serves both sides of a rule. With 0x01 on side A and 0x06 on side
                    // B of the same register, mask becomes 0x07, while maskA and maskB keep the
                    // sides apart.
                    bits.mask = static_cast<std::uint8_t>(bits.mask | m.mask);
                    std::uint8_t& own = side == 0 ? bits.maskA : bits.maskB;
                    own = static_cast<std::uint8_t>(own | m.mask);
                }
            }
        }
    }

    CStation& s;
    std::string* m_error;
};

// toml++ 3.3 takes some characters outside ASCII for a path it holds to be
// unreachable (its test for Unicode whitespace), so no such byte reaches it:
// a station file is ASCII, but for its comments, whose other bytes become
// spaces here. False with *error naming the first such byte outside one.
bool AsciiOutsideComments(std::string* text, const std::string& path, std::string* error) {
    // Strings have to be followed too, because a '#' inside one starts no comment and a quote
    // inside a comment opens no string.
    enum class In { kCode, kBasic, kLiteral, kMultiBasic, kMultiLiteral, kComment } in = In::kCode;
    std::string& t = *text;
    int line = 1, column = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        ++column;
        if (c == '\n') {
            line += 1;
            column = 0;
            // A line end closes a comment and the one-line strings, while the two multi-line kinds
            // run on. An unclosed one-line string is left for the parser to report.
            if (in == In::kComment || in == In::kBasic || in == In::kLiteral) in = In::kCode;
            continue;
        }
        if ((static_cast<unsigned char>(c) & 0x80u) != 0) {
            if (in == In::kComment) {
                t[i] = ' ';
                continue;
            }
            char byte[8];
            // The cast to unsigned char comes first because char may be signed: byte 0xC3 would
            // otherwise widen to 0xFFFFFFC3.
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            *error = path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": byte " + byte +
                     ": a station file is ASCII outside its comments";
            return false;
        }
        // Tested ahead of the single quote, or the opening of a multi-line string would be read as
        // an empty string followed by a new one. Callers step over two more characters, and the
        // loop itself over the third.
        auto three = [&](char q) { return i + 2 < t.size() && t[i] == q && t[i + 1] == q && t[i + 2] == q; };
        switch (in) {
        case In::kCode:
            if (c == '#') {
                in = In::kComment;
            } else if (three('"')) {
                in = In::kMultiBasic;
                i += 2;
                column += 2;
            } else if (three('\'')) {
                in = In::kMultiLiteral;
                i += 2;
                column += 2;
            } else if (c == '"') {
                in = In::kBasic;
            } else if (c == '\'') {
                in = In::kLiteral;
            }
            break;
        case In::kBasic:
        case In::kMultiBasic:
            // Skips the escaped character so that \" does not close the string. A line end is not
            // skipped, because the top of the loop must see it to count the line.
            if (c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') {
                ++i;
                ++column;
            } else if (in == In::kBasic && c == '"') {
                in = In::kCode;
            } else if (in == In::kMultiBasic && three('"')) {
                in = In::kCode;
                i += 2;
                column += 2;
            }
            break;
        case In::kLiteral:
            // Literal strings have no escapes, so a backslash needs no care here.
            if (c == '\'') in = In::kCode;
            break;
        case In::kMultiLiteral:
            if (three('\'')) {
                in = In::kCode;
                i += 2;
                column += 2;
            }
            break;
        case In::kComment:
            break;
        }
    }
    return true;
}

}  // namespace

std::string KnownCardModels() {
    std::string text;
    for (const CardModel& m : CardModels()) text += (text.empty() ? "" : ", ") + m.name;
    return text;
}

// Gives the position in m_rules, the same number that RuleBits::rule holds, or -1 when no rule has
// the name.
int CStation::FindRule(const std::string& name) const {
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

const StationState* CStation::FindState(const std::string& name) const {
    for (const StationState& state : m_states) {
        if (state.name == name) return &state;
    }
    return nullptr;
}

// Prefers the name from the file and otherwise builds the SLOT/BANK/ELEMENT form that Reference
// reads. The index must be one of this station's own: it is not checked, so the -1 of ElementAt
// must be sorted out by the caller.
std::string CStation::ElementText(int element) const {
    auto named = m_elementName.find(element);
    if (named != m_elementName.end()) return named->second;
    const StationElement& e = m_elements[static_cast<std::size_t>(element)];
    const CardModel* card = FindCardModel(m_slots[e.slot - 1]);
    std::string bank = card != nullptr ? card->banks.rows[e.bank].name : std::to_string(e.bank);
    return std::to_string(e.slot) + "/" + bank + "/" + std::to_string(e.element);
}

// Finds only elements that the file refers to or that a limit rule brought in. Any other bit gives
// -1, even when the card has an element there.
int CStation::ElementAt(int slot, int reg, int bit) const {
    auto found = m_elementAt.find(slot * 2048 + reg * 8 + bit);
    return found != m_elementAt.end() ? found->second : -1;
}

// Describes the station as text, for example "sim:R1950@2,3=MODEL" for address 2 and a card in
// slot 3. A negative address means none was given and is left out, as are slots that are empty or
// "any", and a missing unit model becomes R1900A.
std::string CStation::SimulatorString() const {
    std::string text = "sim:" + (m_unitModel.empty() ? std::string("R1900A") : m_unitModel);
    if (m_address >= 0) text += "@" + std::to_string(m_address);
    for (int slot = 1; slot <= kStationSlots; ++slot) {
        const std::string& model = m_slots[slot - 1];
        if (!model.empty() && model != "any") text += "," + std::to_string(slot) + "=" + model;
    }
    return text;
}

std::shared_ptr<const CStation> ParseStation(std::string_view text, const std::string& path,
                                             std::string* error) noexcept {
    try {
        auto station = std::make_shared<CStation>();
        station->m_path = path;
        // A copy, because the scan overwrites bytes in comments and the caller's text is only a
        // view.
        std::string ascii(text);
        if (!AsciiOutsideComments(&ascii, path, error)) return nullptr;
        toml::parse_result parsed = toml::parse(ascii, path);
        if (!parsed) {
            const toml::parse_error& e = parsed.error();
            *error = path + ":" + std::to_string(e.source().begin.line) + ":" +
                     std::to_string(e.source().begin.column) + ": " + std::string(e.description());
            return nullptr;
        }
        Compiler compiler(*station, error);
        if (!compiler.Run(parsed.table())) return nullptr;
        return station;
    } catch (const std::bad_alloc&) {
        *error = path + ": memory could not be obtained to read it";
    } catch (...) {
        *error = path + ": an internal error of the library while reading it";
    }
    return nullptr;
}

std::shared_ptr<const CStation> LoadStation(const std::string& path, std::string* error) noexcept {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *error = path + ": the station file cannot be opened";
            return nullptr;
        }
        std::string text;
        char block[4096];
        // The last read usually falls short and sets the fail state, yet gcount still tells how
        // much arrived. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
        // Testing the stream alone would lose the 904.
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            text.append(block, static_cast<std::size_t>(in.gcount()));
            // Checked after each block, so an oversized file is given up at most one block past
            // the limit and is not read to its end.
            if (text.size() > kMaxFileSize) {
                *error = path + ": larger than 4 MiB, which no station file is";
                return nullptr;
            }
        }
        // End of file also leaves the stream in a failed state, so only bad() tells a real read
        // error from a normal end.
        if (in.bad()) {
            *error = path + ": the station file cannot be read";
            return nullptr;
        }
        return ParseStation(text, path, error);
    } catch (const std::bad_alloc&) {
        *error = path + ": memory could not be obtained to read it";
    } catch (...) {
        *error = path + ": an internal error of the library while reading it";
    }
    return nullptr;
}

}  // namespace slu
