// The unit handles that InitSLU and AttachSLU handed out and CloseSLU has not yet taken
// back. Every exported function that takes a handle looks it up here first,
// so a closed handle, or a pointer that never came from InitSLU, is refused
// and never touched; and it holds the handle's own lock for the whole call,
// so that calls on one unit from several threads never interleave their
// frames while two units never wait for each other.
#pragma once

#include <string>

#include "slu/slu.h"
#include "unit/slu_device.h"
#include "usb/trace.h"

namespace slu {

// How a handle reaches its module.
enum class HandleUse {
    kControl,  // InitSLU: it resets the unit and drives the cards
    kAttach,   // AttachSLU: it only reads, beside any other handle of the module
};

// Holds the call lock of a live handle for as long as it exists; empty (false)
// for a handle that is not live.
class CHandleLock {
public:
    CHandleLock() = default;
    explicit CHandleLock(SLUUnit* unit) noexcept;
    ~CHandleLock();
    CHandleLock(const CHandleLock&) = delete;
    CHandleLock& operator=(const CHandleLock&) = delete;

    explicit operator bool() const { return m_device != nullptr; }
    CSLUDevice& Device() const { return *m_device; }
    // The value the caller holds for the locked device.
    SLUUnit* Handle() const;

    // Creates and registers a handle for the module of deviceIndex and holds
    // its lock. The backend is read in the same step as the registration,
    // under the registry's lock, so that it cannot change between the two.
    // kModuleInUse when use is kControl and a live handle of this process
    // already controls that module, kNoMemory when the handle cannot be had;
    // *lock stays empty then.
    static int Create(int deviceIndex, HandleUse use, CHandleLock* lock);

private:
    // Holds the locked device; the trace names it on the call's lines.
    void Hold(CSLUDevice* device) noexcept;
    void Release() noexcept;

    CSLUDevice* m_device = nullptr;
    bool m_counted = false;  // took a reference while it waited for the lock
    CTraceUnitScope m_trace;
};

// Takes a live handle out of the registry, waits for a call in progress on
// it, tears it down and releases it: the teardown's result, or
// kInvalidArgument for a handle that is not live.
int DestroyHandle(SLUUnit* unit);

// The device behind a live handle, or null; for tests that look inside a
// unit, which must not call into it while they hold the pointer.
CSLUDevice* LiveDevice(SLUUnit* unit);

// Chooses the backend (see SelectBackend) under the registry's lock, so that
// it fails while any handle exists, one being opened or closed included.
int SelectBackendWhileNoHandles(const char* text);

// Chooses the station file (see SelectStation) under the registry's lock,
// so that it fails while any handle exists.
int SelectStationWhileNoHandles(const char* path, std::string* error);

}  // namespace slu
