#include "usb/trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/timing.h"
#include "usb/register_frame.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace slu {

namespace trace_detail {
std::atomic<bool> g_on{false};
}  // namespace trace_detail

namespace {

using Clock = std::chrono::steady_clock;

// ---- One line, formatted on the stack ----

// A line longer than this is cut and ends in "...".
constexpr std::size_t kLineSize = 512;

class LineText {
public:
    // A literal: its length is known here.
    template <std::size_t N>
    void Text(const char (&text)[N]) {
        Text(static_cast<const char*>(text), N - 1);
    }
    void Text(const char* text) { Text(text, std::strlen(text)); }
    void Text(const char* text, std::size_t n) {
        if (n > Room()) {
            n = Room();
            m_cut = true;
        }
        std::memcpy(m_text + m_size, text, n);
        m_size += n;
    }
    void Text(const std::string& text) { Text(text.data(), text.size()); }
    void Char(char c) { Text(&c, 1); }
    void Unsigned(unsigned long long value) {
        // Register numbers and values, slots and units: the common case.
        if (value < 1000) {
            char* out = Take(value < 10 ? 1 : value < 100 ? 2 : 3);
            if (out != nullptr) {
                unsigned v = static_cast<unsigned>(value);
                if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
                if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
                *out = static_cast<char>('0' + v % 10);
                return;
            }
        }
        char digits[24];
        std::size_t n = 0;
        do {
            digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        Text(digits + sizeof digits - n, n);
    }
    void Signed(long long value) {
        if (value < 0) Char('-');
        Unsigned(value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value));
    }
    // digits (at most 8) upper-case hex digits of value.
    void Hex(unsigned value, int digits) {
        char text[8];
        char* out = Take(static_cast<std::size_t>(digits));
        if (out == nullptr) out = text;
        for (int i = digits - 1; i >= 0; --i) {
            out[i] = kHexDigits[value & 0xFu];
            value >>= 4;
        }
        if (out == text) Text(text, static_cast<std::size_t>(digits));
    }
    // "  [B0 B1 ...]" for n bytes.
    void Bytes(const unsigned char* bytes, unsigned long n) {
        char* out = n != 0 ? Take(3 + 3 * static_cast<std::size_t>(n)) : nullptr;
        if (out == nullptr) {
            Text("  [");
            for (unsigned long i = 0; i < n; ++i) {
                if (i != 0) Char(' ');
                Hex(bytes[i], 2);
            }
            Char(']');
            return;
        }
        *out++ = ' ';
        *out++ = ' ';
        *out++ = '[';
        for (unsigned long i = 0; i < n; ++i) {
            *out++ = kHexDigits[bytes[i] >> 4];
            *out++ = kHexDigits[bytes[i] & 0xFu];
            *out++ = i + 1 < n ? ' ' : ']';
        }
    }
    // thousandths as a number with three decimals: 17000 is "17.000".
    void Thousandths(long long thousandths) {
        unsigned long long magnitude = thousandths < 0 ? 0ull - static_cast<unsigned long long>(thousandths)
                                                       : static_cast<unsigned long long>(thousandths);
        if (thousandths < 0) Char('-');
        Unsigned(magnitude / 1000);
        Char('.');
        unsigned rest = static_cast<unsigned>(magnitude % 1000);
        char decimals[3] = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                            static_cast<char>('0' + rest % 10)};
        Text(decimals, 3);
    }

    // The text, with "..." at the end of a line that was cut.
    const char* Data() {
        if (m_cut) std::memcpy(m_text + m_size - 3, "...", 3);
        return m_text;
    }
    std::size_t Size() const { return m_size; }

private:
    static constexpr const char* kHexDigits = "0123456789ABCDEF";

    std::size_t Room() const { return kLineSize - m_size; }
    // Room for n more characters, taken; null when the line has not got it.
    char* Take(std::size_t n) {
        if (n > Room()) return nullptr;
        char* at = m_text + m_size;
        m_size += n;
        return at;
    }

