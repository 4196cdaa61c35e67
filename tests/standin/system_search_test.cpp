// The default backend finds the vendor library by its usual name, as a
// station finds the installed driver. CTest runs each case in a process of
// its own, with the library placed where the case needs it (see
// CMakeLists.txt): on Linux on LD_LIBRARY_PATH; on Windows beside the
// program or in the system folder, and never taken from the current
// directory, where anyone could leave a file of that name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "portable.h"
#include "usb/backends/library/vendor_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace slu {
namespace {

// Found by the default name, loaded from expectedFile, with the stand-in's
// one module, and the same table again on the next call.
void ExpectFoundAt(const std::string& expectedFile) {
    std::string info;
    const QuickUsbApi& api = VendorLibraryBackend(nullptr, &info);
    ASSERT_NE(&api, &NotLoadedQuickUsb()) << info;
    EXPECT_NE(info.find("loaded from " + expectedFile), std::string::npos) << info;

    char names[512];
    ASSERT_NE(api.FindModules(names, sizeof names), 0);
    EXPECT_STREQ(names, "QUSB-0");

    std::string again;
    EXPECT_EQ(&VendorLibraryBackend(nullptr, &again), &api);
    EXPECT_EQ(again, info);
}

#if defined(_WIN32)

std::string Narrow(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<size_t>(size) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

std::string ProgramFolder() {
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::string program = Narrow(std::wstring(path, length).c_str());
    return program.substr(0, program.find_last_of("\\/"));
}

std::string SystemFolder() {
    wchar_t path[MAX_PATH * 4];
    UINT length = GetSystemDirectoryW(path, MAX_PATH * 4);
    return Narrow(std::wstring(path, length).c_str());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(VendorLibrarySystemSearch, FoundBesideTheProgram) {
    ASSERT_TRUE(Exists(ProgramFolder() + "\\QuickUsb.dll")) << "run the copy that stands beside QuickUsb.dll";
    ExpectFoundAt(ProgramFolder() + "\\QuickUsb.dll");
}

// The library is put into the system folder for the length of one child
// process, which looks for it; a loaded DLL cannot be removed, so the
// parent removes it after the child is gone.
TEST(VendorLibrarySystemSearch, FoundInTheSystemFolder) {
    const std::string systemCopy = SystemFolder() + "\\QuickUsb.dll";
    if (std::getenv("SLU_SEARCH_CHILD") != nullptr) {
        ASSERT_FALSE(Exists(ProgramFolder() + "\\QuickUsb.dll"));
        ExpectFoundAt(systemCopy);
        return;
    }
    ASSERT_FALSE(Exists(systemCopy)) << "a driver is installed already";
    const std::string standin = std::string(SLU_SEARCHED_STANDIN_DIR) + "/QuickUsb.dll";
    ASSERT_TRUE(CopyFileA(standin.c_str(), systemCopy.c_str(), TRUE)) << "error " << GetLastError();
    wchar_t self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    portable::SetEnv("SLU_SEARCH_CHILD", "1");
    portable::Run child = portable::RunProgram(Narrow(std::wstring(self, length).c_str()),
                                               "--gtest_filter=VendorLibrarySystemSearch.FoundInTheSystemFolder", "",
                                               portable::TempPath("slu_search_child"));
    portable::UnsetEnv("SLU_SEARCH_CHILD");
    EXPECT_TRUE(DeleteFileA(systemCopy.c_str())) << "error " << GetLastError();
    EXPECT_EQ(child.status, 0) << child.out << child.err;
}

TEST(VendorLibrarySystemSearch, NeverFromTheCurrentDirectory) {
    ASSERT_TRUE(SetCurrentDirectoryA(SLU_SEARCHED_STANDIN_DIR));
    ASSERT_TRUE(Exists("QuickUsb.dll")) << "the stand-in lies in the current directory";
    ASSERT_FALSE(Exists(ProgramFolder() + "\\QuickUsb.dll"));
    ASSERT_FALSE(Exists(SystemFolder() + "\\QuickUsb.dll"));
    std::string info;
    EXPECT_EQ(&VendorLibraryBackend(nullptr, &info), &NotLoadedQuickUsb()) << info;
    EXPECT_NE(info.find("QuickUSB library QuickUsb.dll could not be loaded"), std::string::npos) << info;

    // A bare name given as the path is searched for in the same places.
    EXPECT_EQ(&VendorLibraryBackend("QuickUsb.dll", &info), &NotLoadedQuickUsb()) << info;
    // Only a path names the current directory.
    EXPECT_NE(&VendorLibraryBackend(".\\QuickUsb.dll", &info), &NotLoadedQuickUsb()) << info;
}

#else

TEST(VendorLibrarySystemSearch, DefaultNameIsFoundOnTheSearchPath) {
    ExpectFoundAt(std::string(SLU_SEARCHED_STANDIN_DIR) + "/libquickusb.so");
}

#endif

}  // namespace
}  // namespace slu
