// Which driver backend the process talks through, chosen by a backend
// string NAME or NAME:ARGUMENTS. The backends and the forms of their strings
// stand in one table (selection.cpp); each backend parses its own strings.
#pragma once

#include <string>

#include "usb/backends/backend_choice.h"
#include "usb/quickusb.h"

namespace slu {

// True with *choice filled, or false with *error saying what is wrong and where.
bool ParseBackendString(const std::string& text, BackendChoice* choice, BackendParseError* error);

// The backend of the process. Without a choice, the first call reads
// SLU_BACKEND, once for the process (an invalid one leaves a backend with no
// module attached); without that, quickusb.
const QuickUsbApi& ChosenBackendQuickUsb();

// Chooses the backend. 0; kInvalidArgument for null or a string that does
// not parse (the backend in use stays). When inUse() says a unit is open
// (asked under the selection's lock): 0 without a change for the very string
// in use, kBackendInUse for any other.
int SelectBackend(const char* text, bool (*inUse)());

// The last parse failure of SelectBackend with what is wrong and where, or
// else a description of the selected backend (for the simulator, its modules
// and what each slot holds).
std::string SelectionInfo();

// For tests: no choice made and SLU_BACKEND not yet read; the simulated
// chassis is emptied.
void ResetBackendSelectionForTests();

}  // namespace slu
