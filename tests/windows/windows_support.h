// What the Windows-only tests share: the program's folder, files and
// folders of their own under the temporary folder, and libslu.dll loaded
// by its path as a test executive loads it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

namespace slu_windows {

inline std::string Narrow(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string narrow(size > 0 ? static_cast<size_t>(size) : 0u, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &narrow[0], size, nullptr,
                            nullptr);
    }
    return narrow;
}

inline std::wstring Widen(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<size_t>(size) : 0u, L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

inline std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The folder this program's file lies in, without the final backslash.
inline std::wstring ProgramFolder() {
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring file(path.data(), length);
    return file.substr(0, file.find_last_of(L"\\/"));
}

// A new, empty folder of this process's own under the temporary folder.
inline std::wstring NewTempFolder(const std::wstring& stem) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, length);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    for (unsigned n = 0;; ++n) {
        std::wstring folder = base + L"\\" + stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(n);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
    }
}

// Removes a folder and everything in it.
inline void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// Runs f on a thread of its own and waits for it at most seconds; false
// when it had not returned by then (the thread is left to itself).
template <typename F>
bool ReturnsWithin(int seconds, F f) {
    struct Call {
        F f;
        static DWORD WINAPI Run(void* self) {
            static_cast<Call*>(self)->f();
            return 0;
        }
    };
    auto* call = new Call{f};
    HANDLE thread = CreateThread(nullptr, 0, &Call::Run, call, 0, nullptr);
    if (thread == nullptr) {
        delete call;
        return false;
    }
    bool returned = WaitForSingleObject(thread, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (returned) delete call;
    return returned;
}

}  // namespace slu_windows
