// Opening a unit: module name, settings, address probe, reset pulse, model,
// slot scan and card factory; and the teardown of ResetSLU and CloseSLU.
#include <gtest/gtest.h>

#include <typeinfo>

#include "api/api_support.h"
#include "fakes/scripted_unit.h"
#include "unit/allocation.h"
#include "unit/card_factory.h"

namespace slu::test {
namespace {

Events ScanReads(int address, int first, int last) {
    Events out;
    for (int slot = first; slot <= last; ++slot) {
        out.push_back(ReadEvent(address, slot, 0));
        out.push_back("read");
    }
    return out;
}

Events Slice(const Events& events, size_t from, size_t count) {
    return Events(events.begin() + static_cast<long>(from), events.begin() + static_cast<long>(from + count));
}

TEST(BringUp, OpensProgramsProbesResetsReadsTheModelAndScansInThisOrder) {
    ScriptedUnit rig;  // model 30 at address 0, every slot empty
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), 0) << Dump(rig.usb.log);
    EXPECT_EQ(address, 0);
    Events expected = {
        "open QUSB-0",
        "setting 1 0000", "setting 3 00A2", "setting 9 FFFF", "setting 11 FFFF", "setting 12 FFFF",
        "setting 9 FFFE", "sleep 10", "setting 9 FFFF",
        ReadEvent(0, 0, 0), "read",  // the probe finds the unit at address 0
        "setting 9 FFFD", "sleep 10", "setting 9 FFFF",
        WriteEvent(0, 0, 10, 1), "sleep 7", WriteEvent(0, 0, 10, 0),
        ReadEvent(0, 0, 0), "read",  // the model
    };
    Events scan = ScanReads(0, 1, 21);
    expected.insert(expected.end(), scan.begin(), scan.end());
    EXPECT_EQ(rig.usb.log, expected) << Dump(rig.usb.log);
    CSLUDevice& device = *LiveDevice(unit);
    EXPECT_EQ(device.m_usb.m_openCount, 1);
    for (int slot = 1; slot <= 21; ++slot) {
        ASSERT_NE(device.Card(slot), nullptr) << slot;
        EXPECT_EQ(device.Card(slot)->m_slot, slot);
        EXPECT_EQ(device.Card(slot)->m_unit, &device);
    }
    rig.unit = unit;
}

TEST(BringUp, ProbeFindsTheUnitAtAddressTwoAndEveryLaterFrameCarriesIt) {
    ScriptedUnit rig(30, 2);
    rig.Card(3, 0x20);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), 0);
    rig.unit = unit;
    EXPECT_EQ(address, 2);
    Events reads = Only(rig.usb.log, {"write"});
    EXPECT_EQ(Slice(reads, 0, 3), (Events{ReadEvent(0, 0, 0), ReadEvent(1, 0, 0), ReadEvent(2, 0, 0)}));
    for (size_t i = 3; i < reads.size(); ++i) {
        EXPECT_EQ(std::stoi(reads[i].substr(9, 2), nullptr, 16) >> 5, 2) << reads[i];
    }
    rig.usb.log.clear();
    EXPECT_EQ(Poke(unit, 3, 1, 0), 0);
    EXPECT_EQ(rig.usb.log, (Events{"write 0A 43 01 00 FF FF FF FF"}));
}

TEST(BringUp, NoUnitAtAnyAddressGivesMinus17AndStillHandsOutTheHandle) {
    Rig rig;  // every register reads 0xFF
    SLUUnit* unit = nullptr;
    int address = 99;
    EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_ERR_NO_UNIT);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(address, 99);
    CSLUDevice& device = *LiveDevice(unit);
    EXPECT_EQ(device.m_unitAddress, -1);
    EXPECT_EQ(device.m_usb.m_openCount, 1);
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 8u);
    // Closing it closes the module and releases the handle.
    rig.usb.log.clear();
    EXPECT_EQ(CloseSLU(unit), 0);
    EXPECT_EQ(rig.usb.log, (Events{"close"}));
}

TEST(BringUp, FailedProbeReadEndsTheProbeAtOnce) {
    ScriptedUnit rig(30, 1);
    rig.usb.FailRead(0, 0, 0, 5);
    SLUUnit* unit = nullptr;
    int address = 99;
    EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_ERR_NO_UNIT);
    rig.unit = unit;
    EXPECT_EQ(address, 99);
    EXPECT_EQ(Only(rig.usb.log, {"write"}), (Events{ReadEvent(0, 0, 0) + " FAIL"}));
    EXPECT_EQ(LiveDevice(unit)->m_unitAddress, 0);
}

