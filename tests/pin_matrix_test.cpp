// The pin matrix cards and the thirteen pin-card functions, through the
// recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "cards/pin_matrix_cards.h"
#include "fakes/scripted_unit.h"
#include "slot_traffic.h"

namespace slu::test {
namespace {

// Slot 4 holds the pin card in each test here. The settle value is the wait expected after a relay
// write and equals the card's m_settleTicks. The largest unsigned value is used as a relay, a slot
// and a bus, because adding 1 to it wraps to 0 and could slip past a careless range check.
constexpr unsigned kSlot = 4;
constexpr int kSettle = 10000;
constexpr unsigned kMaxRelay = 0xFFFFFFFFu;

// A unit with one pin matrix card in kSlot.
struct PinUnit : ScriptedUnit {
    // The constructor only registers the card with the fakes. Open() has to succeed before unit or
    // Pin() is used, and further cards must be added before it, since opening is what scans the
    // slots.
    explicit PinUnit(int cardId) { Card(kSlot, cardId); }
    // Dereferences the slot's card pointer without a check, so it may be used only while the scan
    // has left a card there. After a failed rescan the pointer is null.
    CSLUSlotInterface& Pin() { return *Device().Card(kSlot); }
    // Folds the result code and the state into one number, so a single comparison covers both. A
    // failed get returns 100 plus its code, for example 86 for -14, which cannot be mistaken for
    // the open or closed state 0 or 1.
    int Relay(const std::function<int(SLUUnit*, unsigned, int*)>& get, unsigned relay) {
        int state = -1;
        int rc = get(unit, relay, &state);
        return rc == 0 ? state : 100 + rc;
    }
};

// ---- Relay groups ------------------------------------------------------------

enum class Group { kAux, kUut, kRow, kInstBus };

// Gives the relay groups one common signature, so the table-driven tests can run the same steps on
// each. A bus number, where the group has one, is already bound inside the callables.
struct GroupFunctions {
    std::function<int(SLUUnit*, unsigned relay, int close)> set;
    std::function<int(SLUUnit*, unsigned relay, int* state)> get;
};

// The lambdas capture bus by value, so they stay valid after this function returns. The aux and
// UUT groups have no bus and ignore the argument.
GroupFunctions FunctionsOf(Group group, unsigned bus) {
    switch (group) {
    case Group::kAux:
        return {[](SLUUnit* u, unsigned r, int c) { return SetPinCardAuxRelay(u, kSlot, r, c); },
                [](SLUUnit* u, unsigned r, int* s) { return GetPinCardAuxRelay(u, kSlot, r, s); }};
    case Group::kUut:
        return {[](SLUUnit* u, unsigned r, int c) { return SetPinCardUutToInstBusRelay(u, kSlot, r, c); },
                [](SLUUnit* u, unsigned r, int* s) { return GetPinCardUutToInstBusRelay(u, kSlot, r, s); }};
    case Group::kRow:
        return {[bus](SLUUnit* u, unsigned r, int c) { return SetPinCardABusToRowRelay(u, kSlot, bus, r, c); },
                [bus](SLUUnit* u, unsigned r, int* s) { return GetPinCardABusToRowRelay(u, kSlot, bus, r, s); }};
    // Leaves the switch for the return below it, so the function ends in a return statement while
    // the switch still names each enumerator.
    case Group::kInstBus:
        break;
    }
    return {[bus](SLUUnit* u, unsigned r, int c) { return SetPinCardABusToInstrumentBusRelay(u, kSlot, bus, r, c); },
            [bus](SLUUnit* u, unsigned r, int* s) { return GetPinCardABusToInstrumentBusRelay(u, kSlot, bus, r, s); }};
}

// One relay group of one model. Relays are packed eight to a register, so count equals eight times
// the number of registers from firstRegister to lastRegister: 40 relays in 9 to 13, 16 relays in
// 26 and 27. Where count is 0 the register fields are not used.
struct GroupCase {
    int cardId;
    Group group;
    unsigned bus;
    unsigned count;  // 0: the model lacks the group
    int firstRegister;
    int lastRegister;
};

// The label array is indexed by the enumerator's value, so its order must follow that of Group. A
// new enumerator needs a label at the same position.
std::string Name(const GroupCase& c) {
    const char* names[] = {"aux", "uut-to-inst-bus", "abus-to-row", "abus-to-inst-bus"};
    return "card " + std::to_string(c.cardId) + " " + names[static_cast<int>(c.group)] + " bus " +
           std::to_string(c.bus);
}

// The register layout the tests hold the cards to. Card ids here must be the ids the cards report
// (67, 71, 10, 11), because CloseOneOfEach and ExpectReadBacks select rows by m_cardId; a row
// under 66 or 70 would be passed over there without any message.
const GroupCase kGroups[] = {
    // R4610A
    {67, Group::kAux, 0, 40, 9, 13},
    {67, Group::kUut, 0, 24, 6, 8},
    {67, Group::kInstBus, 1, 24, 14, 16},
    {67, Group::kRow, 1, 40, 17, 21},
    {67, Group::kInstBus, 2, 24, 22, 24},
    {67, Group::kRow, 2, 40, 25, 29},
    {67, Group::kInstBus, 3, 24, 30, 32},
    {67, Group::kRow, 3, 40, 33, 37},
    {67, Group::kInstBus, 4, 24, 38, 40},
    {67, Group::kRow, 4, 40, 41, 45},
    // R4611A
    {71, Group::kAux, 0, 64, 6, 13},
    {71, Group::kUut, 0, 0, 0, 0},
    {71, Group::kRow, 1, 64, 14, 21},
    {71, Group::kRow, 2, 64, 22, 29},
    {71, Group::kRow, 3, 64, 30, 37},
    {71, Group::kRow, 4, 64, 38, 45},
    {71, Group::kInstBus, 1, 0, 0, 0},
    {71, Group::kInstBus, 2, 0, 0, 0},
    {71, Group::kInstBus, 3, 0, 0, 0},
    {71, Group::kInstBus, 4, 0, 0, 0},
    // R4620A
    {10, Group::kAux, 0, 32, 6, 9},
    {10, Group::kRow, 1, 32, 10, 13},
    {10, Group::kRow, 2, 32, 14, 17},
    {10, Group::kRow, 3, 32, 18, 21},
    {10, Group::kRow, 4, 32, 22, 25},
    {10, Group::kUut, 0, 16, 26, 27},
    {10, Group::kInstBus, 1, 16, 28, 29},
    {10, Group::kInstBus, 2, 16, 30, 31},
    {10, Group::kInstBus, 3, 16, 32, 33},
    {10, Group::kInstBus, 4, 16, 34, 35},
    // R4621A
    {11, Group::kAux, 0, 32, 6, 9},
    {11, Group::kUut, 0, 0, 0, 0},
    {11, Group::kRow, 1, 32, 10, 13},
    {11, Group::kRow, 2, 32, 14, 17},
    {11, Group::kRow, 3, 32, 18, 21},
    {11, Group::kRow, 4, 32, 22, 25},
    {11, Group::kInstBus, 1, 0, 0, 0},
    {11, Group::kInstBus, 2, 0, 0, 0},
    {11, Group::kInstBus, 3, 0, 0, 0},
    {11, Group::kInstBus, 4, 0, 0, 0},
};

// Relay n sits in register firstRegister + (n - 1) / 8 at bit (n - 1) % 8. For 40 aux relays
// starting at register 9, relay 1 writes 0x01 to register 9 and relay 40 writes 0x80 to register
// 13. Since each count is a multiple of eight, the last relay is always bit 7.
TEST(PinMatrixGroups, FirstAndLastRelayReachTheirRegistersAndOutOfRangeTouchesNothing) {
    for (const GroupCase& c : kGroups) {
        if (c.count == 0) continue;
        SCOPED_TRACE(Name(c));
        PinUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        GroupFunctions f = FunctionsOf(c.group, c.bus);

        EXPECT_EQ(f.set(u.unit, 1, 1), 0);
        EXPECT_EQ(f.set(u.unit, c.count, 1), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, c.firstRegister, 0x01), WaitEvent(kSettle),
                                       u.W(kSlot, c.lastRegister, 0x80), WaitEvent(kSettle)}))
            << Dump(u.usb.log);
        EXPECT_EQ(u.Relay(f.get, 1), 1);
        // Relay 2 shares a register with the closed relay 1, so this fails if the getter tests the
        // whole register instead of a single bit.
        EXPECT_EQ(u.Relay(f.get, 2), 0);
        EXPECT_EQ(u.Relay(f.get, c.count), 1);

