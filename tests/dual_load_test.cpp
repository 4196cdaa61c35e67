// The dual-load load cards, on the card objects the slot scan creates.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "cards/dual_load_cards.h"
#include "fakes/scripted_unit.h"
#include "slot_traffic.h"

namespace slu::test {
namespace {

// Checks three card classes by the register traffic they cause and by what their getters report
// afterwards. A test builds a DualUnit for one card id, opens it, calls the card and compares the
// log with the expected writes, reads and waits, in order. The tests rely on the log being empty
// once Open has returned, and clear it themselves before a second round. Switch getters report the
// state the card object keeps, even one whose write failed, so a read-back says nothing about the
// hardware.
constexpr int kSlot = 3;
constexpr int kId5521 = 7;
constexpr int kId5522 = 5;
constexpr int kId5523 = 6;
// Waits are counted in ticks of 100 ns, so these are 10 ms for the M5521A, 4 ms for the bank cards
// and 1 ms for the sense register.
constexpr int kSettle5521 = 100000;
constexpr int kSettleBank = 40000;
constexpr int kSenseSettle = 10000;

// A unit with one dual-load card in kSlot.
struct DualUnit : ScriptedUnit {
    // The card has to be in the script before Open runs, because the slot scan creates the card
    // object from what it finds there.
    explicit DualUnit(int cardId) { Card(kSlot, cardId); }
    CSLUSlotInterface& Load() { return *Device().Card(kSlot); }
    template <typename T>
    T& As() {
        // The reference form of dynamic_cast throws std::bad_cast for a card of another class, so
        // a wrong scan result ends the test there.
        return dynamic_cast<T&>(Load());
    }
    // The state a read-back reports, or 100 + its error.
    int Switch(int code) {
        int state = -1;
        int rc = Load().GetSwitch(code, &state);
        // The offset keeps errors clear of the states 0 and 1: -14 comes back as 86.
        return rc == 0 ? state : 100 + rc;
    }
    int Power(int channel) {
        int state = -1;
        int rc = Load().GetPowerSwitch(channel, &state);
        return rc == 0 ? state : 100 + rc;
    }
    void Value(int reg, int value) { usb.SetRegister(0, kSlot, reg, value); }
};

int SettleOf(int cardId) { return cardId == kId5521 ? kSettle5521 : kSettleBank; }

TEST(DualLoadScan, CreatesEachModelWithItsConstants) {
    struct Case {
        int cardId;
        std::type_index type;
        const char* description;
        int channels;
    };
    const Case cases[] = {
        {kId5521, typeid(CLoadCard5521), "Quorvex M5521A 16-Channel Dual-Load Card", 16},
        {kId5522, typeid(CLoadCard5522), "Quorvex M5522A 24-Channel Low-Resistance Load Card", 24},
        {kId5523, typeid(CLoadCard5523), "Quorvex M5523A 48-Channel High-Density Load Card", 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.cardId));
        DualUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        EXPECT_EQ(std::type_index(typeid(card)), c.type);
        EXPECT_EQ(u.Device().Kind(kSlot), 1);
        EXPECT_EQ(card.m_cardId, c.cardId);
        EXPECT_EQ(card.m_description, c.description);
        EXPECT_EQ(card.m_settleTicks, SettleOf(c.cardId));
        EXPECT_EQ(card.m_senseSettleTicks, kSenseSettle);
        EXPECT_EQ(card.GetChannelCount(), c.channels);
    }
}

// ---- Initialize ------------------------------------------------------------------

TEST(DualLoadInitialize, M5521AClearsRegisterByRegisterThenTheSenseRegister) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    // Power registers 6 and 7 come first, then the channel switches in 4 and 5, the load selectors
    // in 8 and 9 and finally the sense register with its shorter wait. The order is part of the
    // check.
    const Events expected = {u.W(kSlot, 6, 0), WaitEvent(kSettle5521), u.W(kSlot, 7, 0), WaitEvent(kSettle5521),
                             u.W(kSlot, 4, 0), WaitEvent(kSettle5521), u.W(kSlot, 5, 0), WaitEvent(kSettle5521),
                             u.W(kSlot, 8, 0), WaitEvent(kSettle5521), u.W(kSlot, 9, 0), WaitEvent(kSettle5521),
                             u.W(kSlot, 3, 0), WaitEvent(kSenseSettle)};
    EXPECT_EQ(InitializeTraffic(u, kSlot), expected) << Dump(u.bringUp);

