// slud under a station file: names and routes set the hardware as they do in
// process, the rules refuse through slud as the library does, a bypass is
// audited, a lapsed lease leaves the file's stop state, states saved through
// slud outlive it, and element counts add up across restarts.
#include <fstream>

#include "station_fixture.h"

namespace slud::test {
namespace {

// The default simulated chassis, named.
constexpr const char kStation[] = R"(stop = "parked"

[unit]
model = "R1900A"
address = 0

[slots]
1 = "R2401A"
2 = "R2402A"
3 = "R2403A"
4 = "R2404B"
5 = "M5522A"
6 = "M5523A"
7 = "M5521A"
8 = "R4620A"
9 = "R4621A"
10 = "W3301A"
11 = "W3302"
12 = "W3303"
13 = "R4610A"
14 = "R4611A"

[names]
VBAT_LOAD = "1/switch/5"
GND_LOAD = "1/switch/6"
SUPPLY_A = "1/power/1"
SUPPLY_B = "1/power/2"
DMM_HI = "13/abus1-row/17"
DMM_LO = "13/abus2-row/18"
SCOPE_HI = "13/abus1-row/20"
DMM_INST = "13/abus1-instbus/1"

[groups]
LOADS = ["VBAT_LOAD", "GND_LOAD"]

[routes]
DMM_TO_VBAT = ["DMM_HI", "DMM_LO", "DMM_INST"]

[rules.no-supply-short]
never = ["VBAT_LOAD", "GND_LOAD"]

[rules.one-probe-on-abus1]
exclusive = ["DMM_HI", "SCOPE_HI"]
max = 1

[rules.supply-swap]
break = ["SUPPLY_A"]
make = ["SUPPLY_B"]

[states.measure-vbat]
on = ["VBAT_LOAD", "DMM_TO_VBAT"]

[states.parked]
on = ["GND_LOAD"]

[life]
R2401A = 1e7
R4610A = 1e8
)";

// A named call, as a step of a sequence: set a name on or off, or connect
// or disconnect a route.
struct Step {
    enum Kind { kSet, kConnect, kDisconnect } kind;
    const char* name;
    // Read for kSet steps alone. A connect or disconnect step carries a value here that Named
    // never sends.
    bool state;
};

// Named, Restore and Save hand back the Answer, so a test can check a refusal as well as a
// success. SimBanks, SimBanksHere and Counts expect success themselves and return text or a map to
// compare.
class StationFileTest : public StationTest {
protected:
    std::string File() {
        std::string path = dir.Path() + "/station.toml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path reaches a reader. A second call in the same test writes the
        // same text to the same path, so a restart sees an unchanged file.
        std::ofstream(path) << kStation;
        return path;
    }
    // Returned by value, so a test can chain a further setter, as in Named().Lease(300), without
    // touching another test's setup.
    StationSetup Named() { return StationSetup().StationFile(File()); }

