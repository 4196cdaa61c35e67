// Random requests to every handler of slud's Station, as a client could send
// them: the first byte picks the handler and the session (a controller's, a
// viewer's, a closed one's or the request's own bytes), the rest is the
// request's protobuf encoding. Whatever arrives, a handler answers: OK, or a
// refusal with its gRPC code, a sentence and an Error whose library code has
// the library's name; and the station goes on serving (a controller's read
// after each request succeeds). The simulated chassis settles with the
// instant clock.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/instant_clock.h"
#include "slu/slu.h"
#include "station.h"
#include "store.h"

namespace {

using namespace slu::v1;

// Ends the process with abort, which libFuzzer treats as a crash, so the input that led here is
// kept for replay.
[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "slud_fuzz: %s: %s\n", what, text.c_str());
    std::abort();
}

// The station under test with the three session ids the requests can carry. Members are built in
// declared order: the clock is installed before anything could wait on it, and the store stands
// before the station that is handed its address, so it would also outlive it.
struct Fixture {
    slu::test::InstantClockInstalled clock;
    slud::Store store;
    std::unique_ptr<slud::Station> station;
    std::string controller, viewer, closed;

    Fixture() {
        // The backend is chosen before the station starts, because SLUSetBackend is refused while
        // a unit is open.
        if (SLUSetBackend("sim") != SLU_OK) Fail("setup", "sim");
        // Open answers with an error text, so an empty string means success.
        if (!store.Open(":memory:").empty()) Fail("setup", "store");
        slud::StationOptions options;
        options.units = {0};
        options.leaseMs = 3600 * 1000;
        options.stop = slud::StopState::kSafe;
        options.volatileHardware = true;
        // The names, rules and states of the default simulated chassis.
        options.stationFile = SLUD_FUZZ_STATION;
        station = std::make_unique<slud::Station>(options, &store);
        station->Start();
        controller = Open(ROLE_CONTROLLER);
        viewer = Open(ROLE_VIEWER);
        // The closed id is one the station itself handed out and then ended, so requests carrying
        // it reach the handlers with a once valid session rather than an invented one.
        closed = Open(ROLE_CONTROLLER);
        SessionRequest request;
        request.set_session(closed);
        CloseSessionResponse response;
        station->CloseSession({}, request, &response);
    }
    std::string Open(Role role) {
        OpenSessionRequest request;
        request.set_role(role);
        request.set_client("fuzz");
        OpenSessionResponse response;
        if (!station->OpenSession({}, request, &response).ok()) Fail("setup", "OpenSession");
        return response.session();
    }
};

// Judges the form of an answer, not whether refusing was right. Error code 0 marks a refusal that
// carries no library code, so the two name checks apply only to other values.
void Check(const char* call, const slud::Outcome& outcome) {
    if (outcome.ok()) return;
    if (outcome.message.empty()) Fail(call, "a refusal without a sentence");
    if (outcome.error.reason() == REASON_NONE) Fail(call, "a refusal without a reason: " + outcome.message);
    int code = outcome.error.code();
    if (code != 0 && outcome.error.name() != SLUErrorName(code))
        Fail(call, "code " + std::to_string(code) + " named " + outcome.error.name());
    // Needed beside the comparison above: for a code the library lacks, both names could be
    // SLU_ERR_UNKNOWN and would match.
    if (code != 0 && std::string(SLUErrorName(code)) == "SLU_ERR_UNKNOWN")
        Fail(call, "a code the library does not have: " + std::to_string(code));
}