    // Run again over set shadows: every one comes back to 0.
    CSLUSlotInterface& card = u.Load();
    // These calls leave bits in registers 5, 8 and 7: code 160 is channel 16's switch, 12 puts
    // channel 1's selector on load 2, and channel 9 is the first of the second power register.
    // With the sense flag and value set too, a shadow left standing would show below.
    ASSERT_EQ(card.SetSwitch(160, 1), 0);
    ASSERT_EQ(card.SetSwitch(12, 1), 0);
    ASSERT_EQ(card.SetPowerSwitch(9, 1), 0);
    ASSERT_EQ(card.SetCurrentSenseFlag(1), 0);
    ASSERT_EQ(card.SetCurrentSense(4), 0);
    u.usb.log.clear();
    EXPECT_EQ(card.Initialize(), 0);
    EXPECT_EQ(u.Traffic(), expected) << Dump(u.usb.log);
    EXPECT_EQ(u.Switch(160) + u.Switch(12) + u.Power(9), 0);
    int sense = -1;
    EXPECT_EQ(card.GetCurrentSense(&sense), 0);
    EXPECT_EQ(sense, 0);
    EXPECT_EQ(u.As<CLoadCard5521>().m_senseFlag, 0);
}

TEST(DualLoadInitialize, M5521AStopsAtAFailedWriteLeavingTheRest) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    ASSERT_EQ(card.SetPowerSwitch(1, 1), 0);   // register 6
    ASSERT_EQ(card.SetSwitch(90, 1), 0);       // register 5
    ASSERT_EQ(card.SetCurrentSenseFlag(1), 0);
    u.usb.log.clear();
    u.usb.Fail("write", 3, 2);  // the third write: register 4
    EXPECT_EQ(card.Initialize(), 3);
    EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 6, 0), WaitEvent(kSettle5521), u.W(kSlot, 7, 0),
                                   WaitEvent(kSettle5521), u.W(kSlot, 4, 0) + " FAIL"}))
        << Dump(u.usb.log);
    // Register 6 was cleared before the failure. Channel 9's switch sits in register 5, behind the
    // failed write, and the sense register comes last, so the switch and the flag keep what was
    // set.
    EXPECT_EQ(u.Power(1), 0);
    EXPECT_EQ(u.Switch(90), 1);
    EXPECT_EQ(u.As<CLoadCard5521>().m_senseFlag, 0x80);
}

TEST(DualLoadInitialize, BankCardsClearTheWholeCardWithOneWrite) {
    for (int cardId : {kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        // One write of 0xFF to register 2 stands for the whole card, with no write per bank, so
        // the card object has to reset its shadows on its own to match.
        const Events expected = {u.W(kSlot, 2, 0xFF), WaitEvent(kSettleBank)};
        EXPECT_EQ(InitializeTraffic(u, kSlot), expected) << Dump(u.bringUp);

        CSLUSlotInterface& card = u.Load();
        ASSERT_EQ(card.SetSwitch(11, 1), 0);
        ASSERT_EQ(card.SetSwitch(242, 1), 0);
        ASSERT_EQ(card.SetPowerSwitch(24, 1), 0);
        u.usb.log.clear();
        EXPECT_EQ(card.Initialize(), 0);
        EXPECT_EQ(u.Traffic(), expected) << Dump(u.usb.log);
        EXPECT_EQ(u.Switch(11) + u.Switch(242) + u.Power(24), 0);
    }
}

// The opposite of a failed SetSwitch: there the requested state stays, here the old states do, so
// the read-back does not report loads as off after a clear that did not go through. The failed
// clear also skips the settle wait.
TEST(DualLoadInitialize, BankCardsKeepTheirShadowsWhenTheClearFails) {
    for (int cardId : {kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        ASSERT_EQ(card.SetSwitch(11, 1), 0);
        ASSERT_EQ(card.SetPowerSwitch(1, 1), 0);
        u.usb.log.clear();
        u.usb.Fail("write", 9);
        EXPECT_EQ(card.Initialize(), 9);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 2, 0xFF) + " FAIL"})) << Dump(u.usb.log);
        EXPECT_EQ(u.Switch(11), 1);
        EXPECT_EQ(u.Power(1), 1);
    }
}

