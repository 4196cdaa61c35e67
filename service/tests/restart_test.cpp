// A station started again takes its units over from the store's record,
// read-backs as they were; a chassis changed meanwhile is listed as changed
// and served only after a reset. In process, and with slud itself killed
// and started again on a file-backed simulated chassis.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "station_fixture.h"

// Checks what outlives a run of the station, at two levels. RestartTest stops and starts a station
// inside the test process and alters the simulated chassis between runs; SludProcessTest spawns
// the slud program, ends it with a signal and starts it again on the same chassis file, database
// and socket. The tests share a pattern: change something through a session, end the run, start
// again, and compare snapshots, sessions or counts with those from before. State passes between
// runs only through the database and the chassis, so one run must be over before the chassis is
// altered or the next run starts.
extern char** environ;

namespace slud::test {
namespace {

// Looks for part anywhere within a line, so a test depends on a few words of a start line and not
// on its full wording. An empty list gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Snapshots are compared as whole texts, so a difference in any field they print fails a test, not
// only one in the elements.
class RestartTest : public StationTest {
protected:
    // What the station holds of unit 0, as one text.
    std::string Held(const std::string& session) { return Snap(session).ShortDebugString(); }
};

TEST_F(RestartTest, StationStartedAgainTakesTheUnitOverFromItsRecord) {
    Start(StationSetup(), false);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 2, true), Entry(7, 0, 16, true), Entry(9, 3, 12, true)}).status,
              grpc::StatusCode::OK);
    ASSERT_EQ(SetOutput(alpha, 0x5A).status, grpc::StatusCode::OK);
    SetDacRequest dac;
    dac.set_session(alpha);
    dac.set_dac(2);
    dac.set_volts(-3.25);
    DacResponse dacSet;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::SetDac, dac, &dacSet).status, grpc::StatusCode::OK);
    // Taken while the first station still runs. The text must match exactly later, although a
    // different session asks for it.
    std::string before = Held(alpha);
    StopStation();

    Start(StationSetup(), false);
    EXPECT_TRUE(Contains(startLines, "taken over")) << ::testing::PrintToString(startLines);
    EXPECT_EQ(Units().units(0).state(), UNIT_STATE_READY);
    std::string viewer = Open(ROLE_VIEWER, "after");
    EXPECT_EQ(Held(viewer), before);
}

TEST_F(RestartTest, SessionsAndReservationsGoOnAfterARestart) {
    Start(StationSetup(), false);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string viewer = Open(ROLE_VIEWER, "watcher");
    ASSERT_EQ(Reserve(alpha, {1}).status, grpc::StatusCode::OK);
    StopStation();

    // The ids are the clients' secrets: the database holds none of them,
    // in any of its files.
    for (const char* file : {"/slud.db", "/slud.db-wal"}) {
        // The second file is SQLite's write-ahead log, which can hold rows not yet moved into the
        // database. SQLite removes it when the last connection closes in order; a file that is
        // absent reads as empty here.
        std::ifstream in(dir.Path() + file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(alpha), std::string::npos) << file;
        EXPECT_EQ(bytes.find(viewer), std::string::npos) << file;
    }

    Start(StationSetup(), false);
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    // alpha has made no call since the restart, so the refusal shows that its reservation of slot
    // 1 came back from the record and did not wait for alpha to return.
    Answer refused = Set(beta, {Entry(1, 0, 1, true)});
    EXPECT_EQ(refused.reason, REASON_RESERVED);
    EXPECT_EQ(refused.error.holder().client(), "alpha");
    EXPECT_EQ(refused.error.holder().session(), 1u);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
    EXPECT_EQ(Set(viewer, {Entry(1, 0, 2, true)}).reason, REASON_VIEWER);
    // Numbers count over both runs: alpha is 1, watcher 2, beta 3 and this session 4. Had they
    // begun again at the restart, beta would be 1 and this one 2, and number 1 would no longer
    // tell alpha from beta.
    OpenSessionResponse numbered;
    grpc::ClientContext context;
    OpenSessionRequest request;
    request.set_role(ROLE_VIEWER);
    ASSERT_TRUE(stub->OpenSession(&context, request, &numbered).ok());
    EXPECT_EQ(numbered.number(), 4u) << "numbers go on from the last run's";

    // Closed, a session stays closed across the next restart.
    CloseSessionResponse closed;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::CloseSession, In(alpha), &closed).status, grpc::StatusCode::OK);
    StopStation();
    Start(StationSetup(), false);
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 3, true)}).reason, REASON_UNKNOWN_SESSION);
    // alpha never released slot 1: the reservation ended with its session, and the restart must
    // not bring it back.
    EXPECT_EQ(Units().units(0).reservations_size(), 0);
}

