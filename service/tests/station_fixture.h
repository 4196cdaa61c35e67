// A station on the simulated chassis, served in this process on a Unix socket
// of its own in a temporary folder, and a client of it: the fixture of the
// service's suites.
//   Start(StationSetup().Chassis("sim:R1900A,1=R2401A").Lease(300).Safe());
//   std::string a = Open(ROLE_CONTROLLER, "alpha");
//   EXPECT_EQ(Set(a, {{1, 0, 3, true}}).code, SLU_OK);
#pragma once

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "grpc_service.h"
#include "server.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"
#include "slu/v1/slu.grpc.pb.h"
#include "station.h"
#include "store.h"

namespace slud::test {

using namespace slu::v1;

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/slud-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The setters return the object itself, so they chain on a temporary that Start takes by
// reference. A field without a setter, such as stationName, is assigned directly.
struct StationSetup {
    std::string chassis = "sim";
    // Ten seconds. A test that waits for a lapse shortens it, as with Lease(300).
    int64_t leaseMs = 10000;
    StopState stop = StopState::kKeep;
    std::vector<int> units = {0};
    size_t maxSessions = 1024;
    std::string stationFile;  // "": none
    std::string stationName = "test-station";
    StationSetup& StationFile(const std::string& path) { stationFile = path; return *this; }
    StationSetup& MaxSessions(size_t n) { maxSessions = n; return *this; }
    StationSetup& Units(std::vector<int> u) { units = std::move(u); return *this; }
    StationSetup& Chassis(const std::string& c) { chassis = c; return *this; }
    StationSetup& Lease(int64_t ms) { leaseMs = ms; return *this; }
    StationSetup& Safe() { stop = StopState::kSafe; return *this; }
};

// What a call answered: the gRPC code and the Error of its details.
struct Answer {
    grpc::StatusCode status = grpc::StatusCode::OK;
    int code = 0;  // the library's result code
    Reason reason = REASON_NONE;
    Error error;
    std::string message;
};

// code and reason are filled in only if the status carries an Error. A failure without one keeps
// code 0 and REASON_NONE, so a test must look at status to tell it from success.
inline Answer AnswerOf(const grpc::Status& status) {
    Answer answer;
    answer.status = status.error_code();
    answer.message = status.error_message();
    if (ErrorOfStatus(status, &answer.error)) {
        answer.code = answer.error.code();
        answer.reason = answer.error.reason();
    }
    return answer;
}

// Elements count from 1, the same numbering OnElements prints.
inline BankEntry Entry(int slot, int bank, int element, bool state) {
    BankEntry e;
    e.set_slot(slot);
    e.set_bank(bank);
    e.set_element(element);
    e.set_state(state);
    return e;
}

// Start and StopStation may alternate several times in one test. The folder, its database and the
// simulated chassis last through them, which is what lets a test check what survives a restart.
class StationTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Comes first so that the unit is closed before the library's process-wide station file
        // and backend are put back for the next test.
        StopStation();
        SLUSetStation(nullptr);
        SLUSetBackend("sim");
    }

    // Chooses the chassis and serves unit 0 (store: the folder's database).
    void Start(const StationSetup& setup = StationSetup(), bool volatileHardware = true) {
        // The backend is chosen at the first Start only. A later Start ignores setup.chassis,
        // since choosing again would give a fresh chassis and lose the registers and element
        // states left by the run before.
        if (!chassisChosen) {
            ASSERT_EQ(SLUSetBackend(setup.chassis.c_str()), SLU_OK) << setup.chassis;
            chassisChosen = true;
        }
        // An empty string means success here and from the server's Start; anything else is the
        // error text, which the assertion prints.
        ASSERT_EQ(store.Open(dir.Path() + "/slud.db"), "");
        StationOptions options;
        options.units = setup.units;
        options.maxSessions = setup.maxSessions;
        options.leaseMs = setup.leaseMs;
        options.stop = setup.stop;
        options.volatileHardware = volatileHardware;
        options.stationFile = setup.stationFile;
        options.stationName = setup.stationName;
        station = std::make_unique<slud::Station>(options, &store);
        // Kept but not checked, so a unit that fails to open does not stop Start. The test of a
        // broken station file relies on that.
        startLines = station->Start();
        server = std::make_unique<Server>(station.get());
        Config config;
        // The socket lies in the test's own temporary folder, so tests running side by side do not
        // meet on one address.
        address = "unix:" + dir.Path() + "/slud.sock";
        config.listen = {address};
        ASSERT_EQ(server->Start(config), "");
        stub = slu::v1::Station::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    }
    // Stops serving and closes the unit; the simulated chassis stays.
    void StopStation() {
        // Taken down in reverse order of use: the server holds a plain pointer to the station, and
        // the station one to the store. The null checks allow a second call, as when TearDown
        // follows a test's own StopStation.
        if (server) server->Shutdown();
        server.reset();
        if (station) station->Stop();
        station.reset();
        store.Close();
    }

    std::string Open(Role role, const std::string& client, int unit = 0) {
        grpc::ClientContext context;
        OpenSessionRequest request;
        request.set_unit(unit);
        request.set_role(role);
        request.set_client(client);
        OpenSessionResponse response;
        grpc::Status status = stub->OpenSession(&context, request, &response);
        // Does not end the test. A refused open is recorded as a failure and the caller goes on
        // with an empty session.
        EXPECT_TRUE(status.ok()) << status.error_message();
        return response.session();
    }

    template <typename Request, typename Response>
    Answer Call(grpc::Status (slu::v1::Station::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                const Request& request, Response* response) {
        // A gRPC client context serves one call, so each call makes its own.
        grpc::ClientContext context;
        // A call that hangs ends after 30 seconds as an error status and does not stall the whole
        // suite.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        // std::unique_ptr has no ->* operator, so the method is applied to the raw pointer.
        return AnswerOf((stub.get()->*method)(&context, request, response));
    }
    static SessionRequest In(const std::string& session) {
        SessionRequest request;
        request.set_session(session);
        return request;
    }

    Answer Set(const std::string& session, const std::vector<BankEntry>& entries, int* writes = nullptr) {
        BankElementsRequest request;
        request.set_session(session);
        for (const auto& e : entries) *request.add_entries() = e;
        SetBankElementsResponse response;
        Answer answer = Call(&slu::v1::Station::Stub::SetBankElements, request, &response);
        // Set after a refusal too, when the response still holds its default of 0.
        if (writes != nullptr) *writes = response.writes();
        return answer;
    }
    Answer Reserve(const std::string& session, const std::vector<int>& slots = {}) {
        ReserveRequest request;
        request.set_session(session);
        for (int slot : slots) request.add_slots(slot);
        ReserveResponse response;
        return Call(&slu::v1::Station::Stub::Reserve, request, &response);
    }
    Answer SetOutput(const std::string& session, int value) {
        SetOutputsRequest request;
        request.set_session(session);
        request.set_digital_output(value);
        OutputsResponse response;
        return Call(&slu::v1::Station::Stub::SetOutputs, request, &response);
    }
    SnapshotResponse Snap(const std::string& session) {
        SnapshotResponse response;
        Answer answer = Call(&slu::v1::Station::Stub::Snapshot, In(session), &response);
        EXPECT_EQ(answer.status, grpc::StatusCode::OK) << answer.message;
        // After a failed call this is an empty snapshot, in which OnElements finds nothing on. The
        // failure itself is recorded by the check above.
        return response;
    }
    ListUnitsResponse Units() {
        ListUnitsResponse response;
        Answer answer = Call(&slu::v1::Station::Stub::ListUnits, ListUnitsRequest(), &response);
        EXPECT_EQ(answer.status, grpc::StatusCode::OK) << answer.message;
        return response;
    }
    // Waits (30 s at most) until unit 0 has no reservation left.
    bool ReservationsLapse() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // Asked anew in each round, 20 ms apart. If the time runs out the result is false,
            // which the caller has to assert.
            if (Units().units(0).reservations_size() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The audit table's rows of a call, each "client|result|outcome".
    std::vector<std::string> Audit(const std::string& call) {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // A second, read-only connection to the database, used while the store may still have it
        // open. If opening or preparing fails the result is empty, so tests assert the number of
        // rows before they index them.
        if (sqlite3_open_v2((dir.Path() + "/slud.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT client, result, outcome FROM audit WHERE call = ? ORDER BY id", -1,
                                   &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, call.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(stmt) == SQLITE_ROW)
                    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "|" +
                                   std::to_string(sqlite3_column_int(stmt, 1)) + "|" +
                                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
            }
            // Also reached when preparing failed; SQLite accepts a null statement here and does
            // nothing.
            sqlite3_finalize(stmt);
        }
        // Needed after a failed open as well, since SQLite may hand back a connection even then.
        sqlite3_close(db);
        return rows;
    }

    // The elements that are on, as "slot/bank/element" words.
    static std::vector<std::string> OnElements(const SnapshotResponse& snapshot) {
        // Keeps the snapshot's order of banks and elements, so comparing two lists compares order
        // too. Index 4 of a bank is written as element 5.
        std::vector<std::string> on;
        for (const auto& b : snapshot.banks())
            for (int e = 0; e < b.states_size(); ++e)
                if (b.states(e)) on.push_back(std::to_string(b.slot()) + "/" + b.name() + "/" + std::to_string(e + 1));
        return on;
    }

    // Declared first and so destroyed last: the folder is removed after the store, the station and
    // the server are gone.
    TempDir dir;
    // Must outlive station, which is given its address, so it is declared before it.
    Store store;
    std::unique_ptr<slud::Station> station;
    std::unique_ptr<Server> server;
    std::unique_ptr<slu::v1::Station::Stub> stub;
    std::string address;
    std::vector<std::string> startLines;
    // Never set back: GoogleTest builds a new fixture object for each test, so each one chooses
    // its chassis afresh.
    bool chassisChosen = false;
};

}  // namespace slud::test
