// Which driver table the units of this process talk through.
#pragma once

#include "usb/quickusb.h"

namespace slu {

// The table that new unit handles and FindUSBList use: the one a test
// installed, else the backend chosen for the process.
const QuickUsbApi& CurrentQuickUsb();

// Installs a table for the whole process (tests); null goes back to the
// chosen backend.
void InstallQuickUsb(const QuickUsbApi* api);

}  // namespace slu
