// Which driver table the units of this process talk through.
#pragma once

#include <string>

#include "usb/quickusb.h"

namespace slu {

// The table that new unit handles and FindUSBList use: the one a test
// installed, else the backend chosen for the process (SLU_BACKEND is read at
// the first call that needs it). SLU_TRACE is read here too, so that the
// first driver call is traced.
const QuickUsbApi& QuickUsbForNewUnits();

// Installs a table for the whole process (tests); it wins over any chosen
// backend. Null goes back to the chosen backend.
void InstallQuickUsb(const QuickUsbApi* api);

// The table a test installed, else the chosen backend; reads nothing.
const QuickUsbApi& InstalledOrChosenQuickUsb();

// True when the simulated chassis is what the process talks to.
bool SimulatorInUse();

// What the process talks through, and the trace's target.
std::string BackendInfo();

}  // namespace slu