    // One entry point for the three kinds of step. The bypass list goes out with kSet steps alone;
    // for a route step it is dropped. writes is taken from the response even after a refusal, when
    // the response still holds its default of 0.
    Answer Named(const std::string& session, const Step& step, int* writes = nullptr,
                 const std::vector<std::string>& bypass = {}) {
        NamedWritesResponse response;
        Answer answer;
        if (step.kind == Step::kSet) {
            SetNamedRequest request;
            request.set_session(session);
            request.set_name(step.name);
            request.set_state(step.state);
            for (const auto& rule : bypass) request.add_bypass(rule);
            answer = Call(&slu::v1::Station::Stub::SetNamed, request, &response);
        } else {
            RouteRequest request;
            request.set_session(session);
            request.set_route(step.name);
            answer = Call(step.kind == Step::kConnect ? &slu::v1::Station::Stub::ConnectRoute
                                                      : &slu::v1::Station::Stub::DisconnectRoute,
                          request, &response);
        }
        if (writes != nullptr) *writes = response.writes();
        return answer;
    }
    // The simulated banks of slots 1 and 13, as the station's SimView shows them.
    std::string SimBanks(const std::string& session) {
        SimViewRequest request;
        request.set_session(session);
        // Each name in kStation lies in slot 1 or slot 13, so these two cards show whatever a
        // named step can change. The slots must stay in the order SimBanksHere uses, because the
        // two texts are compared as whole strings.
        request.add_bank_slots(1);
        request.add_bank_slots(13);
        SimViewResponse response;
        Answer answer = Call(&slu::v1::Station::Stub::SimView, request, &response);
        EXPECT_EQ(answer.status, grpc::StatusCode::OK) << answer.message;
        std::string text;
        for (const auto& bank : response.banks()) {
            // One word per bank: slot, bank name and a digit per element. A four-element bank x in
            // slot 1 with its third element on becomes "1/x:0010 ". SimBanksHere must build
            // exactly the same form.
            text += std::to_string(bank.slot()) + "/" + bank.name() + ":";
            for (bool on : bank.states()) text += on ? '1' : '0';
            text += ' ';
        }
        return text;
    }
    // The same, read from the simulator in this process.
    static std::string SimBanksHere() {
        std::string text;
        for (int slot : {1, 13}) {
            std::vector<SLUSimBank> banks(32);
            banks[0].size = sizeof(SLUSimBank);
            int count = 0;
            EXPECT_EQ(SLUSimGetBanks(0, slot, banks.data(), 32, &count), SLU_OK);
            // Capped at the size of the array, so a larger count cannot lead the loop past the 32
            // entries. The inner loop has the same guard for a bank's elements.
            for (int b = 0; b < std::min(count, 32); ++b) {
                text += std::to_string(slot) + "/" + banks[b].name + ":";
                for (int e = 0; e < std::min(banks[b].elements, SLU_SIM_BANK_MAX_ELEMENTS); ++e)
                    text += banks[b].state[e] ? '1' : '0';
                text += ' ';
            }
        }
        return text;
    }
    // Every element's cycles, "slot/bank/element" to cycles, from GetCounts.
    std::map<std::string, int64_t> Counts(const std::string& session, GetCountsResponse* all = nullptr) {
        GetCountsResponse response;
        Answer answer = Call(&slu::v1::Station::Stub::GetCounts, In(session), &response);
        EXPECT_EQ(answer.status, grpc::StatusCode::OK) << answer.message;
        // Keyed by the bank's number rather than its name, as in "1/0/2", to match the keys the
        // counts test builds from a BankEntry.
        std::map<std::string, int64_t> counts;
        for (const auto& e : response.elements())
            counts[std::to_string(e.slot()) + "/" + std::to_string(e.bank()) + "/" + std::to_string(e.element())] =
                e.cycles();
        // For tests that also need the station's name, the rated life or the used share, which the
        // map leaves out.
        if (all != nullptr) *all = response;
        return counts;
    }
    // Takes the stub's method as an argument, so it fits a call that turns a StateRequest into a
    // RestoreStateResponse. Save cannot go through it, since its response is of another type.
    Answer State(grpc::Status (slu::v1::Station::Stub::*method)(grpc::ClientContext*, const StateRequest&,
                                                                 RestoreStateResponse*),
                 const std::string& session, const std::string& name, RestoreStateResponse* response) {
        StateRequest request;
        request.set_session(session);
        request.set_name(name);
        return Call(method, request, response);
    }
    Answer Restore(const std::string& session, const std::string& name, RestoreStateResponse* response) {
        return State(&slu::v1::Station::Stub::RestoreState, session, name, response);
    }
    Answer Save(const std::string& session, const std::string& name) {
        StateRequest request;
        request.set_session(session);
        request.set_name(name);
        SaveStateResponse response;
        return Call(&slu::v1::Station::Stub::SaveState, request, &response);
    }
};

// Runs one list of steps twice, first through slud and then by direct library calls, and compares
// the final banks and the writes of each step. Equal banks alone would not show a step that wrote
// more than it had to.
TEST_F(StationFileTest, NamesAndRoutesSetTheSameHardwareAsInProcess) {
    // The order keeps within the file's rules: GND_LOAD and SCOPE_HI are never switched on, and
    // SUPPLY_A goes off before SUPPLY_B comes on. DMM_HI comes on after the route is disconnected,
    // which leaves the route partly on for the GetNamed check.
    const Step steps[] = {
        {Step::kConnect, "DMM_TO_VBAT", true}, {Step::kSet, "VBAT_LOAD", true}, {Step::kSet, "SUPPLY_A", true},
        {Step::kSet, "SUPPLY_A", false},       {Step::kSet, "SUPPLY_B", true},  {Step::kDisconnect, "DMM_TO_VBAT", false},
        {Step::kSet, "DMM_HI", true},          {Step::kSet, "LOADS", false},
    };
    Start(Named());
    ListUnitsResponse units = Units();
    EXPECT_EQ(units.station_file(), dir.Path() + "/station.toml");
    EXPECT_NE(units.station_info().find("station.toml"), std::string::npos) << units.station_info();
    EXPECT_EQ(units.station(), "test-station");
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::vector<int> writesThrough;
    for (const Step& step : steps) {
        int writes = -1;
        Answer answer = Named(alpha, step, &writes);
        ASSERT_EQ(answer.status, grpc::StatusCode::OK) << step.name << ": " << answer.message;
        writesThrough.push_back(writes);
    }
    // Taken before StopStation, since SimView needs a live session.
    std::string through = SimBanks(alpha);
    NameRequest name;
    name.set_session(alpha);
    name.set_name("DMM_TO_VBAT");
    GetNamedResponse named;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::GetNamed, name, &named).status, grpc::StatusCode::OK);
    // count is the number of elements the route stands for and on is how many of them are on. The
    // disconnect turned all three off and the seventh step turned DMM_HI back on, hence 3 and 1.
    EXPECT_EQ(named.count(), 3);
    EXPECT_EQ(named.on(), 1) << "DMM_HI is on again";
    ResolveNameResponse resolved;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::ResolveName, name, &resolved).status, grpc::StatusCode::OK);
    ASSERT_EQ(resolved.entries_size(), 3);
    EXPECT_EQ(resolved.entries(0).slot(), 13);
    EXPECT_TRUE(resolved.entries(0).state());
    // The station runs in this same process, so it has to let go of unit 0 before InitSLU opens
    // that unit below.
    StopStation();

    // The same steps in this process, on a fresh simulated chassis.
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = 0;
    // No station file is given to the library in this half, yet the steps use the file's names.
    // They resolve because the station set during the served run stays in force in this process
    // until SLUSetStation(nullptr), which TearDown calls.
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    std::vector<int> writesHere;
    for (const Step& step : steps) {
        // Starts at -1 so that a call that fails to fill it in cannot pass for one that wrote
        // nothing.
        int writes = -1;
        int rc = step.kind == Step::kSet       ? ::SetNamed(unit, step.name, step.state ? 1 : 0, &writes)
                 : step.kind == Step::kConnect ? ::ConnectRoute(unit, step.name, &writes)
                                               : ::DisconnectRoute(unit, step.name, &writes);
        EXPECT_EQ(rc, SLU_OK) << step.name;
        writesHere.push_back(writes);
    }
    EXPECT_EQ(SimBanksHere(), through);
    // Compared step by step: a difference at one index points at the step with the same index.
    EXPECT_EQ(writesHere, writesThrough);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

