// A misbehaving USB driver in front of the simulated chassis. The driver
// table the library gets passes every call on to the simulator's, but as the
// fuzz input decides it fails calls with last-error codes of every size (or
// cannot give a code at all), loses the answer of a call that went through,
// answers reads short, empty or longer than the frame, fills the module list
// without its end, opens a module without giving a handle or with the handle
// of another open module, and fails closes. Random exported calls run against
// it, and after each:
//  - a call during which a driver call failed, or a read stopped before the
//    value's byte, does not return success (a failed close counts for the
//    calls that close: CloseSLU and ResetSLU);
//  - the result is a code of the header's table, or a code that GetLastError
//    gave during that very call (1..2^31-1); -24, -27 and -28 come only after
//    a failure without a code, a short reply and a code of 2^31 or more;
//  - an output argument is written only on success, and a successful read of
//    the unit's registers reports what the hardware holds;
//  - FindUSBList counts just the names that end inside the buffer;
//  - Close never gets a handle the driver did not give out, nor one that
//    was closed with success as often as it was given out; and by the end
//    of the input every handle given out has been offered back to Close;
//  - a handle that is not live is refused and sends nothing;
//  - nothing crashes, overflows or leaks (AddressSanitizer, UBSan, LSan).
//
// SLU_FUZZ_VERBOSE=1 in the environment prints each call as it runs.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/instant_clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/hardware_map.h"
#include "slu/slu.h"
#include "usb/backend.h"
#include "usb/backends/simulator/sim_models.h"
#include "usb/backends/simulator/simulator.h"

