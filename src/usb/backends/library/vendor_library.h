// The vendor's driver library, loaded at run time so that the library builds
// and runs where it is not installed.
#pragma once

#include <string>

#include "usb/quickusb.h"

namespace slu {

// The driver table of the vendor's library at path (null: its usual name,
// found by the system's search). Loaded once per process and never unloaded.
// When the library cannot be loaded or lacks one of the seven calls, this is
// a table whose every call fails with -22 (the driver library could not be
// loaded), and *info says which file was tried and why it failed; otherwise
// *info names the loaded file.
const QuickUsbApi& VendorLibraryBackend(const char* path, std::string* info);

}  // namespace slu
