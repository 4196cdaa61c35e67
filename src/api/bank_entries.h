// The engine of SetBankElements, shared with the station's named calls.
#pragma once

#include "slu/slu.h"

namespace slu {

class CSLUDevice;
struct BankRow;

// Checks one entry's slot, bank and element as SetBankElements does; its
// bank's row on success.
int CheckBankEntry(CSLUDevice& device, const SLUBankEntry& entry, const BankRow** row);

// Checks entries (each, then the station's rules on the state they leave)
// and, unless dryRun, writes them as SetBankElements does; *made counts the
// writes that succeeded. The caller holds the handle's lock.
int SetBankEntries(CSLUDevice& device, const SLUBankEntry* entries, int count, bool dryRun, int* made);

}  // namespace slu
