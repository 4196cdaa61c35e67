#include "usb/quickusb.h"

#include <cstdint>

#include "result_code.h"
#include "usb/trace.h"

namespace slu {

// A failed call must never reach a caller as success: when the driver has no
// code for it (0), or cannot even be asked, the library's own code stands in.
int LastErrorCode(const QuickUsbApi& api) {
    unsigned long code = 0;
    int ok = api.GetLastError(&code);
    if (TraceOn()) TraceLastError(&code, ok);
    // The stand-in for a library that could not be loaded speaks for us.
    if (&api == &NotLoadedQuickUsb()) return kDriverNotLoaded;
    if (ok == 0 || code == 0) return kDriverNoCode;
    // The driver's codes are passed up as positive result codes; one that
    // does not fit would pose as a negative code of the library's own.
    if (code > static_cast<unsigned long>(INT32_MAX)) return kDriverCodeRange;
    return static_cast<int>(code);
}

int ListModules(const QuickUsbApi& api, char* names, unsigned long length) {
    int ok = api.FindModules(names, length);
    if (TraceOn()) TraceFind(names, length, ok);
    return ok;
}

}  // namespace slu
