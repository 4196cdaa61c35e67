/*
 * Carries out the tool's SLU calls by sending gRPC requests to a station server and copying the
 * replies into the caller's C structs and pointers. Connect creates the stub and has to succeed
 * before anything is sent. InitSLU or AttachSLU then opens a session and hands out a RemoteUnit
 * pointer disguised as an SLUUnit handle; later calls look that handle up, put its session into a
 * request and pass it to Call, where Result turns the gRPC status into a result code. The stub,
 * the open handles and the last error text live in one shared Client that is used without a lock,
 * so calls have to come from one thread at a time.
 */
#include "remote.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "slu/v1/slu.grpc.pb.h"

namespace slutool {
namespace remote {
namespace {

// Slots are numbered from 1, so this is also the highest valid slot number. GetCardRatedLife
// spells the same limit out as a literal, in its test and in its message, so a change here has to
// be made there too.
constexpr int kSlots = 21;

// What a handle of the tool stands for: a session of the station.
struct RemoteUnit {
    // The station's identifier for the session, as OpenSession returned it; OnSession copies it
    // into requests.
    std::string session;
    // The module number given to Open. SessionOn compares it to reuse a handle that is already
    // open on the module.
    int index = 0;
    // True only while description holds the reply of a successful DescribeUnit; ResetSLU sets it
    // back to false.
    bool described = false;
    // SlotOf hands out pointers into this message, so they last only until the description is
    // fetched again or the handle is closed.
    slu::v1::DescribeUnitResponse description;
};

// State shared by all calls of the process, reached through TheClient.
struct Client {
    // Null until Connect stores a stub, and Call and Watch dereference it without a test.
    std::unique_ptr<slu::v1::Station::Stub> stub;
    std::string name;
    // Owns the units through raw pointers: Open inserts them, CloseSLU erases and deletes them.
    // Membership in this set is also what makes a handle valid.
    std::set<RemoteUnit*> units;
    // Text that SLUGetLastErrorDetail returns. Result replaces it after each finished call, so
    // code that makes an extra call on the side has to save and restore it.
    std::string lastDetail;
};

Client& TheClient() {
    static Client client;
    return client;
}

// Returns false only when the file cannot be opened; an empty file succeeds with an empty string,
// which the caller has to test for. With whole set the full content is kept, as a PEM file of many
// lines needs.
bool ReadFirstLine(const std::string& path, std::string* line, bool whole) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *line = text.str();
    // Cuts at the first CR or LF, so "abc\r\n" becomes "abc". Without a line end find_first_of
    // gives npos and substr keeps the full text.
    if (!whole) *line = line->substr(0, line->find_first_of("\r\n"));
    return true;
}

// The result code of a finished call: the library's, as the station sent
// it, or kStationRefused for the station's own refusal and for a call that
// did not reach it.
int Result(const grpc::Status& status) {
    Client& client = TheClient();
    // Cleared before the success test, so a call that succeeds leaves no text of an earlier
    // failure behind.
    client.lastDetail.clear();
    if (status.ok()) return SLU_OK;
    slu::v1::Status details;
    slu::v1::Error error;
    bool decoded = false;
    // The binary details hold a status message whose entries are packed messages of varying types.
    // UnpackTo fails on other types, and the short circuit stops unpacking after the first Error
    // found.
    if (details.ParseFromString(status.error_details()))
        for (const auto& any : details.details()) decoded = decoded || any.UnpackTo(&error);
    // A nonzero code is the library's own result and passes through unchanged. A decoded error
    // with code 0 is the station's refusal and is handled below by its reason.
    if (decoded && error.code() != 0) {
        client.lastDetail = error.detail();
        return error.code();
    }
    // From here on the result is kStationRefused, and the refusal record tells the caller why.
    ServerRefusal& refusal = MutableStationRefusal();
    if (decoded) {
        refusal.reason = slu::v1::Reason_Name(error.reason());
    } else {
        // Indexed by the numeric gRPC status code, so the order must stay as it is: 4 gives
        // "DEADLINE_EXCEEDED", 14 gives "UNAVAILABLE".
        static const char* const kCodes[] = {"OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
                                             "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED",
                                             "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
                                             "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS",
                                             "UNAUTHENTICATED"};
        int code = static_cast<int>(status.error_code());
        // The range test keeps the index inside the 17 names; a code outside 0..16 is shown as its
        // number instead.
        refusal.reason = code >= 0 && code <= 16 ? kCodes[code] : std::to_string(code);
    }
    // The sentence is stored in the refusal and also as the last detail, so SLUGetLastErrorDetail
    // has a text for refusals too.
    refusal.sentence = status.error_message();
    client.lastDetail = refusal.sentence;
    return kStationRefused;
}

// Makes one blocking request. The method is a pointer to a member of the stub, so the compiler
// checks that the request and response types fit it. Results go through Result, which means that
// each use also replaces lastDetail.
template <typename Request, typename Response, typename Method>
int Call(Method method, const Request& request, Response* response) {
    grpc::ClientContext context;
    // The deadline is a point in time, not a duration, hence the addition to now. If no reply
    // arrives within 60 seconds, gRPC ends the call with DEADLINE_EXCEEDED.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    Client& client = TheClient();
    return Result((client.stub.get()->*method)(&context, request, response));
}

// Checks a handle by looking its address up in the set, without dereferencing it. Null, or a
// handle that was closed and freed, therefore gives nullptr instead of an access to dead memory.
RemoteUnit* Find(SLUUnit* unit) {
    auto* remote = reinterpret_cast<RemoteUnit*>(unit);
    return TheClient().units.count(remote) != 0 ? remote : nullptr;
}

// Used for arguments refused before a request is sent. It sets the detail itself, because Result
// does not run on that path, and returns the code so that callers can return it directly.
int Invalid(const char* what) {
    TheClient().lastDetail = what;
    return SLU_ERR_INVALID_ARGUMENT;
}

// The unit's description, asked once per handle (again after a reset).
int Described(RemoteUnit* unit) {
    // The cached description is reused without asking the station, so in that case Result does not
    // run and lastDetail keeps its earlier text.
    if (unit->described) return SLU_OK;
    slu::v1::SessionRequest request;
    request.set_session(unit->session);
    // Emptied first so that a failed request does not leave the previous description in place.
    unit->description.Clear();
    int rc = Call(&slu::v1::Station::Stub::DescribeUnit, request, &unit->description);
    // Only a success is remembered; after a failure the next use asks again.
    unit->described = rc == SLU_OK;
    return rc;
}

// A slot of the description: null with the library's code in *rc.
const slu::v1::Slot* SlotOf(SLUUnit* handle, int slot, int* rc) {
    // Whoever gets a null pointer from here also gets a code other than SLU_OK, so callers can
    // return *rc without a further test.
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) {
        *rc = Invalid("the handle is not open");
        return nullptr;
    }
    *rc = Described(unit);
    if (*rc != SLU_OK) return nullptr;
    // Slots 0 and 22, for example, take this branch, while 1 and 21 do not.
    if (slot < 1 || slot > kSlots) {
        // The library's own refusal of the slot, with its sentence.
        slu::v1::FindBankRequest request;
        // The bank name is left unset, since only the refusal of the slot is wanted from this
        // request.
        request.set_session(unit->session);
        request.set_slot(slot);
        slu::v1::FindBankResponse response;
        *rc = Call(&slu::v1::Station::Stub::FindBank, request, &response);
        // Should the station accept the slot after all, the code is forced to an error, because
        // null must not be returned together with SLU_OK.
        if (*rc == SLU_OK) *rc = SLU_ERR_SLOT;
        return nullptr;
    }
    // Slots are matched by their number and not by position, so the order in the reply does not
    // matter. The result points into the unit's cached description and must not outlive it.
    for (const auto& s : unit->description.slots())
        if (s.slot() == slot) return &s;
    // The requests before this point succeeded or were skipped, so there is no error text yet and
    // one is written here.
    TheClient().lastDetail = "the station did not describe slot " + std::to_string(slot);
    *rc = SLU_ERR_SLOT;
    return nullptr;
}

// Copies at most size - 1 bytes and then adds the NUL: with size 4, "ABCDE" arrives as "ABC". With
// size 0 nothing is written, not even the NUL, and size - 1 cannot wrap around.
void CopyText(char* to, size_t size, const std::string& text) {
    if (size == 0) return;
    size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Shared by InitSLU and AttachSLU, which differ only in the role, and by SessionOn. The caller's
// handle is set to null before the first request, so it stays null when opening fails.
int Open(SLUUnit** handle, int index, int* address, slu::v1::Role role) {
    if (handle == nullptr) return Invalid("the handle pointer is null");
    *handle = nullptr;
    slu::v1::OpenSessionRequest request;
    request.set_unit(index);
    request.set_role(role);
    request.set_client(TheClient().name);
    slu::v1::OpenSessionResponse opened;
    int rc = Call(&slu::v1::Station::Stub::OpenSession, request, &opened);
    if (rc != SLU_OK) return rc;
    // The unit's address is taken from the unit list, so opening a handle takes two requests.
    slu::v1::ListUnitsResponse units;
    rc = Call(&slu::v1::Station::Stub::ListUnits, slu::v1::ListUnitsRequest(), &units);
    if (rc != SLU_OK) return rc;
    // The address is optional, and it keeps its old value when the list has no unit with this
    // index.
    if (address != nullptr)
        for (const auto& unit : units.units())
            if (unit.unit() == index) *address = unit.unit_address();
    // Allocated only after both requests have succeeded, so the set holds no unit without a
    // session.
    auto* unit = new RemoteUnit;
    unit->session = opened.session();
    unit->index = index;
    // The handle becomes usable through this insertion, since Find accepts only pointers in the
    // set.
    TheClient().units.insert(unit);
    *handle = reinterpret_cast<SLUUnit*>(unit);
    return SLU_OK;
}

// A session on a module for the simulator's views: an open handle's, or
// one opened for the call (closed by the caller when *own).
RemoteUnit* SessionOn(int module, bool* own, int* rc) {
    // An open handle on the module is reused whatever its role, which saves opening and closing a
    // session. It stays the property of whoever opened it, hence own is false.
    for (RemoteUnit* unit : TheClient().units)
        if (unit->index == module) {
            *own = false;
            return unit;
        }
    // No handle is open on the module, so one is opened in the viewer role, without asking for the
    // address.
    SLUUnit* handle = nullptr;
    *rc = Open(&handle, module, nullptr, slu::v1::ROLE_VIEWER);
    *own = true;
    // On failure the caller gets null and the code from Open; there is then nothing to close,
    // although own is true.
    return *rc == SLU_OK ? Find(handle) : nullptr;
}

// Runs one simulator request for a module number instead of a handle. The three SLUSim functions
// go through here.
int SimView(int module, const slu::v1::SimViewRequest& asked, slu::v1::SimViewResponse* out) {
    bool own = false;
    int rc = SLU_OK;
    RemoteUnit* unit = SessionOn(module, &own, &rc);
    if (unit == nullptr) return rc;
    // Copied because the caller builds its request before the session is known.
    slu::v1::SimViewRequest request = asked;
    request.set_session(unit->session);
    rc = Call(&slu::v1::Station::Stub::SimView, request, out);
    if (own) {
        // CloseSLU makes a request of its own, and Result would replace the detail of the view
        // that has just been asked for. The text is therefore saved and put back around it.
        std::string detail = TheClient().lastDetail;
        // The result of closing is dropped, since rc has to report the view and not the cleanup.
        remote::CloseSLU(reinterpret_cast<SLUUnit*>(unit));
        TheClient().lastDetail = detail;
    }
    return rc;
}

// Works for each request type with a session field. The unit is dereferenced, so it has to come
// from Find or SessionOn and be tested for null first.
template <typename Request>
Request OnSession(RemoteUnit* unit) {
    Request request;
    request.set_session(unit->session);
    return request;
}

}  // namespace

// Returns an empty string on success and otherwise a sentence that names the file at fault. A gRPC
// channel connects lazily, so a station that cannot be reached shows only at the first request,
// not here.
std::string Connect(const ServerOptions& options) {
    Client& client = TheClient();
    client.name = options.client.empty() ? "slu" : options.client;
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    std::string target = options.address;
    // A prefix test: rfind with position 0 can match only at the start. On this branch the CA and
    // token files are not read.
    if (target.rfind("unix:", 0) == 0) {
        credentials = grpc::InsecureChannelCredentials();
    } else {
        // TCP only with TLS, as slud serves it, and the bearer token when given.
        grpc::SslCredentialsOptions ssl;
        // Without a CA file the roots stay empty, and gRPC then uses its default root
        // certificates.
        if (!options.caFile.empty() && !ReadFirstLine(options.caFile, &ssl.pem_root_certs, true))
            return options.caFile + ": cannot be read";
        credentials = grpc::SslCredentials(ssl);
        if (!options.tokenFile.empty()) {
            std::string token;
            // Only the first line is taken, so the line end that editors append does not become
            // part of the token. A file that starts with an empty line is refused below as holding
            // no token.
            if (!ReadFirstLine(options.tokenFile, &token, false)) return options.tokenFile + ": cannot be read";
            if (token.empty()) return options.tokenFile + ": holds no token";
            // Joins the token to the channel, so gRPC sends it with each call made on it. gRPC
            // allows such call credentials only on a secure channel, which is why this belongs to
            // the TLS branch.
            credentials = grpc::CompositeChannelCredentials(credentials, grpc::AccessTokenCredentials(token));
        }
    }
    client.stub = slu::v1::Station::NewStub(grpc::CreateChannel(target, credentials));
    return "";
}

// Blocks until the stream ends, running the callback on the calling thread for each event; the
// callback ends the watch by returning false. Unlike Call it sets no deadline, because a watch may
// stay open for any length of time.
int Watch(int module, const std::function<bool(const slu::v1::WatchEvent&)>& each) {
    grpc::ClientContext context;
    slu::v1::WatchRequest request;
    request.set_unit(module);
    request.set_client(TheClient().name);
    auto reader = TheClient().stub->Watch(&context, request);
    // One object is reused for all reads, so a callback that wants to keep an event has to copy
    // it.
    slu::v1::WatchEvent event;
    while (reader->Read(&event)) {
        if (!each(event)) {
            // This only asks for cancellation. Finish is still needed afterwards to end the stream
            // and collect its status.
            context.TryCancel();
            break;
        }
    }
    grpc::Status status = reader->Finish();
    // Stopping through the callback normally ends with CANCELLED, which therefore counts as
    // success. It is tested before Result, which would report it as a refusal.
    if (status.error_code() == grpc::StatusCode::CANCELLED) return SLU_OK;
    return Result(status);
}

int FindUSBList(char* list, int* count) {
    if (list == nullptr || count == nullptr) return Invalid("the list or the count is null");
    slu::v1::ListUnitsResponse units;
    int rc = Call(&slu::v1::Station::Stub::ListUnits, slu::v1::ListUnitsRequest(), &units);
    if (rc != SLU_OK) return rc;
    // "QUSB-N" each ended by a NUL, the list by another, as the library writes it.
    std::string names;
    // The NUL is appended as a char, because the string literal "\0" would add nothing. Units 1
    // and 2 give "QUSB-1", NUL, "QUSB-2", NUL and then the final NUL, 15 bytes in all.
    for (const auto& unit : units.units()) names += "QUSB-" + std::to_string(unit.unit()) + '\0';
    names += '\0';
    // At most 512 bytes are written, so the caller's buffer should have that size. The length
    // comes from size(), since a copy that stops at a NUL would end after the first name.
    std::memcpy(list, names.data(), std::min<size_t>(names.size(), 512));
    *count = units.units_size();
    return SLU_OK;
}

// Opens the session as controller.
int InitSLU(SLUUnit** unit, int index, int* address) { return Open(unit, index, address, slu::v1::ROLE_CONTROLLER); }

// Opens the session as viewer, otherwise along the same path as InitSLU.
int AttachSLU(SLUUnit** unit, int index, int* address) { return Open(unit, index, address, slu::v1::ROLE_VIEWER); }

int ResetSLU(SLUUnit* handle) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    slu::v1::ResetResponse response;
    // Dropped before the request, so the description is fetched again even if the reset fails or
    // its reply is lost.
    unit->described = false;
    return Call(&slu::v1::Station::Stub::Reset, OnSession<slu::v1::SessionRequest>(unit), &response);
}

