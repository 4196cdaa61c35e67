// Which driver backend the process talks through, chosen by a backend
// string:
//   sim                    the default simulated chassis
//   sim:UNIT[;UNIT...]     one simulated module per UNIT, each
//                          MODEL[@ADDRESS][,SLOT=CARD]...
//   quickusb               the vendor's driver library, by its usual name
//   quickusb:PATH          the vendor's driver library at PATH
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "usb/backends/simulator/simulator.h"
#include "usb/quickusb.h"

namespace slu {

struct BackendSpec {
    enum class Kind { kSimulator, kVendorLibrary };
    Kind kind = Kind::kVendorLibrary;
    std::string libraryPath;  // empty: the library's usual name
    std::vector<sim::UnitConfig> units;
};

struct BackendParseError {
    std::string message;
    std::size_t position = 0;  // of the offending character, counted from 1
};

// True with *spec filled, or false with *error saying what is wrong and where.
bool ParseBackendString(const std::string& text, BackendSpec* spec, BackendParseError* error);

// The backend of the process. Without a choice, the first call reads
// SLU_BACKEND, once for the process (an invalid one leaves a backend with no
// module attached); without that, quickusb.
const QuickUsbApi& SelectedQuickUsb();

// Chooses the backend. 0; kInvalidArgument for null or a string that does
// not parse (the backend in use stays); kBackendInUse when inUse() says a
// unit is open (asked under the selection's lock).
int SelectBackend(const char* text, bool (*inUse)());

// The last parse failure of SelectBackend with what is wrong and where, or
// else a description of the selected backend (for the simulator, its modules
// and what each slot holds).
std::string SelectionInfo();

// For tests: no choice made and SLU_BACKEND not yet read; the simulated
// chassis is emptied.
void ResetBackendSelectionForTests();

}  // namespace slu
