// Choosing the process's backend, what it says of itself, the texts of the
// result codes, and the simulator's functions of the public header.
#include "usb/backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_fakes.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"
#include "unit/slu_device.h"
#include "usb/backends/simulator/simulator.h"

namespace slu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture for the tests that go through the library's public functions: a test picks a backend by
// SLU_BACKEND or SLUSetBackend, then checks the choice through the info text and the module count.
// googletest builds a new fixture object for each test. The backend, however, belongs to the
// process, so tests that need a second reading of the environment call ProcessBackend::Reset
// themselves.
class BackendTest : public ::testing::Test {
protected:
    std::string Info() {
        // Large enough for the listing of a whole chassis, which has a line for each slot. A
        // failed call is recorded as a test failure but does not end the test.
        char text[8192];
        EXPECT_EQ(SLUGetBackendInfo(text, sizeof text), SLU_OK);
        return text;
    }
    // The number of modules FindUSBList reports, or its error.
    int Modules() {
        // FindUSBList is given no size. The driver call it makes is logged as "find 512" in
        // InstalledTableWinsOverTheChosenBackend, so this buffer must not be made smaller.
        char list[512];
        int count = -1;
        int rc = FindUSBList(list, &count);
        // Count and error share one int, so a test can compare the result with 2 or with
        // SLU_ERR_NO_MODULE alike.
        return rc == SLU_OK ? count : rc;
    }

    ProcessBackend process;
    // Bring-ups here need not wait.
    Events waits;
    // Members are built in the order of their declaration, and the clock takes waits in its
    // constructor, so waits has to stay above it.
    FakeClock clock{waits};
};

TEST_F(BackendTest, WithoutChoiceOrEnvironmentTheVendorLibraryIsUsed) {
#if defined(_WIN32)
    // Compared by its start alone: the library's file name depends on the platform, and the text
    // after it is left open.
    EXPECT_THAT(Info(), StartsWith("quickusb (the default): QuickUSB library QuickUsb.dll"));
#else
    EXPECT_THAT(Info(), StartsWith("quickusb (the default): QuickUSB library libquickusb.so"));
#endif
    EXPECT_FALSE(SimulatorInUse());
}

TEST_F(BackendTest, SluBackendIsReadOnceAtTheFirstCallThatNeedsIt) {
    // A semicolon separates modules, so this string attaches two and the plain "sim" below
    // attaches one. The count therefore tells which of the two strings was taken.
    portable::SetEnv("SLU_BACKEND", "sim:30;30");
    EXPECT_EQ(Modules(), 2);
    portable::SetEnv("SLU_BACKEND", "sim");
    EXPECT_EQ(Modules(), 2) << "read once";
    EXPECT_THAT(Info(), StartsWith("sim:30;30 (from SLU_BACKEND): built-in simulated chassis, 2 modules\n"));

    // Forgets the string read before, so the next call takes "sim" from the environment, which has
    // been set since the second line of checks.
    ProcessBackend::Reset();
    EXPECT_EQ(Modules(), 1) << "read again after the test reset";
}

TEST_F(BackendTest, SluBackendIsReadOnceWhenThreadsRaceForIt) {
    portable::SetEnv("SLU_BACKEND", "sim:30;30;30");
    // Sized before the threads start, so no element moves while a thread writes to its own one.
    // The joins come before the first read.
    std::vector<const QuickUsbApi*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The lambda's reference is bound to the vector's element, not to the loop variable, so it
    // stays valid after the iteration that started the thread.
    for (auto& table : seen) threads.emplace_back([&table] { table = &QuickUsbForNewUnits(); });
    for (auto& thread : threads) thread.join();
    // Equal pointers show that the racing callers all got the same table, and the three modules
    // below that it was set up from the string.
    for (const QuickUsbApi* table : seen) EXPECT_EQ(table, seen[0]);
    EXPECT_TRUE(SimulatorInUse());
    EXPECT_EQ(sim::ModuleCount(), 3);
}

