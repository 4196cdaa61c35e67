// The result of a request of the station: OK, or a gRPC status code, the
// sentence for people and the Error the client decodes (slu.proto: Errors).
#pragma once

#include <string>

#include "slu/v1/slu.pb.h"

namespace slud {

// The gRPC status codes the station answers with (the numbers are gRPC's).
enum class Code : int {
    kOk = 0,
    kInvalidArgument = 3,
    kNotFound = 5,
    kPermissionDenied = 7,
    kResourceExhausted = 8,
    kFailedPrecondition = 9,
    kAborted = 10,
    kInternal = 13,
    kUnavailable = 14,
};

struct Outcome {
    Code code = Code::kOk;
    std::string message;
    slu::v1::Error error;

    bool ok() const { return code == Code::kOk; }
    static Outcome Ok() { return {}; }
};

// A refusal of the station itself (Error.code 0).
Outcome Refuse(Code code, slu::v1::Reason reason, const std::string& sentence);

// A result code of the library, named, with its text and the detail sentence
// of this thread's last call (read at once, before any other library call).
Outcome LibraryFailure(const char* call, int rc);

// The gRPC code a library result code is answered with.
Code CodeOfLibraryResult(int rc);

// The Status message (google.rpc.Status field for field) that goes into the
// gRPC status details.
std::string StatusDetails(const Outcome& outcome);

}  // namespace slud
