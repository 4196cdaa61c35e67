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
// into the batch, a fixed buffer that goes to the target in one write of
// whole lines. A stream target (stderr, stdout) gets the batch at the end
// of every call on a unit, so that the lines keep their order with what the
// program itself prints. A file gets it
//   - at once when the file's last write is 1 ms old or more, at a line or
//     at the end of a call on a unit (a program that traces now and then,
//     or whose calls wait, sees every line as it happens);
//   - when the batch is full (64 KiB);
//   - when the target changes or the trace is switched off, when CloseSLU
//     returns, and when the process ends by exit or by returning from main
//     (lines after that are written one by one);
//   - when the process dies of a signal that it leaves at its default
//     action (abort and failed asserts, segmentation faults, Ctrl-C, SIGTERM
//     and the like): the pending lines are written before it dies. A batch
//     that a thread is writing just then is left to that thread (which
//     holds those signals off while it writes), and the handler writes only
//     what no thread has: so every line is in the file once at most, and
//     whole, the last one too.
// What can still be lost: the lines pending when the process is killed
// outright (SIGKILL, TerminateProcess), leaves through _exit or quick_exit,
// or dies of a signal whose handler is the program's own, and a line that a
// second thread is adding while the process dies.
//
// A file target never makes a call wait (POSIX): it is opened without
// waiting, so a FIFO that no process has open for reading is refused like a
// file that cannot be opened, and written without waiting. What a FIFO,
// terminal or device that is full does not take stays in the batch for the
// next write; a line that finds the batch full too is dropped, and so are
// the lines a target refuses (a FIFO whose reader has gone: the trace's
// write raises no SIGPIPE) and those still pending when the target closes.
// TraceDescription counts them. Such a target gets whole lines of at most
// PIPE_BUF bytes a write, so that other writers' lines do not mix with
// them. stderr and stdout are written as the program writes them.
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
// a call: the lines of a stream target go out then, those of a file when
// its last write is 1 ms old.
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

// Writes the lines still in the batch to the target.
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

// Takes SLU_TRACE (a file path, "stderr" or "stdout") as the target, the
// first time it is called, unless a target was set before. A target that
// cannot be opened is said in one line on stderr, and the trace stays off.
void TraceFromEnvironmentOnce();

// null or "" switches tracing off; "stderr" and "stdout" trace to those
// streams; anything else is a file opened for append, without waiting (a
// FIFO without a reader cannot be opened). 0, or -1 when the file cannot be
// opened, in which case the trace stays as it was.
int SetTraceTarget(const char* target);

// "off", "stderr", "stdout" or "file PATH", the lines the target did not
// take ("(12 lines dropped: ...)"), and why SLU_TRACE could not be used.
std::string TraceDescription();

// For tests: tracing off, and SLU_TRACE not yet read.
void ResetTraceForTests();

}  // namespace slu