// A bad file does not keep the service from starting. The unit is listed as failed with the
// library's error as its reason and a session can still be opened, but setting an element and
// resetting are both refused.
TEST_F(StationFileTest, StationFileThatCannotBeReadServesNoUnit) {
    std::string path = dir.Path() + "/broken.toml";
    // The unknown bank "nowhere" stands on the fourth line: [unit], model, [names], X. That is
    // where the "broken.toml:4" expected below comes from.
    std::ofstream(path) << "[unit]\nmodel = \"R1900A\"\n[names]\nX = \"1/nowhere/1\"\n";
    Start(StationSetup().StationFile(path));
    ListUnitsResponse units = Units();
    ASSERT_EQ(units.units_size(), 1);
    EXPECT_EQ(units.units(0).state(), UNIT_STATE_FAILED);
    EXPECT_NE(units.units(0).reason().find("SLU_ERR_STATION_FILE"), std::string::npos) << units.units(0).reason();
    EXPECT_NE(units.units(0).reason().find("broken.toml:4"), std::string::npos) << units.units(0).reason();
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    EXPECT_EQ(Set(alpha, {Entry(1, 0, 1, true)}).reason, REASON_UNIT_CHANGED);
    ResetResponse reset;
    EXPECT_EQ(Call(&slu::v1::Station::Stub::Reset, In(alpha), &reset).status, grpc::StatusCode::UNAVAILABLE);
}

