/*
 * Judges a call's register writes by the state they would leave, and raises the plan's flags when
 * their order matters. Only the rules that m_rulesOfRegister lists for a moved register bit are
 * looked at. A one-register call is mostly judged by the per-rule counts in RuleScratch, while a
 * batch, or a single write that opens part of a break-before-make rule, is judged through CState.
 * The counts are taken from the ledger once, and RuleWritten must then follow each successful
 * write, or later single writes are judged by stale numbers.
 */
#include "station/station_rules.h"

#include <algorithm>
#include <string>

#include "api/error_detail.h"
#include "result_code.h"

namespace slu {
namespace {

// The bits set in each byte: a table, since a popcount without the
// processor's instruction is a library call.
struct BitCounts {
    constexpr BitCounts() : of() {
        // of[v >> 1] is filled before of[v] needs it, and of[0] relies on the zeroing in the
        // initialiser. For v = 6 this gives 0 + of[3] = 2.
        for (int v = 0; v < 256; ++v) of[v] = static_cast<std::uint8_t>((v & 1) + of[v >> 1]);
    }
    std::uint8_t of[256];
};
constexpr BitCounts kBitCounts;

int Bits(unsigned v) { return kBitCounts.of[v & 0xFFu]; }

// The ledger with a call's changes laid over it. Nothing is copied, so the ledger and the array of
// changes must outlive the object. With a count of 0 the changes may be null, as they are then not
// read.
class CState {
public:
    CState(const CElementLedger& ledger, const RegisterChange* changes, int count)
        : m_ledger(ledger), m_changes(changes), m_count(count), m_key(count == 1 ? Key(changes[0].slot, changes[0].reg) : -1) {}