namespace slu::fuzz {
namespace {

constexpr int kSentinel = 0x5A5A5A5A;
constexpr int kMaxHandles = 3;
constexpr int kMaxOps = 64;
constexpr int kSlots = 21;
constexpr std::size_t kListSize = 512;
constexpr unsigned long kInt32Max = 0x7FFFFFFFul;
constexpr int kMaxCodes = 64;

bool Verbose() {
    static const bool verbose = std::getenv("SLU_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

[[noreturn]] void Fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "driver_fuzz: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

void Log(const char* format, ...) {
    if (!Verbose()) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

// ---- The misbehaving driver -----------------------------------------------

enum class Call { kFind, kOpen, kClose, kSetting, kWrite, kRead };

const char* CallName(Call call) {
    switch (call) {
        case Call::kFind: return "find";
        case Call::kOpen: return "open";
        case Call::kClose: return "close";
        case Call::kSetting: return "setting";
        case Call::kWrite: return "write";
        case Call::kRead: return "read";
    }
    return "?";
}

enum class Misdeed {
    kFail,         // fails without passing the call on
    kLostAnswer,   // passes the call on, then reports a failure all the same
    kReplyLength,  // read: passes it on, reports `length` bytes, writes no more than the room and 8
    kOpenList,     // find: fills the whole buffer with names and no end of the list
    kNoHandle,     // open: succeeds and writes no handle
    kNullHandle,   // open: succeeds with a null handle
    kOtherHandle,  // open: succeeds with the handle of another open module
};

const char* MisdeedName(Misdeed misdeed) {
    switch (misdeed) {
        case Misdeed::kFail: return "fails";
        case Misdeed::kLostAnswer: return "goes through and reports a failure";
        case Misdeed::kReplyLength: return "reports another length";
        case Misdeed::kOpenList: return "fills the list without its end";
        case Misdeed::kNoHandle: return "succeeds and writes no handle";
        case Misdeed::kNullHandle: return "succeeds with a null handle";
        case Misdeed::kOtherHandle: return "succeeds with another module's handle";
    }
    return "?";
}

struct Rule {
    Call call = Call::kWrite;
    Misdeed misdeed = Misdeed::kFail;
    int skip = 0;              // matching calls let through first
    int times = 1;             // then this many misbehave; -1: every one
    unsigned long code = 0;    // GetLastError's answer after a failure
    bool noCode = false;       // ... or GetLastError fails itself
    unsigned long length = 0;  // kReplyLength
    std::uint32_t seed = 0;    // kOpenList, kOtherHandle
};

// What the driver did during the exported call under test.
struct Record {
    int calls = 0;
    bool failed = false;       // a find, open, setting, write or read failed
    bool shortReply = false;   // a read succeeded with fewer than 4 bytes
    bool closeFailed = false;  // a close failed
    bool noCode = false;       // GetLastError answered 0, or failed
    bool bigCode = false;      // GetLastError answered 2^31 or more
    unsigned long codes[kMaxCodes];
    int codeCount = 0;
    bool codesLost = false;  // more answers than codes holds
    int listNames = -1;      // kOpenList: the names that ended inside the buffer
};

struct Driver {
    std::vector<Rule> rules;
    Record record;
    // The failure that GetLastError answers for: one a rule made, else the
    // simulator's own.
    bool injected = false;
    unsigned long injectedCode = 0;
    bool injectedNoCode = false;
    // Each handle the driver gave out: how often it gave it, how often a
    // Close of it succeeded, how often it was offered to Close at all.
    std::map<void*, int> given;
    std::map<void*, int> closed;
    std::map<void*, int> offered;
    std::map<void*, std::string> open;  // given out and open in the simulator: its module
    bool mixed = false;                 // a handle went out for another module than asked
};

Driver g_driver;

const QuickUsbApi& Sim() { return sim::SimulatedQuickUsb(); }

// The rule that decides this call: the first that matches and has misdeeds
// left; null lets the call through untouched.
Rule* Decide(Call call) {
    ++g_driver.record.calls;
    for (Rule& rule : g_driver.rules) {
        if (rule.call != call || rule.times == 0) continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times > 0) --rule.times;
        Log("  driver: %s %s (code %lu%s, length %lu)", CallName(call), MisdeedName(rule.misdeed), rule.code,
            rule.noCode ? ", no code" : "", rule.length);
        return &rule;
    }
    return nullptr;
}

int Injected(const Rule& rule) {
    g_driver.injected = true;
    g_driver.injectedCode = rule.code;
    g_driver.injectedNoCode = rule.noCode;
    return 0;
}

// A call the simulator answered: its own failure is what GetLastError gives.
int Passed(int ok) {
    if (ok == 0) g_driver.injected = false;
    return ok;
}

// Fills all of names with names and no empty one among them: shape 0 has no
// NUL at all, 1 ends on a name that the end of the buffer cuts off, 2 on a
// name whose NUL is the buffer's last byte, 3 ends the list early and leaves
// more names behind its end. Gives the names whose NUL lies inside the buffer
// and before the list's end.
int FillOpenList(char* names, unsigned long length, std::uint32_t seed) {
    std::uint32_t x = seed | 1u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    int shape = static_cast<int>(seed % 4);
    if (shape == 0) {
        std::memset(names, 'Q', length);
        return 0;
    }
    int counted = 0;
    int endAfter = shape == 3 ? static_cast<int>(1 + next() % 5) : -1;
    bool ended = false;
    unsigned long pos = 0;
    while (pos < length) {
        if (!ended && counted == endAfter) {
            names[pos++] = '\0';  // the empty name: the list ends here
            ended = true;
            continue;
        }
        unsigned long room = length - pos;
        unsigned long n = 1 + next() % 12;
        bool terminated = true;
        if (shape == 2) {
            // Never leave one byte, which could only hold an empty name.
            if (room <= 13) n = room - 1;
            else if (room - (n + 1) == 1) ++n;
        } else if (room <= n + 1) {
            n = room;  // the last name runs into the end of the buffer
            terminated = false;
        }
        for (unsigned long i = 0; i < n; ++i) names[pos++] = static_cast<char>('A' + next() % 26);
        if (!terminated) break;
        names[pos++] = '\0';
        if (!ended) ++counted;
    }
    return counted;
}

int DriverFind(char* names, unsigned long length) {
    Rule* rule = Decide(Call::kFind);
    int ok = 0;
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        ok = Injected(*rule);
    } else if (rule != nullptr && rule->misdeed == Misdeed::kOpenList && names != nullptr) {
        g_driver.record.listNames = FillOpenList(names, length, rule->seed);
        ok = 1;
    } else {
        ok = Passed(Sim().FindModules(names, length));
        if (ok != 0 && rule != nullptr && rule->misdeed == Misdeed::kLostAnswer) ok = Injected(*rule);
    }
    if (ok == 0) g_driver.record.failed = true;
    return ok;
}

int DriverOpen(void** handle, const char* name) {
    Rule* rule = Decide(Call::kOpen);
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        g_driver.record.failed = true;
        return Injected(*rule);
    }
    // Success, and *handle is whatever the caller left there, or null.
    if (rule != nullptr && rule->misdeed == Misdeed::kNoHandle) return 1;
    if (rule != nullptr && rule->misdeed == Misdeed::kNullHandle && handle != nullptr) {
        *handle = nullptr;
        return 1;
    }
    if (rule != nullptr && rule->misdeed == Misdeed::kOtherHandle && handle != nullptr && name != nullptr) {
        std::vector<void*> others;
        for (const auto& entry : g_driver.open) {
            if (entry.second != name) others.push_back(entry.first);
        }
        if (!others.empty()) {
            void* other = others[rule->seed % others.size()];
            *handle = other;
            ++g_driver.given[other];
            g_driver.mixed = true;
            return 1;
        }
    }
    int ok = Passed(Sim().Open(handle, name));
    if (ok == 0) {
        g_driver.record.failed = true;
        return 0;
    }
    ++g_driver.given[*handle];
    g_driver.open[*handle] = name;
    return 1;
}

int DriverClose(void* handle) {
    Rule* rule = Decide(Call::kClose);
    if (handle != nullptr) {
        ++g_driver.offered[handle];
        int given = g_driver.given[handle];
        if (given == 0) Fail("Close got the handle %p, which the driver never gave out", handle);
        if (g_driver.closed[handle] >= given) {
            Fail("Close got the handle %p again: given out %d time(s), closed %d time(s) already", handle, given,
                 g_driver.closed[handle]);
        }
    }
    int ok = 0;
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        ok = Injected(*rule);
    } else {
        ok = Passed(Sim().Close(handle));
        if (ok != 0) g_driver.open.erase(handle);
        if (ok != 0 && rule != nullptr) ok = Injected(*rule);
    }
    if (ok != 0) {
        ++g_driver.closed[handle];
    } else {
        g_driver.record.closeFailed = true;
    }
    return ok;
}

int DriverSetting(void* handle, unsigned short setting, unsigned short value) {
    Rule* rule = Decide(Call::kSetting);
    int ok = 0;
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        ok = Injected(*rule);
    } else {
        ok = Passed(Sim().WriteSetting(handle, setting, value));
        if (ok != 0 && rule != nullptr) ok = Injected(*rule);
    }
    if (ok == 0) g_driver.record.failed = true;
    return ok;
}