        // Drops the traffic of the valid calls, so that an empty log at the end proves the refused
        // calls sent nothing.
        u.usb.log.clear();
        // These are the values just below and just above the range, and the one that overflows
        // when incremented. Relay 0 matters most, because relay - 1 would wrap to a huge index.
        for (unsigned relay : {0u, c.count + 1, kMaxRelay}) {
            SCOPED_TRACE("relay " + std::to_string(relay));
            EXPECT_EQ(f.set(u.unit, relay, 1), -14);
            // 7 is neither an open nor a closed state, so any store to the output by a refused get
            // shows up.
            int state = 7;
            EXPECT_EQ(f.get(u.unit, relay, &state), -14);
            EXPECT_EQ(state, 7);
        }
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// A missing group has to be noticed before the relay number is checked. Relays 0 and 25 and the
// largest value therefore give -2 like relay 1 does, not the -14 of a relay out of range.
TEST(PinMatrixGroups, GroupsTheModelLacksAnswerNotSupportedForAnyRelay) {
    for (const GroupCase& c : kGroups) {
        if (c.count != 0) continue;
        SCOPED_TRACE(Name(c));
        PinUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        GroupFunctions f = FunctionsOf(c.group, c.bus);
        for (unsigned relay : {1u, 0u, 25u, kMaxRelay}) {
            EXPECT_EQ(f.set(u.unit, relay, 1), -2);
            int state = 7;
            EXPECT_EQ(f.get(u.unit, relay, &state), -2);
            EXPECT_EQ(state, 7);
        }
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// A set changes one bit in the register's shadow and writes the whole byte. Closing 1, closing 2
// and opening 1 thus sends 0x01, 0x03, 0x02. Without the shadow the second write would be 0x02 and
// would open relay 1.
TEST(PinMatrixGroups, NeighbouringRelaysKeepTheirStatesInTheSharedRegister) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    EXPECT_EQ(SetPinCardABusToRowRelay(u.unit, kSlot, 1, 1, 1), 0);
    EXPECT_EQ(SetPinCardABusToRowRelay(u.unit, kSlot, 1, 2, 1), 0);
    EXPECT_EQ(SetPinCardABusToRowRelay(u.unit, kSlot, 1, 1, 0), 0);
    EXPECT_EQ(Only(u.usb.log, {"write"}),
              (Events{u.W(kSlot, 17, 0x01), u.W(kSlot, 17, 0x03), u.W(kSlot, 17, 0x02)}));
    // The other buses' shadows are their own.
    int state = -1;
    EXPECT_EQ(GetPinCardABusToRowRelay(u.unit, kSlot, 2, 2, &state), 0);
    EXPECT_EQ(state, 0);
}

// The shadow is updated before the write and the settle wait follows even when the write fails;
// the driver's code 5 comes back unchanged. Relay 40 is bit 7 of register 9 + 39 / 8 = 13.
// Open-all and the DAC setter treat a failed write differently.
TEST(PinMatrixGroups, FailedWriteStillWaitsAndKeepsTheRequestedState) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    u.usb.Fail("write", 5);
    EXPECT_EQ(SetPinCardAuxRelay(u.unit, kSlot, 40, 1), 5);
    EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 13, 0x80) + " FAIL", WaitEvent(kSettle)})) << Dump(u.usb.log);
    int state = -1;
    EXPECT_EQ(GetPinCardAuxRelay(u.unit, kSlot, 40, &state), 0);
    EXPECT_EQ(state, 1);
}

