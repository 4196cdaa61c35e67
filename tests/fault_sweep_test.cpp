// The fault sweep: one scenario drives the default simulated chassis through
// the whole API, once to count its driver calls, then once for every one of
// those calls with just that call failing. Whatever fails, the function that
// made the failed call must report a failure, and the one this kind of fault
// gives; no call may report success for work whose frame did not go out, and
// CloseSLU must release the handle. A fault is a failed call (with a code,
// with 0, with a code too large to pass up, with no code to be had) or a read
// that succeeds without the register's byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fakes/instant_clock.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "unit/slu_device.h"
#include "usb/backend.h"
#include "usb/backends/simulator/simulator.h"

namespace slu::test {
namespace {

// How the chosen call fails.
enum class FaultMode {
    kCode,             // with a driver code
    kNoCode,           // with code 0
    kLastErrorFails,   // and the driver cannot even be asked for the code
    kCode2To31,        // with a code that does not fit a positive result: 2^31
    kCodeAllOnes,      // ... every bit of the driver's code set
    kEmptyReply,       // a read only: it succeeds with no bytes
    kShortReply,       // a read only: it succeeds with 3 bytes, byte 3 missing
};

constexpr FaultMode kModes[] = {FaultMode::kCode,       FaultMode::kNoCode,      FaultMode::kLastErrorFails,
                                FaultMode::kCode2To31,  FaultMode::kCodeAllOnes, FaultMode::kEmptyReply,
                                FaultMode::kShortReply};

bool ReplyMode(FaultMode mode) { return mode == FaultMode::kEmptyReply || mode == FaultMode::kShortReply; }

// The result a step that answers with a code must give for the fault: the
// code's own stand-in, or the probe's "no unit" when the fault hit the
// address probe of a bring-up.
bool ExpectedFor(FaultMode mode, int rc) {
    switch (mode) {
        case FaultMode::kCode:
            return rc > 0 || rc == SLU_ERR_NO_UNIT || rc == SLU_ERR_NO_MODULE;
        case FaultMode::kNoCode:
        case FaultMode::kLastErrorFails:
            return rc == SLU_ERR_DRIVER_NO_CODE || rc == SLU_ERR_NO_UNIT;
        case FaultMode::kCode2To31:
        case FaultMode::kCodeAllOnes:
            return rc == SLU_ERR_DRIVER_CODE_RANGE || rc == SLU_ERR_NO_UNIT;
        case FaultMode::kEmptyReply:
        case FaultMode::kShortReply:
            return rc == SLU_ERR_SHORT_REPLY || rc == SLU_ERR_NO_UNIT;
    }
    return false;
}

// A driver table in front of the simulator that counts the calls of the
// scenario, and makes the one numbered g_failAt fail.
struct Sweep {
    long calls = 0;
    long failAt = -1;
    FaultMode mode = FaultMode::kCode;
    bool lastWasOurs = false;
    int step = -1;        // the scenario step running
    int failedStep = -1;  // the step during which the failure was made
    std::vector<long> writesOfStep;  // frames that went out, by step
};
Sweep g_sweep;
constexpr unsigned long kInjectedCode = 77;

const QuickUsbApi& Sim() { return sim::SimulatedQuickUsb(); }

// Counts a call; true for the one chosen to misbehave. A reply mode makes
// only a read misbehave: other calls at the chosen point go through.
bool FailHere(bool isRead = false) {
    long index = g_sweep.calls++;
    g_sweep.lastWasOurs = index == g_sweep.failAt && (isRead || !ReplyMode(g_sweep.mode));
    if (g_sweep.lastWasOurs) g_sweep.failedStep = g_sweep.step;
    return g_sweep.lastWasOurs;
}

int Find(char* names, unsigned long length) { return FailHere() ? 0 : Sim().FindModules(names, length); }
int Open(void** handle, const char* name) { return FailHere() ? 0 : Sim().Open(handle, name); }
int Close(void* handle) { return FailHere() ? 0 : Sim().Close(handle); }
int Setting(void* handle, unsigned short setting, unsigned short value) {
    return FailHere() ? 0 : Sim().WriteSetting(handle, setting, value);
}
int Write(void* handle, unsigned char* data, unsigned long length) {
    if (FailHere()) return 0;
    int ok = Sim().WriteData(handle, data, length);
    if (ok != 0 && g_sweep.step >= 0) ++g_sweep.writesOfStep[static_cast<size_t>(g_sweep.step)];
    return ok;
}
int Read(void* handle, unsigned char* data, unsigned long* length) {
    if (!FailHere(true)) return Sim().ReadData(handle, data, length);
    if (!ReplyMode(g_sweep.mode)) return 0;
    int ok = Sim().ReadData(handle, data, length);
    *length = g_sweep.mode == FaultMode::kEmptyReply ? 0 : 3;
    return ok;
}
int LastError(unsigned long* code) {
    if (!g_sweep.lastWasOurs) return Sim().GetLastError(code);
    switch (g_sweep.mode) {
        case FaultMode::kCode:
            *code = kInjectedCode;
            return 1;
        case FaultMode::kNoCode:
            *code = 0;
            return 1;
        case FaultMode::kCode2To31:
            *code = 0x80000000ul;
            return 1;
        case FaultMode::kCodeAllOnes:
            *code = ~0ul;
            return 1;
        case FaultMode::kLastErrorFails:
        case FaultMode::kEmptyReply:
        case FaultMode::kShortReply:
            break;
    }
    return 0;
}
const QuickUsbApi kSweepTable = {Find, Open, Close, Setting, Write, Read, LastError};

// A step of the scenario: what it calls and how its result says "failed".
struct Step {
    std::string name;
    std::function<int()> call;
    enum Answer { kCode, kInfo, kAnswered } answer = kCode;  // GetSLUInfo: 1; GetSlotCardInfo: false

