// The sentence after a failed call (SLUGetLastErrorDetail): what was wrong,
// in the card's terms, for each refusal; "" after a success; one per thread;
// and the guard at the C boundary that keeps it and turns exceptions into
// result codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/api_support.h"
#include "fakes/instant_clock.h"
#include "fakes/scripted_unit.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"

namespace slu::test {
namespace {

// Reads the calling thread's sentence through the public function. Reading does not change the
// sentence, so a test may call this repeatedly, also inside a failure message.
std::string Detail() {
    char text[1024];
    EXPECT_EQ(SLUGetLastErrorDetail(text, sizeof text), SLU_OK);
    return text;
}

// The default simulated chassis, opened as module 0:
//   1 R2401A  2 R2402A  3 R2403A  4 R2404B  5 M5522A  6 M5523A  7 M5521A
//   8 R4620A  9 R4621A 10 W3301A 11 W3302  12 W3303  13 R4610A 14 R4611A
//   15..21 empty
class DefaultChassis : public ::testing::Test {
protected:
    // The backend has to be chosen before the unit is opened, as it cannot change while a handle
    // is live. The assertions stop a test whose bring-up failed before it uses the handle.
    void SetUp() override {
        ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
        ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
    }
    // Runs before the fixture's members are destroyed, so the unit is closed while the backend and
    // clock objects still exist. It closes only this handle: a test that opens others closes them
    // itself.
    void TearDown() override {
        if (unit != nullptr) CloseSLU(unit);
    }

