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
#include "usb/trace_map.h"

#if !defined(_WIN32)
#include <fcntl.h>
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

// ---- The target ----

// The kinds of target: a stream (stderr, stdout), what is no regular file (a
// FIFO, a terminal, a device; on Windows anything but a disk file), written
// with a write of whole lines at the end of each call, and a regular file,
// whose lines go into its mapping.
enum class SinkKind { kNone, kStream, kPipe, kMapped };

// A target that was full is tried again this much later, not at every call.
constexpr Clock::duration kRetryAfterFull = std::chrono::milliseconds(1);
constexpr std::size_t kBatchSize = 64 * 1024;

std::mutex g_mutex;
SinkKind g_kind = SinkKind::kNone;
// kStream, and on Windows kPipe (then the trace's own).
std::FILE* g_stream = nullptr;
bool g_ownsStream = false;
// kPipe on POSIX: opened so that neither the open nor a write waits.
int g_pipeFd = -1;
// kMapped: the mapping, and the path for a child of fork to open again.
TraceMap g_map;
std::string g_path;
// The lines the current target could not take, and whether its last write
// left lines behind because it was full.
unsigned long long g_droppedLines = 0;
bool g_targetFull = false;
std::string g_target;
std::string g_environmentProblem;
bool g_started = false;
Clock::time_point g_start;
Clock::time_point g_lastWrite;
// Set once the process (or the library) is ending: each line goes out at
// once.
bool g_ending = false;
std::atomic<bool> g_environmentRead{false};

// The lines of the call in progress, for the targets that are written: whole
// lines, written at the end of the call (or when it fills up). Only its
// length is read without the lock, by a call's end that has nothing to write.
char g_batch[kBatchSize];
std::atomic<std::size_t> g_batched{0};

// A write of at most this much to a pipe goes out whole or not at all, never
// mixed with another process's write. Every line is shorter.
#if defined(PIPE_BUF)
constexpr std::size_t kAtomicWrite = PIPE_BUF;
#else
constexpr std::size_t kAtomicWrite = 4096;  // Windows: only the piece size
#endif
static_assert(kLineSize + 64 <= kAtomicWrite, "a line must fit in one write to a pipe");

std::size_t BatchedBytes() { return g_batched.load(std::memory_order_relaxed); }

#if !defined(_WIN32)
// The length of the whole lines at the start of data[0, n) that make at most
// kAtomicWrite bytes; all of n when it is no more than that.
std::size_t PieceSize(const char* data, std::size_t n) {
    if (n <= kAtomicWrite) return n;
    for (std::size_t end = kAtomicWrite; end > 0; --end) {
        if (data[end - 1] == '\n') return end;
    }
    return kAtomicWrite;
}

// Holds off SIGPIPE on this thread for a write of the trace, so that a FIFO
// whose reader has gone (or a stream into a closed pipe) does not end the
// process: the mask as it was comes back at the end. A SIGPIPE that the
// trace's own write raised is taken back then; one that was pending before
// stays. No handler is involved: the process's own stay as they are.
class CHeldPipeSignal {
public:
    CHeldPipeSignal() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_pipeWasPending = sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) == 1;
        m_held = pthread_sigmask(SIG_BLOCK, &held, &m_before) == 0;
    }
    ~CHeldPipeSignal() {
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
    CHeldPipeSignal(const CHeldPipeSignal&) = delete;
    CHeldPipeSignal& operator=(const CHeldPipeSignal&) = delete;

    void BrokenPipe() { m_brokenPipe = true; }

private:
    sigset_t m_before;
    bool m_held = false;
    bool m_pipeWasPending = false;
    bool m_brokenPipe = false;
};

// Writes data[0, n) to fd without waiting, in whole lines of at most
// kAtomicWrite bytes; the bytes it took. *refused when the target failed
// otherwise than by being full (a FIFO without a reader).
std::size_t WriteWithoutWaiting(int fd, const char* data, std::size_t n, CHeldPipeSignal& held, bool* refused) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t written = write(fd, data + done, PieceSize(data + done, n - done));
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