// ---- The channel code ----------------------------------------------------------------

struct CodeCase {
    int cardId;
    // The channel times ten plus the load digit, so 162 is channel 16, load 2.
    int code;
    int state;
    int reg;    // -1: refused with -3, nothing sent
    int value;  // the register byte written
};

// Banks fill from bit 0 up. With c the channel and d the load digit, the M5522A's bit is (c - 1) *
// 4 + d - 1 counted from register 6: 244 gives 95, which is register 6 + 11 = 17, bit 7, value
// 0x80. The M5523A has (c - 1) * 2 + d - 1, so 482 gives 95 as well. The M5521A puts channel c at
// bit c - 1, counted from register 4 for a switch and from 8 for a selector: 162 is bit 15, so
// register 9, value 0x80.
const CodeCase kCodes[] = {
    // M5521A: load digit 0 is the channel switch, 1 and 2 the selector.
    {kId5521, 10, 1, 4, 0x01},
    {kId5521, 30, 1, 4, 0x04},
    {kId5521, 160, 1, 5, 0x80},
    {kId5521, 12, 0, 8, 0x01},  // the state is ignored for a selector
    {kId5521, 32, 0, 8, 0x04},
    {kId5521, 31, 1, 8, 0x00},
    {kId5521, 162, 1, 9, 0x80},
    {kId5521, 33, 1, -1, 0},
    {kId5521, 170, 1, -1, 0},
    {kId5521, 5, 1, -1, 0},
    {kId5521, 0, 1, -1, 0},
    {kId5521, -11, 1, -1, 0},
    {kId5521, -10, 1, -1, 0},
    // M5522A: four loads per channel, two channels per register.
    {kId5522, 11, 1, 6, 0x01},
    {kId5522, 14, 1, 6, 0x08},
    {kId5522, 21, 1, 6, 0x10},
    {kId5522, 24, 1, 6, 0x80},
    {kId5522, 31, 1, 7, 0x01},
    {kId5522, 244, 1, 17, 0x80},
    {kId5522, 10, 1, -1, 0},
    {kId5522, 15, 1, -1, 0},
    {kId5522, 25, 1, -1, 0},
    {kId5522, 251, 1, -1, 0},
    {kId5522, -11, 1, -1, 0},
    // M5523A: two loads per channel, four channels per register.
    {kId5523, 11, 1, 6, 0x01},
    {kId5523, 12, 1, 6, 0x02},
    {kId5523, 42, 1, 6, 0x80},
    {kId5523, 51, 1, 7, 0x01},
    {kId5523, 482, 1, 17, 0x80},
    {kId5523, 13, 1, -1, 0},
    {kId5523, 10, 1, -1, 0},
    {kId5523, 491, 1, -1, 0},
    {kId5523, -12, 1, -1, 0},
};

TEST(DualLoadChannelCode, EachCodeReachesItsBankBitAndInvalidCodesSendNothing) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE("card " + std::to_string(c.cardId) + " code " + std::to_string(c.code));
        DualUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        if (c.reg < 0) {
            EXPECT_EQ(card.SetSwitch(c.code, c.state), -3);
            int state = 7;
            EXPECT_EQ(card.GetSwitch(c.code, &state), -3);
            EXPECT_EQ(state, 7);
            EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
            continue;
        }
        EXPECT_EQ(card.SetSwitch(c.code, c.state), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, c.reg, c.value), WaitEvent(SettleOf(c.cardId))}))
            << Dump(u.usb.log);
        // The expectation follows the byte, not the state passed in: code 12 with state 0 writes
        // 0x01 and reads 1, code 31 with state 1 writes 0x00 and reads 0.
        EXPECT_EQ(u.Switch(c.code), c.value != 0 ? 1 : 0);
    }
}