    char m_text[kLineSize];
    std::size_t m_size = 0;
    bool m_cut = false;
};

// ---- The unit in call and the pending read, per thread ----

thread_local TraceUnit t_unit;

// The read frame this thread sent last, so that its reply can be decoded.
// A register read is a frame write and a reply read on the same thread.
struct PendingRead {
    bool valid = false;
    std::uint8_t frame[kFrameSize] = {};
};
thread_local PendingRead t_pendingRead;

// Whether this thread's last line was a wait's: then the call may end long
// after its last line.
thread_local bool t_lastLineWasWait = false;

// "QUSB-0 unit 2": module (or the unit in call's), and the unit address of
// a frame (frameUnit >= 0) or else of the unit in call.
void Who(LineText& line, const char* module, int frameUnit = -1) {
    const TraceUnit& unit = t_unit;
    if (module != nullptr && module[0] != '\0') {
        line.Text(module);
    } else if (module == nullptr && unit.module != nullptr && !unit.module->empty()) {
        line.Text(*unit.module);
    } else {
        line.Char('?');
    }
    line.Text(" unit ");
    int address = frameUnit >= 0 ? frameUnit : (unit.address != nullptr ? *unit.address : -1);
    if (address >= 0) {
        line.Unsigned(static_cast<unsigned>(address));
    } else {
        line.Char('?');
    }
}

// ---- The target and the batch ----

enum class SinkKind { kStream, kFile };

// A file's batch goes out when its last write is this old.
constexpr Clock::duration kFileBatchAge = std::chrono::milliseconds(1);
constexpr std::size_t kBatchSize = 64 * 1024;

std::mutex g_mutex;
// A stream target (stderr, stdout), or on Windows the file too.
std::FILE* g_sink = nullptr;
// On POSIX the file, opened so that neither the open nor a write waits.
int g_fileFd = -1;
SinkKind g_kind = SinkKind::kFile;
bool g_ownsSink = false;
// Whether the target is no regular file (a FIFO, a terminal, a device): its
// batch goes out in whole lines of at most kAtomicWrite bytes a write.
bool g_inPieces = false;
// The lines the current target could not take without waiting, and whether
// its last write left lines behind because it was full.
unsigned long long g_droppedLines = 0;
bool g_targetFull = false;
std::string g_target;
std::string g_environmentProblem;
bool g_started = false;
Clock::time_point g_start;
Clock::time_point g_lastWrite;
Clock::time_point g_lastLine;
// Set once the process is ending: each line then goes out at once.
bool g_exiting = false;
std::atomic<bool> g_environmentRead{false};

// Whole lines not yet written; a dying process writes them to g_signalFd
// from its signal handler, so the state is an atomic and the buffer a plain
// array.
char g_batch[kBatchSize];
std::atomic<int> g_signalFd{-1};
std::atomic<bool> g_signalFdInPieces{false};

// The batch's state: the bytes of whole lines in g_batch, and two flags.
// Threads add lines and write the batch under g_mutex; the one other party
// is a dying process's signal handler, which may run on any thread at any
// moment and takes no lock. So that no line goes out twice or cut off:
//   - a thread writes the batch only after setting kWriting, and clears it
//     (with the bytes it could not write) when done; the fatal signals wait
//     on that thread meanwhile, so the handler never runs in between on it;
//   - the handler sets kDying, from when on no thread starts a write or adds
//     a line, waits for a write in progress to end, then writes what is left.
constexpr std::size_t kWriting = std::size_t{1} << (sizeof(std::size_t) * CHAR_BIT - 1);
constexpr std::size_t kDying = kWriting >> 1;
constexpr std::size_t kBytes = kDying - 1;
std::atomic<std::size_t> g_batchState{0};
// Set by the handler that wrote the last lines, for one on another thread.
std::atomic<bool> g_lastLinesOut{false};

