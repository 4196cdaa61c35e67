#include "usb/quickusb.h"

#include <cstdint>

namespace slu {

int LastErrorCode(const QuickUsbApi& api) {
    unsigned long code = 0;
    api.GetLastError(&code);
    return static_cast<int>(static_cast<std::uint32_t>(code));
}

}  // namespace slu