// ---- Register 4: protection bypass and upper nibble ---------------------------

struct NibbleCase {
    // One card id and the place of its protection-bypass bits in register 4. Relay n is the bit 1
    // << (n - 1 + shift), so relay 2 is 0x02 on card 67 and 0x20 on card 10.
    int cardId;
    unsigned shift;  // 0: protection bypass in bits 0-3; 4: in bits 4-7
};
// Includes 66 and 70, the second ids of the 40-pin and 64-pin models, so both ids of those models
// are shown to use the low nibble.
const NibbleCase kNibbles[] = {{67, 0}, {66, 0}, {71, 0}, {70, 0}, {10, 4}, {11, 4}};

TEST(PinMatrixProtectionBypass, FourWritesOfRegister4InTheModelsNibble) {
    for (const NibbleCase& c : kNibbles) {
        SCOPED_TRACE("card " + std::to_string(c.cardId));
        PinUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        auto v = [&](unsigned bits) { return static_cast<int>(bits << c.shift); };

        // The call sets relays 1 to 4 one after another, each with its own write and wait, even
        // when a relay's state does not change. From an empty shadow, 1,0,0,0 therefore sends the
        // value 1 four times.
        EXPECT_EQ(SetPinCardProtectionBypassRelay(u.unit, kSlot, 1, 0, 0, 0), 0);
        // Starting from 1, the steps are: open relay 1 gives 0, close 2 gives 2, leave 3 open
        // gives 2, close 4 gives 0xA. The -5 counts as closed, as any nonzero value does, and is
        // read back as 1.
        EXPECT_EQ(SetPinCardProtectionBypassRelay(u.unit, kSlot, 0, 1, 0, -5), 0);
        EXPECT_EQ(u.Traffic(),
                  (Events{u.W(kSlot, 4, v(0x1)), WaitEvent(kSettle), u.W(kSlot, 4, v(0x1)), WaitEvent(kSettle),
                          u.W(kSlot, 4, v(0x1)), WaitEvent(kSettle), u.W(kSlot, 4, v(0x1)), WaitEvent(kSettle),
                          u.W(kSlot, 4, v(0x0)), WaitEvent(kSettle), u.W(kSlot, 4, v(0x2)), WaitEvent(kSettle),
                          u.W(kSlot, 4, v(0x2)), WaitEvent(kSettle), u.W(kSlot, 4, v(0xA)), WaitEvent(kSettle)}))
            << Dump(u.usb.log);

        int r[4] = {-1, -1, -1, -1};
        u.usb.log.clear();
        EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, kSlot, &r[0], &r[1], &r[2], &r[3]), 0);
        EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{0, 1, 0, 1}));
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// Each relay's write carries a value of its own (all four closing), so a
// failure can be aimed at one relay.
void FailRelayWrite(ScriptedUnit& u, unsigned relay, unsigned long code) {
    // Closing relays 1 to 4 in order from an empty shadow writes 1, 3, 7 and 15, so relay 3 is
    // known by the value 7. This holds only for cards with the bits in the low nibble and only
    // when all four are being closed.
    auto value = static_cast<std::uint8_t>((1u << relay) - 1u);
    u.usb.FailWhen(
        [value](const Call& call) {
            // The name is compared first, so the frame bytes are examined only for write calls.
            // The last two tests match register 4 and the value worked out above.
            return call.name == "write" && call.frame[0] == 0x0A && call.frame[2] == 4 && call.frame[3] == value;
        },
        code);
}