TEST_F(RestartTest, ChassisChangedMeanwhileIsReportedAndServedOnlyAfterAReset) {
    Start(StationSetup(), false);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 2, true)}).status, grpc::StatusCode::OK);
    StopStation();
    // Another card in slot 1: an R2402A where the R2401A was.
    ASSERT_EQ(SLUSimSetRegister(0, 1, 0, 2), SLU_OK);

    Start(StationSetup(), false);
    ListUnitsResponse units = Units();
    EXPECT_EQ(units.units(0).state(), UNIT_STATE_CHANGED);
    EXPECT_NE(units.units(0).reason().find("SLU_ERR_CHASSIS_CHANGED"), std::string::npos) << units.units(0).reason();
    EXPECT_TRUE(Contains(startLines, "changed since its record")) << ::testing::PrintToString(startLines);
    std::string operatorSession = Open(ROLE_CONTROLLER, "operator");
    // Switching an element off is refused like switching one on; a changed unit makes no exception
    // for it.
    Answer refused = Set(operatorSession, {Entry(1, 0, 2, false)});
    EXPECT_EQ(refused.status, grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(refused.reason, REASON_UNIT_CHANGED);
    // Reads of the unit are refused as well as changes, while ListUnits and OpenSession still
    // answer, so a client can learn the reason and get the session it needs for the reset.
    SnapshotResponse snapshot;
    EXPECT_EQ(Call(&slu::v1::Station::Stub::Snapshot, In(operatorSession), &snapshot).reason, REASON_UNIT_CHANGED);
    std::string viewer = Open(ROLE_VIEWER, "viewer");
    ResetResponse reset;
    // The role is what refuses the viewer, not the changed unit. This has to come before the
    // controller's Reset, after which the unit is no longer changed.
    EXPECT_EQ(Call(&slu::v1::Station::Stub::Reset, In(viewer), &reset).reason, REASON_VIEWER);

    ASSERT_EQ(Call(&slu::v1::Station::Stub::Reset, In(operatorSession), &reset).status, grpc::StatusCode::OK);
    EXPECT_EQ(reset.unit().state(), UNIT_STATE_READY);
    DescribeUnitResponse described;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::DescribeUnit, In(operatorSession), &described).status,
              grpc::StatusCode::OK);
    // 2 is the value written to register 0 of slot 1 while the station was down, so the
    // description follows the card now in the slot and not the old record.
    EXPECT_EQ(described.slots(0).card_id(), 2);
    EXPECT_EQ(Set(operatorSession, {Entry(1, 0, 16, true)}).status, grpc::StatusCode::OK);
}