int DriverWrite(void* handle, unsigned char* data, unsigned long length) {
    Rule* rule = Decide(Call::kWrite);
    int ok = 0;
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        ok = Injected(*rule);
    } else {
        ok = Passed(Sim().WriteData(handle, data, length));
        if (ok != 0 && rule != nullptr) ok = Injected(*rule);
    }
    if (ok == 0) g_driver.record.failed = true;
    return ok;
}

int DriverRead(void* handle, unsigned char* data, unsigned long* length) {
    Rule* rule = Decide(Call::kRead);
    Record& record = g_driver.record;
    if (rule != nullptr && rule->misdeed == Misdeed::kFail) {
        record.failed = true;
        return Injected(*rule);
    }
    if (rule == nullptr || rule->misdeed != Misdeed::kReplyLength || data == nullptr || length == nullptr) {
        int ok = Passed(Sim().ReadData(handle, data, length));
        if (ok != 0 && rule != nullptr) ok = Injected(*rule);
        if (ok == 0) {
            record.failed = true;
        } else if (length != nullptr && *length < 4) {
            record.shortReply = true;
        }
        return ok;
    }
    // The reply as the unit gave it, then passed on cut or padded in length:
    // never more bytes written than the caller's room, nor than a frame.
    unsigned char reply[8];
    unsigned long got = sizeof reply;
    if (Passed(Sim().ReadData(handle, reply, &got)) == 0) {
        record.failed = true;
        return 0;
    }
    unsigned long room = std::min<unsigned long>(*length, sizeof reply);
    std::memcpy(data, reply, std::min(room, std::min(got, rule->length)));
    *length = rule->length;
    if (rule->length < 4) record.shortReply = true;
    return 1;
}

int DriverLastError(unsigned long* code) {
    int ok = 0;
    if (g_driver.injected) {
        if (!g_driver.injectedNoCode && code != nullptr) {
            *code = g_driver.injectedCode;
            ok = 1;
        }
    } else {
        ok = Sim().GetLastError(code);
    }
    Record& record = g_driver.record;
    if (ok == 0 || code == nullptr) {
        record.noCode = true;
        return ok;
    }
    if (*code == 0) record.noCode = true;
    if (*code > kInt32Max) record.bigCode = true;
    if (record.codeCount < kMaxCodes) {
        record.codes[record.codeCount++] = *code;
    } else {
        record.codesLost = true;
    }
    return ok;
}

const QuickUsbApi kMisbehaving = {DriverFind,  DriverOpen, DriverClose,    DriverSetting,
                                  DriverWrite, DriverRead, DriverLastError};

// ---- The fuzz input's side ------------------------------------------------

// A last-error code of any size: 0, the simulator's own, any of 1..2^31-1,
// 2^31 and the rest of 32 bits, and where an unsigned long holds more, codes
// of 2^32 and above, some whose low 32 bits are a small code.
unsigned long AnyCode(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            return 0;
        case 1:
            return in.PickValueInArray({1ul, 3ul, 4ul, 5ul, 7ul});
        case 2:
            return in.ConsumeIntegralInRange<unsigned long>(1, kInt32Max);
        case 3:
            return kInt32Max;
        case 4:
            return 0x80000000ul;
        case 5:
            return 0xFFFFFFFFul;
        case 6:
            return in.ConsumeIntegralInRange<unsigned long>(0x80000000ul, 0xFFFFFFFFul);
        default:
#if ULONG_MAX > 0xFFFFFFFFul
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: return 0x100000000ul;
                case 1: return ULONG_MAX;
                case 2: return 0x100000000ul + in.PickValueInArray({1ul, 3ul, 4ul, 5ul, 7ul});
                default: return in.ConsumeIntegralInRange<unsigned long>(0x100000000ul, ULONG_MAX);
            }
#else
            return 0xFFFFFFFFul;
#endif
    }
}

// The length a read reports: empty and short (the value's byte missing),
// 4..8, and longer than the frame.
unsigned long AnyLength(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return in.ConsumeIntegralInRange<unsigned long>(0, 3);
        case 1:
            return in.ConsumeIntegralInRange<unsigned long>(4, 8);
        default:
            return in.PickValueInArray({9ul, 16ul, 64ul, 4096ul, kInt32Max, 0x80000000ul, ULONG_MAX,
                                        in.ConsumeIntegralInRange<unsigned long>(9, ULONG_MAX)});
    }
}

// One handle that InitSLU or AttachSLU handed out and CloseSLU has not taken back.
struct Handle {
    SLUUnit* unit = nullptr;
    int module = -1;          // the simulated module it opened, or -1
    bool up = false;          // the last bring-up (or attach) returned 0
    bool controlling = true;  // InitSLU, not AttachSLU
};

struct Context {
    Context(const std::uint8_t* data, std::size_t size) : in(data, size) {}

    FuzzedDataProvider in;
    Handle handles[kMaxHandles];
    std::vector<sim::UnitConfig> chassis;
    std::vector<SLUUnit*> closed;
    // A heap block passed as a handle that never came from the library: a
    // library that touched it would trip AddressSanitizer.
    std::unique_ptr<char[]> bogus{new char[8]()};
    const char* op = "";
    bool closing = false;  // the call under test closes modules
};

int Modules(const Context& c) { return static_cast<int>(c.chassis.size()); }