int CloseSLU(SLUUnit* handle) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    slu::v1::CloseSessionResponse response;
    int rc = Call(&slu::v1::Station::Stub::CloseSession, OnSession<slu::v1::SessionRequest>(unit), &response);
    // The unit is erased and freed whatever the station answered, so the handle is dead even when
    // an error is returned, and closing it again gives SLU_ERR_INVALID_ARGUMENT. The request has
    // to come first because it reads the unit's session.
    TheClient().units.erase(unit);
    delete unit;
    return rc;
}

int GetUnitCapabilities(SLUUnit* handle, SLUUnitCapabilities* caps) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || caps == nullptr) return Invalid("the handle is not open or caps is null");
    // The caller fills in caps->size with the size of its own struct before the call, which lets
    // callers built with a shorter or longer struct work.
    if (caps->size < SLU_UNIT_CAPABILITIES_V1_SIZE) return Invalid("caps->size is below the first version's");
    int rc = Described(unit);
    if (rc != SLU_OK) return rc;
    const auto& u = unit->description.unit();
    SLUUnitCapabilities full{};
    full.size = sizeof full;
    full.modelCode = u.model_code();
    CopyText(full.model, sizeof full.model, u.model());
    CopyText(full.modelText, sizeof full.modelText, u.model_text());
    full.slots = u.slots();
    full.dacs = u.dacs();
    CopyText(full.status, sizeof full.status, u.status());
    // The smaller of the two sizes is copied: a shorter caller struct is not overrun, and in a
    // longer one the bytes past ours stay as they were.
    int size = std::min<int>(caps->size, sizeof full);
    std::memcpy(caps, &full, static_cast<size_t>(size));
    // Set after the copy, which has just put the full size into this field; the caller needs the
    // number of bytes that were filled.
    caps->size = size;
    return SLU_OK;
}

