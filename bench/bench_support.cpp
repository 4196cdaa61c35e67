/*
 * Replaces the process's allocation functions, its clock and its driver table with versions that
 * count and then, as a rule, pass the call on. Each measurement object zeroes its tallies and
 * installs a static table of plain functions; those functions add to file-wide atomics, which the
 * object's getters read back. Because the tallies belong to the process and not to an object, two
 * clock objects alive together would share one sum, and destroying either one passes null to
 * InstallClock for both.
 */
#include "bench_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "usb/backend.h"
#include "usb/backends/simulator/simulator.h"

// Every heap allocation of the process passes through here and is counted,
// the library's included; glibc's own entry points do the work. Under the
// address sanitizer the sanitizer owns malloc, and nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
#define SLU_BENCH_COUNTS_ALLOCATIONS 0
#else
#define SLU_BENCH_COUNTS_ALLOCATIONS 1
extern "C" {
// The replacements below must call these names: calling malloc from within malloc would recurse
// without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}
#endif

namespace {
// Constant-initialised, so allocations made by static constructors before main are already counted
// correctly.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

#if SLU_BENCH_COUNTS_ALLOCATIONS
extern "C" void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

// Counts one per call, even when the block is resized in place. Frees are not counted, so the
// total only grows and callers take differences.
extern "C" void* realloc(void* block, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
#endif

namespace slu::bench {

// A NaN start makes every later difference NaN too, so an uncounted build cannot pass for zero
// allocations.
double Allocations() {
    if (!SLU_BENCH_COUNTS_ALLOCATIONS) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(g_allocations.load(std::memory_order_relaxed));
}

namespace {

// ---- Clocks ----

std::atomic<std::uint64_t> g_requestedNs{0};
// Counts sleeps and timer armings, including those of zero length; waiting on an armed timer adds
// nothing, so arm-then-wait is one request.
std::atomic<std::uint64_t> g_requests{0};

void Request(std::uint64_t ns) {
    g_requestedNs.fetch_add(ns, std::memory_order_relaxed);
    g_requests.fetch_add(1, std::memory_order_relaxed);
}

void ClearRequests() {
    g_requestedNs.store(0);
    g_requests.store(0);
}

// Relative due times only: the library arms nothing else.
std::uint64_t DueNs(std::int64_t dueTime) {
    // Negative due times are relative, in units of 100 ns: -170000 gives 170000 * 100 = 17000000
    // ns, or 17 ms. Negating as unsigned avoids signed overflow at the lowest value.
    return dueTime < 0 ? (0u - static_cast<std::uint64_t>(dueTime)) * 100u : 0u;
}

// Only its address is used, as a non-null timer handle.
int g_timer;

// Widened before multiplying, since 5000 ms is already 5000000000 ns, beyond 32 bits.
void NoSleep(unsigned ms) { Request(static_cast<std::uint64_t>(ms) * 1000000u); }
bool NoCaps(unsigned* minPeriod, unsigned* maxPeriod) { return SystemClock().GetTimerCaps(minPeriod, maxPeriod); }
void NoPeriod(unsigned) {}
void* NoCreate() { return &g_timer; }
bool NoSet(void*, std::int64_t dueTime) {
    Request(DueNs(dueTime));
    return true;
}
void NoWait(void*) {}
void NoClose(void*) {}
// Filled by position, so the order must match ClockApi's members; NoPeriod serves both begin and
// end.
const ClockApi kWaitsRemoved = {NoSleep, NoCaps, NoPeriod, NoPeriod, NoCreate, NoSet, NoWait, NoClose};

void TallySleep(unsigned ms) {
    NoSleep(ms);
    SystemClock().Sleep(ms);
}
// Tallied before arming, so a request counts even if the real timer refuses it.
bool TallySet(void* timer, std::int64_t dueTime) {
    Request(DueNs(dueTime));
    return SystemClock().SetTimer(timer, dueTime);
}
void TallyBegin(unsigned ms) { SystemClock().BeginPeriod(ms); }
void TallyEnd(unsigned ms) { SystemClock().EndPeriod(ms); }
void* TallyCreate() { return SystemClock().CreateTimer(); }
void TallyWait(void* timer) { SystemClock().WaitTimer(timer); }
void TallyClose(void* timer) { SystemClock().CloseTimer(timer); }
const ClockApi kWaitsTallied = {TallySleep, NoCaps, TallyBegin, TallyEnd, TallyCreate, TallySet, TallyWait, TallyClose};

// ---- The counting driver table ----

const QuickUsbApi* g_base = nullptr;
std::atomic<std::uint64_t> g_frames{0};
std::atomic<std::uint64_t> g_other{0};

void Other() { g_other.fetch_add(1, std::memory_order_relaxed); }
void Frame() { g_frames.fetch_add(1, std::memory_order_relaxed); }

int CountFind(char* names, unsigned long length) {
    Other();
    return g_base->FindModules(names, length);
}
int CountOpen(void** handle, const char* name) {
    Other();
    return g_base->Open(handle, name);
}
int CountClose(void* handle) {
    Other();
    return g_base->Close(handle);
}
int CountSetting(void* handle, unsigned short setting, unsigned short value) {
    Other();
    return g_base->WriteSetting(handle, setting, value);
}
// Counted before forwarding, so failed transfers count as well. A query with its reply makes two
// frames, one here and one in CountRead.
int CountWrite(void* handle, unsigned char* data, unsigned long length) {
    Frame();
    return g_base->WriteData(handle, data, length);
}
int CountRead(void* handle, unsigned char* data, unsigned long* length) {
    Frame();
    return g_base->ReadData(handle, data, length);
}
int CountLastError(unsigned long* code) {
    Other();
    return g_base->GetLastError(code);
}
const QuickUsbApi kCounting = {CountFind, CountOpen, CountClose, CountSetting, CountWrite, CountRead, CountLastError};

}  // namespace

WaitsRemoved::WaitsRemoved() {
    ClearRequests();
    InstallClock(&kWaitsRemoved);
}
WaitsRemoved::~WaitsRemoved() { InstallClock(nullptr); }
double WaitsRemoved::RequestedMicros() const { return static_cast<double>(g_requestedNs.load()) / 1e3; }

WaitsTallied::WaitsTallied() {
    ClearRequests();
    InstallClock(&kWaitsTallied);
}
WaitsTallied::~WaitsTallied() { InstallClock(nullptr); }
double WaitsTallied::RequestedMicros() const { return static_cast<double>(g_requestedNs.load()) / 1e3; }
std::uint64_t WaitsTallied::Waits() const { return g_requests.load(); }
void WaitsTallied::Clear() { ClearRequests(); }

CountedSimulator::CountedSimulator() {
    if (SLUSetBackend("sim") != SLU_OK) {
        std::fprintf(stderr, "the simulated chassis cannot be chosen\n");
        std::abort();
    }
    // Must be set before the counting table is installed, because every wrapper calls through it
    // without a null check.
    g_base = &sim::SimulatedQuickUsb();
    Clear();
    InstallQuickUsb(&kCounting);
}
CountedSimulator::~CountedSimulator() { InstallQuickUsb(nullptr); }
DriverCalls CountedSimulator::Calls() const { return {g_frames.load(), g_other.load()}; }
void CountedSimulator::Clear() {
    g_frames.store(0);
    g_other.store(0);
}

// The caller owns the unit and ends it with CloseSLU.
SLUUnit* OpenUnit() {
    SLUUnit* unit = nullptr;
    int address = -1;
    int rc = InitSLU(&unit, 0, &address);
    if (rc != SLU_OK) {
        std::fprintf(stderr, "InitSLU: %d %s\n", rc, SLUErrorText(rc));
        std::abort();
    }
    return unit;
}

// The label is one string split by '|', so group and name must not contain that character.
void Describe(benchmark::State& state, const std::string& group, const std::string& name, const std::string& goals) {
    state.SetLabel(group + "|" + name + "|" + goals);
}

}  // namespace slu::bench