// Arms the driver's misdeeds for the next exported call: none for half of
// the calls, else one to four rules; none at all when the input does not
// choose them.
void Begin(Context& c, const char* op, bool closing = false, bool misbehave = true) {
    c.op = op;
    c.closing = closing;
    g_driver.rules.clear();
    g_driver.record = Record();
    g_driver.injected = false;
    if (!misbehave) return;
    int count = c.in.ConsumeIntegralInRange<int>(0, 7);
    count = count < 4 ? 0 : count - 3;
    for (int i = 0; i < count; ++i) {
        Rule rule;
        rule.call = c.in.PickValueInArray(
            {Call::kFind, Call::kOpen, Call::kClose, Call::kSetting, Call::kWrite, Call::kRead, Call::kRead});
        rule.skip = c.in.ConsumeIntegralInRange<int>(0, 3) == 0 ? c.in.ConsumeIntegralInRange<int>(0, 200)
                                                                 : c.in.ConsumeIntegralInRange<int>(0, 6);
        rule.times = c.in.PickValueInArray({1, 1, 1, 2, 3, -1});
        rule.code = AnyCode(c.in);
        rule.noCode = c.in.ConsumeIntegralInRange<int>(0, 7) == 0;
        rule.seed = c.in.ConsumeIntegral<std::uint32_t>();
        switch (rule.call) {
            case Call::kFind:
                rule.misdeed = c.in.PickValueInArray({Misdeed::kFail, Misdeed::kLostAnswer, Misdeed::kOpenList});
                break;
            case Call::kOpen:
                rule.misdeed = c.in.PickValueInArray(
                    {Misdeed::kFail, Misdeed::kNoHandle, Misdeed::kNullHandle, Misdeed::kOtherHandle});
                break;
            case Call::kRead:
                rule.misdeed =
                    c.in.PickValueInArray({Misdeed::kFail, Misdeed::kLostAnswer, Misdeed::kReplyLength,
                                           Misdeed::kReplyLength});
                rule.length = AnyLength(c.in);
                break;
            default:
                rule.misdeed = c.in.PickValueInArray({Misdeed::kFail, Misdeed::kLostAnswer});
                break;
        }
        g_driver.rules.push_back(rule);
    }
}

bool Reported(const Record& record, int rc) {
    if (rc <= 0) return false;
    for (int i = 0; i < record.codeCount; ++i) {
        if (record.codes[i] == static_cast<unsigned long>(rc)) return true;
    }
    return record.codesLost;
}

// Whether the driver failed the call under test somewhere it needed it.
bool DriverFailed(const Context& c) {
    const Record& record = g_driver.record;
    return record.failed || record.shortReply || (c.closing && record.closeFailed);
}

void End() {
    g_driver.rules.clear();
    g_driver.injected = false;
}

// The result of a call that answers a result code.
int Check(Context& c, int rc) {
    const Record& record = g_driver.record;
    Log("%s = %d (driver calls %d%s%s%s)", c.op, rc, record.calls, record.failed ? ", failed" : "",
        record.shortReply ? ", short reply" : "", record.closeFailed ? ", close failed" : "");
    if (!LibraryCode(rc) && !Reported(record, rc)) {
        Fail("%s returned %d, which is no code of the header and none the driver gave during the call", c.op, rc);
    }
    if (rc == SLU_ERR_DRIVER_CODE_RANGE && !record.bigCode) {
        Fail("%s returned -28, but the driver gave no code of 2^31 or more", c.op);
    }
    if (rc == SLU_ERR_DRIVER_NO_CODE && !record.noCode) {
        Fail("%s returned -24, but the driver had a code for every failure", c.op);
    }
    if (rc == SLU_ERR_SHORT_REPLY && !record.shortReply) Fail("%s returned -27 without a short reply", c.op);
    if (rc == SLU_OK && DriverFailed(c)) Fail("%s returned 0 after a driver call failed during it", c.op);
    End();
    return rc;
}

// A call on a handle that is not live is refused and sends nothing.
void ExpectRefused(Context& c, SLUUnit* unit, int rc, int refused = SLU_ERR_INVALID_ARGUMENT) {
    if (rc != refused) Fail("%s on a handle that is not live (%p) returned %d", c.op, static_cast<void*>(unit), rc);
    if (g_driver.record.calls != 0) {
        Fail("%s on a handle that is not live made %d driver call(s)", c.op, g_driver.record.calls);
    }
}

// The handle a call gets: mostly a live one, sometimes null, a closed one or
// one that never came from the library. The Handle is null unless the unit
// is live.
SLUUnit* PickUnit(Context& c, Handle** handle) {
    *handle = nullptr;
    int choice = c.in.ConsumeIntegralInRange<int>(0, 15);
    if (choice == 0) return nullptr;
    if (choice == 1) {
        if (!c.closed.empty()) return c.closed[c.in.ConsumeIntegralInRange<std::size_t>(0, c.closed.size() - 1)];
        return reinterpret_cast<SLUUnit*>(c.bogus.get());
    }
    Handle& h = c.handles[c.in.ConsumeIntegralInRange<int>(0, kMaxHandles - 1)];
    if (h.unit != nullptr) *handle = &h;
    return h.unit;
}

int Hardware(int module, int slot, int reg) {
    int value = -1;
    int rc = sim::GetRegister(module, slot, reg, &value);
    if (rc != SLU_OK) Fail("the simulator's register (%d, %d, %d) gave %d", module, slot, reg, rc);
    return value;
}