TEST(PinMatrixProtectionBypass, ReportsTheFirstFailureOfTheFourAndStillSetsEveryRelay) {
    struct Case {
        std::vector<unsigned> failing;
        int expected;
    };
    // Relay n fails with code 10 + n, so the result tells which failure was reported. With relays
    // 2 and 4 failing the answer must be 12: a later failure, or a later success, may not replace
    // the first code.
    const Case cases[] = {{{1}, 11}, {{2}, 12}, {{3}, 13}, {{4}, 14}, {{2, 4}, 12}, {{1, 3}, 11}, {{}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("failing writes " + ::testing::PrintToString(c.failing));
        PinUnit u(67);
        ASSERT_EQ(u.Open(), 0);
        for (unsigned relay : c.failing) FailRelayWrite(u, relay, 10 + relay);
        EXPECT_EQ(SetPinCardProtectionBypassRelay(u.unit, kSlot, 1, 1, 1, 1), c.expected);
        Events expected;
        for (unsigned relay = 1; relay <= 4; ++relay) {
            bool fails = std::find(c.failing.begin(), c.failing.end(), relay) != c.failing.end();
            // A failed write does not cut the sequence short. The later values still contain the
            // failed relay's bit, since they are built from the shadow and not from what reached
            // the card.
            expected.push_back(u.W(kSlot, 4, static_cast<int>((1u << relay) - 1u)) + (fails ? " FAIL" : ""));
            expected.push_back(WaitEvent(kSettle));
        }
        EXPECT_EQ(u.Traffic(), expected) << Dump(u.usb.log);
        // The shadow holds what was asked for, failed writes included.
        int r[4] = {};
        EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, kSlot, &r[0], &r[1], &r[2], &r[3]), 0);
        EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{1, 1, 1, 1}));
    }
}

// Both groups write through one shadow of register 4, so setting a relay in one must carry along
// the bits of the other. Otherwise the second write would open the protection relay just closed.
TEST(PinMatrixProtectionBypass, UpperNibbleRelaysShareRegister4) {
    for (const NibbleCase& c : kNibbles) {
        SCOPED_TRACE("card " + std::to_string(c.cardId));
        PinUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Pin();
        EXPECT_EQ(card.SetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 1, 1), 0);
        EXPECT_EQ(card.SetGroupRelay(pin_matrix::kUpperNibbleGroup, 0, 2, 1), 0);
        // Upper-nibble relay 2 is bit 5, 0x20. Together with protection relay 1 the second write
        // is 0x21 on card 67 and 0x30 on card 10.
        int protectionBits = 0x1 << c.shift;
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 4, protectionBits), WaitEvent(kSettle),
                                       u.W(kSlot, 4, protectionBits | 0x20), WaitEvent(kSettle)}))
            << Dump(u.usb.log);

        int state = -1;
        EXPECT_EQ(card.GetGroupRelay(pin_matrix::kUpperNibbleGroup, 0, 2, &state), 0);
        EXPECT_EQ(state, 1);
        EXPECT_EQ(card.GetGroupRelay(pin_matrix::kUpperNibbleGroup, 0, 1, &state), 0);
        // On the 32-pin cards both names reach the same four bits.
        EXPECT_EQ(state, c.shift == 4 ? 1 : 0);
        EXPECT_EQ(card.GetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 2, &state), 0);
        EXPECT_EQ(state, c.shift == 4 ? 1 : 0);
    }
}

// On card 10 both groups occupy bits 4 to 7, so a fifth relay would fall outside the byte. The
// limit is four relays per group, although the register has eight bits.
TEST(PinMatrixProtectionBypass, RelayOutside1To4TouchesNothing) {
    PinUnit u(10);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Pin();
    for (unsigned relay : {0u, 5u, kMaxRelay}) {
        SCOPED_TRACE("relay " + std::to_string(relay));
        EXPECT_EQ(card.SetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, relay, 1), -14);
        EXPECT_EQ(card.SetGroupRelay(pin_matrix::kUpperNibbleGroup, 0, relay, 1), -14);
        int state = 7;
        EXPECT_EQ(card.GetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, relay, &state), -14);
        EXPECT_EQ(card.GetGroupRelay(pin_matrix::kUpperNibbleGroup, 0, relay, &state), -14);
        EXPECT_EQ(state, 7);
    }
    EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
}

// ---- DAC1, DAC2 and GND: read-modify-write of register 2 -----------------------

TEST(PinMatrixDacGnd, SetterChangesOnlyBits1To3OfWhatItRead) {
    struct Case {
        int read;
        SLU_BOOL dac1, dac2, gnd;
        int written;
    };
    // DAC1 is bit 0x04, DAC2 is 0x08 and GND is 0x02; the mask 0x0E covers the three. Reading 0x21
    // with DAC1 and GND closed gives (0x21 & ~0x0E) | 0x04 | 0x02 = 0x27. The other bits must go
    // back as they were read.
    const Case cases[] = {
        {0x21, 1, 0, 1, 0x27},
        {0x2E, 0, 1, 0, 0x28},
        {0x00, 2, 0xFF, 0x80, 0x0E},  // any nonzero flag closes
        {0xFF, 0, 0, 0, 0xF1},
    };
    for (int cardId : {67, 10}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("card " + std::to_string(cardId) + " read " + std::to_string(c.read));
            PinUnit u(cardId);
            ASSERT_EQ(u.Open(), 0);
            u.usb.SetRegister(0, kSlot, 2, c.read);
            EXPECT_EQ(SetPinCardDac1Dac2GndRelay(u.unit, kSlot, c.dac1, c.dac2, c.gnd), 0);
            // The read consists of a request frame and a driver read, and must come before the
            // write that depends on it. Only the write is followed by a settle wait.
            EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 2), "read", u.W(kSlot, 2, c.written), WaitEvent(kSettle)}))
                << Dump(u.usb.log);
        }
    }
}

