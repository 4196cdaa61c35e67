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
    if (ok == 0) return kDriverNoCode;
    int result = static_cast<int>(static_cast<std::uint32_t>(code));
    return result == kOk ? static_cast<int>(kDriverNoCode) : result;
}

int ListModules(const QuickUsbApi& api, char* names, unsigned long length) {
    int ok = api.FindModules(names, length);
    if (TraceOn()) TraceFind(names, length, ok);
    return ok;
}

}  // namespace slu
