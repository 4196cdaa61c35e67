// Opening, resetting and closing a unit.
#include <cstdio>

#include "api/api_support.h"
#include "station/chassis_check.h"
#include "usb/quickusb.h"

using namespace slu;

namespace {

// A bring-up's failure, in the terms of the module it was for: which module,
// and what the driver or the unit did. doing is "the bring-up" or "the
// attach".
int OpenResult(const CSLUDevice& device, int deviceIndex, const char* doing, int rc) {
    if (rc == kOk) return rc;
    if (rc == kNoModule && !CSLUDevice::DeviceIndexFits(deviceIndex)) {
        SetErrorDetail("device index %d is outside -999..9999: no module QUSB-%d is opened", deviceIndex, deviceIndex);
        return rc;
    }
    if (rc == static_cast<int>(kQuickUsbNoModule)) {
        // The driver's own code for a module that is not there: say that
        // first, whichever step of the bring-up the driver answered it to.
        SetErrorDetail("no module QUSB-%d: the USB driver failed %s with its code %d (no such module)", deviceIndex,
                       doing, rc);
        return rc;
    }
    char what[48];
    std::snprintf(what, sizeof what, "%s of QUSB-%d", doing, deviceIndex);
    if (SetDriverDetail(rc, what)) return rc;
    if (rc == kUnknownModel) {
        SetErrorDetail("%s: the unit reports model code %d, which the library does not know", what,
                       static_cast<int>(device.m_modelCode));
    } else {
        SetErrorDetail("%s: %s", what, SLUErrorText(rc));
    }
    return rc;
}

// InitSLU and AttachSLU: the caller holds the handle whatever the bring-up
// does next; a handle that could not be had is stored as null.
int OpenHandle(SLUUnit** unit, int deviceIndex, int* unitAddress, HandleUse use) {
    if (unit == nullptr) return RefuseNull("unit");
    if (unitAddress == nullptr) return RefuseNull("unitAddress");
    CHandleLock lock;
    int rc = CHandleLock::Create(deviceIndex, use, &lock);
    *unit = lock.Handle();
    if (rc == kModuleInUse) {
        SetErrorDetail("QUSB-%d is already controlled by a live InitSLU handle of this process", deviceIndex);
    }
    if (rc != kOk) return rc;
    CSLUDevice& device = lock.Device();
    rc = use == HandleUse::kControl
             ? OpenResult(device, deviceIndex, "the bring-up", device.BringUp(deviceIndex, unitAddress))
             : OpenResult(device, deviceIndex, "the attach", device.Attach(deviceIndex, unitAddress));
    // The station's chassis, after the scan that shows what the unit holds.
    int chassis = CheckStationChassis(device);
    return rc != kOk ? rc : chassis;
}

}  // namespace

SLU_API int SLU_CALL InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return Guarded("InitSLU", [&] { return OpenHandle(unit, deviceIndex, unitAddress, HandleUse::kControl); });
}

SLU_API int SLU_CALL AttachSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return Guarded("AttachSLU", [&] { return OpenHandle(unit, deviceIndex, unitAddress, HandleUse::kAttach); });
}

// The first failure wins: a close that failed may have left the module open
// behind the bring-up that follows.
SLU_API int SLU_CALL ResetSLU(SLUUnit* unit) {
    return Guarded("ResetSLU", [&] {
        return WithControl(unit, [](CSLUDevice& device) {
            int index = device.m_deviceIndex;
            // A refused index stays refused: never open a module not asked for.
            if (!CSLUDevice::DeviceIndexFits(index)) return OpenResult(device, index, "the reset", kNoModule);
            int closed = device.TearDown();
            if (closed != kOk) {
                char what[32];
                std::snprintf(what, sizeof what, "the close of QUSB-%d", index);
                SetDriverDetail(closed, what);
            }
            int scratch = -1;
            int rc = OpenResult(device, index, "the bring-up", device.BringUp(index, &scratch));
            // The cards were scanned anew: the station's chassis is checked again.
            int chassis = CheckStationChassis(device);
            return closed != kOk ? closed : rc != kOk ? rc : chassis;
        });
    });
}

SLU_API int SLU_CALL CloseSLU(SLUUnit* unit) {
    return Guarded("CloseSLU", [&] {
        int rc = DestroyHandle(unit);
        if (rc == kInvalidArgument) return RefuseHandle(unit);
        SetDriverDetail(rc, "the close of the module");
        return rc;
    });
}
