// A trace file written through a shared mapping of it: a line is a copy into
// memory that the kernel owns, so it is in the file however the process
// ends (exit, a crash, SIGKILL, TerminateProcess), and no line waits for a
// write.
//
// The bytes a process writes into are its own: it takes them in blocks at
// the end of the file, each appended as NUL bytes in one append (POSIX: one
// O_APPEND writev, whose offset the kernel picks atomically, so that no
// other writer of the file, of this library or not, gets the same bytes;
// Windows: under the file's lock, at the end of the file). Blocks grow from
// 64 KiB to 4 MiB as a process traces on; the window mapped is the block
// (and what is left of the one before, when the new one follows it). So
// several processes share a file without a line of one mixing with one of
// another; their lines stand in the order of the blocks, each process's in
// its own order.
//
// What is not written of a block stays NUL bytes, which a reader strips:
//   - at the end of the file when a process dies before it closes the trace;
//   - between the lines of two processes whose blocks followed one another.
// A process cuts the file to the end of its lines when it closes the trace
// (SLUSetTrace, or the end of the process through exit or main), if its
// block is the last in the file; otherwise (POSIX) it gives the disk back
// the bytes it did not write (a hole of NULs). The cut and the taking of a
// block hold an exclusive lock of the file (flock; LockFileEx), so that no
// process cuts another's new block. A program that appends to the file
// without this library in the very instant of a cut can lose its append.
//
// Truncating a file that another process has mapped would kill that process
// (SIGBUS) when it writes past the new end: nothing but the cut above ever
// truncates, and that only what is its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slu {

struct TraceMap {
    // The file: a descriptor on POSIX, a HANDLE on Windows; -1 for none.
    std::intptr_t file = -1;
    // Lines go into the mapping (true), or are appended with a write, under
    // the file's lock (false): a file that cannot be mapped, or one whose
    // process is ending (its static objects' lines come after the cut).
    bool mapped = false;
    // The view, and the file offset of its first byte.
    char* window = nullptr;
    std::uint64_t windowStart = 0;
    std::uint64_t windowSize = 0;
    // Where the next line goes, and the end of the bytes this process has
    // taken; the bytes between are mapped.
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    // How many bytes the next block asks for.
    std::uint64_t nextBlock = 0;
};

constexpr std::uint64_t kFirstTraceBlock = 64 * 1024;
constexpr std::uint64_t kLargestTraceBlock = 4 * 1024 * 1024;

#if defined(_WIN32)
// Opens path (created when missing) for the mapping: false, and nothing
// open, when it is no disk file or cannot be opened for reading and writing.
bool OpenTraceMap(const char* path, TraceMap* map);
#else
// Takes fd, a regular file opened for append, and opens path again for
// reading and writing, which a mapping needs; when it cannot, or it is
// another file by now, the lines are appended to fd.
void OpenTraceMap(const char* path, int fd, TraceMap* map);
#endif

// Room for a line of size bytes at map->next: a new block taken and mapped.
// False when the file takes no more (a full disk), or cannot be mapped.
bool GrowTraceMap(TraceMap* map, std::size_t size);

// Appends data[0, n) to the file (map->mapped false): whole, under the lock.
// The bytes the file took.
std::size_t AppendToTraceMap(TraceMap* map, const char* data, std::size_t n);

// The end of the process: unmaps, cuts the file to its lines, and appends
// the lines after that.
void StopMappingTraceMap(TraceMap* map);

// Unmaps, cuts the file to its lines, and closes it.
void CloseTraceMap(TraceMap* map);

// Whether this process is a child of fork that has the trace's state of the
// process that forked it, which it must not write into (the parent's block
// is the parent's) nor cut; true once: the state is this process's from
// then on. Marks the process as the one that owns the state the first time.
// A load of one byte where the system wipes a page for a child of fork
// (Linux); else a look at the process id.
bool TraceStateCameByFork() noexcept;

// In a child of fork: forgets the parent's window and block, without a
// change to the file, and opens a description of the file of the child's own
// (the next block's offset comes from it): the same file again, or path when
// it is still that file. Without it the trace of the file ends (map->file is
// -1).
void AdoptTraceMap(TraceMap* map, const char* path);

}  // namespace slu
