#include "usb/backend.h"

#include <atomic>

namespace slu {
namespace {
std::atomic<const QuickUsbApi*> g_installed{nullptr};
}  // namespace

const QuickUsbApi& CurrentQuickUsb() {
    const QuickUsbApi* api = g_installed.load(std::memory_order_acquire);
    return api != nullptr ? *api : NoModuleQuickUsb();
}

void InstallQuickUsb(const QuickUsbApi* api) { g_installed.store(api, std::memory_order_release); }

}  // namespace slu