// A write of at most this much to a pipe goes out whole or not at all, never
// mixed with another process's write. Every line is shorter.
#if defined(PIPE_BUF)
constexpr std::size_t kAtomicWrite = PIPE_BUF;
#else
constexpr std::size_t kAtomicWrite = 4096;  // Windows: only the piece size
#endif
static_assert(kLineSize + 64 <= kAtomicWrite, "a line must fit in one write to a pipe");

std::size_t BatchedBytes() { return g_batchState.load(std::memory_order_relaxed) & kBytes; }

int FileDescriptor(std::FILE* file) {
#if defined(_WIN32)
    return _fileno(file);
#else
    return fileno(file);
#endif
}

// The length of the whole lines at the start of data[0, n) that make at most
// kAtomicWrite bytes; all of n when it is no more than that. Only plain code:
// the signal handler uses it.
std::size_t PieceSize(const char* data, std::size_t n) {
    if (n <= kAtomicWrite) return n;
    for (std::size_t end = kAtomicWrite; end > 0; --end) {
        if (data[end - 1] == '\n') return end;
    }
    return kAtomicWrite;
}

#if !defined(_WIN32)
// Holds off, on this thread, the signals from elsewhere that end the process
// (so that its handler does not run in the middle of this thread's write)
// and SIGPIPE (so that a FIFO whose reader has gone does not end it): the
// mask as it was comes back at the end. A SIGPIPE that the trace's own write
// raised is taken back then; one that was pending before stays.
class CHeldSignals {
public:
    CHeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE}) sigaddset(&held, number);
        sigset_t pending;
        sigemptyset(&pending);
        m_pipeWasPending = sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) == 1;
        m_held = pthread_sigmask(SIG_BLOCK, &held, &m_before) == 0;
    }
    ~CHeldSignals() {
        if (!m_held) return;
        if (m_brokenPipe && !m_pipeWasPending) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec none{0, 0};
            while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    CHeldSignals(const CHeldSignals&) = delete;
    CHeldSignals& operator=(const CHeldSignals&) = delete;

    void BrokenPipe() { m_brokenPipe = true; }

private:
    sigset_t m_before;
    bool m_held = false;
    bool m_pipeWasPending = false;
    bool m_brokenPipe = false;
};

// Writes data[0, n) to fd without waiting; the bytes it took. *refused when
// the target failed otherwise than by being full (a FIFO without a reader,
// a full disk).
std::size_t WriteWithoutWaiting(int fd, const char* data, std::size_t n, CHeldSignals& held, bool* refused) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = g_inPieces ? PieceSize(data + done, n - done) : n - done;
        ssize_t written = write(fd, data + done, piece);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (written < 0 && errno == EPIPE) held.BrokenPipe();
        *refused = true;
        break;
    }
    return done;
}
#endif

unsigned long long LinesIn(const char* data, std::size_t n) {
    return static_cast<unsigned long long>(std::count(data, data + n, '\n'));
}

