// The frame trace: every driver call and every settle wait, one line each,
// decoded for a person. Off by default; while it is off, a call pays one
// relaxed atomic load for it and nothing is written anywhere.
//
// The lines are written where the calls pass: the USB session's transfers,
// open and close, the module listing and the last-error read (each checks
// TraceOn() first), and the settle waits, which the trace hears of through
// the clock's wait listener while it is on.
//
// A line names the module and the unit it concerns; "?" stands for what is
// not known yet (the unit before the address probe found it) or not known
// at all (a line outside any call on a unit):
//   slu [      12.345 ms] write   QUSB-0 unit 0 slot 3 reg 4 value 0x10 (16)  [0A 03 04 10 FF FF FF FF]
//   slu [      12.351 ms] wait    QUSB-0 unit 0 slot 3 17.000 ms (170000 ticks)
// The time counts from the first line written to the current target.
//
// A line costs no heap allocation: it is formatted on the stack and copied
// to where it goes, and no line makes a call wait, nor does it touch the
// program's signals (no handler, no atexit, no pthread_atfork):
//   - a regular file gets it in a shared mapping of the file (trace_map.h),
//     a copy into memory that is in the file from then on however the
//     process ends, SIGKILL included. The file is cut to its lines when the
//     trace is switched off or goes to another target, and when the process
//     ends by exit or by returning from main (after that, lines are appended
//     to it one by one); a process that dies otherwise leaves NUL bytes after
//     its lines, which a reader strips. Several processes may trace into one
//     file: each writes into blocks of its own.
//   - a stream target (stderr, stdout) gets the lines of a call when the
//     call returns, in one write, so that they keep their order with what
//     the program itself prints; a line outside any call at once. A process
//     that dies loses only the lines of the calls in progress.
//   - what is no regular file (a FIFO, a terminal, a device) the same, and
//     without waiting (POSIX): it is opened without waiting, so a FIFO that
//     no process has open for reading is refused like a file that cannot be
//     opened, and written without waiting. What a FIFO, terminal or device
//     that is full does not take stays in the batch (64 KiB) for the end of
//     the next call, a millisecond later at the soonest; a line that finds
//     the batch full too is dropped, and so are the lines a target refuses
//     (a FIFO whose reader has gone: the trace's write holds SIGPIPE off and
//     takes back the one it raised) and those still pending when the target
//     closes. TraceDescription counts them. Such a target gets whole lines of
//     at most PIPE_BUF bytes a write, so that other writers' lines do not mix
//     with them.
//   - a regular file that cannot be mapped (one that may only be appended
//     to) has each call's lines appended when the call returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace slu {

namespace trace_detail {
extern std::atomic<bool> g_on;
}  // namespace trace_detail

inline bool TraceOn() noexcept { return trace_detail::g_on.load(std::memory_order_relaxed); }

// The unit a call on this thread is working on: its module name and its
// address, read when a line is written (the address changes during the
// bring-up). Null members stand for "not known".
struct TraceUnit {
    const std::string* module = nullptr;
    const std::int32_t* address = nullptr;
};

// Names unit on this thread's lines until TraceLeaveUnit; gives back the
// unit named before, for TraceLeaveUnit to put back. Leaving is the end of
// a call: the lines of a target that is written (not mapped) go out then.
TraceUnit TraceEnterUnit(TraceUnit unit) noexcept;
void TraceLeaveUnit(TraceUnit previous) noexcept;

// Names a unit on the lines of this thread for as long as it lives (or until
// Leave); costs nothing while the trace is off.
class CTraceUnitScope {
public:
    CTraceUnitScope() = default;
    ~CTraceUnitScope() { Leave(); }
    CTraceUnitScope(const CTraceUnitScope&) = delete;
    CTraceUnitScope& operator=(const CTraceUnitScope&) = delete;

    void Enter(const std::string* module, const std::int32_t* address) noexcept {
        if (!TraceOn() || m_entered) return;
        m_previous = TraceEnterUnit({module, address});
        m_entered = true;
    }
    void Leave() noexcept {
        if (!m_entered) return;
        m_entered = false;
        TraceLeaveUnit(m_previous);
    }

private:
    TraceUnit m_previous;
    bool m_entered = false;
};

// Writes the lines still in the batch to a target that is written; a mapped
// file has its lines already.
void TraceFlush() noexcept;

// The line of one driver call, written after it with its result ok (the
// call's own: nonzero on success). module is the session's module name, or
// null for the one of the unit in call.
void TraceFind(const char* names, unsigned long length, int ok) noexcept;
void TraceOpen(const char* module, int ok) noexcept;
void TraceClose(const char* module, int ok) noexcept;
void TraceSetting(const char* module, unsigned setting, unsigned value, int ok) noexcept;
void TraceWrite(const char* module, const unsigned char* data, unsigned long length, int ok) noexcept;
void TraceRead(const char* module, const unsigned char* data, const unsigned long* length, int ok) noexcept;
void TraceLastError(const unsigned long* code, int ok) noexcept;

// Logs a settle wait of ticks (100 ns) by the card in slot of the unit in
// call.
void TraceWait(int slot, int ticks) noexcept;
// Logs a note on the unit in call, such as a station rule that a call lifts;
// nothing while the trace is off.
void TraceNote(const char* text) noexcept;

// Takes SLU_TRACE (a file path, "stderr" or "stdout") as the target, the
// first time it is called, unless a target was set before. A target that
// cannot be opened is said in one line on stderr, and the trace stays off.
void TraceFromEnvironmentOnce();

// null or "" switches tracing off (a mapped file is cut to its lines);
// "stderr" and "stdout" trace to those streams; anything else is a file
// opened for append, without waiting (a FIFO without a reader cannot be
// opened), and mapped when it is a regular one. 0, or -1 when the file
// cannot be opened, in which case the trace stays as it was.
int SetTraceTarget(const char* target);

// "off", "stderr", "stdout" or "file PATH", the lines the target did not
// take ("(12 lines dropped: ...)"), and why SLU_TRACE could not be used.
std::string TraceDescription();

// For tests: tracing off, and SLU_TRACE not yet read.
void ResetTraceForTests();

}  // namespace slu
