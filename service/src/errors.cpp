/*
 * Builds the Outcome a failed call answers with, and serialises it for the wire. Refuse serves
 * refusals that carry their own reason and sentence, LibraryFailure those that come from a library
 * result code, which CodeOfLibraryResult maps to a status code. StatusDetails then packs either
 * kind into a Status message.
 */
#include "errors.h"

#include "slu/slu.h"
#include "slu/slu.h"

namespace slud {

// The sentence is both message and detail; the library's code, name and text stay unset.
Outcome Refuse(Code code, slu::v1::Reason reason, const std::string& sentence) {
    Outcome outcome;
    outcome.code = code;
    outcome.message = sentence;
    outcome.error.set_reason(reason);
    outcome.error.set_detail(sentence);
    return outcome;
}

Code CodeOfLibraryResult(int rc) {
    switch (rc) {
    case SLU_OK: return Code::kOk;
    case SLU_ERR_INVALID_ARGUMENT:
    case SLU_ERR_CHANNEL_CODE:
    case SLU_ERR_DAC_CHANNEL:
    case SLU_ERR_SLOT:
    case SLU_ERR_RANGE:
    case SLU_ERR_BUS:
        return Code::kInvalidArgument;
    case SLU_ERR_NOT_SUPPORTED:
    case SLU_ERR_SLOT_UNUSABLE:
    case SLU_ERR_NOT_SIMULATED:
    case SLU_ERR_READ_ONLY:
    case SLU_ERR_PLACEHOLDER:
    case SLU_ERR_CHASSIS_CHANGED:
    case SLU_ERR_RULE:
    case SLU_ERR_CHASSIS_MISMATCH:
    case SLU_ERR_STATION_FILE:
    case SLU_ERR_STATION_IN_USE:
        return Code::kFailedPrecondition;
    case SLU_ERR_NO_MODULE:
    case SLU_ERR_UNKNOWN_NAME:
        return Code::kNotFound;
    case SLU_ERR_NO_MEMORY:
        return Code::kResourceExhausted;
    case SLU_ERR_INTERNAL:
        return Code::kInternal;
    // Any result not listed above lands here, so a new library error counts as worth retrying
    // until it gets a case.
    default:
        // The unit or its driver failed: a later call may succeed.
        return Code::kUnavailable;
    }
}

Outcome LibraryFailure(const char* call, int rc) {
    // Starts empty so that, when no detail is written, the general error text takes its place
    // below.
    char detail[512] = "";
    SLUGetLastErrorDetail(detail, sizeof detail);
    Outcome outcome;
    outcome.code = CodeOfLibraryResult(rc);
    outcome.error.set_code(rc);
    outcome.error.set_name(SLUErrorName(rc));
    outcome.error.set_text(SLUErrorText(rc));
    outcome.error.set_detail(detail[0] != '\0' ? detail : SLUErrorText(rc));
    outcome.error.set_reason(slu::v1::REASON_LIBRARY);
    outcome.message = std::string(call) + ": " + outcome.error.name() + ": " + outcome.error.detail();
    if (outcome.code == Code::kOk) outcome.code = Code::kUnavailable;  // a positive code of the driver
    return outcome;
}

std::string StatusDetails(const Outcome& outcome) {
    slu::v1::Status status;
    status.set_code(static_cast<int>(outcome.code));
    status.set_message(outcome.message);
    // Packed as an Any, which carries the type's name, so a reader can check it before unpacking.
    status.add_details()->PackFrom(outcome.error);
    return status.SerializeAsString();
}

}  // namespace slud
