// Sessions, reservations and leases: two controllers and a viewer at once,
// a held reservation naming its holder, a lapsed lease putting the unit into
// its stop state, and a client killed in the middle of its batches.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "station_fixture.h"

extern char** environ;

namespace slud::test {
namespace {

TEST_F(StationTest, TwoControllersAndAViewerShareTheUnit) {
    Start();
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    std::string viewer = Open(ROLE_VIEWER, "watcher");

    EXPECT_EQ(Set(alpha, {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(Set(beta, {Entry(2, 0, 2, true)}).status, grpc::StatusCode::OK);
    Answer refused = Set(viewer, {Entry(1, 0, 3, true)});
    EXPECT_EQ(refused.status, grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(refused.reason, REASON_VIEWER);
    EXPECT_EQ(SetOutput(viewer, 0x55).reason, REASON_VIEWER);
    EXPECT_EQ(Reserve(viewer).reason, REASON_VIEWER);

    // Each session sees what both controllers set, and nothing of the viewer's.
    std::vector<std::string> expected = {"1/switch/1", "2/switch/2"};
    EXPECT_EQ(OnElements(Snap(viewer)), expected);
    EXPECT_EQ(OnElements(Snap(alpha)), expected);
    EXPECT_EQ(Units().units(0).sessions(), 3);

    // Closing a session closes nothing for the others.
    SessionRequest close = In(alpha);
    CloseSessionResponse closed;
    EXPECT_EQ(Call(&slu::v1::Station::Stub::CloseSession, close, &closed).status, grpc::StatusCode::OK);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 1, false)}).reason, REASON_UNKNOWN_SESSION);
    EXPECT_EQ(Set(beta, {Entry(1, 0, 4, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(OnElements(Snap(viewer)), (std::vector<std::string>{"1/switch/1", "1/switch/4", "2/switch/2"}));
    EXPECT_EQ(Units().units(0).sessions(), 2);
}

// Two controllers set whole banks over and over while a viewer reads: every
// read sees each batch whole, never part of one.
TEST_F(StationTest, CallsOnOneUnitRunOneAtATimeAndWhole) {
    Start();
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    std::string viewer = Open(ROLE_VIEWER, "watcher");
    // Slot 9 (R4621A): alpha's batches set aux, beta's abus1-row, 32 relays
    // in 4 registers each.
    auto batches = [this](const std::string& session, int bank, int rounds, int* failures) {
        auto client = slu::v1::Station::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
        for (int round = 0; round < rounds; ++round) {
            BankElementsRequest request;
            request.set_session(session);
            for (int e = 1; e <= 32; ++e) *request.add_entries() = Entry(9, bank, e, round % 2 == 0);
            grpc::ClientContext context;
            SetBankElementsResponse response;
            if (!client->SetBankElements(&context, request, &response).ok()) ++*failures;
        }
    };
    int alphaFailures = 0, betaFailures = 0;
    std::thread a(batches, alpha, 0, 21, &alphaFailures);
    std::thread b(batches, beta, 1, 21, &betaFailures);
    int reads = 0;
    std::vector<std::string> torn;
    for (; reads < 30; ++reads) {
        SnapshotResponse snapshot = Snap(viewer);
        for (const auto& bank : snapshot.banks()) {
            if (bank.slot() != 9 || (bank.bank() != 0 && bank.bank() != 1)) continue;
            int on = 0;
            for (bool state : bank.states()) on += state ? 1 : 0;
            if (on != 0 && on != bank.states_size()) torn.push_back(bank.name() + ": " + std::to_string(on) + " of 32");
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(alphaFailures, 0);
    EXPECT_EQ(betaFailures, 0);
    EXPECT_EQ(torn, std::vector<std::string>{}) << "a read saw part of a batch";
    // Both ended with an "on" batch (rounds 0 and 20 are on).
    std::vector<std::string> on = OnElements(Snap(viewer));
    EXPECT_EQ(on.size(), 64u);
}

TEST_F(StationTest, HeldReservationRefusesOtherControllersAndNamesItsHolder) {
    Start();
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string beta = Open(ROLE_CONTROLLER, "beta");

    // Slots 1 and 3: their banks are alpha's, the rest of the unit is anyone's.
    ASSERT_EQ(Reserve(alpha, {3, 1}).status, grpc::StatusCode::OK);
    Answer refused = Set(beta, {Entry(2, 0, 1, true), Entry(3, 0, 1, true)});
    EXPECT_EQ(refused.status, grpc::StatusCode::ABORTED);
    EXPECT_EQ(refused.reason, REASON_RESERVED);
    EXPECT_EQ(refused.error.holder().client(), "alpha");
    EXPECT_EQ(refused.error.holder().session(), 1u);
    EXPECT_NE(refused.message.find("client \"alpha\" (session 1)"), std::string::npos) << refused.message;
    EXPECT_EQ(refused.message.find(alpha), std::string::npos) << "the holder's session id is its secret";
    EXPECT_EQ(Set(beta, {Entry(2, 0, 1, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(SetOutput(beta, 0x0F).status, grpc::StatusCode::OK);
    EXPECT_EQ(Reserve(beta, {1}).reason, REASON_RESERVED);
    EXPECT_EQ(Reserve(beta, {}).reason, REASON_RESERVED);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 5, true), Entry(3, 0, 5, true)}).status, grpc::StatusCode::OK);
    // Nothing of beta's refused batch reached slot 2 or 3.
    EXPECT_EQ(OnElements(Snap(beta)), (std::vector<std::string>{"1/switch/5", "2/switch/1", "3/switch/5"}));

    // The whole unit: the outputs and Reset are alpha's too.
    ASSERT_EQ(Reserve(alpha).status, grpc::StatusCode::OK);
    EXPECT_EQ(SetOutput(beta, 0xF0).reason, REASON_RESERVED);
    ResetResponse reset;
    EXPECT_EQ(Call(&slu::v1::Station::Stub::Reset, In(beta), &reset).reason, REASON_RESERVED);
    ListUnitsResponse units = Units();
    ASSERT_EQ(units.units(0).reservations_size(), 1);
    EXPECT_EQ(units.units(0).reservations(0).holder().client(), "alpha");
    EXPECT_EQ(units.units(0).reservations(0).slots_size(), 0);

    // Released, the unit is anyone's again, left as it was.
    ReleaseResponse released;
    EXPECT_EQ(Call(&slu::v1::Station::Stub::Release, In(alpha), &released).status, grpc::StatusCode::OK);
    EXPECT_EQ(SetOutput(beta, 0xF0).status, grpc::StatusCode::OK);
    EXPECT_EQ(OnElements(Snap(beta)), (std::vector<std::string>{"1/switch/5", "2/switch/1", "3/switch/5"}));

    // Every change asked for is in the audit table, refusals with their sentence.
    std::vector<std::string> rows = Audit("SetBankElements");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "beta|0|unit 0 is reserved by client \"alpha\" (session 1)");
    EXPECT_EQ(rows[1], "beta|0|ok");
    EXPECT_EQ(rows[2], "alpha|0|ok");
    EXPECT_EQ(Audit("Reset"), std::vector<std::string>{"beta|0|unit 0 is reserved by client \"alpha\" (session 1)"});
}

TEST_F(StationTest, UnitsAreServedEachOnItsOwn) {
    Start(StationSetup().Chassis("sim:R1900A,1=R2401A;R1950@3,1=R2402A").Units({0, 1}));
    ListUnitsResponse units = Units();
    ASSERT_EQ(units.units_size(), 2);
    EXPECT_EQ(units.units(1).model(), "R1950");
    EXPECT_EQ(units.units(1).unit_address(), 3);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha", 0);
    std::string beta = Open(ROLE_CONTROLLER, "beta", 1);
    ASSERT_EQ(Reserve(alpha).status, grpc::StatusCode::OK);
    // alpha's reservation of unit 0 is nothing to unit 1.
    EXPECT_EQ(Set(beta, {Entry(1, 0, 12, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 8, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(OnElements(Snap(alpha)), std::vector<std::string>{"1/switch/8"});
    EXPECT_EQ(OnElements(Snap(beta)), std::vector<std::string>{"1/switch/12"});
    int value = 0;
    ASSERT_EQ(SLUSimGetRegister(1, 1, 5, &value), SLU_OK);
    EXPECT_EQ(value, 0x08) << "element 12 of the R2402A is bit 3 of its second switch register";
}

// After a lease lapses the unit is in the stop state, and the next
// controller may take it.
struct StopCase {
    const char* name;
    bool safe;
};

class StopStateTest : public StationTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopStateTest, LapsedLeasePutsTheUnitIntoItsStopState) {
    StationSetup setup = StationSetup().Lease(300);
    if (GetParam().safe) setup.Safe();
    Start(setup);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Reserve(alpha).status, grpc::StatusCode::OK);
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 2, true), Entry(8, 0, 3, true), Entry(9, 1, 4, true)}).status,
              grpc::StatusCode::OK);
    std::vector<std::string> held = {"1/switch/2", "8/aux/3", "9/abus1-row/4"};
    ASSERT_EQ(OnElements(Snap(alpha)), held);

    // alpha renews no more: its reservation lapses, and its session with it.
    ASSERT_TRUE(ReservationsLapse());
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    EXPECT_EQ(OnElements(Snap(beta)), GetParam().safe ? std::vector<std::string>{} : held);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 1, true)}).reason, REASON_UNKNOWN_SESSION);
    EXPECT_EQ(Reserve(beta).status, grpc::StatusCode::OK);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopStateTest, ::testing::Values(StopCase{"Keep", false}, StopCase{"Safe", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(StationTest, SessionsBeyondTheStationsMostAreRefusedUntilOneCloses) {
    Start(StationSetup().MaxSessions(3));
    std::vector<std::string> sessions = {Open(ROLE_VIEWER, "a"), Open(ROLE_VIEWER, "b"), Open(ROLE_CONTROLLER, "c")};
    OpenSessionRequest request;
    request.set_role(ROLE_VIEWER);
    OpenSessionResponse response;
    Answer refused = Call(&slu::v1::Station::Stub::OpenSession, request, &response);
    EXPECT_EQ(refused.status, grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(refused.reason, REASON_TOO_LARGE);
    CloseSessionResponse closed;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::CloseSession, In(sessions[0]), &closed).status, grpc::StatusCode::OK);
    EXPECT_EQ(Call(&slu::v1::Station::Stub::OpenSession, request, &response).status, grpc::StatusCode::OK);
    EXPECT_EQ(Set(sessions[2], {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
}

TEST_F(StationTest, RenewKeepsAReservationPastItsLease) {
    Start(StationSetup().Lease(300).Safe());
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    ASSERT_EQ(Reserve(alpha).status, grpc::StatusCode::OK);
    // Renewed at a tenth of the lease, for four leases' time.
    for (int i = 0; i < 40; ++i) {
        RenewResponse renewed;
        ASSERT_EQ(Call(&slu::v1::Station::Stub::Renew, In(alpha), &renewed).status, grpc::StatusCode::OK);
        RenewResponse kept;
        ASSERT_EQ(Call(&slu::v1::Station::Stub::Renew, In(beta), &kept).status, grpc::StatusCode::OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(SetOutput(beta, 1).reason, REASON_RESERVED);
}

// Runs slud-call toggle against the station: reserves the unit and sets
// every element on, then off, batch after batch.
class KilledClientTest : public StationTest {
protected:
    pid_t Spawn(int* out) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string program = SLUD_CALL_PATH;
        std::vector<std::string> args = {program, "--connect", address, "--client", "toggler", "toggle", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        *out = pipeFds[0];
        return pid;
    }
};

TEST_F(KilledClientTest, ClientKilledMidCallLeavesNoHalfBatchAndItsLeaseLapsesToTheStopState) {
    Start(StationSetup().Lease(300).Safe());
    int out = -1;
    pid_t child = Spawn(&out);
    ASSERT_GT(child, 0);
    // Killed while its batches follow each other, one most likely in the
    // station's hands.
    FILE* lines = fdopen(out, "r");
    char line[256];
    int batches = 0;
    while (batches < 5 && std::fgets(line, sizeof line, lines) != nullptr)
        if (std::strncmp(line, "batch ", 6) == 0) ++batches;
    ASSERT_EQ(batches, 5) << "slud-call toggle ended early";
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);

    // The viewer's snapshot waits for the batch in progress: every element
    // is on, or every one is off.
    std::string viewer = Open(ROLE_VIEWER, "watcher");
    SnapshotResponse snapshot = Snap(viewer);
    int on = 0, all = 0;
    for (const auto& b : snapshot.banks())
        for (bool s : b.states()) {
            on += s ? 1 : 0;
            ++all;
        }
    EXPECT_GT(all, 100);
    EXPECT_TRUE(on == 0 || on == all) << on << " of " << all << " elements on: a half-done batch";

    ASSERT_TRUE(ReservationsLapse());
    EXPECT_EQ(OnElements(Snap(Open(ROLE_VIEWER, "later"))), std::vector<std::string>{});
    // The hardware agrees: slot 1's switches and power switches are off.
    EXPECT_EQ(SLUSimGetRegister(0, 1, 4, &on), SLU_OK);
    EXPECT_EQ(on, 0);
}

}  // namespace
}  // namespace slud::test