// Unlike the relay groups, which answer from their shadows with no traffic, this getter reads
// register 2 and then stores the result in the card's three state members. It moves no relay, so
// it does not wait.
TEST(PinMatrixDacGnd, GetterAsksTheCardAndRecordsTheStates) {
    struct Case {
        int read;
        SLU_BOOL dac1, dac2, gnd;
    };
    const Case cases[] = {{0x2E, 1, 1, 1}, {0x04, 1, 0, 0}, {0x08, 0, 1, 0}, {0x02, 0, 0, 1}, {0xF1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("read " + std::to_string(c.read));
        PinUnit u(10);
        ASSERT_EQ(u.Open(), 0);
        u.usb.SetRegister(0, kSlot, 2, c.read);
        SLU_BOOL dac1 = 9, dac2 = 9, gnd = 9;
        EXPECT_EQ(GetPinCardDac1Dac2GndRelay(u.unit, kSlot, &dac1, &dac2, &gnd), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 2), "read"})) << Dump(u.usb.log);
        EXPECT_EQ(dac1, c.dac1);
        EXPECT_EQ(dac2, c.dac2);
        EXPECT_EQ(gnd, c.gnd);
        // A dynamic_cast to a reference throws if the card is of another class, so a wrong model
        // fails the test here instead of yielding meaningless members.
        auto& card = dynamic_cast<CPinMatrix4620&>(u.Pin());
        EXPECT_EQ(card.m_dac1State, c.dac1);
        EXPECT_EQ(card.m_dac2State, c.dac2);
        EXPECT_EQ(card.m_gndState, c.gnd);
    }
}

TEST(PinMatrixDacGnd, FailedReadChangesNothingAndWritesNothing) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    // Makes the register 2 read fail with code 9 for both calls below, the set's own read and the
    // get's.
    u.usb.FailRead(0, kSlot, 2, 9, 2);
    EXPECT_EQ(SetPinCardDac1Dac2GndRelay(u.unit, kSlot, 1, 1, 1), 9);
    SLU_BOOL dac1 = 5, dac2 = 5, gnd = 5;
    EXPECT_EQ(GetPinCardDac1Dac2GndRelay(u.unit, kSlot, &dac1, &dac2, &gnd), 9);
    // The log holds the two failed read requests and nothing else: no write of register 2
    // followed, and no settle wait.
    EXPECT_EQ(Only(u.usb.log, {"write", "wait"}), (Events{u.R(kSlot, 2) + " FAIL", u.R(kSlot, 2) + " FAIL"}));
    // Three outputs still at their starting 5 add up to 15. The sum stands in for three separate
    // checks.
    EXPECT_EQ(dac1 + dac2 + gnd, 15);
    auto& card = dynamic_cast<CPinMatrix4610&>(u.Pin());
    EXPECT_EQ(card.m_dac1State + card.m_dac2State + card.m_gndState, 0);
}

// Here a failed write returns before the settle wait, whereas a group relay set waits regardless.
// The state members are nevertheless updated to the requested flags, so they may differ from what
// the card holds.
TEST(PinMatrixDacGnd, FailedWriteSkipsTheWaitButKeepsTheNewFlags) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    u.usb.SetRegister(0, kSlot, 2, 0x21);
    u.usb.Fail("write", 6, 1);  // the read's frame passes, the write fails
    EXPECT_EQ(SetPinCardDac1Dac2GndRelay(u.unit, kSlot, 1, 0, 1), 6);
    EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 2), "read", u.W(kSlot, 2, 0x27) + " FAIL"})) << Dump(u.usb.log);
    auto& card = dynamic_cast<CPinMatrix4610&>(u.Pin());
    EXPECT_EQ(card.m_dac1State, 1);
    EXPECT_EQ(card.m_dac2State, 0);
    EXPECT_EQ(card.m_gndState, 1);
}

// A read the driver fails without a code is a failure: the set writes
// nothing from a made-up register value, and the get reports nothing.
TEST(PinMatrixDacGnd, ReadFailureReportedAsCodeZeroIsAFailure) {
    PinUnit u(10);
    ASSERT_EQ(u.Open(), 0);
    // Both driver reads fail with code 0, which is also the success value. Passing it on unchanged
    // would look like a good read, so callers get SLU_ERR_DRIVER_NO_CODE instead.
    u.usb.Fail("read", 0, 0, 2);
    EXPECT_EQ(SetPinCardDac1Dac2GndRelay(u.unit, kSlot, 1, 1, 1), SLU_ERR_DRIVER_NO_CODE);
    SLU_BOOL dac1 = 5, dac2 = 5, gnd = 5;
    EXPECT_EQ(GetPinCardDac1Dac2GndRelay(u.unit, kSlot, &dac1, &dac2, &gnd), SLU_ERR_DRIVER_NO_CODE);
    // The request frames went out without error, as only the read step fails. Two frames in the
    // log mean that the set stopped before its write.
    EXPECT_EQ(Only(u.usb.log, {"write"}), (Events{u.R(kSlot, 2), u.R(kSlot, 2)}));
    EXPECT_EQ(dac1 + dac2 + gnd, 15);
    auto& card = dynamic_cast<CPinMatrix4620&>(u.Pin());
    EXPECT_EQ(card.m_dac1State + card.m_dac2State + card.m_gndState, 0);
}