// Writes the batch. A file target takes what it can without waiting; the rest
// waits for the next write, or is dropped (and counted) when this is the
// last (final) or the target refused it. A stream takes it all, as the
// program's own output does.
void WriteBatchLocked(Clock::time_point now, bool final = false) {
    g_lastWrite = now;
    std::size_t state = g_batchState.load(std::memory_order_acquire);
    std::size_t n = state & kBytes;
    if (n == 0 || (state & kDying) != 0 || (g_sink == nullptr && g_fileFd < 0)) return;
#if !defined(_WIN32)
    CHeldSignals held;
#endif
    // Fails only when a dying process's handler has taken the lines.
    if (!g_batchState.compare_exchange_strong(state, state | kWriting, std::memory_order_acquire)) return;
    std::size_t taken = n;
    bool refused = false;
#if !defined(_WIN32)
    if (g_fileFd >= 0) {
        taken = WriteWithoutWaiting(g_fileFd, g_batch, n, held, &refused);
    } else {
        errno = 0;
        if (std::fwrite(g_batch, 1, n, g_sink) != n || std::fflush(g_sink) != 0) {
            if (errno == EPIPE) held.BrokenPipe();
        }
    }
#else
    std::fwrite(g_batch, 1, n, g_sink);
    std::fflush(g_sink);
#endif
    std::size_t rest = n - taken;
    g_targetFull = rest != 0 && !refused;
    if (rest != 0 && (final || refused)) {
        g_droppedLines += LinesIn(g_batch + taken, rest);
        rest = 0;
    } else if (rest != 0) {
        std::memmove(g_batch, g_batch + taken, rest);
    }
    // Hands the batch back, with kDying when a handler set it meanwhile.
    std::size_t writing = state | kWriting;
    while (!g_batchState.compare_exchange_weak(writing, rest | (writing & kDying), std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
}

// Whether the batch goes out now, at a line (call done: false) or at the end
// of a call or of a line outside any call (true).
bool DueLocked(Clock::time_point now, bool callDone) {
    if (g_exiting) return true;
    if (g_kind == SinkKind::kStream) return callDone;
    return now - g_lastWrite >= kFileBatchAge;
}

// ---- Lines out at the end of the process ----

#if defined(_WIN32)
constexpr int kFatalSignals[] = {SIGINT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGTERM, SIGBREAK};
#else
constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGPIPE, SIGTERM};
#endif
constexpr std::size_t kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
bool g_signalIsOurs[kFatalSignalCount] = {};

// How long a dying process waits, at most, for a thread's write of the batch
// to end, or for another thread's handler to write the last lines: in
// pauses of a millisecond.
constexpr int kDyingPauses = 1000;

void PauseInHandler() {
#if defined(_WIN32)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
#endif
}

// The batch's first n bytes to the target, as far as it takes them without
// waiting: a FIFO or terminal in whole lines, each piece only once it has
// room, so that the last line is not cut.
void WriteLastLines(std::size_t n) {
    int fd = g_signalFd.load(std::memory_order_acquire);
    bool inPieces = g_signalFdInPieces.load(std::memory_order_acquire);
    const char* data = g_batch;
    while (fd >= 0 && n > 0) {
        std::size_t piece = inPieces ? PieceSize(data, n) : n;
#if defined(_WIN32)
        int written = _write(fd, data, static_cast<unsigned>(piece));
#else
        if (inPieces) {
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) break;
        }
        ssize_t written = write(fd, data, piece);
        if (written < 0 && errno == EINTR) continue;
#endif
        if (written <= 0) break;
        data += written;
        n -= static_cast<std::size_t>(written);
    }
}

// Only what is safe in a signal handler: the batch goes out with the
// system's own write, and the signal then takes its default course.
void WriteBatchAndDie(int number) {
    std::size_t state = g_batchState.fetch_or(kDying, std::memory_order_acq_rel);
    if ((state & kDying) == 0) {
        // A thread in the middle of writing the batch ends its write first:
        // the handler would write its lines a second time, and the process's
        // end would cut its write short.
        for (int pauses = 0; (state & kWriting) != 0 && pauses < kDyingPauses; ++pauses) {
            PauseInHandler();
            state = g_batchState.load(std::memory_order_acquire);
        }
        if ((state & kWriting) == 0) WriteLastLines(state & kBytes);
        g_lastLinesOut.store(true, std::memory_order_release);
    } else {
        // Another thread dies of a signal too and writes the lines.
        for (int pauses = 0; !g_lastLinesOut.load(std::memory_order_acquire) && pauses < kDyingPauses; ++pauses) {
            PauseInHandler();
        }
    }
    std::signal(number, SIG_DFL);
#if defined(_WIN32)
    std::raise(number);
#else
    // The handler holds off the fatal signals, SIGPIPE among them, which a
    // write to a FIFO without a reader raises here: the process dies of its
    // own signal, at once, with them still held.
    raise(number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, number);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
#endif
}

