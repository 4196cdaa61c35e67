// Opening, resetting and closing a unit.
#include "api/api_support.h"
#include "unit/allocation.h"
#include "usb/backend.h"

using namespace slu;

namespace {

CSLUDevice* NewDevice() {
    if (AllocationShouldFail()) return nullptr;
    return new (std::nothrow) CSLUDevice(CurrentQuickUsb());
}

}  // namespace

SLU_API int InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress) {
    return Guarded([&] {
        if (unit == nullptr || unitAddress == nullptr) return static_cast<int>(kInvalidArgument);
        CSLUDevice* device = NewDevice();
        // The caller holds the handle whatever the bring-up does next.
        *unit = reinterpret_cast<SLUUnit*>(device);
        if (device == nullptr) return static_cast<int>(kNoMemory);
        return device->BringUp(deviceIndex, unitAddress);
    });
}

SLU_API int ResetSLU(SLUUnit* unit) {
    return Guarded([&] {
        CSLUDevice* device = Device(unit);
        if (device == nullptr) return static_cast<int>(kInvalidArgument);
        device->TearDown();
        int scratch = -1;
        return device->BringUp(device->m_deviceIndex, &scratch);
    });
}

SLU_API int CloseSLU(SLUUnit* unit) {
    return Guarded([&] {
        CSLUDevice* device = Device(unit);
        if (device == nullptr) return static_cast<int>(kInvalidArgument);
        int rc = device->TearDown();
        delete device;
        return rc;
    });
}