// Whether a successful read on the handle must have read the hardware: the
// unit was found, and no handle of another module went out since.
bool ReadsHardware(const Handle* h) { return h != nullptr && h->up && h->module >= 0 && !g_driver.mixed; }

// ---- The calls ------------------------------------------------------------

void DoFindUSBList(Context& c) {
    bool nullList = c.in.ConsumeIntegralInRange<int>(0, 31) == 0;
    std::unique_ptr<char[]> list(new char[kListSize]);
    int count = kSentinel;
    Begin(c, "FindUSBList");
    int rc = Check(c, FindUSBList(nullList ? nullptr : list.get(), &count));
    if (nullList) {
        if (rc != SLU_ERR_INVALID_ARGUMENT) Fail("FindUSBList with a null list returned %d", rc);
        return;
    }
    // A list without its end: the names that end inside the buffer count,
    // and a list of none is no module.
    int names = g_driver.record.listNames;
    if (names == 0 && rc != SLU_ERR_NO_MODULE) Fail("FindUSBList on a list of no whole name returned %d", rc);
    if (names > 0 && rc != SLU_OK) Fail("FindUSBList on a list of %d whole names returned %d", names, rc);
    if (rc != SLU_OK) {
        if (count != kSentinel) Fail("FindUSBList failed with %d and wrote the count %d", rc, count);
        return;
    }
    int expected = names >= 0 ? names : Modules(c);
    if (count != expected) Fail("FindUSBList counted %d names of %d", count, expected);
}

void DoOpen(Context& c) {
    Handle& h = c.handles[c.in.ConsumeIntegralInRange<int>(0, kMaxHandles - 1)];
    if (h.unit != nullptr) return;
    bool attach = c.in.ConsumeIntegralInRange<int>(0, 3) == 0;
    int index = c.in.ConsumeIntegralInRange<int>(0, 7) == 0 ? AnyInt(c.in, 0, Modules(c))
                                                             : c.in.ConsumeIntegralInRange<int>(0, Modules(c) - 1);
    SLUUnit* unit = nullptr;
    int address = kSentinel;
    Begin(c, attach ? "AttachSLU" : "InitSLU");
    int rc = Check(c, attach ? AttachSLU(&unit, index, &address) : InitSLU(&unit, index, &address));
    if (rc == SLU_ERR_MODULE_IN_USE) {
        if (unit != nullptr) Fail("InitSLU refused a module in use and stored the handle %p", static_cast<void*>(unit));
        return;
    }
    if (unit == nullptr) Fail("%s(%d) returned %d and stored no handle", c.op, index, rc);
    if (std::find(c.closed.begin(), c.closed.end(), unit) != c.closed.end()) {
        Fail("%s gave the handle %p, which a closed unit had", c.op, static_cast<void*>(unit));
    }
    h.unit = unit;
    h.module = index >= 0 && index < Modules(c) ? index : -1;
    h.up = rc == SLU_OK;
    h.controlling = !attach;
    // (Unless the driver opened another module in its place.)
    if (h.up && h.module < 0 && !g_driver.mixed) {
        Fail("%s(%d) found a unit on a module that does not exist", c.op, index);
    }
}

void DoReset(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    Begin(c, "ResetSLU", true);
    int rc = Check(c, ResetSLU(unit));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (!h->controlling) {
        if (rc != SLU_ERR_READ_ONLY || g_driver.record.calls != 0) {
            Fail("ResetSLU on an attached handle returned %d after %d driver call(s)", rc, g_driver.record.calls);
        }
        return;
    }
    h->up = rc == SLU_OK;
}

void DoClose(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    Begin(c, "CloseSLU", true);
    int rc = Check(c, CloseSLU(unit));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    c.closed.push_back(h->unit);
    *h = Handle();
}

void DoUnitRead(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int which = c.in.ConsumeIntegralInRange<int>(0, 5);
    int value = kSentinel;
    int reg = 0;
    int mask = 0xFF;
    int rc = 0;
    if (which == 0) {
        Begin(c, "GetSLUInfo");
        char text[36];
        text[0] = 'x';
        rc = GetSLUInfo(unit, &value, text);
        const Record& record = g_driver.record;
        Log("GetSLUInfo = %d, %d", rc, value);
        if (rc != 0 && rc != 1) Fail("GetSLUInfo returned %d, not 0 or 1", rc);
        if (rc == 0 && DriverFailed(c)) Fail("GetSLUInfo returned 0 after a driver call failed during it");
        if (rc == 1 && (record.failed || record.shortReply) && (value != kSentinel || text[0] != 'x')) {
            Fail("GetSLUInfo's read failed and it wrote its outputs (model code %d)", value);
        }
        bool refused = h == nullptr;
        End();
        if (refused) return ExpectRefused(c, unit, rc, 1);
        if (rc == 0 && std::memchr(text, '\0', sizeof text) == nullptr) Fail("GetSLUInfo left the model text open");
        if (rc != 0 || !ReadsHardware(h)) return;
        reg = 0;
    } else {
        static const char* const kNames[] = {"", "GetSLUStatus", "GetSLUFixtureID", "GetDigitalInput", "Peek",
                                             "GetCardConfiguration"};
        int slot = 0;
        // A Peek of the unit's readable registers, or of anything.
        bool unitRegister = which == 4 && c.in.ConsumeBool();
        if (which == 4) {
            slot = unitRegister ? 0 : AnyInt(c.in, 0, kSlots);
            reg = unitRegister ? c.in.PickValueInArray({0, 2, 3, 4}) : AnyInt(c.in, 0, 40);
        } else if (which == 5) {
            slot = AnyInt(c.in, 0, kSlots);
        }
        Begin(c, kNames[which]);
        switch (which) {
            case 1: rc = GetSLUStatus(unit, &value); break;
            case 2: rc = GetSLUFixtureID(unit, &value); break;
            case 3: rc = GetDigitalInput(unit, &value); break;
            case 4: rc = Peek(unit, slot, reg, &value); break;
            default: rc = GetCardConfiguration(unit, slot, &value); break;
        }
        Check(c, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK) {
            if (value != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, value);
            return;
        }
        if (value < 0 || value > 255) Fail("%s read %d, no register value", c.op, value);
        // Only the unit's own readable registers are held against the hardware here.
        if (which == 5 || (which == 4 && !unitRegister) || !ReadsHardware(h)) return;
        if (which != 4) reg = which + 1;
        if (which == 1) mask = 1;
    }
    int held = Hardware(h->module, 0, reg) & mask;
    if (value != held) Fail("%s read %d, the unit holds %d in register %d", c.op, value, held, reg);
}