// slud as a station runs it, killed with SIGKILL and started again.
class SludProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        simFile = dir.Path() + "/chassis.sim";
        // A socket in the test's own directory needs no free port, and each run of slud can listen
        // at the same address.
        address = "unix:" + dir.Path() + "/slud.sock";
    }
    // Also runs when an ASSERT ended the test early, so no slud is left behind. The check on pid
    // matters: it is -1 when nothing runs, and kill with -1 would signal every process this user
    // may signal.
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // One test points this process's library at the chassis file; later tests in the same
        // process need the plain simulation again.
        SLUSetBackend("sim");
    }

    // Starts slud; true once it answers ListUnits.
    bool StartSlud(const std::vector<std::string>& environment = {}, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {SLUD_PATH, "--sim-file", simFile, "--db", dir.Path() + "/slud.db",
                                         "--listen", address, "--unit", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        // argv points into the strings of args, so args must be complete by now: a later insert
        // could move the strings and leave the pointers dangling. The same holds for envp and env
        // below. Both arrays end with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The test's own settings go in first, then the inherited environment without SLU_TRACE
        // and SLU_BACKEND, so the shell that runs the tests cannot choose the trace or the
        // backend. The 10 and 12 below are the lengths of those prefixes, equals sign included.
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "SLU_TRACE=", 10) != 0 && std::strncmp(*e, "SLU_BACKEND=", 12) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends slud's standard error to a file opened for appending, so Log() returns the output
        // of every run in the test, not just the last.
        posix_spawn_file_actions_addopen(&actions, 2, (dir.Path() + "/slud.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        int rc = posix_spawn(&pid, SLUD_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        // Gives up after 300 tries: about 6 s if each fails at once and only the 20 ms sleeps
        // count, about 36 s if each also uses up its 100 ms deadline.
        for (int i = 0; i < 300; ++i) {
            // A channel per try: one that failed to connect waits out its backoff.
            stub = slu::v1::Station::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
            ListUnitsResponse response;
            if (stub->ListUnits(&context, ListUnitsRequest(), &response).ok()) {
                // Keeps the answer of the successful try, so units tells how slud found its units
                // at this start; it is not refreshed later.
                units = response;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Returns only once the process is gone, so the next start does not meet the old one on the
    // same database and socket. exitStatus is the raw wait status, to be read with WIFEXITED and
    // WEXITSTATUS. Setting pid to -1 tells TearDown that nothing is left to kill.
    void KillSlud(int signal = SIGKILL) {
        kill(pid, signal);
        waitpid(pid, &exitStatus, 0);
        pid = -1;
    }
    std::string Log() const {
        std::ifstream in(dir.Path() + "/slud.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A function that returns a value cannot use ASSERT, so a failed open is recorded and the id
    // returned is empty.
    std::string Session(Role role) {
        grpc::ClientContext context;
        OpenSessionRequest request;
        request.set_role(role);
        request.set_client("restart");
        OpenSessionResponse response;
        EXPECT_TRUE(stub->OpenSession(&context, request, &response).ok());
        return response.session();
    }
    Answer Set(const std::string& session, const std::vector<BankEntry>& entries) {
        grpc::ClientContext context;
        BankElementsRequest request;
        request.set_session(session);
        for (const auto& e : entries) *request.add_entries() = e;
        SetBankElementsResponse response;
        return AnswerOf(stub->SetBankElements(&context, request, &response));
    }
    std::string Held(const std::string& session) {
        grpc::ClientContext context;
        SessionRequest request;
        request.set_session(session);
        SnapshotResponse response;
        EXPECT_TRUE(stub->Snapshot(&context, request, &response).ok());
        return response.ShortDebugString();
    }

    // Cycles of one element, from GetCounts.
    int64_t Cycles(const std::string& session, int slot, int bank, int element) {
        grpc::ClientContext context;
        SessionRequest request;
        request.set_session(session);
        GetCountsResponse response;
        EXPECT_TRUE(stub->GetCounts(&context, request, &response).ok());
        for (const auto& e : response.elements())
            if (e.slot() == slot && e.bank() == bank && e.element() == element) return e.cycles();
        // An element missing from the answer is a failure and not a count of zero: those never
        // switched are expected in the list with 0 cycles.
        ADD_FAILURE() << "no element " << slot << "/" << bank << "/" << element;
        return -1;
    }
    // Turns an element on and off, times times.
    void Cycle(const std::string& session, int slot, int bank, int element, int times) {
        // On and off together make one cycle, so times 3 means six calls and a count of 3. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(Set(session, {Entry(slot, bank, element, true)}).status, grpc::StatusCode::OK);
            ASSERT_EQ(Set(session, {Entry(slot, bank, element, false)}).status, grpc::StatusCode::OK);
        }
    }

    TempDir dir;
    std::string simFile;
    std::string address;
    pid_t pid = -1;
    int exitStatus = 0;
    std::unique_ptr<slu::v1::Station::Stub> stub;
    ListUnitsResponse units;
};

TEST_F(SludProcessTest, KilledAndStartedAgainTakesTheUnitOverWithoutAWrite) {
    ASSERT_TRUE(StartSlud()) << Log();
    std::string alpha = Session(ROLE_CONTROLLER);
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 2, true), Entry(9, 1, 7, true)}).status, grpc::StatusCode::OK);
    std::string before = Held(alpha);
    KillSlud();

    std::string trace = dir.Path() + "/trace.log";
    // Only this second run is traced, so the writes of the first cannot appear in the file.
    ASSERT_TRUE(StartSlud({"SLU_TRACE=" + trace})) << Log();
    ASSERT_EQ(units.units(0).state(), UNIT_STATE_READY) << units.units(0).reason();
    EXPECT_EQ(Held(Session(ROLE_VIEWER)), before);
    // SIGTERM lets slud end in order, which gives an exit code to check. The trace then covers the
    // start, the viewer's snapshot and the stop, none of which may write.
    KillSlud(SIGTERM);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << Log();
    std::ifstream in(trace);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        // NUL bytes are taken out before the test for an empty line, so a stretch of nothing but
        // NULs is not counted as a traced access.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (line.empty()) continue;
        ++lines;
        EXPECT_EQ(line.find("] write"), std::string::npos) << line;
    }
    // Guards the loop above, which would find no write in a missing or empty trace either.
    EXPECT_GT(lines, 0) << "the take-over's reads were not traced";

    // Another card in slot 1, put there by another process on the same file.
    ASSERT_EQ(SLUSetBackend(("sim:file=" + simFile).c_str()), SLU_OK);
    ASSERT_EQ(SLUSimSetRegister(0, 1, 0, 2), SLU_OK);
    // Back to the plain simulation before slud starts, so this process no longer works on the
    // chassis file while slud uses it.
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    ASSERT_TRUE(StartSlud()) << Log();
    EXPECT_EQ(units.units(0).state(), UNIT_STATE_CHANGED);
    EXPECT_FALSE(units.units(0).reason().empty());
    EXPECT_EQ(Set(Session(ROLE_CONTROLLER), {Entry(1, 0, 2, false)}).reason, REASON_UNIT_CHANGED);
    KillSlud(SIGINT);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << Log();

    // slud --reset brings the unit up afresh: the new card, every element off.
    ASSERT_TRUE(StartSlud({}, {"--reset"})) << Log();
    EXPECT_EQ(units.units(0).state(), UNIT_STATE_READY) << units.units(0).reason();
    std::string operatorSession = Session(ROLE_CONTROLLER);
    // The snapshot's text prints "states: true" for an element that is on, so its absence means
    // that all are off.
    EXPECT_EQ(Held(operatorSession).find("states: true"), std::string::npos) << Held(operatorSession);
    EXPECT_EQ(Set(operatorSession, {Entry(1, 0, 16, true)}).status, grpc::StatusCode::OK) << "slot 1 holds the R2402A";
}