TEST_F(BackendTest, InvalidSluBackendLeavesNoModuleAndSaysWhy) {
    // The address 9 is the 11th character of the string, counted from 1 at the "s" of "sim", which
    // is the position the message reports.
    portable::SetEnv("SLU_BACKEND", "sim:R1950@9");
    EXPECT_EQ(Modules(), SLU_ERR_NO_MODULE);
    SLUUnit* unit = nullptr;
    int address = -1;
    // The two calls report the same lack of a module differently: the list gives the library's own
    // code, the bring-up passes on the driver's.
    EXPECT_EQ(InitSLU(&unit, 0, &address), static_cast<int>(kQuickUsbNoModule));
    CloseSLU(unit);
    EXPECT_THAT(Info(), StartsWith("SLU_BACKEND: invalid backend \"sim:R1950@9\": unit address 9 is outside 0..7 "
                                   "(at character 11); no module attached\n"));
}

TEST_F(BackendTest, ChoiceOfTheProgramWinsOverTheEnvironment) {
    portable::SetEnv("SLU_BACKEND", "sim:30;30");
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    // One module comes from the program's "sim"; the environment's string would have given two.
    // The info text likewise carries no "(from SLU_BACKEND)".
    EXPECT_EQ(Modules(), 1);
    EXPECT_THAT(Info(), StartsWith("sim: built-in simulated chassis, 1 module\n"));
}

TEST_F(BackendTest, ChoosingIsRefusedWhileAnyUnitHandleExists) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    // Taken before the refused choices and compared before the unparsable one, because a parse
    // error is itself shown in the info text.
    std::string before = Info();
    EXPECT_EQ(SLUSetBackend("sim:R1950"), SLU_ERR_BACKEND_IN_USE);
    EXPECT_EQ(SLUSetBackend("quickusb"), SLU_ERR_BACKEND_IN_USE);
    EXPECT_EQ(Info(), before) << "nothing changed";
    // The string is parsed before the open handle is looked at, so the caller learns of a bad
    // string even when no change would be possible.
    EXPECT_EQ(SLUSetBackend("sim:R1950@9"), SLU_ERR_INVALID_ARGUMENT) << "a bad string is bad in any case";
    ASSERT_EQ(CloseSLU(unit), SLU_OK);

    // A handle whose bring-up failed is a handle too, until it is closed.
    ASSERT_NE(InitSLU(&unit, 5, &address), SLU_OK);
    // The chassis "sim" has one module, QUSB-0, so index 5 fails. The handle is still counted and
    // blocks a change until CloseSLU.
    EXPECT_EQ(CSLUDevice::LiveHandles(), 1);
    EXPECT_EQ(SLUSetBackend("sim:R1950"), SLU_ERR_BACKEND_IN_USE);
    CloseSLU(unit);
    EXPECT_EQ(SLUSetBackend("sim:R1950"), SLU_OK);
    EXPECT_THAT(Info(), HasSubstr("QUSB-0: R1950 (model 40)"));
}