void DoUnitWrite(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int which = c.in.ConsumeIntegralInRange<int>(0, 6);
    int rc = 0;
    int out = kSentinel;
    double volts = -12345.5;
    int dac = AnyInt(c.in, 1, 2);
    switch (which) {
        case 0: {
            int slot = AnyInt(c.in, 0, kSlots);
            int reg = AnyInt(c.in, 0, 40);
            int value = AnyInt(c.in, 0, 255);
            Begin(c, "Poke");
            rc = Check(c, Poke(unit, slot, reg, value));
            break;
        }
        case 1: {
            int value = AnyInt(c.in, 0, 255);
            Begin(c, "SetDigitalOutput");
            rc = Check(c, SetDigitalOutput(unit, value));
            break;
        }
        case 2: {
            int value = AnyInt(c.in, 0, 255);
            Begin(c, "SetOpenDrainOutput");
            rc = Check(c, SetOpenDrainOutput(unit, value));
            break;
        }
        case 3: {
            double set = AnyVolts(c.in);
            Begin(c, "SetDacVoltage");
            rc = Check(c, SetDacVoltage(unit, dac, set));
            break;
        }
        case 4:
            Begin(c, "GetDigitalOutput");
            rc = Check(c, GetDigitalOutput(unit, &out));
            break;
        case 5:
            Begin(c, "GetOpenDrainOutput");
            rc = Check(c, GetOpenDrainOutput(unit, &out));
            break;
        default:
            Begin(c, "GetDacVoltage");
            rc = Check(c, GetDacVoltage(unit, dac, &volts));
            break;
    }
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (rc != SLU_OK && (out != kSentinel || volts != -12345.5)) {
        Fail("%s failed with %d and wrote its output", c.op, rc);
    }
}

void DoCardInfo(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = AnyInt(c.in, 1, kSlots);
    if (c.in.ConsumeBool()) {
        int id = kSentinel;
        char text[51];
        Begin(c, "GetSlotCardInfo");
        SLU_BOOL answered = GetSlotCardInfo(unit, slot, &id, text);
        Log("GetSlotCardInfo(%d) = %d", slot, answered);
        if (answered != 0 && DriverFailed(c)) Fail("GetSlotCardInfo answered true after its read failed");
        bool refused = h == nullptr;
        int calls = g_driver.record.calls;
        End();
        if (refused && (answered != 0 || calls != 0)) {
            Fail("GetSlotCardInfo on a handle that is not live answered %d after %d driver call(s)", answered, calls);
        }
        if (answered != 0 && std::memchr(text, '\0', sizeof text) == nullptr) {
            Fail("GetSlotCardInfo left the text open");
        }
        return;
    }
    SLUCardCapabilities caps{};
    caps.size = static_cast<int>(sizeof caps);
    Begin(c, "GetSlotCardCapabilities");
    int rc = Check(c, GetSlotCardCapabilities(unit, slot, &caps));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (g_driver.record.calls != 0) Fail("GetSlotCardCapabilities made a driver call");
}

// The card the simulated hardware holds in a slot of the handle's module.
const sim::CardModel* CardAt(const Handle* h, int slot) {
    if (h == nullptr || h->module < 0 || slot < 1 || slot > kSlots) return nullptr;
    return sim::FindCardModel(Hardware(h->module, slot, 0));
}

// A slot for a card function: mostly one of the module's that holds a card.
int PickSlot(Context& c, const Handle* h) {
    if (h != nullptr && h->module >= 0 && c.in.ConsumeIntegralInRange<int>(0, 7) != 0) {
        const sim::UnitConfig& unit = c.chassis[static_cast<std::size_t>(h->module)];
        int slots[kSlots];
        int n = 0;
        for (int s = 1; s <= kSlots; ++s) {
            if (unit.cards[s - 1] != sim::kEmptySlot) slots[n++] = s;
        }
        if (n > 0) return slots[c.in.ConsumeIntegralInRange<int>(0, n - 1)];
    }
    return AnyInt(c.in, 1, kSlots);
}

