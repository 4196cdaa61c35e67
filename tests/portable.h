// What the tests need from the operating system, on POSIX and on Windows:
// setting the environment, loading a library as the platform's loader does,
// and running a program with its input and output in files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace portable {

inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    // The C runtime's copy, which getenv reads, and the process's own,
    // which child processes inherit; an empty value would remove it.
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

inline int ProcessId() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

#if defined(_WIN32)
inline std::wstring Widen(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
    return std::wstring(wide.data());
}

// The system's words for an error code, as a program would show them.
inline std::string SystemErrorText(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? text : "";
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}
#endif

// A library opened the way a program opens a library by its path; null with
// the loader's own words in *error when it cannot be.
inline void* OpenLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
    std::wstring wide = Widen(path);
    wchar_t full[MAX_PATH * 4];
    HMODULE library = nullptr;
    if (GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr) != 0) {
        library = LoadLibraryExW(full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    if (library == nullptr) *error = SystemErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
#else
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = dlerror();
    return library;
#endif
}

// The library at path if this process has it loaded already; loads nothing.
inline void* LoadedLibrary(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide = Widen(path);
    wchar_t full[MAX_PATH * 4];
    if (GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr) == 0) return nullptr;
    HMODULE library = nullptr;
    // Counted like LoadLibrary, so that CloseLibrary can give it back.
    if (!GetModuleHandleExW(0, full, &library)) return nullptr;
    return reinterpret_cast<void*>(library);
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
}

// The function called name in library; null with the loader's words in
// *error when it has none.
inline void* FindSymbol(void* library, const char* name, std::string* error) {
#if defined(_WIN32)
    void* symbol = reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
    if (symbol == nullptr) *error = SystemErrorText(GetLastError());
#else
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) *error = dlerror();
#endif
    return symbol;
}

inline void CloseLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// What the platform's loader itself says about path (and about symbol in
// it): the words that a backend's info must pass on. Empty when both are
// fine.
inline std::string LoaderText(const std::string& path, const char* symbol = nullptr) {
    std::string text;
    void* library = OpenLibrary(path, &text);
    if (library == nullptr) return text;
    if (symbol != nullptr) FindSymbol(library, symbol, &text);
    CloseLibrary(library);
    return text;
}

// In text mode, so that Windows line ends read as "\n".
inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A path for a file of this process's own in the folder the system gives
// for temporary files; the caller removes the file.
inline std::string TempPath(const std::string& name) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = std::filesystem::current_path();
    return (folder / (name + "_" + std::to_string(ProcessId()))).string();
}

// Names and values set in a program's environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct Run {
    int status;  // the exit status; -1 when the program did not end normally
    std::string out;
    std::string err;
};

#if defined(_WIN32)
// Splits arguments as a POSIX shell does for plain words and single or
// double quotes, and writes each one the way the Windows C runtime splits a
// command line back into argv.
inline std::wstring WindowsCommandLine(const std::string& program, const std::string& arguments) {
    std::vector<std::string> words{program};
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : arguments) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);

    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += '"';
        size_t backslashes = 0;
        for (char c : w) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count as escapes only before a quote.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return Widen(line);
}

inline HANDLE InheritableFile(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(Widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

// Runs program with arguments (words as a POSIX shell splits them), input
// on its standard input and without SLU_BACKEND and SLU_TRACE in its
// environment but for what environment sets. stem names the files that hold
// the input and the output while it runs.
inline Run RunProgram(const std::string& program, const std::string& arguments, const std::string& input,
                      const std::string& stem, const Environment& environment = {}) {
    const std::string inPath = stem + "_in.txt";
    const std::string outPath = stem + "_out.txt";
    const std::string errPath = stem + "_err.txt";
    std::ofstream(inPath, std::ios::binary) << input;
    Run result{-1, "", ""};
#if defined(_WIN32)
    UnsetEnv("SLU_BACKEND");
    UnsetEnv("SLU_TRACE");
    for (const auto& [name, value] : environment) SetEnv(name.c_str(), value.c_str());
    HANDLE in = InheritableFile(inPath, false);
    HANDLE out = InheritableFile(outPath, true);
    HANDLE err = InheritableFile(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = WindowsCommandLine(program, arguments);
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    for (const auto& entry : environment) UnsetEnv(entry.first.c_str());
#else
    std::string settings;
    for (const auto& [name, value] : environment) {
        std::string quoted = "'";
        for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        settings += name + "=" + quoted + "' ";
    }
    std::string command = "env -u SLU_BACKEND -u SLU_TRACE " + settings + program + " " + arguments + " <" + inPath +
                          " >" + outPath + " 2>" + errPath;
    int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
#endif
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    for (const std::string& path : {inPath, outPath, errPath}) std::remove(path.c_str());
    return result;
}

}  // namespace portable