// A program that opens each unit with its backend string names the backend
// in use again: that is no change, so it succeeds, and the simulated chassis
// that the open unit drives is not started afresh under it.
TEST_F(BackendTest, ChoosingTheBackendInUseAgainWhileAUnitIsOpenChangesNothing) {
    // Two modules: QUSB-0 is an R1900A with an R2401A load card in slot 1, QUSB-1 an R1950 at unit
    // address 3.
    ASSERT_EQ(SLUSetBackend("sim:R1900A,1=R2401A;R1950@3"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    // Three marks are left on the chassis, which a fresh one would not have: a switched load, a
    // fixture ID and a failure rule. Load 3 shows up as bit 2 of register 4 in slot 1, hence the
    // 0x04 below; register 3 of slot 0 is what GetSLUFixtureID returns.
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 3, 1), SLU_OK);
    ASSERT_EQ(SLUSimSetRegister(0, 0, 3, 0x42), SLU_OK);
    ASSERT_EQ(SLUSimFailCall("write", 9, 9, 77, 0, -1), SLU_OK);
    std::string before = Info();

    EXPECT_EQ(SLUSetBackend("sim:R1900A,1=R2401A;R1950@3"), SLU_OK);
    EXPECT_EQ(Info(), before) << "nothing changed";
    int value = -1;
    ASSERT_EQ(SLUSimGetRegister(0, 1, 4, &value), SLU_OK);
    EXPECT_EQ(value, 0x04) << "the load the unit switched is still on";
    ASSERT_EQ(GetSLUFixtureID(unit, &value), SLU_OK);
    EXPECT_EQ(value, 0x42) << "the hardware is the same chassis";
    // The rule has no limit on its count (-1), so it still answers with 77 if the chassis was
    // kept.
    EXPECT_EQ(Poke(unit, 9, 9, 1), 77) << "and its failure rules stay";

    SLUUnit* second = nullptr;
    ASSERT_EQ(InitSLU(&second, 1, &address), SLU_OK) << "the second module opens beside the first";
    EXPECT_EQ(address, 3);
    // Only the very string in use: one that would make the same chassis is
    // still another choice.
    EXPECT_EQ(SLUSetBackend("sim:30,1=1;R1950@3"), SLU_ERR_BACKEND_IN_USE);
    EXPECT_EQ(SLUSetBackend("sim"), SLU_ERR_BACKEND_IN_USE);
    // The semicolon at the end is what makes this string unparsable.
    EXPECT_EQ(SLUSetBackend("sim:R1900A,1=R2401A;R1950@3;"), SLU_ERR_INVALID_ARGUMENT)
        << "a bad string is bad in any case";
    // Although it changes nothing, this choice succeeds and so clears the parse error that the
    // line above left in the info text.
    EXPECT_EQ(SLUSetBackend("sim:R1900A,1=R2401A;R1950@3"), SLU_OK);
    EXPECT_THAT(Info(), StartsWith("sim:R1900A,1=R2401A;R1950@3: built-in simulated chassis"))
        << "the parse error is gone";
    EXPECT_EQ(CloseSLU(second), SLU_OK);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);

    // With no handle left, the same string starts a fresh chassis as ever.
    ASSERT_EQ(SLUSetBackend("sim:R1900A,1=R2401A;R1950@3"), SLU_OK);
    // Both registers written earlier read 0 again: closing the last handle is what lets the same
    // string rebuild the chassis.
    ASSERT_EQ(SLUSimGetRegister(0, 0, 3, &value), SLU_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(SLUSimGetRegister(0, 1, 4, &value), SLU_OK);
    EXPECT_EQ(value, 0);
}

// The backend in use may have come from SLU_BACKEND or be the default; the
// string it was chosen by is the one that changes nothing. A handle whose
// bring-up failed holds the backend as an open unit does.
TEST_F(BackendTest, TheBackendInUseIsTheOneFromTheEnvironmentOrTheDefault) {
    struct Case {
        const char* environment;  // null: unset
        const char* inUse;
        const char* other;
    } cases[] = {
        {"sim:30;30", "sim:30;30", "sim"},
        {nullptr, "quickusb", "quickusb:libquickusb.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inUse);
        // The environment is read once per process, so without the reset the second case would
        // still run on the first case's backend.
        ProcessBackend::Reset();
        if (c.environment != nullptr) {
            portable::SetEnv("SLU_BACKEND", c.environment);
        } else {
            portable::UnsetEnv("SLU_BACKEND");
        }
        // A module index the library refuses: a handle, and no module of a
        // vendor library that may be installed is touched.
        SLUUnit* unit = nullptr;
        int address = -1;
        EXPECT_EQ(InitSLU(&unit, 10000, &address), SLU_ERR_NO_MODULE);
        ASSERT_NE(unit, nullptr);
        // Holds the origin as well as the backend. Choosing the same string again must not turn
        // "(from SLU_BACKEND)" or "(the default)" into a choice of the program.
        std::string before = Info();
        EXPECT_THAT(before, HasSubstr(c.environment != nullptr ? " (from SLU_BACKEND)" : " (the default)"));
        EXPECT_EQ(SLUSetBackend(c.inUse), SLU_OK);
        EXPECT_EQ(Info(), before) << "still from where it came";
        EXPECT_EQ(SLUSetBackend(c.other), SLU_ERR_BACKEND_IN_USE);
        EXPECT_EQ(CloseSLU(unit), SLU_OK);
        EXPECT_EQ(SLUSetBackend(c.other), SLU_OK) << "once the handle is closed";
    }
    portable::UnsetEnv("SLU_BACKEND");
}

// The driver's code for a module that is not there stays the result, and
// the sentence says what it means.
TEST_F(BackendTest, AModuleThatIsNotThereIsNamedInTheSentence) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    using Open = int (*)(SLUUnit**, int, int*);
    // Both functions have the same signature and differ in the words the sentence uses for them,
    // so one loop checks the two.
    const std::pair<Open, const char*> opens[] = {{InitSLU, "the bring-up"}, {AttachSLU, "the attach"}};
    for (const auto& [open, doing] : opens) {
        SCOPED_TRACE(doing);
        SLUUnit* unit = nullptr;
        int address = -1;
        // The two 3s in the sentence are unrelated: QUSB-3 is the index passed here, and code 3 is
        // the driver's kQuickUsbNoModule.
        EXPECT_EQ(open(&unit, 3, &address), static_cast<int>(kQuickUsbNoModule));
        char detail[256];
        ASSERT_EQ(SLUGetLastErrorDetail(detail, sizeof detail), SLU_OK);
        EXPECT_EQ(std::string(detail), "no module QUSB-3: the USB driver failed " + std::string(doing) +
                                           " with its code 3 (no such module)");
        EXPECT_EQ(CloseSLU(unit), SLU_OK);
    }
}