// An item of the card in the slot, or an odd one.
Item PickItem(Context& c, const sim::CardModel* model) {
    if (model != nullptr && c.in.ConsumeIntegralInRange<int>(0, 7) != 0) {
        const std::vector<Item>& items = ItemsOf(*model);
        if (!items.empty()) return items[c.in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)];
    }
    Item item{};
    item.family = c.in.PickValueInArray({Family::kSwitch, Family::kPower, Family::kAux, Family::kUut, Family::kRow,
                                         Family::kInst, Family::kBypass, Family::kControl});
    item.bus = AnyInt(c.in, 1, 4);
    item.arg = AnyInt(c.in, 1, 64);
    return item;
}

// One switch or relay set or read back, the card's current sense, or all of
// a pin card's relays opened.
void DoItem(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = PickSlot(c, h);
    unsigned s = static_cast<unsigned>(slot);
    Item item = PickItem(c, CardAt(h, slot));
    unsigned arg = static_cast<unsigned>(item.arg);
    unsigned bus = static_cast<unsigned>(item.bus);
    int which = c.in.ConsumeIntegralInRange<int>(0, 9);
    int state = AnyState(c.in);
    int out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    SLU_BOOL flags[3] = {0xA5, 0xA5, 0xA5};
    int rc = 0;
    if (which == 8) {
        bool set = c.in.ConsumeBool();
        int channel = AnyInt(c.in, 0, 24);
        Begin(c, set ? "SetLoadCardCurrentSense" : "GetLoadCardCurrentSense");
        rc = Check(c, set ? SetLoadCardCurrentSense(unit, slot, channel)
                          : GetLoadCardCurrentSense(unit, slot, &out[0]));
        if (rc != SLU_OK && out[0] != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, out[0]);
    } else if (which == 9) {
        Begin(c, "PinCardOpenAllRelay");
        rc = Check(c, PinCardOpenAllRelay(unit, s));
    } else if (which < 4) {
        switch (item.family) {
            case Family::kSwitch:
                Begin(c, "SetLoadCardSwitch");
                rc = SetLoadCardSwitch(unit, slot, item.arg, state);
                break;
            case Family::kPower:
                Begin(c, "SetLoadCardPowerSwitch");
                rc = SetLoadCardPowerSwitch(unit, slot, item.arg, state);
                break;
            case Family::kAux:
                Begin(c, "SetPinCardAuxRelay");
                rc = SetPinCardAuxRelay(unit, s, arg, state);
                break;
            case Family::kUut:
                Begin(c, "SetPinCardUutToInstBusRelay");
                rc = SetPinCardUutToInstBusRelay(unit, s, arg, state);
                break;
            case Family::kRow:
                Begin(c, "SetPinCardABusToRowRelay");
                rc = SetPinCardABusToRowRelay(unit, s, bus, arg, state);
                break;
            case Family::kInst:
                Begin(c, "SetPinCardABusToInstrumentBusRelay");
                rc = SetPinCardABusToInstrumentBusRelay(unit, s, bus, arg, state);
                break;
            case Family::kBypass:
                Begin(c, "SetPinCardProtectionBypassRelay");
                rc = SetPinCardProtectionBypassRelay(unit, s, state, item.arg == 2, item.arg == 3, item.arg == 4);
                break;
            case Family::kControl:
                Begin(c, "SetPinCardDac1Dac2GndRelay");
                rc = SetPinCardDac1Dac2GndRelay(unit, s, static_cast<SLU_BOOL>(state), item.arg == 2, item.arg == 3);
                break;
        }
        Check(c, rc);
    } else {
        switch (item.family) {
            case Family::kSwitch:
                Begin(c, "GetLoadCardSwitch");
                rc = GetLoadCardSwitch(unit, slot, item.arg, &out[0]);
                break;
            case Family::kPower:
                Begin(c, "GetLoadCardPowerSwitch");
                rc = GetLoadCardPowerSwitch(unit, slot, item.arg, &out[0]);
                break;
            case Family::kAux:
                Begin(c, "GetPinCardAuxRelay");
                rc = GetPinCardAuxRelay(unit, s, arg, &out[0]);
                break;
            case Family::kUut:
                Begin(c, "GetPinCardUutToInstBusRelay");
                rc = GetPinCardUutToInstBusRelay(unit, s, arg, &out[0]);
                break;
            case Family::kRow:
                Begin(c, "GetPinCardABusToRowRelay");
                rc = GetPinCardABusToRowRelay(unit, s, bus, arg, &out[0]);
                break;
            case Family::kInst:
                Begin(c, "GetPinCardABusToInstrumentBusRelay");
                rc = GetPinCardABusToInstrumentBusRelay(unit, s, bus, arg, &out[0]);
                break;
            case Family::kBypass:
                Begin(c, "GetPinCardProtectionBypassRelay");
                rc = GetPinCardProtectionBypassRelay(unit, s, &out[0], &out[1], &out[2], &out[3]);
                break;
            case Family::kControl:
                Begin(c, "GetPinCardDac1Dac2GndRelay");
                rc = GetPinCardDac1Dac2GndRelay(unit, s, &flags[0], &flags[1], &flags[2]);
                break;
        }
        Check(c, rc);
        if (rc != SLU_OK && (out[0] != kSentinel || out[1] != kSentinel || out[2] != kSentinel ||
                             out[3] != kSentinel || flags[0] != 0xA5 || flags[1] != 0xA5 || flags[2] != 0xA5)) {
            Fail("%s failed with %d and wrote its outputs", c.op, rc);
        }
        for (int v : out) {
            if (rc == SLU_OK && v != kSentinel && v != 0 && v != 1) Fail("%s reported %d", c.op, v);
        }
    }
    if (h == nullptr) ExpectRefused(c, unit, rc);
}