namespace {

// Shared by the status, fixture and digital input getters, each of which picks one field of the
// reply. Each getter sends its own request, so values read one after another come from different
// moments.
int Inputs(SLUUnit* handle, slu::v1::ReadInputsResponse* inputs) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    return Call(&slu::v1::Station::Stub::ReadInputs, OnSession<slu::v1::SessionRequest>(unit), inputs);
}

int Outputs(SLUUnit* handle, slu::v1::OutputsResponse* outputs) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    return Call(&slu::v1::Station::Stub::GetOutputs, OnSession<slu::v1::SessionRequest>(unit), outputs);
}

int SetOutputs(SLUUnit* handle, int digital, int openDrain, bool isDigital) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::SetOutputsRequest>(unit);
    // Only the chosen field is put into the request; the argument for the other output is ignored.
    if (isDigital) request.set_digital_output(digital);
    else request.set_open_drain_output(openDrain);
    slu::v1::OutputsResponse response;
    return Call(&slu::v1::Station::Stub::SetOutputs, request, &response);
}

}  // namespace

int GetSLUStatus(SLUUnit* unit, int* status) {
    if (status == nullptr) return Invalid("status is null");
    slu::v1::ReadInputsResponse inputs;
    int rc = Inputs(unit, &inputs);
    // The caller's variable is written only on success and otherwise keeps its value. The other
    // getters here handle their results the same way.
    if (rc == SLU_OK) *status = inputs.status();
    return rc;
}

