/*
 * Resolves the driver table on each call: an installed pointer wins, and null falls through to the
 * process's backend selection.
 */
#include "usb/backend.h"

#include <atomic>

#include "usb/backends/selection.h"
#include "usb/backends/simulator/simulator.h"
#include "usb/trace.h"

namespace slu {
namespace {
std::atomic<const QuickUsbApi*> g_installed{nullptr};
}  // namespace

const QuickUsbApi& InstalledOrChosenQuickUsb() {
    const QuickUsbApi* api = g_installed.load(std::memory_order_acquire);
    return api != nullptr ? *api : ChosenBackendQuickUsb();
}

const QuickUsbApi& QuickUsbForNewUnits() {
    TraceFromEnvironmentOnce();
    return InstalledOrChosenQuickUsb();
}

// Release pairs with the acquire loads, so a thread seeing the pointer also sees the table filled
// before it.
void InstallQuickUsb(const QuickUsbApi* api) { g_installed.store(api, std::memory_order_release); }

// Compares addresses, so a copied simulator table does not count.
bool SimulatorInUse() { return &InstalledOrChosenQuickUsb() == &sim::SimulatedQuickUsb(); }

std::string BackendInfo() {
    TraceFromEnvironmentOnce();
    std::string text;
    if (g_installed.load(std::memory_order_acquire) != nullptr) {
        text = "a driver table installed by the program, in place of: ";
    }
    text += SelectionInfo();
    // A selection text may already end its last line; this keeps the trace on its own.
    if (text.empty() || text.back() != '\n') text += '\n';
    return text + "trace: " + TraceDescription();
}

}  // namespace slu