// Writes the batch. A pipe takes what it can without waiting; the rest waits
// for the next write, or is dropped (and counted) when this is the last
// (final) or the target refused it. A stream takes it all, as the program's
// own output does; a file that is not mapped too, appended under its lock.
void WriteBatchLocked(Clock::time_point now, bool final = false) {
    std::size_t n = g_batched.load(std::memory_order_relaxed);
    if (n == 0) return;
    g_lastWrite = now;
    std::size_t taken = n;
    bool refused = false;
    if (g_kind == SinkKind::kMapped) {
        taken = AppendToTraceMap(&g_map, g_batch, n);
        refused = taken < n;
    } else if (g_stream != nullptr) {
#if !defined(_WIN32)
        CHeldPipeSignal held;
        errno = 0;
        if (std::fwrite(g_batch, 1, n, g_stream) != n || std::fflush(g_stream) != 0) {
            if (errno == EPIPE) held.BrokenPipe();
        }
#else
        std::fwrite(g_batch, 1, n, g_stream);
        std::fflush(g_stream);
#endif
    }
#if !defined(_WIN32)
    else if (g_pipeFd >= 0) {
        CHeldPipeSignal held;
        taken = WriteWithoutWaiting(g_pipeFd, g_batch, n, held, &refused);
    }
#endif
    std::size_t rest = n - taken;
    g_targetFull = rest != 0 && !refused;
    if (rest != 0 && (final || refused)) {
        g_droppedLines += LinesIn(g_batch + taken, rest);
        rest = 0;
    } else if (rest != 0) {
        std::memmove(g_batch, g_batch + taken, rest);
    }
    g_batched.store(rest, std::memory_order_relaxed);
}

// Whether the batch goes out now: at the end of a call (or at a line outside
// any call), but for a target that was full a millisecond ago; at every line
// once the process is ending.
bool DueLocked(Clock::time_point now, bool callDone) {
    if (g_ending) return true;
    return callDone && (!g_targetFull || now - g_lastWrite >= kRetryAfterFull);
}

// A child of fork starts with the trace's state of its parent: the lines of
// a call in progress in the parent, and the parent's block of the file. The
// parent writes its lines, and its block is its own: the child forgets both
// and, for a file, takes blocks of its own. Called under the lock wherever
// the target is used.
void OwnTargetLocked() {
    if (!TraceStateCameByFork()) return;
    g_batched.store(0, std::memory_order_relaxed);
    if (g_kind == SinkKind::kMapped) AdoptTraceMap(&g_map, g_path.c_str());
}

void CloseSinkLocked() {
    OwnTargetLocked();
    WriteBatchLocked(Clock::now(), true);
    trace_detail::g_on.store(false, std::memory_order_relaxed);
    SetWaitListener(nullptr);
    if (g_ownsStream && g_stream != nullptr) std::fclose(g_stream);
#if !defined(_WIN32)
    if (g_pipeFd >= 0) close(g_pipeFd);
#endif
    if (g_kind == SinkKind::kMapped) CloseTraceMap(&g_map);
    g_kind = SinkKind::kNone;
    g_stream = nullptr;
    g_ownsStream = false;
    g_pipeFd = -1;
    g_droppedLines = 0;
    g_targetFull = false;
    g_target.clear();
    g_path.clear();
}

// Switches to target; false (and nothing changed) when it cannot be opened,
// with the system's error number in *error.
bool OpenSinkLocked(const char* target, int* error) {
    OwnTargetLocked();
    if (target == nullptr || target[0] == '\0') {
        CloseSinkLocked();
        return true;
    }
    SinkKind kind = SinkKind::kStream;
    std::FILE* stream = nullptr;
    bool owns = false;
    int pipeFd = -1;
    TraceMap map;
    std::string description;
    if (std::strcmp(target, "stderr") == 0) {
        stream = stderr;
        description = target;
    } else if (std::strcmp(target, "stdout") == 0) {
        stream = stdout;
        description = target;
    } else {
        description = std::string("file ") + target;
        errno = 0;
#if defined(_WIN32)
        if (OpenTraceMap(target, &map)) {
            kind = SinkKind::kMapped;
        } else {
            // A console, a pipe, a device: written as a stream.
            stream = std::fopen(target, "a");
            if (stream == nullptr) {
                *error = errno;
                return false;
            }
            // The batch is the buffer: each write goes straight to the target.
            std::setvbuf(stream, nullptr, _IONBF, 0);
            kind = SinkKind::kPipe;
            owns = true;
        }
#else
        // Without waiting: a FIFO that no process reads is refused (ENXIO)
        // instead of holding the call until one does, and a write to a full
        // one takes what fits. Nor does a terminal become the process's
        // controlling one, nor the file pass to programs the process runs.
        int fd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = errno;
            return false;
        }
        struct stat about {};
        if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) {
            OpenTraceMap(target, fd, &map);
            kind = SinkKind::kMapped;
        } else {
            pipeFd = fd;
            kind = SinkKind::kPipe;
        }
