#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

}  // namespace

void* OpenSharedLibrary(const char* file, bool search, std::string* error) {
    std::wstring name = Widen(file);
    HMODULE library = nullptr;
    // A bare file name is searched for, as dlopen does on POSIX, and so is
    // never taken from the current directory; ".\\QuickUsb.dll" names that.
    if (name.find_first_of(L"\\/:") == std::wstring::npos) search = true;
    if (search) {
        // The application's directory, System32 and the directories added
        // with AddDllDirectory; never the current directory, where anyone
        // could leave a library of that name.
        library = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    } else {
        // A path the caller gave is used as given, relative to the current
        // directory if it is relative; the library's own dependencies come
        // from its directory and the default directories.
        DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
        std::vector<wchar_t> full(size != 0 ? size : 1);
        if (size != 0 && GetFullPathNameW(name.c_str(), size, full.data(), nullptr) != 0) {
            library = LoadLibraryExW(full.data(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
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
