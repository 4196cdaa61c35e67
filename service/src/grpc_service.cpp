/*
 * Carries calls between gRPC and the station: the peer and identity go in with a call, and its
 * Outcome comes back as a status with serialized details, from which ErrorOfStatus recovers the
 * Error.
 */
#include "grpc_service.h"

namespace slud {

CallContext StationService::Context(grpc::ServerContext* context) {
    CallContext call;
    call.peer = context->peer();
    auto auth = context->auth_context();
    if (auth) {
        auto identity = auth->FindPropertyValues(kIdentityProperty);
        if (!identity.empty()) call.identity.assign(identity.front().data(), identity.front().size());
    }
    return call;
}

grpc::Status StationService::Answer(const Outcome& outcome) {
    if (outcome.ok()) return grpc::Status::OK;
    return grpc::Status(static_cast<grpc::StatusCode>(outcome.code), outcome.message, StatusDetails(outcome));
}

bool ErrorOfStatus(const grpc::Status& status, slu::v1::Error* error) {
    slu::v1::Status details;
    if (status.ok() || !details.ParseFromString(status.error_details())) return false;
    // Details of another type are passed over; the first Error that unpacks is taken.
    for (const auto& any : details.details())
        if (any.UnpackTo(error)) return true;
    return false;
}

}  // namespace slud