TEST_F(BackendTest, UnparsableChoiceKeepsTheBackendAndSaysWhatAndWhere) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    // The bad model name starts at character 10, counted from 1. The string names two modules, so
    // a count of 1 afterwards shows that no part of it was applied.
    EXPECT_EQ(SLUSetBackend("sim:30,3=R9999;30"), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Modules(), 1) << "the chassis in use stays";
    std::string info = Info();
    EXPECT_THAT(info, StartsWith("invalid backend \"sim:30,3=R9999;30\": unknown card model \"R9999\""));
    EXPECT_THAT(info, HasSubstr("(at character 10)\nthe backend in use stays: sim: built-in simulated chassis"));

    // Null is refused like a bad string, but with a message of its own since there is no text to
    // quote.
    EXPECT_EQ(SLUSetBackend(nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_THAT(Info(), StartsWith("no backend string given (null)"));

    ASSERT_EQ(SLUSetBackend("sim:30;30"), SLU_OK);
    EXPECT_THAT(Info(), StartsWith("sim:30;30: built-in simulated chassis, 2 modules")) << "the error is gone";
}

TEST_F(BackendTest, ChoosingTheSimulatorAgainStartsAFreshChassis) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    // No handle is open here, unlike in
    // ChoosingTheBackendInUseAgainWhileAUnitIsOpenChangesNothing, so the same string does start
    // the chassis afresh and drops both the register value and the rule.
    ASSERT_EQ(SLUSimSetRegister(0, 0, 3, 0x42), SLU_OK);
    ASSERT_EQ(SLUSimFailCall("find", -1, -1, 9, 0, -1), SLU_OK);
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    int value = -1;
    ASSERT_EQ(SLUSimGetRegister(0, 0, 3, &value), SLU_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Modules(), 1) << "the failure rule is gone";
}

TEST_F(BackendTest, InstalledTableWinsOverTheChosenBackend) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    int value = -1;
    {
        // The recording table is in force for the life of this object. The braces end it, after
        // which the chosen simulator answers again.
        RecordingQuickUsb usb;
        EXPECT_EQ(Modules(), SLU_ERR_NO_MODULE);
        EXPECT_EQ(usb.log, Events({"find 512"})) << Dump(usb.log);
        EXPECT_THAT(Info(), StartsWith("a driver table installed by the program, in place of: sim: "));
        EXPECT_EQ(SLUSimGetRegister(0, 0, 0, &value), SLU_ERR_NOT_SIMULATED);
    }
    EXPECT_EQ(SLUSimGetRegister(0, 0, 0, &value), SLU_OK);
    // Register 0 of slot 0 holds the model number, 30 for the R1900A of the plain "sim".
    EXPECT_EQ(value, 30);
}

TEST_F(BackendTest, InfoIsCutToSizeAndAlwaysTerminated) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    char text[16];
    // The filler makes a write past the given size visible: with size 10, nine characters and the
    // NUL fill text[0] to text[9], and text[10] must still be '#'.
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(SLUGetBackendInfo(text, 10), SLU_OK);
    EXPECT_STREQ(text, "sim: buil");
    EXPECT_EQ(text[10], '#') << "nothing written past size";
    // Size 1 leaves room for the terminator alone, which makes it the smallest size accepted.
    ASSERT_EQ(SLUGetBackendInfo(text, 1), SLU_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(SLUGetBackendInfo(text, 0), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUGetBackendInfo(text, -5), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUGetBackendInfo(nullptr, 10), SLU_ERR_INVALID_ARGUMENT);
}