// Digits 1 and 2 name the two positions of one selector bit, so codes 31 and 32 read the same: 1
// while load 2 is selected, 0 for load 1. A 1 from code 31 therefore does not mean that load 1 is
// chosen.
TEST(DualLoadChannelCode, M5521ASelectorReportsLoad2ForEitherDigit) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    EXPECT_EQ(card.SetSwitch(32, 0), 0);
    EXPECT_EQ(u.Switch(31), 1);
    EXPECT_EQ(u.Switch(32), 1);
    EXPECT_EQ(u.Switch(30), 0);  // the channel switch is its own bit
    EXPECT_EQ(card.SetSwitch(31, 1), 0);
    EXPECT_EQ(u.Switch(31), 0);
    EXPECT_EQ(u.Switch(32), 0);
}

TEST(DualLoadChannelCode, NeighbouringLoadsKeepTheirStatesInTheSharedRegister) {
    DualUnit u(kId5522);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    EXPECT_EQ(card.SetSwitch(12, 1), 0);
    EXPECT_EQ(card.SetSwitch(23, 1), 0);
    EXPECT_EQ(card.SetSwitch(12, 0), 0);
    // A write carries the whole register byte, built from the kept states: channel 1 load 2 is
    // 0x02, channel 2 load 3 adds 0x40, and switching the first off leaves 0x40.
    EXPECT_EQ(Only(u.usb.log, {"write"}), (Events{u.W(kSlot, 6, 0x02), u.W(kSlot, 6, 0x42), u.W(kSlot, 6, 0x40)}));
}

TEST(DualLoadChannelCode, FailedWriteKeepsTheRequestedState) {
    // The M5521A returns at once; the bank cards wait whatever the write gave.
    struct Case {
        int cardId;
        int code;
        int reg;
        int value;
        bool waits;
    };
    const Case cases[] = {{kId5521, 20, 4, 0x02, false}, {kId5521, 22, 8, 0x02, false},
                          {kId5522, 22, 6, 0x20, true},  {kId5523, 22, 6, 0x08, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.cardId) + " code " + std::to_string(c.code));
        DualUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        u.usb.Fail("write", 4);
        EXPECT_EQ(u.Load().SetSwitch(c.code, 1), 4);
        Events expected = {u.W(kSlot, c.reg, c.value) + " FAIL"};
        if (c.waits) expected.push_back(WaitEvent(SettleOf(c.cardId)));
        EXPECT_EQ(u.Traffic(), expected) << Dump(u.usb.log);
        // The state is kept although the write failed, so a read-back of 1 is no proof that the
        // load switched.
        EXPECT_EQ(u.Switch(c.code), 1);
    }
}

// ---- Power switches --------------------------------------------------------------

TEST(DualLoadPower, EachModelsPowerBankAndItsRange) {
    struct Case {
        int cardId;
        int channel;
        int reg;    // -1: out of range
        int value;
        bool waits;  // whether an out-of-range channel still takes the settle wait
    };
    // The M5521A counts eight channels per register from 6, the M5522A from 18. The M5523A has one
    // bit per pair of channels, (channel - 1) / 2 rounded down: channel 48 gives 23, which is
    // register 18 + 2 = 20, bit 7.
    const Case cases[] = {
        {kId5521, 1, 6, 0x01, true},    {kId5521, 16, 7, 0x80, true},   {kId5521, 0, -1, 0, true},
        {kId5521, 17, -1, 0, true},     {kId5521, -1, -1, 0, true},     {kId5522, 1, 18, 0x01, true},
        {kId5522, 9, 19, 0x01, true},   {kId5522, 24, 20, 0x80, true},  {kId5522, 0, -1, 0, true},
        {kId5522, 25, -1, 0, true},     {kId5523, 1, 18, 0x01, true},   {kId5523, 3, 18, 0x02, true},
        {kId5523, 4, 18, 0x02, true},   {kId5523, 48, 20, 0x80, true},  {kId5523, 0, -1, 0, false},
        {kId5523, 49, -1, 0, false},    {kId5523, -1, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.cardId) + " channel " + std::to_string(c.channel));
        DualUnit u(c.cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        int settle = SettleOf(c.cardId);
        if (c.reg < 0) {
            EXPECT_EQ(card.SetPowerSwitch(c.channel, 1), -14);
            EXPECT_EQ(u.Power(c.channel), 100 - 14);
            // The log spans the setter and the getter: on the M5521A and M5522A the two refused
            // calls together take one settle wait, on the M5523A none.
            EXPECT_EQ(u.Traffic(), c.waits ? Events{WaitEvent(settle)} : Events{}) << Dump(u.usb.log);
            continue;
        }
        EXPECT_EQ(card.SetPowerSwitch(c.channel, 1), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, c.reg, c.value), WaitEvent(settle)})) << Dump(u.usb.log);
        EXPECT_EQ(u.Power(c.channel), 1);
    }
}

