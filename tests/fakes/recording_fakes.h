// Recording stand-ins for the driver table and the clock. Both write into one
// ordered event log, so a test can assert "write 0x10 to register 4, then
// wait 170000 ticks" as one sequence; waits are recorded, never slept.
//
// Event texts:
//   find 512 | open QUSB-0 | close | setting 9 FFFE | write 0A 03 04 10 FF FF FF FF
//   read | lasterror 3 | sleep 10 | begin 1 | end 1 | timer | wait 170000 | closetimer
// A call that the script makes fail carries " FAIL".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "usb/quickusb.h"

namespace slu::test {

using Events = std::vector<std::string>;

// What a scripted failure is matched against.
struct Call {
    std::string name;               // find, open, close, setting, write, read
    const std::uint8_t* frame;      // write: the 8 bytes; else null
    const std::uint8_t* lastFrame;  // read: the frame written before it
};

class RecordingQuickUsb {
public:
    // Installs itself as the process's driver table until destroyed.
    RecordingQuickUsb();
    ~RecordingQuickUsb();
    RecordingQuickUsb(const RecordingQuickUsb&) = delete;
    RecordingQuickUsb& operator=(const RecordingQuickUsb&) = delete;

    Events log;
    const QuickUsbApi& Table() const;

    // Register contents answered to read frames, keyed by address byte and
    // register; anything not set reads 0xFF (as nothing answering).
    void SetRegister(int unitAddress, int slot, int reg, int value);
    // Answers the next read with these bytes (a reply shorter than 8 bytes
    // fills only its length).
    void QueueReply(std::vector<std::uint8_t> bytes);
    // What FindModules puts in the buffer (up to 512 bytes, given as is).
    void SetModuleList(std::string bytes);

    // Makes calls fail with a last-error code. The rule lets `skip` matching
    // calls through, then fails `times` of them (-1: all).
    void Fail(const std::string& name, unsigned long code, int skip = 0, int times = 1);
    void FailWhen(std::function<bool(const Call&)> match, unsigned long code, int times = 1);
    // Fails the frame that reads register reg of slot at unitAddress (the
    // write of that frame).
    void FailRead(int unitAddress, int slot, int reg, unsigned long code, int times = 1);

    // Last-error code reported when no rule set one.
    unsigned long lastError = 0;
    // The next opens succeed without writing a handle, as a misbehaving
    // driver may.
    int opensWithoutHandle = 0;
    // The handle each close was given, in order.
    std::vector<void*> closedHandles;

    // Internals, used by the table's functions.
    struct Rule {
        std::function<bool(const Call&)> match;
        unsigned long code;
        int skip;
        int times;
    };
    bool Failing(const Call& call);
    int Reply(std::uint8_t* data, unsigned long* length);
    std::map<std::pair<int, int>, int> registers;
    std::deque<std::vector<std::uint8_t>> replies;
    std::vector<Rule> rules;
    std::string moduleList;
    std::uint8_t lastFrame[8] = {};
};

class FakeClock {
public:
    // Installs itself as the process's clock until destroyed.
    explicit FakeClock(Events& log);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Events& log;
    bool capsFail = false;
    unsigned minPeriod = 1;
    unsigned maxPeriod = 1000000;
    int createFailures = 0;  // the next n timers cannot be created
    int setFailures = 0;     // the next n timers cannot be armed
    int openTimers = 0;      // created and not yet closed
    int openPeriods = 0;     // begun and not yet ended
    std::int64_t armedDue = 0;
};

// One event log with both fakes installed.
struct Rig {
    RecordingQuickUsb usb;
    FakeClock clock{usb.log};
};

// Frame texts at a unit address.
std::string WriteEvent(int unitAddress, int slot, int reg, int value);
std::string ReadEvent(int unitAddress, int slot, int reg);
std::string WaitEvent(long long ticks);

// The events whose first word is one of names, in order.
Events Only(const Events& events, std::initializer_list<const char*> names);

// Readable dump for failure messages.
std::string Dump(const Events& events);

}  // namespace slu::test
