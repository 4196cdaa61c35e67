#include "usb/quickusb.h"

#include <cstdint>

#include "result_code.h"

namespace slu {

// A failed call must never reach a caller as success: when the driver has no
// code for it (0), or cannot even be asked, the library's own code stands in.
int LastErrorCode(const QuickUsbApi& api) {
    unsigned long code = 0;
    if (api.GetLastError(&code) == 0) return kDriverNoCode;
    int result = static_cast<int>(static_cast<std::uint32_t>(code));
    return result == kOk ? static_cast<int>(kDriverNoCode) : result;
}

}  // namespace slu
