// Opening, resetting and closing a unit.
#include "api/api_support.h"

using namespace slu;

SLU_API int InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return Guarded([&] {
        if (unit == nullptr || unitAddress == nullptr) return static_cast<int>(kInvalidArgument);
        CHandleLock lock;
        int rc = CHandleLock::Create(deviceIndex, HandleUse::kControl, &lock);
        // The caller holds the handle whatever the bring-up does next; a
        // handle that could not be had is stored as null.
        *unit = lock ? reinterpret_cast<SLUUnit*>(&lock.Device()) : nullptr;
        if (rc != kOk) return rc;
        return lock.Device().BringUp(deviceIndex, unitAddress);
    });
}

// The first failure wins: a close that failed may have left the module open
// behind the bring-up that follows.
SLU_API int ResetSLU(SLUUnit* unit) {
    return WithUnit(unit, [](CSLUDevice& device) {
        // A refused index stays refused: never open a module not asked for.
        if (!CSLUDevice::DeviceIndexFits(device.m_deviceIndex)) return static_cast<int>(kNoModule);
        int closed = device.TearDown();
        int scratch = -1;
        int rc = device.BringUp(device.m_deviceIndex, &scratch);
        return closed != kOk ? closed : rc;
    });
}

SLU_API int CloseSLU(SLUUnit* unit) {
    return Guarded([&] { return DestroyHandle(unit); });
}