TEST_F(BackendTest, SimulatorInfoListsEachModuleAndSlot) {
    // The QUSB number follows the order in the string and the unit address follows the @, so
    // QUSB-1 can sit at address 5.
    ASSERT_EQ(SLUSetBackend("sim:R1950@2,1=R2401A,3=R4620A;R1900B@5"), SLU_OK);
    std::string info = Info();
    EXPECT_THAT(info, StartsWith("sim:R1950@2,1=R2401A,3=R4620A;R1900B@5: built-in simulated chassis, 2 modules\n"
                                 "QUSB-0: R1950 (model 40) at unit address 2, 0 open handles\n"
                                 "  slot  1: R2401A single-load card (ID 1)\n"
                                 "  slot  2: empty\n"
                                 "  slot  3: R4620A pin matrix card (ID 10)\n"));
    // Slot 6 is followed directly by the next module, which pins the R1950's listing to six slots.
    EXPECT_THAT(info, HasSubstr("  slot  6: empty\nQUSB-1: R1900B (model 50) at unit address 5"));
    EXPECT_THAT(info, HasSubstr("\ntrace: off"));
}

// Every result code of the header and of the library has its own text and
// its header name.
TEST(ErrorTextTest, EveryResultCodeHasItsOwnTextAndName) {
    std::string root = __FILE__;
    // The headers are read from the source tree at run time. Cutting at the last "tests/" leaves
    // the root, or an empty string when __FILE__ is relative, and the paths then count from the
    // working directory.
    root = root.substr(0, root.rfind("tests/"));
    struct Source {
        std::string path;
        std::regex pattern;
    };
    // The public header has to come first: the second pass looks up the values that the first one
    // collected.
    const Source sources[] = {
        {root + "include/slu/slu.h", std::regex(R"(^\s*SLU_(OK|ERR_[A-Z_]+)\s*=\s*(-?\d+))")},
        {root + "src/result_code.h", std::regex(R"(^\s*(k[A-Za-z]+)\s*=\s*SLU_(OK|ERR_[A-Z_]+))")},
    };
    std::set<int> codes[2];
    std::map<std::string, int> headerValues;
    for (int i = 0; i < 2; ++i) {
        std::ifstream file(sources[i].path);
        ASSERT_TRUE(file) << sources[i].path;
        std::string line;
        std::smatch match;
        while (std::getline(file, line)) {
            if (!std::regex_search(line, match, sources[i].pattern)) continue;
            if (i == 0) {
                headerValues["SLU_" + match[1].str()] = std::stoi(match[2]);
                codes[0].insert(std::stoi(match[2]));
                continue;
            }
            // The library names each code by the header's name for it.
            auto value = headerValues.find("SLU_" + match[2].str());
            // A name that the header lacks is entered as 1. Positive numbers are the driver's
            // codes, so this makes the two sets differ and the comparison below fail.
            codes[1].insert(value != headerValues.end() ? value->second : 1);
        }
    }
    EXPECT_EQ(codes[0], codes[1]) << "the header and the library list the same codes";
    // Two empty sets would be equal too, so a floor on the size catches patterns that no longer
    // match the headers.
    EXPECT_GE(codes[0].size(), 19u);
    std::map<std::string, int> texts;
    // The two shared texts, one for a number that is no result code and one for a driver's code. A
    // listed code that returns either has no text of its own.
    const std::string unknownText = SLUErrorText(-99);
    const std::string driverText = SLUErrorText(5);
    for (const auto& [name, code] : headerValues) {
        SCOPED_TRACE(name);
        std::string text = SLUErrorText(code);
        EXPECT_NE(text, unknownText);
        EXPECT_NE(text, driverText);
        EXPECT_FALSE(text.empty());
        // emplace leaves the map alone when the text is already there, so the message can name the
        // code that had it first. The message is built only on failure.
        EXPECT_TRUE(texts.emplace(text, code).second) << "the same text as code " << texts[text];
        EXPECT_EQ(SLUErrorName(code), name);
    }
    EXPECT_STREQ(SLUErrorText(SLU_ERR_BACKEND_IN_USE), "a unit is open, so the backend cannot change");
    EXPECT_STREQ(SLUErrorText(SLU_ERR_READ_ONLY), "the unit is attached read-only");
}