// Takes the signals that would end the process at once, and only those: a
// signal the program handles or ignores is left to it.
void CatchFatalSignalsLocked() {
    for (std::size_t i = 0; i < kFatalSignalCount; ++i) {
        if (g_signalIsOurs[i]) continue;
#if defined(_WIN32)
        auto previous = std::signal(kFatalSignals[i], WriteBatchAndDie);
        if (previous != SIG_DFL) {
            std::signal(kFatalSignals[i], previous);
            continue;
        }
#else
        struct sigaction previous {};
        if (sigaction(kFatalSignals[i], nullptr, &previous) != 0) continue;
        if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) continue;
        struct sigaction ours {};
        ours.sa_handler = WriteBatchAndDie;
        // No second fatal signal (nor the SIGPIPE of the handler's own write)
        // cuts the handler's write short.
        sigemptyset(&ours.sa_mask);
        for (int number : kFatalSignals) sigaddset(&ours.sa_mask, number);
        ours.sa_flags = SA_RESETHAND;
        if (sigaction(kFatalSignals[i], &ours, nullptr) != 0) continue;
#endif
        g_signalIsOurs[i] = true;
    }
}

// Gives back to the default the signals still ours.
void ReleaseFatalSignalsLocked() {
    for (std::size_t i = 0; i < kFatalSignalCount; ++i) {
        if (!g_signalIsOurs[i]) continue;
        g_signalIsOurs[i] = false;
#if defined(_WIN32)
        auto current = std::signal(kFatalSignals[i], SIG_DFL);
        if (current != WriteBatchAndDie) std::signal(kFatalSignals[i], current);
#else
        struct sigaction current {};
        if (sigaction(kFatalSignals[i], nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == WriteBatchAndDie) {
            std::signal(kFatalSignals[i], SIG_DFL);
        }
#endif
    }
}

// At exit the batch goes out, and every line after it (a static object's
// destructor may still close a unit) at once. With nothing left to gather,
// the signals go back: this also runs when the library is unloaded.
void WriteBatchAtExit() {
    // Windows ends the other threads before a library's exit handlers run:
    // one that held the lock then must not hang the exit.
    bool locked = g_mutex.try_lock();
    for (int tries = 0; !locked && tries < 1000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        locked = g_mutex.try_lock();
    }
    WriteBatchLocked(Clock::now(), true);
    g_exiting = true;
    ReleaseFatalSignalsLocked();
    if (locked) g_mutex.unlock();
}

#if !defined(_WIN32)
// A child of fork leaves the parent's pending lines to the parent, and finds
// the lock free whoever held it in the parent.
void LockBeforeFork() { g_mutex.lock(); }
void UnlockInParent() { g_mutex.unlock(); }
void ForgetInChild() {
    g_batchState.store(0, std::memory_order_relaxed);
    g_mutex.unlock();
}
#endif

void HookProcessEndOnce() {
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    std::atexit(WriteBatchAtExit);
#if !defined(_WIN32)
    pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild);
#endif
}

// ---- Switching the target ----

void CloseSinkLocked() {
    WriteBatchLocked(Clock::now(), true);
    trace_detail::g_on.store(false, std::memory_order_relaxed);
    SetWaitListener(nullptr);
    g_signalFd.store(-1, std::memory_order_release);
    ReleaseFatalSignalsLocked();
    if (g_ownsSink && g_sink != nullptr) std::fclose(g_sink);
#if !defined(_WIN32)
    if (g_fileFd >= 0) close(g_fileFd);
#endif
    g_sink = nullptr;
    g_fileFd = -1;
    g_ownsSink = false;
    g_inPieces = false;
    g_droppedLines = 0;
    g_targetFull = false;
    g_target.clear();
}