// The counts reach the database within a second of a change: a slud killed
// 1.5 s after its last change, and started again, has every cycle.
TEST_F(SludProcessTest, KilledAndStartedAgainKeepsTheElementCounts) {
    // Under a station file of the default simulated chassis, by slud's options.
    std::string station = dir.Path() + "/station.toml";
    std::ofstream(station) << "[unit]\nmodel = \"R1900A\"\n[slots]\n1 = \"R2401A\"\n2 = \"R2402A\"\n"
                              "3 = \"R2403A\"\n4 = \"R2404B\"\n5 = \"M5522A\"\n6 = \"M5523A\"\n7 = \"M5521A\"\n"
                              "8 = \"R4620A\"\n9 = \"R4621A\"\n10 = \"W3301A\"\n11 = \"W3302\"\n12 = \"W3303\"\n"
                              "13 = \"R4610A\"\n14 = \"R4611A\"\n[names]\nVBAT_LOAD = \"1/switch/5\"\n";
    const std::vector<std::string> options = {"--station", station, "--station-name", "bench-7"};
    ASSERT_TRUE(StartSlud({}, options)) << Log();
    EXPECT_EQ(units.station_file(), station);
    EXPECT_EQ(units.station(), "bench-7");
    // The count in the text comes from the [names] table above, which has the single entry
    // VBAT_LOAD; another name there changes this line too.
    EXPECT_NE(units.station_info().find("1 name"), std::string::npos) << units.station_info();
    std::string alpha = Session(ROLE_CONTROLLER);
    // The two elements get different counts, 3 and 1, so counts restored to the wrong element
    // would show.
    Cycle(alpha, 1, 0, 2, 3);
    Cycle(alpha, 9, 1, 7, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    KillSlud();

    ASSERT_TRUE(StartSlud({}, options)) << Log();
    alpha = Session(ROLE_CONTROLLER);
    EXPECT_EQ(Cycles(alpha, 1, 0, 2), 3);
    EXPECT_EQ(Cycles(alpha, 9, 1, 7), 1);
    EXPECT_EQ(Cycles(alpha, 1, 0, 3), 0);
    // Stopped at once after a change, slud writes the counts as it stops.
    Cycle(alpha, 1, 0, 2, 2);
    KillSlud(SIGTERM);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << Log();
    ASSERT_TRUE(StartSlud({}, options)) << Log();
    // 3 cycles from the first run and 2 from the second make 5. Had the second run counted from
    // zero, or its last changes been lost, this would be 2 or 3.
    EXPECT_EQ(Cycles(Session(ROLE_VIEWER), 1, 0, 2), 5);
}

}  // namespace
}  // namespace slud::test