// Channels 3 and 4 are one pair; 2 and 5 belong to the pairs beside it. Either number of a pair
// switches both, so turning 4 off takes 3 off as well.
TEST(DualLoadPower, M5523AChannelPairsShareOnePowerSwitch) {
    DualUnit u(kId5523);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    EXPECT_EQ(card.SetPowerSwitch(3, 1), 0);
    EXPECT_EQ(u.Power(3), 1);
    EXPECT_EQ(u.Power(4), 1);
    EXPECT_EQ(u.Power(2), 0);
    EXPECT_EQ(u.Power(5), 0);
    EXPECT_EQ(card.SetPowerSwitch(4, 0), 0);
    EXPECT_EQ(u.Power(3), 0);
}

// ---- M5521A current sense ------------------------------------------------------

TEST(DualLoadCurrentSense, M5521AWritesTheFlagOrChannelAndReportsTheByteWritten) {
    struct Case {
        int flag;
        int value;
        int written;  // -1: refused with -14
    };
    // The flag ORs 0x80 into the value: 5 becomes 0x85, and 133, which is 0x85 already, stays so.
    // The accepted ranges end at 0 and 16 and at 129 and 144. 128 is refused with the flag or
    // without, although 0 with the flag set writes the same byte, 0x80.
    const Case cases[] = {
        {0, 5, 0x05},   {1, 5, 0x85},  {0, 133, 0x85}, {1, 133, 0x85}, {0, 0, 0x00},  {1, 0, 0x80},
        {0, 16, 0x10},  {0, 144, 0x90}, {0, 129, 0x81}, {1, 128, -1},   {0, 17, -1},   {0, 145, -1},
        {0, -1, -1},    {0, 128, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flag " + std::to_string(c.flag) + " value " + std::to_string(c.value));
        DualUnit u(kId5521);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        EXPECT_EQ(card.SetCurrentSenseFlag(c.flag), 0);
        EXPECT_TRUE(u.usb.log.empty()) << "the flag alone writes nothing" << Dump(u.usb.log);
        int sense = -1;
        if (c.written < 0) {
            EXPECT_EQ(card.SetCurrentSense(c.value), -14);
            EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
            EXPECT_EQ(card.GetCurrentSense(&sense), 0);
            EXPECT_EQ(sense, 0);
            continue;
        }
        EXPECT_EQ(card.SetCurrentSense(c.value), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 3, c.written), WaitEvent(kSenseSettle)})) << Dump(u.usb.log);
        EXPECT_EQ(card.GetCurrentSense(&sense), 0);
        EXPECT_EQ(sense, c.written);
    }
}

// A nonzero flag counts as on whatever its low bits: 7 leads to 0x81 for channel 1, not 0x87. A
// change of the flag takes effect with the next SetCurrentSense, and the byte already written
// stays until then.
TEST(DualLoadCurrentSense, M5521AFlagPersistsUntilCleared) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    card.SetCurrentSenseFlag(7);
    card.SetCurrentSense(1);
    card.SetCurrentSense(2);
    card.SetCurrentSenseFlag(0);
    card.SetCurrentSense(3);
    EXPECT_EQ(Only(u.usb.log, {"write"}), (Events{u.W(kSlot, 3, 0x81), u.W(kSlot, 3, 0x82), u.W(kSlot, 3, 0x03)}));
}

TEST(DualLoadCurrentSense, M5521AFailedWriteSkipsTheWaitAndKeepsTheValue) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    CSLUSlotInterface& card = u.Load();
    u.usb.Fail("write", 2);
    EXPECT_EQ(card.SetCurrentSense(9), 2);
    EXPECT_EQ(u.Traffic(), (Events{u.W(kSlot, 3, 0x09) + " FAIL"})) << Dump(u.usb.log);
    int sense = -1;
    EXPECT_EQ(card.GetCurrentSense(&sense), 0);
    // GetCurrentSense reports the byte last asked for, not what reached the card.
    EXPECT_EQ(sense, 9);
}

