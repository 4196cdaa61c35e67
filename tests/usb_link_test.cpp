// The register protocol and the USB link: frames, address bytes, the
// temporary-open rule and module discovery.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/scripted_unit.h"
#include "slu/slu.h"
#include "unit/slu_device.h"
#include "usb/backend.h"
#include "usb/register_frame.h"

namespace slu::test {
namespace {

TEST(RegisterFrame, AddressByteCarriesUnitAddressInTopBitsWithoutMasking) {
    struct Case {
        int address, slot;
        std::uint8_t expected;
    } cases[] = {
        {3, 5, 0x65}, {0, 0, 0x00}, {7, 21, 0xF5}, {2, 1, 0x41},
        {0, 33, 0x21},   // bit 5 of the slot lands in the address field
        {-1, 0, 0xE0},   // no address found yet: bits 7..5 all set
        {-1, 3, 0xE3}, {0, -1, 0xFF}, {1, 300, 0x2C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address " + std::to_string(c.address) + " slot " + std::to_string(c.slot));
        EXPECT_EQ(AddressByte(c.address, c.slot), c.expected);
    }
}

TEST(RegisterFrame, ReadAndWriteFramesHaveTheirLayout) {
    RegisterFrame read = ReadFrame(0, 0, 0);
    const std::uint8_t readBytes[8] = {0x0B, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(read.bytes, readBytes, 8));
    RegisterFrame write = WriteFrame(2, 1, 4, 0x1FF);
    const std::uint8_t writeBytes[8] = {0x0A, 0x41, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(write.bytes, writeBytes, 8));
    RegisterFrame big = WriteFrame(0, 3, 0x104, 0x10);
    EXPECT_EQ(big.bytes[2], 0x04);
    EXPECT_EQ(big.bytes[3], 0x10);
}

class HeldOpen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rig.Open(), 0) << Dump(rig.bringUp); }
    ScriptedUnit rig{30, 2};
};

TEST_F(HeldOpen, PokeSendsTheLowByteAtTheUnitAddress) {
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x1FF), 0);
    EXPECT_EQ(rig.usb.log, (Events{"write 0A 41 04 FF FF FF FF FF"})) << Dump(rig.usb.log);
}

TEST_F(HeldOpen, PeekIsOneWriteAndOneReadWithoutOpenOrClose) {
    rig.usb.SetRegister(2, 4, 7, 0x5A);
    int value = -1;
    EXPECT_EQ(Peek(rig.unit, 4, 7, &value), 0);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(rig.usb.log, (Events{rig.R(4, 7), "read"})) << Dump(rig.usb.log);
}