// Asks for the same forbidden change in four ways, by name and by element, as a real call and as a
// dry run, and expects the same error from each. The simulated banks are compared before and after
// to show that no call reached the hardware.
TEST_F(StationFileTest, RuleRefusalSendsNothingAndCarriesTheRulesDetail) {
    Start(Named());
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string viewer = Open(ROLE_VIEWER, "viewer");
    ASSERT_EQ(Named(alpha, {Step::kSet, "VBAT_LOAD", true}).status, grpc::StatusCode::OK);
    // Taken with VBAT_LOAD already on, so equal text later shows both that GND_LOAD stayed off and
    // that VBAT_LOAD was not dropped to make room for it.
    std::string before = SimBanks(alpha);

    NameRequest name;
    name.set_session(alpha);
    name.set_name("GND_LOAD");
    ResolveNameResponse gnd;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::ResolveName, name, &gnd).status, grpc::StatusCode::OK);
    ASSERT_EQ(gnd.entries_size(), 1);
    // GND_LOAD as a plain slot, bank and element. Sending it through SetBankElements shows that
    // the rule holds for the element itself, not just for its name. The state is set on this copy,
    // whatever value it was resolved with.
    BankEntry on = gnd.entries(0);
    on.set_state(true);

    // The change, and the dry runs a viewer may make, each refused alike.
    int writes = -1;
    Answer named = Named(alpha, {Step::kSet, "GND_LOAD", true}, &writes);
    Answer bank = Set(alpha, {on});
    SetNamedRequest can;
    can.set_session(viewer);
    can.set_name("GND_LOAD");
    can.set_state(true);
    CanSetResponse passed;
    Answer canNamed = Call(&slu::v1::Station::Stub::CanSetNamed, can, &passed);
    BankElementsRequest canBank;
    canBank.set_session(viewer);
    *canBank.add_entries() = on;
    Answer canElements = Call(&slu::v1::Station::Stub::CanSetBankElements, canBank, &passed);
    for (const Answer* answer : {&named, &bank, &canNamed, &canElements}) {
        EXPECT_EQ(answer->code, SLU_ERR_RULE) << answer->message;
        EXPECT_EQ(answer->reason, REASON_LIBRARY);
        EXPECT_EQ(answer->error.name(), "SLU_ERR_RULE");
        EXPECT_EQ(answer->error.text(), SLUErrorText(SLU_ERR_RULE));
        EXPECT_NE(answer->error.detail().find("no-supply-short"), std::string::npos) << answer->error.detail();
    }
    // writes began at -1, so 0 is the value the refused call reported, not one left over.
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(SimBanks(alpha), before) << "nothing was sent";
    std::vector<std::string> audit = Audit("SetNamed");
    // The two rows are VBAT_LOAD's change and the refused GND_LOAD. The other calls are not
    // counted, because Audit matches the call's name exactly and they are SetBankElements and the
    // CanSet calls.
    ASSERT_EQ(audit.size(), 2u);
    // rfind with position 0 matches at the start of the string only, so this checks the client and
    // the result code and leaves the wording of the outcome open.
    EXPECT_EQ(audit[1].rfind("alpha|" + std::to_string(SLU_ERR_RULE) + "|", 0), 0u) << audit[1];

    // A dry run that passes, and one of a name the file lacks.
    can.set_name("SCOPE_HI");
    // DMM_HI is off, so SCOPE_HI would be the one element on in one-probe-on-abus1, which is
    // within its max of 1.
    EXPECT_EQ(Call(&slu::v1::Station::Stub::CanSetNamed, can, &passed).status, grpc::StatusCode::OK);
    can.set_name("NO_SUCH_NAME");
    EXPECT_EQ(Call(&slu::v1::Station::Stub::CanSetNamed, can, &passed).code, SLU_ERR_UNKNOWN_NAME);
    EXPECT_EQ(SimBanks(alpha), before);
}

