// The station file: the chassis it expects, its names, its rules on every
// path that writes (one-switch, batches, Poke, named calls, reset), its
// states and the element counts; through the recording fakes (the frames
// sent) and the simulated chassis the file itself describes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/scripted_unit.h"
#include "slu/slu_sim.h"
#include "station/station_choice.h"
#include "usb/backends/selection.h"

namespace slu::test {
namespace {

// Slot 1 an R2401A (switch: register 4, power: register 5; 17 ms), slot 3 an
// R4620A (aux: registers 6..9, abus1-row: 10..13; 1 ms).
const char kStation[] = R"(stop = "measure"

[unit]
model = "R1900A"
address = 0

[slots]
1 = "R2401A"
3 = "R4620A"

[names]
VBAT_LOAD = "1/switch/1"
GND_LOAD = "1/switch/2"
DMM_HI = "3/abus1-row/1"
DMM_LO = "3/abus1-row/2"
SCOPE = "3/abus1-row/9"
PSU_OLD = "3/aux/1"
PSU_NEW = "3/aux/2"

[groups]
METERS = ["DMM_HI", "DMM_LO", "SCOPE"]

[routes]
DMM_TO_VBAT = ["DMM_HI", "3/aux/9"]

[rules.no-short]
never = ["VBAT_LOAD", "GND_LOAD"]

[rules.one-meter]
exclusive = ["METERS"]
max = 1

[rules.few-loads]
limit = 3
slot = 1

[rules.one-bypass-pair]
never = ["3/bypass/2", "3/bypass/4"]

[rules.psu-swap]
break = ["PSU_OLD"]
make = ["PSU_NEW"]

[states.measure]
on = ["VBAT_LOAD", "DMM_TO_VBAT"]

[life]
R4620A = 1e8
)";

// A file of the running test's own, since ctest runs the tests side by side.
std::string TestPath(const std::string& name) {
    // There is a current test only while one runs, its SetUp and TearDown included, so this must
    // not be called from static initialisation.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string own = std::string(test->test_suite_name()) + "." + test->name() + "." + name;
    // Suite and test names of parameterised tests contain slashes, which would make the file name
    // point into folders that do not exist.
    for (char& c : own) {
        if (c == '/') c = '_';
    }
    return ::testing::TempDir() + own;
}

std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = TestPath(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed on. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string Detail() {
    char text[512];
    SLUGetLastErrorDetail(text, sizeof text);
    return text;
}

// The station's unit has address 0, so the frames expected here leave it out.
std::string W(int slot, int reg, int value) { return WriteEvent(0, slot, reg, value); }

// One case: what a unit has done before (allowed calls), the call, its
// result, the frames and waits it sends (none for a refused call; not
// compared where absent), and card registers as the hardware then holds them.
struct RuleCase {
    const char* name;
    // Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves only
    // the setup, not the test that called it.
    std::function<void(SLUUnit*)> setup;
    std::function<int(SLUUnit*)> call;
    int rc;
    // An empty list demands that nothing is sent. Without a list the test asks only that something
    // was written.
    std::optional<Events> frames;
    // Compared on the simulator only. For a refused call these are the values the setup left
    // behind.
    std::vector<std::array<int, 3>> hardware;  // slot, register, value
};

// Lets a failing case be printed by its name instead of as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

void Nothing(SLUUnit*) {}
void VbatOn(SLUUnit* u) { ASSERT_EQ(SetLoadCardSwitch(u, 1, 1, 1), SLU_OK) << Detail(); }
void PsuOldOn(SLUUnit* u) { ASSERT_EQ(SetPinCardAuxRelay(u, 3, 1, 1), SLU_OK) << Detail(); }

// Entries are slot, bank, element, state. On the R4620A bank 0 is aux and bank 2 is abus1-row, so
// {3, 2, 1, 1} closes DMM_HI. The number of writes is dropped, since the tests compare the frames
// themselves.
int Set(SLUUnit* u, std::vector<SLUBankEntry> entries) {
    int writes = 0;
    return SetBankElements(u, entries.data(), static_cast<int>(entries.size()), &writes);
}

// Both suites below share this table, so a row is judged by its frames on the fakes and by its
// registers on the simulator. Element n of a bank lies in its first register + (n - 1) / 8: DMM_HI
// is 0x01 in register 10, and SCOPE, element 9, is 0x01 in register 11. Refused rows expect no
// frame at all, not even for the part of a batch that the rules would allow.
const std::vector<RuleCase>& RuleCases() {
    static const std::vector<RuleCase> cases = {
        {"OneSwitchAllowed", Nothing, [](SLUUnit* u) { return SetLoadCardSwitch(u, 1, 1, 1); }, SLU_OK,
         Events{W(1, 4, 0x01), WaitEvent(170000)}, {{1, 4, 0x01}}},
        {"OneSwitchNeverTogether", VbatOn, [](SLUUnit* u) { return SetLoadCardSwitch(u, 1, 2, 1); }, SLU_ERR_RULE,
         Events{}, {{1, 4, 0x01}}},
        {"PinRelayExclusive", [](SLUUnit* u) { ASSERT_EQ(SetPinCardABusToRowRelay(u, 3, 1, 1, 1), SLU_OK); },
         [](SLUUnit* u) { return SetPinCardABusToRowRelay(u, 3, 1, 9, 1); }, SLU_ERR_RULE, Events{},
         {{3, 10, 0x01}, {3, 11, 0x00}}},
        {"BankBatchExclusive", Nothing, [](SLUUnit* u) { return Set(u, {{3, 2, 1, 1}, {3, 2, 2, 1}}); }, SLU_ERR_RULE,
         Events{}, {{3, 10, 0x00}}},
        {"CardBatchOverTheCardsLimit", [](SLUUnit* u) { ASSERT_EQ(Set(u, {{1, 0, 3, 1}, {1, 0, 4, 1}, {1, 0, 5, 1}}), SLU_OK); },
         [](SLUUnit* u) {
             // Switches 3, 4 and 5 are on (0x1C), which is the limit of three for slot 1. The
             // power switch would be the fourth, so the limit counts across both banks of the
             // card.
             SLULoadSwitchEntry power[] = {{1, 1}};
             int writes = 0;
             return SetLoadCardPowerSwitches(u, 1, power, 1, &writes);
         },
         SLU_ERR_RULE, Events{}, {{1, 4, 0x1C}, {1, 5, 0x00}}},
        {"PokeExclusive", Nothing, [](SLUUnit* u) { return Poke(u, 3, 10, 0x03); }, SLU_ERR_RULE, Events{},
         {{3, 10, 0x00}}},
        {"PokeAllowed", Nothing, [](SLUUnit* u) { return Poke(u, 3, 10, 0x01); }, SLU_OK, Events{W(3, 10, 0x01)},
         {{3, 10, 0x01}}},
        {"PokeCannotBreakAndMakeInOneWrite", PsuOldOn, [](SLUUnit* u) { return Poke(u, 3, 6, 0x02); }, SLU_ERR_RULE,
         Events{}, {{3, 6, 0x01}}},
        {"BankBatchBreaksSettlesThenMakes", PsuOldOn, [](SLUUnit* u) { return Set(u, {{3, 0, 1, 0}, {3, 0, 2, 1}}); },
         SLU_OK, Events{W(3, 6, 0x00), WaitEvent(10000), W(3, 6, 0x02), WaitEvent(10000)}, {{3, 6, 0x02}}},
        {"CardBatchBreaksSettlesThenMakes", PsuOldOn,
         [](SLUUnit* u) {
             // Relays 1 and 2 share register 6, and one write of 0x02 would open the first and
             // close the second at once. The batch therefore goes out as 0x00, a settle wait, 0x02
             // and a second wait. A Poke is a single write that cannot be split, so the same
             // change is refused there.
             SLUPinRelayEntry relays[] = {{SLU_PIN_GROUP_AUX, 0, 1, 0}, {SLU_PIN_GROUP_AUX, 0, 2, 1}};
             int writes = 0;
             return SetPinCardRelays(u, 3, relays, 2, &writes);
         },
         SLU_OK, Events{W(3, 6, 0x00), WaitEvent(10000), W(3, 6, 0x02), WaitEvent(10000)}, {{3, 6, 0x02}}},
        {"BypassLiftsTheNamedRule", VbatOn,
         [](SLUUnit* u) {
             // This is GND_LOAD while VBAT_LOAD is on, the very pair no-short forbids. With that
             // rule lifted by name the register goes from 0x01 to 0x03.
             SLUBankEntry gnd[] = {{1, 0, 2, 1}};
             int writes = 0;
             return SetBankElementsBypass(u, gnd, 1, "no-short", &writes);
         },
         SLU_OK, Events{W(1, 4, 0x03), WaitEvent(170000)}, {{1, 4, 0x03}}},
        {"BypassOfAnotherRuleLiftsNothing", VbatOn,
         [](SLUUnit* u) {
             // The list may hold several rules, separated by commas. Neither of these two is
             // no-short, so that rule still refuses the call.
             SLUBankEntry gnd[] = {{1, 0, 2, 1}};
             int writes = 0;
             return SetBankElementsBypass(u, gnd, 1, "one-meter, psu-swap", &writes);
         },
         SLU_ERR_RULE, Events{}, {{1, 4, 0x01}}},
        {"NamedSetNeverTogether", VbatOn, [](SLUUnit* u) { return SetNamed(u, "GND_LOAD", 1, nullptr); },
         SLU_ERR_RULE, Events{}, {{1, 4, 0x01}}},
        {"RouteIntoAnOccupiedMeter", [](SLUUnit* u) { ASSERT_EQ(SetNamed(u, "SCOPE", 1, nullptr), SLU_OK); },
         [](SLUUnit* u) { return ConnectRoute(u, "DMM_TO_VBAT", nullptr); }, SLU_ERR_RULE, Events{},
         {{3, 7, 0x00}, {3, 10, 0x00}, {3, 11, 0x01}}},
        {"RouteConnectsInOneBatch", Nothing, [](SLUUnit* u) { return ConnectRoute(u, "DMM_TO_VBAT", nullptr); },
         SLU_OK, Events{W(3, 7, 0x01), W(3, 10, 0x01), WaitEvent(10000)}, {{3, 7, 0x01}, {3, 10, 0x01}}},
        {"OpenAllLetsTheOtherProbeClose",
         [](SLUUnit* u) {
             // DMM_HI uses up the one meter that may be on. The card's own clear must be taken
             // into account by the rules, or SCOPE would be refused although the relay is open.
             ASSERT_EQ(SetNamed(u, "DMM_HI", 1, nullptr), SLU_OK);
             ASSERT_EQ(PinCardOpenAllRelay(u, 3), SLU_OK);
         },
         [](SLUUnit* u) { return SetNamed(u, "SCOPE", 1, nullptr); }, SLU_OK,
         Events{W(3, 11, 0x01), WaitEvent(10000)}, {{3, 10, 0x00}, {3, 11, 0x01}}},
        {"BypassRelaysAreCheckedAsOneWriteAndOpenFirst",
         [](SLUUnit* u) { ASSERT_EQ(SetPinCardProtectionBypassRelay(u, 3, 0, 1, 0, 0), SLU_OK); },
         [](SLUUnit* u) { return SetPinCardProtectionBypassRelay(u, 3, 1, 0, 1, 0); }, SLU_OK,
         // Each relay is written, as without a station: relays 2 and 4 open, then 1 and 3 close.
         Events{W(3, 4, 0x00), WaitEvent(10000), W(3, 4, 0x00), WaitEvent(10000), W(3, 4, 0x10), WaitEvent(10000),
                W(3, 4, 0x50), WaitEvent(10000)},
         {{3, 4, 0x50}}},
        {"BypassRelaysRefusedWhole", [](SLUUnit* u) { ASSERT_EQ(SetPinCardProtectionBypassRelay(u, 3, 1, 0, 0, 0), SLU_OK); },
         [](SLUUnit* u) { return SetPinCardProtectionBypassRelay(u, 3, 0, 1, 0, 1); }, SLU_ERR_RULE, Events{},
         {{3, 4, 0x10}}},
        {"ResetLeavesAllOffAndPasses",
         [](SLUUnit* u) {
             // One element on each card gives the reset something to open in both slots.
             VbatOn(u);
             ASSERT_EQ(SetNamed(u, "DMM_HI", 1, nullptr), SLU_OK);
         },
         [](SLUUnit* u) { return ResetSLU(u); }, SLU_OK, std::nullopt, {{1, 4, 0x00}, {3, 10, 0x00}}},
    };
    return cases;
}

// The generated test names come from here, so case names must be unique and hold only letters,
// digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// The station chosen, on the recording fakes scripted with the file's
// chassis: frames are what the fakes saw.
class StationRulesOnFakes : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override {
        // The station is chosen before the unit is opened, because the chassis is compared at open
        // and the station cannot be changed while a unit is open. Card IDs 1 and 10 are the R2401A
        // and R4620A of the file; other cards would make Open fail with a chassis mismatch.
        ASSERT_EQ(SLUSetStation(WriteFile("rules.toml", kStation).c_str()), SLU_OK) << Detail();
        rig.Card(1, 1).Card(3, 10);
        ASSERT_EQ(rig.Open(), SLU_OK) << Detail();
    }
    void TearDown() override {
        // The unit is closed first, since changing the station is refused while one is open. The
        // choice of station outlives the test object, so it must be cleared for tests that follow
        // in the same process.
        CloseSLU(rig.unit);
        rig.unit = nullptr;
        EXPECT_EQ(SLUSetStation(nullptr), SLU_OK);
    }
    ScriptedUnit rig;
};

TEST_P(StationRulesOnFakes, SendsWhatTheRulesAllowAndNothingElse) {
    const RuleCase& c = GetParam();
    c.setup(rig.unit);
    // Drops the setup's frames, so that only the call under test is compared.
    rig.usb.log.clear();
    int rc = c.call(rig.unit);
    // Read right after the call, before another library call can change it.
    std::string detail = Detail();
    EXPECT_EQ(rc, c.rc) << detail;
    if (c.rc == SLU_ERR_RULE) {
        // A refusal must come from a rule that is named in the detail.
        EXPECT_THAT(detail, ::testing::HasSubstr("rule \"")) << detail;
    }
    if (c.frames) {
        EXPECT_EQ(rig.Traffic(), *c.frames) << Dump(rig.Traffic());
    } else {
        // The frames of this call are not fixed, but it must not pass without writing anything.
        EXPECT_THAT(Only(rig.usb.log, {"write"}), ::testing::Not(::testing::IsEmpty()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationRulesOnFakes, ::testing::ValuesIn(RuleCases()), CaseName);

// The same cases on the simulated chassis that the station file describes
// ("sim:station"): the registers are the simulated hardware's.
class StationRulesOnSimulator : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override {
        // The station comes first, because "sim:station" builds the chassis of the station in use
        // and is refused when there is none.
        ASSERT_EQ(SLUSetStation(WriteFile("rules-sim.toml", kStation).c_str()), SLU_OK) << Detail();
        ASSERT_EQ(SLUSetBackend("sim:station"), SLU_OK) << Detail();
        int address = -1;
        ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
    }
    void TearDown() override {
        // The order is unit, station, backend: the station can be cleared only after the unit is
        // closed, and the backend choice must not leak into a later test.
        CloseSLU(unit);
        EXPECT_EQ(SLUSetStation(nullptr), SLU_OK);
        ResetBackendSelectionForTests();
    }
    // The clock is built from this log, and members are built in the order they are declared, so
    // log must stay above it.
    Events log;
    FakeClock clock{log};
    SLUUnit* unit = nullptr;
};

TEST_P(StationRulesOnSimulator, TheHardwareHoldsWhatTheRulesAllow) {
    const RuleCase& c = GetParam();
    c.setup(unit);
    EXPECT_EQ(c.call(unit), c.rc) << Detail();
    // The values are read from the simulated registers, not through the library's getters, so a
    // shadow that differs from the hardware cannot hide an error.
    for (const auto& [slot, reg, value] : c.hardware) {
        int held = -1;
        ASSERT_EQ(SLUSimGetRegister(0, slot, reg, &held), SLU_OK);
        EXPECT_EQ(held, value) << "slot " << slot << " register " << reg;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationRulesOnSimulator, ::testing::ValuesIn(RuleCases()), CaseName);

TEST(StationBackend, SimStationIsTheChassisOfTheFile) {
    Events log;
    FakeClock clock{log};
    // The plain form needs a station in use. The form with a path below brings its own file and
    // needs none.
    EXPECT_EQ(SLUSetBackend("sim:station"), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_THAT(Detail(), ::testing::HasSubstr("no station file is in use"));
    std::string path = WriteFile("backend.toml", kStation);
    ASSERT_EQ(SLUSetBackend(("sim:station=" + path).c_str()), SLU_OK) << Detail();
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
    // Indexed by slot number, so entry 0 stays unused.
    int ids[4] = {-1, -1, -1, -1};
    char description[64];
    for (int slot = 1; slot <= 3; ++slot) GetSlotCardInfo(unit, slot, &ids[slot], description);
    EXPECT_EQ(ids[1], 1) << "the R2401A";
    EXPECT_EQ(ids[2], 0) << "an empty slot";
    EXPECT_EQ(ids[3], 10) << "the R4620A";
    EXPECT_EQ(SetLoadCardSwitch(unit, 1, 2, 1), SLU_OK) << "the file's chassis alone: no station, no rules";
    CloseSLU(unit);
    // Without this, later tests in the process would still run on the simulated chassis.
    ResetBackendSelectionForTests();
}

// A station on the recording fakes, for the tests beside the table.
class Station : public ::testing::Test {
protected:
    // Tests call this themselves instead of having it in SetUp, so that one of them can open the
    // rig without a station. A failed ASSERT in here returns only from Open.
    void Open(const std::string& text = kStation) {
        ASSERT_EQ(SLUSetStation(WriteFile("station.toml", text).c_str()), SLU_OK) << Detail();
        rig.Card(1, 1).Card(3, 10);
        ASSERT_EQ(rig.Open(), SLU_OK) << Detail();
    }
    void TearDown() override {
        // The handle is closed before the station is cleared, which would be refused with a unit
        // open, and the pointer is reset so that it does not name a closed unit.
        CloseSLU(rig.unit);
        rig.unit = nullptr;
        EXPECT_EQ(SLUSetStation(nullptr), SLU_OK);
    }
    ScriptedUnit rig;
};

TEST_F(Station, ARefusalNamesTheRuleAndTheElementsAndTheDryRunAgrees) {
    Open();
    ASSERT_EQ(SetNamed(rig.unit, "VBAT_LOAD", 1, nullptr), SLU_OK);
    rig.usb.log.clear();
    EXPECT_EQ(CanSetNamed(rig.unit, "GND_LOAD", 1), SLU_ERR_RULE);
    std::string detail = Detail();
    EXPECT_THAT(detail, ::testing::HasSubstr("rule \"no-short\""));
    EXPECT_THAT(detail, ::testing::HasSubstr("station.toml line 26"));
    EXPECT_THAT(detail, ::testing::HasSubstr("leave VBAT_LOAD and GND_LOAD on"));
    EXPECT_EQ(CanSetNamed(rig.unit, "DMM_HI", 1), SLU_OK);
    // DMM_HI and SCOPE, both off at this point. The batch is refused for what it would leave on,
    // not for what is on already.
    SLUBankEntry meters[] = {{3, 2, 1, 1}, {3, 2, 9, 1}};
    EXPECT_EQ(CanSetBankElements(rig.unit, meters, 2), SLU_ERR_RULE);
    EXPECT_THAT(Detail(), ::testing::HasSubstr("at most 1 of DMM_HI, DMM_LO, SCOPE on together; the call would "
                                               "leave DMM_HI, SCOPE on"));
    EXPECT_THAT(rig.usb.log, ::testing::IsEmpty()) << "a dry run sends nothing";
    int on = -1, count = -1;
    ASSERT_EQ(GetNamed(rig.unit, "METERS", &on, &count), SLU_OK);
    // None of the three meters is on, so neither the allowed nor the refused dry run changed the
    // state the library keeps.
    EXPECT_EQ(on, 0);
    EXPECT_EQ(count, 3);
}

TEST_F(Station, ARefusedSwitchLeavesItsReadBackAlone) {
    Open();
    ASSERT_EQ(SetLoadCardSwitch(rig.unit, 1, 1, 1), SLU_OK);
    ASSERT_EQ(SetLoadCardSwitch(rig.unit, 1, 2, 1), SLU_ERR_RULE);
    int state = -1;
    ASSERT_EQ(GetLoadCardSwitch(rig.unit, 1, 2, &state), SLU_OK);
    EXPECT_EQ(state, 0);
    // Nor does a later batch send the refused bit as if it were pending.
    rig.usb.log.clear();
    ASSERT_EQ(SetLoadCardSwitch(rig.unit, 1, 3, 1), SLU_OK);
    // Switches 1 and 3 give 0x01 + 0x04 = 0x05. Had the refused switch 2 stayed in the shadow,
    // this write would carry it along as 0x07.
    EXPECT_EQ(Only(rig.usb.log, {"write"}), (Events{W(1, 4, 0x05)}));
}

TEST_F(Station, EveryBypassIsInTheTrace) {
    Open();
    std::string trace = TestPath("trace.log");
    // Removes a trace left by an earlier run, whose text could otherwise satisfy the checks below.
    std::remove(trace.c_str());
    ASSERT_EQ(SLUSetTrace(trace.c_str()), SLU_OK);
    ASSERT_EQ(SetNamed(rig.unit, "VBAT_LOAD", 1, nullptr), SLU_OK);
    EXPECT_EQ(SetNamedBypass(rig.unit, "GND_LOAD", 1, "no-short", nullptr), SLU_OK) << Detail();
    // An unknown rule name is an error and not ignored, so a misspelt bypass cannot pass
    // unnoticed.
    EXPECT_EQ(SetNamedBypass(rig.unit, "GND_LOAD", 1, "no-such-rule", nullptr), SLU_ERR_UNKNOWN_NAME);
    // Tracing is switched off before the file is read back.
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, ::testing::HasSubstr("bypass rule \"no-short\" of "));
    EXPECT_THAT(text, ::testing::HasSubstr("for SetNamedBypass"));
}

TEST_F(Station, AStateIsRestoredWritingOnlyWhatDiffersWithOneWait) {
    Open();
    int writes = -1;
    ASSERT_EQ(RestoreUnitState(rig.unit, "measure", &writes), SLU_OK) << Detail();
    // VBAT_LOAD is in register 4 of slot 1. The route adds DMM_HI in register 10 and aux relay 9
    // in register 7 of slot 3. That makes three writes, followed by one wait of 17 ms, the longer
    // of the two cards' settle times, instead of one wait per card.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(rig.Traffic(), (Events{W(1, 4, 0x01), W(3, 7, 0x01), W(3, 10, 0x01), WaitEvent(170000)}))
        << Dump(rig.Traffic());
    // This makes "mine" differ from "measure" by register 6 of slot 3, so the two restores below
    // have four registers to write.
    ASSERT_EQ(SetNamed(rig.unit, "PSU_OLD", 1, nullptr), SLU_OK);
    ASSERT_EQ(SaveUnitState(rig.unit, "mine"), SLU_OK);
    EXPECT_EQ(SaveUnitState(rig.unit, "measure"), SLU_ERR_INVALID_ARGUMENT) << "the file's own states stay";

    rig.usb.log.clear();
    // No state of this name is in the file. It opens the four registers that hold something and
    // leaves the others unwritten.
    ASSERT_EQ(RestoreUnitState(rig.unit, "safe", &writes), SLU_OK);
    EXPECT_EQ(rig.Traffic(), (Events{W(1, 4, 0x00), W(3, 6, 0x00), W(3, 7, 0x00), W(3, 10, 0x00), WaitEvent(170000)}))
        << Dump(rig.Traffic());
    rig.usb.log.clear();
    ASSERT_EQ(RestoreUnitState(rig.unit, "mine", &writes), SLU_OK);
    EXPECT_EQ(rig.Traffic(), (Events{W(1, 4, 0x01), W(3, 6, 0x01), W(3, 7, 0x01), W(3, 10, 0x01), WaitEvent(170000)}))
        << Dump(rig.Traffic());
    rig.usb.log.clear();
    ASSERT_EQ(RestoreUnitState(rig.unit, "mine", &writes), SLU_OK);
    // With no write there is no settle wait either.
    EXPECT_EQ(writes, 0);
    EXPECT_THAT(rig.Traffic(), ::testing::IsEmpty()) << "nothing differs";
    EXPECT_EQ(RestoreUnitState(rig.unit, "lunch", &writes), SLU_ERR_UNKNOWN_NAME);
}

TEST_F(Station, TheFileTellsItsStopStateAndRatedLives) {
    Open();
    char stop[32];
    ASSERT_EQ(SLUGetStationStopState(stop, sizeof stop), SLU_OK);
    EXPECT_STREQ(stop, "measure");
    double cycles = -1;
    ASSERT_EQ(GetCardRatedLife(rig.unit, 3, &cycles), SLU_OK);
    EXPECT_EQ(cycles, 1e8);
    ASSERT_EQ(GetCardRatedLife(rig.unit, 1, &cycles), SLU_OK);
    // A life of 0 means that none is given; the call itself still succeeds.
    EXPECT_EQ(cycles, 0) << "the file gives the R2401A none";
    SLUBankEntry entries[4];
    int count = -1;
    ASSERT_EQ(ResolveName(rig.unit, "DMM_TO_VBAT", entries, 4, &count), SLU_OK);
    ASSERT_EQ(count, 2);
    // Slot, bank and element are folded into one number so that one comparison covers all three.
    // DMM_HI is slot 3, bank 2, element 1 (3201), and aux relay 9 is slot 3, bank 0 (3009). The
    // entries keep the order of the route.
    EXPECT_EQ(entries[0].slot * 1000 + entries[0].bank * 100 + entries[0].element, 3000 + 200 + 1);
    EXPECT_EQ(entries[1].slot * 1000 + entries[1].bank * 100 + entries[1].element, 3000 + 0 + 9);
    EXPECT_EQ(SLUSetStation(""), SLU_ERR_STATION_IN_USE) << "not while a unit is open";
    // Within one test the same name gives the same path, so this is the file that Open has
    // written.
    std::string same = TestPath("station.toml");
    EXPECT_EQ(SLUSetStation(same.c_str()), SLU_OK) << "the station in use is no change";
}

// A unit taken over with its read-backs: the rules and counts start from
// what the shadows say, with no count for what was never seen to switch.
TEST_F(Station, ALedgerSeededFromTheShadowsHoldsTheRules) {
    Open();
    ASSERT_EQ(SetNamed(rig.unit, "VBAT_LOAD", 1, nullptr), SLU_OK);
    CSLUDevice& device = rig.Device();
    device.m_ledger.Seed(1, 4, 0x00);  // as a handle that never wrote would hold it
    // The ledger was just told that register 4 is 0x00, while the shadow still holds 0x01 for
    // VBAT_LOAD. Seeding must bring the two together again.
    device.SeedLedgerFromShadows();
    EXPECT_EQ(device.m_ledger.Written(1, 4), 0x01);
    // Refused only because the ledger knows VBAT_LOAD as on again. With the 0x00 seeded above, the
    // rule would see GND_LOAD alone.
    EXPECT_EQ(SetNamed(rig.unit, "GND_LOAD", 1, nullptr), SLU_ERR_RULE) << Detail();
    // State and cycles start at -1, so that values the call did not fill in would show.
    SLUElementCount vbat{1, 0, 1, -1, -1};
    ASSERT_EQ(GetElementCounts(rig.unit, &vbat, 1), SLU_OK);
    // The closed switch has not opened yet, and seeding must not count as switching.
    EXPECT_EQ(vbat.cycles, 0);
    EXPECT_EQ(vbat.state, 1);
}

TEST_F(Station, WithoutAStationNothingIsCheckedAndThereAreNoNames) {
    // The rig is opened directly and not through Open(), which would choose the station.
    rig.Card(1, 1);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SetLoadCardSwitch(rig.unit, 1, 1, 1), SLU_OK);
    // The same pair that no-short refuses when the station is in use.
    EXPECT_EQ(SetLoadCardSwitch(rig.unit, 1, 2, 1), SLU_OK);
    EXPECT_EQ(SetNamed(rig.unit, "VBAT_LOAD", 1, nullptr), SLU_ERR_UNKNOWN_NAME);
    EXPECT_THAT(Detail(), ::testing::HasSubstr("no station file is in use"));
    rig.usb.log.clear();
    ASSERT_EQ(RestoreUnitState(rig.unit, "safe", nullptr), SLU_OK) << "safe always exists";
    // Both switches share register 4, so one write takes it from 0x03 to 0x00.
    EXPECT_EQ(rig.Traffic(), (Events{W(1, 4, 0x00), WaitEvent(170000)}));
}

// A unit that differs from the file is refused at open, and its handle
// then only reads.
struct ChassisCase {
    const char* name;
    int model;
    int address;
    // The card ID slot 3 answers with; 0xFF stands for an empty slot.
    int slot3;
    const char* detail;
};

void PrintTo(const ChassisCase& c, std::ostream* os) { *os << c.name; }

class StationChassis : public ::testing::TestWithParam<ChassisCase> {
protected:
    // The tests keep their rig in an inner block, so the unit is gone by the time the station is
    // cleared.
    void TearDown() override { EXPECT_EQ(SLUSetStation(nullptr), SLU_OK); }
};

TEST_P(StationChassis, ADifferentUnitIsRefusedAtOpenAndOnlyReads) {
    const ChassisCase& c = GetParam();
    ASSERT_EQ(SLUSetStation(WriteFile("chassis.toml", kStation).c_str()), SLU_OK) << Detail();
    {
        ScriptedUnit rig(c.model, c.address);
        rig.Card(1, 1).Card(3, c.slot3);
        EXPECT_EQ(rig.Open(), SLU_ERR_CHASSIS_MISMATCH);
        EXPECT_THAT(Detail(), ::testing::HasSubstr(c.detail));
        // Open fails and still hands out a handle, so a caller has one to read from and to close.
        ASSERT_NE(rig.unit, nullptr);
        EXPECT_EQ(SetLoadCardSwitch(rig.unit, 1, 1, 1), SLU_ERR_CHASSIS_MISMATCH);
        EXPECT_EQ(Poke(rig.unit, 1, 4, 1), SLU_ERR_CHASSIS_MISMATCH);
        // Must stay ahead of the Peek, whose read request is itself logged as a write. The
        // bring-up's own requests are kept apart from this log.
        EXPECT_THAT(Only(rig.usb.log, {"write"}), ::testing::IsEmpty());
        int value = -1;
        EXPECT_EQ(Peek(rig.unit, 1, 0, &value), SLU_OK) << "reads still work";
    }
}

// Each case changes one thing from the chassis of the file, which is model 30 (R1900A), address 0
// and card 10 in slot 3. The message can therefore be traced to that one difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationChassis,
    ::testing::Values(ChassisCase{"AnotherCard", 30, 0, 11, "slot 3: the station file expects the R4620A, the unit holds the R4621A"},
                      ChassisCase{"AnEmptySlot", 30, 0, 0xFF, "slot 3: the station file expects the R4620A, the unit holds no card"},
                      ChassisCase{"AnotherAddress", 30, 2, 10, "expects unit address 0, the unit answers at 2"},
                      ChassisCase{"AnotherModel", 50, 0, 10, "expects an R1900A, the unit is an R1900B"}),
    [](const ::testing::TestParamInfo<ChassisCase>& info) { return std::string(info.param.name); });

// Counts: each change from on to off is one cycle, whatever the path.
struct CountCase {
    const char* name;
    std::vector<int> states;  // switch 5 of slot 1, set one after another
    // The count expected after the last state. Closing alone adds nothing.
    long long cycles;
    int state;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ElementCounts : public ::testing::TestWithParam<CountCase> {
protected:
    ScriptedUnit rig;
};

TEST_P(ElementCounts, EachOpeningAfterACloseIsOneCycle) {
    rig.Card(1, 1);
    ASSERT_EQ(rig.Open(), SLU_OK);
    // No station is set, so elements are counted with or without a station file.
    for (int state : GetParam().states) ASSERT_EQ(SetLoadCardSwitch(rig.unit, 1, 5, state), SLU_OK);
    SLUElementCount count{1, 0, 5, -1, -1};
    ASSERT_EQ(GetElementCounts(rig.unit, &count, 1), SLU_OK);
    EXPECT_EQ(count.cycles, GetParam().cycles);
    EXPECT_EQ(count.state, GetParam().state);
}

// Writing a state that the switch already has is no change: {1, 1, 0} closes twice and is still
// one cycle. {1, 0, 1} has one finished cycle and ends closed, so the count is 1 and the state 1.
INSTANTIATE_TEST_SUITE_P(Cases, ElementCounts,
                         ::testing::Values(CountCase{"NeverClosed", {0, 0}, 0, 0}, CountCase{"ClosedOnly", {1}, 0, 1},
                                           CountCase{"OneCycle", {1, 0}, 1, 0},
                                           CountCase{"ClosedTwiceOpenedOnce", {1, 1, 0}, 1, 0},
                                           CountCase{"ThreeCycles", {1, 0, 1, 0, 1, 0}, 3, 0},
                                           CountCase{"LeftClosed", {1, 0, 1}, 1, 1}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(ElementCountsPaths, ACardsOwnClearCountsEveryElementItOpens) {
    ScriptedUnit rig;
    rig.Card(3, 10).Card(5, 5);  // an R4620A and an M5522A
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SetPinCardAuxRelay(rig.unit, 3, 2, 1), SLU_OK);
    ASSERT_EQ(SetPinCardProtectionBypassRelay(rig.unit, 3, 0, 1, 0, 0), SLU_OK);
    // One call opens the aux and the bypass relay together, and each element must get its own
    // cycle.
    ASSERT_EQ(PinCardOpenAllRelay(rig.unit, 3), SLU_OK);
    // Switch 11 of this dual-load card is bank 0, element 1 in the counts below.
    ASSERT_EQ(SetLoadCardSwitch(rig.unit, 5, 11, 1), SLU_OK);
    ASSERT_EQ(Poke(rig.unit, 5, 2, 0xFF), SLU_OK);  // the M5522A clears itself
    // Bank 10 of the R4620A is its bypass bank.
    SLUElementCount counts[] = {{3, 0, 2, -1, -1}, {3, 10, 2, -1, -1}, {5, 0, 1, -1, -1}};
    ASSERT_EQ(GetElementCounts(rig.unit, counts, 3), SLU_OK);
    for (const SLUElementCount& c : counts) {
        EXPECT_EQ(c.cycles, 1) << "slot " << c.slot << " bank " << c.bank << " element " << c.element;
        EXPECT_EQ(c.state, 0);
    }
}

TEST(ElementCountsPaths, PokeResetAndAPreloadCountAlike) {
    ScriptedUnit rig;
    rig.Card(1, 1);
    ASSERT_EQ(rig.Open(), SLU_OK);
    // Given as slot, bank, element, state and cycles: switch 8 starts with a million cycles, as a
    // card with a history would. It must be set before the switching below, which then adds to it.
    SLUElementCount preload{1, 0, 8, 0, 1000000};
    ASSERT_EQ(SetElementCounts(rig.unit, &preload, 1), SLU_OK);
    // Closes switches 1 to 8 with one write. The next write opens 5 to 8 and the reset opens 1 to
    // 4, so each of the eight goes through one full cycle, the preloaded one to 1000001.
    ASSERT_EQ(Poke(rig.unit, 1, 4, 0xFF), SLU_OK);
    ASSERT_EQ(Poke(rig.unit, 1, 4, 0x0F), SLU_OK);  // switches 5..8 open
    ASSERT_EQ(ResetSLU(rig.unit), SLU_OK);           // and 1..4 with the reset; the counts stay
    SLUElementCount counts[] = {{1, 0, 1, -1, -1}, {1, 0, 5, -1, -1}, {1, 0, 8, -1, -1}, {1, 1, 1, -1, -1}};
    ASSERT_EQ(GetElementCounts(rig.unit, counts, 4), SLU_OK);
    EXPECT_EQ(counts[0].cycles, 1);
    EXPECT_EQ(counts[1].cycles, 1);
    EXPECT_EQ(counts[2].cycles, 1000001);
    EXPECT_EQ(counts[3].cycles, 0) << "the power switches never closed";
    // The switch bank has channels 1 to 8, so 9 is the first one outside.
    SLUElementCount outside{1, 0, 9, 0, 0};
    EXPECT_EQ(GetElementCounts(rig.unit, &outside, 1), SLU_ERR_RANGE);
    // A valid element with a negative count: here the number is refused, not the place.
    outside = {1, 0, 1, 0, -1};
    EXPECT_EQ(SetElementCounts(rig.unit, &outside, 1), SLU_ERR_INVALID_ARGUMENT);
}

// A file that does not parse or resolve names its line.
struct ParseCase {
    const char* name;
    std::string text;
    const char* message;  // after "PATH:"
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class StationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StationParse, ARefusedFileNamesItsLineAndTheStationStays) {
    // No station is in use at this point, so after the refused file the library must still report
    // none.
    std::string path = WriteFile("bad.toml", GetParam().text);
    EXPECT_EQ(SLUSetStation(path.c_str()), SLU_ERR_STATION_FILE);
    std::string detail = Detail();
    // The path is followed by line and, where the case gives one, column. The message is compared
    // from its start, so a wrong position fails even when the words are right.
    EXPECT_THAT(detail, ::testing::StartsWith(path + ":" + GetParam().message)) << detail;
    char info[256];
    ASSERT_EQ(SLUGetStationInfo(info, sizeof info), SLU_OK);
    EXPECT_STREQ(info, "none");
}

const std::string kSlots = "[slots]\n1 = \"R2401A\"\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, StationParse,
    ::testing::Values(
        ParseCase{"Syntax", kSlots + "[names\n", "3:"},
        ParseCase{"UnknownSection", kSlots + "[nmaes]\nX = \"1/switch/1\"\n", "3:2: unknown entry \"nmaes\""},
        ParseCase{"UnknownCard", "[slots]\n1 = \"R9999\"\n", "2:5: slot 1: unknown card model \"R9999\""},
        ParseCase{"UnknownBank", kSlots + "[names]\nX = \"1/relay/1\"\n",
                  "4:5: \"1/relay/1\": the R2401A has no bank \"relay\" (it has switch, power)"},
        ParseCase{"ElementOutside", kSlots + "[names]\nX = \"1/switch/9\"\n",
                  "4:5: \"1/switch/9\": the switch bank of the R2401A has channels 1..8"},
        ParseCase{"SlotWithoutModel", kSlots + "[names]\nX = \"2/switch/1\"\n", "4:5: \"2/switch/1\": the file gives slot 2 no card model"},
        ParseCase{"UnknownNameInAGroup", kSlots + "[groups]\nG = [\"NOPE\"]\n", "4:6: unknown name \"NOPE\""},
        ParseCase{"RuleWithoutAKind", kSlots + "\n[rules.r]\nmax = 2\n", "4:1: rule \"r\" needs one of"},
        ParseCase{"UnknownRuleEntry", kSlots + "[rules.r]\nexclusiv = [\"1/switch/1\"]\n", "4:1: unknown rule entry"},
        ParseCase{"StopWithoutItsState", "stop = \"lunch\"\n" + kSlots, "1:8: stop names the state \"lunch\""},
        ParseCase{"NonAsciiOutsideAComment", kSlots + "[names]\nX = \"1/switch/1\" # \xCE\xA9 in a comment\nY\xCE\xA9 = \"1/switch/2\"\n",
                  "5:2: byte 0xCE: a station file is ASCII outside its comments"},
        ParseCase{"SafeIsTheLibrarys", kSlots + "[states.safe]\non = []\n", "3:9: \"safe\" is the library's own"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(StationParseFile, AFileThatCannotBeReadIsSaid) {
    EXPECT_EQ(SLUSetStation("/nonexistent/station.toml"), SLU_ERR_STATION_FILE);
    // The file was never read, so no line number follows the path.
    EXPECT_THAT(Detail(), ::testing::StartsWith("/nonexistent/station.toml: the station file cannot be opened"));
}

}  // namespace
}  // namespace slu::test
