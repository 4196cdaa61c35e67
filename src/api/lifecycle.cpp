// Opening, resetting and closing a unit.
#include "api/api_support.h"

using namespace slu;

namespace {

// InitSLU and AttachSLU: the caller holds the handle whatever the bring-up
// does next; a handle that could not be had is stored as null.
int OpenHandle(SLUUnit** unit, int deviceIndex, int* unitAddress, HandleUse use) {
    return Guarded([&] {
        if (unit == nullptr || unitAddress == nullptr) return static_cast<int>(kInvalidArgument);
        CHandleLock lock;
        int rc = CHandleLock::Create(deviceIndex, use, &lock);
        *unit = lock.Handle();
        if (rc != kOk) return rc;
        CSLUDevice& device = lock.Device();
        return use == HandleUse::kControl ? device.BringUp(deviceIndex, unitAddress)
                                          : device.Attach(deviceIndex, unitAddress);
    });
}

}  // namespace

SLU_API int SLU_CALL InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return OpenHandle(unit, deviceIndex, unitAddress, HandleUse::kControl);
}

SLU_API int SLU_CALL AttachSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return OpenHandle(unit, deviceIndex, unitAddress, HandleUse::kAttach);
}

// The first failure wins: a close that failed may have left the module open
// behind the bring-up that follows.
SLU_API int SLU_CALL ResetSLU(SLUUnit* unit) {
    return WithControl(unit, [](CSLUDevice& device) {
        // A refused index stays refused: never open a module not asked for.
        if (!CSLUDevice::DeviceIndexFits(device.m_deviceIndex)) return static_cast<int>(kNoModule);
        int closed = device.TearDown();
        int scratch = -1;
        int rc = device.BringUp(device.m_deviceIndex, &scratch);
        return closed != kOk ? closed : rc;
    });
}

SLU_API int SLU_CALL CloseSLU(SLUUnit* unit) {
    return Guarded([&] { return DestroyHandle(unit); });
}