#endif
    }
    CloseSinkLocked();
    g_kind = kind;
    g_stream = stream;
    g_ownsStream = owns;
    g_pipeFd = pipeFd;
    g_map = map;
    if (kind == SinkKind::kMapped) g_path = target;
    g_target.swap(description);
    g_started = false;
    // A file opened as the process ends is appended to from the start.
    if (g_ending && kind == SinkKind::kMapped) StopMappingTraceMap(&g_map);
    g_lastWrite = Clock::now() - kRetryAfterFull;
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

// ---- The end of the process ----

// When the process ends through exit or by returning from main, or the
// library is unloaded, the file is cut to its lines. Lines after that (a
// static object's destructor may still close a unit, another thread may
// still trace) are appended to the file one by one. A process that ends
// otherwise (_exit, a crash, a kill) keeps its lines in the file all the
// same, with the NUL bytes of its block after them.
class CTraceAtTheEnd {
public:
    CTraceAtTheEnd() = default;
    CTraceAtTheEnd(const CTraceAtTheEnd&) = delete;
    CTraceAtTheEnd& operator=(const CTraceAtTheEnd&) = delete;
    ~CTraceAtTheEnd() {
        // Windows ends the other threads before a library's static objects
        // go: one that held the lock then must not hang the end.
        bool locked = g_mutex.try_lock();
        for (int tries = 0; !locked && tries < 1000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            locked = g_mutex.try_lock();
        }
        if (!locked) return;
        OwnTargetLocked();
        WriteBatchLocked(Clock::now());
#if defined(_WIN32)
        // Nothing runs the library's code after this on Windows: the file
        // is closed, and with it the handle the library held.
        if (g_kind == SinkKind::kMapped) CloseTraceMap(&g_map);
#else
        if (g_kind == SinkKind::kMapped) StopMappingTraceMap(&g_map);
#endif
        g_ending = true;
        g_mutex.unlock();
    }
};
// After the state above, so that it goes first.
CTraceAtTheEnd g_traceAtTheEnd;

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
    char stamp[48];
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_kind == SinkKind::kNone) return;
    OwnTargetLocked();
    Clock::time_point now = Clock::now();
    if (!g_started) {
        g_start = now;
        g_started = true;
    }
    std::size_t stampSize = Stamp(stamp, now - g_start);
    std::size_t size = stampSize + body.Size() + 1;
    if (g_kind == SinkKind::kMapped && g_map.mapped) {
        // Into the mapping: nothing waits, and the line is in the file
        // however the process ends from now on.
        if (g_map.end - g_map.next < size && !GrowTraceMap(&g_map, size)) {
            // A full disk drops the line; a file that cannot be mapped has
            // it appended.
            if (g_map.mapped) {
                ++g_droppedLines;
                return;
            }
        }
        if (g_map.mapped) {
            char* at = g_map.window + (g_map.next - g_map.windowStart);
            std::memcpy(at, stamp, stampSize);
            std::memcpy(at + stampSize, body.Data(), body.Size());
            at[size - 1] = '\n';
            g_map.next += size;
            return;
        }
    }
    std::size_t used = g_batched.load(std::memory_order_relaxed);
    if (used + size > kBatchSize) {
        if (DueLocked(now, true)) WriteBatchLocked(now);
        used = g_batched.load(std::memory_order_relaxed);
        if (used + size > kBatchSize) {
            // A FIFO or terminal still full: the line is dropped.
            ++g_droppedLines;
            return;
        }
    }
    std::memcpy(g_batch + used, stamp, stampSize);
    std::memcpy(g_batch + used + stampSize, body.Data(), body.Size());
    g_batch[used + size - 1] = '\n';
    g_batched.store(used + size, std::memory_order_relaxed);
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
    if (BatchedBytes() == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Clock::time_point now = Clock::now();
    if (DueLocked(now, true)) WriteBatchLocked(now);
}

void TraceFlush() noexcept {
    if (BatchedBytes() == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    OwnTargetLocked();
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
}

void TraceNote(const char* text) noexcept {
    if (!TraceOn()) return;
    LineText line;
    line.Text("note    ");
    Who(line, nullptr);
    line.Char(' ');
    line.Text(text != nullptr ? text : "");
    WriteLine(line);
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
    std::string text = g_kind != SinkKind::kNone ? g_target : "off";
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