// The R4611A and R4621A refuse before any read: the log stays empty and the outputs keep their 5s.
TEST(PinMatrixDacGnd, ModelsWithoutTheRelaysAnswerNotSupported) {
    for (int cardId : {71, 11}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        PinUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        EXPECT_EQ(SetPinCardDac1Dac2GndRelay(u.unit, kSlot, 1, 1, 1), -2);
        SLU_BOOL dac1 = 5, dac2 = 5, gnd = 5;
        EXPECT_EQ(GetPinCardDac1Dac2GndRelay(u.unit, kSlot, &dac1, &dac2, &gnd), -2);
        EXPECT_EQ(dac1 + dac2 + gnd, 15);
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// ---- Open all, Initialize, the scan ----------------------------------------------

// Closes relay 1 of every group the model has and protection-bypass relay 1.
void CloseOneOfEach(PinUnit& u) {
    for (const GroupCase& c : kGroups) {
        // Compares with the id the card reports, so the rows chosen depend on the model and not on
        // which of its ids the slot was given.
        if (c.cardId == u.Pin().m_cardId && c.count != 0) {
            // ASSERT_EQ needs a function returning void, and on failure it leaves only this
            // helper; the calling test carries on.
            ASSERT_EQ(FunctionsOf(c.group, c.bus).set(u.unit, 1, 1), 0);
        }
    }
    ASSERT_EQ(SetPinCardProtectionBypassRelay(u.unit, kSlot, 1, 0, 0, 0), 0);
}

// Every read-back of relay 1 of the model's groups and of protection bypass
// relay 1 gives expected.
void ExpectReadBacks(PinUnit& u, int expected) {
    // The getters used here answer from the shadows, so this checks what the card object remembers
    // and adds no traffic to the log.
    for (const GroupCase& c : kGroups) {
        if (c.cardId != u.Pin().m_cardId || c.count == 0) continue;
        SCOPED_TRACE(Name(c));
        EXPECT_EQ(u.Relay(FunctionsOf(c.group, c.bus).get, 1), expected);
    }
    int r[4] = {-1, -1, -1, -1};
    EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, kSlot, &r[0], &r[1], &r[2], &r[3]), 0);
    EXPECT_EQ(r[0], expected);
}

// One write of 0x20 to register 2 opens the relays; the group registers are not written. The
// shadows must be cleared to match. If relay 1's bit were left behind, closing relay 2 afterwards
// would write 0x03 and close relay 1 again.
TEST(PinMatrixOpenAll, WritesOpenAllAndClearsEveryShadow) {
    for (int cardId : {67, 71, 10, 11}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        PinUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CloseOneOfEach(u);
        ExpectReadBacks(u, 1);
        u.usb.log.clear();
        EXPECT_EQ(PinCardOpenAllRelay(u.unit, kSlot), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 2, 0x20), WaitEvent(kSettle)})) << Dump(u.usb.log);
        ExpectReadBacks(u, 0);
    }
}

// The shadows are cleared only once the write has succeeded, so after a failure they still
// describe the closed relays. The driver's code 8 is returned and there is no settle wait.
TEST(PinMatrixOpenAll, FailedWriteKeepsEveryShadowAndSkipsTheWait) {
    for (int cardId : {67, 71, 10, 11}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        PinUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CloseOneOfEach(u);
        u.usb.log.clear();
        u.usb.Fail("write", 8);
        EXPECT_EQ(PinCardOpenAllRelay(u.unit, kSlot), 8);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 2, 0x20) + " FAIL"})) << Dump(u.usb.log);
        ExpectReadBacks(u, 1);
    }
}

// The order is the reverse of open-all: shadows first, then the write, whose value is 0x21 rather
// than 0x20. Success or failure of the write therefore makes no difference to the shadows.
TEST(PinMatrixInitialize, ZeroesTheShadowsThenWritesTheControlRegister) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    CloseOneOfEach(u);
    u.usb.log.clear();
    EXPECT_EQ(u.Pin().Initialize(), 0);
    EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 2, 0x21), WaitEvent(kSettle)})) << Dump(u.usb.log);
    ExpectReadBacks(u, 0);

    // A failed write returns at once, the shadows already zeroed.
    CloseOneOfEach(u);
    u.usb.log.clear();
    u.usb.Fail("write", 4);
    EXPECT_EQ(u.Pin().Initialize(), 4);
    EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 2, 0x21) + " FAIL"})) << Dump(u.usb.log);
    ExpectReadBacks(u, 0);
}