int GetSLUFixtureID(SLUUnit* unit, int* fixture) {
    if (fixture == nullptr) return Invalid("fixtureId is null");
    slu::v1::ReadInputsResponse inputs;
    int rc = Inputs(unit, &inputs);
    if (rc == SLU_OK) *fixture = inputs.fixture_id();
    return rc;
}

int GetDigitalInput(SLUUnit* unit, int* input) {
    if (input == nullptr) return Invalid("input is null");
    slu::v1::ReadInputsResponse inputs;
    int rc = Inputs(unit, &inputs);
    if (rc == SLU_OK) *input = inputs.digital_input();
    return rc;
}

// The 0 fills the open-drain argument, which SetOutputs ignores when the flag is true.
int SetDigitalOutput(SLUUnit* unit, int value) { return SetOutputs(unit, value, 0, true); }

int SetOpenDrainOutput(SLUUnit* unit, int value) { return SetOutputs(unit, 0, value, false); }

int GetDigitalOutput(SLUUnit* unit, int* value) {
    if (value == nullptr) return Invalid("output is null");
    slu::v1::OutputsResponse outputs;
    int rc = Outputs(unit, &outputs);
    if (rc == SLU_OK) *value = outputs.digital_output();
    return rc;
}

int GetOpenDrainOutput(SLUUnit* unit, int* value) {
    if (value == nullptr) return Invalid("output is null");
    slu::v1::OutputsResponse outputs;
    int rc = Outputs(unit, &outputs);
    if (rc == SLU_OK) *value = outputs.open_drain_output();
    return rc;
}

// The DAC number and voltage are sent as given, so judging them is left to the station and its
// result code.
int SetDacVoltage(SLUUnit* handle, int dac, double volts) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::SetDacRequest>(unit);
    request.set_dac(dac);
    request.set_volts(volts);
    slu::v1::DacResponse response;
    return Call(&slu::v1::Station::Stub::SetDac, request, &response);
}

int GetDacVoltage(SLUUnit* handle, int dac, double* volts) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || volts == nullptr) return Invalid("the handle is not open or volts is null");
    auto request = OnSession<slu::v1::GetDacRequest>(unit);
    request.set_dac(dac);
    slu::v1::DacResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetDac, request, &response);
    if (rc == SLU_OK) *volts = response.volts();
    return rc;
}

// Returns a flag and not a result code. 0 can mean that the slot could not be looked up, with the
// outputs untouched, or that the slot is described as not readable, with the outputs filled in.
SLU_BOOL GetSlotCardInfo(SLUUnit* handle, int slot, int* cardId, char* description) {
    int rc = SLU_OK;
    const slu::v1::Slot* s = SlotOf(handle, slot, &rc);
    if (s == nullptr || cardId == nullptr || description == nullptr) return 0;
    *cardId = s->card_id();
    // The library's description is at most 50 characters (51 bytes).
    CopyText(description, 51, s->description());
    return s->readable() ? 1 : 0;
}

