// The trace file's mapping on POSIX: blocks appended with one O_APPEND
// writev of NUL bytes, mapped MAP_SHARED, and the cut under flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "usb/trace_map.h"

namespace slu {

namespace {

// What a block is appended from: pieces of one zeroed array (which costs
// no memory until read, and then the system's one page of zeros).
constexpr std::size_t kZeroPiece = 64 * 1024;
const char kZeros[kZeroPiece] = {};
static_assert(kLargestTraceBlock % kZeroPiece == 0, "a block is whole pieces");
constexpr int kPiecesPerBlock = static_cast<int>(kLargestTraceBlock / kZeroPiece);
#if defined(IOV_MAX)
static_assert(kPiecesPerBlock <= IOV_MAX, "a block is one writev");
#endif

std::uint64_t PageSize() {
    static const std::uint64_t size = [] {
        long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::uint64_t>(page) : std::uint64_t{4096};
    }();
    return size;
}

void Pause(long nanoseconds) {
    timespec pause{0, nanoseconds};
    nanosleep(&pause, nullptr);
}

// The file's lock, which a block's taking and a cut hold. Another process
// holds it for a few system calls; one that stays past patience (stopped in
// a debugger, say) is not waited for any longer: false, and the caller goes
// on without it. False at once where the file system has no such locks.
bool Lock(int fd, long patienceMs) {
    for (long waited = 0;; waited += 1) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= patienceMs * 10) return false;
        Pause(100000);
    }
}

void Unlock(int fd) { flock(fd, LOCK_UN); }

// Appends size NUL bytes in one writev, so that no other append falls in
// between; the offset of the first, and in *taken how many the file took
// (fewer on a full disk). False when it took none.
bool AppendBlock(int fd, std::uint64_t size, std::uint64_t* offset, std::uint64_t* taken) {
    iovec pieces[kPiecesPerBlock];
    int count = 0;
    for (std::uint64_t left = size; left > 0 && count < kPiecesPerBlock; ++count) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeroPiece));
        pieces[count].iov_base = const_cast<char*>(kZeros);
        pieces[count].iov_len = piece;
        left -= piece;
    }
    ssize_t written;
    do {
        written = writev(fd, pieces, count);
    } while (written < 0 && errno == EINTR);
    if (written <= 0) return false;
    // The description is this process's own (AdoptTraceMap), and its
    // threads take blocks one at a time: its offset is the end of this one.
    off_t after = lseek(fd, 0, SEEK_CUR);
    if (after < written) return false;
    *offset = static_cast<std::uint64_t>(after) - static_cast<std::uint64_t>(written);
    *taken = static_cast<std::uint64_t>(written);
    return true;
}

void Unmap(TraceMap* map) {
    if (map->window != nullptr) munmap(map->window, static_cast<std::size_t>(map->windowSize));
    map->window = nullptr;
    map->windowStart = map->windowSize = 0;
}

// Cuts the file at the end of this process's lines when its block is the
// last one; else gives the disk back the rest of the block, which stays a
// hole of NUL bytes.
void Cut(TraceMap* map) {
    if (map->end <= map->next) return;
    int fd = static_cast<int>(map->file);
    bool cut = false;
    if (Lock(fd, 100)) {
        struct stat about {};
        if (fstat(fd, &about) == 0 && static_cast<std::uint64_t>(about.st_size) == map->end) {
            cut = ftruncate(fd, static_cast<off_t>(map->next)) == 0;
        }
        Unlock(fd);
    }
#if defined(FALLOC_FL_PUNCH_HOLE) && defined(FALLOC_FL_KEEP_SIZE)
    if (!cut) {
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(map->next),
                  static_cast<off_t>(map->end - map->next));
    }
#endif
    map->end = map->next;
}

// The page that a child of fork finds zeroed (MADV_WIPEONFORK), and the
// process id that marks the owner where the system has no such page.
volatile unsigned char* g_mark = nullptr;
bool g_markTried = false;
pid_t g_owner = 0;

}  // namespace

void OpenTraceMap(const char* path, int fd, TraceMap* map) {
    *map = TraceMap{};
    map->file = fd;
    map->nextBlock = kFirstTraceBlock;
    int both = open(path, O_RDWR | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (both < 0) return;
    struct stat first {};
    struct stat second {};
    if (fstat(fd, &first) != 0 || fstat(both, &second) != 0 || first.st_dev != second.st_dev ||
        first.st_ino != second.st_ino) {
        close(both);
        return;
    }
    close(fd);
    map->file = both;
    // A file that cannot be mapped (one only appended to, a file system
    // without shared writable mappings) is found now, before a block of it is
    // taken for nothing. A mapping may reach past the end of the file as
    // long as nothing touches it there.
    const std::size_t page = static_cast<std::size_t>(PageSize());
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, both, 0);
    if (probe == MAP_FAILED) return;
    munmap(probe, page);
    map->mapped = true;
}