    // Constructed before SetUp runs, so both are in place when the unit is brought up.
    ProcessBackend backend;
    InstantClockInstalled clock;
    SLUUnit* unit = nullptr;
    int address = -1;
};

// One refused call and the answer it must give. The table is built before any unit exists, so the
// handle reaches the call as a parameter when the test runs.
struct Refusal {
    const char* what;
    std::function<int(SLUUnit*)> call;
    int code;
    // Compared in full, so a change to the library's wording has to be made here as well.
    const char* sentence;
};

// GoogleTest finds this operator when it prints a parameter and shows the row's description.
// Without it a failing row would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.what; }

// A NaN compares false with every bound, so a plain range check on the volts does not catch it.
// The row that uses it expects a refusal of its own.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Places for the table's calls to write to. The lambdas capture nothing, so their output arguments
// need static storage. The values are not checked, because each row is about the code and the
// sentence.
int g_state;
int g_writes;
SLU_BOOL g_flag;
char g_text[64];

// In each two- or three-entry list the bad entry comes last, after valid ones, so the sentence has
// to give its index, counted from 0. Here channel 9 exceeds the R2401A's eight channels and is
// reported as entries[1].
const SLULoadSwitchEntry kSecondOutOfRange[] = {{1, 1}, {9, 1}};
// Channels 2 and 3 exist on the M5522A and 25 is one past its last, 24, so the refusal names
// entries[2].
const SLULoadSwitchEntry kPowerOutOfRange[] = {{2, 1}, {3, 0}, {25, 1}};
// The fields are group, bus, relay and state. An aux relay belongs to no analog bus, so its bus is
// 0 here. Relay 25 is one past the R4610A's 24 UUT relays.
const SLUPinRelayEntry kUutRelayOutOfRange[] = {{SLU_PIN_GROUP_AUX, 0, 1, 1}, {SLU_PIN_GROUP_UUT_TO_INST_BUS, 0, 25, 1}};
// Meant for the R4611A: its aux relay 1 exists, but it has no relays of the second group, so the
// refusal is about the group and not about a number out of range.
const SLUPinRelayEntry kGroupTheCardLacks[] = {{SLU_PIN_GROUP_AUX, 0, 1, 1}, {SLU_PIN_GROUP_ABUS_TO_INST_BUS, 1, 1, 1}};
// Serves two rows: with a count of 1 the group is refused, with a count of -1 the count is refused
// before the group matters.
const SLUPinRelayEntry kNoSuchGroup[] = {{9, 0, 1, 1}};
// Used on slot 1, which holds a load card. The expected answer is still the bad bus of entries[1],
// so the entries' buses are checked before the kind of card is.
const SLUPinRelayEntry kBusOutOfRange[] = {{SLU_PIN_GROUP_AUX, 0, 1, 1}, {SLU_PIN_GROUP_ABUS_TO_ROW, 0, 1, 1}};
// The R4620A has bypass relays 1..4, so 5 is the first number past them.
const SLUPinRelayEntry kBypassOutOfRange[] = {{SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 5, 1}};

// Rows name slots of the default chassis, so a change to that chassis changes the expected
// sentences. Limits are mostly tried one step outside, such as channel 9 of 8 or relay 41 of 40.
// The rows that pass -1 as an unsigned number expect it back as 4294967295, which is 2^32 - 1.
const Refusal kRefusals[] = {
    {"channel of a single-load card", [](SLUUnit* u) { return SetLoadCardSwitch(u, 1, 9, 1); }, SLU_ERR_RANGE,
     "channel 9: the R2401A in slot 1 has channels 1..8"},
    {"read-back of a channel", [](SLUUnit* u) { return GetLoadCardSwitch(u, 12, 0, &g_state); }, SLU_ERR_RANGE,
     "channel 0: the W3303 in slot 12 has channels 1..16"},
    {"load call on a pin card", [](SLUUnit* u) { return SetLoadCardSwitch(u, 8, 1, 1); }, SLU_ERR_NOT_SUPPORTED,
     "slot 8 holds the R4620A, a pin matrix card, not a load card"},
    {"pin call on a load card", [](SLUUnit* u) { return SetPinCardAuxRelay(u, 1, 1, 1); }, SLU_ERR_NOT_SUPPORTED,
     "slot 1 holds the R2401A, a load card, not a pin matrix card"},
    {"empty slot", [](SLUUnit* u) { return SetLoadCardSwitch(u, 16, 1, 1); }, SLU_ERR_NOT_SUPPORTED,
     "slot 16 is empty or holds a card the library does not know"},
    {"slot 22", [](SLUUnit* u) { return SetLoadCardSwitch(u, 22, 1, 1); }, SLU_ERR_SLOT,
     "slot 22: the unit has slots 1..21"},
    {"slot 0", [](SLUUnit* u) { return PinCardOpenAllRelay(u, 0); }, SLU_ERR_SLOT, "slot 0: the unit has slots 1..21"},
    {"unsigned slot given -1", [](SLUUnit* u) { return PinCardOpenAllRelay(u, static_cast<unsigned>(-1)); },
     SLU_ERR_SLOT, "slot 4294967295: the unit has slots 1..21"},
    {"dual-load channel code", [](SLUUnit* u) { return SetLoadCardSwitch(u, 5, 35, 1); }, SLU_ERR_CHANNEL_CODE,
     "channel code 35: the M5522A in slot 5 takes channel * 10 + load, loads 1..4, channels 1..24"},
    {"dual-load channel past the card", [](SLUUnit* u) { return GetLoadCardSwitch(u, 6, 491, &g_state); },
     SLU_ERR_CHANNEL_CODE,
     "channel code 491: the M5523A in slot 6 takes channel * 10 + load, loads 1..2, channels 1..48"},
    {"M5521A digit", [](SLUUnit* u) { return SetLoadCardSwitch(u, 7, 173, 1); }, SLU_ERR_CHANNEL_CODE,
     "channel code 173: the M5521A in slot 7 takes channel * 10 + digit, digit 0 for the channel's switch or 1..2 "
     "for its load, channels 1..16"},
    {"no power switches", [](SLUUnit* u) { return SetLoadCardPowerSwitch(u, 4, 1, 1); }, SLU_ERR_NOT_SUPPORTED,
     "the R2404B in slot 4 has no power switches"},
    {"power switch past the card", [](SLUUnit* u) { return GetLoadCardPowerSwitch(u, 6, 49, &g_state); },
     SLU_ERR_RANGE, "channel 49: the M5523A in slot 6 has power switches on channels 1..48"},
    {"no current-sense selector", [](SLUUnit* u) { return SetLoadCardCurrentSense(u, 3, 1); }, SLU_ERR_NOT_SUPPORTED,
     "the R2403A in slot 3 has no current-sense selector"},
    {"sensed channel", [](SLUUnit* u) { return SetLoadCardCurrentSense(u, 1, 9); }, SLU_ERR_RANGE,
     "channel 9: the R2401A in slot 1 senses channels 0..8"},
    {"M5521A sensed channel", [](SLUUnit* u) { return SetLoadCardCurrentSense(u, 7, 17); }, SLU_ERR_RANGE,
     "channel 17: the M5521A in slot 7 senses channels 0..16, or 129..144 with the sense flag"},
    {"aux relay", [](SLUUnit* u) { return SetPinCardAuxRelay(u, 13, 41, 1); }, SLU_ERR_RANGE,
     "relay 41: the R4610A in slot 13 has aux relays 1..40"},
    {"unsigned relay given -1", [](SLUUnit* u) { return GetPinCardAuxRelay(u, 14, static_cast<unsigned>(-1), &g_state); },
     SLU_ERR_RANGE, "relay 4294967295: the R4611A in slot 14 has aux relays 1..64"},
    {"group the model lacks", [](SLUUnit* u) { return SetPinCardUutToInstBusRelay(u, 14, 1, 1); },
     SLU_ERR_NOT_SUPPORTED, "the R4611A in slot 14 has no UUT-to-instrument-bus relays"},
    {"bus-to-instrument-bus relay", [](SLUUnit* u) { return SetPinCardABusToInstrumentBusRelay(u, 8, 2, 17, 1); },
     SLU_ERR_RANGE, "relay 17: the R4620A in slot 8 has analog-bus-to-instrument-bus relays 1..16"},
    {"bus-to-row relay", [](SLUUnit* u) { return GetPinCardABusToRowRelay(u, 9, 4, 33, &g_state); }, SLU_ERR_RANGE,
     "relay 33: the R4621A in slot 9 has analog-bus-to-row relays 1..32"},
    {"bus on the set side", [](SLUUnit* u) { return SetPinCardABusToRowRelay(u, 8, 5, 1, 1); }, SLU_ERR_BUS,
     "bus 5: the analog buses are 1..4"},
    {"bus on the get side", [](SLUUnit* u) { return GetPinCardABusToInstrumentBusRelay(u, 13, 0, 1, &g_state); },
     SLU_ERR_BUS, "bus 0: the analog buses are 1..4"},
    {"no DAC and GND relays", [](SLUUnit* u) { return SetPinCardDac1Dac2GndRelay(u, 9, 1, 0, 0); },
     SLU_ERR_NOT_SUPPORTED, "the R4621A in slot 9 has no DAC1, DAC2 and GND relays"},
    {"DAC channel", [](SLUUnit* u) { return SetDacVoltage(u, 3, 1.0); }, SLU_ERR_DAC_CHANNEL,
     "DAC 3: the unit has DACs 1 and 2"},
    {"DAC read-back channel", [](SLUUnit* u) {
         // The read-back needs a double to write to, so the lambda brings its own. The pointer is
         // valid, which leaves the channel as the only thing wrong.
         double volts = 0;
         return GetDacVoltage(u, 0, &volts);
     },
     SLU_ERR_DAC_CHANNEL, "DAC 0: the unit has DACs 1 and 2"},
    {"NaN volts", [](SLUUnit* u) { return SetDacVoltage(u, 1, kNaN); }, SLU_ERR_INVALID_ARGUMENT,
     "volts is NaN, which no DAC code stands for"},
    {"null output", [](SLUUnit* u) { return GetLoadCardSwitch(u, 1, 1, nullptr); }, SLU_ERR_INVALID_ARGUMENT,
     "state is null"},
    {"null third relay output", [](SLUUnit* u) { return GetPinCardDac1Dac2GndRelay(u, 8, &g_flag, &g_flag, nullptr); },
     SLU_ERR_INVALID_ARGUMENT, "gnd is null"},
    {"null Peek value", [](SLUUnit* u) { return Peek(u, 1, 0, nullptr); }, SLU_ERR_INVALID_ARGUMENT, "value is null"},
    {"batch entry out of range", [](SLUUnit* u) { return SetLoadCardSwitches(u, 1, kSecondOutOfRange, 2, &g_writes); },
     SLU_ERR_RANGE, "entries[1], channel 9: the R2401A in slot 1 has channels 1..8"},
    {"power batch entry", [](SLUUnit* u) { return SetLoadCardPowerSwitches(u, 5, kPowerOutOfRange, 3, &g_writes); },
     SLU_ERR_RANGE, "entries[2], channel 25: the M5522A in slot 5 has power switches on channels 1..24"},
    {"power batch on a card without", [](SLUUnit* u) {
         // The card as a whole lacks power switches, so the sentence carries no entries[...]
         // prefix although the list was passed.
         return SetLoadCardPowerSwitches(u, 11, kSecondOutOfRange, 2, &g_writes);
     },
     SLU_ERR_NOT_SUPPORTED, "the W3302 in slot 11 has no power switches"},
    {"batch of a null list", [](SLUUnit* u) { return SetLoadCardSwitches(u, 1, nullptr, 2, &g_writes); },
     SLU_ERR_INVALID_ARGUMENT, "entries is null, and count is 2"},
    {"batch count", [](SLUUnit* u) { return SetPinCardRelays(u, 8, kNoSuchGroup, -1, &g_writes); },
     SLU_ERR_INVALID_ARGUMENT, "count -1: a list holds 0 or more entries"},
    {"relay batch entry", [](SLUUnit* u) { return SetPinCardRelays(u, 13, kUutRelayOutOfRange, 2, &g_writes); },
     SLU_ERR_RANGE, "entries[1], relay 25: the R4610A in slot 13 has UUT-to-instrument-bus relays 1..24"},
    {"relay batch group the card lacks",
     [](SLUUnit* u) { return SetPinCardRelays(u, 14, kGroupTheCardLacks, 2, &g_writes); }, SLU_ERR_NOT_SUPPORTED,
     "entries[1]: the R4611A in slot 14 has no analog-bus-to-instrument-bus relays"},
    {"relay batch bypass relay", [](SLUUnit* u) { return SetPinCardRelays(u, 8, kBypassOutOfRange, 1, &g_writes); },
     SLU_ERR_RANGE, "entries[0], relay 5: the R4620A in slot 8 has protection-bypass relays 1..4"},
    {"relay batch group", [](SLUUnit* u) { return SetPinCardRelays(u, 8, kNoSuchGroup, 1, &g_writes); },
     SLU_ERR_INVALID_ARGUMENT,
     "entries[0], group 9: the relay groups are SLU_PIN_GROUP_AUX (1) .. SLU_PIN_GROUP_PROTECTION_BYPASS (5)"},
    {"relay batch bus", [](SLUUnit* u) { return SetPinCardRelays(u, 1, kBusOutOfRange, 2, &g_writes); }, SLU_ERR_BUS,
     "entries[1], bus 0: the analog buses are 1..4"},
    {"capabilities slot", [](SLUUnit* u) {
         // The size is filled in correctly, so that the slot is the only reason for the refusal.
         SLUCardCapabilities caps{};
         caps.size = sizeof caps;
         return GetSlotCardCapabilities(u, 23, &caps);
     },
     SLU_ERR_SLOT, "slot 23: the unit has slots 1..21"},
    {"capabilities size", [](SLUUnit* u) {
         // One byte below the least size accepted: 64 - 1 = 63, the number the sentence repeats.
         // The slot is valid here.
         SLUCardCapabilities caps{};
         caps.size = SLU_CARD_CAPABILITIES_V1_SIZE - 1;
         return GetSlotCardCapabilities(u, 1, &caps);
     },
     SLU_ERR_INVALID_ARGUMENT, "caps->size 63: the structure holds at least 64 bytes (SLU_CARD_CAPABILITIES_V1_SIZE)"},
    {"null handle", [](SLUUnit*) { return SetDigitalOutput(nullptr, 1); }, SLU_ERR_INVALID_ARGUMENT,
     "the unit handle is null"},
    {"pointer that never was a handle",
     [](SLUUnit*) { return GetSLUStatus(reinterpret_cast<SLUUnit*>(&g_state), &g_state); }, SLU_ERR_INVALID_ARGUMENT,
     "the unit handle is not live: it was closed, or it never came from InitSLU or AttachSLU"},
    {"module in use", [](SLUUnit*) {
         // The fixture's own handle already controls module 0, so a second controlling handle on
         // the same index is refused. AttachSLU is the call that allows another handle beside it.
         SLUUnit* second = nullptr;
         int found = -1;
         return InitSLU(&second, 0, &found);
     },
     SLU_ERR_MODULE_IN_USE, "QUSB-0 is already controlled by a live InitSLU handle of this process"},
    {"backend in use", [](SLUUnit*) { return SLUSetBackend("sim:R1950"); }, SLU_ERR_BACKEND_IN_USE,
     "a unit is open, so the backend cannot change: close every unit handle (CloseSLU) first"},
    {"module the simulator lacks", [](SLUUnit*) { return SLUSimGetRegister(5, 0, 0, &g_state); }, SLU_ERR_NO_MODULE,
     "module 5: the simulated chassis has modules 0..0"},
    {"simulated register", [](SLUUnit*) { return SLUSimSetRegister(0, 1, 256, 0); }, SLU_ERR_INVALID_ARGUMENT,
     "register 256: a slot has registers 0..255"},
    {"simulated slot", [](SLUUnit*) { return SLUSimSetRegister(0, 22, 0, 0); }, SLU_ERR_SLOT,
     "slot 22: a simulated unit has slots 0..21, slot 0 being the unit itself"},
    {"simulated empty slot", [](SLUUnit*) { return SLUSimSetRegister(0, 15, 1, 0x80); }, SLU_ERR_NOT_SUPPORTED,
     "slot 15 of module 0 is empty: only its register 0, the card ID, can be set"},
    {"failure rule's call", [](SLUUnit*) { return SLUSimFailCall("poke", -1, -1, 1, 0, 1); }, SLU_ERR_INVALID_ARGUMENT,
     "call \"poke\": the calls are find, open, close, setting, write and read"},
    {"failure rule that picks frames", [](SLUUnit*) { return SLUSimFailCall("open", 3, -1, 1, 0, 1); },
     SLU_ERR_INVALID_ARGUMENT, "slot 3, reg -1: a rule for \"open\" picks no frames, so both must be -1"},
    {"failure rule's times", [](SLUUnit*) { return SLUSimFailCall("write", 1, 4, 1, 0, 0); }, SLU_ERR_INVALID_ARGUMENT,
     "times 0: a rule fails 1 or more matching calls, or -1 for every one"},
    {"short reply's length", [](SLUUnit*) { return SLUSimShortReply(1, 0, 8, 0, 1); }, SLU_ERR_INVALID_ARGUMENT,
     "length 8: a short reply holds 0..7 bytes"},
    {"null module list", [](SLUUnit*) { return FindUSBList(nullptr, &g_state); }, SLU_ERR_INVALID_ARGUMENT,
     "list is null"},
    {"backend info size", [](SLUUnit*) { return SLUGetBackendInfo(g_text, 0); }, SLU_ERR_INVALID_ARGUMENT,
     "size 0: the text needs room for its terminator at least"},
    {"simulated view of no slot", [](SLUUnit*) { return SLUSimDescribe(0, -2, g_text, sizeof g_text); }, SLU_ERR_SLOT,
     "slot -2: a view is of slot -1 (the module), 0 (the unit) or 1..21"},
    {"trace file", [](SLUUnit*) { return SLUSetTrace("/no/such/directory/trace.log"); }, SLU_ERR_INVALID_ARGUMENT,
     "the trace file \"/no/such/directory/trace.log\" could not be opened for append; the trace stays as it was"},
};

// Joins the opened chassis with a table row as parameter. SetUp runs anew for each row, so no row
// works on a unit that an earlier one used.
class Explained : public DefaultChassis, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Explained, GivesItsCodeAndSaysWhyInTheCardsTerms) {
    const Refusal& r = GetParam();
    // A sentence left from an earlier failure is not this call's.
    ASSERT_EQ(SetLoadCardSwitch(unit, 30, 1, 1), SLU_ERR_SLOT);
    // No row expects the slot 30 sentence set above, so a call that failed without setting its own
    // would be caught by the next check.
    EXPECT_EQ(r.call(unit), r.code);
    EXPECT_EQ(Detail(), r.sentence);
}

// Turns each row into a test of its own, named by its index in the table. Inserting a row
// therefore renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(DefaultChassis, Explained, ::testing::ValuesIn(kRefusals));

TEST_F(DefaultChassis, ASuccessLeavesNoSentence) {
    // Channel 9 is just past the R2401A's last channel and 8 is that last one, so the two calls
    // differ only in which side of the limit they fall on.
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 9, 1), SLU_ERR_RANGE);
    ASSERT_NE(Detail(), "");
    EXPECT_EQ(SetLoadCardSwitch(unit, 1, 8, 1), SLU_OK);
    EXPECT_EQ(Detail(), "");
    // Neither the sentence's own function nor the code texts change it.
    ASSERT_EQ(SetDacVoltage(unit, 7, 0.0), SLU_ERR_DAC_CHANNEL);
    EXPECT_STREQ(SLUErrorText(SLU_ERR_RANGE), "channel or relay number outside the card's range");
    EXPECT_STREQ(SLUErrorName(SLU_ERR_RANGE), "SLU_ERR_RANGE");
    // Read twice on purpose: the first reading must not use the sentence up.
    EXPECT_EQ(Detail(), "DAC 7: the unit has DACs 1 and 2");
    EXPECT_EQ(Detail(), "DAC 7: the unit has DACs 1 and 2");
}