int GetSlotCardCapabilities(SLUUnit* handle, int slot, SLUCardCapabilities* caps) {
    if (caps == nullptr) return Invalid("caps is null");
    int rc = SLU_OK;
    const slu::v1::Slot* s = SlotOf(handle, slot, &rc);
    if (s == nullptr) return rc;
    // Built zeroed in a local struct of full size and copied at the end, so the caller's struct
    // stays untouched on the error paths.
    SLUCardCapabilities full{};
    full.size = sizeof full;
    full.kind = s->kind();
    full.family = s->family();
    // The card id is passed on only when the card's family is known; otherwise it is reported as 0
    // whatever the station sent.
    full.cardId = s->family() != SLU_FAMILY_NONE ? s->card_id() : 0;
    full.channels = s->channels();
    full.loadsPerChannel = s->loads_per_channel();
    full.channelCodeRule = s->channel_code_rule();
    full.powerSwitches = s->power_switches();
    full.currentSense = s->current_sense();
    full.auxRelays = s->aux_relays();
    full.uutToInstBusRelays = s->uut_to_inst_bus_relays();
    full.aBusToRowRelays = s->abus_to_row_relays();
    full.aBusToInstBusRelays = s->abus_to_inst_bus_relays();
    full.protectionBypassRelays = s->protection_bypass_relays();
    full.dac1Dac2Gnd = s->dac1_dac2_gnd();
    full.settleTicks = s->settle_ticks();
    // The description carries a result per slot, so one slot can fail although DescribeUnit
    // succeeded. The detail is emptied because, with a cached description, it may still hold the
    // text of an unrelated call.
    if (s->result() != SLU_OK) {
        TheClient().lastDetail = "";
        return s->result();
    }
    // A negative size is raised to 0 first, because the cast to size_t would turn it into a huge
    // length.
    int size = std::min<int>(caps->size > 0 ? caps->size : 0, sizeof full);
    std::memcpy(caps, &full, static_cast<size_t>(size));
    caps->size = size;
    return SLU_OK;
}

int GetSlotBanks(SLUUnit* handle, int slot, SLUBankInfo* banks, int capacity, int* count) {
    // A capacity of 0 with null banks is allowed and serves to ask for the count alone.
    if (count == nullptr || capacity < 0 || (capacity > 0 && banks == nullptr))
        return Invalid("count is null, or banks cannot hold capacity entries");
    int rc = SLU_OK;
    const slu::v1::Slot* s = SlotOf(handle, slot, &rc);
    if (s == nullptr) return rc;
    if (s->result() == SLU_ERR_SLOT_UNUSABLE) return SLU_ERR_SLOT_UNUSABLE;
    // The size in the first entry is taken as the distance between all entries, so the array is
    // walked with the caller's struct size and not ours. With capacity 0 there is no entry to read
    // it from.
    int stride = capacity > 0 ? banks[0].size : 0;
    if (capacity > 0 && stride < SLU_BANK_INFO_V1_SIZE) return Invalid("banks[0].size is below the first version's");
    *count = s->banks_size();
    // The count reports all banks while the loop stops at the capacity: with 6 banks and room for
    // 4, count is 6 and 4 entries are filled.
    for (int i = 0; i < std::min(capacity, s->banks_size()); ++i) {
        const auto& b = s->banks(i);
        SLUBankInfo full{};
        // Holds the number of bytes really copied, so an entry cannot run into the next one when
        // the caller's struct is shorter.
        full.size = std::min<int>(stride, sizeof full);
        CopyText(full.name, sizeof full.name, b.name());
        full.kind = b.kind();
        full.bus = b.bus();
        full.elements = b.elements();
        CopyText(full.element, sizeof full.element, b.element());
        full.firstRegister = b.first_register();
        full.bitOffset = b.bit_offset();
        full.settleTicks = b.settle_ticks();
        full.settleRule = b.settle_rule();
        // The offset is computed in bytes, since indexing banks would step by our struct size.
        // With a stride of 64, entry 2 starts at byte 128.
        std::memcpy(reinterpret_cast<char*>(banks) + static_cast<size_t>(i) * static_cast<size_t>(stride), &full,
                    static_cast<size_t>(full.size));
    }
    return SLU_OK;
}

// Asks the station on each call instead of searching the cached description, so the slot and the
// name are judged there.
int FindSlotBank(SLUUnit* handle, int slot, const char* name, int* bank) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || name == nullptr || bank == nullptr) return Invalid("the handle, name or bank is null");
    auto request = OnSession<slu::v1::FindBankRequest>(unit);
    request.set_slot(slot);
    request.set_name(name);
    slu::v1::FindBankResponse response;
    int rc = Call(&slu::v1::Station::Stub::FindBank, request, &response);
    if (rc == SLU_OK) *bank = response.bank();
    return rc;
}

namespace {

// Builds the request shared by setting, checking and reading elements. The callers have already
// made sure that count is not negative and that entries is not null when count is above 0.
slu::v1::BankElementsRequest Entries(RemoteUnit* unit, const SLUBankEntry* entries, int count) {
    auto request = OnSession<slu::v1::BankElementsRequest>(unit);
    for (int i = 0; i < count; ++i) {
        auto* entry = request.add_entries();
        entry->set_slot(entries[i].slot);
        entry->set_bank(entries[i].bank);
        entry->set_element(entries[i].element);
        // Any nonzero state counts as on, so 5 is sent as true.
        entry->set_state(entries[i].state != 0);
    }
    return request;
}

}  // namespace

