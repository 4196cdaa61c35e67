/*
 * Routes the plain function pointers of the driver and clock tables to one live object each,
 * through g_usb and g_clock, which the constructors set and the destructors clear. Driver calls
 * other than the last-error query pass through Finish, which consults the failure rules and logs
 * the outcome. A read that may succeed is answered from the queued replies first, then from the
 * register map, using the frame kept from the last write. The clock functions append to whatever
 * log the FakeClock was given, which is how both share one sequence.
 */
#include "fakes/recording_fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usb/backend.h"

namespace slu::test {
namespace {

RecordingQuickUsb* g_usb = nullptr;
FakeClock* g_clock = nullptr;

std::string Hex(const std::uint8_t* bytes, int n) {
    std::string out;
    char buf[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buf;
    }
    return out;
}

// The address byte as the unit decodes it, worked out here on its own so
// that the fakes do not share the library's arithmetic.
std::uint8_t Address(int unitAddress, int slot) {
    // The unit address takes the top three bits and the slot the low five: unit 1, slot 3 gives
    // 0x23.
    return static_cast<std::uint8_t>((static_cast<unsigned>(unitAddress) << 5) | static_cast<unsigned>(slot));
}

std::string FrameEvent(std::uint8_t command, int unitAddress, int slot, int reg, std::uint8_t value) {
    std::uint8_t frame[8] = {command, Address(unitAddress, slot), static_cast<std::uint8_t>(reg), value,
                             0xFF,    0xFF,                       0xFF,                            0xFF};
    return "write " + Hex(frame, 8);
}

// Logs a call and reports whether the script makes it fail.
int Finish(const std::string& text, const Call& call) {
    // Asking the rules has side effects: it uses up skip and times counts and sets lastError, so
    // it must happen exactly once per call.
    bool fail = g_usb->Failing(call);
    g_usb->log.push_back(fail ? text + " FAIL" : text);
    return fail ? 0 : 1;
}

int FakeFind(char* names, unsigned long length) {
    int ok = Finish("find " + std::to_string(length), {"find", nullptr, nullptr});
    if (ok) {
        // Clearing the whole buffer first leaves zeros after a list shorter than the buffer; a
        // longer list is cut at length.
        std::memset(names, 0, length);
        std::memcpy(names, g_usb->moduleList.data(), std::min<size_t>(length, g_usb->moduleList.size()));
    }
    return ok;
}

int FakeOpen(void** handle, const char* name) {
    int ok = Finish(std::string("open ") + name, {"open", nullptr, nullptr});
    // Spent only on opens that the rules let through; the log shows an ordinary successful open
    // while *handle stays untouched.
    if (ok && g_usb->opensWithoutHandle > 0) {
        --g_usb->opensWithoutHandle;
        return ok;
    }
    if (ok) *handle = g_usb;
    return ok;
}

int FakeClose(void* handle) {
    // Recorded before the rules are asked, so a close that fails still leaves its handle here.
    g_usb->closedHandles.push_back(handle);
    return Finish("close", {"close", nullptr, nullptr});
}

int FakeSetting(void*, unsigned short setting, unsigned short value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "setting %u %04X", setting, value);
    return Finish(buf, {"setting", nullptr, nullptr});
}

int FakeWrite(void*, unsigned char* data, unsigned long length) {
    // Kept even when the write then fails, so a later read is matched and answered by this frame.
    // The copy needs 8 readable bytes whatever length says.
    std::memcpy(g_usb->lastFrame, data, 8);
    return Finish("write " + Hex(data, static_cast<int>(length)), {"write", data, nullptr});
}

int FakeRead(void*, unsigned char* data, unsigned long* length) {
    int ok = Finish("read", {"read", nullptr, g_usb->lastFrame});
    if (ok) return g_usb->Reply(data, length);
    return ok;
}

int FakeLastError(unsigned long* code) {
    *code = g_usb->lastError;
    // Reading the code does not clear it: it stays until another rule fires or a test assigns it.
    g_usb->log.push_back("lasterror " + std::to_string(g_usb->lastError));
    return 1;
}

const QuickUsbApi kRecording = {FakeFind, FakeOpen, FakeClose, FakeSetting, FakeWrite, FakeRead, FakeLastError};

void ClockSleep(unsigned ms) { g_clock->log.push_back("sleep " + std::to_string(ms)); }

bool ClockCaps(unsigned* minPeriod, unsigned* maxPeriod) {
    if (g_clock->capsFail) return false;
    *minPeriod = g_clock->minPeriod;
    *maxPeriod = g_clock->maxPeriod;
    return true;
}

void ClockBegin(unsigned ms) {
    ++g_clock->openPeriods;
    g_clock->log.push_back("begin " + std::to_string(ms));
}

void ClockEnd(unsigned ms) {
    --g_clock->openPeriods;
    g_clock->log.push_back("end " + std::to_string(ms));
}

void* ClockCreate() {
    if (g_clock->createFailures > 0) {
        --g_clock->createFailures;
        g_clock->log.push_back("timer FAIL");
        return nullptr;
    }
    ++g_clock->openTimers;
    g_clock->log.push_back("timer");
    return g_clock;
}

bool ClockSet(void*, std::int64_t due) {
    // Stored before the failure check, so a refused arm also replaces the due time. A successful
    // arm logs nothing itself; its time shows up in the wait event.
    g_clock->armedDue = due;
    if (g_clock->setFailures > 0) {
        --g_clock->setFailures;
        g_clock->log.push_back("settimer FAIL");
        return false;
    }
    return true;
}

// Due times are negative when relative, so the sign is flipped: -170000 is logged as "wait
// 170000".
void ClockWait(void*) { g_clock->log.push_back(WaitEvent(-g_clock->armedDue)); }

void ClockClose(void*) {
    --g_clock->openTimers;
    g_clock->log.push_back("closetimer");
}

const ClockApi kFakeClock = {ClockSleep, ClockCaps, ClockBegin, ClockEnd, ClockCreate, ClockSet, ClockWait, ClockClose};

}  // namespace

