// The trace file's mapping on Windows: blocks added at the end of the file
// under LockFileEx, mapped with CreateFileMapping and MapViewOfFile, and the
// cut under the same lock. The system cache keeps a view's pages however
// the process ends (TerminateProcess too). Windows has no fork.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "usb/trace_map.h"

namespace slu {

namespace {

HANDLE FileOf(const TraceMap* map) { return reinterpret_cast<HANDLE>(map->file); }

DWORD High(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }
DWORD Low(std::uint64_t value) { return static_cast<DWORD>(value & 0xFFFFFFFFu); }

// Views start at a multiple of this (64 KiB).
std::uint64_t Granularity() {
    static const std::uint64_t granularity = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwAllocationGranularity != 0 ? static_cast<std::uint64_t>(info.dwAllocationGranularity)
                                                 : std::uint64_t{65536};
    }();
    return granularity;
}

// The lock is one byte far past any end of the file, which no one reads or
// writes: LockFileEx keeps other handles out of a locked range.
OVERLAPPED LockedByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

// Held for a few calls by another process; one that holds it past patience
// is not waited for any longer: false, and the caller goes on without it.
bool Lock(HANDLE file, DWORD patienceMs) {
    for (DWORD waited = 0;; ++waited) {
        OVERLAPPED at = LockedByte();
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || waited >= patienceMs) return false;
        Sleep(1);
    }
}

void Unlock(HANDLE file) {
    OVERLAPPED at = LockedByte();
    UnlockFileEx(file, 0, 1, 0, &at);
}

bool SizeOf(HANDLE file, std::uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool SetEnd(HANDLE file, std::uint64_t end) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(end);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

void Unmap(TraceMap* map) {
    if (map->window != nullptr) UnmapViewOfFile(map->window);
    map->window = nullptr;
    map->windowStart = map->windowSize = 0;
}

// Cuts the file at the end of this process's lines when its block is the
// last one (a cut that another process's view of the file refuses leaves
// the NUL bytes).
void Cut(TraceMap* map) {
    if (map->end <= map->next) return;
    HANDLE file = FileOf(map);
    if (Lock(file, 100)) {
        std::uint64_t size = 0;
        if (SizeOf(file, &size) && size == map->end) SetEnd(file, map->next);
        Unlock(file);
    }
    map->end = map->next;
}

}  // namespace

bool OpenTraceMap(const char* path, TraceMap* map) {
    *map = TraceMap{};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return false;
    }
    map->file = reinterpret_cast<std::intptr_t>(file);
    map->mapped = true;
    map->nextBlock = kFirstTraceBlock;
    return true;
}

bool GrowTraceMap(TraceMap* map, std::size_t size) {
    if (!map->mapped || map->file == -1) return false;
    HANDLE file = FileOf(map);
    const std::uint64_t granularity = Granularity();
    std::uint64_t block = std::max<std::uint64_t>(map->nextBlock, size);
    block = std::min(block, kLargestTraceBlock);
    // The end of the file moved past the block under the lock, so that no
    // other process of this library takes the same bytes, nor cuts them.
    bool locked = Lock(file, 1000);
    std::uint64_t offset = 0;
    bool taken = SizeOf(file, &offset) && SetEnd(file, offset + block);
    if (locked) Unlock(file);
    if (!taken) return false;
    bool follows = map->window != nullptr && offset == map->end;
    std::uint64_t from = follows ? map->next : offset;
    std::uint64_t start = from / granularity * granularity;
    std::uint64_t stop = offset + block;
    HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READWRITE, High(stop), Low(stop), nullptr);
    void* window = section != nullptr ? MapViewOfFile(section, FILE_MAP_WRITE, High(start), Low(start),
                                                      static_cast<SIZE_T>(stop - start))
                                      : nullptr;
    // The view keeps the section for as long as it lives.
    if (section != nullptr) CloseHandle(section);
    if (window == nullptr) {
        // A file that cannot be mapped: the block stays NUL bytes, and the
        // lines are appended from now on.
        Unmap(map);
        map->mapped = false;
        return false;
    }
    Unmap(map);
    map->window = static_cast<char*>(window);
    map->windowStart = start;
    map->windowSize = stop - start;
    map->next = from;
    map->end = stop;
    map->nextBlock = std::min(block * 2, kLargestTraceBlock);
    return map->end - map->next >= size;
}

std::size_t AppendToTraceMap(TraceMap* map, const char* data, std::size_t n) {
    if (map->file == -1) return 0;
    HANDLE file = FileOf(map);
    bool locked = Lock(file, 1000);
    std::size_t done = 0;
    while (done < n) {
        // Both offsets all ones: at the end of the file, as an append.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFFu;
        atEnd.OffsetHigh = 0xFFFFFFFFu;
        DWORD written = 0;
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 20));
        if (!WriteFile(file, data + done, piece, &written, &atEnd) || written == 0) break;
        done += written;
    }
    if (locked) Unlock(file);
    return done;
}

void StopMappingTraceMap(TraceMap* map) {
    if (map->file == -1) return;
    Unmap(map);
    if (map->mapped) Cut(map);
    map->mapped = false;
}

void CloseTraceMap(TraceMap* map) {
    StopMappingTraceMap(map);
    if (map->file != -1) CloseHandle(FileOf(map));
    *map = TraceMap{};
}

bool TraceStateCameByFork() noexcept { return false; }

void AdoptTraceMap(TraceMap*, const char*) {}

}  // namespace slu