// Each call carries its own bypass list, so the rule has to be named again for the bank call after
// the call by name. The audit rows are then checked for the rules each call lifted.
TEST_F(StationFileTest, BypassLiftsTheNamedRulesForOneCallAndIsAudited) {
    Start(Named());
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Named(alpha, {Step::kSet, "VBAT_LOAD", true}).status, grpc::StatusCode::OK);
    NameRequest name;
    name.set_session(alpha);
    name.set_name("GND_LOAD");
    ResolveNameResponse gnd;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::ResolveName, name, &gnd).status, grpc::StatusCode::OK);
    ASSERT_EQ(gnd.entries_size(), 1);

    // GND_LOAD on with the rule lifted, by name and by bank; off between.
    Answer byName = Named(alpha, {Step::kSet, "GND_LOAD", true}, nullptr, {"no-supply-short"});
    EXPECT_EQ(byName.status, grpc::StatusCode::OK) << byName.message;
    // Needs no bypass, since it leaves VBAT_LOAD on alone. It also gives the bank call below a
    // real change to make; with GND_LOAD still on, the check that writes is above 0 could fail.
    ASSERT_EQ(Named(alpha, {Step::kSet, "GND_LOAD", false}).status, grpc::StatusCode::OK);
    BankElementsRequest bank;
    bank.set_session(alpha);
    *bank.add_entries() = gnd.entries(0);
    bank.mutable_entries(0)->set_state(true);
    bank.add_bypass("no-supply-short");
    // supply-swap has no part in this change. It is named to show that the audit row lists the
    // rules the call asked to lift, joined by a comma.
    bank.add_bypass("supply-swap");
    SetBankElementsResponse set;
    Answer byBank = Call(&slu::v1::Station::Stub::SetBankElements, bank, &set);
    EXPECT_EQ(byBank.status, grpc::StatusCode::OK) << byBank.message;
    EXPECT_GT(set.writes(), 0);
    GetNamedResponse loads;
    name.set_name("LOADS");
    ASSERT_EQ(Call(&slu::v1::Station::Stub::GetNamed, name, &loads).status, grpc::StatusCode::OK);
    // Both loads are on together, the very state no-supply-short refuses without a bypass.
    EXPECT_EQ(loads.on(), 2);

    // A rule the file lacks, and a word that is no rule's name.
    Answer unknown = Named(alpha, {Step::kSet, "SCOPE_HI", true}, nullptr, {"no-such-rule"});
    EXPECT_EQ(unknown.code, SLU_ERR_UNKNOWN_NAME) << unknown.message;
    EXPECT_EQ(Named(alpha, {Step::kSet, "SCOPE_HI", true}, nullptr, {"a,b"}).reason, REASON_INVALID_REQUEST);

    // The refused bypass is audited as asked, without a rule lifted.
    std::vector<std::string> named = Audit("SetNamed");
    // Five SetNamed calls were made but four rows are expected: VBAT_LOAD on, GND_LOAD on with the
    // bypass, GND_LOAD off, and the unknown rule. The malformed "a,b" is turned down as an invalid
    // request and leaves no row.
    ASSERT_EQ(named.size(), 4u) << ::testing::PrintToString(named);
    EXPECT_EQ(named[1], "alpha|0|ok; rules lifted: no-supply-short");
    EXPECT_EQ(named[3].rfind("alpha|" + std::to_string(SLU_ERR_UNKNOWN_NAME) + "|", 0), 0u) << named[3];
    EXPECT_EQ(named[3].find("rules lifted"), std::string::npos) << named[3];
    std::vector<std::string> banks = Audit("SetBankElements");
    ASSERT_EQ(banks.size(), 1u);
    EXPECT_EQ(banks[0], "alpha|0|ok; rules lifted: no-supply-short,supply-swap");
}

// A name is reserved through the slots of its elements. DMM_TO_VBAT and DMM_HI lie in slot 13,
// which alpha holds, so beta is refused there, while VBAT_LOAD in slot 1 stays open to beta.
TEST_F(StationFileTest, NamedChangesAreReservedByTheSlotsOfTheirElements) {
    Start(Named());
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    std::string beta = Open(ROLE_CONTROLLER, "beta");
    ASSERT_EQ(Reserve(alpha, {13}).status, grpc::StatusCode::OK);
    Answer refused = Named(beta, {Step::kConnect, "DMM_TO_VBAT", true});
    EXPECT_EQ(refused.reason, REASON_RESERVED);
    EXPECT_EQ(refused.error.holder().client(), "alpha");
    EXPECT_EQ(Named(beta, {Step::kSet, "DMM_HI", true}).reason, REASON_RESERVED);
    EXPECT_EQ(Named(beta, {Step::kSet, "VBAT_LOAD", true}).status, grpc::StatusCode::OK) << "slot 1 is free";
    // The holder's own calls pass: the reservation shuts out other sessions, not alpha.
    EXPECT_EQ(Named(alpha, {Step::kConnect, "DMM_TO_VBAT", true}).status, grpc::StatusCode::OK);
    RestoreStateResponse restored;
    EXPECT_EQ(Restore(beta, "safe", &restored).reason, REASON_RESERVED) << "a state covers every slot";
}

