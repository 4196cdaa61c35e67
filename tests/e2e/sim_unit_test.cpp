// The whole stack on the simulated chassis, through the shared library as a
// test program uses it: bring-up with its real waits, the scan, raw register
// access checked against the hardware, failures of the driver, the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/sim_chassis.h"
#include "portable.h"

namespace slu::e2e {
namespace {

using ::testing::HasSubstr;

// The fixture has chosen the backend but opened no unit, so this shows that the modules can be
// listed before any bring-up. The count starts at -1 so that a call that left it alone would fail
// the check.
TEST_F(SimUnitTest, DefaultChassisIsOneModule) {
    char list[512];
    int count = -1;
    ASSERT_EQ(FindUSBList(list, &count), SLU_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(list, "QUSB-0");
}

TEST_F(SimUnitTest, BringUpOfTheDefaultChassisTakesItsRealWaits) {
    // This fixture installs no fake clock, so the sleeps pass in real time. Only the lower bound,
    // 10 + 17 = 27 ms, is checked: a slow machine may take longer without failing the test.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Open(), SLU_OK) << View(-1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(address, 0);
    // The bring-up sleeps 10 ms in the port setup and 17 ms in the reset.
    EXPECT_GE(elapsed, std::chrono::milliseconds(27));
    EXPECT_EQ(Hardware(0, 10), 0) << "the reset was pulsed and released";
    EXPECT_THAT(View(-1), HasSubstr("settings: 1=0x0000 3=0x00A2 9=0xFFFF 11=0xFFFF 12=0xFFFF"));
    EXPECT_THAT(View(-1), HasSubstr("1 open handle"));
    ASSERT_EQ(CloseSLU(unit), SLU_OK);
    // The test closed the handle itself, so the pointer must be cleared. Otherwise Close in
    // TearDown would hand the same handle to CloseSLU a second time.
    unit = nullptr;
    EXPECT_THAT(View(-1), HasSubstr("0 open handles"));
}

TEST_F(SimUnitTest, ScanByPeekSeesEveryCardOfTheDefaultChassis) {
    ASSERT_EQ(Open(), SLU_OK);
    // Indexed by slot - 1: slots 1..14 hold the default cards, and the seven 0xFF entries are the
    // empty slots 15..21.
    const int ids[21] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 24, 25, 32, 67, 71, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int slot = 1; slot <= 21; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(Read(slot, 0), ids[slot - 1]);
        int ready = -1;
        ASSERT_EQ(GetCardConfiguration(unit, slot, &ready), SLU_OK);
        // The bit that must be set in the configuration register depends on the slot: slot 6 needs
        // 0x80, slot 13 needs 0x01. An empty slot such as 15 must read 0xFF in full. The check
        // asks only for these bits and ignores the others.
        int bit = slot >= 5 && slot <= 7 ? 0x80 : slot <= 14 ? 0x01 : 0xFF;
        EXPECT_EQ(ready & bit, bit);
    }
    EXPECT_EQ(Read(0, 0), 30);
    EXPECT_EQ(Read(0, 2) & 1, 1);
}

TEST_F(SimUnitTest, PokeAndPeekAgreeWithTheHardware) {
    ASSERT_EQ(Open(), SLU_OK);
    struct Case {
        int slot;
        int reg;
        int value;
    };
    // The values fit in 8 bits, so the hardware must hold them unchanged after the extra bit added
    // below is dropped.
    const Case cases[] = {{0, 12, 0xA5}, {0, 11, 0x5A}, {0, 8, 0x3F},  {0, 9, 0xFF},   {1, 4, 0x14},
                          {3, 5, 0x80},  {6, 17, 0x0F}, {8, 26, 0x81}, {13, 45, 0xC0}, {14, 13, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " reg " + std::to_string(c.reg));
        // Bit 8 is set on purpose: 0xA5 goes in as 0x1A5, and the hardware must still hold 0xA5.
        ASSERT_EQ(Poke(unit, c.slot, c.reg, c.value | 0x100), SLU_OK) << "only the low 8 bits go out";
        EXPECT_EQ(Hardware(c.slot, c.reg), c.value) << View(c.slot);
        int value = -1;
        ASSERT_EQ(Peek(unit, c.slot, c.reg, &value), SLU_OK);
        EXPECT_EQ(value, 0xFF) << "a write-only register reads the floating bus";
    }
    // The whole-card writes act on the hardware.
    ASSERT_EQ(Poke(unit, 13, 2, 0x20), SLU_OK);
    // The loop left 0xC0 in this register, so reading 0 proves that the write to register 2
    // cleared it. The same holds for register 17 of slot 6 below, which held 0x0F.
    EXPECT_EQ(Hardware(13, 45), 0) << View(13);
    ASSERT_EQ(Poke(unit, 6, 2, 0xFF), SLU_OK);
    EXPECT_EQ(Hardware(6, 17), 0) << View(6);
    EXPECT_EQ(Hardware(0, 12), 0xA5) << "the unit's outputs are untouched";
}

// Each register gets a nonzero value first, so that the reset's effect can be seen. Register 12
// keeps 0x3C, register 8 loses its low five bits (0x3F becomes 0x20), and the load card's register
// 4 drops to 0.
TEST_F(SimUnitTest, ResetKeepsTheOutputsAndZeroesTheDacs) {
    ASSERT_EQ(Open(), SLU_OK);
    ASSERT_EQ(Poke(unit, 0, 12, 0x3C), SLU_OK);
    ASSERT_EQ(Poke(unit, 0, 8, 0x3F), SLU_OK);
    ASSERT_EQ(Poke(unit, 1, 4, 0xFF), SLU_OK);
    ASSERT_EQ(ResetSLU(unit), SLU_OK);
    EXPECT_EQ(Hardware(0, 12), 0x3C);
    EXPECT_EQ(Hardware(0, 8), 0x20);
    EXPECT_EQ(Hardware(1, 4), 0x00);
}

// Looking at a live station must not drop its loads: an attached handle
// finds the unit and its cards without a setting, a reset or a card's
// initialisation, and sees what the controlling handle drives.
TEST_F(SimUnitTest, AttachLooksAtALiveUnitWithoutTouchingIt) {
    ASSERT_EQ(Open(), SLU_OK);
    // Channel 3 must show up below as 1 << 2 = 0x04 in register 4. Relay 40 is the last of its
    // group of eight, (40 - 1) % 8 = 7, so it shows as 0x80 in register 13.
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 3, 1), SLU_OK);
    ASSERT_EQ(SetPinCardAuxRelay(unit, 13, 40, 1), SLU_OK);
    ASSERT_EQ(SLUSimSetRegister(0, 0, 4, 0x5A), SLU_OK);  // the digital input
    SLUUnit* looking = nullptr;
    int found = -1;
    ASSERT_EQ(AttachSLU(&looking, 0, &found), SLU_OK);
    EXPECT_EQ(found, 0);
    EXPECT_THAT(View(-1), HasSubstr("2 open handles"));
    int input = -1;
    EXPECT_EQ(GetDigitalInput(looking, &input), SLU_OK);
    EXPECT_EQ(input, 0x5A);
    int id = -1;
    char description[64];
    EXPECT_TRUE(GetSlotCardInfo(looking, 13, &id, description));
    EXPECT_STREQ(description, "Quorvex R4610A 40-Pin Matrix Card");
    EXPECT_EQ(SetLoadCardSwitch(looking, 1, 3, 0), SLU_ERR_READ_ONLY);
    EXPECT_EQ(CloseSLU(looking), SLU_OK);
    // Nothing of what the controlling handle drives has moved.
    EXPECT_EQ(Hardware(1, 4), 0x04) << View(1);
    EXPECT_EQ(Hardware(13, 13), 0x80) << View(13);
    int state = -1;
    EXPECT_EQ(GetLoadCardSwitch(unit, 1, 3, &state), SLU_OK);
    EXPECT_EQ(state, 1);