TEST_F(HeldOpen, PeekTakesByteThreeOfTheReply) {
    rig.usb.QueueReply({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    int value = -1;
    EXPECT_EQ(Peek(rig.unit, 0, 0, &value), 0);
    EXPECT_EQ(value, 0x33);
}

TEST_F(HeldOpen, PeekOfSlot33ReachesTheWireUnchecked) {
    int value = 0;
    EXPECT_EQ(Peek(rig.unit, 33, 300, &value), 0);
    // Unit address 2 (0x40) OR slot 33 (0x21), register 300 & 0xFF.
    EXPECT_EQ(rig.usb.log.front(), "write 0B 61 2C FF FF FF FF FF");
}

TEST_F(HeldOpen, GetCardConfigurationReadsRegisterOne) {
    rig.usb.SetRegister(2, 6, 1, 0x81);
    int value = 0;
    EXPECT_EQ(GetCardConfiguration(rig.unit, 6, &value), 0);
    EXPECT_EQ(value, 0x81);
    EXPECT_EQ(rig.usb.log, (Events{rig.R(6, 1), "read"}));
}

TEST_F(HeldOpen, FailedTransferPassesTheDriverCodeAndLeavesTheValue) {
    struct Case {
        const char* call;
        unsigned long code;
        int result;
    } cases[] = {{"write", 7, 7}, {"read", 12, 12}, {"read", 0, SLU_ERR_DRIVER_NO_CODE},
                 {"write", 0, SLU_ERR_DRIVER_NO_CODE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " code " + std::to_string(c.code));
        rig.usb.Fail(c.call, c.code);
        int value = 1234;
        EXPECT_EQ(Peek(rig.unit, 3, 0, &value), c.result);
        EXPECT_EQ(value, 1234);
        rig.usb.Fail(c.call, c.code);
        EXPECT_EQ(GetCardConfiguration(rig.unit, 3, &value), c.result);
        EXPECT_EQ(value, 1234);
    }
    for (unsigned long code : {9ul, 0ul}) {
        rig.usb.Fail("write", code);
        EXPECT_EQ(Poke(rig.unit, 3, 4, 1), code == 0 ? SLU_ERR_DRIVER_NO_CODE : 9);
    }
}

// Driver codes are passed up as positive results; one of 2^31 or more would
// turn negative and pose as a code of the library's own (0xFFFFFFFF as -1).
TEST_F(HeldOpen, DriverCodesTooLargeToPassUpHaveACodeOfTheirOwn) {
    struct Case {
        unsigned long code;
        int result;
    } cases[] = {{1, 1}, {0x7FFFFFFFul, 0x7FFFFFFF}, {0x80000000ul, SLU_ERR_DRIVER_CODE_RANGE},
                 {0xFFFFFFFFul, SLU_ERR_DRIVER_CODE_RANGE}, {~0ul, SLU_ERR_DRIVER_CODE_RANGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        rig.usb.Fail("read", c.code);
        int value = 1234;
        EXPECT_EQ(Peek(rig.unit, 3, 0, &value), c.result);
        EXPECT_EQ(value, 1234);
        rig.usb.Fail("write", c.code);
        EXPECT_EQ(Poke(rig.unit, 3, 4, 1), c.result);
    }
}

// A read that succeeds without reaching byte 3 carries no value: the 0xFF
// left there would read as an empty slot, a status of 1 or a fixture of 255.
TEST_F(HeldOpen, ReplyTooShortToHoldTheValueIsAFailedRead) {
    struct Case {
        std::vector<std::uint8_t> reply;
        int result;
        int value;
    } cases[] = {
        {{}, SLU_ERR_SHORT_REPLY, 1234},
        {{0x00, 0x11, 0x22}, SLU_ERR_SHORT_REPLY, 1234},
        {{0x00, 0x11, 0x22, 0x33}, 0, 0x33},
        {{0x00, 0x11, 0x22, 0x44, 0x55, 0x66, 0x77, 0x88}, 0, 0x44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reply.size()) + " bytes");
        rig.usb.QueueReply(c.reply);
        int value = 1234;
        EXPECT_EQ(Peek(rig.unit, 3, 0, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
    struct Read {
        const char* name;
        int (*get)(SLUUnit*, int*);
    } reads[] = {{"status", GetSLUStatus}, {"fixture", GetSLUFixtureID}, {"input", GetDigitalInput}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        rig.usb.QueueReply({0x00});
        int value = -7;
        EXPECT_EQ(r.get(rig.unit, &value), SLU_ERR_SHORT_REPLY);
        EXPECT_EQ(value, -7);
    }
}

TEST_F(HeldOpen, NullArgumentsAreRefusedAndSendNothing) {
    EXPECT_EQ(Peek(rig.unit, 0, 0, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetCardConfiguration(rig.unit, 0, nullptr), SLU_ERR_INVALID_ARGUMENT);
    int value = 0;
    EXPECT_EQ(Peek(nullptr, 0, 0, &value), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Poke(nullptr, 0, 0, 0), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetCardConfiguration(nullptr, 0, &value), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);
}

// A handle whose module is not held open: every transfer opens the module by
// its stored name and closes it again.
class NotHeldOpen : public ::testing::Test {
protected:
    void SetUp() override {
        device.m_usb.m_moduleName = "QUSB-4";
        device.m_unitAddress = 0;
    }
    Rig rig;
    CSLUDevice device{rig.usb.Table()};
};

TEST_F(NotHeldOpen, ReadRegisterRunsTwoTemporaryOpens) {
    int value = 0;
    EXPECT_EQ(device.ReadRegister(0, 0, &value), 0);
    EXPECT_EQ(rig.usb.log,
              (Events{"open QUSB-4", ReadEvent(0, 0, 0), "close", "open QUSB-4", "read", "close"}))
        << Dump(rig.usb.log);
    EXPECT_EQ(device.m_usb.m_transferDepth, 0);
}

TEST_F(NotHeldOpen, WriteRegisterRunsOneTemporaryOpen) {
    EXPECT_EQ(device.WriteRegister(1, 2, 3), 0);
    EXPECT_EQ(rig.usb.log, (Events{"open QUSB-4", WriteEvent(0, 1, 2, 3), "close"})) << Dump(rig.usb.log);
}

TEST_F(NotHeldOpen, FailedTemporaryOpenMakesNoTransferAndNoClose) {
    rig.usb.Fail("open", 21);
    EXPECT_EQ(device.WriteRegister(1, 4, 1), 21);
    EXPECT_EQ(rig.usb.log, (Events{"open QUSB-4 FAIL", "lasterror 21"})) << Dump(rig.usb.log);
    EXPECT_EQ(device.m_usb.m_transferDepth, 0);
}

TEST_F(NotHeldOpen, FailedWriteIsReportedAfterTheTemporaryClose) {
    rig.usb.Fail("write", 14);
    EXPECT_EQ(device.WriteRegister(1, 4, 1), 14);
    EXPECT_EQ(rig.usb.log, (Events{"open QUSB-4", WriteEvent(0, 1, 4, 1) + " FAIL", "close", "lasterror 14"}))
        << Dump(rig.usb.log);
}

TEST_F(NotHeldOpen, SettingsUseTheTemporaryOpenToo) {
    EXPECT_TRUE(device.m_usb.WriteSetting(9, 0xFFFE));
    EXPECT_EQ(rig.usb.log, (Events{"open QUSB-4", "setting 9 FFFE", "close"}));
}

// The driver may have given a closed handle's value to another module since,
// so a module not held open is never closed again.
TEST_F(NotHeldOpen, CloseModuleClosesOnlyWhatIsHeldOpenAndNeverGoesBelowZero) {
    EXPECT_EQ(device.m_usb.CloseModule(), 0);
    EXPECT_EQ(device.m_usb.m_openCount, 0);
    EXPECT_TRUE(rig.usb.log.empty()) << Dump(rig.usb.log);

    ASSERT_TRUE(device.m_usb.OpenModule("QUSB-1"));
    ASSERT_TRUE(device.m_usb.OpenModule("QUSB-1"));
    EXPECT_EQ(device.m_usb.m_openCount, 2);
    rig.usb.Fail("close", 8);
    EXPECT_EQ(device.m_usb.CloseModule(), 8);
    EXPECT_EQ(device.m_usb.m_openCount, 2);
    EXPECT_EQ(device.m_usb.CloseModule(), 0);
    EXPECT_EQ(device.m_usb.m_openCount, 1);
}

TEST_F(NotHeldOpen, FailedOpenModuleKeepsTheNewNameAndTheCount) {
    rig.usb.Fail("open", 3);
    EXPECT_FALSE(device.m_usb.OpenModule("QUSB-9"));
    EXPECT_EQ(device.m_usb.m_moduleName, "QUSB-9");
    EXPECT_EQ(device.m_usb.m_openCount, 0);
    // Later transfers open the new name.
    EXPECT_EQ(device.WriteRegister(0, 12, 0), 0);
    EXPECT_EQ(rig.usb.log[1], "open QUSB-9");
}

class ModuleList : public ::testing::Test {
protected:
    Rig rig;
    char list[512];
    int count = -5;
};

TEST_F(ModuleList, CountsTheNamesOfTheList) {
    rig.usb.SetModuleList(std::string("QUSB-0\0QUSB-1\0\0", 16));
    EXPECT_EQ(FindUSBList(list, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(list, "QUSB-0");
    EXPECT_STREQ(list + 7, "QUSB-1");
    EXPECT_EQ(rig.usb.log, (Events{"find 512"}));
}

TEST_F(ModuleList, NoModuleGivesMinus23AndLeavesTheCount) {
    rig.usb.SetModuleList("");
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_NO_MODULE);
    EXPECT_EQ(count, -5);
    rig.usb.Fail("find", 3);
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_NO_MODULE);
    EXPECT_EQ(count, -5);
}

TEST_F(ModuleList, OtherDriverCodesPassThrough) {
    rig.usb.Fail("find", 6);
    EXPECT_EQ(FindUSBList(list, &count), 6);
    EXPECT_EQ(count, -5);
    // A failure without a code is a failure, never an empty success.
    rig.usb.Fail("find", 0);
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(count, -5);
}

TEST_F(ModuleList, NamesAreCountedOnlyWhenTheyEndInsideTheBuffer) {
    // One full name, then a second that runs to the end of the buffer without
    // its NUL: only the first counts.
    std::string bytes = std::string("QUSB-0") + '\0' + std::string(512 - 7, 'x');
    rig.usb.SetModuleList(bytes);
    EXPECT_EQ(FindUSBList(list, &count), 0);
    EXPECT_EQ(count, 1);

    // A name whose NUL is the buffer's last byte counts, with no end marker.
    rig.usb.SetModuleList(std::string(511, 'y') + '\0');
    EXPECT_EQ(FindUSBList(list, &count), 0);
    EXPECT_EQ(count, 1);

    // No NUL at all: nothing usable.
    count = -5;
    rig.usb.SetModuleList(std::string(512, 'z'));
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_NO_MODULE);
    EXPECT_EQ(count, -5);
}

TEST_F(ModuleList, NullArgumentsAreRefusedBeforeTheDriverIsAsked) {
    EXPECT_EQ(FindUSBList(nullptr, &count), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(FindUSBList(list, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.usb.log.empty());
}

// A machine without the hardware, and one whose driver library could not be
// loaded: each says so in its own code, and the handle is still handed out
// and closes without a driver call.
TEST(NoModuleDriver, ListsNothingAndOpensNothing) {
    struct Case {
        const char* what;
        const QuickUsbApi& table;
        int listed;
        int opened;
    } cases[] = {{"no module", NoModuleQuickUsb(), SLU_ERR_NO_MODULE, 3},
                 {"library not loaded", NotLoadedQuickUsb(), SLU_ERR_DRIVER_NOT_LOADED, SLU_ERR_DRIVER_NOT_LOADED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallQuickUsb(&c.table);
        char list[512];
        int count = -5;
        EXPECT_EQ(FindUSBList(list, &count), c.listed);
        EXPECT_EQ(count, -5);
        SLUUnit* unit = nullptr;
        int address = -9;
        EXPECT_EQ(InitSLU(&unit, 0, &address), c.opened);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(address, -9);
        EXPECT_EQ(ResetSLU(unit), c.opened);
        // Nothing was opened, so there is nothing to close.
        EXPECT_EQ(CloseSLU(unit), SLU_OK);
        InstallQuickUsb(nullptr);
    }
}

}  // namespace
}  // namespace slu::test
