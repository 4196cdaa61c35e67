// The vendor driver library loaded at run time, driven with the stand-ins of
// tests/standin: binding of the seven calls, the whole library on the loaded
// table, and what an unusable file leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "portable.h"
#include "slu/slu.h"
#include "usb/backend.h"
#include "usb/backends/library/vendor_library.h"

namespace slu::test {
namespace {

const std::string kStandin = SLU_STANDIN_PATH;
const std::string kIncomplete = SLU_STANDIN_INCOMPLETE_PATH;

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

using portable::LoaderText;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes the stand-in fail one kind of call with a code, until destroyed.
class InjectedFailure {
public:
    InjectedFailure(const char* call, unsigned long code) {
        portable::SetEnv("QUSB_STANDIN_FAIL", call);
        portable::SetEnv("QUSB_STANDIN_FAIL_CODE", std::to_string(code).c_str());
    }
    ~InjectedFailure() {
        portable::UnsetEnv("QUSB_STANDIN_FAIL");
        portable::UnsetEnv("QUSB_STANDIN_FAIL_CODE");
    }
};

TEST(VendorLibrary, BindsEachCallToTheFunctionOfThatName) {
    std::string info;
    const QuickUsbApi& api = VendorLibraryBackend(kStandin.c_str(), &info);
    ASSERT_NE(&api, &NotLoadedQuickUsb()) << info;
    EXPECT_TRUE(Contains(info, kStandin) && Contains(info, "loaded")) << info;

    // The library is still loaded.
    void* library = portable::LoadedLibrary(kStandin);
    ASSERT_NE(library, nullptr);
    const struct {
        const char* name;
        void* bound;
    } calls[] = {
        {"QuickUsbFindModules", reinterpret_cast<void*>(api.FindModules)},
        {"QuickUsbOpen", reinterpret_cast<void*>(api.Open)},
        {"QuickUsbClose", reinterpret_cast<void*>(api.Close)},
        {"QuickUsbWriteSetting", reinterpret_cast<void*>(api.WriteSetting)},
        {"QuickUsbWriteData", reinterpret_cast<void*>(api.WriteData)},
        {"QuickUsbReadData", reinterpret_cast<void*>(api.ReadData)},
        {"QuickUsbGetLastError", reinterpret_cast<void*>(api.GetLastError)},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        std::string error;
        EXPECT_EQ(call.bound, portable::FindSymbol(library, call.name, &error)) << error;
    }
    portable::CloseLibrary(library);
}

TEST(VendorLibrary, LoadingAgainGivesTheSameTable) {
    std::string first;
    std::string second;
    const QuickUsbApi& a = VendorLibraryBackend(kStandin.c_str(), &first);
    const QuickUsbApi& b = VendorLibraryBackend(kStandin.c_str(), &second);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(&VendorLibraryBackend(kStandin.c_str(), nullptr), &a);
}

TEST(VendorLibrary, ThreadsLoadingAtOnceShareOneTable) {
    // A spelling of the path that this process has not loaded yet, so that
    // the threads race for the first load.
    static int round = 0;
    std::string fresh = Directory(kStandin);
    for (int i = 0; i <= round; ++i) fresh += "/.";
    fresh += kStandin.substr(kStandin.rfind('/'));
    ++round;

    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<const QuickUsbApi*> good(kThreads, nullptr);
    std::vector<const QuickUsbApi*> bad(kThreads, nullptr);
    std::vector<std::string> infos(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            good[t] = &VendorLibraryBackend(fresh.c_str(), &infos[t]);
            bad[t] = &VendorLibraryBackend(kIncomplete.c_str(), nullptr);
        });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();

    ASSERT_NE(good[0], &NotLoadedQuickUsb()) << infos[0];
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(good[t], good[0]);
        EXPECT_EQ(infos[t], infos[0]);
        EXPECT_EQ(bad[t], &NotLoadedQuickUsb());
    }
    EXPECT_EQ(good[0]->Open, VendorLibraryBackend(kStandin.c_str(), nullptr).Open);
}

