// The check of a call's register writes against the station's rules.
#pragma once

#include <vector>

#include "cards/register_access.h"
#include "station/element_ledger.h"
#include "station/station_file.h"

namespace slu {

// Scratch of the check, kept per unit so that a check takes no heap memory.
struct RuleScratch {
    std::vector<unsigned> seen;  // per rule, the stamp of the check that saw it last
    unsigned stamp = 0;
    // Per rule, the elements of each side that the unit holds on, kept up to
    // date at every write (RuleWritten) once counted; a single write is then
    // checked by what it changes alone.
    std::vector<int> onA, onB;
    bool counted = false;
};

// After a successful write of a card register that held before: the rules'
// counts follow.
void RuleWritten(const CStation& station, RuleScratch* scratch, int slot, int reg, std::uint8_t before,
                 std::uint8_t after);

// Checks the state that changes (their before filled in) leave against every
// rule that an element turned on belongs to, bypassed rules aside. kOk with
// *plan filled, or kRuleRefused with the detail sentence naming the rule and
// the elements. split: the writes can be made in two passes; without it a
// single write that opens a break-before-make rule's break and closes its
// make is refused.
int CheckRules(const CStation& station, const CElementLedger& ledger, const RegisterChange* changes, int count,
               bool split, const std::vector<int>& bypass, RuleScratch* scratch, WritePlan* plan);

}  // namespace slu