TEST(PinMatrixScan, CreatesEachModelForItsCardIdsAndInitialisesIt) {
    struct Case {
        int cardId;
        // type_index wraps a typeid result so that it can be stored in the table and compared.
        std::type_index type;
        int reportedId;
        const char* description;
    };
    const Case cases[] = {
        {66, typeid(CPinMatrix4610), 67, "Quorvex R4610A 40-Pin Matrix Card"},
        {67, typeid(CPinMatrix4610), 67, "Quorvex R4610A 40-Pin Matrix Card"},
        {70, typeid(CPinMatrix4611), 71, "Quorvex R4611A 64-Pin Matrix Card"},
        {71, typeid(CPinMatrix4611), 71, "Quorvex R4611A 64-Pin Matrix Card"},
        {10, typeid(CPinMatrix4620), 10, "Quorvex R4620A 32-Pin Matrix Card"},
        {11, typeid(CPinMatrix4621), 11, "Quorvex R4621A 32-Pin Matrix Card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.cardId));
        PinUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Pin();
        // Applied to a reference to a polymorphic object, typeid gives the class actually created
        // by the scan, not CSLUSlotInterface.
        EXPECT_EQ(std::type_index(typeid(card)), c.type);
        EXPECT_EQ(u.Device().Kind(kSlot), 2);
        // Two ids lead to one model for the 40-pin and 64-pin cards, and the card reports the
        // higher: a slot answering 66 gives 67, and 70 gives 71.
        EXPECT_EQ(card.m_cardId, c.reportedId);
        EXPECT_EQ(card.m_description, c.description);
        EXPECT_EQ(card.m_settleTicks, kSettle);
        // Opening the unit already runs the card's initialisation, so the 0x21 write is looked for
        // in the bring-up traffic.
        EXPECT_EQ(InitializeTraffic(u, kSlot), (Events{u.W(kSlot, 2, 0x21), WaitEvent(kSettle)}))
            << Dump(u.bringUp);
    }
}

// Operations of the load cards answer -2 on a pin card, send nothing and leave the output alone.
// The single value passed to the four getters is checked once, after the last of them.
TEST(PinMatrixScan, LoadCardOperationsAndBoundedHelpersAreNotThePinCards) {
    for (int cardId : {67, 71, 10, 11}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        PinUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Pin();
        int value = 7;
        EXPECT_EQ(card.SetSwitch(1, 1), -2);
        EXPECT_EQ(card.GetSwitch(1, &value), -2);
        EXPECT_EQ(card.GetChannelCount(), -2);
        EXPECT_EQ(card.ReadStatusRegister(1, &value), -2);
        EXPECT_EQ(card.SetPowerSwitch(1, 1), -2);
        EXPECT_EQ(card.GetPowerSwitch(1, &value), -2);
        EXPECT_EQ(card.SetCurrentSense(1), -2);
        EXPECT_EQ(card.GetCurrentSense(&value), -2);
        EXPECT_EQ(card.SetCurrentSenseFlag(1), -2);
        EXPECT_EQ(value, 7);
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// ---- The dispatch's order of checks ------------------------------------------------

struct Function {
    const char* name;
    // Takes only the unit and the slot. The remaining arguments are fixed in AllFunctions, so a
    // test can vary the slot alone.
    std::function<int(SLUUnit*, unsigned slot)> call;
};

// Valid places for the getters in AllFunctions to write to. No test looks at the contents; the
// result codes are what count.
int g_out[4];
SLU_BOOL g_flags[3];

// The bus and relay arguments are valid ones, so a refusal can come only from the unit, the slot,
// the kind or the missing card. The list is built on the first call and lives until the program
// ends, which keeps the returned reference valid.
const std::vector<Function>& AllFunctions() {
    static const std::vector<Function> functions = {
        {"PinCardOpenAllRelay", [](SLUUnit* u, unsigned s) { return PinCardOpenAllRelay(u, s); }},
        {"SetPinCardDac1Dac2GndRelay", [](SLUUnit* u, unsigned s) { return SetPinCardDac1Dac2GndRelay(u, s, 1, 1, 1); }},
        {"GetPinCardDac1Dac2GndRelay",
         [](SLUUnit* u, unsigned s) { return GetPinCardDac1Dac2GndRelay(u, s, &g_flags[0], &g_flags[1], &g_flags[2]); }},
        {"SetPinCardProtectionBypassRelay",
         [](SLUUnit* u, unsigned s) { return SetPinCardProtectionBypassRelay(u, s, 1, 1, 1, 1); }},
        {"GetPinCardProtectionBypassRelay",
         [](SLUUnit* u, unsigned s) {
             return GetPinCardProtectionBypassRelay(u, s, &g_out[0], &g_out[1], &g_out[2], &g_out[3]);
         }},
        {"SetPinCardAuxRelay", [](SLUUnit* u, unsigned s) { return SetPinCardAuxRelay(u, s, 1, 1); }},
        {"GetPinCardAuxRelay", [](SLUUnit* u, unsigned s) { return GetPinCardAuxRelay(u, s, 1, &g_out[0]); }},
        {"SetPinCardUutToInstBusRelay", [](SLUUnit* u, unsigned s) { return SetPinCardUutToInstBusRelay(u, s, 1, 1); }},
        {"GetPinCardUutToInstBusRelay",
         [](SLUUnit* u, unsigned s) { return GetPinCardUutToInstBusRelay(u, s, 1, &g_out[0]); }},
        {"SetPinCardABusToRowRelay", [](SLUUnit* u, unsigned s) { return SetPinCardABusToRowRelay(u, s, 1, 1, 1); }},
        {"GetPinCardABusToRowRelay",
         [](SLUUnit* u, unsigned s) { return GetPinCardABusToRowRelay(u, s, 1, 1, &g_out[0]); }},
        {"SetPinCardABusToInstrumentBusRelay",
         [](SLUUnit* u, unsigned s) { return SetPinCardABusToInstrumentBusRelay(u, s, 4, 1, 1); }},
        {"GetPinCardABusToInstrumentBusRelay",
         [](SLUUnit* u, unsigned s) { return GetPinCardABusToInstrumentBusRelay(u, s, 4, 1, &g_out[0]); }},
    };
    return functions;
}

constexpr unsigned kLoadSlot = 5;   // an M5522A: kind 1
constexpr unsigned kEmptySlot = 6;  // nothing answers: kind 0

TEST(PinCardDispatch, SlotOutsideTheRangeThenTheKindDecideBeforeAnyCardIsReached) {
    PinUnit u(67);
    u.Card(kLoadSlot, 5);
    ASSERT_EQ(u.Open(), 0);
    for (const Function& f : AllFunctions()) {
        SCOPED_TRACE(f.name);
        // The slot range is checked ahead of the kind, so these give -13, while a slot in range
        // with a load card or nothing in it gives -2.
        for (unsigned slot : {0u, 22u, kMaxRelay}) EXPECT_EQ(f.call(u.unit, slot), -13) << "slot " << slot;
        EXPECT_EQ(f.call(u.unit, kLoadSlot), -2);
        EXPECT_EQ(f.call(u.unit, kEmptySlot), -2);
        EXPECT_EQ(f.call(nullptr, kSlot), -1);
    }
    EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
}

TEST(PinCardDispatch, NullOutputPointerIsRefusedBeforeAnyCheck) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    int v = 0;
    SLU_BOOL b = 0;
    // Slot 0 would give -13 by itself. Getting -1 for it shows that the pointers are checked
    // before the slot.
    for (unsigned slot : {kSlot, 0u}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(GetPinCardDac1Dac2GndRelay(u.unit, slot, &b, &b, nullptr), -1);
        EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, slot, &v, &v, &v, nullptr), -1);
        EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, slot, nullptr, &v, &v, &v), -1);
        EXPECT_EQ(GetPinCardAuxRelay(u.unit, slot, 1, nullptr), -1);
        EXPECT_EQ(GetPinCardUutToInstBusRelay(u.unit, slot, 1, nullptr), -1);
        EXPECT_EQ(GetPinCardABusToRowRelay(u.unit, slot, 1, 1, nullptr), -1);
        // Bus 9 is out of range too, yet the answer is -1 and not -15, so the pointer check also
        // precedes the bus check.
        EXPECT_EQ(GetPinCardABusToInstrumentBusRelay(u.unit, slot, 9, 1, nullptr), -1);
    }
    EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
}

