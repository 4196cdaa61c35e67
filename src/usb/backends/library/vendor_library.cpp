#include "usb/backends/library/vendor_library.h"

namespace slu {

const QuickUsbApi& VendorLibraryBackend(const char* path, std::string* info) {
    if (info != nullptr) {
        *info = std::string("vendor driver library ") + (path != nullptr ? path : "(default)") +
                ": run-time loading is not built yet; no module attached";
    }
    return NoModuleQuickUsb();
}

}  // namespace slu