// The refusal comes before the bus is touched and leaves the output variable at 7. The flag setter
// is refused too, though it sends nothing even on the M5521A.
TEST(DualLoadCurrentSense, BankCardsHaveNoCurrentSense) {
    for (int cardId : {kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        int value = 7;
        EXPECT_EQ(card.SetCurrentSense(1), -2);
        EXPECT_EQ(card.GetCurrentSense(&value), -2);
        EXPECT_EQ(card.SetCurrentSenseFlag(1), -2);
        EXPECT_EQ(value, 7);
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
    }
}

// ---- Status, ready bit and unit status ----------------------------------------------

TEST(DualLoadStatus, M5521ALoadStatusJoinsRegister1AndBit7OfRegister2) {
    struct Case {
        int reg1;
        int reg2;
        int status;
    };
    // Bit 7 of register 2 becomes bit 8 of the status: 0x03 and 0x80 give 0x103. The other bits of
    // register 2 are dropped, so 0x7F there adds nothing.
    const Case cases[] = {{0x03, 0x80, 0x103}, {0xFF, 0x7F, 0xFF}, {0x00, 0xFF, 0x100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg1) + " " + std::to_string(c.reg2));
        DualUnit u(kId5521);
        ASSERT_EQ(u.Open(), 0);
        u.Value(1, c.reg1);
        u.Value(2, c.reg2);
        int status = -1;
        EXPECT_EQ(u.As<CLoadCard5521>().ReadLoadStatus(&status), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 1), "read", u.R(kSlot, 2), "read"})) << Dump(u.usb.log);
    }
}

TEST(DualLoadStatus, M5521ALoadStatusReadErrors) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    u.Value(1, 0x42);
    auto& card = u.As<CLoadCard5521>();
    int status = -1;
    u.usb.FailRead(0, kSlot, 1, 5);
    EXPECT_EQ(card.ReadLoadStatus(&status), 5);
    EXPECT_EQ(status, -1);
    // Half a status is none: a failing second read writes nothing either.
    u.usb.FailRead(0, kSlot, 2, 6);
    EXPECT_EQ(card.ReadLoadStatus(&status), 6);
    EXPECT_EQ(status, -1);
    // Code 0 would look like success to the caller, so a failure with that code comes back as
    // SLU_ERR_DRIVER_NO_CODE.
    u.usb.FailRead(0, kSlot, 2, 0);
    EXPECT_EQ(card.ReadLoadStatus(&status), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(status, -1);
}

TEST(DualLoadStatus, BankCardsReportBits0And1OfRegister1) {
    for (int cardId : {kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        // 0xFE has bit 1 set and bit 0 clear; the six higher bits are masked off, which leaves 2.
        u.Value(1, 0xFE);
        int status = -1;
        int rc = cardId == kId5522 ? u.As<CLoadCard5522>().ReadLoadStatus(&status)
                                   : u.As<CLoadCard5523>().ReadLoadStatus(&status);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 1), "read"})) << Dump(u.usb.log);
        u.usb.FailRead(0, kSlot, 1, 8);
        status = -1;
        rc = cardId == kId5522 ? u.As<CLoadCard5522>().ReadLoadStatus(&status)
                               : u.As<CLoadCard5523>().ReadLoadStatus(&status);
        EXPECT_EQ(rc, 8);
        EXPECT_EQ(status, -1);
    }
}