// The texts and names are constants, not a buffer that the next call
// overwrites: two of them in one printf come out as two, and a kept pointer
// still says what it said.
TEST(ErrorTextTest, TextsAndNamesAreConstantsThatTheCallerMayKeep) {
    // Codes without a row fall in two families: positive ones are the driver's, negative ones are
    // unknown. The ends of the int range are included; the lowest is written as a subtraction
    // because 2147483648 does not fit an int.
    struct Case {
        int code;
        const char* name;
        const char* textHas;
    } cases[] = {
        {3, "QUICKUSB_ERROR", "USB driver"},
        {4, "QUICKUSB_ERROR", "USB driver"},
        {2147483647, "QUICKUSB_ERROR", "USB driver"},
        {-99, "SLU_ERR_UNKNOWN", "not a result code"},
        {-5, "SLU_ERR_UNKNOWN", "not a result code"},
        {-2147483647 - 1, "SLU_ERR_UNKNOWN", "not a result code"},
        {SLU_ERR_READ_ONLY, "SLU_ERR_READ_ONLY", "read-only"},
        {SLU_OK, "SLU_OK", "success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = SLUErrorText(c.code);
        const char* name = SLUErrorName(c.code);
        ASSERT_NE(text, nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_THAT(text, HasSubstr(c.textHas));
        EXPECT_STREQ(name, c.name);
        // Copies are taken before the further calls. If those calls reused a buffer, the text
        // behind the old pointers would no longer match the copies.
        std::string keptText = text, keptName = name;
        // Asks for a different driver code than the case under test, so the call is never a mere
        // repeat.
        SLUErrorText(c.code == 3 ? 4 : 3);
        SLUErrorText(-77);
        SLUErrorName(-1);
        EXPECT_EQ(keptText, text);
        EXPECT_EQ(keptName, name);
    }
    // Each family of codes without a row has one text, the same pointer for
    // every code of it, from any thread.
    const char* fromThread = nullptr;
    std::thread([&] { fromThread = SLUErrorText(4); }).join();
    // Compares addresses, not characters: code 4 asked from another thread and code 3 asked here
    // must give the very same pointer.
    EXPECT_EQ(fromThread, SLUErrorText(3));
    char both[256];
    // Both arguments are evaluated before anything is printed, so a shared buffer would show one
    // text twice.
    std::snprintf(both, sizeof both, "%s|%s", SLUErrorText(3), SLUErrorText(SLU_ERR_RANGE));
    EXPECT_EQ(std::string(both), std::string(SLUErrorText(3)) + "|" + SLUErrorText(SLU_ERR_RANGE));
}

TEST_F(BackendTest, SimulatorFunctionsAnswerOnlyWhileTheSimulatorIsInUse) {
    char text[64];
    int value = -1;
    ASSERT_EQ(SLUSetBackend("quickusb"), SLU_OK);
    EXPECT_EQ(SLUSimGetRegister(0, 0, 0, &value), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(SLUSimSetRegister(0, 0, 3, 1), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(SLUSimDescribe(-1, 0, text, sizeof text), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(SLUSimFailCall("write", -1, -1, 1, 0, 1), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(SLUSimClearFailures(), SLU_ERR_NOT_SIMULATED);
    // The refused read left the caller's variable as it was.
    EXPECT_EQ(value, -1);

    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    // From here the simulator is in use, and the bad arguments are told apart: a module that is
    // not attached, a slot out of range, a null or empty buffer, an unknown call name, a negative
    // code.
    EXPECT_EQ(SLUSimGetRegister(1, 0, 0, &value), SLU_ERR_NO_MODULE);
    EXPECT_EQ(SLUSimGetRegister(0, 22, 0, &value), SLU_ERR_SLOT);
    EXPECT_EQ(SLUSimGetRegister(0, 0, 0, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUSimDescribe(0, 0, nullptr, 10), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUSimDescribe(0, 0, text, 0), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUSimDescribe(0, -2, text, sizeof text), SLU_ERR_SLOT);
    EXPECT_EQ(SLUSimFailCall("poke", -1, -1, 1, 0, 1), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUSimFailCall(nullptr, -1, -1, 1, 0, 1), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SLUSimFailCall("write", -1, -1, -1, 0, 1), SLU_ERR_INVALID_ARGUMENT);
    // An open concerns the whole module, so a rule for it that names a slot is refused.
    EXPECT_EQ(SLUSimFailCall("open", 3, -1, 1, 0, 1), SLU_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(SLUSimDescribe(0, 0, text, sizeof text), SLU_OK);
    EXPECT_THAT(text, StartsWith("QUSB-0 slot 0: R1900A (model 30) at unit address 0\n"));
}

TEST_F(BackendTest, InjectedFailureReachesTheCallerAsItsCode) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    // The last two arguments are how many matching calls to let through and how many to fail after
    // them. With 1 and 1 the write of 0x01 passes, 0x02 gets 77 and 0x03 passes again.
    ASSERT_EQ(SLUSimFailCall("write", 1, 4, 77, 1, 1), SLU_OK);
    EXPECT_EQ(Poke(unit, 1, 4, 0x01), SLU_OK);
    EXPECT_EQ(Poke(unit, 1, 4, 0x02), 77);
    EXPECT_EQ(Poke(unit, 1, 4, 0x03), SLU_OK);
    int value = -1;
    ASSERT_EQ(SLUSimGetRegister(0, 1, 4, &value), SLU_OK);
    EXPECT_EQ(value, 0x03);

    // A failure the driver gives no code for is still a failure.
    ASSERT_EQ(SLUSimFailCall("read", 1, 0, 0, 0, 1), SLU_OK);
    // A value that the register does not hold, so the check after the failed read can tell that
    // nothing was stored.
    value = -7;
    EXPECT_EQ(Peek(unit, 1, 0, &value), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(Peek(unit, 1, 0, &value), SLU_OK);
    EXPECT_EQ(value, 1);

    // -1 for slot and register matches any of them, and -1 as the count keeps the rule until it is
    // cleared; hence slots 2 and 3 both fail.
    ASSERT_EQ(SLUSimFailCall("write", -1, -1, 12, 0, -1), SLU_OK);
    EXPECT_EQ(Poke(unit, 2, 4, 0x01), 12);
    EXPECT_EQ(Poke(unit, 3, 4, 0x01), 12);
    ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
    EXPECT_EQ(Poke(unit, 3, 4, 0x01), SLU_OK);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

// A module that answers a read without the register's byte: the status and
// a card ID read then fail instead of reading 0xFF (a status of 1, an empty
// slot); four bytes or more carry the value.
TEST_F(BackendTest, ShortRepliesOfTheSimulatorAreFailedReads) {
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    // Slot 0, register 2 is what GetSLUStatus reads. Replies are cut to 3 bytes, one short of the
    // value, after one read let through and for one read.
    ASSERT_EQ(SLUSimShortReply(0, 2, 3, 1, 1), SLU_OK);
    int status = -7;
    EXPECT_EQ(GetSLUStatus(unit, &status), SLU_OK) << "the first read is let through";
    EXPECT_EQ(status, 1) << "the simulated unit is ready";
    status = -7;
    EXPECT_EQ(GetSLUStatus(unit, &status), SLU_ERR_SHORT_REPLY);
    EXPECT_EQ(status, -7);
    EXPECT_EQ(GetSLUStatus(unit, &status), SLU_OK) << "once";

    // The other side of the limit: 4 bytes still carry the value. This rule is used up by the Peek
    // below, so it does not mix with the next one.
    ASSERT_EQ(SLUSimShortReply(-1, -1, 4, 0, 1), SLU_OK);
    int value = -7;
    EXPECT_EQ(Peek(unit, 1, 0, &value), SLU_OK);
    EXPECT_EQ(value, 1);
    // An empty reply for slot 1's card ID, without end. The reset reports the error but completes
    // its scan, so slot 1 counts as having no card while slot 2 is found.
    ASSERT_EQ(SLUSimShortReply(1, 0, 0, 0, -1), SLU_OK);
    EXPECT_EQ(ResetSLU(unit), SLU_ERR_SHORT_REPLY) << "slot 1's card ID read at the rescan";
    char description[64];
    EXPECT_FALSE(GetSlotCardInfo(unit, 1, &value, description)) << "no reply is no card either";
    EXPECT_TRUE(GetSlotCardInfo(unit, 2, &value, description)) << "the scan went on";
    // Lengths on both sides of the accepted range are refused when the rule is made, so no rule is
    // left behind by them.
    for (int length : {-1, 8}) EXPECT_EQ(SLUSimShortReply(-1, -1, length, 0, 1), SLU_ERR_INVALID_ARGUMENT);
    // Clears short replies along with the failure rules, so the same read of slot 1 works again.
    ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
    EXPECT_EQ(Peek(unit, 1, 0, &value), SLU_OK);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

}  // namespace
}  // namespace slu::test
