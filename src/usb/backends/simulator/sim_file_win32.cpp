/*
 * Does the chassis file's locking and positioned transfers through Win32 calls on one synchronous
 * handle. Open closes an earlier file first and stores the new handle only after its checks, so a
 * failed Open leaves the object closed. ReadAt and WriteAt take no lock themselves; callers hold
 * Lock around them.
 */
#include "usb/backends/simulator/sim_file.h"

#include <windows.h>

#include <string>

namespace slu::sim {
namespace {

HANDLE HandleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string LastErrorText() {
    char text[256] = {};
    DWORD code = GetLastError();
    // Must follow the failed call directly, since a later system call may replace the last error.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

// Splits a 64-bit offset into the two halves Win32 takes: 0x100000005 gives Offset 5 and
// OffsetHigh 1.
OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

}  // namespace

CSimFile::~CSimFile() { Close(); }

bool CSimFile::Open(const std::string& path, std::string* reason) {
    Close();
    // Both share flags are needed for other processes to open the same chassis file; OPEN_ALWAYS
    // creates a missing file and keeps an existing one's contents.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = LastErrorText();
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *reason = "not a regular file";
        CloseHandle(h);
        return false;
    }
    m_file = reinterpret_cast<std::intptr_t>(h);
    m_path = path;
    return true;
}

void CSimFile::Close() {
    if (m_file == -1) return;
    CloseHandle(HandleOf(m_file));
    m_file = -1;
    m_path.clear();
}

bool CSimFile::Lock() {
    OVERLAPPED at = At(0);
    // The range runs from byte 0 over the largest length, so it also covers bytes that a later
    // write appends. Unlock must name this very range.
    return LockFileEx(HandleOf(m_file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

void CSimFile::Unlock() {
    OVERLAPPED at = At(0);
    UnlockFileEx(HandleOf(m_file), 0, MAXDWORD, MAXDWORD, &at);
}

std::int64_t CSimFile::Size() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(m_file), &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
}

bool CSimFile::ReadAt(std::int64_t offset, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        // ReadFile counts in a 32-bit DWORD, so a larger request goes in pieces of at most
        // 0x10000000 bytes (256 MiB).
        DWORD ask = n > 0x10000000u ? 0x10000000u : static_cast<DWORD>(n);
        if (!ReadFile(HandleOf(m_file), p, ask, &got, &at) || got == 0) return false;
        p += got;
        offset += got;
        n -= got;
    }
    return true;
}

bool CSimFile::WriteAt(std::int64_t offset, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD put = 0;
        DWORD ask = n > 0x10000000u ? 0x10000000u : static_cast<DWORD>(n);
        if (!WriteFile(HandleOf(m_file), p, ask, &put, &at) || put == 0) return false;
        p += put;
        offset += put;
        n -= put;
    }
    return true;
}

}  // namespace slu::sim