TEST(DualLoadStatus, BankCardsReadStatusRegisters3To5) {
    for (int cardId : {kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        CSLUSlotInterface& card = u.Load();
        u.Value(3, 0x11);
        u.Value(4, 0x22);
        u.Value(5, 0x33);
        // Argument n stands for register n + 2, so 1 to 3 read registers 3 to 5, which hold 0x11,
        // 0x22 and 0x33.
        for (int n = 1; n <= 3; ++n) {
            int value = -1;
            EXPECT_EQ(card.ReadStatusRegister(n, &value), 0);
            EXPECT_EQ(value, 0x11 * n);
        }
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 3), "read", u.R(kSlot, 4), "read", u.R(kSlot, 5), "read"}));
        u.usb.log.clear();
        // The number is checked before the bus is used: by the same sum 0 would be register 2,
        // which clears the card, and 4 would be register 6, the first load bank.
        for (int n : {0, 4, -1}) {
            int value = 7;
            EXPECT_EQ(card.ReadStatusRegister(n, &value), -3) << n;
            EXPECT_EQ(value, 7);
        }
        EXPECT_TRUE(u.usb.log.empty()) << Dump(u.usb.log);
        // A failure that the driver reports as code 0 is still a failure,
        // and leaves the caller's variable as it was.
        u.usb.Fail("read", 0);
        int value = 7;
        EXPECT_EQ(card.ReadStatusRegister(2, &value), SLU_ERR_DRIVER_NO_CODE);
        EXPECT_EQ(value, 7);
    }
}

TEST(DualLoadStatus, M5521AHasNoStatusRegisters) {
    DualUnit u(kId5521);
    ASSERT_EQ(u.Open(), 0);
    int value = 7;
    EXPECT_EQ(u.Load().ReadStatusRegister(1, &value), -2);
    EXPECT_TRUE(u.usb.log.empty());
}

// The register's content does not reach the caller: 0xFF still gives status 0. A failing read does
// count, passing its code on and leaving the variable untouched.
TEST(DualLoadStatus, UnitStatusReadsTheCardsRegister1AndReports0) {
    for (int cardId : {kId5521, kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        u.Value(1, 0xFF);
        int status = -1;
        EXPECT_EQ(u.Load().GetUnitStatus(&status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 1), "read"})) << Dump(u.usb.log);
        u.usb.FailRead(0, kSlot, 1, 3);
        status = -1;
        EXPECT_EQ(u.Load().GetUnitStatus(&status), 3);
        EXPECT_EQ(status, -1);
    }
}

std::vector<std::uint8_t> ReplyOf(int value) {
    return {0x0B, static_cast<std::uint8_t>(kSlot), 1, static_cast<std::uint8_t>(value), 0, 0, 0, 0};
}

TEST(DualLoadReady, WaitsForBit7OfRegister1) {
    for (int cardId : {kId5521, kId5522, kId5523}) {
        SCOPED_TRACE("card " + std::to_string(cardId));
        DualUnit u(cardId);
        ASSERT_EQ(u.Open(), 0);
        // Bit 0, the ready bit of other cards, does not count here.
        u.usb.QueueReply(ReplyOf(0x01));
        u.usb.QueueReply(ReplyOf(0x7F));
        // The queued replies answer the first two polls; the third gets the register's own 0x80.
        // 0x7F has all bits but bit 7 set and still does not count as ready.
        u.Value(1, 0x80);
        EXPECT_EQ(u.Load().WaitReady(), 0);
        EXPECT_EQ(u.Traffic(), (Events{u.R(kSlot, 1), "read", WaitEvent(10000), u.R(kSlot, 1), "read",
                                       WaitEvent(10000), u.R(kSlot, 1), "read"}))
            << Dump(u.usb.log);
    }
}

// Polls 10000 ticks apart, 1 ms each, add up to a second of waiting before -4. There are as many
// waits as polls, so the last vain poll is followed by a wait as well.
TEST(DualLoadReady, GivesUpAfter1000Polls) {
    DualUnit u(kId5522);
    ASSERT_EQ(u.Open(), 0);
    u.Value(1, 0x7F);
    EXPECT_EQ(u.Load().WaitReady(), -4);
    Events traffic = u.Traffic();
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), u.R(kSlot, 1)), 1000);
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), WaitEvent(10000)), 1000);
}

TEST(DualLoadReady, ReadErrorEndsThePolling) {
    DualUnit u(kId5523);
    ASSERT_EQ(u.Open(), 0);
    u.Value(1, 0x00);
    u.usb.FailRead(0, kSlot, 1, 12, 1);
    EXPECT_EQ(u.Load().WaitReady(), 12);
    // Waits stay in the filtered log, so the single entry also shows that nothing is waited for or
    // asked again after the failed request.
    EXPECT_EQ(Only(u.usb.log, {"write", "wait"}), (Events{u.R(kSlot, 1) + " FAIL"}));
}

}  // namespace
}  // namespace slu::test