// Switches to target; false (and nothing changed) when it cannot be opened,
// with the system's error number in *error.
bool OpenSinkLocked(const char* target, int* error) {
    if (target == nullptr || target[0] == '\0') {
        CloseSinkLocked();
        return true;
    }
    std::FILE* sink = nullptr;
    int fileFd = -1;
    bool owns = false;
    std::string description;
    if (std::strcmp(target, "stderr") == 0) {
        sink = stderr;
        description = target;
    } else if (std::strcmp(target, "stdout") == 0) {
        sink = stdout;
        description = target;
    } else {
        description = std::string("file ") + target;
        errno = 0;
#if defined(_WIN32)
        sink = std::fopen(target, "a");
        if (sink == nullptr) {
            *error = errno;
            return false;
        }
        // The batch is the buffer: each write goes straight to the file.
        std::setvbuf(sink, nullptr, _IONBF, 0);
#else
        // Without waiting: a FIFO that no process reads is refused (ENXIO)
        // instead of holding the call until one does, and a write to a full
        // one takes what fits. Nor does a terminal become the process's
        // controlling one, nor the file pass to programs the process runs.
        fileFd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fileFd < 0) {
            *error = errno;
            return false;
        }
#endif
        owns = true;
    }
    int fd = fileFd >= 0 ? fileFd : FileDescriptor(sink);
    bool inPieces = false;
#if !defined(_WIN32)
    struct stat about {};
    inPieces = fstat(fd, &about) != 0 || !S_ISREG(about.st_mode);
#endif
    CloseSinkLocked();
    g_sink = sink;
    g_fileFd = fileFd;
    g_kind = owns ? SinkKind::kFile : SinkKind::kStream;
    g_ownsSink = owns;
    g_inPieces = inPieces;
    g_target.swap(description);
    g_started = false;
    // The first line goes out at once.
    g_lastWrite = Clock::now() - kFileBatchAge;
    HookProcessEndOnce();
    g_signalFdInPieces.store(inPieces, std::memory_order_release);
    g_signalFd.store(fd, std::memory_order_release);
    if (!g_exiting) CatchFatalSignalsLocked();
    trace_detail::g_on.store(true, std::memory_order_relaxed);
    SetWaitListener(TraceWait);
    return true;
}

// Why target could not be opened: the system's words, but for a FIFO that
// no process has open for reading, whose "No such device or address" says
// little.
std::string OpenErrorText(const char* target, int error) {
#if !defined(_WIN32)
    struct stat about {};
    if (error == ENXIO && stat(target, &about) == 0 && S_ISFIFO(about.st_mode)) {
        return "a FIFO that no process has open for reading";
    }
#else
    (void)target;
#endif
    return std::strerror(error);
}

// ---- Writing a line ----

// "slu [      12.345 ms] ": the time since the target's first line, in
// milliseconds with three decimals, right-aligned in twelve columns.
std::size_t Stamp(char* out, Clock::duration since) {
    long long micros = (std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() + 500) / 1000;
    LineText number;
    number.Thousandths(micros);
    std::size_t n = 0;
    std::memcpy(out, "slu [", 5);
    n += 5;
    for (std::size_t pad = number.Size(); pad < 12; ++pad) out[n++] = ' ';
    std::memcpy(out + n, number.Data(), number.Size());
    n += number.Size();
    std::memcpy(out + n, " ms] ", 5);
    return n + 5;
}

void WriteLine(LineText& body) {
    t_lastLineWasWait = false;
    char stamp[48];
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink == nullptr && g_fileFd < 0) return;
    Clock::time_point now = Clock::now();
    g_lastLine = now;
    if (!g_started) {
        g_start = now;
        g_started = true;
    }
    std::size_t stampSize = Stamp(stamp, now - g_start);
    std::size_t size = stampSize + body.Size() + 1;
    // Only this thread changes the bytes now; a dying process's handler may
    // set kDying at any moment, and then the line stays out.
    std::size_t state = g_batchState.load(std::memory_order_relaxed);
    if ((state & kBytes) + size > kBatchSize) {
        // A target that was full is tried again a millisecond later, not at
        // every line.
        if (!g_targetFull || now - g_lastWrite >= kFileBatchAge) WriteBatchLocked(now);
        state = g_batchState.load(std::memory_order_relaxed);
        if ((state & kBytes) + size > kBatchSize) {
            // A FIFO or terminal still full: the line is dropped.
            if ((state & kDying) == 0) ++g_droppedLines;
            return;
        }
    }
    if ((state & kDying) != 0) return;
    std::size_t used = state & kBytes;
    std::memcpy(g_batch + used, stamp, stampSize);
    std::memcpy(g_batch + used + stampSize, body.Data(), body.Size());
    g_batch[used + size - 1] = '\n';
    if (!g_batchState.compare_exchange_strong(state, used + size, std::memory_order_release,
                                              std::memory_order_relaxed)) {
        return;
    }
    if (DueLocked(now, t_unit.address == nullptr && t_unit.module == nullptr)) WriteBatchLocked(now);
}