// Parses the request, puts the chosen session in, runs the handler.
template <typename Request, typename Response, typename Handler>
void Run(Fixture& f, const char* call, Handler handler, int session, const uint8_t* data, size_t size) {
    Request request;
    // Bytes that do not parse are no finding: the handler is skipped, but the caller still does
    // its closing read. An empty payload does parse, as a request with every field unset.
    if (!request.ParseFromArray(data, static_cast<int>(size))) return;
    // These two request types are kept away from set_session at compile time; a plain if would
    // still have to compile the calls for them.
    if constexpr (!std::is_same_v<Request, OpenSessionRequest> && !std::is_same_v<Request, ListUnitsRequest>) {
        // The chosen id overwrites whatever session was parsed. Number 3 matches no branch and
        // leaves the request's own bytes in place.
        if (session == 0) request.set_session(f.controller);
        else if (session == 1) request.set_session(f.viewer);
        else if (session == 2) request.set_session(f.closed);
    } else if constexpr (std::is_same_v<Request, OpenSessionRequest>) {
        (void)session;
    }
    Response response;
    Check(call, ((*f.station).*handler)(slud::CallContext{"fuzz", ""}, request, &response));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and never freed, so the station's state carries over from one input
    // to the next. A failure may therefore depend on earlier inputs and not repeat from its own
    // input alone.
    static Fixture* fixture = new Fixture();
    Fixture& f = *fixture;
    if (size < 1) return 0;
    // The remainder gives 0 to 27, one value per handler. Changing the 28 here must go with the
    // division below and the cases, and gives stored inputs another meaning.
    int pick = data[0] % 28;
    // Byte 90 gives pick 6 and 90 / 28 = 3, so SetOutputs runs with the session from its own
    // bytes. Byte 255 gives pick 3 and 9 % 4 = 1, so DescribeUnit runs as the viewer.
    int session = (data[0] / 28) % 4;
    ++data;
    --size;
    using S = slud::Station;
    // CloseSession has no case, as the read at the end needs the controller's session to stay open
    // for all later inputs.
    switch (pick) {
    case 0: Run<ListUnitsRequest, ListUnitsResponse>(f, "ListUnits", &S::ListUnits, session, data, size); break;
    case 1: Run<ReserveRequest, ReserveResponse>(f, "Reserve", &S::Reserve, session, data, size); break;
    case 2: Run<SessionRequest, ReleaseResponse>(f, "Release", &S::Release, session, data, size); break;
    case 3: Run<SessionRequest, DescribeUnitResponse>(f, "DescribeUnit", &S::DescribeUnit, session, data, size); break;
    case 4: Run<FindBankRequest, FindBankResponse>(f, "FindBank", &S::FindBank, session, data, size); break;
    case 5: Run<SessionRequest, ReadInputsResponse>(f, "ReadInputs", &S::ReadInputs, session, data, size); break;
    case 6: Run<SetOutputsRequest, OutputsResponse>(f, "SetOutputs", &S::SetOutputs, session, data, size); break;
    case 7: Run<SetDacRequest, DacResponse>(f, "SetDac", &S::SetDac, session, data, size); break;
    case 8: Run<GetDacRequest, DacResponse>(f, "GetDac", &S::GetDac, session, data, size); break;
    case 9:
        Run<BankElementsRequest, SetBankElementsResponse>(f, "SetBankElements", &S::SetBankElements, session, data,
                                                          size);
        break;
    case 10:
        Run<BankElementsRequest, BankElementsResponse>(f, "GetBankElements", &S::GetBankElements, session, data, size);
        break;
    case 11:
        Run<BankElementsRequest, CheckBankElementsResponse>(f, "CheckBankElements", &S::CheckBankElements, session,
                                                            data, size);
        break;
    case 12: Run<SessionRequest, SnapshotResponse>(f, "Snapshot", &S::Snapshot, session, data, size); break;
    case 13: Run<SimViewRequest, SimViewResponse>(f, "SimView", &S::SimView, session, data, size); break;
    case 14: Run<SessionRequest, RenewResponse>(f, "Renew", &S::Renew, session, data, size); break;
    case 15: Run<NameRequest, ResolveNameResponse>(f, "ResolveName", &S::ResolveName, session, data, size); break;
    case 16: Run<SetNamedRequest, NamedWritesResponse>(f, "SetNamed", &S::SetNamed, session, data, size); break;
    case 17: Run<NameRequest, GetNamedResponse>(f, "GetNamed", &S::GetNamed, session, data, size); break;
    case 18: Run<SetNamedRequest, CanSetResponse>(f, "CanSetNamed", &S::CanSetNamed, session, data, size); break;
    case 19: Run<RouteRequest, NamedWritesResponse>(f, "ConnectRoute", &S::ConnectRoute, session, data, size); break;
    case 20:
        Run<RouteRequest, NamedWritesResponse>(f, "DisconnectRoute", &S::DisconnectRoute, session, data, size);
        break;
    case 21:
        Run<BankElementsRequest, CanSetResponse>(f, "CanSetBankElements", &S::CanSetBankElements, session, data,
                                                 size);
        break;
    case 22: Run<StateRequest, SaveStateResponse>(f, "SaveState", &S::SaveState, session, data, size); break;
    case 23: Run<StateRequest, RestoreStateResponse>(f, "RestoreState", &S::RestoreState, session, data, size); break;
    case 24: Run<SessionRequest, ListStatesResponse>(f, "ListStates", &S::ListStates, session, data, size); break;
    case 25: Run<StateRequest, DeleteStateResponse>(f, "DeleteState", &S::DeleteState, session, data, size); break;
    case 26: Run<SessionRequest, GetCountsResponse>(f, "GetCounts", &S::GetCounts, session, data, size); break;
    // Reached only by pick 27. The session number has no effect here, so bytes 27 and 55 do the
    // same.
    default: Run<OpenSessionRequest, OpenSessionResponse>(f, "OpenSession", &S::OpenSession, session, data, size); break;
    }
    // The station serves on.
    SessionRequest read;
    read.set_session(f.controller);
    OutputsResponse outputs;
    // Called directly and not through Run, since here even a well-formed refusal is a failure.
    slud::Outcome outcome = f.station->GetOutputs({}, read, &outputs);
    if (!outcome.ok()) Fail("GetOutputs after the request", outcome.message);
    return 0;
}