// A file that cannot serve as the driver: a table whose calls fail with
// "the driver library could not be loaded", and an info text that names the file and passes on the loader's
// own words.
TEST(VendorLibrary, UnusableFileGivesNoModuleAndSaysWhy) {
    const std::string missing = Directory(kStandin) + "/no-such-libquickusb.so";
    const std::string directory = Directory(kStandin);
    const std::string notLibrary = SLU_NOT_A_LIBRARY_PATH;
    const struct {
        const char* what;
        std::string path;
        const char* symbol;
        std::string expectMissing;
    } cases[] = {
        {"missing file", missing, nullptr, ""},
        {"directory", directory, nullptr, ""},
        {"not a library", notLibrary, nullptr, ""},
        {"lacks a call", kIncomplete, "QuickUsbGetLastError", "lacks QuickUsbGetLastError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string loader = LoaderText(c.path, c.symbol);
        ASSERT_FALSE(loader.empty()) << "the loader accepts " << c.path;
        std::string info;
        const QuickUsbApi& api = VendorLibraryBackend(c.path.c_str(), &info);
        EXPECT_EQ(&api, &NotLoadedQuickUsb()) << info;
        EXPECT_TRUE(Contains(info, c.path)) << info;
        EXPECT_TRUE(Contains(info, loader)) << info << "\nloader: " << loader;
        EXPECT_TRUE(Contains(info, c.expectMissing)) << info;
        EXPECT_TRUE(Contains(info, "no module can be reached")) << info;
        // Without a place for the text it fails the same way.
        EXPECT_EQ(&VendorLibraryBackend(c.path.c_str(), nullptr), &NotLoadedQuickUsb());
    }
}

TEST(VendorLibrary, EmptyPathIsNotTheProgramItself) {
    std::string info;
    EXPECT_EQ(&VendorLibraryBackend("", &info), &NotLoadedQuickUsb());
    EXPECT_TRUE(Contains(info, "path is empty")) << info;
}

// Puts a table in place for the whole process until destroyed.
class Installed {
public:
    explicit Installed(const QuickUsbApi& api) { InstallQuickUsb(&api); }
    ~Installed() { InstallQuickUsb(nullptr); }
};

// A library that could not be loaded is not "no module attached": it has
// its own code, from the listing and the opening alike.
TEST(VendorLibrary, UnusableLibraryReportsThatItCouldNotBeLoaded) {
    Installed installed(VendorLibraryBackend(kIncomplete.c_str(), nullptr));
    char list[512];
    int count = -7;
    EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_DRIVER_NOT_LOADED);
    EXPECT_EQ(count, -7);
    SLUUnit* unit = nullptr;
    int address = -1;
    EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_ERR_DRIVER_NOT_LOADED);
    EXPECT_NE(unit, nullptr);
    EXPECT_EQ(address, -1);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);  // nothing was opened, nothing to close
}

// The whole library on the stand-in's chassis, through the exported
// functions.
class StandinChassis : public ::testing::Test {
protected:
    void SetUp() override {
        std::string info;
        const QuickUsbApi& api = VendorLibraryBackend(kStandin.c_str(), &info);
        ASSERT_NE(&api, &NotLoadedQuickUsb()) << info;
        InstallQuickUsb(&api);
    }
    void TearDown() override {
        if (unit != nullptr) {
            EXPECT_EQ(CloseSLU(unit), 0);
        }
        InstallQuickUsb(nullptr);
    }

    int Open() { return InitSLU(&unit, 0, &address); }

    SLUUnit* unit = nullptr;
    int address = -1;
};

TEST_F(StandinChassis, ListsItsOneModule) {
    char list[512];
    std::memset(list, 'x', sizeof list);
    int count = -1;
    ASSERT_EQ(FindUSBList(list, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(list, "QUSB-0");
    EXPECT_EQ(list[7], '\0');
}

TEST_F(StandinChassis, BringsTheUnitUpAtAddressZeroAndReadsItsSlots) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(address, 0);
    const struct {
        int slot;
        int expected;
    } ids[] = {{0, 30}, {3, 1}, {5, 66}, {9, 5}, {4, 0xFF}, {21, 0xFF}};
    for (const auto& id : ids) {
        SCOPED_TRACE(id.slot);
        int value = -1;
        EXPECT_EQ(Peek(unit, id.slot, 0, &value), 0);
        EXPECT_EQ(value, id.expected);
    }
}

TEST_F(StandinChassis, PokedRegistersReadBack) {
    ASSERT_EQ(Open(), 0);
    const struct {
        int slot, reg, written, readBack;
    } cases[] = {
        {3, 4, 0x5A, 0x5A},
        {0, 20, 0x1A5, 0xA5},  // only the low byte goes out
        {4, 4, 0x5A, 0xFF},    // an empty slot keeps nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(Poke(unit, c.slot, c.reg, c.written), 0);
        int value = -1;
        EXPECT_EQ(Peek(unit, c.slot, c.reg, &value), 0);
        EXPECT_EQ(value, c.readBack);
    }
}

TEST_F(StandinChassis, DriverFailureCodesArriveUnchanged) {
    ASSERT_EQ(Open(), 0);
    {
        InjectedFailure failure("read", 42);
        int value = -5;
        EXPECT_EQ(Peek(unit, 3, 0, &value), 42);
        EXPECT_EQ(value, -5);
    }
    {
        InjectedFailure failure("write", 7);
        EXPECT_EQ(Poke(unit, 3, 4, 1), 7);
    }
    {
        // A failure that the driver reports with code 0 is a failure.
        InjectedFailure failure("read", 0);
        int value = -5;
        EXPECT_EQ(Peek(unit, 3, 0, &value), SLU_ERR_DRIVER_NO_CODE);
        EXPECT_EQ(value, -5);
    }
    char list[512];
    int count = -7;
    {
        InjectedFailure failure("find", 9);
        EXPECT_EQ(FindUSBList(list, &count), 9);
    }
    {
        InjectedFailure failure("find", 3);
        EXPECT_EQ(FindUSBList(list, &count), SLU_ERR_NO_MODULE);
    }
    EXPECT_EQ(count, -7);
}

TEST_F(StandinChassis, OpeningFailsWithTheDriversCode) {
    SLUUnit* failed = nullptr;
    {
        InjectedFailure failure("open", 12);
        EXPECT_EQ(InitSLU(&failed, 0, &address), 12);
    }
    // Nothing was opened, so the close has nothing to close either.
    EXPECT_EQ(CloseSLU(failed), 0);

    // The stand-in has no module 1: its code for that is 3.
    EXPECT_EQ(InitSLU(&failed, 1, &address), 3);
    CloseSLU(failed);
    EXPECT_EQ(address, -1);
}

}  // namespace
}  // namespace slu::test