    // The same after the controlling handle is gone: the cards keep their
    // relays, and an attach alone leaves them so.
    Close();
    // The attached handle was closed above, so its variable can be reused. No controlling handle
    // exists at this point, which shows that an attach does not depend on one.
    ASSERT_EQ(AttachSLU(&looking, 0, &found), SLU_OK);
    EXPECT_EQ(CloseSLU(looking), SLU_OK);
    EXPECT_EQ(Hardware(1, 4), 0x04) << View(1);
    EXPECT_EQ(Hardware(13, 13), 0x80) << View(13);
}

TEST_F(SimUnitTest, UnitsAreFoundAtTheirAddresses) {
    // Register 0 of slot 0 gives the model code and register 0 of any other slot the card ID, so
    // the reads below identify both the unit and its cards.
    ASSERT_EQ(Open(SimChassis().Unit("R1950", 2).Card(1, "R2401A")), SLU_OK);
    EXPECT_EQ(address, 2);
    EXPECT_EQ(Read(0, 0), 40);
    EXPECT_EQ(Read(1, 0), 1);
    EXPECT_EQ(Read(7, 0), 0xFF) << "a Mini unit has six slots";

    // Open closes the first unit before it changes the chassis, since the backend is refused while
    // a unit is open. Module 1 is the second unit of "sim:R1900A@0;R1900B@5,21=M5523A", hence
    // address 5.
    ASSERT_EQ(Open(SimChassis().Unit("R1900A", 0).Unit("R1900B", 5).Card(21, "M5523A"), 1), SLU_OK);
    EXPECT_EQ(address, 5);
    EXPECT_EQ(Read(0, 0), 50);
    EXPECT_EQ(Read(21, 0), 6);
    char list[512];
    int count = -1;
    ASSERT_EQ(FindUSBList(list, &count), SLU_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(SimUnitTest, InjectedDriverFailuresComeBackAsTheirCodes) {
    // The last argument limits the rule to one failure, so each rule is used up by the call that
    // follows it. An "open" rule picks no frames, so slot and register are both -1.
    ASSERT_EQ(SLUSimFailCall("open", -1, -1, 42, 0, 1), SLU_OK);
    EXPECT_EQ(InitSLU(&unit, 0, &address), 42);
    EXPECT_STREQ(SLUErrorName(42), "QUICKUSB_ERROR");
    Close();

    // A register read begins with a frame written to the driver, so a failed write to slot 21,
    // register 0 makes the read of that card ID fail.
    ASSERT_EQ(SLUSimFailCall("write", 21, 0, 43, 0, 1), SLU_OK);
    EXPECT_EQ(InitSLU(&unit, 0, &address), 43) << "the last slot's card ID could not be read";
    EXPECT_EQ(address, 0);
    Close();

    ASSERT_EQ(Open(), SLU_OK);
    ASSERT_EQ(SLUSimFailCall("write", 1, 4, 44, 0, 1), SLU_OK);
    EXPECT_EQ(Poke(unit, 1, 4, 0x01), 44);
    EXPECT_EQ(Hardware(1, 4), 0) << "the frame did not arrive";
    EXPECT_EQ(Poke(unit, 1, 4, 0x01), SLU_OK);
    EXPECT_EQ(Hardware(1, 4), 1);

    // Here the request goes out and the reply fails. Peek must return the driver's code and leave
    // the caller's value as it was.
    ASSERT_EQ(SLUSimFailCall("read", 0, 3, 45, 0, 1), SLU_OK);
    int value = -1;
    EXPECT_EQ(Peek(unit, 0, 3, &value), 45);
    EXPECT_EQ(value, -1);
}

// TearDown relies on this rule too: it closes the unit before it puts the default chassis back.
TEST_F(SimUnitTest, BackendStaysWhileAUnitIsOpen) {
    ASSERT_EQ(Open(), SLU_OK);
    EXPECT_EQ(SLUSetBackend("sim:R1950"), SLU_ERR_BACKEND_IN_USE);
    EXPECT_STREQ(SLUErrorText(SLU_ERR_BACKEND_IN_USE), "a unit is open, so the backend cannot change");
    char info[4096];
    ASSERT_EQ(SLUGetBackendInfo(info, sizeof info), SLU_OK);
    EXPECT_THAT(info, HasSubstr("QUSB-0: R1900A (model 30) at unit address 0, 1 open handle"));
}

TEST_F(SimUnitTest, TraceShowsTheFramesOfTheSharedLibrary) {
    ASSERT_EQ(Open(), SLU_OK);
    std::string path = portable::TempPath("slu_e2e_trace.log");
    // The trace file is opened for append, so lines left from an earlier run would mix with this
    // one's.
    std::remove(path.c_str());
    ASSERT_EQ(SLUSetTrace(path.c_str()), SLU_OK);
    ASSERT_EQ(Poke(unit, 3, 4, 0x10), SLU_OK);
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    // Sent after the trace was switched off, with a value of its own, so that 0x11 in the file
    // would show that tracing had gone on.
    ASSERT_EQ(Poke(unit, 3, 4, 0x11), SLU_OK);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The bytes after the first are the slot, the register and the value: 03, 04, 10.
    EXPECT_THAT(text.str(), HasSubstr("] write   QUSB-0 unit 0 slot 3 reg 4 value 0x10 (16)  [0A 03 04 10 FF FF FF FF]\n"));
    EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("0x11")));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace slu::e2e