// The batch sets, with entries from the card's items and some odd ones.
void DoBatch(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = PickSlot(c, h);
    const sim::CardModel* model = CardAt(h, slot);
    int which = c.in.ConsumeIntegralInRange<int>(0, 2);
    int count = c.in.ConsumeIntegralInRange<int>(0, 12);
    SLULoadSwitchEntry switches[12];
    SLUPinRelayEntry relays[12];
    for (int i = 0; i < count; ++i) {
        Item item = PickItem(c, model);
        int state = AnyState(c.in);
        switches[i] = {item.arg, state};
        int group = SLU_PIN_GROUP_AUX;
        switch (item.family) {
            case Family::kUut: group = SLU_PIN_GROUP_UUT_TO_INST_BUS; break;
            case Family::kRow: group = SLU_PIN_GROUP_ABUS_TO_ROW; break;
            case Family::kInst: group = SLU_PIN_GROUP_ABUS_TO_INST_BUS; break;
            case Family::kBypass: group = SLU_PIN_GROUP_PROTECTION_BYPASS; break;
            default: break;
        }
        relays[i] = {group, static_cast<unsigned>(item.bus), static_cast<unsigned>(item.arg), state};
    }
    int writes = kSentinel;
    static const char* const kNames[] = {"SetLoadCardSwitches", "SetLoadCardPowerSwitches", "SetPinCardRelays"};
    Begin(c, kNames[which]);
    int rc = which == 0   ? SetLoadCardSwitches(unit, slot, switches, count, &writes)
             : which == 1 ? SetLoadCardPowerSwitches(unit, slot, switches, count, &writes)
                          : SetPinCardRelays(unit, static_cast<unsigned>(slot), relays, count, &writes);
    Check(c, rc);
    if (writes == kSentinel) Fail("%s returned %d without the writes made", c.op, rc);
    if (h == nullptr) ExpectRefused(c, unit, rc);
}

// The unit's inputs as the hardware would change them: no driver call.
void DoInputs(Context& c) {
    if (c.chassis.empty()) return;
    int module = c.in.ConsumeIntegralInRange<int>(0, Modules(c) - 1);
    int reg = c.in.PickValueInArray({2, 3, 4});
    int value = c.in.ConsumeIntegral<std::uint8_t>();
    if (sim::SetRegister(module, 0, reg, value) != SLU_OK) Fail("the simulator refused register %d of the unit", reg);
}

void DoTrace(Context& c) {
    const char* target = c.in.ConsumeBool() ? "/dev/null" : nullptr;
    int rc = SLUSetTrace(target);
    if (rc != SLU_OK) Fail("SLUSetTrace(%s) returned %d", target != nullptr ? target : "null", rc);
}

// The chassis of the fuzz input: one to three units with a few cards.
std::vector<sim::UnitConfig> Chassis(FuzzedDataProvider& in) {
    std::vector<sim::UnitConfig> units(static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(1, 3)));
    for (sim::UnitConfig& unit : units) {
        unit.modelCode = in.PickValueInArray({30, 50, 40, 30});
        unit.address = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(0, 7) : 0;
        int slots = sim::SlotCountOf(unit.modelCode);
        int cards = in.ConsumeIntegralInRange<int>(0, 5);
        for (int i = 0; i < cards; ++i) {
            int slot = in.ConsumeIntegralInRange<int>(1, slots);
            unit.cards[slot - 1] = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<std::uint8_t>()
                                                                               : in.PickValueInArray(kCardIds);
        }
    }
    return units;
}

using Op = void (*)(Context&);
const Op kOps[] = {DoFindUSBList, DoOpen,      DoOpen,  DoOpen,  DoReset,  DoClose, DoUnitRead, DoUnitRead,
                   DoUnitRead,    DoUnitWrite, DoCardInfo, DoItem, DoItem, DoItem,  DoBatch,    DoInputs,
                   DoTrace};

}  // namespace

void Run(const std::uint8_t* data, std::size_t size) {
    Context c(data, size);
    c.chassis = Chassis(c.in);
    sim::Configure(c.chassis);
    for (int i = 0; i < kMaxOps && c.in.remaining_bytes() > 0; ++i) {
        Op op = c.in.PickValueInArray(kOps);
        op(c);
    }
    // The driver behaves from here on: every handle is closed, and every
    // handle the driver gave out has been offered back to Close.
    for (Handle& h : c.handles) {
        if (h.unit == nullptr) continue;
        Begin(c, "CloseSLU", true, false);
        Check(c, CloseSLU(h.unit));
        h = Handle();
    }
    for (const auto& entry : g_driver.given) {
        int offered = g_driver.offered[entry.first];
        if (offered < entry.second) {
            Fail("the driver gave out the handle %p %d time(s), and it was offered to Close %d time(s)", entry.first,
                 entry.second, offered);
        }
    }
    SLUSetTrace(nullptr);
    g_driver.given.clear();
    g_driver.closed.clear();
    g_driver.offered.clear();
    g_driver.open.clear();
    g_driver.mixed = false;
}

}  // namespace slu::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slu::InstallClock(&slu::test::InstantClock());
    slu::InstallQuickUsb(&slu::fuzz::kMisbehaving);
    slu::fuzz::g_driver.rules.reserve(8);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    slu::fuzz::Run(data, size);
    return 0;
}