bool GrowTraceMap(TraceMap* map, std::size_t size) {
    if (!map->mapped || map->file < 0) return false;
    int fd = static_cast<int>(map->file);
    const std::uint64_t page = PageSize();
    std::uint64_t block = std::max<std::uint64_t>(map->nextBlock, (size + page - 1) / page * page);
    block = std::min(block, kLargestTraceBlock);
    std::uint64_t offset = 0;
    std::uint64_t taken = 0;
    bool locked = Lock(fd, 1000);
    bool appended = AppendBlock(fd, block, &offset, &taken);
    if (locked) Unlock(fd);
    if (!appended) return false;
    // A block right after this process's last one: the lines run on into
    // it. Otherwise the rest of the last one stays NUL bytes.
    bool follows = map->window != nullptr && offset == map->end;
    std::uint64_t from = follows ? map->next : offset;
    std::uint64_t start = from / page * page;
    std::uint64_t length = offset + taken - start;
    void* window = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        static_cast<off_t>(start));
    if (window == MAP_FAILED) {
        // A file system that maps no file for writing: the block stays NUL
        // bytes, and the lines are appended from now on.
        Unmap(map);
        map->mapped = false;
        return false;
    }
    Unmap(map);
    map->window = static_cast<char*>(window);
    map->windowStart = start;
    map->windowSize = length;
    map->next = from;
    map->end = offset + taken;
    map->nextBlock = std::min(block * 2, kLargestTraceBlock);
    return map->end - map->next >= size;
}

std::size_t AppendToTraceMap(TraceMap* map, const char* data, std::size_t n) {
    if (map->file < 0) return 0;
    int fd = static_cast<int>(map->file);
    bool locked = Lock(fd, 1000);
    std::size_t done = 0;
    while (done < n) {
        ssize_t written = write(fd, data + done, n - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (locked) Unlock(fd);
    return done;
}

void StopMappingTraceMap(TraceMap* map) {
    if (map->file < 0) return;
    Unmap(map);
    if (map->mapped) Cut(map);
    map->mapped = false;
}

void CloseTraceMap(TraceMap* map) {
    StopMappingTraceMap(map);
    if (map->file >= 0) close(static_cast<int>(map->file));
    *map = TraceMap{};
}

bool TraceStateCameByFork() noexcept {
    if (g_mark != nullptr) {
        if (*g_mark != 0) return false;
        *g_mark = 1;
        return true;
    }
    if (!g_markTried) {
        g_markTried = true;
#if defined(MADV_WIPEONFORK)
        const std::size_t page = static_cast<std::size_t>(PageSize());
        void* mark = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mark != MAP_FAILED && madvise(mark, page, MADV_WIPEONFORK) != 0) {
            munmap(mark, page);
            mark = MAP_FAILED;
        }
        if (mark != MAP_FAILED) {
            g_mark = static_cast<volatile unsigned char*>(mark);
            *g_mark = 1;
            g_owner = getpid();
            return false;
        }
#endif
        g_owner = getpid();
        return false;
    }
    pid_t self = getpid();
    if (self == g_owner) return false;
    g_owner = self;
    return true;
}

void AdoptTraceMap(TraceMap* map, const char* path) {
    // The parent's window is the child's copy: unmapping it leaves the
    // parent's alone. The parent's block is the parent's to cut.
    Unmap(map);
    map->next = map->end = 0;
    map->nextBlock = kFirstTraceBlock;
    if (map->file < 0) return;
    int inherited = static_cast<int>(map->file);
    int flags = (map->mapped ? O_RDWR : O_WRONLY) | O_APPEND | O_NOCTTY | O_CLOEXEC;
    // Linux opens the very file again, a new description, through the
    // descriptor's name in /proc; elsewhere the path, if it is the file yet.
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", inherited);
    int fd = open(own, flags);
    if (fd < 0 && path != nullptr) fd = open(path, flags);
    struct stat first {};
    struct stat second {};
    if (fd >= 0 && (fstat(inherited, &first) != 0 || fstat(fd, &second) != 0 || first.st_dev != second.st_dev ||
                    first.st_ino != second.st_ino)) {
        close(fd);
        fd = -1;
    }
    close(inherited);
    map->file = fd;
    if (fd < 0) *map = TraceMap{};
}

}  // namespace slu
