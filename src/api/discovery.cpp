// Module discovery and raw register access.
#include <cstring>

#include "api/api_support.h"
#include "usb/backend.h"

namespace {
// FindUSBList takes no size, so the caller's list must have room for this many bytes; the figure
// also bounds the scan for names.
constexpr unsigned long kListSize = 512;
}  // namespace

using namespace slu;

SLU_API int SLU_CALL FindUSBList(char* list, int* count) {
    return Guarded("FindUSBList", [&] {
        if (list == nullptr) return RefuseNull("list");
        if (count == nullptr) return RefuseNull("count");
        const QuickUsbApi& api = QuickUsbForNewUnits();
        // A result of 0 means failure, the reverse of this library's own codes.
        if (ListModules(api, list, kListSize) == 0) {
            int rc = LastErrorCode(api);
            // The driver's code for no module becomes the library's own; its sentence is left to
            // Finish.
            if (rc == static_cast<int>(kQuickUsbNoModule)) return static_cast<int>(kNoModule);
            SetDriverDetail(rc, "the listing of the modules");
            return rc;
        }
        // Count the names that end inside the buffer; the list ends at an
        // empty name or at the end of the buffer, whichever comes first.
        int names = 0;
        unsigned long pos = 0;
        while (pos < kListSize && list[pos] != '\0') {
            // For the names ab and cd, pos goes 0, 3, 6 and stops at the empty name with 2
            // counted.
            const void* end = std::memchr(list + pos, '\0', kListSize - pos);
            if (end == nullptr) break;
            ++names;
            pos = static_cast<unsigned long>(static_cast<const char*>(end) - list) + 1;
        }
        if (names == 0) {
            SetErrorDetail("no USB module found: the USB driver listed no module name");
            return static_cast<int>(kNoModule);
        }
        *count = names;
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL Peek(SLUUnit* unit, int slot, int reg, int* value) {
    return Guarded("Peek", [&] {
        if (value == nullptr) return RefuseNull("value");
        return WithUnit(unit, [&](CSLUDevice& device) {
            // The code is passed on unchanged. No card kind is checked on the way, so any slot
            // that ReadRegister accepts can be read, on an attached handle too.
            return RegisterResult(device.ReadRegister(slot, reg, value), "read", slot, reg);
        });
    });
}

SLU_API int SLU_CALL Poke(SLUUnit* unit, int slot, int reg, int value) {
    return Guarded("Poke", [&] {
        // Unlike Peek this writes, so it needs a controlling handle.
        return WithControl(unit, [&](CSLUDevice& device) {
            return RegisterResult(device.WriteRegister(slot, reg, value), "write", slot, reg);
        });
    });
}

SLU_API int SLU_CALL GetCardConfiguration(SLUUnit* unit, int slot, int* value) {
    return Guarded("GetCardConfiguration", [&] {
        if (value == nullptr) return RefuseNull("value");
        return WithUnit(unit, [&](CSLUDevice& device) {
            // Peek with the register fixed at 1.
            return RegisterResult(device.ReadRegister(slot, 1, value), "read", slot, 1);
        });
    });
}