int SetBankElements(SLUUnit* handle, const SLUBankEntry* entries, int count, int* writes) {
    // Zeroed before the arguments are checked, so the caller reads 0 and not an old value when the
    // call is refused here.
    if (writes != nullptr) *writes = 0;
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || count < 0 || (count > 0 && entries == nullptr))
        return Invalid("the handle is not open, or entries cannot hold count entries");
    slu::v1::SetBankElementsResponse response;
    int rc = Call(&slu::v1::Station::Stub::SetBankElements, Entries(unit, entries, count), &response);
    // Copied whatever the result code; a response that was not filled in gives 0.
    if (writes != nullptr) *writes = response.writes();
    return rc;
}

// Sends the same entries as SetBankElements to the station's check, and only the result code is
// passed on.
int CheckBankElements(SLUUnit* handle, const SLUBankEntry* entries, int count) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || count < 0 || (count > 0 && entries == nullptr))
        return Invalid("the handle is not open, or entries cannot hold count entries");
    slu::v1::CheckBankElementsResponse response;
    return Call(&slu::v1::Station::Stub::CheckBankElements, Entries(unit, entries, count), &response);
}

// The entries are both input and output: slot, bank and element select what to read, and state is
// overwritten with the answer.
int GetBankElements(SLUUnit* handle, SLUBankEntry* entries, int count) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || count < 0 || (count > 0 && entries == nullptr))
        return Invalid("the handle is not open, or entries cannot hold count entries");
    slu::v1::BankElementsResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetBankElements, Entries(unit, entries, count), &response);
    if (rc != SLU_OK) return rc;
    // Answers are matched to entries by position. If the station sends fewer than asked for, the
    // remaining entries keep their state.
    for (int i = 0; i < std::min(count, response.entries_size()); ++i)
        entries[i].state = response.entries(i).state() ? 1 : 0;
    return SLU_OK;
}

int SetLoadCardCurrentSense(SLUUnit* handle, int slot, int channel) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::CurrentSenseRequest>(unit);
    request.set_slot(slot);
    request.set_channel(channel);
    slu::v1::CurrentSenseResponse response;
    return Call(&slu::v1::Station::Stub::SetCurrentSense, request, &response);
}

int GetLoadCardCurrentSense(SLUUnit* handle, int slot, int* channel) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || channel == nullptr) return Invalid("the handle is not open or channel is null");
    auto request = OnSession<slu::v1::SlotRequest>(unit);
    request.set_slot(slot);
    slu::v1::CurrentSenseResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetCurrentSense, request, &response);
    if (rc == SLU_OK) *channel = response.channel();
    return rc;
}

int PinCardOpenAllRelay(SLUUnit* handle, unsigned slot) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::SlotRequest>(unit);
    // The interface takes an unsigned slot while the request field takes an int, hence the cast.
    request.set_slot(static_cast<int>(slot));
    slu::v1::PinOpenAllResponse response;
    return Call(&slu::v1::Station::Stub::PinOpenAll, request, &response);
}

int SetPinCardDac1Dac2GndRelay(SLUUnit* handle, unsigned slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::Dac1Dac2GndRequest>(unit);
    request.set_slot(static_cast<int>(slot));
    // SLU_BOOL is wider than a plain yes or no, so the comparison turns any nonzero value into
    // true.
    request.set_dac1(dac1 != 0);
    request.set_dac2(dac2 != 0);
    request.set_gnd(gnd != 0);
    slu::v1::Dac1Dac2GndResponse response;
    return Call(&slu::v1::Station::Stub::SetDac1Dac2Gnd, request, &response);
}

int GetPinCardDac1Dac2GndRelay(SLUUnit* handle, unsigned slot, SLU_BOOL* dac1, SLU_BOOL* dac2, SLU_BOOL* gnd) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || dac1 == nullptr || dac2 == nullptr || gnd == nullptr)
        return Invalid("the handle is not open or a state pointer is null");
    auto request = OnSession<slu::v1::SlotRequest>(unit);
    request.set_slot(static_cast<int>(slot));
    slu::v1::Dac1Dac2GndResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetDac1Dac2Gnd, request, &response);
    // The three states are written together after a success, so they stem from the same reply.
    if (rc != SLU_OK) return rc;
    *dac1 = response.dac1();
    *dac2 = response.dac2();
    *gnd = response.gnd();
    return SLU_OK;
}

int Peek(SLUUnit* handle, int slot, int reg, int* value) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || value == nullptr) return Invalid("the handle is not open or value is null");
    auto request = OnSession<slu::v1::RegisterRequest>(unit);
    request.set_slot(slot);
    request.set_reg(reg);
    slu::v1::RegisterResponse response;
    int rc = Call(&slu::v1::Station::Stub::Peek, request, &response);
    if (rc == SLU_OK) *value = response.value();
    return rc;
}

// Uses the same request type as Peek, with the value filled in as well; the register content in
// the reply is not passed on.
int Poke(SLUUnit* handle, int slot, int reg, int value) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr) return Invalid("the handle is not open");
    auto request = OnSession<slu::v1::RegisterRequest>(unit);
    request.set_slot(slot);
    request.set_reg(reg);
    request.set_value(value);
    slu::v1::RegisterResponse response;
    return Call(&slu::v1::Station::Stub::Poke, request, &response);
}

int GetCardConfiguration(SLUUnit* handle, int slot, int* value) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || value == nullptr) return Invalid("the handle is not open or value is null");
    auto request = OnSession<slu::v1::SlotRequest>(unit);
    request.set_slot(slot);
    slu::v1::CardConfigurationResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetCardConfiguration, request, &response);
    if (rc == SLU_OK) *value = response.value();
    return rc;
}

