#include "api/handle_registry.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/error_detail.h"
#include "station/station_choice.h"
#include "unit/allocation.h"
#include "usb/backend.h"
#include "usb/backends/selection.h"

namespace slu {
namespace {

// Live handles, sorted by their handle value so that a lookup is a binary
// search. Each live handle holds one reference of its own (the registry's); a
// call that has to wait for the handle's lock holds another, so that whoever
// drops the last reference after CloseSLU releases the memory.
std::mutex g_lock;
// Never destroyed: a unit that a program leaves open at exit stays
// reachable from here (its handle is a number, not its address), and a call
// made while the process ends finds the list still there.
std::vector<CSLUDevice*>& g_live = *new std::vector<CSLUDevice*>();
int g_closing = 0;  // taken out of g_live, teardown not yet done

// A caller's handle is a number, not the device's address: the allocator
// hands a freed block to the next unit at once, so an address would let a
// closed handle drive the unit opened after it. The numbers only grow (a
// 32-bit build wraps after 2^29 opens and then skips the live ones), and each
// is odd, so that no real object's address is ever taken for one.
std::uintptr_t g_nextSerial = 1;

bool LessByHandle(const CSLUDevice* device, std::uintptr_t handle) { return device->m_handle < handle; }

bool FindLocked(std::uintptr_t handle, std::vector<CSLUDevice*>::iterator* at) {
    auto it = std::lower_bound(g_live.begin(), g_live.end(), handle, LessByHandle);
    *at = it;
    return it != g_live.end() && (*it)->m_handle == handle;
}

std::uintptr_t NextHandleLocked() {
    for (;;) {
        std::uintptr_t serial = g_nextSerial++;
        std::uintptr_t handle = (serial << 3) | 1;
        if ((handle >> 3) != serial || serial == 0) {
            g_nextSerial = 1;  // wrapped: start again, skipping what is live
            continue;
        }
        std::vector<CSLUDevice*>::iterator at;
        if (!FindLocked(handle, &at)) return handle;
    }
}

std::uintptr_t HandleValue(const SLUUnit* unit) { return reinterpret_cast<std::uintptr_t>(unit); }

bool HandlesExistLocked() { return !g_live.empty() || g_closing > 0; }

void Unreference(CSLUDevice* device) noexcept {
    if (device->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete device;
}

}  // namespace

CHandleLock::CHandleLock(SLUUnit* unit) noexcept {
    if (unit == nullptr) return;
    CSLUDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<CSLUDevice*>::iterator at;
        if (!FindLocked(HandleValue(unit), &at)) return;
        device = *at;
        // The common case costs no reference: while we hold the handle's
        // lock, CloseSLU cannot get past it to release the handle.
        if (device->m_callLock.try_lock()) {
            Hold(device);
            return;
        }
        device->m_references.fetch_add(1, std::memory_order_relaxed);
    }
    device->m_callLock.lock();
    if (device->m_closed) {
        device->m_callLock.unlock();
        Unreference(device);
        return;
    }
    Hold(device);
    m_counted = true;
}

CHandleLock::~CHandleLock() { Release(); }

void CHandleLock::Hold(CSLUDevice* device) noexcept {
    m_device = device;
    m_trace.Enter(&device->m_usb.m_moduleName, &device->m_unitAddress);
}

void CHandleLock::Release() noexcept {
    if (m_device == nullptr) return;
    CSLUDevice* device = m_device;
    m_device = nullptr;
    m_trace.Leave();
    device->m_callLock.unlock();
    if (m_counted) Unreference(device);
}

int CHandleLock::Create(int deviceIndex, HandleUse use, CHandleLock* lock) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (use == HandleUse::kControl && CSLUDevice::DeviceIndexFits(deviceIndex)) {
        for (const CSLUDevice* live : g_live) {
            if (live->m_controlling && live->m_registeredIndex == deviceIndex) return kModuleInUse;
        }
    }
    // The station file is the handle's from the start: a unit is never
    // driven without the rules a station asked for.
    std::shared_ptr<const CStation> station;
    std::string stationError;
    if (StationInUse(&station, &stationError) != kOk) {
        SetErrorDetail("%s; no unit is opened", stationError.c_str());
        return kStationFile;
    }
    const QuickUsbApi& usb = QuickUsbForNewUnits();
    if (AllocationShouldFail()) return kNoMemory;
    auto* device = new (std::nothrow) CSLUDevice(usb);
    if (device == nullptr) return kNoMemory;
    device->m_station = std::move(station);
    // The index is the handle's from the start, so that a refused one stays
    // refused and a second InitSLU on the same module is caught at once.
    device->m_deviceIndex = deviceIndex;
    device->m_registeredIndex = deviceIndex;
    device->m_controlling = use == HandleUse::kControl;
    device->m_references.store(1, std::memory_order_relaxed);
    try {
        // Every handle of one module shares the module's wire.
        for (const CSLUDevice* live : g_live) {
            if (live->m_registeredIndex == deviceIndex) device->m_wireLock = live->m_wireLock;
        }
        if (!device->m_wireLock) device->m_wireLock = std::make_shared<std::mutex>();
        device->m_handle = NextHandleLocked();
        std::vector<CSLUDevice*>::iterator at;
        FindLocked(device->m_handle, &at);
        g_live.insert(at, device);
    } catch (const std::bad_alloc&) {
        delete device;
        return kNoMemory;
    }
    device->m_callLock.lock();
    lock->Hold(device);
    return kOk;
}

SLUUnit* CHandleLock::Handle() const {
    return m_device != nullptr ? reinterpret_cast<SLUUnit*>(m_device->m_handle) : nullptr;
}

int DestroyHandle(SLUUnit* unit) {
    if (unit == nullptr) return kInvalidArgument;
    CSLUDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<CSLUDevice*>::iterator at;
        if (!FindLocked(HandleValue(unit), &at)) return kInvalidArgument;
        device = *at;
        g_live.erase(at);
        ++g_closing;
    }
    int rc;
    {
        std::lock_guard<std::mutex> call(device->m_callLock);
        device->m_closed = true;
        CTraceUnitScope trace;
        trace.Enter(&device->m_usb.m_moduleName, &device->m_unitAddress);
        rc = device->TearDown();
    }
    // The lines of a closed unit are out when CloseSLU returns.
    TraceFlush();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        --g_closing;
    }
    Unreference(device);
    return rc;
}

CSLUDevice* LiveDevice(SLUUnit* unit) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<CSLUDevice*>::iterator at;
    return unit != nullptr && FindLocked(HandleValue(unit), &at) ? *at : nullptr;
}

int SelectBackendWhileNoHandles(const char* text) {
    std::lock_guard<std::mutex> guard(g_lock);
    return SelectBackend(text, HandlesExistLocked);
}

int SelectStationWhileNoHandles(const char* path, std::string* error) {
    std::lock_guard<std::mutex> guard(g_lock);
    return SelectStation(path, HandlesExistLocked(), error);
}

}  // namespace slu