RecordingQuickUsb::RecordingQuickUsb() {
    // Set before the table is installed, so no call through the table finds a null pointer; the
    // destructor undoes the two in reverse. Only one instance can be live at a time.
    g_usb = this;
    InstallQuickUsb(&kRecording);
}

RecordingQuickUsb::~RecordingQuickUsb() {
    InstallQuickUsb(nullptr);
    g_usb = nullptr;
}

const QuickUsbApi& RecordingQuickUsb::Table() const { return kRecording; }

void RecordingQuickUsb::SetRegister(int unitAddress, int slot, int reg, int value) {
    // The key uses the same two bytes that a read frame carries at positions 1 and 2, so Reply can
    // look it up directly.
    registers[{Address(unitAddress, slot), reg & 0xFF}] = value;
}

void RecordingQuickUsb::QueueReply(std::vector<std::uint8_t> bytes) { replies.push_back(std::move(bytes)); }

void RecordingQuickUsb::SetModuleList(std::string bytes) { moduleList = std::move(bytes); }

void RecordingQuickUsb::Fail(const std::string& name, unsigned long code, int skip, int times) {
    rules.push_back({[name](const Call& call) { return call.name == name; }, code, skip, times});
}

void RecordingQuickUsb::FailWhen(std::function<bool(const Call&)> match, unsigned long code, int times) {
    rules.push_back({std::move(match), code, 0, times});
}

void RecordingQuickUsb::FailRead(int unitAddress, int slot, int reg, unsigned long code, int times) {
    std::uint8_t address = Address(unitAddress, slot);
    auto r = static_cast<std::uint8_t>(reg);
    FailWhen(
        [address, r](const Call& call) {
            return call.name == "write" && call.frame[0] == 0x0B && call.frame[1] == address && call.frame[2] == r;
        },
        code, times);
}

// Rules are tried in the order they were added, and the first one ready to fire ends the search,
// so later rules do not count that call. With skip 2 and times 1, two matching calls pass, the
// third fails and the rule is then spent; a negative times never runs out.
bool RecordingQuickUsb::Failing(const Call& call) {
    for (Rule& rule : rules) {
        if (rule.times == 0 || !rule.match(call)) continue;
        if (rule.skip > 0) {
            // A rule still skipping does not shield the call: later rules may yet fail it.
            --rule.skip;
            continue;
        }
        if (rule.times > 0) --rule.times;
        lastError = rule.code;
        return true;
    }
    return false;
}

int RecordingQuickUsb::Reply(std::uint8_t* data, unsigned long* length) {
    if (!replies.empty()) {
        std::vector<std::uint8_t> reply = std::move(replies.front());
        replies.pop_front();
        // An empty reply is a successful read of length 0; the check avoids handing memcpy a
        // possibly null pointer.
        if (!reply.empty()) std::memcpy(data, reply.data(), std::min<size_t>(reply.size(), *length));
        *length = static_cast<unsigned long>(reply.size());
        return 1;
    }
    std::uint8_t reply[8] = {0x0B, lastFrame[1], lastFrame[2], 0xFF, 0, 0, 0, 0};
    // Answers for the last frame written, whatever its command byte was. The value goes in byte 3,
    // cut to its low 8 bits.
    auto it = registers.find({lastFrame[1], lastFrame[2]});
    if (it != registers.end()) reply[3] = static_cast<std::uint8_t>(it->second);
    std::memcpy(data, reply, 8);
    *length = 8;
    return 1;
}

// Holds a reference to the log, so the events must outlive the clock; Rig ensures this by
// declaring usb before clock.
FakeClock::FakeClock(Events& events) : log(events) {
    g_clock = this;
    InstallClock(&kFakeClock);
}

FakeClock::~FakeClock() {
    InstallClock(nullptr);
    g_clock = nullptr;
}

std::string WriteEvent(int unitAddress, int slot, int reg, int value) {
    return FrameEvent(0x0A, unitAddress, slot, reg, static_cast<std::uint8_t>(value));
}

// Byte 3 carries no value in a read, so it is 0xFF like the padding: unit 1, slot 3, register 4
// gives "write 0B 23 04 FF FF FF FF FF".
std::string ReadEvent(int unitAddress, int slot, int reg) { return FrameEvent(0x0B, unitAddress, slot, reg, 0xFF); }

std::string WaitEvent(long long ticks) { return "wait " + std::to_string(ticks); }

Events Only(const Events& events, std::initializer_list<const char*> names) {
    Events out;
    for (const std::string& event : events) {
        // An event without a space, such as "read", is taken whole, since substr accepts npos as
        // its length. Comparing whole words keeps "timer" from matching "settimer FAIL".
        std::string first = event.substr(0, event.find(' '));
        for (const char* name : names) {
            if (first == name) {
                out.push_back(event);
                // Stops a name listed twice from adding the event twice.
                break;
            }
        }
    }
    return out;
}

std::string Dump(const Events& events) {
    std::string out;
    for (const std::string& event : events) out += "\n  " + event;
    return out;
}

}  // namespace slu::test