// ---- The station file's calls: slud resolves the names and checks the rules.

namespace {

// Builds the request for NamedSet and CanSetNamed. The name must not be null, which both check
// before; a null bypass means that no rule is bypassed.
slu::v1::SetNamedRequest Named(RemoteUnit* unit, const char* name, int state, const char* bypass) {
    auto request = OnSession<slu::v1::SetNamedRequest>(unit);
    request.set_name(name);
    request.set_state(state != 0);
    // "rule" or "rule1,rule2", as the library takes it.
    std::string rules = bypass != nullptr ? bypass : "";
    // For "r1,r2" the first pass takes positions 0 to 2 and adds "r1", the second starts at 3 and
    // adds "r2", and start then is 6, past the size of 5, which ends the loop.
    for (size_t start = 0; start < rules.size();) {
        size_t end = rules.find(',', start);
        // The last rule has no comma after it, so it runs to the end of the string.
        if (end == std::string::npos) end = rules.size();
        // Empty parts are skipped, so "a,,b" gives just "a" and "b". Spaces are not trimmed and
        // stay part of the rule's name.
        if (end > start) request.add_bypass(rules.substr(start, end - start));
        start = end + 1;
    }
    return request;
}

int NamedSet(SLUUnit* handle, const char* name, int state, const char* bypass, int* writes) {
    if (writes != nullptr) *writes = 0;
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || name == nullptr) return Invalid("the handle is not open or the name is null");
    slu::v1::NamedWritesResponse response;
    int rc = Call(&slu::v1::Station::Stub::SetNamed, Named(unit, name, state, bypass), &response);
    if (writes != nullptr) *writes = response.writes();
    return rc;
}

int Route(SLUUnit* handle, const char* route, int* writes, bool connect) {
    if (writes != nullptr) *writes = 0;
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || route == nullptr) return Invalid("the handle is not open or the route is null");
    auto request = OnSession<slu::v1::RouteRequest>(unit);
    request.set_route(route);
    slu::v1::NamedWritesResponse response;
    // Both stub methods take the same request and response types, which is what lets one
    // expression choose between them.
    int rc = Call(connect ? &slu::v1::Station::Stub::ConnectRoute : &slu::v1::Station::Stub::DisconnectRoute, request,
                  &response);
    if (writes != nullptr) *writes = response.writes();
    return rc;
}

}  // namespace

int ResolveName(SLUUnit* handle, const char* name, SLUBankEntry* entries, int capacity, int* count) {
    RemoteUnit* unit = Find(handle);
    // As with GetSlotBanks, a capacity of 0 with null entries is valid and yields just the number
    // of elements behind the name.
    if (unit == nullptr || name == nullptr || count == nullptr || capacity < 0 || (capacity > 0 && entries == nullptr))
        return Invalid("the handle is not open, or name, entries or count cannot be used");
    auto request = OnSession<slu::v1::NameRequest>(unit);
    request.set_name(name);
    slu::v1::ResolveNameResponse response;
    int rc = Call(&slu::v1::Station::Stub::ResolveName, request, &response);
    if (rc != SLU_OK) return rc;
    *count = response.entries_size();
    for (int i = 0; i < std::min(capacity, response.entries_size()); ++i) {
        const auto& e = response.entries(i);
        // Filled by position, so the order here has to match the order of the fields in
        // SLUBankEntry.
        entries[i] = {e.slot(), e.bank(), e.element(), e.state() ? 1 : 0};
    }
    return SLU_OK;
}

int SetNamed(SLUUnit* handle, const char* name, int state, int* writes) {
    return NamedSet(handle, name, state, nullptr, writes);
}

int SetNamedBypass(SLUUnit* handle, const char* name, int state, const char* bypass, int* writes) {
    return NamedSet(handle, name, state, bypass, writes);
}

// Sends the request that SetNamed would send without bypass rules to the station's check, and the
// answer is the result code alone.
int CanSetNamed(SLUUnit* handle, const char* name, int state) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || name == nullptr) return Invalid("the handle is not open or the name is null");
    slu::v1::CanSetResponse response;
    return Call(&slu::v1::Station::Stub::CanSetNamed, Named(unit, name, state, nullptr), &response);
}

int GetNamed(SLUUnit* handle, const char* name, int* on, int* count) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || name == nullptr || on == nullptr) return Invalid("the handle is not open, or name or on is null");
    auto request = OnSession<slu::v1::NameRequest>(unit);
    request.set_name(name);
    slu::v1::GetNamedResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetNamed, request, &response);
    if (rc != SLU_OK) return rc;
    *on = response.on();
    // The count is optional, whereas on is required and checked above.
    if (count != nullptr) *count = response.count();
    return SLU_OK;
}

int ConnectRoute(SLUUnit* handle, const char* route, int* writes) { return Route(handle, route, writes, true); }

int DisconnectRoute(SLUUnit* handle, const char* route, int* writes) { return Route(handle, route, writes, false); }

// The station keeps the counts (across its restarts and the unit's power
// cycles); one call gives every element's.
int GetElementCounts(SLUUnit* handle, SLUElementCount* counts, int count) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || count < 0 || (count > 0 && counts == nullptr))
        return Invalid("the handle is not open, or counts cannot hold count entries");
    slu::v1::GetCountsResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetCounts, OnSession<slu::v1::SessionRequest>(unit), &response);
    if (rc != SLU_OK) return rc;
    for (int i = 0; i < count; ++i) {
        bool found = false;
        // The reply covers the whole unit, so it is searched for each requested entry by slot,
        // bank and element.
        for (const auto& e : response.elements()) {
            if (e.slot() != counts[i].slot || e.bank() != counts[i].bank || e.element() != counts[i].element) continue;
            counts[i].state = e.state() ? 1 : 0;
            counts[i].cycles = e.cycles();
            found = true;
            break;
        }
        // The first unknown element ends the call. Entries before it have already been filled in,
        // while it and those after it are unchanged.
        if (!found) {
            TheClient().lastDetail = "slot " + std::to_string(counts[i].slot) + ", bank " +
                                     std::to_string(counts[i].bank) + ", element " + std::to_string(counts[i].element) +
                                     ": the station counts no such element";
            return SLU_ERR_RANGE;
        }
    }
    return SLU_OK;
}

