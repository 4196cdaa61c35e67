// Card tests' view of the bring-up: what the scan sent to one slot.
#pragma once

#include <algorithm>

#include "fakes/scripted_unit.h"

namespace slu::test {

// The frames and waits that followed the card-ID read of slot (the card's
// Initialize), up to the next slot's card-ID read.
inline Events InitializeTraffic(const ScriptedUnit& unit, int slot) {
    Events all = Only(unit.bringUp, {"write", "read", "wait"});
    auto it = std::find(all.begin(), all.end(), unit.R(slot, 0));
    Events out;
    if (it == all.end() || ++it == all.end()) return out;
    for (++it; it != all.end() && *it != unit.R(slot + 1, 0); ++it) out.push_back(*it);
    return out;
}

}  // namespace slu::test
