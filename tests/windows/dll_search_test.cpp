// Where libslu.dll looks for the vendor's QuickUsb.dll when the program
// lives elsewhere, as LabVIEW, Python, .NET and TestStand programs do: the
// DLL and the driver in one folder, the program (dll_search_child.exe) in
// another, the current directory in a third, and that one on PATH too. The
// search takes libslu's folder first, then the program's, then the system
// folder, and never the current directory or PATH; when nothing loads, the
// backend's info names each folder searched and what it held.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "windows_support.h"

namespace {

using slu_windows::Lower;
using slu_windows::Narrow;
using slu_windows::ProgramFolder;

struct ChildRun {
    DWORD status = 0xFFFFFFFF;
    std::string out;
};

// The child's output, its CR LF line ends as "\n".
std::string ReadAll(const std::wstring& path) {
    std::ifstream in(Narrow(path), std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::string lines;
    for (char c : text) {
        if (c != '\r') lines += c;
    }
    return lines;
}

class DllSearch : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = slu_windows::NewTempFolder(L"slu_dll_search");
        ASSERT_FALSE(m_root.empty());
        m_dll = m_root + L"\\dll";
        m_program = m_root + L"\\program";
        m_cwd = m_root + L"\\cwd";
        for (const std::wstring& folder : {m_dll, m_program, m_cwd}) {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        }
        ASSERT_TRUE(Copy(ProgramFolder() + L"\\libslu.dll", m_dll + L"\\libslu.dll"));
        ASSERT_TRUE(Copy(ProgramFolder() + L"\\dll_search_child.exe", m_program + L"\\dll_search_child.exe"));
        // The driver anyone could leave in the current directory and on PATH.
        ASSERT_TRUE(PutDriver(m_cwd, kComplete));
        ASSERT_TRUE(PutDriver(m_root, kComplete));
    }
    void TearDown() override {
        if (!m_root.empty()) slu_windows::RemoveTree(m_root);
    }

    enum Driver { kComplete, kIncomplete, kNotALibrary };

    static bool Copy(const std::wstring& from, const std::wstring& to) {
        return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
    }

    // QuickUsb.dll in folder: the stand-in with its one module, one that
    // lacks a call (a different file, so that the info tells which was
    // taken), or a text file under that name.
    static bool PutDriver(const std::wstring& folder, Driver driver) {
        const std::wstring target = folder + L"\\QuickUsb.dll";
        if (driver == kNotALibrary) {
            std::ofstream(Narrow(target), std::ios::binary) << "not a library\n";
            return true;
        }
        const wchar_t* name = driver == kComplete ? SLU_STANDIN_FILE : SLU_STANDIN_INCOMPLETE_FILE;
        return Copy(ProgramFolder() + L"\\" + name, target);
    }

    // Runs the program in its folder with the current directory m_cwd and
    // PATH holding m_cwd and m_root.
    ChildRun RunChild() {
        ChildRun run;
        const std::wstring outPath = m_root + L"\\child_out.txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return run;
        std::vector<wchar_t> oldPath(32768);
        DWORD oldLength = GetEnvironmentVariableW(L"PATH", oldPath.data(), static_cast<DWORD>(oldPath.size()));
        SetEnvironmentVariableW(L"PATH", (m_cwd + L";" + m_root).c_str());
        SetEnvironmentVariableW(L"SLU_BACKEND", nullptr);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + m_program + L"\\dll_search_child.exe\" \"" + m_dll + L"\\libslu.dll\"";
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, m_cwd.c_str(), &startup,
                           &process)) {
            if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
                GetExitCodeProcess(process.hProcess, &run.status);
            } else {
                TerminateProcess(process.hProcess, 9);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        SetEnvironmentVariableW(L"PATH", oldLength != 0 ? oldPath.data() : nullptr);
        CloseHandle(out);
        run.out = ReadAll(outPath);
        return run;
    }

    // The lower-case text of a folder, as the info writes it.
    static std::string Folder(const std::wstring& folder) { return Lower(Narrow(folder)); }

    std::wstring m_root, m_dll, m_program, m_cwd;
};

TEST_F(DllSearch, TheDriverBesideLibsluIsFoundWhenTheProgramLivesElsewhere) {
    ASSERT_TRUE(PutDriver(m_dll, kComplete));
    ChildRun run = RunChild();
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("modules: rc 0 count 1 first QUSB-0\n"), std::string::npos) << run.out;
    EXPECT_NE(Lower(run.out).find("loaded from " + Folder(m_dll) + "\\quickusb.dll"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("dll_search_child: done"), std::string::npos) << run.out;
}

TEST_F(DllSearch, LibslusFolderComesBeforeTheProgramsFolder) {
    ASSERT_TRUE(PutDriver(m_dll, kComplete));
    ASSERT_TRUE(PutDriver(m_program, kIncomplete));
    ChildRun run = RunChild();
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("modules: rc 0 count 1 first QUSB-0\n"), std::string::npos) << run.out;
    EXPECT_NE(Lower(run.out).find("loaded from " + Folder(m_dll) + "\\quickusb.dll"), std::string::npos) << run.out;
}

TEST_F(DllSearch, TheProgramsFolderServesWhenLibslusHasNoDriver) {
    ASSERT_TRUE(PutDriver(m_program, kComplete));
    ChildRun run = RunChild();
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("modules: rc 0 count 1 first QUSB-0\n"), std::string::npos) << run.out;
    EXPECT_NE(Lower(run.out).find("loaded from " + Folder(m_program) + "\\quickusb.dll"), std::string::npos)
        << run.out;
}

TEST_F(DllSearch, AFileThatDoesNotLoadIsPassedOver) {
    ASSERT_TRUE(PutDriver(m_dll, kNotALibrary));
    ASSERT_TRUE(PutDriver(m_program, kComplete));
    ChildRun run = RunChild();
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("modules: rc 0 count 1 first QUSB-0\n"), std::string::npos) << run.out;
    EXPECT_NE(Lower(run.out).find("loaded from " + Folder(m_program) + "\\quickusb.dll"), std::string::npos)
        << run.out;
}

TEST_F(DllSearch, NeverFromTheCurrentDirectoryOrPathAndTheInfoSaysWhereItLooked) {
    ASSERT_TRUE(PutDriver(m_dll, kNotALibrary));
    ChildRun run = RunChild();
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find("modules: rc -22 "), std::string::npos) << "SLU_ERR_DRIVER_NOT_LOADED:\n" << run.out;
    const std::string out = Lower(run.out);
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::string searched = "quickusb library quickusb.dll could not be loaded: searched " + Folder(m_dll) +
                                 " (libslu's folder): ";
    size_t at = out.find(searched);
    ASSERT_NE(at, std::string::npos) << run.out;
    // libslu's folder holds a file that is no library: the loader's reason.
    EXPECT_NE(out.find("(error ", at + searched.size()), std::string::npos) << run.out;
    EXPECT_NE(out.find("; " + Folder(m_program) + " (the program's folder): not there; " +
                       Folder(std::wstring(system, length)) + " (the system folder): not there"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(out.find(Folder(m_cwd) + " "), std::string::npos) << "the current directory was searched";
    EXPECT_EQ(out.find(Folder(m_root) + " ("), std::string::npos) << "PATH was searched";
}

}  // namespace