int GetCardRatedLife(SLUUnit* handle, int slot, double* cycles) {
    RemoteUnit* unit = Find(handle);
    if (unit == nullptr || cycles == nullptr) return Invalid("the handle is not open or cycles is null");
    // Refused here without asking the station, unlike in SlotOf, so the sentence is written here
    // as well.
    if (slot < 1 || slot > 21) {
        TheClient().lastDetail = "slot " + std::to_string(slot) + " is outside 1..21";
        return SLU_ERR_SLOT;
    }
    slu::v1::GetCountsResponse response;
    int rc = Call(&slu::v1::Station::Stub::GetCounts, OnSession<slu::v1::SessionRequest>(unit), &response);
    if (rc != SLU_OK) return rc;
    *cycles = 0;
    // The value is taken from the first counted element of the slot and the rest are not looked
    // at. A slot without counted elements gives 0 together with SLU_OK.
    for (const auto& e : response.elements()) {
        if (e.slot() == slot) {
            *cycles = e.rated_life();
            break;
        }
    }
    return SLU_OK;
}

int SLUGetLastErrorDetail(char* text, int size) {
    // Returns the code directly and not through Invalid, which would overwrite the very text the
    // caller is asking for.
    if (text == nullptr || size <= 0) return SLU_ERR_INVALID_ARGUMENT;
    CopyText(text, static_cast<size_t>(size), TheClient().lastDetail);
    return SLU_OK;
}

int SLUGetBackendInfo(char* text, int size) {
    if (text == nullptr || size <= 0) return SLU_ERR_INVALID_ARGUMENT;
    slu::v1::ListUnitsResponse units;
    // The request below would replace the last error, so it is saved and restored; asking for the
    // backend does not disturb a later SLUGetLastErrorDetail.
    std::string detail = TheClient().lastDetail;
    int rc = Call(&slu::v1::Station::Stub::ListUnits, slu::v1::ListUnitsRequest(), &units);
    TheClient().lastDetail = detail;
    // A failed request is reported within the text, and the function still returns SLU_OK. Only an
    // unusable buffer makes it fail.
    std::string info = "slud at " + ServerAddress() + ": " +
                       (rc == SLU_OK ? "backend " + units.backend() : "not reached: " + StationRefusal().sentence);
    CopyText(text, static_cast<size_t>(size), info);
    return SLU_OK;
}

int SLUSimDescribe(int module, int slot, char* text, int size) {
    if (text == nullptr || size <= 0) return Invalid("text is null or size below 1");
    slu::v1::SimViewRequest request;
    request.set_describe_slot(slot);
    slu::v1::SimViewResponse response;
    int rc = SimView(module, request, &response);
    if (rc == SLU_OK) CopyText(text, static_cast<size_t>(size), response.description());
    return rc;
}

int SLUSimGetBanks(int module, int slot, SLUSimBank* banks, int capacity, int* count) {
    if (count == nullptr || capacity < 0 || (capacity > 0 && banks == nullptr))
        return Invalid("count is null, or banks cannot hold capacity entries");
    slu::v1::SimViewRequest request;
    // Only the banks of the reply are used here, so no slot description is read from it.
    request.set_describe_slot(0);
    request.add_bank_slots(slot);
    slu::v1::SimViewResponse response;
    int rc = SimView(module, request, &response);
    if (rc != SLU_OK) return rc;
    *count = response.banks_size();
    // As in GetSlotBanks, the caller sets the size of the first entry, and it serves as the
    // distance between entries.
    int stride = capacity > 0 ? banks[0].size : 0;
    for (int i = 0; i < std::min(capacity, response.banks_size()); ++i) {
        const auto& b = response.banks(i);
        SLUSimBank full{};
        full.size = std::min<int>(stride, sizeof full);
        CopyText(full.name, sizeof full.name, b.name());
        full.elements = b.elements();
        full.firstRegister = b.first_register();
        full.bitOffset = b.bit_offset();
        // Limited by the states sent and by the fixed size of the state array. States beyond the
        // array are dropped while elements still gives the station's number, and those not sent
        // stay 0.
        for (int e = 0; e < std::min(b.states_size(), SLU_SIM_BANK_MAX_ELEMENTS); ++e) full.state[e] = b.states(e);
        std::memcpy(reinterpret_cast<char*>(banks) + static_cast<size_t>(i) * static_cast<size_t>(stride), &full,
                    static_cast<size_t>(full.size));
    }
    return SLU_OK;
}

int SLUSimGetRegister(int module, int slot, int reg, int* value) {
    if (value == nullptr) return Invalid("value is null");
    slu::v1::SimViewRequest request;
    request.set_describe_slot(0);
    auto* r = request.add_registers();
    r->set_slot(slot);
    r->set_reg(reg);
    slu::v1::SimViewResponse response;
    int rc = SimView(module, request, &response);
    // The list is tested before its first element is read, since registers(0) must not be used on
    // an empty list; value then stays as it was.
    if (rc == SLU_OK && response.registers_size() > 0) *value = response.registers(0).value();
    return rc;
}

}  // namespace remote
}  // namespace slutool