TEST(BringUp, ModuleNameCarriesTheDeviceIndex) {
    struct Case {
        int index;
        const char* name;
    } cases[] = {{12, "open QUSB-12"}, {9999, "open QUSB-9999"}, {-999, "open QUSB--999"}, {0, "open QUSB-0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit rig;
        int address = -1;
        EXPECT_EQ(InitSLU(&rig.unit, c.index, &address), 0);
        EXPECT_EQ(rig.usb.log.front(), c.name);
        EXPECT_EQ(LiveDevice(rig.unit)->m_deviceIndex, c.index);
    }
}

TEST(BringUp, DeviceIndexThatDoesNotFitTheNameIsRefusedBeforeAnythingOpens) {
    for (int index : {10000, -1000, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(index);
        ScriptedUnit rig;
        int address = -1;
        EXPECT_EQ(InitSLU(&rig.unit, index, &address), SLU_ERR_NO_MODULE);
        ASSERT_NE(rig.unit, nullptr);
        // A refused index stays refused: a reset never falls back on a
        // module the caller did not name, and the close has nothing to close.
        EXPECT_EQ(ResetSLU(rig.unit), SLU_ERR_NO_MODULE);
        EXPECT_EQ(CloseSLU(rig.unit), SLU_OK);
        rig.unit = nullptr;
        EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
    }
}

TEST(BringUp, FailedModuleOpenReturnsTheDriverCode) {
    ScriptedUnit rig;
    rig.usb.Fail("open", 3);
    int address = -1;
    EXPECT_EQ(InitSLU(&rig.unit, 0, &address), 3);
    ASSERT_NE(rig.unit, nullptr);
    EXPECT_EQ(rig.usb.log, (Events{"open QUSB-0 FAIL", "lasterror 3"}));
    EXPECT_EQ(LiveDevice(rig.unit)->m_usb.m_openCount, 0);
}

TEST(BringUp, FailedSettingEndsThePortSetupWithItsCode) {
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        ScriptedUnit rig;
        rig.usb.Fail("setting", 40 + static_cast<unsigned long>(step), step);
        int address = -1;
        EXPECT_EQ(InitSLU(&rig.unit, 0, &address), 40 + step);
        Events settings = Only(rig.usb.log, {"setting", "write"});
        EXPECT_EQ(settings.size(), static_cast<size_t>(step + 1)) << Dump(rig.usb.log);
        EXPECT_NE(settings.back().find("FAIL"), std::string::npos);
    }
}

// The bring-up goes on past a failed reset pulse, with the same frames, but
// reports it: the cards may still hold what they held before.
TEST(BringUp, FailedResetPulseIsReportedAfterTheWholeBringUp) {
    // The port setup writes seven settings; the reset pulse's two follow.
    struct Case {
        const char* what;
        int failingSetting;  // -1: the reset register's write fails instead
        size_t frames;       // probe, reset writes, model, 21 card IDs, slot 4's card
    } cases[] = {
        {"first reset setting", 7, 1u + 0u + 1u + 21u + 3u},
        {"second reset setting", 8, 1u + 0u + 1u + 21u + 3u},
        {"reset register", -1, 1u + 1u + 1u + 21u + 3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedUnit rig;
        rig.Card(4, 1);
        if (c.failingSetting >= 0) {
            rig.usb.Fail("setting", 4, c.failingSetting);
        } else {
            rig.usb.FailWhen([](const Call& call) { return call.name == "write" && call.frame[2] == 10; }, 4, -1);
        }
        int address = -1;
        EXPECT_EQ(InitSLU(&rig.unit, 0, &address), 4);
        EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), c.frames) << Dump(rig.usb.log);
        EXPECT_NE(rig.Device().Card(4), nullptr);
    }
}