void Failed(LineText& line, int ok) {
    if (ok == 0) line.Text("  FAILED");
}

// " slot 3 reg 4" after the frame's module and unit.
void Where(LineText& line, const char* module, const std::uint8_t* frame) {
    Who(line, module, frame[1] >> 5);
    line.Text(" slot ");
    line.Unsigned(frame[1] & 0x1Fu);
    line.Text(" reg ");
    line.Unsigned(frame[2]);
}

void Value(LineText& line, unsigned value) {
    line.Text(" value 0x");
    line.Hex(value, 2);
    line.Text(" (");
    line.Unsigned(value);
    line.Char(')');
}

}  // namespace

TraceUnit TraceEnterUnit(TraceUnit unit) noexcept {
    TraceUnit previous = t_unit;
    t_unit = unit;
    return previous;
}

void TraceLeaveUnit(TraceUnit previous) noexcept {
    t_unit = previous;
    bool waited = t_lastLineWasWait;
    t_lastLineWasWait = false;
    if (BatchedBytes() == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A call's frames are lines, each of which had its look at the clock: only
    // a wait after the last of them can have made the call end much later.
    Clock::time_point now = waited ? Clock::now() : g_lastLine;
    if (DueLocked(now, true)) WriteBatchLocked(now);
}

void TraceFlush() noexcept {
    if (BatchedBytes() == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    WriteBatchLocked(Clock::now());
}

void TraceFind(const char* names, unsigned long length, int ok) noexcept {
    LineText line;
    line.Text("find   ");
    if (ok != 0 && names != nullptr) {
        unsigned long pos = 0;
        while (pos < length && names[pos] != '\0') {
            const void* end = std::memchr(names + pos, '\0', length - pos);
            if (end == nullptr) break;
            unsigned long next = static_cast<unsigned long>(static_cast<const char*>(end) - names);
            line.Char(' ');
            line.Text(names + pos, next - pos);
            pos = next + 1;
        }
    }
    Failed(line, ok);
    WriteLine(line);
}

void TraceOpen(const char* module, int ok) noexcept {
    LineText line;
    line.Text("open    ");
    Who(line, module != nullptr ? module : "(null)");
    Failed(line, ok);
    WriteLine(line);
}

void TraceClose(const char* module, int ok) noexcept {
    LineText line;
    line.Text("close   ");
    Who(line, module);
    Failed(line, ok);
    WriteLine(line);
}

void TraceSetting(const char* module, unsigned setting, unsigned value, int ok) noexcept {
    LineText line;
    line.Text("setting ");
    Who(line, module);
    line.Text(" setting ");
    line.Unsigned(setting);
    line.Text(" = 0x");
    line.Hex(value, 4);
    Failed(line, ok);
    WriteLine(line);
}

void TraceWrite(const char* module, const unsigned char* data, unsigned long length, int ok) noexcept {
    LineText line;
    if (data != nullptr && length == kFrameSize && data[0] == kWriteCommand) {
        line.Text("write   ");
        Where(line, module, data);
        Value(line, data[3]);
    } else if (data != nullptr && length == kFrameSize && data[0] == kReadCommand) {
        line.Text("read    ");
        Where(line, module, data);
        line.Text(" request");
        t_pendingRead.valid = true;
        std::memcpy(t_pendingRead.frame, data, kFrameSize);
    } else {
        line.Text("write   ");
        Who(line, module);
        line.Char(' ');
        line.Unsigned(length);
        line.Text("-byte data");
    }
    if (data != nullptr) line.Bytes(data, length < 64 ? length : 64);
    Failed(line, ok);
    WriteLine(line);
}

void TraceRead(const char* module, const unsigned char* data, const unsigned long* length, int ok) noexcept {
    LineText line;
    line.Text("read    ");
    PendingRead& pending = t_pendingRead;
    if (pending.valid) {
        Where(line, module, pending.frame);
    } else {
        Who(line, module);
    }
    unsigned long n = length != nullptr ? *length : 0;
    if (ok != 0 && data != nullptr) {
        if (n > kReplyValueByte) {
            Value(line, data[kReplyValueByte]);
        } else {
            line.Text(" short reply (");
            line.Unsigned(n);
            line.Text(" bytes)");
        }
        line.Bytes(data, n < kFrameSize ? n : kFrameSize);
    } else {
        line.Text(" reply");
    }
    pending.valid = false;
    Failed(line, ok);
    WriteLine(line);
}

void TraceLastError(const unsigned long* code, int ok) noexcept {
    LineText line;
    line.Text("lasterror ");
    Who(line, nullptr);
    line.Text(" code ");
    if (ok != 0 && code != nullptr) {
        line.Unsigned(*code);
    } else {
        line.Char('?');
    }
    Failed(line, ok);
    WriteLine(line);
}

void TraceWait(int slot, int ticks) noexcept {
    LineText line;
    line.Text("wait    ");
    Who(line, nullptr);
    line.Text(" slot ");
    line.Signed(slot);
    line.Char(' ');
    // Ticks of 100 ns as milliseconds, rounded to the microsecond.
    long long tenths = ticks;
    line.Thousandths(tenths >= 0 ? (tenths + 5) / 10 : (tenths - 5) / 10);
    line.Text(" ms (");
    line.Signed(ticks);
    line.Text(" ticks)");
    WriteLine(line);
    t_lastLineWasWait = true;
}

void TraceFromEnvironmentOnce() {
    if (g_environmentRead.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_environmentRead.load(std::memory_order_relaxed)) return;
    const char* target = std::getenv("SLU_TRACE");
    int error = 0;
    if (target != nullptr && target[0] != '\0' && !OpenSinkLocked(target, &error)) {
        g_environmentProblem = std::string("SLU_TRACE=\"") + target + "\" cannot be opened for append";
        if (error != 0) g_environmentProblem += std::string(": ") + OpenErrorText(target, error);
        // The one line the library writes on its own: a trace that was asked
        // for and cannot be had must not go unnoticed.
        std::fprintf(stderr, "libslu: %s; tracing is off\n", g_environmentProblem.c_str());
        std::fflush(stderr);
    }
    g_environmentRead.store(true, std::memory_order_release);
}

int SetTraceTarget(const char* target) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int error = 0;
    if (!OpenSinkLocked(target, &error)) return -1;
    // A target set by the program wins over SLU_TRACE, now and later.
    g_environmentRead.store(true, std::memory_order_release);
    g_environmentProblem.clear();
    return 0;
}

std::string TraceDescription() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string text = g_sink != nullptr || g_fileFd >= 0 ? g_target : "off";
    if (g_droppedLines != 0) {
        text += " (" + std::to_string(g_droppedLines) + (g_droppedLines == 1 ? " line" : " lines") +
                " dropped: the target did not take them)";
    }
    if (!g_environmentProblem.empty()) text += " (" + g_environmentProblem + ")";
    return text;
}

void ResetTraceForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    CloseSinkLocked();
    g_environmentProblem.clear();
    g_environmentRead.store(false, std::memory_order_release);
}

}  // namespace slu
