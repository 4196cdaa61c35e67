// The gRPC face of the station: each RPC hands its request to the Station's
// handler and turns the Outcome into a gRPC status with an Error in its
// details (slu.proto: Errors).
#pragma once

#include <grpcpp/grpcpp.h>

#include "slu/v1/slu.grpc.pb.h"
#include "station.h"

namespace slud {

// The auth context property that the credential check leaves for the
// handlers: "token", or "certificate NAME".
constexpr const char kIdentityProperty[] = "slud-identity";

// Adapts the generated service to the Station. Apart from the Station pointer it holds no state,
// which matters because gRPC runs handlers on several threads at once: whatever guards a unit has
// to be in the Station.
class StationService final : public slu::v1::Station::Service {
public:
    // The Station is borrowed, not owned, and must outlive this service and the calls still
    // running in it.
    explicit StationService(Station* station) : m_station(station) {}

// Defines one unary RPC. SLUD_RPC(Renew, SessionRequest, RenewResponse) becomes a method Renew
// that calls m_station->Renew with the CallContext, the request by reference and the response by
// pointer, then passes the Outcome to Answer. The override makes the compiler reject a name or
// type that differs from the generated service.
#define SLUD_RPC(Name, Request, Response)                                                                    \
    grpc::Status Name(grpc::ServerContext* context, const slu::v1::Request* request, slu::v1::Response* response) \
        override {                                                                                           \
        return Answer(m_station->Name(Context(context), *request, response));                               \
    }
    // A new unary RPC needs its entry in the proto, a Station method of the same name that takes
    // (CallContext, request, response) and returns an Outcome, and a line here. Several RPCs share
    // a request type, so the types have to be given separately from the name.
    SLUD_RPC(ListUnits, ListUnitsRequest, ListUnitsResponse)
    SLUD_RPC(OpenSession, OpenSessionRequest, OpenSessionResponse)
    SLUD_RPC(CloseSession, SessionRequest, CloseSessionResponse)
    SLUD_RPC(Renew, SessionRequest, RenewResponse)
    SLUD_RPC(Reserve, ReserveRequest, ReserveResponse)
    SLUD_RPC(Release, SessionRequest, ReleaseResponse)
    SLUD_RPC(DescribeUnit, SessionRequest, DescribeUnitResponse)
    SLUD_RPC(FindBank, FindBankRequest, FindBankResponse)
    SLUD_RPC(ReadInputs, SessionRequest, ReadInputsResponse)
    SLUD_RPC(SetOutputs, SetOutputsRequest, OutputsResponse)
    SLUD_RPC(GetOutputs, SessionRequest, OutputsResponse)
    SLUD_RPC(SetDac, SetDacRequest, DacResponse)
    SLUD_RPC(GetDac, GetDacRequest, DacResponse)
    SLUD_RPC(SetBankElements, BankElementsRequest, SetBankElementsResponse)
    SLUD_RPC(GetBankElements, BankElementsRequest, BankElementsResponse)
    SLUD_RPC(CheckBankElements, BankElementsRequest, CheckBankElementsResponse)
    SLUD_RPC(Reset, SessionRequest, ResetResponse)
    SLUD_RPC(Snapshot, SessionRequest, SnapshotResponse)
    SLUD_RPC(ResolveName, NameRequest, ResolveNameResponse)
    SLUD_RPC(SetNamed, SetNamedRequest, NamedWritesResponse)
    SLUD_RPC(GetNamed, NameRequest, GetNamedResponse)
    SLUD_RPC(CanSetNamed, SetNamedRequest, CanSetResponse)
    SLUD_RPC(ConnectRoute, RouteRequest, NamedWritesResponse)
    SLUD_RPC(DisconnectRoute, RouteRequest, NamedWritesResponse)
    SLUD_RPC(CanSetBankElements, BankElementsRequest, CanSetResponse)
    SLUD_RPC(SaveState, StateRequest, SaveStateResponse)
    SLUD_RPC(RestoreState, StateRequest, RestoreStateResponse)
    SLUD_RPC(ListStates, SessionRequest, ListStatesResponse)
    SLUD_RPC(DeleteState, StateRequest, DeleteStateResponse)
    SLUD_RPC(GetCounts, SessionRequest, GetCountsResponse)
    SLUD_RPC(SimView, SimViewRequest, SimViewResponse)
    SLUD_RPC(SetCurrentSense, CurrentSenseRequest, CurrentSenseResponse)
    SLUD_RPC(GetCurrentSense, SlotRequest, CurrentSenseResponse)
    SLUD_RPC(PinOpenAll, SlotRequest, PinOpenAllResponse)
    SLUD_RPC(SetDac1Dac2Gnd, Dac1Dac2GndRequest, Dac1Dac2GndResponse)
    SLUD_RPC(GetDac1Dac2Gnd, SlotRequest, Dac1Dac2GndResponse)
    SLUD_RPC(Peek, RegisterRequest, RegisterResponse)
    SLUD_RPC(Poke, RegisterRequest, RegisterResponse)
    SLUD_RPC(GetCardConfiguration, SlotRequest, CardConfigurationResponse)
    SLUD_RPC(SetElement, ElementRequest, ElementResponse)
    SLUD_RPC(GetElement, ElementRequest, ElementResponse)
    SLUD_RPC(SetProtectionBypass, BypassRequest, BypassResponse)
    SLUD_RPC(GetProtectionBypass, SlotRequest, BypassResponse)
    SLUD_RPC(SetLoadSwitches, LoadSwitchesRequest, WritesResponse)
    SLUD_RPC(SetPinRelays, PinRelaysRequest, WritesResponse)
#undef SLUD_RPC
    // The change stream (watch.cpp).
    grpc::Status Watch(grpc::ServerContext* context, const slu::v1::WatchRequest* request,
                       grpc::ServerWriter<slu::v1::WatchEvent>* writer) override;

private:
    // Collects who is calling: the peer address gRPC reports and, if the credential check left
    // one, the identity property. On a listener without that check, such as a unix socket, the
    // identity stays empty.
    static CallContext Context(grpc::ServerContext* context);
    // Maps OK to a plain OK status. For a refusal the Code is cast straight to gRPC's number, so
    // the values of Code have to stay equal to gRPC's.
    static grpc::Status Answer(const Outcome& outcome);

    // Set once in the constructor and not owned.
    Station* m_station;
};

// The Error in a failed call's status details; false when there is none.
bool ErrorOfStatus(const grpc::Status& status, slu::v1::Error* error);

}  // namespace slud