// A card that failed its initialisation keeps its object, the scan goes on,
// and the first failure of the bring-up is what the caller hears.
TEST(BringUp, FailedCardInitialisationIsReportedAndTheScanGoesOn) {
    ScriptedUnit rig;
    rig.Card(2, 1).Card(5, 1).Card(9, 10);
    rig.usb.FailWhen([](const Call& c) { return c.name == "write" && c.frame[0] == 0x0A && (c.frame[1] & 0x1F) == 5; },
                     21, 1);
    rig.usb.FailWhen([](const Call& c) { return c.name == "write" && c.frame[0] == 0x0A && (c.frame[1] & 0x1F) == 9; },
                     22, 1);
    EXPECT_EQ(rig.Open(), 21);
    for (int slot : {2, 5, 9}) EXPECT_NE(rig.Device().Card(slot), nullptr) << slot;
    // Slot 9's card was still initialised after slot 5's failure.
    bool slot9Written = false;
    for (const std::string& e : rig.bringUp) slot9Written |= e.rfind("write 0A 09 ", 0) == 0;
    EXPECT_TRUE(slot9Written) << Dump(rig.bringUp);
}

TEST(BringUp, PlaceholderCardsAreNoFailure) {
    ScriptedUnit rig;
    rig.Card(3, 36).Card(4, 99);
    EXPECT_EQ(rig.Open(), 0);
}

TEST(BringUp, ModelCodesAndTheirTexts) {
    struct Case {
        int code;
        int result;
        const char* text;
        bool mini;
    } cases[] = {
        {30, 0, "Quorvex R1900A Switch/Load Unit", false},
        {50, 0, "Quorvex R1900B Switch/Load Unit", false},
        {40, 0, "Quorvex R1950 Mini Switch/Load Unit", true},
        {8, 0, "Quorvex R1950 Mini Switch/Load Unit", false},
        {41, SLU_ERR_UNKNOWN_MODEL, "Unknowned Device", false},
        {0, SLU_ERR_UNKNOWN_MODEL, "Unknowned Device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedUnit rig(c.code);
        EXPECT_EQ(rig.Open(), c.result);
        CSLUDevice& device = rig.Device();
        char text[kModelTextSize] = {};
        int code = -5;
        EXPECT_EQ(device.ReadUnitModel(text, &code), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(text, c.text);
        if (c.result == 0) {
            EXPECT_EQ(device.m_isMini, c.mini);
        }
    }
}

TEST(BringUp, UnknownModelLeavesNoCardsTheModuleOpenAndTheAddressReported) {
    ScriptedUnit rig(41, 3);
    int address = -1;
    EXPECT_EQ(InitSLU(&rig.unit, 0, &address), SLU_ERR_UNKNOWN_MODEL);
    EXPECT_EQ(address, 3);
    CSLUDevice& device = rig.Device();
    EXPECT_EQ(device.m_usb.m_openCount, 1);
    for (int slot = 1; slot <= 21; ++slot) EXPECT_EQ(device.Card(slot), nullptr);
}

TEST(BringUp, FailedModelReadReturnsItsCodeAfterReportingTheAddress) {
    ScriptedUnit rig(30, 0);
    rig.usb.FailRead(0, 0, 0, 17, 1);
    // The probe's read is the first of slot 0 register 0; let it through.
    rig.usb.rules.back().skip = 1;
    int address = -1;
    EXPECT_EQ(InitSLU(&rig.unit, 0, &address), 17);
    EXPECT_EQ(address, 0);
    EXPECT_EQ(rig.Device().Card(1), nullptr);
}

TEST(BringUp, MiniUnitScansSixSlotsAndFillsTheRestWithUnplacedPlaceholders) {
    ScriptedUnit rig(40);
    rig.Card(2, 1).Card(9, 1);
    ASSERT_EQ(rig.Open(), 0);
    Events reads;
    for (const std::string& event : rig.bringUp) {
        if (event.rfind("write 0B", 0) == 0) reads.push_back(event);
    }
    Events scan = Only(ScanReads(0, 1, 6), {"write"});
    EXPECT_EQ(Events(reads.end() - 6, reads.end()), scan) << Dump(reads);
    CSLUDevice& device = rig.Device();
    EXPECT_TRUE(device.m_isMini);
    for (int slot = 7; slot <= 21; ++slot) {
        SCOPED_TRACE(slot);
        CSLUSlotInterface* card = device.Card(slot);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(typeid(*card), typeid(CDummyCard));
        EXPECT_EQ(card->m_slot, -1);
        EXPECT_EQ(card->m_unit, nullptr);
        EXPECT_EQ(device.Kind(slot), 0);
    }
    EXPECT_EQ(device.Kind(2), kLoadCardKind);
}

TEST(BringUp, ModelEightIsScannedAsAFullSizeUnitWithItsDacs) {
    ScriptedUnit rig(8);
    ASSERT_EQ(rig.Open(), 0);
    CSLUDevice& device = rig.Device();
    EXPECT_FALSE(device.m_isMini);
    EXPECT_EQ(Only(rig.bringUp, {"write"}).size(), 1u + 2u + 1u + 21u);
    device.m_dac[0].volts = 3.0;
    device.m_dac[1].highCode = 7;
    ASSERT_EQ(ResetSLU(rig.unit), 0);
    EXPECT_EQ(device.m_dac[0].firstRegister, 8);
    EXPECT_EQ(device.m_dac[0].volts, 0.0);
    EXPECT_EQ(device.m_dac[1].firstRegister, 13);
    EXPECT_EQ(device.m_dac[1].highCode, 0x20);
    EXPECT_EQ(device.m_dac[1].lowCode, 0);
}

TEST(CardFactory, RecordsTheKindOfEveryKnownIdAndNoneForTheRest) {
    struct Case {
        int id;
        int kind;
    } known[] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  {10, 2}, {11, 2},
                 {24, 1}, {25, 1}, {32, 1}, {36, 1}, {66, 2}, {67, 2}, {70, 2}, {71, 2}};
    for (const Case& c : known) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FactoryEntry(c.id).kind, c.kind);
        int kind = -5;
        auto card = CreateCard(c.id, &kind);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(kind, c.kind);
    }
    for (int id : {0, 8, 9, 12, 23, 26, 31, 33, 35, 37, 65, 68, 69, 72, 255}) {
        SCOPED_TRACE(id);
        int kind = -5;
        auto card = CreateCard(id, &kind);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(typeid(*card), typeid(CDummyCard));
        EXPECT_LT(kind, 0);
    }
    int kind = 0;
    EXPECT_EQ(typeid(*CreateCard(36, &kind)), typeid(CDummyCard));
    EXPECT_EQ(typeid(*CreateCard(66, &kind)), typeid(*CreateCard(67, &kind)));
    EXPECT_EQ(typeid(*CreateCard(70, &kind)), typeid(*CreateCard(71, &kind)));
}