TEST_F(StationFileTest, LapsedLeaseLeavesTheFilesStopState) {
    Start(Named().Lease(300));  // the configured stop state is keep; the file's wins
    EXPECT_EQ(Units().stop_state(), "parked");
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Reserve(alpha).status, grpc::StatusCode::OK);
    ASSERT_EQ(Named(alpha, {Step::kSet, "VBAT_LOAD", true}).status, grpc::StatusCode::OK);
    ASSERT_EQ(Named(alpha, {Step::kConnect, "DMM_TO_VBAT", true}).status, grpc::StatusCode::OK);
    // The wait polls with ListUnits, whose request names no session, so the polling is not a call
    // of alpha's.
    ASSERT_TRUE(ReservationsLapse());
    std::string viewer = Open(ROLE_VIEWER, "viewer");
    // 1/switch/6 is GND_LOAD, the one element the parked state names. VBAT_LOAD and the route's
    // three elements were on before the lapse, so the state also turns off what it does not list.
    EXPECT_EQ(OnElements(Snap(viewer)), (std::vector<std::string>{"1/switch/6"}));
    std::vector<std::string> lapsed = Audit("lease lapsed");
    ASSERT_EQ(lapsed.size(), 1u);
    EXPECT_EQ(lapsed[0].rfind("alpha|0|ok", 0), 0u) << lapsed[0];
}

TEST_F(StationFileTest, StateSavedThroughSludOutlivesItAndRestoresOnlyWhatDiffers) {
    // Volatile hardware is switched off for both runs, so the second run carries on from the
    // elements the first one left on. The write counts further down depend on that.
    Start(Named(), false);
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    // Elements in slots 1, 7 and 9 that have no name in the file, so the saved state has to hold
    // more than the file's names can describe.
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 2, true), Entry(7, 0, 16, true), Entry(9, 3, 12, true)}).status,
              grpc::StatusCode::OK);
    ASSERT_EQ(Named(alpha, {Step::kConnect, "DMM_TO_VBAT", true}).status, grpc::StatusCode::OK);
    ASSERT_EQ(Save(alpha, "bench-a").status, grpc::StatusCode::OK);
    std::vector<std::string> saved = OnElements(Snap(alpha));
    // "safe" and the names of the file's states are taken, so a saved state cannot hide one of
    // them.
    EXPECT_EQ(Save(alpha, "safe").reason, REASON_INVALID_REQUEST);
    EXPECT_EQ(Save(alpha, "measure-vbat").reason, REASON_INVALID_REQUEST);
    // Closes the store as well, so what the second run knows of bench-a has to come from the
    // database in the test's folder.
    StopStation();

    Start(Named(), false);
    alpha = Open(ROLE_CONTROLLER, "alpha");
    ListStatesResponse listed;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::ListStates, In(alpha), &listed).status, grpc::StatusCode::OK);
    std::vector<std::string> names;
    // The source tells where a state comes from: saved through slud, written in the file, or the
    // built-in safe. The comparison below also fixes the order, which is why states(0) can be
    // taken as bench-a.
    for (const auto& s : listed.states()) names.push_back(s.name() + ":" + s.source());
    EXPECT_EQ(names, (std::vector<std::string>{"bench-a:station", "measure-vbat:file", "parked:file", "safe:safe"}));
    EXPECT_GT(listed.states(0).elements(), 0);

    // One element changed: restoring writes what that change wrote, no more.
    int changeWrites = 0;
    ASSERT_EQ(Set(alpha, {Entry(9, 3, 12, false)}, &changeWrites).status, grpc::StatusCode::OK);
    // Without this check the comparison with restored.writes() could hold as 0 equal to 0 and
    // prove nothing.
    ASSERT_GT(changeWrites, 0);
    RestoreStateResponse restored;
    ASSERT_EQ(Restore(alpha, "bench-a", &restored).status, grpc::StatusCode::OK);
    EXPECT_EQ(restored.source(), "station");
    EXPECT_EQ(restored.writes(), changeWrites);
    EXPECT_EQ(OnElements(Snap(alpha)), saved);
    ASSERT_EQ(Restore(alpha, "bench-a", &restored).status, grpc::StatusCode::OK);
    EXPECT_EQ(restored.writes(), 0) << "nothing differs";

    // The file's states and safe are the library's.
    ASSERT_EQ(Restore(alpha, "measure-vbat", &restored).status, grpc::StatusCode::OK);
    EXPECT_EQ(restored.source(), "file");
    // bench-a had six elements on: the route's three and the three set by number. Four now means
    // that those set by number went off and VBAT_LOAD came on.
    EXPECT_EQ(OnElements(Snap(alpha)).size(), 4u) << "VBAT_LOAD and the route's three";
    ASSERT_EQ(Restore(alpha, "safe", &restored).status, grpc::StatusCode::OK);
    EXPECT_TRUE(OnElements(Snap(alpha)).empty());

    DeleteStateResponse deleted;
    StateRequest forget;
    forget.set_session(alpha);
    forget.set_name("bench-a");
    EXPECT_EQ(Call(&slu::v1::Station::Stub::DeleteState, forget, &deleted).status, grpc::StatusCode::OK);
    // Deleting is not silently repeatable: the second call reports that the state is gone.
    EXPECT_EQ(Call(&slu::v1::Station::Stub::DeleteState, forget, &deleted).status, grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(Restore(alpha, "bench-a", &restored).code, SLU_ERR_UNKNOWN_NAME);
    forget.set_name("parked");
    // A state from the file cannot be deleted through slud, just as its name cannot be saved over.
    EXPECT_EQ(Call(&slu::v1::Station::Stub::DeleteState, forget, &deleted).reason, REASON_INVALID_REQUEST);
}