// The functions whose result is no code but a flag say why as the others do.
TEST_F(DefaultChassis, FunctionsThatAnswerWithAFlagSayWhyTheyFailed) {
    // The two functions tested here use opposite flags. GetSlotCardInfo answers 1 for success and
    // 0 for failure, while GetSLUInfo answers 0 for success and 1 for failure.
    int id = -1;
    char description[64];
    EXPECT_EQ(GetSlotCardInfo(unit, 22, &id, description), 0);
    EXPECT_EQ(Detail(), "slot 22: the unit has slots 1..21");
    EXPECT_EQ(GetSlotCardInfo(unit, 1, &id, description), 1);
    EXPECT_EQ(Detail(), "");
    // The rule gives the driver's code 6, but a flag has no room for it and the sentence does not
    // mention it either. It says only which read went unanswered.
    ASSERT_EQ(SLUSimFailCall("read", 2, 0, 6, 0, 1), SLU_OK);
    EXPECT_EQ(GetSlotCardInfo(unit, 2, &id, description), 0);
    EXPECT_EQ(Detail(), "slot 2: the unit did not answer the read of its card ID (register 0)");

    int model = -1;
    char text[64];
    // The model code is the missing output here. The text buffer is valid, so the sentence has to
    // name the right parameter.
    EXPECT_EQ(GetSLUInfo(unit, nullptr, text), 1);
    EXPECT_EQ(Detail(), "modelCode is null");
    // Changes the model code in the simulated hardware while the unit is open. The next GetSLUInfo
    // already reports 77, so it reads the register at the call instead of repeating what the
    // bring-up found.
    ASSERT_EQ(SLUSimSetRegister(0, 0, 0, 77), SLU_OK);
    EXPECT_EQ(GetSLUInfo(unit, &model, text), 1);
    EXPECT_EQ(Detail(), "the unit reports model code 77, which the library does not know");
    // With the real code back in the register the same call succeeds at once, without a new
    // bring-up, and the sentence is gone.
    ASSERT_EQ(SLUSimSetRegister(0, 0, 0, 30), SLU_OK);
    EXPECT_EQ(GetSLUInfo(unit, &model, text), 0);
    EXPECT_EQ(Detail(), "");
}

