// The frame trace: every driver call and every settle wait, one line each,
// decoded for a person. Off by default; while it is off, a call pays one
// relaxed atomic load for it and nothing is written anywhere.
//
// The lines are written where the calls pass: the USB session's transfers,
// open and close, the module listing and the last-error read (each checks
// TraceOn() first), and the settle waits, which the trace hears of through
// the clock's wait listener while it is on.
//
// A line:
//   slu [      12.345 ms] write   unit 0 slot 3 reg 4 value 0x10 (16)  [0A 03 04 10 FF FF FF FF]
// The time counts from the first line written to the current target.
#pragma once

#include <atomic>
#include <string>


namespace slu {

namespace trace_detail {
extern std::atomic<bool> g_on;
}  // namespace trace_detail

inline bool TraceOn() noexcept { return trace_detail::g_on.load(std::memory_order_relaxed); }

// The line of one driver call, written after it with its result ok (the
// call's own: nonzero on success). Tracing must never disturb the call: a
// lack of memory costs the line, nothing more.
void TraceFind(const char* names, unsigned long length, int ok) noexcept;
void TraceOpen(const char* name, int ok) noexcept;
void TraceClose(int ok) noexcept;
void TraceSetting(unsigned setting, unsigned value, int ok) noexcept;
void TraceWrite(const unsigned char* data, unsigned long length, int ok) noexcept;
void TraceRead(const unsigned char* data, const unsigned long* length, int ok) noexcept;
void TraceLastError(const unsigned long* code, int ok) noexcept;

// Logs a settle wait of ticks (100 ns) by the card in slot.
void TraceWait(int slot, int ticks) noexcept;

// Takes SLU_TRACE (a file path, or "stderr") as the target, the first time
// it is called, unless a target was set before.
void TraceFromEnvironmentOnce();

// null or "" switches tracing off; "stderr" traces to the standard error
// stream; anything else is a file opened for append. 0, or -1 when the file
// cannot be opened, in which case the trace stays as it was.
int SetTraceTarget(const char* target);

// "off", "stderr" or "file PATH", and why SLU_TRACE could not be used.
std::string TraceDescription();

// For tests: tracing off, and SLU_TRACE not yet read.
void ResetTraceForTests();

}  // namespace slu