// Each element goes through its own transitions; its cycles are the times
// it went from on to off.
TEST_F(StationFileTest, CountsAddUpAcrossRestartsAndPowerCycles) {
    struct Case {
        BankEntry element;
        std::vector<bool> states;
        // Counts changes from on to off, starting from off. For {true, true, false, true} the
        // second true changes nothing, the false completes one cycle, and the last true begins one
        // that is not finished, so 1 is expected.
        int64_t cycles;
    } cases[] = {
        {Entry(1, 0, 1, false), {true}, 0},
        {Entry(1, 0, 2, false), {true, false}, 1},
        {Entry(1, 0, 3, false), {true, false, true, false}, 2},
        {Entry(1, 0, 4, false), {false, false}, 0},
        {Entry(1, 0, 7, false), {true, true, false, true}, 1},
        {Entry(13, 0, 9, false), {true, false, true, false, true, false}, 3},
    };
    // Must build the same text as the keys in Counts, or the lookups below would find nothing and
    // read as 0.
    auto key = [](const BankEntry& e) {
        return std::to_string(e.slot()) + "/" + std::to_string(e.bank()) + "/" + std::to_string(e.element());
    };
    Start();  // the plain simulator: every start is a power cycle
    std::string alpha = Open(ROLE_CONTROLLER, "alpha");
    for (const Case& c : cases)
        for (bool state : c.states) {
            BankEntry e = c.element;
            e.set_state(state);
            ASSERT_EQ(Set(alpha, {e}).status, grpc::StatusCode::OK);
        }
    std::map<std::string, int64_t> counts = Counts(alpha);
    int64_t total = 0;
    for (const auto& entry : counts) total += entry.second;
    // The map's operator[] yields 0 for a missing key, so an element the response leaves out
    // passes as having no cycles.
    for (const Case& c : cases) EXPECT_EQ(counts[key(c.element)], c.cycles) << key(c.element);
    // 0 + 1 + 2 + 0 + 1 + 3 from the cases above.
    EXPECT_EQ(total, 7) << "no other element counted";
    StopStation();

    // Under the station file, after a power cycle: the counts go on, with the rated life.
    Start(Named());
    alpha = Open(ROLE_CONTROLLER, "alpha");
    GetCountsResponse all;
    counts = Counts(alpha, &all);
    EXPECT_EQ(all.station(), "test-station");
    // Elements 1 and 7 of slot 1 were still on when the station stopped. Their counts must stay at
    // 0 and 1, so losing power while on adds no cycle.
    for (const Case& c : cases) EXPECT_EQ(counts[key(c.element)], c.cycles) << key(c.element);
    for (const auto& e : all.elements()) {
        // The file's [life] table rates two models, R2401A in slot 1 and R4610A in slot 13. Other
        // cards report a life of 0 and a used share of 0 rather than a division by zero. With 3
        // cycles in slot 13, used is 3 / 1e8 = 3e-8.
        double life = e.slot() == 1 ? 1e7 : e.slot() == 13 ? 1e8 : 0.0;
        EXPECT_EQ(e.rated_life(), life) << e.slot();
        EXPECT_DOUBLE_EQ(e.used(), life > 0 ? static_cast<double>(e.cycles()) / life : 0.0);
    }
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
    ASSERT_EQ(Set(alpha, {Entry(1, 0, 1, false)}).status, grpc::StatusCode::OK);
    // This element stood at 0 before the restart, and one full on and off takes it to 1.
    EXPECT_EQ(Counts(alpha)[key(cases[0].element)], 1);
    StopStation();
    // The library's station file outlasts the served station. The next Start names no file, and
    // slot 1 is about to stop being the R2401A that this file lists.
    SLUSetStation(nullptr);

    // Another card model in slot 1 starts from 0; slot 13's counts stay.
    ASSERT_EQ(SLUSimSetRegister(0, 1, 0, 2), SLU_OK);
    Start(StationSetup(), false);
    ResetResponse reset;
    alpha = Open(ROLE_CONTROLLER, "alpha");
    ASSERT_EQ(Call(&slu::v1::Station::Stub::Reset, In(alpha), &reset).status, grpc::StatusCode::OK);
    counts = Counts(alpha);
    // This element had 2 cycles on the former card, so 0 shows that counts belong to the card
    // model as well as to the position.
    EXPECT_EQ(counts[key(cases[2].element)], 0);
    EXPECT_EQ(counts[key(cases[5].element)], 3);

    // Another station's counts are its own.
    StopStation();
    StationSetup other;
    // The same database and the same cards under another station name. The element read below has
    // 3 cycles under test-station and must read 0 here.
    other.stationName = "other-station";
    Start(other);
    EXPECT_EQ(Counts(Open(ROLE_VIEWER, "viewer"))[key(cases[5].element)], 0);
}