    bool Failed(int rc) const {
        switch (answer) {
            case kInfo:
                return rc == 1;
            case kAnswered:
                return rc == 0;
            case kCode:
                break;
        }
        return rc != SLU_OK;
    }
};

struct Scenario {
    SLUUnit* unit = nullptr;
    std::vector<Step> steps;
};

// The last switch and power channel (or code) of the load card in each slot
// of the default chassis; 0 where it has none.
struct LastChannels {
    int switchCode;
    int power;
};
constexpr LastChannels kLast[] = {{8, 8},     {16, 16}, {24, 24}, {8, 0},  {244, 24}, {482, 48}, {162, 16},
                                  {0, 0},     {0, 0},   {24, 24}, {8, 0},  {16, 16},  {0, 0},    {0, 0}};

// Channel 2 and the last one: on a card of more than eight, two registers.
std::vector<SLULoadSwitchEntry> BatchSwitches(int slot) {
    int last = kLast[slot - 1].switchCode;
    int second = last >= 100 ? 12 : 2;  // the dual-load cards' channel 1, load 2
    return {{second, 1}, {last == 0 ? 1 : last, 1}};
}
std::vector<SLULoadSwitchEntry> BatchPowerSwitches(int slot) {
    int last = kLast[slot - 1].power;
    return {{2, 1}, {last == 0 ? 1 : last, 1}};
}

// Every function of the API, on every card of the default chassis (slots 1
// to 14: seven single-load, three dual-load and four pin matrix cards);
// functions a card lacks answer without a frame and are no fault points.
void BuildScenario(Scenario* s) {
    static char list[512];
    static int count;
    static int address;
    static int value;
    static double volts;
    static char text[64];
    static SLU_BOOL b1, b2, b3;
    auto add = [s](std::string name, std::function<int()> call, Step::Answer answer = Step::kCode) {
        s->steps.push_back({std::move(name), std::move(call), answer});
    };
    SLUUnit** unit = &s->unit;
    add("FindUSBList", [] { return FindUSBList(list, &count); });
    add("InitSLU", [unit] { return InitSLU(unit, 0, &address); });
    add("GetSLUInfo", [unit] { return GetSLUInfo(*unit, &value, text); }, Step::kInfo);
    add("GetSLUStatus", [unit] { return GetSLUStatus(*unit, &value); });
    add("GetSLUFixtureID", [unit] { return GetSLUFixtureID(*unit, &value); });
    add("GetDigitalInput", [unit] { return GetDigitalInput(*unit, &value); });
    add("SetDigitalOutput", [unit] { return SetDigitalOutput(*unit, 0xA5); });
    add("SetOpenDrainOutput", [unit] { return SetOpenDrainOutput(*unit, 0x5A); });
    add("SetDacVoltage 1", [unit] { return SetDacVoltage(*unit, 1, 2.5); });
    add("SetDacVoltage 2", [unit] { return SetDacVoltage(*unit, 2, -7.25); });
    add("GetDacVoltage", [unit] { return GetDacVoltage(*unit, 1, &volts); });
    add("Peek", [unit] { return Peek(*unit, 3, 0, &value); });
    add("Poke", [unit] { return Poke(*unit, 0, 12, 0x3C); });
    add("GetCardConfiguration", [unit] { return GetCardConfiguration(*unit, 5, &value); });
    for (int slot = 1; slot <= 14; ++slot) {
        const std::string at = " slot " + std::to_string(slot);
        // Channel 1 of a single-load card, channel 1 load 1 of a dual-load one.
        const int channel = slot >= 5 && slot <= 7 ? 11 : 1;
        const int power = 1;
        const auto u = static_cast<unsigned>(slot);
        add("GetSlotCardInfo" + at, [unit, slot] { return GetSlotCardInfo(*unit, slot, &value, text); },
            Step::kAnswered);
        add("SetLoadCardSwitch" + at, [unit, slot, channel] { return SetLoadCardSwitch(*unit, slot, channel, 1); });
        add("SetLoadCardPowerSwitch" + at, [unit, slot, power] { return SetLoadCardPowerSwitch(*unit, slot, power, 1); });
        add("SetLoadCardCurrentSense" + at, [unit, slot] { return SetLoadCardCurrentSense(*unit, slot, 1); });
        add("PinCardOpenAllRelay" + at, [unit, u] { return PinCardOpenAllRelay(*unit, u); });
        add("SetPinCardAuxRelay" + at, [unit, u] { return SetPinCardAuxRelay(*unit, u, 1, 1); });
        add("SetPinCardUutToInstBusRelay" + at, [unit, u] { return SetPinCardUutToInstBusRelay(*unit, u, 1, 1); });
        add("SetPinCardABusToRowRelay" + at, [unit, u] { return SetPinCardABusToRowRelay(*unit, u, 2, 3, 1); });
        add("SetPinCardABusToInstrumentBusRelay" + at,
            [unit, u] { return SetPinCardABusToInstrumentBusRelay(*unit, u, 4, 1, 1); });
        add("SetPinCardProtectionBypassRelay" + at,
            [unit, u] { return SetPinCardProtectionBypassRelay(*unit, u, 1, 0, 1, 0); });
        add("SetPinCardDac1Dac2GndRelay" + at, [unit, u] { return SetPinCardDac1Dac2GndRelay(*unit, u, 1, 0, 1); });
        add("GetPinCardDac1Dac2GndRelay" + at,
            [unit, u] { return GetPinCardDac1Dac2GndRelay(*unit, u, &b1, &b2, &b3); });
        // Batches of two registers each: the first and the last of the bank.
        const std::vector<SLULoadSwitchEntry> switches = BatchSwitches(slot);
        const std::vector<SLULoadSwitchEntry> powers = BatchPowerSwitches(slot);
        add("SetLoadCardSwitches" + at, [unit, slot, switches] {
            return SetLoadCardSwitches(*unit, slot, switches.data(), static_cast<int>(switches.size()), nullptr);
        });
        add("SetLoadCardPowerSwitches" + at, [unit, slot, powers] {
            return SetLoadCardPowerSwitches(*unit, slot, powers.data(), static_cast<int>(powers.size()), nullptr);
        });
        add("SetPinCardRelays" + at, [unit, u] {
            const SLUPinRelayEntry relays[] = {{SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 2, 1},
                                               {SLU_PIN_GROUP_AUX, 0, 2, 1},
                                               {SLU_PIN_GROUP_ABUS_TO_ROW, 3, 5, 1}};
            return SetPinCardRelays(*unit, u, relays, 3, nullptr);
        });
    }
    add("ResetSLU", [unit] { return ResetSLU(*unit); });
    add("SetLoadCardSwitch after the reset", [unit] { return SetLoadCardSwitch(*unit, 1, 8, 1); });
    add("SetPinCardAuxRelay after the reset", [unit] { return SetPinCardAuxRelay(*unit, 13, 40, 1); });
    add("CloseSLU", [unit] { return CloseSLU(*unit); });
}

struct ScenarioRun {
    std::vector<int> results;
    std::vector<long> writes;
    long calls = 0;
    int failedStep = -1;
};

ScenarioRun RunScenario(long failAt, FaultMode mode) {
    // A fresh default chassis for every run.
    EXPECT_EQ(SLUSetBackend("sim"), SLU_OK) << "a handle outlived the previous run";
    Scenario scenario;
    BuildScenario(&scenario);
    g_sweep = Sweep();
    g_sweep.failAt = failAt;
    g_sweep.mode = mode;
    g_sweep.writesOfStep.assign(scenario.steps.size(), 0);
    ScenarioRun run;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        g_sweep.step = static_cast<int>(i);
        run.results.push_back(scenario.steps[i].call());
    }
    g_sweep.step = -1;
    run.writes = g_sweep.writesOfStep;
    run.calls = g_sweep.calls;
    run.failedStep = g_sweep.failedStep;
    return run;
}

TEST(FaultSweep, EveryFailedDriverCallIsReportedAndTheHandleIsReleased) {
    ProcessBackend process;
    InstantClockInstalled clock;
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    InstallQuickUsb(&kSweepTable);
    Scenario names;
    BuildScenario(&names);

    const ScenarioRun baseline = RunScenario(-1, FaultMode::kCode);
    for (size_t i = 0; i < names.steps.size(); ++i) {
        SCOPED_TRACE(names.steps[i].name);
        // Without faults every step succeeds, but for the functions a card
        // lacks (-2) and the placeholder's answers.
        int rc = baseline.results[i];
        EXPECT_TRUE(!names.steps[i].Failed(rc) || rc == SLU_ERR_NOT_SUPPORTED) << rc;
    }
    ASSERT_GT(baseline.calls, 0);

    long tried = 0;
    long reported = 0;
    long shortReads = 0;
    for (FaultMode mode : kModes) {
        for (long k = 0; k < baseline.calls; ++k) {
            const ScenarioRun run = RunScenario(k, mode);
            SCOPED_TRACE("driver call " + std::to_string(k) + " failing, mode " + std::to_string(static_cast<int>(mode)));
            if (ReplyMode(mode) && run.failedStep < 0) continue;  // not a read
            ++tried;
            if (ReplyMode(mode)) ++shortReads;
            ASSERT_GE(run.failedStep, 0) << "the scenario made fewer calls";
            const Step& failing = names.steps[static_cast<size_t>(run.failedStep)];
            int rc = run.results[static_cast<size_t>(run.failedStep)];
            EXPECT_TRUE(failing.Failed(rc)) << failing.name << " reported " << rc << " over a failed driver call";
            if (failing.Failed(rc)) ++reported;
            if (failing.answer == Step::kCode && failing.Failed(rc) && !ExpectedFor(mode, rc)) {
                ADD_FAILURE() << failing.name << " reported " << rc << ", which is not what this fault gives";
            }
            // A later success must have put its frames on the wire.
            for (size_t i = static_cast<size_t>(run.failedStep) + 1; i < names.steps.size(); ++i) {
                if (!names.steps[i].Failed(run.results[i]) && baseline.writes[i] > 0) {
                    EXPECT_GT(run.writes[i], 0) << names.steps[i].name << " succeeded without a frame";
                }
            }
            EXPECT_EQ(CSLUDevice::LiveHandles(), 0) << "CloseSLU did not release the handle";
        }
    }
    InstallQuickUsb(nullptr);
    std::printf("fault sweep: %ld driver calls in the scenario, %ld fault points tried (%ld of them short "
                "replies), %ld reported\n",
                baseline.calls, tried, shortReads, reported);
    EXPECT_GT(shortReads, 0) << "no read was answered short";
    RecordProperty("fault_points", static_cast<int>(tried));
    EXPECT_EQ(reported, tried);
}

}  // namespace
}  // namespace slu::test
