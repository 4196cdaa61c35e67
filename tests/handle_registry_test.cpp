// Unit handles: only live ones are served, one controlling handle per module,
// calls on one handle serialised, and no backend change under an open unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/instant_clock.h"
#include "fakes/scripted_unit.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"
#include "unit/allocation.h"

namespace slu::test {
namespace {

// What a function does on an attached (read-only) handle.
enum class OnAttached {
    kReads,      // reads the hardware: it works and sends read frames only
    kDescribes,  // answers from what the attach found: it works and sends nothing
    kRefused,    // writes, or answers from a shadow: SLU_ERR_READ_ONLY, nothing sent
    kCloses,     // CloseSLU: closes the module, nothing else
};

// Every exported function that takes a unit handle, called on unit with
// harmless arguments; the result it gives for a handle that is not live, and
// what it does on an attached one.
struct HandleCall {
    const char* name;
    std::function<int(SLUUnit*)> call;
    int refused;
    OnAttached attached;
};

std::vector<HandleCall> HandleCalls() {
    static int value;
    static double volts;
    static char text[64];
    static SLU_BOOL b1, b2, b3;
    static int r1, r2, r3, r4;
    static SLUCardCapabilities caps;
    caps.size = sizeof caps;
    static const SLULoadSwitchEntry switches[] = {{1, 1}, {2, 1}};
    static const SLUPinRelayEntry relays[] = {{SLU_PIN_GROUP_AUX, 0, 1, 1}};
    static int writes;
    static SLUUnitCapabilities unitCaps;
    unitCaps.size = sizeof unitCaps;
    static SLUBankInfo banks[4];
    banks[0].size = sizeof banks[0];
    static SLUBankEntry bankEntries[] = {{1, 0, 1, 1}};
    static SLUUnitState state;
    state.size = sizeof state;
    const int bad = SLU_ERR_INVALID_ARGUMENT;
    const OnAttached reads = OnAttached::kReads, no = OnAttached::kRefused, describes = OnAttached::kDescribes;
    return {
        {"Peek", [](SLUUnit* u) { return Peek(u, 1, 0, &value); }, bad, reads},
        {"Poke", [](SLUUnit* u) { return Poke(u, 1, 4, 1); }, bad, no},
        {"GetCardConfiguration", [](SLUUnit* u) { return GetCardConfiguration(u, 1, &value); }, bad, reads},
        {"ResetSLU", [](SLUUnit* u) { return ResetSLU(u); }, bad, no},
        {"CloseSLU", [](SLUUnit* u) { return CloseSLU(u); }, bad, OnAttached::kCloses},
        {"GetSLUInfo", [](SLUUnit* u) { return GetSLUInfo(u, &value, text); }, 1, reads},
        {"GetSLUStatus", [](SLUUnit* u) { return GetSLUStatus(u, &value); }, bad, reads},
        {"GetSLUFixtureID", [](SLUUnit* u) { return GetSLUFixtureID(u, &value); }, bad, reads},
        {"GetDigitalInput", [](SLUUnit* u) { return GetDigitalInput(u, &value); }, bad, reads},
        {"SetDigitalOutput", [](SLUUnit* u) { return SetDigitalOutput(u, 1); }, bad, no},
        {"GetDigitalOutput", [](SLUUnit* u) { return GetDigitalOutput(u, &value); }, bad, no},
        {"SetOpenDrainOutput", [](SLUUnit* u) { return SetOpenDrainOutput(u, 1); }, bad, no},
        {"GetOpenDrainOutput", [](SLUUnit* u) { return GetOpenDrainOutput(u, &value); }, bad, no},
        {"SetDacVoltage", [](SLUUnit* u) { return SetDacVoltage(u, 1, 1.0); }, bad, no},
        {"GetDacVoltage", [](SLUUnit* u) { return GetDacVoltage(u, 1, &volts); }, bad, no},
        {"GetSlotCardInfo", [](SLUUnit* u) { return static_cast<int>(GetSlotCardInfo(u, 1, &value, text)); }, 0, reads},
        {"GetSlotCardCapabilities", [](SLUUnit* u) { return GetSlotCardCapabilities(u, 1, &caps); }, bad, describes},
        {"SetLoadCardSwitch", [](SLUUnit* u) { return SetLoadCardSwitch(u, 1, 1, 1); }, bad, no},
        {"GetLoadCardSwitch", [](SLUUnit* u) { return GetLoadCardSwitch(u, 1, 1, &value); }, bad, no},
        {"SetLoadCardPowerSwitch", [](SLUUnit* u) { return SetLoadCardPowerSwitch(u, 1, 1, 1); }, bad, no},
        {"GetLoadCardPowerSwitch", [](SLUUnit* u) { return GetLoadCardPowerSwitch(u, 1, 1, &value); }, bad, no},
        {"SetLoadCardCurrentSense", [](SLUUnit* u) { return SetLoadCardCurrentSense(u, 1, 1); }, bad, no},
        {"GetLoadCardCurrentSense", [](SLUUnit* u) { return GetLoadCardCurrentSense(u, 1, &value); }, bad, no},
        {"SetLoadCardSwitches", [](SLUUnit* u) { return SetLoadCardSwitches(u, 1, switches, 2, &writes); }, bad, no},
        {"SetLoadCardPowerSwitches", [](SLUUnit* u) { return SetLoadCardPowerSwitches(u, 1, switches, 2, &writes); },
         bad, no},
        {"PinCardOpenAllRelay", [](SLUUnit* u) { return PinCardOpenAllRelay(u, 2); }, bad, no},
        {"SetPinCardDac1Dac2GndRelay", [](SLUUnit* u) { return SetPinCardDac1Dac2GndRelay(u, 2, 1, 1, 1); }, bad, no},
        {"GetPinCardDac1Dac2GndRelay", [](SLUUnit* u) { return GetPinCardDac1Dac2GndRelay(u, 2, &b1, &b2, &b3); },
         bad, reads},
        {"SetPinCardProtectionBypassRelay",
         [](SLUUnit* u) { return SetPinCardProtectionBypassRelay(u, 2, 1, 1, 1, 1); }, bad, no},
        {"GetPinCardProtectionBypassRelay",
         [](SLUUnit* u) { return GetPinCardProtectionBypassRelay(u, 2, &r1, &r2, &r3, &r4); }, bad, no},
        {"SetPinCardAuxRelay", [](SLUUnit* u) { return SetPinCardAuxRelay(u, 2, 1, 1); }, bad, no},
        {"GetPinCardAuxRelay", [](SLUUnit* u) { return GetPinCardAuxRelay(u, 2, 1, &value); }, bad, no},
        {"SetPinCardUutToInstBusRelay", [](SLUUnit* u) { return SetPinCardUutToInstBusRelay(u, 2, 1, 1); }, bad, no},
        {"GetPinCardUutToInstBusRelay", [](SLUUnit* u) { return GetPinCardUutToInstBusRelay(u, 2, 1, &value); },
         bad, no},
        {"SetPinCardABusToRowRelay", [](SLUUnit* u) { return SetPinCardABusToRowRelay(u, 2, 1, 1, 1); }, bad, no},
        {"GetPinCardABusToRowRelay", [](SLUUnit* u) { return GetPinCardABusToRowRelay(u, 2, 1, 1, &value); }, bad, no},
        {"SetPinCardABusToInstrumentBusRelay",
         [](SLUUnit* u) { return SetPinCardABusToInstrumentBusRelay(u, 2, 1, 1, 1); }, bad, no},
        {"GetPinCardABusToInstrumentBusRelay",
         [](SLUUnit* u) { return GetPinCardABusToInstrumentBusRelay(u, 2, 1, 1, &value); }, bad, no},
        {"SetPinCardRelays", [](SLUUnit* u) { return SetPinCardRelays(u, 2, relays, 1, &writes); }, bad, no},
        {"GetUnitCapabilities", [](SLUUnit* u) { return GetUnitCapabilities(u, &unitCaps); }, bad, describes},
        {"GetSlotBanks", [](SLUUnit* u) { return GetSlotBanks(u, 1, banks, 4, &value); }, bad, describes},
        {"FindSlotBank", [](SLUUnit* u) { return FindSlotBank(u, 1, "switch", &value); }, bad, describes},
        {"SetBankElements", [](SLUUnit* u) { return SetBankElements(u, bankEntries, 1, &writes); }, bad, no},
        {"GetBankElements", [](SLUUnit* u) { return GetBankElements(u, bankEntries, 1); }, bad, no},
        {"CheckBankElements", [](SLUUnit* u) { return CheckBankElements(u, bankEntries, 1); }, bad, describes},
        {"GetUnitState", [](SLUUnit* u) { return GetUnitState(u, &state); }, bad, no},
    };
}

// The functions of the public header whose first parameter is a unit handle.
std::set<std::string> HeaderFunctionsTakingAHandle() {
    std::string root = __FILE__;
    root = root.substr(0, root.rfind("tests/"));
    std::ifstream header(root + "include/slu/slu.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::regex declaration(R"(SLU_API\s+[A-Za-z_ ]+\s\*?(\w+)\(\s*SLUUnit\s*\*\s*\w)");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

TEST(HandleRegistry, EveryFunctionTakingAHandleIsChecked) {
    std::set<std::string> checked;
    for (const HandleCall& c : HandleCalls()) checked.insert(c.name);
    EXPECT_EQ(checked, HeaderFunctionsTakingAHandle());
}

// A handle that is closed, or that never came from InitSLU, is refused and
// never touched: nothing reaches the driver, nothing is read or freed.
TEST(HandleRegistry, HandlesThatAreNotLiveAreRefusedAndUntouched) {
    ScriptedUnit rig;
    rig.Card(1, 1).Card(2, 66);
    ASSERT_EQ(rig.Open(), SLU_OK);
    SLUUnit* closed = rig.unit;
    ASSERT_EQ(CloseSLU(closed), SLU_OK);
    rig.unit = nullptr;
    rig.usb.log.clear();
    // Readable memory that is no handle: a guard that only looked at the
    // pointer's target might take it for one.
    alignas(64) unsigned char foreign[4096] = {};
    struct Handle {
        const char* what;
        SLUUnit* unit;
    } handles[] = {{"null", nullptr},
                   {"closed", closed},
                   {"foreign", reinterpret_cast<SLUUnit*>(foreign)},
                   {"odd pointer", reinterpret_cast<SLUUnit*>(foreign + 1)}};
    for (const Handle& h : handles) {
        for (const HandleCall& c : HandleCalls()) {
            SCOPED_TRACE(std::string(h.what) + " handle, " + c.name);
            EXPECT_EQ(c.call(h.unit), c.refused);
        }
    }
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
    for (unsigned char byte : foreign) ASSERT_EQ(byte, 0);
}

// The allocator gives a freed block to the next unit at once (glibc does so
// every time; the sanitizer build's quarantine would hide it, so the block is
// handed on on purpose here): the closed handle must still be refused, and
// the unit now living in its memory must not hear of any of its calls.
TEST(HandleRegistry, ClosedHandleIsRefusedWhenANewUnitTakesItsMemory) {
    ScriptedUnit rig;
    rig.Card(1, 1).Card(2, 66);
    ReuseFreedUnitBlocks(true);
    ASSERT_EQ(rig.Open(), SLU_OK);
    SLUUnit* closed = rig.unit;
    const CSLUDevice* block = LiveDevice(closed);
    ASSERT_EQ(CloseSLU(closed), SLU_OK);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ReuseFreedUnitBlocks(false);
    ASSERT_EQ(LiveDevice(rig.unit), block) << "the new unit took the closed one's memory";
    EXPECT_NE(rig.unit, closed) << "a handle value is never handed out twice";
    EXPECT_EQ(LiveDevice(closed), nullptr);
    rig.usb.log.clear();
    for (const HandleCall& c : HandleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(closed), c.refused);
    }
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
    int state = -1;
    EXPECT_EQ(GetLoadCardSwitch(rig.unit, 1, 1, &state), SLU_OK) << "the new unit is still open";
}

// Handle values only grow: many opens and closes never give one twice.
TEST(HandleRegistry, HandleValuesAreNeverReused) {
    ScriptedUnit rig;
    std::set<SLUUnit*> seen;
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(rig.Open(), SLU_OK);
        EXPECT_TRUE(seen.insert(rig.unit).second) << "round " << round;
        ASSERT_EQ(CloseSLU(rig.unit), SLU_OK);
        rig.unit = nullptr;
    }
    for (SLUUnit* old : seen) ASSERT_EQ(CloseSLU(old), SLU_ERR_INVALID_ARGUMENT);
}

// A second InitSLU on a module that a live handle controls would reset the
// unit behind that handle's read-backs.
TEST(HandleRegistry, SecondInitOnAModuleInUseIsRefusedAndSendsNothing) {
    ScriptedUnit rig;
    ASSERT_EQ(rig.Open(), SLU_OK);
    SLUUnit* second = reinterpret_cast<SLUUnit*>(&rig);
    int address = -5;
    EXPECT_EQ(InitSLU(&second, 0, &address), SLU_ERR_MODULE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(address, -5);
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);

    // Another module is free; a handle whose bring-up failed still holds its
    // module, since ResetSLU may bring it up; the module is free after the
    // close.
    SLUUnit* other = nullptr;
    rig.usb.Fail("open", 12);
    EXPECT_EQ(InitSLU(&other, 1, &address), 12);
    EXPECT_EQ(InitSLU(&second, 1, &address), SLU_ERR_MODULE_IN_USE);
    EXPECT_EQ(CloseSLU(other), SLU_OK);
    ASSERT_EQ(CloseSLU(rig.unit), SLU_OK);
    rig.unit = nullptr;
    EXPECT_EQ(rig.Open(), SLU_OK);
}

// A frame that writes a register, or a module setting: what an attached
// handle must never send.
bool Writes(const std::string& event) { return event.rfind("setting", 0) == 0 || event.rfind("write 0A", 0) == 0; }

// An attached handle looks without touching: the attach reads the model and
// the card IDs only; each function that reads the hardware works with reads
// only; each one that writes, or answers from a shadow the library never
// set, gives SLU_ERR_READ_ONLY and sends nothing; the close only closes.
TEST(HandleRegistry, AttachedHandleReadsAndRefusesEveryWriteSendingNothing) {
    ScriptedUnit rig(30, 3);
    rig.Card(1, 1).Card(2, 10);
    rig.usb.SetRegister(3, 2, 2, 0x0E);  // the R4620A's DAC1, DAC2 and GND relays closed
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(AttachSLU(&unit, 0, &address), SLU_OK) << Dump(rig.usb.log);
    EXPECT_EQ(address, 3);
    for (const std::string& event : rig.usb.log) EXPECT_FALSE(Writes(event)) << Dump(rig.usb.log);
    EXPECT_THAT(Only(rig.usb.log, {"sleep", "wait"}), ::testing::IsEmpty()) << "no reset pulse, no card settles";
    EXPECT_THAT(rig.usb.log, ::testing::Contains(rig.R(21, 0))) << "every slot's card ID is read";

    for (const HandleCall& c : HandleCalls()) {
        if (c.attached == OnAttached::kCloses) continue;
        SCOPED_TRACE(c.name);
        rig.usb.log.clear();
        int rc = c.call(unit);
        switch (c.attached) {
            case OnAttached::kRefused:
                EXPECT_EQ(rc, SLU_ERR_READ_ONLY);
                EXPECT_THAT(rig.usb.log, ::testing::IsEmpty()) << Dump(rig.usb.log);
                break;
            case OnAttached::kDescribes:
                EXPECT_EQ(rc, SLU_OK);
                EXPECT_THAT(rig.usb.log, ::testing::IsEmpty()) << Dump(rig.usb.log);
                break;
            default:
                // GetSlotCardInfo answers true, the others 0.
                EXPECT_EQ(rc, std::string(c.name) == "GetSlotCardInfo" ? 1 : 0);
                EXPECT_THAT(Only(rig.usb.log, {"read"}), ::testing::Not(::testing::IsEmpty())) << "reads the hardware";
                for (const std::string& event : rig.usb.log) EXPECT_FALSE(Writes(event)) << Dump(rig.usb.log);
        }
    }
    // What the handle reports comes from the unit, not from shadows.
    int cardId = -1;
    char description[64];
    ASSERT_TRUE(GetSlotCardInfo(unit, 2, &cardId, description));
    EXPECT_EQ(cardId, 10);
    SLUCardCapabilities caps{};
    caps.size = sizeof caps;
    ASSERT_EQ(GetSlotCardCapabilities(unit, 1, &caps), SLU_OK);
    EXPECT_EQ(caps.channels, 8);
    SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
    ASSERT_EQ(GetPinCardDac1Dac2GndRelay(unit, 2, &dac1, &dac2, &gnd), SLU_OK);
    EXPECT_TRUE(dac1 && dac2 && gnd) << "read from the card, not from a shadow";
    // The read-only answer comes before the other checks: a bad slot on an
    // attached handle is refused as a write, not as a bad slot.
    EXPECT_EQ(SetLoadCardSwitch(unit, 99, 1, 1), SLU_ERR_READ_ONLY);

    rig.usb.log.clear();
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
    EXPECT_THAT(rig.usb.log, ::testing::ElementsAre("close"));
}

// An attached handle only reads, so it may live beside the one handle that
// controls the module and beside other attached ones; the rule of one
// controlling handle per module stays.
TEST(HandleRegistry, AttachedHandlesLiveBesideTheControllingOne) {
    ScriptedUnit rig;
    rig.Card(1, 1);
    ASSERT_EQ(rig.Open(), SLU_OK);
    SLUUnit* looking[2] = {nullptr, nullptr};
    int address = -1;
    for (SLUUnit*& handle : looking) ASSERT_EQ(AttachSLU(&handle, 0, &address), SLU_OK);
    EXPECT_NE(looking[0], looking[1]);
    SLUUnit* second = nullptr;
    EXPECT_EQ(InitSLU(&second, 0, &address), SLU_ERR_MODULE_IN_USE);
    ASSERT_EQ(SetDigitalOutput(rig.unit, 0x5A), SLU_OK);
    EXPECT_EQ(SetDigitalOutput(looking[0], 0x00), SLU_ERR_READ_ONLY);
    EXPECT_EQ(ResetSLU(looking[1]), SLU_ERR_READ_ONLY);
    int status = -1;
    EXPECT_EQ(GetSLUStatus(looking[1], &status), SLU_OK);
    // Closing an attached handle leaves the controlling one as it was.
    EXPECT_EQ(CloseSLU(looking[0]), SLU_OK);
    int output = -1;
    EXPECT_EQ(GetDigitalOutput(rig.unit, &output), SLU_OK);
    EXPECT_EQ(output, 0x5A);
    EXPECT_EQ(CloseSLU(rig.unit), SLU_OK);
    rig.unit = nullptr;
    // Gone the controlling handle, the module can be controlled again while
    // the other attached one still looks.
    EXPECT_EQ(rig.Open(), SLU_OK);
    EXPECT_EQ(CloseSLU(looking[1]), SLU_OK);
}

// What goes wrong while attaching is returned as it came, and the handle is
// stored for CloseSLU as InitSLU stores it.
TEST(HandleRegistry, AttachReportsFailuresAsTheyCame) {
    struct Case {
        const char* what;
        std::function<void(ScriptedUnit&)> script;
        int expected;
    } cases[] = {
        {"module cannot be opened", [](ScriptedUnit& r) { r.usb.Fail("open", 12); }, 12},
        {"module never set up fails its reads", [](ScriptedUnit& r) { r.usb.FailRead(0, 0, 0, 31); }, 31},
        {"nothing answers", [](ScriptedUnit& r) { r.usb.SetRegister(0, 0, 0, 0xFF); }, SLU_ERR_NO_UNIT},
        {"model not known", [](ScriptedUnit& r) { r.usb.SetRegister(0, 0, 0, 41); }, SLU_ERR_UNKNOWN_MODEL},
        {"a card ID cannot be read", [](ScriptedUnit& r) { r.usb.FailRead(0, 4, 0, 33); }, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedUnit rig;
        c.script(rig);
        SLUUnit* unit = nullptr;
        int address = -1;
        EXPECT_EQ(AttachSLU(&unit, 0, &address), c.expected);
        EXPECT_NE(unit, nullptr);
        for (const std::string& event : rig.usb.log) EXPECT_FALSE(Writes(event)) << Dump(rig.usb.log);
        EXPECT_EQ(CloseSLU(unit), SLU_OK);
    }
    SLUUnit* unit = reinterpret_cast<SLUUnit*>(&cases);
    int address = -1;
    EXPECT_EQ(AttachSLU(nullptr, 0, &address), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(AttachSLU(&unit, 0, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(unit, reinterpret_cast<SLUUnit*>(&cases)) << "untouched";
    ScriptedUnit rig;
    EXPECT_EQ(AttachSLU(&unit, 10000, &address), SLU_ERR_NO_MODULE);
    EXPECT_THAT(rig.usb.log, ::testing::IsEmpty()) << "a refused index opens nothing";
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

TEST(HandleRegistry, RefusedIndexDoesNotHoldAModule) {
    ScriptedUnit rig;
    SLUUnit* refused = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&refused, 10000, &address), SLU_ERR_NO_MODULE);
    EXPECT_EQ(rig.Open(), SLU_OK);
    EXPECT_EQ(CloseSLU(refused), SLU_OK);
}

// Two threads on one handle: each call runs whole, so the frames of one call
// are never split by another's. A read is a request frame and then its
// reply: a request of the other thread between the two would hand this one
// the other's answer.
TEST(HandleRegistry, CallsOnOneHandleFromTwoThreadsNeverInterleave) {
    ProcessBackend process;
    InstantClockInstalled clock;
    ASSERT_EQ(SLUSetBackend("sim:R1900A,1=R2401A,2=R4610A"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    std::atomic<int> failures{0};
    std::atomic<int> started{0};
    auto work = [&](int slot, int cardId, int channel, unsigned relay) {
        ++started;
        while (started.load() < 2) std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
            int id = -1;
            if (Peek(unit, slot, 0, &id) != SLU_OK || id != cardId) ++failures;
            if (SetLoadCardSwitch(unit, 1, channel, i & 1) != SLU_OK) ++failures;
            if (SetPinCardAuxRelay(unit, 2, relay, i & 1) != SLU_OK) ++failures;
            if (SetPinCardDac1Dac2GndRelay(unit, 2, 1, 1, 1) != SLU_OK) ++failures;
        }
    };
    std::thread a(work, 1, 1, 1, 1u);
    std::thread b(work, 2, 67, 8, 40u);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    int reg2 = -1;
    ASSERT_EQ(SLUSimGetRegister(0, 2, 2, &reg2), SLU_OK);
    EXPECT_EQ(reg2 & 0x0E, 0x0E);
    // Both threads left their channel and relay on.
    int switches = -1;
    ASSERT_EQ(SLUSimGetRegister(0, 1, 4, &switches), SLU_OK);
    EXPECT_EQ(switches, 0x81);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

// The handles of one module share its wire: a read's request frame and its
// reply belong together even when the controlling handle and an attached one
// are called from two threads at once.
TEST(HandleRegistry, HandlesOfOneModuleNeverSplitEachOthersReads) {
    ProcessBackend process;
    InstantClockInstalled clock;
    ASSERT_EQ(SLUSetBackend("sim:R1900A,1=R2401A,2=R4610A"), SLU_OK);
    SLUUnit* controlling = nullptr;
    SLUUnit* looking = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&controlling, 0, &address), SLU_OK);
    ASSERT_EQ(AttachSLU(&looking, 0, &address), SLU_OK);
    std::atomic<int> failures{0};
    std::atomic<int> started{0};
    auto work = [&](SLUUnit* unit, int slot, int cardId) {
        ++started;
        while (started.load() < 2) std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
            int id = -1;
            if (Peek(unit, slot, 0, &id) != SLU_OK || id != cardId) ++failures;
            if (unit == controlling && SetLoadCardSwitch(unit, 1, 1, i & 1) != SLU_OK) ++failures;
        }
    };
    std::thread a(work, controlling, 1, 1);
    std::thread b(work, looking, 2, 67);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CloseSLU(looking), SLU_OK);
    EXPECT_EQ(CloseSLU(controlling), SLU_OK);
}

// One thread keeps choosing the backend while another opens and closes units:
// every bring-up finds its module, and no choice succeeds while one is open.
TEST(HandleRegistry, BackendNeverChangesUnderAnOpenUnit) {
    ProcessBackend process;
    InstantClockInstalled clock;
    ASSERT_EQ(SLUSetBackend("sim:R1950"), SLU_OK);
    constexpr int kRounds = 5000;
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0};
    std::atomic<int> unexpected{0};
    std::thread chooser([&] {
        while (!done.load()) {
            int rc = SLUSetBackend("sim:R1950");
            if (rc != SLU_OK && rc != SLU_ERR_BACKEND_IN_USE) ++unexpected;
            ++attempts;
        }
    });
    int failures = 0;
    for (int i = 0; i < kRounds || attempts.load() < kRounds; ++i) {
        SLUUnit* unit = nullptr;
        int address = -1;
        if (InitSLU(&unit, 0, &address) != SLU_OK) ++failures;
        int code = -1;
        char text[64];
        if (GetSLUInfo(unit, &code, text) != 0 || code != 40) ++failures;
        if (CloseSLU(unit) != SLU_OK) ++failures;
    }
    done.store(true);
    chooser.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace slu::test