TEST(SlotScan, KindsFollowTheCardsAndUnknownIdsLeaveTheKindAlone) {
    ScriptedUnit rig;
    rig.Card(1, 36).Card(2, 10).Card(3, 0).Card(4, 200);
    ASSERT_EQ(rig.Open(), 0);
    CSLUDevice& device = rig.Device();
    EXPECT_EQ(device.Kind(1), kLoadCardKind);
    EXPECT_EQ(device.Kind(2), kPinCardKind);
    EXPECT_EQ(device.Kind(3), 0);
    EXPECT_EQ(device.Kind(4), 0);
    EXPECT_EQ(device.Kind(5), 0);
    // A placeholder in a load slot answers the load operations itself.
    EXPECT_EQ(Dispatch(rig.unit, 1, kLoadCardKind, [](CSLUSlotInterface& c) { return c.SetSwitch(1, 1); }),
              SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(Dispatch(rig.unit, 1, kLoadCardKind, [](CSLUSlotInterface& c) { return c.SetPowerSwitch(1, 1); }),
              SLU_ERR_NOT_SUPPORTED);
}

TEST(SlotScan, FirstFailedCardReadIsReportedAndTheScanGoesOn) {
    struct Case {
        int failingSlot;
    } cases[] = {{5}, {21}, {1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingSlot);
        ScriptedUnit rig;
        rig.usb.FailRead(0, c.failingSlot, 0, 31);
        EXPECT_EQ(rig.Open(), 31);
        CSLUDevice& device = rig.Device();
        for (int slot = 1; slot <= 21; ++slot) EXPECT_EQ(device.Card(slot) == nullptr, slot == c.failingSlot) << slot;
        EXPECT_EQ(Only(rig.bringUp, {"write"}).size(), 1u + 2u + 1u + 21u);
    }
    ScriptedUnit rig;
    rig.usb.FailRead(0, 4, 0, 31);
    rig.usb.FailRead(0, 9, 0, 32);
    EXPECT_EQ(rig.Open(), 31);
}

// A failure the driver gives no code for is a failed read like any other.
TEST(SlotScan, FailedTransferWithCodeZeroIsAFailedRead) {
    ScriptedUnit rig;
    rig.Card(6, 1);
    rig.usb.FailRead(0, 6, 0, 0);
    EXPECT_EQ(rig.Open(), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(rig.Device().Card(6), nullptr);
    EXPECT_EQ(rig.Device().Kind(6), 0);
}

TEST(ResetSLU, RescansOnTheSameHandleAndKeepsAnEarlierKindForAnUnknownCard) {
    ScriptedUnit rig;
    rig.Card(3, 1).Card(4, 10);
    ASSERT_EQ(rig.Open(), 0);
    rig.Card(3, 0xFF).Card(4, 0xFF);
    EXPECT_EQ(ResetSLU(rig.unit), 0);
    Events expected = {"close", "open QUSB-0"};
    EXPECT_EQ(Slice(rig.usb.log, 0, 2), expected) << Dump(rig.usb.log);
    CSLUDevice& device = rig.Device();
    EXPECT_EQ(device.m_usb.m_openCount, 1);
    EXPECT_EQ(device.Kind(3), kLoadCardKind);
    EXPECT_EQ(typeid(*device.Card(3)), typeid(CDummyCard));
    EXPECT_EQ(Dispatch(rig.unit, 3, kLoadCardKind, [](CSLUSlotInterface& c) { return c.SetSwitch(1, 1); }),
              SLU_ERR_PLACEHOLDER);
    EXPECT_EQ(device.Kind(4), kPinCardKind);
}

TEST(ResetSLU, SlotWhoseReadFailedAtTheRescanIsUnusable) {
    ScriptedUnit rig;
    rig.Card(3, 1);
    ASSERT_EQ(rig.Open(), 0);
    rig.usb.FailRead(0, 3, 0, 44);
    EXPECT_EQ(ResetSLU(rig.unit), 44);
    EXPECT_EQ(rig.Device().Card(3), nullptr);
    EXPECT_EQ(rig.Device().Kind(3), kLoadCardKind);
    bool called = false;
    EXPECT_EQ(Dispatch(rig.unit, 3, kLoadCardKind, [&](CSLUSlotInterface&) { called = true; return 0; }),
              SLU_ERR_SLOT_UNUSABLE);
    EXPECT_FALSE(called);
}

// A close that failed may leave the module open behind the bring-up, so its
// code wins over the bring-up that still follows.
TEST(ResetSLU, ReportsAFailedTeardownAndStillBringsTheUnitUp) {
    for (unsigned long code : {6ul, 0ul}) {
        SCOPED_TRACE(code);
        ScriptedUnit rig;
        rig.Card(3, 1);
        ASSERT_EQ(rig.Open(), 0);
        rig.usb.Fail("close", code);
        EXPECT_EQ(ResetSLU(rig.unit), code == 0 ? SLU_ERR_DRIVER_NO_CODE : 6);
        EXPECT_EQ(rig.usb.log.front(), "close FAIL");
        EXPECT_NE(rig.Device().Card(3), nullptr);
    }
}

// A driver handle that was closed is never passed to the driver again: when
// ResetSLU's reopen fails, the handle it closed may already belong to
// another module of the driver's.
TEST(ResetSLU, ModuleClosedByAFailedResetIsNotClosedAgain) {
    ScriptedUnit rig;
    ASSERT_EQ(rig.Open(), 0);
    rig.usb.Fail("open", 12);
    EXPECT_EQ(ResetSLU(rig.unit), 12);
    EXPECT_EQ(Only(rig.usb.log, {"open", "close"}), (Events{"close", "open QUSB-0 FAIL"})) << Dump(rig.usb.log);
    rig.usb.log.clear();
    EXPECT_EQ(CloseSLU(rig.unit), 0);
    rig.unit = nullptr;
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
}

// An open that reports success but gives no handle leaves none: the handle
// the teardown closed before it is not taken for the new one.
TEST(ResetSLU, AnOpenThatGivesNoHandleLeavesNoneToCloseAgain) {
    ScriptedUnit rig;
    ASSERT_EQ(rig.Open(), 0);
    rig.usb.opensWithoutHandle = 1;
    ResetSLU(rig.unit);  // this fake takes a null handle; a driver would refuse it
    EXPECT_EQ(CloseSLU(rig.unit), 0);
    rig.unit = nullptr;
    EXPECT_EQ(rig.usb.closedHandles, std::vector<void*>{&rig.usb}) << "one close, of the handle the open gave";
}

// A close that failed keeps its handle in the driver's hands; the handles of
// later opens are closed once each, and a handle closed is not closed again
// when the reopen after it fails.
TEST(ResetSLU, AFailedCloseDoesNotLeadToASecondCloseOfAnotherHandle) {
    ScriptedUnit rig;
    ASSERT_EQ(rig.Open(), 0);
    rig.usb.Fail("close", 8);
    EXPECT_EQ(ResetSLU(rig.unit), 8);
    EXPECT_EQ(ResetSLU(rig.unit), 0);
    rig.usb.Fail("open", 12);
    EXPECT_EQ(ResetSLU(rig.unit), 12);
    rig.usb.log.clear();
    EXPECT_EQ(CloseSLU(rig.unit), 0);
    rig.unit = nullptr;
    EXPECT_TRUE(Only(rig.usb.log, {"close"}).empty()) << Dump(rig.usb.log);
    EXPECT_EQ(rig.usb.closedHandles.size(), 3u) << "the failed close, and one close per open since";
}

// A card-ID read answered without its byte is a failed read, not an empty
// slot: the slot gets no card.
TEST(BringUp, CardIdReadWithAShortReplyIsAFailedRead) {
    ScriptedUnit rig;
    rig.Card(3, 1);
    int found = -1;
    // The probe, the model read, then the card IDs of slots 1 and 2 answer
    // in full; slot 3's reply stops after two bytes.
    for (int i = 0; i < 4; ++i) rig.usb.QueueReply({0, 0, 0, static_cast<std::uint8_t>(i < 2 ? 30 : 0xFF)});
    rig.usb.QueueReply({0, 0});
    EXPECT_EQ(InitSLU(&rig.unit, 0, &found), SLU_ERR_SHORT_REPLY);
    EXPECT_EQ(rig.Device().Card(3), nullptr);
    EXPECT_NE(rig.Device().Card(4), nullptr) << "the scan goes on past it";
}

TEST(CloseSLU, TearsDownClosesTheModuleAndReturnsTheCloseResult) {
    ScriptedUnit rig;
    ASSERT_EQ(rig.Open(), 0);
    rig.usb.Fail("close", 13);
    EXPECT_EQ(CloseSLU(rig.unit), 13);
    rig.unit = nullptr;  // released whatever the result
    EXPECT_EQ(rig.usb.log, (Events{"close FAIL", "lasterror 13"}));
}

TEST(TearDown, DestroysEveryCardAndKeepsKindsAndAddress) {
    ScriptedUnit rig(30, 5);
    rig.Card(2, 1);
    ASSERT_EQ(rig.Open(), 0);
    CSLUDevice& device = rig.Device();
    EXPECT_EQ(device.TearDown(), 0);
    for (int slot = 1; slot <= 21; ++slot) EXPECT_EQ(device.Card(slot), nullptr);
    EXPECT_EQ(device.Kind(2), kLoadCardKind);
    EXPECT_EQ(device.m_unitAddress, 5);
    EXPECT_EQ(device.m_usb.m_openCount, 0);
}

TEST(Lifecycle, NullArgumentsAreRefusedAndTouchNothing) {
    Rig rig;
    int address = -1;
    SLUUnit* unit = reinterpret_cast<SLUUnit*>(&address);
    EXPECT_EQ(InitSLU(nullptr, 0, &address), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(InitSLU(&unit, 0, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(unit, reinterpret_cast<SLUUnit*>(&address));
    EXPECT_EQ(ResetSLU(nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CloseSLU(nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.usb.log.empty());
}

class OutOfMemory : public ::testing::Test {
protected:
    void TearDown() override { FailAllocationsAfter(0, 0); }
};

TEST_F(OutOfMemory, HandleThatCannotBeHadGivesMinus19AndANullHandle) {
    Rig rig;
    FailAllocationsAfter(0);
    SLUUnit* unit = reinterpret_cast<SLUUnit*>(&rig);
    int address = -1;
    EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_ERR_NO_MEMORY);
    EXPECT_EQ(unit, nullptr);
    EXPECT_TRUE(rig.usb.log.empty());
}

TEST_F(OutOfMemory, CardThatCannotBeHadLeavesItsSlotEmptyAndTheScanReportsIt) {
    ScriptedUnit rig;
    rig.Card(3, 1);
    // The handle and the cards of slots 1 and 2 are had; slot 3's is not.
    FailAllocationsAfter(3);
    EXPECT_EQ(rig.Open(), SLU_ERR_NO_MEMORY);
    EXPECT_EQ(rig.Device().Card(3), nullptr);
    EXPECT_EQ(rig.Device().Kind(3), 0);
    EXPECT_NE(rig.Device().Card(4), nullptr);
}

}  // namespace
}  // namespace slu::test