    // The register as the call would leave it; a single write, the common
    // case, is one comparison.
    std::uint8_t After(int slot, int reg) const {
        if (m_key >= 0) return Key(slot, reg) == m_key ? m_changes[0].after : m_ledger.Written(slot, reg);
        // Searched from the end, so that the last change wins where a batch writes one register
        // twice.
        for (int i = m_count - 1; i >= 0; --i) {
            if (m_changes[i].slot == slot && m_changes[i].reg == reg) return m_changes[i].after;
        }
        return m_ledger.Written(slot, reg);
    }
    int CountOn(const std::vector<RegisterMask>& masks) const {
        int on = 0;
        for (const RegisterMask& m : masks) on += Bits(After(m.slot, m.reg) & m.mask);
        return on;
    }
    bool AnyOn(const std::vector<RegisterMask>& masks) const {
        for (const RegisterMask& m : masks) {
            if ((After(m.slot, m.reg) & m.mask) != 0) return true;
        }
        return false;
    }
    bool On(const StationElement& e) const { return ((After(e.slot, e.reg) >> e.bit) & 1u) != 0; }

private:
    static int Key(int slot, int reg) { return slot * 256 + reg; }
    const CElementLedger& m_ledger;
    const RegisterChange* m_changes;
    int m_count;
    int m_key;  // of the single change, or -1
};

// The end state alone is judged here, not the way to it: with max 1, two elements on give 2 > 1
// and break the rule, while a two-sided rule needs at least one on from each side.
bool Violated(const StationRule& rule, const CState& state) {
    switch (rule.kind) {
    case RuleKind::kExclusive:
    case RuleKind::kLimit:
        return state.CountOn(rule.masksA) > rule.max;
    case RuleKind::kNever:
    case RuleKind::kBreakBeforeMake:
        return state.AnyOn(rule.masksA) && state.AnyOn(rule.masksB);
    }
    return false;
}

// The bits of a rule's side that the changes turn off (offs) or on (ons).
void Moves(const std::vector<RegisterMask>& masks, const RegisterChange* changes, int count, bool* off, bool* on) {
    // The flags are only raised, so the caller clears them first. One register can raise both:
    // before 0x06, after 0x03 and mask 0x07 turn off 0x04 and turn on 0x01.
    for (const RegisterMask& m : masks) {
        for (int i = 0; i < count; ++i) {
            const RegisterChange& c = changes[i];
            if (c.slot != m.slot || c.reg != m.reg) continue;
            if ((c.before & ~c.after & m.mask) != 0) *off = true;
            if ((c.after & ~c.before & m.mask) != 0) *on = true;
        }
    }
}

// "DMM_HI, 13/abus1-row/18" of the elements of a side that the call leaves on.
std::string OnList(const CStation& station, const std::vector<int>& side, const CState& state) {
    std::string text;
    int listed = 0;
    for (int e : side) {
        if (!state.On(station.m_elements[static_cast<std::size_t>(e)])) continue;
        // The seventh element found on only marks the cut, so exactly six are listed without the
        // dots.
        if (++listed > 6) {
            text += ", ...";
            break;
        }
        text += (text.empty() ? "" : ", ") + station.ElementText(e);
    }
    return text;
}

std::string Names(const CStation& station, const std::vector<int>& side) {
    std::string text;
    for (std::size_t i = 0; i < side.size(); ++i) {
        // Four are named and the rest counted: a side of seven ends in "and 3 more", a side of
        // four never gets here.
        if (i == 4) return text + " and " + std::to_string(side.size() - 4) + " more";
        text += (i == 0 ? "" : ", ") + station.ElementText(side[i]);
    }
    return text;
}

// Sets the detail and returns the code, so that a check can return it directly. The state must
// include the call's changes, since the text tells what they would leave on.
int Refuse(const CStation& station, const StationRule& rule, const CState& state) {
    std::string head = "rule \"" + rule.name + "\" (" + station.m_path + " line " + std::to_string(rule.line) + "): ";
    std::string body;
    switch (rule.kind) {
    case RuleKind::kExclusive:
        body = "at most " + std::to_string(rule.max) + " of " + Names(station, rule.sideA) +
               " on together; the call would leave " + OnList(station, rule.sideA, state) + " on";
        break;
    case RuleKind::kLimit:
        body = "at most " + std::to_string(rule.max) + " elements of the " + station.m_slots[rule.slot - 1] +
               " in slot " + std::to_string(rule.slot) + " on; the call would leave " +
               std::to_string(state.CountOn(rule.masksA)) + " on (" + OnList(station, rule.sideA, state) + ")";
        break;
    case RuleKind::kNever:
        body = Names(station, rule.sideA) + " and " + Names(station, rule.sideB) +
               " must never be on together; the call would leave " + OnList(station, rule.sideA, state) + " and " +
               OnList(station, rule.sideB, state) + " on";
        break;
    case RuleKind::kBreakBeforeMake:
        body = Names(station, rule.sideA) + " must be off before " + Names(station, rule.sideB) +
               " goes on; the call would leave " + OnList(station, rule.sideA, state) + " and " +
               OnList(station, rule.sideB, state) + " on";
        break;
    }
    // The text goes in as arguments, so a percent sign in a rule's name or in the path is not read
    // as a format.
    SetErrorDetail("%s%s", head.c_str(), body.c_str());
    return kRuleRefused;
}

// Must run while the ledger does not yet hold the call's changes, because CheckRules adds the
// difference of a single write on top of these counts.
void Count(const CStation& station, const CElementLedger& ledger, RuleScratch* scratch) {
    CState now(ledger, nullptr, 0);
    scratch->onA.resize(station.m_rules.size());
    scratch->onB.resize(station.m_rules.size());
    for (std::size_t r = 0; r < station.m_rules.size(); ++r) {
        scratch->onA[r] = now.CountOn(station.m_rules[r].masksA);
        scratch->onB[r] = now.CountOn(station.m_rules[r].masksB);
    }
    scratch->counted = true;
}

}  // namespace

void RuleWritten(const CStation& station, RuleScratch* scratch, int slot, int reg, std::uint8_t before,
                 std::uint8_t after) {
    // Before the first count onA and onB may still be empty. Slot 0 is the unit itself and has no
    // element in the rules.
    if (!scratch->counted || before == after || slot < 1 || slot > kStationSlots) return;
    for (const CStation::RuleBits& bits :
         station.m_rulesOfRegister[static_cast<std::size_t>(slot) * 256u + static_cast<std::size_t>(reg)]) {
        // Only the difference is added: before 0x01, after 0x07 and maskA 0x06 add 2 - 0 = 2 to
        // side A.
        scratch->onA[static_cast<std::size_t>(bits.rule)] += Bits(after & bits.maskA) - Bits(before & bits.maskA);
        scratch->onB[static_cast<std::size_t>(bits.rule)] += Bits(after & bits.maskB) - Bits(before & bits.maskB);
    }
}

// Flags in the plan are raised but never cleared here, so the caller passes a cleared one. After a
// refusal it may hold flags from rules that were judged earlier.
int CheckRules(const CStation& station, const CElementLedger& ledger, const RegisterChange* changes, int count,
               bool split, const std::vector<int>& bypass, RuleScratch* scratch, WritePlan* plan) {
    if (station.m_rules.empty()) return kOk;
    // Turning elements off never breaks a rule, nor needs an order of its
    // own: a call that turns nothing on passes at once.
    bool anyOn = false;
    for (int i = 0; i < count && !anyOn; ++i) anyOn = (changes[i].after & ~changes[i].before) != 0;
    if (!anyOn) return kOk;
    if (!scratch->counted) Count(station, ledger, scratch);
    if (scratch->seen.size() != station.m_rules.size()) scratch->seen.assign(station.m_rules.size(), 0);
    // When the stamp wraps to 0, old entries could equal a stamp that comes round again and their
    // rules would be skipped. Clearing them and going on from 1 keeps 0 as "not seen".
    if (++scratch->stamp == 0) {
        std::fill(scratch->seen.begin(), scratch->seen.end(), 0u);
        scratch->stamp = 1;
    }
    CState state(ledger, changes, count);
    for (int i = 0; i < count; ++i) {
        const RegisterChange& c = changes[i];
        if (c.slot < 1 || c.slot > kStationSlots || c.before == c.after) continue;
        const auto& rules = station.m_rulesOfRegister[static_cast<std::size_t>(c.slot) * 256u +
                                                      static_cast<std::size_t>(c.reg)];
        // Holds bits turned on and bits turned off alike: 0x05 to 0x06 gives 0x03.
        const unsigned moved = static_cast<unsigned>(c.before ^ c.after);
        for (const CStation::RuleBits& bits : rules) {
            // A rule none of whose elements this write moves is for another
            // write of the call to bring up, or for none.
            if ((bits.mask & moved) == 0) continue;
            const int r = bits.rule;
            if (!bypass.empty() && std::find(bypass.begin(), bypass.end(), r) != bypass.end()) continue;
            const StationRule& rule = station.m_rules[static_cast<std::size_t>(r)];
            if (count == 1) {
                // One register written at once: no order within it to keep,
                // but a break-before-make rule's, and only what it turns on
                // can break a rule.
                bool opens = (bits.mask & c.before & ~c.after) != 0;
                // A break-before-make write that also opens something goes on to Moves below,
                // which tells the sides apart.
                if (rule.kind != RuleKind::kBreakBeforeMake || !opens) {
                    if ((bits.mask & c.after & ~c.before) == 0) continue;
                    // The rule's counts, as this one write changes them.
                    std::size_t at = static_cast<std::size_t>(r);
                    // The stored counts still describe the unit before the write. With max 1, one
                    // element on, and a write from 0x01 to 0x02 under maskA 0x03, a is 1 + 1 - 1 =
                    // 1 and the rule holds.
                    int a = scratch->onA[at] + Bits(c.after & bits.maskA) - Bits(c.before & bits.maskA);
                    int b = scratch->onB[at] + Bits(c.after & bits.maskB) - Bits(c.before & bits.maskB);
                    bool broken = rule.kind == RuleKind::kExclusive || rule.kind == RuleKind::kLimit ? a > rule.max
                                                                                                      : a > 0 && b > 0;
                    if (broken) return Refuse(station, rule, state);
                    continue;
                }
            } else {
                // A rule can hold elements in several registers of a batch. The first one judges
                // it for the whole call, and the stamp keeps the others from doing it again.
                unsigned& seen = scratch->seen[static_cast<std::size_t>(r)];
                if (seen == scratch->stamp) continue;
                seen = scratch->stamp;
            }
            bool offA = false, onA = false, offB = false, onB = false;
            Moves(rule.masksA, changes, count, &offA, &onA);
            Moves(rule.masksB, changes, count, &offB, &onB);
            // Turning elements off never breaks a rule.
            if ((onA || onB) && Violated(rule, state)) return Refuse(station, rule, state);
            // The end state obeys the rule, but the way there may not: moving an at-most-one rule
            // to an element in another register has both on for a while if the make is written
            // first.
            if ((offA || offB) && (onA || onB)) plan->twoPass = true;
            // The direction counts: side A opening while side B closes needs the settling, while B
            // opening as A closes only asks for two passes.
            if (rule.kind == RuleKind::kBreakBeforeMake && offA && onB) {
                if (!split) {
                    SetErrorDetail("rule \"%s\" (%s line %d): break-before-make: one register write cannot open %s "
                                   "before it closes %s; set them with a batch",
                                   rule.name.c_str(), station.m_path.c_str(), rule.line,
                                   Names(station, rule.sideA).c_str(), Names(station, rule.sideB).c_str());
                    return kRuleRefused;
                }
                plan->settleBetween = true;
            }
        }
    }
    return kOk;
}

}  // namespace slu