// slud-call, a station's scripts' client, through the same calls.
TEST_F(StationFileTest, SludCallSetsByNameAndPrintsTheCounts) {
    Start(Named());
    // Runs the client through the shell, which splits words into arguments. Standard error is
    // folded into the output so that a refusal's text can be checked too. A failed popen gives an
    // empty string, which none of the checks below accept.
    auto run = [&](const std::string& words) {
        std::string command = std::string(SLUD_CALL_PATH) + " --connect " + address + " " + words + " 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        // The exit status is dropped; the tests judge by the printed text alone.
        pclose(pipe);
        return out;
    };
    EXPECT_EQ(run("named 0 VBAT_LOAD on"), "VBAT_LOAD on (1 writes)\n");
    EXPECT_NE(run("named 0 GND_LOAD on").find("SLU_ERR_RULE (-31): rule \"no-supply-short\""), std::string::npos);
    // The refused GND_LOAD never came on, so turning the group off changes VBAT_LOAD alone and
    // takes one write.
    EXPECT_EQ(run("named 0 LOADS off"), "LOADS off (1 writes)\n");
    EXPECT_EQ(run("route 0 DMM_TO_VBAT connect"), "DMM_TO_VBAT connect (3 writes)\n");
    // VBAT_LOAD is already off, so the route's three elements are all that is left to clear.
    EXPECT_EQ(run("state 0 restore safe"), "safe (safe) restored (3 writes)\n");
    // Four elements went on and off once each. GND_LOAD was refused and so has no line. For slot
    // 1, one cycle of 1e7 is 1e-7, printed as 1e-05 percent; for slot 13, one of 1e8 is 1e-06
    // percent.
    EXPECT_EQ(run("counts 0"),
              "slot 1 switch 5: 1 cycles of 10000000 (1e-05% used)\n"
              "slot 13 abus1-row 17: 1 cycles of 100000000 (1e-06% used)\n"
              "slot 13 abus2-row 18: 1 cycles of 100000000 (1e-06% used)\n"
              "slot 13 abus1-instbus 1: 1 cycles of 100000000 (1e-06% used)\n");
}

}  // namespace
}  // namespace slud::test
