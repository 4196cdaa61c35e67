// Choosing the backend and the frame trace.
#include "usb/backend.h"

#include "api/api_support.h"
#include "usb/backends/selection.h"
#include "usb/trace.h"

using namespace slu;

SLU_API int SLU_CALL SLUSetBackend(const char* backend) {
    return Guarded([&] { return SelectBackendWhileNoHandles(backend); });
}

SLU_API int SLU_CALL SLUGetBackendInfo(char* text, int size) {
    return Guarded([&] {
        if (text == nullptr || size < 1) return static_cast<int>(kInvalidArgument);
        return CopyText(BackendInfo(), text, size);
    });
}

SLU_API int SLU_CALL SLUSetTrace(const char* target) {
    return Guarded(
        [&] { return SetTraceTarget(target) == 0 ? static_cast<int>(kOk) : static_cast<int>(kInvalidArgument); });
}
