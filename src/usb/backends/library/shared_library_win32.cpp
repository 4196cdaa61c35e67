#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "usb/backends/library/shared_library.h"

namespace slu {

const char kVendorLibraryName[] = "QuickUsb.dll";

namespace {

std::wstring Widen(const char* text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    return std::wstring(wide.data());
}

std::string Narrow(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::vector<char> narrow(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return std::string(narrow.data());
}

// The system's text for the calling thread's last error, with its number.
std::string LoaderError() {
    DWORD code = GetLastError();
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? Narrow(text) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(code) + ")";
}

// The folder of a module's file, without the final backslash; empty when
// unknown.
std::wstring ModuleFolder(HMODULE module) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            std::wstring file(path.data(), length);
            size_t slash = file.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
        }
        path.resize(path.size() * 2);
    }
}

// The folder of the module that holds this code: libslu.dll's, or the
// program's where the library is linked into it.
std::wstring OwnFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &self)) {
        return std::wstring();
    }
    return ModuleFolder(self);
}

std::wstring SystemFolder() {
    UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0) return std::wstring();
    std::vector<wchar_t> folder(size);
    UINT length = GetSystemDirectoryW(folder.data(), size);
    return length != 0 && length < size ? std::wstring(folder.data(), length) : std::wstring();
}

// Loads the library at a full path; its own dependencies come from its
// folder and the system's, never from the current directory. Windows 7
// without its loader update (KB2533623) lacks the LOAD_LIBRARY_SEARCH_
// flags and refuses them as invalid; there the library's folder comes first
// the older way.
HMODULE LoadFullPath(const std::wstring& path) {
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return library;
}

// A bare file name, looked for where a driver DLL that belongs to the
// library or to the program stands: libslu.dll's own folder (a test
// executive, LabVIEW, Python and .NET programs live elsewhere and load
// libslu.dll by its path), the program's folder, then the system folder;
// never the current directory or PATH, where anyone could leave a DLL of
// that name. A file that is there but does not load is passed over, with
// its reason. *error lists every folder and what it held.
HMODULE SearchFolders(const std::wstring& name, std::string* error) {
    struct Place {
        std::wstring folder;
        std::string what;
    };
    std::vector<Place> places;
    const std::pair<std::wstring, const char*> candidates[] = {
        {OwnFolder(), "libslu's folder"},
        {ModuleFolder(nullptr), "the program's folder"},
        {SystemFolder(), "the system folder"},
    };
    for (const auto& [folder, what] : candidates) {
        if (folder.empty()) continue;
        bool same = false;
        for (Place& place : places) {
            if (lstrcmpiW(place.folder.c_str(), folder.c_str()) == 0) {
                place.what += std::string(" and ") + what;
                same = true;
            }
        }
        if (!same) places.push_back({folder, what});
    }

    std::string searched;
    for (const Place& place : places) {
        const std::wstring path = place.folder + L"\\" + name;
        std::string outcome;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            outcome = "not there";
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            outcome = "a folder of that name";
        } else {
            HMODULE library = LoadFullPath(path);
            if (library != nullptr) return library;
            outcome = LoaderError();
        }
        searched += (searched.empty() ? "searched " : "; ") + Narrow(place.folder.c_str()) + " (" + place.what +
                    "): " + outcome;
    }
    *error = searched.empty() ? std::string("no folder to search") : searched;
    return nullptr;
}

}  // namespace

void* OpenSharedLibrary(const char* file, bool search, std::string* error) {
    std::wstring name = Widen(file);
    // A bare file name is searched for, as dlopen does on POSIX, and so is
    // never taken from the current directory; ".\\QuickUsb.dll" names that.
    if (name.find_first_of(L"\\/:") == std::wstring::npos) search = true;
    if (search) return reinterpret_cast<void*>(SearchFolders(name, error));

    // A path the caller gave is used as given, relative to the current
    // directory if it is relative; the library's own dependencies come from
    // its directory and the default directories.
    HMODULE library = nullptr;
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> full(size != 0 ? size : 1);
    if (size != 0 && GetFullPathNameW(name.c_str(), size, full.data(), nullptr) != 0) {
        library = LoadFullPath(full.data());
    }
    if (library == nullptr) *error = LoaderError();
    return reinterpret_cast<void*>(library);
}

void* FindSharedLibrarySymbol(void* library, const char* name, std::string* error) {
    FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (symbol == nullptr) *error = LoaderError();
    return reinterpret_cast<void*>(symbol);
}

void CloseSharedLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

std::string SharedLibraryLocation(void* library, void* /*symbol*/) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(library), path.data(),
                                          static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) return Narrow(path.data());
        path.resize(path.size() * 2);
    }
}

}  // namespace slu