// A failed transfer names the register it was for where the call knows it,
// else the card.
TEST_F(DefaultChassis, DriverFailuresSayWhatTheDriverFailed) {
    int value = -1;
    // Each rule in this test is good for one failure, so it is spent by the call right after it
    // and cannot disturb the next step.
    ASSERT_EQ(SLUSimFailCall("read", 3, 0, 12, 0, 1), SLU_OK);
    EXPECT_EQ(Peek(unit, 3, 0, &value), 12);
    EXPECT_EQ(Detail(), "the USB driver failed the read of slot 3, register 0 with its code 12");

    // The reply to the read of register 3 is cut to 2 bytes, which does not reach the value. The
    // driver reported no failure, so the library returns a code of its own.
    ASSERT_EQ(SLUSimShortReply(0, 3, 2, 0, 1), SLU_OK);
    EXPECT_EQ(GetSLUFixtureID(unit, &value), SLU_ERR_SHORT_REPLY);
    EXPECT_EQ(Detail(),
              "the USB driver answered the read of slot 0, register 3 with a reply too short to hold the register's "
              "value");

    // A rule with code 0 makes the driver fail without saying why. Passing that 0 on would look
    // like success, so the library answers SLU_ERR_DRIVER_NO_CODE instead.
    ASSERT_EQ(SLUSimFailCall("write", 0, 12, 0, 0, 1), SLU_OK);
    EXPECT_EQ(SetDigitalOutput(unit, 5), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(Detail(), "the USB driver failed the write of slot 0, register 12 without giving an error code");

    // Register -1 matches a write to any register of slot 1. A card operation is reported by its
    // card and slot, not by the register that failed.
    ASSERT_EQ(SLUSimFailCall("write", 1, -1, 77, 0, 1), SLU_OK);
    EXPECT_EQ(SetLoadCardSwitch(unit, 1, 1, 1), 77);
    EXPECT_EQ(Detail(), "the USB driver failed a transfer to the R2401A in slot 1 with its code 77");

    // Setting a DAC is reported by the DAC's number, so the sentence names neither slot 0 nor a
    // register.
    ASSERT_EQ(SLUSimFailCall("write", 0, -1, 5, 0, 1), SLU_OK);
    EXPECT_EQ(SetDacVoltage(unit, 2, 1.5), 5);
    EXPECT_EQ(Detail(), "the USB driver failed a write of DAC 2 with its code 5");
}

// The bring-up's failures name the module; a slot whose card could not be
// read at that scan is unusable, and says so.
TEST_F(DefaultChassis, BringUpFailuresNameTheModuleAndLeaveUnusableSlots) {
    // Times -1 makes the rule fail each matching read, so the card ID of slot 2 stays unreadable
    // for the whole bring-up.
    ASSERT_EQ(SLUSimFailCall("read", 2, 0, 9, 0, -1), SLU_OK);
    EXPECT_EQ(ResetSLU(unit), 9);
    EXPECT_EQ(Detail(), "the USB driver failed the bring-up of QUSB-0 with its code 9");
    // The reset failed, but the handle can still be called. Slot 2 is refused because of what that
    // scan found, without a new transfer being reported.
    EXPECT_EQ(SetLoadCardSwitch(unit, 2, 1, 1), SLU_ERR_SLOT_UNUSABLE);
    EXPECT_EQ(Detail(), "slot 2: its card could not be read at the last scan");

    SLUUnit* other = nullptr;
    int found = -1;
    // The index lies outside the range the library accepts, so the answer is the library's own
    // code and not one from the driver.
    EXPECT_EQ(InitSLU(&other, 10000, &found), SLU_ERR_NO_MODULE);
    EXPECT_EQ(Detail(), "device index 10000 is outside -999..9999: no module QUSB-10000 is opened");
    // InitSLU hands out a handle even when it fails. A later call on it repeats the reason for the
    // failed bring-up, and the handle still has to be closed.
    EXPECT_EQ(ResetSLU(other), SLU_ERR_NO_MODULE);
    EXPECT_EQ(Detail(), "device index 10000 is outside -999..9999: no module QUSB-10000 is opened");
    EXPECT_EQ(CloseSLU(other), SLU_OK);
    // Index 3 is within the accepted range, but the default chassis has only module 0. The driver
    // is asked this time, and its own code 3 comes back.
    EXPECT_EQ(InitSLU(&other, 3, &found), 3);
    EXPECT_EQ(Detail(), "no module QUSB-3: the USB driver failed the bring-up with its code 3 (no such module)");
    EXPECT_EQ(CloseSLU(other), SLU_OK);
    EXPECT_EQ(Detail(), "");
    // The handle was closed just above. The library no longer counts the pointer as live and
    // refuses it with a code.
    EXPECT_EQ(CloseSLU(other), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Detail(), "the unit handle is not live: it was closed, or it never came from InitSLU or AttachSLU");
}

// An attached handle's refusal names the function: one that would write, or
// one that answers from what this handle never wrote.
TEST_F(DefaultChassis, AnAttachedHandleSaysWhichCallItRefused) {
    // Attached beside the fixture's controlling handle, so both are open on module 0 at once.
    SLUUnit* attached = nullptr;
    int found = -1;
    ASSERT_EQ(AttachSLU(&attached, 0, &found), SLU_OK);
    int value = 0;
    // A valid entry for the R4620A in slot 8, so that being read-only is the only reason for the
    // batch to be refused.
    const SLUPinRelayEntry relays[] = {{SLU_PIN_GROUP_AUX, 0, 1, 1}};
    // These calls need the attached handle, which is a local variable, so they capture it by
    // reference instead of taking it as a parameter as the rows of kRefusals do.
    const struct {
        std::function<int()> call;
        const char* sentence;
    } refused[] = {
        {[&] { return SetLoadCardSwitch(attached, 1, 1, 1); },
         "the unit is attached read-only: SetLoadCardSwitch would change it"},
        {[&] { return SetPinCardRelays(attached, 8, relays, 1, &value); },
         "the unit is attached read-only: SetPinCardRelays would change it"},
        {[&] { return ResetSLU(attached); }, "the unit is attached read-only: ResetSLU would change it"},
        {[&] { return Poke(attached, 0, 12, 1); }, "the unit is attached read-only: Poke would change it"},
        {[&] { return GetDigitalOutput(attached, &value); },
         "the unit is attached read-only: GetDigitalOutput answers from what the library last wrote, and this "
         "handle wrote nothing"},
        {[&] { return GetPinCardAuxRelay(attached, 8, 1, &value); },
         "the unit is attached read-only: GetPinCardAuxRelay answers from what the library last wrote, and this "
         "handle wrote nothing"},
    };
    // Two kinds of sentence are expected. Calls that would change the unit are refused for that,
    // and getters that answer from the last written state are refused because this handle has
    // written none.
    for (const auto& r : refused) {
        EXPECT_EQ(r.call(), SLU_ERR_READ_ONLY) << r.sentence;
        EXPECT_EQ(Detail(), r.sentence);
    }
    // Peek reads the register itself and needs no remembered state, so it works on an attached
    // handle. Its success also clears the last refusal's sentence.
    EXPECT_EQ(Peek(attached, 1, 0, &value), SLU_OK);
    EXPECT_EQ(Detail(), "");
    EXPECT_EQ(CloseSLU(attached), SLU_OK);
}

// The parser's own words, as SLUGetBackendInfo repeats them.
TEST(ErrorDetail, ABackendThatDoesNotParseSaysWhatIsWrongAndWhere) {
    ProcessBackend backend;
    // The bad slot number is where the parser stops: "sim:R1900A," takes 11 characters, so counted
    // from 1 the 99 begins at character 12.
    const char kText[] = "sim:R1900A,99=R2401A";
    ASSERT_EQ(SLUSetBackend(kText), SLU_ERR_INVALID_ARGUMENT);
    std::string detail = Detail();
    char info[1024];
    ASSERT_EQ(SLUGetBackendInfo(info, sizeof info), SLU_OK);
    // Takes the characters before the first newline, since the backend info goes on after the line
    // that repeats the parser's message.
    std::string first(info, std::string(info).find('\n'));
    // The two texts differ only by the word in front, so this check ties the wording of
    // SLUGetBackendInfo to that of the error detail.
    EXPECT_EQ("invalid " + detail, first);
    EXPECT_THAT(detail, ::testing::StartsWith("backend \"sim:R1900A,99=R2401A\": "));
    EXPECT_THAT(detail, ::testing::EndsWith("(at character 12)"));
    EXPECT_EQ(SLUSetBackend(nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Detail(), "backend is null");
}

// Placeholders on the recording driver: a card ID the library knows but does
// not drive, one it does not know, a slot whose card could not be read.
TEST(ErrorDetail, SlotsWithoutADrivenCardSayWhatTheyHold) {
    ScriptedUnit u;
    // Slot 3 gets an ID the library knows but does not drive, slot 4 an unknown one, and slot 5 an
    // ID that would be usable if its read did not fail.
    u.Card(3, 36).Card(4, 99).Card(5, 1);
    u.usb.FailRead(0, 5, 0, 4);
    // The bring-up returns the code of the failed read, yet the handle stays usable for the calls
    // below.
    ASSERT_EQ(u.Open(), 4);
    // The same card gives two codes: SLU_ERR_PLACEHOLDER for a channel switch,
    // SLU_ERR_NOT_SUPPORTED for a power switch. The sentence is the same for both, so a caller has
    // to look at the code to tell them apart.
    EXPECT_EQ(SetLoadCardSwitch(u.unit, 3, 1, 1), SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(Detail(), "slot 3 holds a load card that the library does not drive");
    EXPECT_EQ(SetLoadCardPowerSwitch(u.unit, 3, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "slot 3 holds a load card that the library does not drive");
    // A pin call on this slot has a second reason to fail, the wrong kind of card, and the
    // sentence adds it at the end.
    EXPECT_EQ(SetPinCardAuxRelay(u.unit, 3, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "slot 3 holds a load card that the library does not drive, not a pin matrix card");
    EXPECT_EQ(SetLoadCardSwitch(u.unit, 4, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "slot 4 is empty or holds a card the library does not know");
    // The code here is SLU_ERR_NOT_SUPPORTED, while the test of a failed ResetSLU above expects
    // SLU_ERR_SLOT_UNUSABLE. The sentence is worded the same in both.
    EXPECT_EQ(SetLoadCardSwitch(u.unit, 5, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "slot 5: its card could not be read at the last scan");
}

// The Mini's cards are in slots 1..6, and it has no DACs.
TEST(ErrorDetail, AMiniUnitSaysWhatItLacks) {
    ProcessBackend backend;
    InstantClockInstalled clock;
    ASSERT_EQ(SLUSetBackend("sim:R1950,1=R2401A"), SLU_OK);
    SLUUnit* unit = nullptr;
    int found = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &found), SLU_OK);
    // Slot 8 exists in a full-size unit but not in this one, which gives SLU_ERR_NOT_SUPPORTED.
    // Slot 22 below exists in neither and gives SLU_ERR_SLOT. Both sentences state the Mini's own
    // range.
    EXPECT_EQ(SetLoadCardSwitch(unit, 8, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "slot 8: the R1950 has slots 1..6");
    EXPECT_EQ(SetLoadCardSwitch(unit, 22, 1, 1), SLU_ERR_SLOT);
    EXPECT_EQ(Detail(), "slot 22: the R1950 has slots 1..6");
    // Channel 1 and 0 volts would be valid on a unit with DACs, so the refusal is about the model
    // and not about the arguments.
    EXPECT_EQ(SetDacVoltage(unit, 1, 0.0), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Detail(), "the R1950 has no DACs");
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

TEST(ErrorDetail, SimulatorFunctionsSayTheSimulatorIsNotInUse) {
    ProcessBackend backend;
    // The string is accepted although no such library exists: choosing the backend succeeds, and
    // the failure to load shows only in the calls that need the driver.
    ASSERT_EQ(SLUSetBackend("quickusb:/no/such/libquickusb.so"), SLU_OK);
    // The simulator's functions look at which backend is chosen and refuse before anything else,
    // so the answer is about the choice and not about the driver that cannot be loaded.
    EXPECT_EQ(SLUSimClearFailures(), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(Detail(), "the simulated chassis is not the backend in use: choose it with SLUSetBackend(\"sim\") or a "
                        "\"sim:...\" string first");
    char list[512];
    int count = 0;
    // The sentence sends the reader to SLUGetBackendInfo for the file and the reason instead of
    // repeating them.
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_DRIVER_NOT_LOADED);
    EXPECT_EQ(Detail(), "the USB driver library could not be loaded: SLUGetBackendInfo says which file was tried and "
                        "why it failed");
}

// Each thread has its own sentence: another thread's calls leave this one's.
TEST_F(DefaultChassis, EachThreadKeepsItsOwnSentence) {
    // Leaves a sentence on the main thread before the worker starts, which the worker must neither
    // see nor disturb.
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 9, 1), SLU_ERR_RANGE);
    std::string before, other, otherAfterSuccess;
    std::thread worker([&] {
        before = Detail();
        // Relay 41 is refused and relay 40, the R4610A's last, is accepted, so the worker goes
        // through a failure and a success of its own.
        SetPinCardAuxRelay(unit, 13, 41, 1);
        other = Detail();
        SetPinCardAuxRelay(unit, 13, 40, 1);
        otherAfterSuccess = Detail();
    });
    // The strings are written by the worker, so they may be read only after the join. The main
    // thread makes no library call in the meantime, so the shared handle is used by one thread at
    // a time.
    worker.join();
    EXPECT_EQ(before, "");
    EXPECT_EQ(other, "relay 41: the R4610A in slot 13 has aux relays 1..40");
    EXPECT_EQ(otherAfterSuccess, "");
    EXPECT_EQ(Detail(), "channel 9: the R2401A in slot 1 has channels 1..8");
}

TEST_F(DefaultChassis, TheSentenceIsCutToSizeAndABadBufferIsRefused) {
    ASSERT_EQ(SetLoadCardSwitch(unit, 22, 1, 1), SLU_ERR_SLOT);
    char text[8];
    // Fills the buffer with a marker, so that a byte written beyond the size passed in would show.
    std::memset(text, 'x', sizeof text);
    // Size 6 leaves room for five characters and the terminator: "slot " fills indexes 0..4, the
    // terminator goes to 5, and index 6 must still hold the marker.
    ASSERT_EQ(SLUGetLastErrorDetail(text, 6), SLU_OK);
    EXPECT_STREQ(text, "slot ");
    EXPECT_EQ(text[6], 'x');
    // Size 1 is the smallest accepted, and it holds the terminator alone.
    ASSERT_EQ(SLUGetLastErrorDetail(text, 1), SLU_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(SLUGetLastErrorDetail(nullptr, 8), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUGetLastErrorDetail(text, 0), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUGetLastErrorDetail(text, -1), SLU_ERR_INVALID_ARGUMENT);
    // Refusing the buffer is no call of its own: the sentence stays.
    EXPECT_EQ(Detail(), "slot 22: the unit has slots 1..21");
}

// The structure's first version is 64 bytes for good, whatever fields come
// after it.
TEST_F(DefaultChassis, CapabilitiesTakeTheFirstVersionsSizeAndNoLess) {
    SLUCardCapabilities caps{};
    // Passes the first version's size instead of sizeof, as a caller built against that version
    // would.
    caps.size = SLU_CARD_CAPABILITIES_V1_SIZE;
    ASSERT_EQ(SLU_CARD_CAPABILITIES_V1_SIZE, 64);
    EXPECT_EQ(GetSlotCardCapabilities(unit, 2, &caps), SLU_OK);
    // The call leaves the size as the caller set it, so the structure can be passed again without
    // setting it anew.
    EXPECT_EQ(caps.size, 64);
    EXPECT_EQ(caps.channels, 16);
    SLUCardCapabilities small{};
    // One byte too few. The refusal must leave the structure untouched, so the size stays 63 and
    // the channels stay at the 0 they were initialised with.
    small.size = 63;
    EXPECT_EQ(GetSlotCardCapabilities(unit, 2, &small), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(small.size, 63);
    EXPECT_EQ(small.channels, 0);
}

// ---- The guard at the C boundary ----------------------------------------------

TEST(Guarded, AnExceptionBecomesAnInternalErrorAndALackOfMemoryStaysOne) {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_EQ(Guarded([]() -> int { throw std::logic_error("a broken rule"); }), SLU_ERR_INTERNAL);
    EXPECT_EQ(Detail(), "an internal error of the library: a broken rule");
    // An int is no std::exception and carries no message, so the sentence falls back to the
    // general text of the code.
    EXPECT_EQ(Guarded([]() -> int { throw 42; }), SLU_ERR_INTERNAL);
    EXPECT_EQ(Detail(), SLUErrorText(SLU_ERR_INTERNAL));
    // std::bad_alloc is a std::exception too, so it has to be told apart before the general case,
    // or it would come back as SLU_ERR_INTERNAL.
    EXPECT_EQ(Guarded([]() -> int { throw std::bad_alloc(); }), SLU_ERR_NO_MEMORY);
    EXPECT_EQ(Detail(), SLUErrorText(SLU_ERR_NO_MEMORY));
    // A sentence set before the throw was about a check the call got past.
    EXPECT_EQ(Guarded([]() -> int {
                  // This sentence is dropped, and the exception's message takes its place,
                  // although a sentence set earlier normally stands.
                  SetErrorDetail("channel 9: no such channel");
                  throw std::runtime_error("lost");
              }),
              SLU_ERR_INTERNAL);
    EXPECT_EQ(Detail(), "an internal error of the library: lost");
}

TEST(Guarded, TheOutermostCallKeepsTheSentenceAndGivesTheCodesTextByDefault) {
    // The function fails without setting a sentence, so the guard supplies the code's own text. A
    // failure therefore does not leave the detail empty.
    EXPECT_EQ(Guarded([] { return static_cast<int>(SLU_ERR_NOT_READY); }), SLU_ERR_NOT_READY);
    EXPECT_EQ(Detail(), SLUErrorText(SLU_ERR_NOT_READY));
    // 12 is treated as a code of the driver, which the library has no text for, so the default
    // sentence quotes the number.
    EXPECT_EQ(Guarded([] { return 12; }), 12);
    EXPECT_EQ(Detail(), "the USB driver failed a call with its code 12");
    // An inner call neither empties the outer call's sentence as it starts
    // nor as it succeeds, and the first sentence set stands.
    EXPECT_EQ(Guarded("Outer",
                      [] {
                          SetErrorDetail("the first");
                          // Stands for an API function that calls another one. The inner guard
                          // succeeds, which would clear the sentence if it were the outermost
                          // call.
                          EXPECT_EQ(Guarded([] { return static_cast<int>(SLU_OK); }), SLU_OK);
                          // Comes too late: the first sentence is closest to the cause, and the
                          // check after the call expects it to have been kept.
                          SetErrorDetail("the second");
                          // The inner guard was given no name and has already ended, yet the outer
                          // call's name is still the current one.
                          EXPECT_STREQ(CallName(), "Outer");
                          return static_cast<int>(SLU_ERR_RANGE);
                      }),
              SLU_ERR_RANGE);
    EXPECT_EQ(Detail(), "the first");
    // The name lasts only as long as the outermost call.
    EXPECT_EQ(CallName(), nullptr);
    // A sentence of a call that then succeeded is gone.
    EXPECT_EQ(Guarded([] {
                  // Here the guarded call is the outermost one, so its success empties the
                  // sentence even though it was set during the same call.
                  SetErrorDetail("a step the call got past");
                  return static_cast<int>(SLU_OK);
              }),
              SLU_OK);
    EXPECT_EQ(Detail(), "");
}

}  // namespace
}  // namespace slu::test