TEST(PinCardDispatch, BusIsCheckedBeforeTheKindOnTheSetSideAndAfterItOnTheGetSide) {
    constexpr unsigned k4611Slot = 7;
    PinUnit u(67);
    u.Card(kLoadSlot, 5).Card(k4611Slot, 71);
    ASSERT_EQ(u.Open(), 0);
    struct Case {
        unsigned slot;
        unsigned bus;
        int set;
        int get;
    };
    // Setters check slot, bus, kind; getters check slot, kind, bus. A load card with bus 5 shows
    // the difference: the set gives -15 and the get -2. With slot 22 and bus 5 both give -13,
    // because the slot comes first on either side.
    const Case cases[] = {
        {kLoadSlot, 5, -15, -2},  {kLoadSlot, 0, -15, -2},      {kEmptySlot, 5, -15, -2},
        {kLoadSlot, 1, -2, -2},   {kSlot, 5, -15, -15},         {kSlot, 0, -15, -15},
        {kSlot, kMaxRelay, -15, -15}, {22, 5, -13, -13},        {0, 0, -13, -13},
        // The bus decides before the missing group's -2.
        {k4611Slot, 5, -15, -15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " bus " + std::to_string(c.bus));
        int state = 7;
        EXPECT_EQ(SetPinCardABusToRowRelay(u.unit, c.slot, c.bus, 1, 1), c.set);
        EXPECT_EQ(GetPinCardABusToRowRelay(u.unit, c.slot, c.bus, 1, &state), c.get);
        EXPECT_EQ(SetPinCardABusToInstrumentBusRelay(u.unit, c.slot, c.bus, 1, 1), c.set);
        EXPECT_EQ(GetPinCardABusToInstrumentBusRelay(u.unit, c.slot, c.bus, 1, &state), c.get);
        EXPECT_EQ(state, 7);
    }
    EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
}

TEST(PinCardDispatch, PinSlotWithoutACardAfterARescanIsUnusable) {
    PinUnit u(67);
    ASSERT_EQ(u.Open(), 0);
    // Makes the read of register 0 in slot 4 fail during the rescan. The slot then has no card
    // object but keeps its kind 2, the state this test needs.
    u.usb.FailRead(0, kSlot, 0, 7);
    ResetSLU(u.unit);
    // These two checks confirm that state before going on. Were the kind reset as well, the calls
    // below would give -2 and never reach the check for a missing card.
    ASSERT_EQ(u.Device().Card(kSlot), nullptr);
    ASSERT_EQ(u.Device().Kind(kSlot), 2);
    u.usb.log.clear();
    for (const Function& f : AllFunctions()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.call(u.unit, kSlot), -18);
    }
    // The set side's bus check still comes first.
    EXPECT_EQ(SetPinCardABusToRowRelay(u.unit, kSlot, 5, 1, 1), -15);
    int state = 7;
    // With the same bus 5 the getter answers -18: it looks for the card before it checks the bus,
    // while the setter does so afterwards.
    EXPECT_EQ(GetPinCardABusToRowRelay(u.unit, kSlot, 5, 1, &state), -18);
    EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
}

}  // namespace
}  // namespace slu::test
