// The frame trace: every driver call and every settle wait, one line each,
// decoded for a person. Off by default; while it is off, a call pays one
// relaxed atomic load for it and nothing is written anywhere.
//
// A line:
//   slu [      12.345 ms] write   unit 0 slot 3 reg 4 value 0x10 (16)  [0A 03 04 10 FF FF FF FF]
// The time counts from the first line written to the current target.
#pragma once

#include <atomic>
#include <string>

#include "usb/quickusb.h"

namespace slu {

namespace trace_detail {
extern std::atomic<bool> g_on;
}  // namespace trace_detail

inline bool TraceOn() noexcept { return trace_detail::g_on.load(std::memory_order_relaxed); }

// A table that forwards every call to base and logs it while tracing is on.
// The same base always gives the same table. Unit handles keep the table
// they were created with, so a handle opened before tracing was switched on
// is traced from that moment. (Should more distinct tables come through
// here than the trace has room for, the later ones go untraced.)
const QuickUsbApi& TracedQuickUsb(const QuickUsbApi& base);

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
