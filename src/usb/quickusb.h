// Our own declaration of the seven calls of the USB module's driver library.
// Every call returns nonzero on success and 0 on failure; after a failure,
// GetLastError reports the driver's code for it.
#pragma once

namespace slu {

struct QuickUsbApi {
    // Fills names with the attached modules' names, each ended by a NUL, the
    // list ended by an empty name, all within length bytes.
    int (*FindModules)(char* names, unsigned long length);
    // Opens the module called name; on success *handle is what the other
    // calls take.
    int (*Open)(void** handle, const char* name);
    int (*Close)(void* handle);
    // Writes one 16-bit setting of the module.
    int (*WriteSetting)(void* handle, unsigned short setting, unsigned short value);
    // Sends length bytes (always one 8-byte command frame here) to the unit.
    int (*WriteData)(void* handle, unsigned char* data, unsigned long length);
    // Reads the unit's reply into data; *length holds the room on entry and
    // the bytes received on return.
    int (*ReadData)(void* handle, unsigned char* data, unsigned long* length);
    // Writes the code of the call that failed last. We take it as 32-bit.
    int (*GetLastError)(unsigned long* code);
};

// The driver's code for "no module attached".
constexpr unsigned long kQuickUsbNoModule = 3;

// The driver's code for the call that failed last: -24 (kDriverNoCode) when
// the driver reports 0 or cannot be asked, -28 (kDriverCodeRange) for a code
// of 2^31 or more, which no positive result code can carry. Every failed
// driver call is turned into a result code here and nowhere else.
int LastErrorCode(const QuickUsbApi& api);

// The module listing: FindModules, traced.
int ListModules(const QuickUsbApi& api, char* names, unsigned long length);

// A table that behaves as a driver with no module attached: every call fails
// and the last error is kQuickUsbNoModule.
const QuickUsbApi& NoModuleQuickUsb();

// A table that stands in for a driver library that could not be loaded:
// every call fails, and LastErrorCode gives the library's own -22
// (kDriverNotLoaded) for it.
const QuickUsbApi& NotLoadedQuickUsb();

}  // namespace slu
