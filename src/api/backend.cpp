// Choosing the backend and the frame trace.
#include "usb/backend.h"

#include "api/api_support.h"
#include "usb/backends/selection.h"
#include "usb/trace.h"

using namespace slu;

SLU_API int SLU_CALL SLUSetBackend(const char* backend) {
    return Guarded("SLUSetBackend", [&] {
        int rc = SelectBackendWhileNoHandles(backend);
        // A null string gets its sentence here, before the parser call and the %s below, which
        // both need real text.
        if (rc == kInvalidArgument && backend == nullptr) return RefuseNull("backend");
        if (rc == kInvalidArgument) {
            // The parser says what is wrong and where; parsing again changes
            // nothing, so its words can be had here too.
            BackendChoice choice;
            BackendParseError error;
            if (!ParseBackendString(backend, &choice, &error)) {
                // The NumberText temporary lives until the end of this statement, so its text is
                // still there while the sentence is formatted.
                SetErrorDetail("backend \"%s\": %s (at character %s)", backend, error.message.c_str(),
                               NumberText(static_cast<long long>(error.position)).text);
            }
        } else if (rc == kBackendInUse) {
            // Codes other than this one and kInvalidArgument get no sentence here, so Finish gives
            // them the code's own text.
            SetErrorDetail("%s: close every unit handle (CloseSLU) first", SLUErrorText(rc));
        }
        return rc;
    });
}

SLU_API int SLU_CALL SLUGetBackendInfo(char* text, int size) {
    return Guarded("SLUGetBackendInfo", [&] {
        if (text == nullptr) return RefuseNull("text");
        // With size 1 the caller gets an empty string; a longer text is cut to size - 1 characters
        // and the call still returns kOk.
        if (size < 1) {
            SetErrorDetail("size %d: the text needs room for its terminator at least", size);
            return static_cast<int>(kInvalidArgument);
        }
        return CopyText(BackendInfo(), text, size);
    });
}

SLU_API int SLU_CALL SLUSetTrace(const char* target) {
    return Guarded("SLUSetTrace", [&] {
        // A null target is passed on as it is; only the sentence below puts an empty text in its
        // place, since %s needs a string.
        if (SetTraceTarget(target) == 0) return static_cast<int>(kOk);
        SetErrorDetail("the trace file \"%s\" could not be opened for append; the trace stays as it was",
                       target != nullptr ? target : "");
        return static_cast<int>(kInvalidArgument);
    });
}
