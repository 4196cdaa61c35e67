// The card base: defaults, shadow helpers, the settle wait, the ready poll,
// the placeholder card and the dispatch rule.
#include <gtest/gtest.h>

#include "api/api_support.h"
#include "fakes/scripted_unit.h"

namespace slu::test {
namespace {

// The shadow helpers belong to the card families (they are protected): a
// card of the test's own reaches them as a family does.
class ShadowProbe final : public CSLUSlotInterface {
public:
    using CSLUSlotInterface::GetNibbleBit;
    using CSLUSlotInterface::GetShadowBit;
    using CSLUSlotInterface::SetNibbleBit;
    using CSLUSlotInterface::SetShadowBit;
    int Initialize() override { return kOk; }
};

// An empty slot 3 holds a placed placeholder: the base operations act on it;
// the probe stands in slot 3 as the scan would place a card there.
class CardBase : public ::testing::Test {
protected:
    // The probe gets the slot and unit by hand because the test builds it itself; its writes then
    // reach the same recorded log as the card's, addressed to slot 3. The ASSERT on card stops the
    // test before a null pointer is used.
    void SetUp() override {
        ASSERT_EQ(rig.Open(), 0);
        card = rig.Device().Card(3);
        ASSERT_NE(card, nullptr);
        probe.m_slot = 3;
        probe.m_unit = &rig.Device();
    }
    ScriptedUnit rig;
    // Borrowed from the device; the fixture never deletes it.
    CSLUSlotInterface* card = nullptr;
    ShadowProbe probe;
};

TEST_F(CardBase, DelayRaisesTheResolutionForOneTimerAndGivesItBack) {
    // Ticks are 100 ns units, so 170000 is 17 ms and 10000 is 1 ms.
    EXPECT_EQ(card->Delay(170000), 0);
    // The whole log is compared, so the order counts: the period is raised before the timer
    // exists, and it is given back before the timer handle is closed.
    EXPECT_EQ(rig.usb.log, (Events{"begin 1", "timer", WaitEvent(170000), "end 1", "closetimer"}));
    // Zero and negative waits arm a due time in the past: the timer fires at once.
    rig.usb.log.clear();
    EXPECT_EQ(card->Delay(0), 0);
    EXPECT_EQ(card->Delay(-5), 0);
    EXPECT_EQ(Only(rig.usb.log, {"wait"}), (Events{WaitEvent(0), WaitEvent(-5)}));
}

TEST_F(CardBase, DelayThatCannotCreateItsTimerGivesMinus7AndTheResolutionBack) {
    rig.clock.createFailures = 1;
    EXPECT_EQ(card->Delay(10000), SLU_ERR_TIMER);
    // With no timer created there is no handle to close and nothing to wait on, yet the period
    // already begun must still be ended.
    EXPECT_EQ(rig.usb.log, (Events{"begin 1", "timer FAIL", "end 1"}));
    EXPECT_EQ(rig.clock.openPeriods, 0);
}

TEST_F(CardBase, DelayWhoseTimerCannotBeSetGivesMinus7InsteadOfWaitingForever) {
    rig.clock.setFailures = 1;
    EXPECT_EQ(card->Delay(10000), SLU_ERR_TIMER);
    // Here the timer does exist, so it must be closed as well. No wait event may appear, because a
    // timer that was never armed would not fire.
    EXPECT_EQ(rig.usb.log, (Events{"begin 1", "timer", "settimer FAIL", "end 1", "closetimer"}));
    EXPECT_EQ(rig.clock.openPeriods, 0);
    EXPECT_EQ(rig.clock.openTimers, 0);
}

// The minimum is first raised to 1 and then capped, so 5 with a maximum of 3 gives 3. When the
// capabilities cannot be read the period is 1, whatever the clock holds: the last case would
// otherwise give 9.
TEST(TimerPeriod, IsTheMinimumRaisedToOneAndCappedByTheMaximum) {
    struct Case {
        bool fail;
        unsigned min, max, expected;
    } cases[] = {{false, 0, 1000, 1}, {false, 1, 1000, 1}, {false, 5, 1000, 5}, {false, 5, 3, 3}, {true, 9, 9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
        Rig rig;
        rig.clock.capsFail = c.fail;
        rig.clock.minPeriod = c.min;
        rig.clock.maxPeriod = c.max;
        // The period is a field already filled when the constructor returns, so the clock must be
        // scripted before this line.
        CDummyCard card;
        EXPECT_EQ(card.m_timerPeriod, c.expected);
    }
}

TEST_F(CardBase, ShadowBitIsBoundedAndWritesTheWholeByte) {
    std::uint8_t shadow[3] = {0, 0, 0};
    int on = -1;
    // Bits are numbered from 1, so 0 and 25 lie just outside 1..24. 0xFFFFFFFF is what -1 becomes
    // as an unsigned number.
    for (unsigned n : {0u, 25u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(probe.SetShadowBit(shadow, 24, n, 1, 4), SLU_ERR_RANGE);
        EXPECT_EQ(probe.GetShadowBit(shadow, 24, n, &on), SLU_ERR_RANGE);
    }
    // A refused read leaves the caller's variable as it was.
    EXPECT_EQ(on, -1);
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);

    EXPECT_EQ(probe.SetShadowBit(shadow, 24, 9, 1, 4), 0);
    EXPECT_EQ(probe.SetShadowBit(shadow, 24, 12, 1, 4), 0);
    EXPECT_EQ(probe.SetShadowBit(shadow, 24, 9, 0, 4), 0);
    EXPECT_EQ(probe.SetShadowBit(shadow, 24, 24, 7, 4), 0);
    // Bit n lies in register 4 + (n - 1) / 8 at position (n - 1) % 8. Bit 9 is position 0 of
    // register 5 (0x01), bit 12 adds position 3 (0x09), and clearing bit 9 leaves 0x08. Bit 24 is
    // position 7 of register 6 (0x80); its state of 7 counts as on.
    EXPECT_EQ(rig.usb.log, (Events{rig.W(3, 5, 0x01), rig.W(3, 5, 0x09), rig.W(3, 5, 0x08), rig.W(3, 6, 0x80)}));
    EXPECT_EQ(shadow[0], 0);
    EXPECT_EQ(probe.GetShadowBit(shadow, 24, 12, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(probe.GetShadowBit(shadow, 24, 9, &on), 0);
    EXPECT_EQ(on, 0);
}

TEST_F(CardBase, ShadowKeepsTheRequestedStateWhenTheWriteFails) {
    std::uint8_t shadow[1] = {0};
    rig.usb.Fail("write", 11);
    // The driver's code 11 is passed through unchanged. The shadow keeps the new bit all the same,
    // so after a failed write it tells what was asked for, not what the hardware holds.
    EXPECT_EQ(probe.SetShadowBit(shadow, 8, 3, 1, 4), 11);
    int on = 0;
    EXPECT_EQ(probe.GetShadowBit(shadow, 8, 3, &on), 0);
    EXPECT_EQ(on, 1);
}

TEST_F(CardBase, NibbleBitsSitInTheLowerOrUpperHalf) {
    std::uint8_t shadow = 0;
    // True picks the upper half and bits count from 1 in each half: upper 1 is 0x10 and lower 4 is
    // 0x08. Both halves share one register, so each write carries the other half along.
    EXPECT_EQ(probe.SetNibbleBit(true, &shadow, 1, 1, 4), 0);
    EXPECT_EQ(shadow, 0x10);
    EXPECT_EQ(probe.SetNibbleBit(false, &shadow, 4, 1, 4), 0);
    EXPECT_EQ(shadow, 0x18);
    EXPECT_EQ(probe.SetNibbleBit(true, &shadow, 1, 0, 4), 0);
    EXPECT_EQ(rig.usb.log, (Events{rig.W(3, 4, 0x10), rig.W(3, 4, 0x18), rig.W(3, 4, 0x08)}));
    int on = 0;
    EXPECT_EQ(probe.GetNibbleBit(false, &shadow, 4, &on), 0);
    EXPECT_EQ(on, 1);
    // Upper bit 4 would be 0x80. It is clear although lower bit 4 is set, so the halves are not
    // mixed up.
    EXPECT_EQ(probe.GetNibbleBit(true, &shadow, 4, &on), 0);
    EXPECT_EQ(on, 0);
    // The getters answer from the shadow and send no frame.
    EXPECT_EQ(rig.usb.log.size(), 3u);
}

TEST_F(CardBase, WaitReadyPollsRegisterOneWithAMillisecondBetweenReads) {
    // The register value is byte 3 of the reply. Of 0x00, 0x80 and 0x81 only the last ends the
    // poll, so bit 0 decides and the upper bits do not.
    rig.usb.QueueReply({0, 0, 0, 0x00, 0, 0, 0, 0});
    rig.usb.QueueReply({0, 0, 0, 0x80, 0, 0, 0, 0});
    rig.usb.QueueReply({0, 0, 0, 0x81, 0, 0, 0, 0});
    EXPECT_EQ(card->WaitReady(), 0);
    EXPECT_EQ(Only(rig.usb.log, {"write", "wait"}),
              (Events{rig.R(3, 1), WaitEvent(10000), rig.R(3, 1), WaitEvent(10000), rig.R(3, 1)}));
}

TEST_F(CardBase, WaitReadyGivesUpAfterAThousandReads) {
    // Each bit but bit 0 is set, so the card never counts as ready.
    rig.usb.SetRegister(0, 3, 1, 0xFE);
    EXPECT_EQ(card->WaitReady(), SLU_ERR_NOT_READY);
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 1000u);
    // A wait follows the last read too, so giving up takes a thousand waits of 1 ms.
    EXPECT_EQ(Only(rig.usb.log, {"wait"}).size(), 1000u);
}

TEST_F(CardBase, WaitReadyStopsOnAReadErrorOrAFailedWait) {
    rig.usb.SetRegister(0, 3, 1, 0);
    // Two reads pass and the third fails, hence three request frames below.
    rig.usb.Fail("read", 19, 2);
    EXPECT_EQ(card->WaitReady(), 19);
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 3u);

    // The register still reads 0, so the poll gets as far as its wait, where the timer cannot be
    // created.
    rig.clock.createFailures = 1;
    EXPECT_EQ(card->WaitReady(), SLU_ERR_TIMER);
}

TEST_F(CardBase, WaitReadyStopsOnAFailedTransferWithCodeZero) {
    // The register would say ready, so a success could only come from overlooking the failed
    // transfer. A driver code of 0 must not be returned as it is, since 0 means success here.
    rig.usb.SetRegister(0, 3, 1, 0x01);
    rig.usb.Fail("read", 0, 0, -1);
    EXPECT_EQ(card->WaitReady(), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 1u);
}

TEST_F(CardBase, ReadOperationsWriteNothingWhenATransferFailsWithCodeZero) {
    // The failure lasts for all three operations below. Each output starts with a value of its own
    // (5, 9, 7), so that any write to it would show.
    rig.usb.Fail("read", 0, 0, -1);
    std::uint8_t cardIdBefore = card->m_cardId;
    int id = 5;
    EXPECT_EQ(card->ReadCardID(&id), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(card->m_cardId, cardIdBefore);
    std::uint8_t configuration = 9;
    EXPECT_EQ(card->ReadCardConfiguration(&configuration), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(configuration, 9);
    int status = 7;
    EXPECT_EQ(card->GetUnitStatus(&status), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(status, 7);
}

TEST_F(CardBase, ReadOperationsReadTheirRegisters) {
    rig.usb.SetRegister(0, 3, 0, 0x24);
    // 0x1FE is wider than a byte; the configuration comes back as its low byte, 0xFE.
    rig.usb.SetRegister(0, 3, 1, 0x1FE);
    // The unit status is read from slot 0, not from the card's slot. The register holds 2 and the
    // status is 0, so the caller does not get the raw value.
    rig.usb.SetRegister(0, 0, 2, 0x02);
    int id = 0;
    std::uint8_t configuration = 0;
    int status = 9;
    EXPECT_EQ(card->ReadCardID(&id), 0);
    EXPECT_EQ(card->ReadCardConfiguration(&configuration), 0);
    EXPECT_EQ(card->GetUnitStatus(&status), 0);
    EXPECT_EQ(id, 0x24);
    EXPECT_EQ(card->m_cardId, 0x24);
    EXPECT_EQ(configuration, 0xFE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Only(rig.usb.log, {"write"}), (Events{rig.R(3, 0), rig.R(3, 1), rig.R(0, 2)}));

    // Three failures, one for each call. The card ID, both in the caller's variable and in the
    // card, and the status keep their earlier values.
    rig.usb.Fail("write", 23, 0, 3);
    EXPECT_EQ(card->ReadCardID(&id), 23);
    EXPECT_EQ(card->ReadCardConfiguration(&configuration), 23);
    EXPECT_EQ(card->GetUnitStatus(&status), 23);
    EXPECT_EQ(id, 0x24);
    EXPECT_EQ(card->m_cardId, 0x24);
    EXPECT_EQ(status, 0);
}

TEST_F(CardBase, PlaceholderAnswersLoadOperationsItselfAndTheRestAsTheBase) {
    int value = 0;
    std::uint8_t flag = 0;
    EXPECT_EQ(card->m_description, "NO CARD");
    EXPECT_EQ(card->m_cardId, 0);
    EXPECT_EQ(card->m_settleTicks, 0);
    EXPECT_EQ(card->m_senseSettleTicks, 10000);
    EXPECT_EQ(card->Initialize(), SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(card->SetSwitch(1, 1), SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(card->GetSwitch(1, &value), SLU_ERR_PLACEHOLDER);
    // The error comes back in place of a count, so a caller must check the result before using it
    // as a number.
    EXPECT_EQ(card->GetChannelCount(), SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(card->SetPowerSwitch(1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->GetPowerSwitch(1, &value), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetCurrentSense(1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->GetCurrentSense(&value), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetCurrentSenseFlag(1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->ReadStatusRegister(1, &value), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->OpenAllRelays(), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetDac1Dac2GndRelay(1, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->GetDac1Dac2GndRelay(&flag, &flag, &flag), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->GetGroupRelay(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 1, &value), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetGroupRelay(SLU_PIN_GROUP_AUX, 0, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->SetGroupRelay(SLU_PIN_GROUP_ABUS_TO_ROW, 4, 1, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->GetGroupRelay(SLU_PIN_GROUP_ABUS_TO_INST_BUS, 2, 1, &value), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(card->Banks().count, 0) << "a card the library does not drive has no banks";
    // Each answer above is given without any traffic to the slot.
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
}

// The dispatch rule, as every card-level function applies it.
class DispatchRule : public ::testing::Test {
protected:
    void SetUp() override {
        rig.Card(2, 1).Card(4, 10);
        ASSERT_EQ(rig.Open(), 0);
    }
    // The operation counts its calls and returns 77, or 88 for the pin kind, so a result shows
    // which one ran. The slot stays a long long up to Dispatch, so no value is narrowed before the
    // check.
    int Load(SLUUnit* unit, long long slot) {
        return Dispatch(unit, slot, kLoadCardKind, [this](CSLUSlotInterface&) { return ++calls, 77; });
    }
    int Pin(SLUUnit* unit, long long slot) {
        return Dispatch(unit, slot, kPinCardKind, [this](CSLUSlotInterface&) { return ++calls, 88; });
    }
    ScriptedUnit rig;
    int calls = 0;
};

TEST_F(DispatchRule, ChecksTheSlotThenTheKindThenCallsTheCard) {
    struct Case {
        long long slot;
        int load, pin;
    } cases[] = {
        {0, SLU_ERR_SLOT, SLU_ERR_SLOT},   {22, SLU_ERR_SLOT, SLU_ERR_SLOT},
        {-1, SLU_ERR_SLOT, SLU_ERR_SLOT},  {4294967295LL, SLU_ERR_SLOT, SLU_ERR_SLOT},
        {2, 77, SLU_ERR_NOT_SUPPORTED},    {4, SLU_ERR_NOT_SUPPORTED, 88},
        {5, SLU_ERR_NOT_SUPPORTED, SLU_ERR_NOT_SUPPORTED},
    };
    // Slot 2 holds a load card and slot 4 a pin card. Slot 5 is empty and its placeholder is of
    // neither kind. 4294967295 would turn into -1 in a 32-bit int; it is refused as a slot like 0
    // and 22.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(Load(rig.unit, c.slot), c.load);
        EXPECT_EQ(Pin(rig.unit, c.slot), c.pin);
    }
    // Of the fourteen dispatches only the two with a matching kind reached a card.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Load(nullptr, 2), SLU_ERR_INVALID_ARGUMENT);
}

TEST_F(DispatchRule, ExtraCheckRunsBetweenTheSlotAndTheKind) {
    auto bus5 = [] { return static_cast<int>(kBadBus); };
    auto op = [this](CSLUSlotInterface&) { return ++calls, 0; };
    // Slot 2 holds a load card, so the kind check would refuse this call too; the bus error shows
    // that the extra check comes first. With slot 22 the slot error wins over both.
    EXPECT_EQ(DispatchWithCheck(rig.unit, 2, kPinCardKind, bus5, op), SLU_ERR_BUS);
    EXPECT_EQ(DispatchWithCheck(rig.unit, 22, kPinCardKind, bus5, op), SLU_ERR_SLOT);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace slu::test
