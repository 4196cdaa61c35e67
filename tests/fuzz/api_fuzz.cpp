// Random sequences of exported calls with random arguments on a random
// simulated chassis, with random driver failures injected. Every result must
// be a code the header documents or one the driver reported; an output
// argument is written only on success; and whatever a call reports as done,
// the simulated hardware holds: after a successful Set its register agrees
// with the read-backs, after a successful bring-up every card agrees with
// them, and a successful read reports what the hardware holds.
//
// SLU_FUZZ_VERBOSE=1 in the environment prints each call as it runs.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/instant_clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/hardware_map.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"
#include "usb/backends/simulator/sim_models.h"
#include "usb/backends/simulator/simulator.h"

namespace slu::fuzz {
namespace {

constexpr int kSentinel = 0x5A5A5A5A;
constexpr SLU_BOOL kBoolSentinel = 0xA5;
constexpr double kVoltsSentinel = -12345.5;
constexpr int kMaxHandles = 3;
constexpr int kMaxOps = 96;
constexpr int kSlots = 21;

// What the simulated driver reports by itself: no such module, a handle that
// is not open, a bad argument.
constexpr int kSimulatorCodes[] = {3, 4, 5};

const char* const kUnitModels[] = {"R1900A", "R1900B", "R1950", "30", "50", "40"};
const char* const kCalls[] = {"find", "open", "close", "setting", "write", "read", "bogus", ""};

bool Verbose() {
    static const bool verbose = std::getenv("SLU_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

[[noreturn]] void Fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "api_fuzz: ");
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

// One handle that InitSLU handed out and CloseSLU has not taken back.
struct Handle {
    SLUUnit* unit = nullptr;
    int module = -1;      // the simulated module it opened, or -1
    bool up = false;      // the last bring-up returned 0
    bool refused = false; // InitSLU refused its device index
    std::set<int> stale;  // slots whose card changed under the card objects
};

struct Context {
    explicit Context(const std::uint8_t* data, std::size_t size) : in(data, size) {}

    FuzzedDataProvider in;
    Handle handles[kMaxHandles];
    std::set<long long> injectedCodes;
    bool faultArmed = false;
    bool simulated = true;
    std::string backendInUse;  // the string of the last SLUSetBackend that changed the backend
    int modules = 0;
    // Heap blocks too small for a unit, passed as handles that never came
    // from InitSLU: a library that touches one trips AddressSanitizer.
    std::unique_ptr<char[]> bogus{new char[8]()};
    std::vector<void*> closed;
    const char* op = "";
};

bool Documented(const Context& c, int rc) {
    for (int code : kLibraryCodes) {
        if (rc == code) return true;
    }
    for (int code : kSimulatorCodes) {
        if (rc == code) return true;
    }
    return rc > 0 && c.injectedCodes.count(rc) != 0;
}

// A failure rule lives for the one call after it; the checks that follow
// the call see the hardware without it.
void EndFaults(Context& c) {
    if (!c.faultArmed) return;
    SLUSimClearFailures();
    c.faultArmed = false;
}

// The result of the call under test.
int Check(Context& c, int rc) {
    if (!Documented(c, rc)) Fail("%s returned %d, which is no documented code", c.op, rc);
    EndFaults(c);
    return rc;
}

// ---- The clock ----------------------------------------------------------

// Waits return at once; the settle timer can be made to fail, as on a system
// that has none.
bool g_timerFails = false;

void InstallFuzzClock() {
    static ClockApi clock = test::InstantClock();
    static void* (*const create)() = clock.CreateTimer;
    clock.CreateTimer = []() -> void* { return g_timerFails ? nullptr : create(); };
    slu::InstallClock(&clock);
}

// ---- Arguments ------------------------------------------------------------

// A slot for the card functions: mostly one of the unit's, sometimes none.
int AnySlot(FuzzedDataProvider& in) { return AnyInt(in, 1, kSlots); }

// ---- Handles --------------------------------------------------------------

bool AnyOpen(const Context& c) {
    for (const Handle& h : c.handles) {
        if (h.unit != nullptr) return true;
    }
    return false;
}

// The handle a call gets: mostly a live one, sometimes null, one that is
// closed (its memory perhaps taken by another since) or one that never came
// from InitSLU.
// The Handle is null unless the unit is live.
SLUUnit* PickUnit(Context& c, Handle** handle) {
    *handle = nullptr;
    int choice = c.in.ConsumeIntegralInRange<int>(0, 9);
    if (choice == 0) return nullptr;
    if (choice == 1) {
        if (!c.closed.empty() && c.in.ConsumeBool()) {
            void* p = c.closed[c.in.ConsumeIntegralInRange<std::size_t>(0, c.closed.size() - 1)];
            for (Handle& h : c.handles) {
                if (h.unit == p) *handle = &h;
            }
            return static_cast<SLUUnit*>(p);
        }
        return reinterpret_cast<SLUUnit*>(c.bogus.get());
    }
    Handle& h = c.handles[c.in.ConsumeIntegralInRange<int>(0, kMaxHandles - 1)];
    if (h.unit != nullptr) *handle = &h;
    return h.unit;
}

// A call on a handle that is not live is refused with -1, or with the
// function's own failure answer.
void ExpectRefused(Context& c, SLUUnit* unit, int rc, int refused = SLU_ERR_INVALID_ARGUMENT) {
    if (rc != refused) Fail("%s on a handle that is not live (%p) returned %d", c.op, static_cast<void*>(unit), rc);
}

// ---- The hardware ---------------------------------------------------------

// A register as the simulated hardware holds it. The checks read thousands
// of them per input, so they ask the simulator itself rather than through
// SLUSimGetRegister, which DoSimRegister exercises on its own.
int Hardware(int module, int slot, int reg) {
    int value = -1;
    int rc = sim::GetRegister(module, slot, reg, &value);
    if (rc != SLU_OK) Fail("the simulator's register (%d, %d, %d) gave %d", module, slot, reg, rc);
    return value;
}

// The simulator's model of the card in a slot, when the card objects of the
// handle were made for it.
const sim::CardModel* CardAt(const Handle& h, int slot) {
    if (slot < 1 || slot > kSlots || h.stale.count(slot) != 0) return nullptr;
    return sim::FindCardModel(Hardware(h.module, slot, 0));
}

// The read-back of one item, 0 or 1; the call's result in rc.
int ReadBack(SLUUnit* unit, int slot, const Item& item, int* rc) {
    int state = kSentinel;
    int relays[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    SLU_BOOL dacGnd[3] = {kBoolSentinel, kBoolSentinel, kBoolSentinel};
    unsigned s = static_cast<unsigned>(slot);
    unsigned arg = static_cast<unsigned>(item.arg);
    unsigned bus = static_cast<unsigned>(item.bus);
    switch (item.family) {
        case Family::kSwitch:
            *rc = GetLoadCardSwitch(unit, slot, item.arg, &state);
            break;
        case Family::kPower:
            *rc = GetLoadCardPowerSwitch(unit, slot, item.arg, &state);
            break;
        case Family::kAux:
            *rc = GetPinCardAuxRelay(unit, s, arg, &state);
            break;
        case Family::kUut:
            *rc = GetPinCardUutToInstBusRelay(unit, s, arg, &state);
            break;
        case Family::kRow:
            *rc = GetPinCardABusToRowRelay(unit, s, bus, arg, &state);
            break;
        case Family::kInst:
            *rc = GetPinCardABusToInstrumentBusRelay(unit, s, bus, arg, &state);
            break;
        case Family::kBypass:
            *rc = GetPinCardProtectionBypassRelay(unit, s, &relays[0], &relays[1], &relays[2], &relays[3]);
            state = relays[item.arg - 1];
            break;
        case Family::kControl:
            *rc = GetPinCardDac1Dac2GndRelay(unit, s, &dacGnd[0], &dacGnd[1], &dacGnd[2]);
            state = dacGnd[item.arg - 1] == kBoolSentinel ? kSentinel : dacGnd[item.arg - 1];
            break;
    }
    return state;
}

const char* FamilyName(Family f) {
    switch (f) {
        case Family::kSwitch: return "switch";
        case Family::kPower: return "power";
        case Family::kAux: return "aux";
        case Family::kUut: return "uut";
        case Family::kRow: return "row";
        case Family::kInst: return "inst";
        case Family::kBypass: return "bypass";
        case Family::kControl: return "dac/gnd";
    }
    return "?";
}

// The read-back of an item agrees with its bit in the hardware; held is
// the item's register as the hardware holds it, when the caller read it
// already (-1: read it here).
void CheckItem(const Handle& h, int slot, const Item& item, const char* when, int held = -1) {
    int rc = 0;
    int state = ReadBack(h.unit, slot, item, &rc);
    if (rc != SLU_OK) {
        Fail("%s: the read-back of %s %d (bus %d) in slot %d returned %d", when, FamilyName(item.family), item.arg,
             item.bus, slot, rc);
    }
    if (held < 0) held = Hardware(h.module, slot, item.reg);
    int bit = (held & item.mask) != 0 ? 1 : 0;
    if (state != bit) {
        Fail("%s: slot %d %s %d (bus %d) reads back %d, the hardware holds %d (reg %d mask %02X)", when, slot,
             FamilyName(item.family), item.arg, item.bus, state, bit, item.reg, item.mask);
    }
}

// After a successful Set of one item: every item of its family that shares
// its register agrees with the hardware (the whole byte was written), and
// the item reads back as set.
void CheckSet(Context& c, const Handle* h, int slot, Family family, int bus, int arg, int expected) {
    if (h == nullptr || !c.simulated) return;
    const sim::CardModel* model = CardAt(*h, slot);
    if (model == nullptr) return;
    const std::vector<Item>& items = ItemsOf(*model);
    const Item* target = nullptr;
    for (const Item& item : items) {
        if (item.family == family && item.bus == bus && item.arg == arg) target = &item;
    }
    if (target == nullptr) Fail("%s succeeded for slot %d item %d (bus %d), which %s lacks", c.op, slot, arg, bus,
                                model->name);
    for (const Item& item : items) {
        if (item.family == family && item.bus == bus && item.reg == target->reg) CheckItem(*h, slot, item, c.op);
    }
    int rc = 0;
    int state = ReadBack(h->unit, slot, *target, &rc);
    if (state != expected) Fail("%s: slot %d item %d reads back %d, set %d", c.op, slot, arg, state, expected);
}

void CheckCurrentSense(const Handle& h, int slot, int expected, const char* when) {
    const sim::CardModel* model = CardAt(h, slot);
    if (model == nullptr) return;
    int channel = kSentinel;
    int rc = GetLoadCardCurrentSense(h.unit, slot, &channel);
    if (rc != SLU_OK) Fail("%s: GetLoadCardCurrentSense of slot %d returned %d", when, slot, rc);
    if (expected >= 0 && channel != expected) Fail("%s: slot %d senses %d, set %d", when, slot, channel, expected);
    // The R2401A senses channels in pairs.
    int held = Hardware(h.module, slot, 3);
    int want = model->cardId == 1 ? (channel + 1) / 2 : channel;
    if (held != want) Fail("%s: slot %d senses %d, the hardware holds %d", when, slot, channel, held);
}

bool HasBank(const sim::CardModel& model, const char* name) {
    for (int b = 0; b < model.bankCount; ++b) {
        if (std::strcmp(model.banks[b].name, name) == 0) return true;
    }
    return false;
}

// After a successful bring-up every card's read-backs are what its
// registers hold, and the DACs are at 0 V.
void CheckWholeUnit(Context& c, const Handle& h, const char* when) {
    if (!c.simulated || h.module < 0) return;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const sim::CardModel* model = CardAt(h, slot);
        if (model == nullptr) continue;
        // Each register of the card is read from the hardware once; every
        // item in it is checked against that.
        int held[256];  // by register number, a byte
        std::fill(std::begin(held), std::end(held), -1);
        for (const Item& item : ItemsOf(*model)) {
            if (held[item.reg] < 0) held[item.reg] = Hardware(h.module, slot, item.reg);
            CheckItem(h, slot, item, when, held[item.reg]);
        }
        if (HasBank(*model, "sense")) CheckCurrentSense(h, slot, -1, when);
    }
    if (Hardware(h.module, 0, 0) == 40) return;  // the Mini has no DACs
    for (int dac = 1; dac <= 2; ++dac) {
        double volts = kVoltsSentinel;
        int rc = GetDacVoltage(h.unit, dac, &volts);
        if (rc != SLU_OK || volts != 0.0) Fail("%s: GetDacVoltage(%d) gave %d, %g", when, dac, rc, volts);
        int high = Hardware(h.module, 0, dac == 1 ? 8 : 13);
        int low = Hardware(h.module, 0, dac == 1 ? 9 : 14);
        if (high != 0x20 || low != 0) Fail("%s: DAC %d holds %02X %02X, not 0 V", when, dac, high, low);
    }
}

// ---- The calls ------------------------------------------------------------

void DoFindUSBList(Context& c) {
    c.op = "FindUSBList";
    bool nullList = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    bool nullCount = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::unique_ptr<char[]> list(new char[512]);
    int count = kSentinel;
    int rc = Check(c, FindUSBList(nullList ? nullptr : list.get(), nullCount ? nullptr : &count));
    Log("FindUSBList(%s, %s) = %d", nullList ? "null" : "list", nullCount ? "null" : "&count", rc);
    if (nullList || nullCount) {
        if (rc != SLU_ERR_INVALID_ARGUMENT) Fail("FindUSBList with a null argument returned %d", rc);
        return;
    }
    if (rc != SLU_OK) {
        if (count != kSentinel) Fail("FindUSBList failed with %d and wrote the count %d", rc, count);
        return;
    }
    if (c.simulated && count != c.modules) Fail("FindUSBList counted %d modules of %d", count, c.modules);
}

void DoInitSLU(Context& c) {
    c.op = "InitSLU";
    Handle& h = c.handles[c.in.ConsumeIntegralInRange<int>(0, kMaxHandles - 1)];
    // A handle is closed before its place takes another.
    if (h.unit != nullptr) return;
    int index = AnyInt(c.in, 0, std::max(c.modules, 1));
    if (c.in.ConsumeIntegralInRange<int>(0, 15) == 0) index = c.in.PickValueInArray({-999, -1000, 9999, 10000});
    bool nullUnit = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    bool nullAddress = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    bool held = false;
    for (const Handle& other : c.handles) {
        if (other.unit != nullptr && other.up && other.module == index) held = true;
    }
    SLUUnit* unit = reinterpret_cast<SLUUnit*>(c.bogus.get());
    int address = kSentinel;
    int rc = Check(c, InitSLU(nullUnit ? nullptr : &unit, index, nullAddress ? nullptr : &address));
    Log("InitSLU(%d) = %d, unit %p, address %d", index, rc, static_cast<void*>(unit), address);
    if (nullUnit || nullAddress) {
        if (rc != SLU_ERR_INVALID_ARGUMENT) Fail("InitSLU with a null argument returned %d", rc);
        return;
    }
    if (rc == SLU_ERR_MODULE_IN_USE) {
        if (unit != nullptr) Fail("InitSLU refused a module in use and stored the handle %p", (void*)unit);
        return;
    }
    if (held && c.simulated) Fail("InitSLU opened module %d a second time: %d", index, rc);
    if (unit == nullptr || unit == reinterpret_cast<SLUUnit*>(c.bogus.get())) {
        Fail("InitSLU returned %d and stored no handle", rc);
    }
    h.unit = unit;
    h.module = c.simulated && index >= 0 && index < c.modules ? index : -1;
    h.up = rc == SLU_OK;
    h.refused = index < -999 || index > 9999;
    if (h.refused && rc != SLU_ERR_NO_MODULE) Fail("InitSLU(%d) returned %d, not -23", index, rc);
    if (h.up && h.module < 0 && c.simulated) Fail("InitSLU(%d) brought up a module that does not exist", index);
    if (h.up) CheckWholeUnit(c, h, "after InitSLU");
}

void DoResetSLU(Context& c) {
    c.op = "ResetSLU";
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int rc = Check(c, ResetSLU(unit));
    Log("ResetSLU(%p) = %d", static_cast<void*>(unit), rc);
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (h->refused && rc != SLU_ERR_NO_MODULE) Fail("ResetSLU on a refused device index returned %d", rc);
    h->up = rc == SLU_OK;
    h->stale.clear();
    if (h->up) CheckWholeUnit(c, *h, "after ResetSLU");
}

void DoCloseSLU(Context& c) {
    c.op = "CloseSLU";
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int rc = Check(c, CloseSLU(unit));
    Log("CloseSLU(%p) = %d", static_cast<void*>(unit), rc);
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    c.closed.push_back(h->unit);
    *h = Handle();
}

void DoPeekPoke(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = AnyInt(c.in, 0, kSlots);
    int reg = AnyInt(c.in, 0, 40);
    int kind = c.in.ConsumeIntegralInRange<int>(0, 2);
    if (kind == 0) {
        c.op = "Poke";
        int value = AnyInt(c.in, 0, 255);
        // A write of the unit's reset register or of a card's control
        // register changes cards behind their objects; later Sets rewrite
        // whole bytes, which is what the checks look at.
        int rc = Check(c, Poke(unit, slot, reg, value));
        Log("Poke(%d, %d, %d) = %d", slot, reg, value, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        return;
    }
    c.op = kind == 1 ? "Peek" : "GetCardConfiguration";
    bool nullValue = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int value = kSentinel;
    int* out = nullValue ? nullptr : &value;
    int rc = Check(c, kind == 1 ? Peek(unit, slot, reg, out) : GetCardConfiguration(unit, slot, out));
    Log("%s(%d, %d) = %d, %d", c.op, slot, reg, rc, value);
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (nullValue && rc != SLU_ERR_INVALID_ARGUMENT) Fail("%s with a null value returned %d", c.op, rc);
    if (rc != SLU_OK && value != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, value);
    if (rc == SLU_OK && (value < 0 || value > 255)) Fail("%s read %d, no register value", c.op, value);
    // Register 1 of a card is readable: its ready and status bits.
    if (rc == SLU_OK && kind == 2 && h->up && h->module >= 0 && slot >= 1 && slot <= kSlots &&
        sim::FindCardModel(Hardware(h->module, slot, 0)) != nullptr && value != Hardware(h->module, slot, 1)) {
        Fail("GetCardConfiguration(%d) read %d, the hardware holds %d", slot, value, Hardware(h->module, slot, 1));
    }
}

void DoUnitRead(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int which = c.in.ConsumeIntegralInRange<int>(0, 3);
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int value = kSentinel;
    int* out = nullOut ? nullptr : &value;
    int rc = 0;
    int reg = 0;
    int mask = 0xFF;
    if (which == 0) {
        c.op = "GetSLUInfo";
        std::unique_ptr<char[]> text(new char[36]);
        text[0] = 'x';
        rc = GetSLUInfo(unit, out, nullOut ? nullptr : text.get());
        EndFaults(c);
        Log("GetSLUInfo = %d, %d", rc, value);
        if (rc != 0 && rc != 1) Fail("GetSLUInfo returned %d, not 0 or 1", rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc, 1);
        if (rc == 0 && std::memchr(text.get(), '\0', 36) == nullptr) Fail("GetSLUInfo left the model text open");
        reg = 0;
        if (rc != 0) return;
    } else {
        const char* names[] = {"", "GetSLUStatus", "GetSLUFixtureID", "GetDigitalInput"};
        c.op = names[which];
        rc = Check(c, which == 1   ? GetSLUStatus(unit, out)
                      : which == 2 ? GetSLUFixtureID(unit, out)
                                   : GetDigitalInput(unit, out));
        Log("%s = %d, %d", c.op, rc, value);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (nullOut && rc != SLU_ERR_INVALID_ARGUMENT) Fail("%s with a null output returned %d", c.op, rc);
        if (rc != SLU_OK) {
            if (value != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, value);
            return;
        }
        reg = which == 1 ? 2 : which == 2 ? 3 : 4;
        mask = which == 1 ? 1 : 0xFF;
    }
    if (h->up && h->module >= 0 && c.simulated) {
        int held = Hardware(h->module, 0, reg) & mask;
        if (value != held) Fail("%s reported %d, the unit holds %d", c.op, value, held);
    }
}

void DoOutputs(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    bool openDrain = c.in.ConsumeBool();
    int reg = openDrain ? 11 : 12;
    if (c.in.ConsumeBool()) {
        c.op = openDrain ? "SetOpenDrainOutput" : "SetDigitalOutput";
        int value = AnyInt(c.in, 0, 255);
        int rc = Check(c, openDrain ? SetOpenDrainOutput(unit, value) : SetDigitalOutput(unit, value));
        Log("%s(%d) = %d", c.op, value, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK || !h->up || h->module < 0 || !c.simulated) return;
        int out = kSentinel;
        int rb = openDrain ? GetOpenDrainOutput(unit, &out) : GetDigitalOutput(unit, &out);
        int held = Hardware(h->module, 0, reg);
        if (rb != SLU_OK || out != (value & 0xFF) || held != out) {
            Fail("%s(%d) succeeded; the read-back gives %d, %d, the unit holds %d", c.op, value, rb, out, held);
        }
        return;
    }
    c.op = openDrain ? "GetOpenDrainOutput" : "GetDigitalOutput";
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int value = kSentinel;
    int rc = Check(c, openDrain ? GetOpenDrainOutput(unit, nullOut ? nullptr : &value)
                                : GetDigitalOutput(unit, nullOut ? nullptr : &value));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (nullOut && rc != SLU_ERR_INVALID_ARGUMENT) Fail("%s with a null output returned %d", c.op, rc);
    if (rc == SLU_OK && (value < 0 || value > 255)) Fail("%s reported %d", c.op, value);
}

void DoDac(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int dac = AnyInt(c.in, 1, 2);
    if (c.in.ConsumeBool()) {
        c.op = "SetDacVoltage";
        double volts = AnyVolts(c.in);
        int rc = Check(c, SetDacVoltage(unit, dac, volts));
        Log("SetDacVoltage(%d, %g) = %d", dac, volts, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (std::isnan(volts) && rc == SLU_OK) Fail("SetDacVoltage took a NaN");
        if (rc != SLU_OK || !h->up || h->module < 0 || !c.simulated) return;
        double back = kVoltsSentinel;
        int rb = GetDacVoltage(unit, dac, &back);
        double clamped = std::min(16.0, std::max(-16.0, volts));
        int high = Hardware(h->module, 0, dac == 1 ? 8 : 13);
        int low = Hardware(h->module, 0, dac == 1 ? 9 : 14);
        double held = (((high & 0x3F) << 8) | low) / 512.0 - 16.0;
        if (rb != SLU_OK || back != clamped || std::fabs(held - back) > 1.0 / 512 + 1e-12) {
            Fail("SetDacVoltage(%d, %.17g) succeeded; the read-back gives %d, %.17g, the unit holds %.17g", dac,
                 volts, rb, back, held);
        }
        return;
    }
    c.op = "GetDacVoltage";
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    double volts = kVoltsSentinel;
    int rc = Check(c, GetDacVoltage(unit, dac, nullOut ? nullptr : &volts));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (rc != SLU_OK && volts != kVoltsSentinel) Fail("GetDacVoltage failed with %d and wrote %g", rc, volts);
    if (rc == SLU_OK && !(volts >= -16.0 && volts <= 16.0)) Fail("GetDacVoltage reported %g", volts);
}

void DoSlotCardInfo(Context& c) {
    c.op = "GetSlotCardInfo";
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = AnyInt(c.in, 0, kSlots + 1);
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int id = kSentinel;
    std::unique_ptr<char[]> text(new char[51]);
    SLU_BOOL ok = GetSlotCardInfo(unit, slot, nullOut ? nullptr : &id, nullOut ? nullptr : text.get());
    EndFaults(c);
    Log("GetSlotCardInfo(%d) = %d, %d", slot, ok, id);
    if (h == nullptr && ok) Fail("GetSlotCardInfo answered true for a handle that is not live");
    if (ok && nullOut) Fail("GetSlotCardInfo answered true with null outputs");
    if (ok && std::memchr(text.get(), '\0', 51) == nullptr) Fail("GetSlotCardInfo left the description open");
}

void DoLoad(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = AnySlot(c.in);
    int which = c.in.ConsumeIntegralInRange<int>(0, 2);
    bool set = c.in.ConsumeBool();
    if (which == 2) {
        int channel = AnyInt(c.in, 0, 24);
        int value = kSentinel;
        bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
        c.op = set ? "SetLoadCardCurrentSense" : "GetLoadCardCurrentSense";
        int rc = Check(c, set ? SetLoadCardCurrentSense(unit, slot, channel)
                              : GetLoadCardCurrentSense(unit, slot, nullOut ? nullptr : &value));
        Log("%s(%d, %d) = %d", c.op, slot, channel, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (!set && rc != SLU_OK && value != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, value);
        if (set && rc == SLU_OK && c.simulated && h->module >= 0) CheckCurrentSense(*h, slot, channel, c.op);
        return;
    }
    bool power = which == 1;
    int channel = AnyInt(c.in, 0, 48);
    // Dual-load channel codes: channel * 10 + load (wrapping, for the odd ones).
    if (!power && c.in.ConsumeBool()) {
        unsigned code = static_cast<unsigned>(AnyInt(c.in, 1, 48)) * 10u + c.in.ConsumeIntegralInRange<unsigned>(0, 4);
        channel = static_cast<int>(code);
    }
    if (set) {
        c.op = power ? "SetLoadCardPowerSwitch" : "SetLoadCardSwitch";
        int state = AnyState(c.in);
        int rc = Check(c, power ? SetLoadCardPowerSwitch(unit, slot, channel, state)
                                : SetLoadCardSwitch(unit, slot, channel, state));
        Log("%s(%d, %d, %d) = %d", c.op, slot, channel, state, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK || h->module < 0) return;
        int expected = state != 0 ? 1 : 0;
        int arg = channel;
        const sim::CardModel* model = c.simulated ? CardAt(*h, slot) : nullptr;
        // The M5521A's load digits 1 and 2 choose load 1 or 2 whatever the state.
        if (model != nullptr && !power && HasBankKind(*model, BankKind::kSelector) && channel % 10 != 0) {
            expected = channel % 10 - 1;
            arg = channel / 10 * 10 + 2;
        }
        CheckSet(c, h, slot, power ? Family::kPower : Family::kSwitch, 0, arg, expected);
        return;
    }
    c.op = power ? "GetLoadCardPowerSwitch" : "GetLoadCardSwitch";
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int state = kSentinel;
    int* out = nullOut ? nullptr : &state;
    int rc = Check(c, power ? GetLoadCardPowerSwitch(unit, slot, channel, out)
                            : GetLoadCardSwitch(unit, slot, channel, out));
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (rc != SLU_OK && state != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, state);
    if (rc == SLU_OK && state != 0 && state != 1) Fail("%s reported %d", c.op, state);
}

// The relay functions of the pin cards that take a relay number.
void DoPinRelay(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    unsigned slot = AnyUnsigned(c.in, 1, kSlots);
    int which = c.in.ConsumeIntegralInRange<int>(0, 3);
    unsigned bus = which >= 2 ? AnyUnsigned(c.in, 1, 4) : 0;
    unsigned relay = AnyUnsigned(c.in, 1, 64);
    bool set = c.in.ConsumeBool();
    static const Family kFamilies[] = {Family::kAux, Family::kUut, Family::kRow, Family::kInst};
    static const char* const kSetNames[] = {"SetPinCardAuxRelay", "SetPinCardUutToInstBusRelay",
                                            "SetPinCardABusToRowRelay", "SetPinCardABusToInstrumentBusRelay"};
    static const char* const kGetNames[] = {"GetPinCardAuxRelay", "GetPinCardUutToInstBusRelay",
                                            "GetPinCardABusToRowRelay", "GetPinCardABusToInstrumentBusRelay"};
    if (set) {
        c.op = kSetNames[which];
        int close = AnyState(c.in);
        int rc = which == 0   ? SetPinCardAuxRelay(unit, slot, relay, close)
                 : which == 1 ? SetPinCardUutToInstBusRelay(unit, slot, relay, close)
                 : which == 2 ? SetPinCardABusToRowRelay(unit, slot, bus, relay, close)
                              : SetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, close);
        Check(c, rc);
        Log("%s(%u, bus %u, %u, %d) = %d", c.op, slot, bus, relay, close, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc == SLU_OK && h->module >= 0) {
            CheckSet(c, h, static_cast<int>(slot), kFamilies[which], static_cast<int>(bus), static_cast<int>(relay),
                     close != 0 ? 1 : 0);
        }
        return;
    }
    c.op = kGetNames[which];
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int state = kSentinel;
    int* out = nullOut ? nullptr : &state;
    int rc = which == 0   ? GetPinCardAuxRelay(unit, slot, relay, out)
             : which == 1 ? GetPinCardUutToInstBusRelay(unit, slot, relay, out)
             : which == 2 ? GetPinCardABusToRowRelay(unit, slot, bus, relay, out)
                          : GetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, out);
    Check(c, rc);
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (rc != SLU_OK && state != kSentinel) Fail("%s failed with %d and wrote %d", c.op, rc, state);
    if (rc == SLU_OK && state != 0 && state != 1) Fail("%s reported %d", c.op, state);
}

// Open-all, DAC1/DAC2/GND and the protection bypass relays.
void DoPinCard(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    unsigned slot = AnyUnsigned(c.in, 1, kSlots);
    int s = static_cast<int>(slot);
    int which = c.in.ConsumeIntegralInRange<int>(0, 4);
    bool nullOut = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const sim::CardModel* model = h != nullptr && h->module >= 0 && c.simulated ? CardAt(*h, s) : nullptr;
    int rc = 0;
    if (which == 0) {
        c.op = "PinCardOpenAllRelay";
        rc = Check(c, PinCardOpenAllRelay(unit, slot));
        Log("PinCardOpenAllRelay(%u) = %d", slot, rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK || model == nullptr) return;
        for (const Item& item : ItemsOf(*model)) {
            CheckItem(*h, s, item, c.op);
            int r = 0;
            if (ReadBack(unit, s, item, &r) != 0) Fail("PinCardOpenAllRelay left slot %u closed", slot);
        }
    } else if (which == 1) {
        c.op = "SetPinCardDac1Dac2GndRelay";
        SLU_BOOL v[3];
        for (SLU_BOOL& b : v) b = c.in.ConsumeBool() ? c.in.ConsumeIntegral<SLU_BOOL>() : 0;
        rc = Check(c, SetPinCardDac1Dac2GndRelay(unit, slot, v[0], v[1], v[2]));
        Log("SetPinCardDac1Dac2GndRelay(%u, %d, %d, %d) = %d", slot, v[0], v[1], v[2], rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK || model == nullptr) return;
        for (int i = 0; i < 3; ++i) CheckSet(c, h, s, Family::kControl, 0, i + 1, v[i] != 0 ? 1 : 0);
    } else if (which == 2) {
        c.op = "GetPinCardDac1Dac2GndRelay";
        SLU_BOOL v[3] = {kBoolSentinel, kBoolSentinel, kBoolSentinel};
        rc = Check(c, GetPinCardDac1Dac2GndRelay(unit, slot, nullOut ? nullptr : &v[0], &v[1], &v[2]));
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK && (v[0] != kBoolSentinel || v[1] != kBoolSentinel || v[2] != kBoolSentinel)) {
            Fail("GetPinCardDac1Dac2GndRelay failed with %d and wrote its outputs", rc);
        }
        // It reads the card's register, so it reports what the card holds
        // even after a lost write.
        if (rc == SLU_OK && model != nullptr) {
            for (const Item& item : ItemsOf(*model)) {
                if (item.family == Family::kControl) CheckItem(*h, s, item, c.op);
            }
        }
    } else if (which == 3) {
        c.op = "SetPinCardProtectionBypassRelay";
        int r[4];
        for (int& x : r) x = AnyState(c.in);
        rc = Check(c, SetPinCardProtectionBypassRelay(unit, slot, r[0], r[1], r[2], r[3]));
        Log("SetPinCardProtectionBypassRelay(%u, %d, %d, %d, %d) = %d", slot, r[0], r[1], r[2], r[3], rc);
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK || model == nullptr) return;
        for (int i = 0; i < 4; ++i) CheckSet(c, h, s, Family::kBypass, 0, i + 1, r[i] != 0 ? 1 : 0);
    } else {
        c.op = "GetPinCardProtectionBypassRelay";
        int r[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
        rc = Check(c, GetPinCardProtectionBypassRelay(unit, slot, &r[0], nullOut ? nullptr : &r[1], &r[2], &r[3]));
        if (h == nullptr) return ExpectRefused(c, unit, rc);
        if (rc != SLU_OK && (r[0] != kSentinel || r[1] != kSentinel || r[2] != kSentinel || r[3] != kSentinel)) {
            Fail("GetPinCardProtectionBypassRelay failed with %d and wrote its outputs", rc);
        }
    }
}

// The byte the read-backs of a card report for one register, from the items
// of the batch's candidates that lie in it.
int ShadowByte(SLUUnit* unit, int slot, const std::vector<Item>& items, int reg) {
    int byte = 0;
    for (const Item& item : items) {
        int rc = 0;
        if (item.reg == reg && ReadBack(unit, slot, item, &rc) == 1) byte |= item.mask;
    }
    return byte;
}

// The batch sets: a list of entries, mostly switches or relays the card in
// the slot has, some of them for one bit twice, some odd ones. Whatever the
// result, the writes are reported; a refusal made none; after a success
// every register whose read-backs the list changed was written: it holds
// what they say, each bit the last entry's state for it. (A register the
// list left as it was is not sent, so what a Poke or a lost reset left there
// stays.)
void DoBatch(Context& c) {
    Handle* h = nullptr;
    SLUUnit* unit = PickUnit(c, &h);
    int slot = AnySlot(c.in);
    int which = c.in.ConsumeIntegralInRange<int>(0, 2);
    static const char* const kNames[] = {"SetLoadCardSwitches", "SetLoadCardPowerSwitches", "SetPinCardRelays"};
    c.op = kNames[which];
    const sim::CardModel* model = h != nullptr && h->module >= 0 && c.simulated ? CardAt(*h, slot) : nullptr;
    std::vector<Item> candidates;
    if (model != nullptr) {
        for (const Item& item : ItemsOf(*model)) {
            bool load = item.family == Family::kSwitch || item.family == Family::kPower;
            bool wanted = which == 0 ? item.family == Family::kSwitch
                          : which == 1 ? item.family == Family::kPower
                                       : !load && item.family != Family::kControl;
            if (wanted) candidates.push_back(item);
        }
    }
    static const int kGroups[] = {SLU_PIN_GROUP_AUX, SLU_PIN_GROUP_UUT_TO_INST_BUS, SLU_PIN_GROUP_ABUS_TO_ROW,
                                  SLU_PIN_GROUP_ABUS_TO_INST_BUS, SLU_PIN_GROUP_PROTECTION_BYPASS};
    static const Family kGroupFamilies[] = {Family::kAux, Family::kUut, Family::kRow, Family::kInst, Family::kBypass};
    std::vector<SLULoadSwitchEntry> switches;
    std::vector<SLUPinRelayEntry> relays;
    // The item each entry names (null for an odd one) and the state it asks.
    std::vector<std::pair<const Item*, int>> named;
    int count = c.in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < count; ++i) {
        const Item* item = nullptr;
        if (!candidates.empty() && c.in.ConsumeIntegralInRange<int>(0, 7) != 0) {
            item = &candidates[c.in.ConsumeIntegralInRange<std::size_t>(0, candidates.size() - 1)];
        }
        int state = AnyState(c.in);
        int expected = state != 0 ? 1 : 0;
        Family family = which == 0 ? Family::kSwitch : Family::kPower;
        int bus = 0;
        int arg = 0;
        if (which < 2) {
            int channel = item != nullptr ? item->arg : AnyInt(c.in, 0, 490);
            // The M5521A's load digits 1 and 2 choose load 1 or 2 whatever the state.
            bool selector = which == 0 && model != nullptr && HasBankKind(*model, BankKind::kSelector) &&
                            channel > 0 && (channel % 10 == 1 || channel % 10 == 2);
            if (selector && item != nullptr && c.in.ConsumeBool()) channel -= 1;
            switches.push_back({channel, state});
            arg = selector ? channel / 10 * 10 + 2 : channel;
            if (selector) expected = channel % 10 - 1;
        } else {
            int g = c.in.ConsumeIntegralInRange<int>(0, 4);
            int group = c.in.ConsumeIntegralInRange<int>(0, 31) == 0 ? AnyInt(c.in, 0, 6) : kGroups[g];
            unsigned entryBus = AnyUnsigned(c.in, 1, 4);
            unsigned relay = AnyUnsigned(c.in, 1, 64);
            if (item != nullptr) {
                for (int k = 0; k < 5; ++k) {
                    if (kGroupFamilies[k] == item->family) group = kGroups[k];
                }
                if (item->bus != 0) entryBus = static_cast<unsigned>(item->bus);
                relay = static_cast<unsigned>(item->arg);
            }
            relays.push_back({group, entryBus, relay, state});
            family = Family::kControl;  // no such group
            for (int k = 0; k < 5; ++k) {
                if (kGroups[k] == group) family = kGroupFamilies[k];
            }
            bus = family == Family::kRow || family == Family::kInst ? static_cast<int>(entryBus) : 0;
            arg = relay <= 64u ? static_cast<int>(relay) : -1;
        }
        // The item the entry names, if the card has it.
        item = nullptr;
        for (const Item& candidate : candidates) {
            if (candidate.family == family && candidate.bus == bus && candidate.arg == arg) item = &candidate;
        }
        named.push_back({item, expected});
    }
    std::set<int> touched;
    for (const auto& entry : named) {
        if (entry.first != nullptr) touched.insert(entry.first->reg);
    }
    std::vector<std::pair<int, int>> before;  // register, the byte its read-backs report
    for (int reg : touched) before.push_back({reg, ShadowByte(unit, slot, candidates, reg)});
    bool nullEntries = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    if (c.in.ConsumeIntegralInRange<int>(0, 31) == 0) count = -count - 1;
    bool nullWrites = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    int writes = kSentinel;
    int* out = nullWrites ? nullptr : &writes;
    int rc = 0;
    if (which == 0) {
        rc = SetLoadCardSwitches(unit, slot, nullEntries ? nullptr : switches.data(), count, out);
    } else if (which == 1) {
        rc = SetLoadCardPowerSwitches(unit, slot, nullEntries ? nullptr : switches.data(), count, out);
    } else {
        rc = SetPinCardRelays(unit, static_cast<unsigned>(slot), nullEntries ? nullptr : relays.data(), count, out);
    }
    Check(c, rc);
    Log("%s(%d, %d entries%s) = %d, writes %d", c.op, slot, count, nullEntries ? ", null" : "", rc, writes);
    if (!nullWrites && writes == kSentinel) Fail("%s returned %d without the writes made", c.op, rc);
    if (h == nullptr) return ExpectRefused(c, unit, rc);
    if (count < 0 || (nullEntries && count > 0)) {
        if (rc != SLU_ERR_INVALID_ARGUMENT) Fail("%s with a bad list returned %d", c.op, rc);
    }
    if (rc < 0 && rc != SLU_ERR_DRIVER_NO_CODE && !nullWrites && writes != 0) {
        Fail("%s was refused with %d and reported %d writes", c.op, rc, writes);
    }
    if (rc != SLU_OK || model == nullptr) return;
    for (const auto& entry : named) {
        if (entry.first == nullptr) Fail("%s succeeded with an entry that slot %d's %s lacks", c.op, slot, model->name);
    }
    for (const auto& [reg, old] : before) {
        // The last entry for each bit decides it.
        int want = old;
        for (const auto& entry : named) {
            if (entry.first->reg == reg) want = entry.second != 0 ? want | entry.first->mask : want & ~entry.first->mask;
        }
        int now = ShadowByte(unit, slot, candidates, reg);
        if (now != want) Fail("%s: slot %d reg %d reads back %02X, the entries make %02X", c.op, slot, reg, now, want);
        if (want == old) continue;
        for (const Item& item : candidates) {
            if (item.reg == reg) CheckItem(*h, slot, item, c.op);
        }
    }
}

void DoInjectFault(Context& c) {
    c.op = "SLUSimFailCall";
    const char* call = c.in.PickValueInArray(kCalls);
    bool framed = std::strcmp(call, "write") == 0 || std::strcmp(call, "read") == 0;
    int slot = framed && c.in.ConsumeBool() ? AnyInt(c.in, 0, kSlots) : -1;
    int reg = framed && c.in.ConsumeBool() ? AnyInt(c.in, 0, 40) : -1;
    int code = c.in.PickValueInArray({0, 0, 1, 3, 4, 5, 7, 77, 1000, INT_MAX, -1});
    if (c.in.ConsumeIntegralInRange<int>(0, 7) == 0) code = c.in.ConsumeIntegral<int>();
    int after = c.in.ConsumeIntegralInRange<int>(0, 3) == 0 ? AnyInt(c.in, 0, 400) : c.in.ConsumeIntegralInRange(0, 8);
    int times = c.in.PickValueInArray({1, 1, 2, 5, -1, 0, -2});
    int rc = SLUSimFailCall(call, slot, reg, code, after, times);
    if (!Documented(c, rc)) Fail("SLUSimFailCall returned %d, which is no documented code", rc);
    Log("SLUSimFailCall(%s, %d, %d, %d, %d, %d) = %d", call, slot, reg, code, after, times, rc);
    if (!c.simulated) {
        if (rc != SLU_ERR_NOT_SIMULATED) Fail("SLUSimFailCall off the simulator returned %d", rc);
        return;
    }
    if (rc == SLU_OK) {
        c.injectedCodes.insert(code);
        c.faultArmed = true;
    }
}

void DoSimRegister(Context& c) {
    int module = AnyInt(c.in, 0, std::max(c.modules - 1, 0));
    int slot = AnyInt(c.in, 0, kSlots);
    if (c.in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        c.op = "SLUSimGetRegister";
        int value = kSentinel;
        int rc = Check(c, SLUSimGetRegister(module, slot, AnyInt(c.in, 0, 255), c.in.ConsumeBool() ? &value : nullptr));
        if (rc == SLU_OK && (value < 0 || value > 255)) Fail("SLUSimGetRegister gave %d", value);
        return;
    }
    c.op = "SLUSimSetRegister";
    // The unit's inputs, a card's ID, ready bits and dual-load status.
    int reg = slot == 0 ? c.in.PickValueInArray({2, 3, 4}) : c.in.PickValueInArray({0, 0, 1, 1, 3, 4, 5});
    if (c.in.ConsumeIntegralInRange<int>(0, 15) == 0) reg = AnyInt(c.in, 0, 255);
    int value = AnyInt(c.in, 0, 255);
    if (reg == 0 && slot != 0 && c.in.ConsumeBool()) value = c.in.PickValueInArray(kCardIds);
    // The model code of a unit stays what the chassis was built with.
    if (slot == 0 && reg == 0) return;
    int rc = Check(c, SLUSimSetRegister(module, slot, reg, value));
    Log("SLUSimSetRegister(%d, %d, %d, %d) = %d", module, slot, reg, value, rc);
    if (rc != SLU_OK) return;
    // Changing a card's ID or its register bits behind the library: the card
    // objects of that slot no longer stand for the hardware.
    if (slot != 0 && reg != 1) {
        for (Handle& h : c.handles) {
            if (h.module == module) h.stale.insert(slot);
        }
    }
}

void DoDescribe(Context& c) {
    c.op = "SLUSimDescribe";
    int module = c.in.ConsumeBool() ? -1 : AnyInt(c.in, 0, c.modules);
    int slot = c.in.ConsumeBool() ? -1 : AnyInt(c.in, 0, kSlots);
    int size = c.in.ConsumeIntegralInRange<int>(0, 3) == 0 ? AnyInt(c.in, -1, 2) : c.in.ConsumeIntegralInRange(1, 8192);
    // The buffer is exactly size bytes, so that a text cut too late trips
    // AddressSanitizer; but for a size beyond any text the simulator makes
    // (32 modules of 21 slots stay under 40 KiB) it holds kDescribeRoom, as a
    // buffer of up to 2 GiB would cost a mapping and its shadow at every call.
    constexpr int kDescribeRoom = 64 * 1024;
    std::size_t room = static_cast<std::size_t>(std::min(std::max(size, 1), kDescribeRoom));
    std::unique_ptr<char[]> text(new char[room]);
    int rc = Check(c, SLUSimDescribe(module, slot, c.in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : text.get(),
                                     size));
    if (rc == SLU_OK && std::memchr(text.get(), '\0', room) == nullptr) {
        Fail("SLUSimDescribe(%d, %d, size %d) left the text open", module, slot, size);
    }
}

// The chassis string of the fuzz input: one to three units with chosen cards.
std::string Chassis(FuzzedDataProvider& in, int* modules) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        *modules = 1;
        return "sim";
    }
    *modules = in.ConsumeIntegralInRange<int>(1, 3);
    std::string backendString = "sim:";
    for (int m = 0; m < *modules; ++m) {
        if (m != 0) backendString += ";";
        std::string model = in.ConsumeIntegralInRange<int>(0, 15) == 0
                                ? std::to_string(in.ConsumeIntegral<std::uint8_t>())
                                : std::string(in.PickValueInArray(kUnitModels));
        backendString += model;
        int slots = model == "R1950" || model == "40" ? 6 : kSlots;
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            backendString += "@" + std::to_string(in.ConsumeIntegralInRange(0, 7));
        }
        bool given[kSlots] = {};
        int cards = in.ConsumeIntegralInRange<int>(0, 8);
        for (int i = 0; i < cards; ++i) {
            int slot = in.ConsumeIntegralInRange<int>(1, slots);
            int id = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<std::uint8_t>()
                                                                 : in.PickValueInArray(kCardIds);
            if (given[slot - 1]) continue;
            given[slot - 1] = true;
            backendString += "," + std::to_string(slot) + "=" + std::to_string(id);
        }
    }
    return backendString;
}

void DoBackend(Context& c) {
    c.op = "SLUSetBackend";
    int choice = c.in.ConsumeIntegralInRange<int>(0, 7);
    int modules = 0;
    std::string backendString = choice < 4   ? Chassis(c.in, &modules)
                                : choice < 6 ? c.in.ConsumeRandomLengthString(64)
                                : choice < 7 ? std::string("quickusb:/nonexistent/libquickusb.so")
                                             : c.backendInUse;
    bool open = AnyOpen(c);
    bool same = backendString == c.backendInUse;
    int rc = Check(c, SLUSetBackend(backendString.c_str()));
    Log("SLUSetBackend(\"%s\") = %d", backendString.c_str(), rc);
    // With a unit open the string in use is the choice made already, and
    // any other string that parses is refused as in use.
    if (open && same && rc != SLU_OK) {
        Fail("SLUSetBackend of the string in use (\"%s\") returned %d", backendString.c_str(), rc);
    }
    if (open && !same && rc == SLU_OK) Fail("SLUSetBackend(\"%s\") succeeded with a unit open", backendString.c_str());
    if (open && !same && choice < 4 && rc != SLU_ERR_BACKEND_IN_USE) {
        Fail("SLUSetBackend(\"%s\") with a unit open returned %d", backendString.c_str(), rc);
    }
    if (!open && (choice < 4 || same) && rc != SLU_OK) {
        Fail("SLUSetBackend(\"%s\") returned %d", backendString.c_str(), rc);
    }
    // Nothing changes while a unit is open: the chassis keeps what its units did to it.
    if (rc != SLU_OK || open) return;
    c.backendInUse = backendString;
    c.simulated = backendString.rfind("sim", 0) == 0;
    if (choice >= 4 || modules == 0) {
        // A string of the fuzzer's own, or the one in use again: count what it made.
        char list[512];
        int count = 0;
        c.modules = c.simulated && FindUSBList(list, &count) == SLU_OK ? count : 0;
    } else {
        c.modules = c.simulated ? modules : 0;
    }
    c.faultArmed = false;
}

void DoMisc(Context& c) {
    switch (c.in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            c.op = "SLUErrorText";
            int code = c.in.ConsumeBool() ? c.in.PickValueInArray(kLibraryCodes) : c.in.ConsumeIntegral<int>();
            const char* text = SLUErrorText(code);
            if (text == nullptr || std::strlen(text) == 0) Fail("SLUErrorText(%d) gave no text", code);
            const char* name = SLUErrorName(code);
            if (name == nullptr || std::strlen(name) == 0) Fail("SLUErrorName(%d) gave no name", code);
            std::string kept = text;
            SLUErrorText(c.in.ConsumeIntegral<int>());
            if (kept != text) Fail("SLUErrorText(%d) gave a text that a later call changed", code);
            break;
        }
        case 1: {
            c.op = "SLUSetTrace";
            const char* target = c.in.PickValueInArray({"/dev/null", "", "/nonexistent/dir/trace.log"});
            int rc = Check(c, SLUSetTrace(c.in.ConsumeBool() ? nullptr : target));
            Log("SLUSetTrace(%s) = %d", target, rc);
            break;
        }
        case 2: {
            c.op = "SLUGetBackendInfo";
            int size = c.in.ConsumeIntegralInRange<int>(1, 4096);
            std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(size)]);
            int rc = Check(c, SLUGetBackendInfo(text.get(), size));
            if (rc != SLU_OK || std::memchr(text.get(), '\0', static_cast<std::size_t>(size)) == nullptr) {
                Fail("SLUGetBackendInfo(size %d) gave %d", size, rc);
            }
            break;
        }
        case 3:
            c.op = "SLUSimClearFailures";
            Check(c, SLUSimClearFailures());
            c.faultArmed = false;
            break;
        default:
            c.op = "SLUVersion";
            if (SLUVersion() == nullptr) Fail("SLUVersion gave null");
            break;
    }
}

// An attached handle beside whatever else is open: it may read, and every
// call that would write or answer from the library's shadows gives
// SLU_ERR_READ_ONLY; nothing it does, its close included, changes a register
// of the simulated hardware.
void DoAttached(Context& c) {
    c.op = "AttachSLU";
    int index = AnyInt(c.in, 0, std::max(c.modules, 1));
    SLUUnit* unit = nullptr;
    int address = kSentinel;
    int rc = Check(c, AttachSLU(&unit, index, &address));
    Log("AttachSLU(%d) = %d, unit %p, address %d", index, rc, static_cast<void*>(unit), address);
    if (unit == nullptr) Fail("AttachSLU returned %d and stored no handle", rc);
    int module = c.simulated && index >= 0 && index < c.modules ? index : -1;
    constexpr int kRegs = 48;
    std::vector<int> before;
    if (module >= 0) {
        for (int slot = 0; slot <= kSlots; ++slot) {
            for (int reg = 0; reg < kRegs; ++reg) before.push_back(Hardware(module, slot, reg));
        }
    }
    int calls = c.in.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < calls && rc == SLU_OK; ++i) {
        int value = kSentinel;
        int slot = AnySlot(c.in);
        unsigned pinSlot = AnyUnsigned(c.in, 1, kSlots);
        int got;
        int writes = kSentinel;
        const SLULoadSwitchEntry entries[] = {{AnyInt(c.in, 1, 48), 1}, {AnyInt(c.in, 1, 48), 0}};
        switch (c.in.ConsumeIntegralInRange<int>(0, 14)) {
            case 0: c.op = "SetDigitalOutput"; got = SetDigitalOutput(unit, AnyInt(c.in, 0, 255)); break;
            case 1: c.op = "SetOpenDrainOutput"; got = SetOpenDrainOutput(unit, AnyInt(c.in, 0, 255)); break;
            case 2: c.op = "SetDacVoltage"; got = SetDacVoltage(unit, AnyInt(c.in, 1, 2), AnyVolts(c.in)); break;
            case 3: c.op = "SetLoadCardSwitch"; got = SetLoadCardSwitch(unit, slot, AnyInt(c.in, 1, 48), AnyState(c.in)); break;
            case 4: c.op = "SetLoadCardPowerSwitch"; got = SetLoadCardPowerSwitch(unit, slot, AnyInt(c.in, 1, 48), AnyState(c.in)); break;
            case 5: c.op = "SetLoadCardCurrentSense"; got = SetLoadCardCurrentSense(unit, slot, AnyInt(c.in, 0, 48)); break;
            case 6: c.op = "PinCardOpenAllRelay"; got = PinCardOpenAllRelay(unit, pinSlot); break;
            case 7: c.op = "SetPinCardAuxRelay"; got = SetPinCardAuxRelay(unit, pinSlot, AnyUnsigned(c.in, 1, 64), AnyState(c.in)); break;
            case 8: c.op = "Poke"; got = Poke(unit, AnyInt(c.in, 0, kSlots), AnyInt(c.in, 0, 255), AnyInt(c.in, 0, 255)); break;
            case 9: c.op = "ResetSLU"; got = ResetSLU(unit); break;
            case 10: c.op = "GetDigitalOutput"; got = GetDigitalOutput(unit, &value); break;
            case 11: c.op = "GetLoadCardSwitch"; got = GetLoadCardSwitch(unit, slot, AnyInt(c.in, 1, 48), &value); break;
            case 12: c.op = "GetPinCardAuxRelay"; got = GetPinCardAuxRelay(unit, pinSlot, AnyUnsigned(c.in, 1, 64), &value); break;
            case 13: c.op = "SetLoadCardSwitches"; got = SetLoadCardSwitches(unit, slot, entries, 2, &writes); break;
            default: {
                // A read of the hardware answers what the hardware holds.
                c.op = "Peek";
                int where = slot < 0 ? slot : slot % (kSlots + 1);
                int reg = where == 0 ? c.in.PickValueInArray({0, 2, 3, 4}) : c.in.ConsumeIntegralInRange<int>(0, 1);
                got = Check(c, Peek(unit, where, reg, &value));
                if (got == SLU_OK && module >= 0 && where >= 0 && value != Hardware(module, where, reg)) {
                    Fail("Peek(%d, %d) on an attached handle read %d, the hardware holds %d", where, reg, value,
                         Hardware(module, where, reg));
                }
                if (got != SLU_OK && value != kSentinel) Fail("Peek failed with %d and wrote %d", got, value);
                continue;
            }
        }
        Check(c, got);
        Log("%s on an attached handle = %d", c.op, got);
        if (got != SLU_ERR_READ_ONLY) Fail("%s on an attached handle returned %d, not -25", c.op, got);
        if (value != kSentinel) Fail("%s on an attached handle wrote %d", c.op, value);
        if (writes != kSentinel && writes != 0) Fail("%s on an attached handle reported %d writes", c.op, writes);
    }
    c.op = "CloseSLU";
    Check(c, CloseSLU(unit));
    if (module >= 0) {
        std::size_t at = 0;
        for (int slot = 0; slot <= kSlots; ++slot) {
            for (int reg = 0; reg < kRegs; ++reg, ++at) {
                if (Hardware(module, slot, reg) != before[at]) {
                    Fail("an attached handle changed slot %d register %d of module %d", slot, reg, module);
                }
            }
        }
    }
}

using Op = void (*)(Context&);
const Op kOps[] = {DoFindUSBList, DoInitSLU,   DoInitSLU,    DoResetSLU,    DoCloseSLU, DoPeekPoke,
                   DoUnitRead,    DoOutputs,   DoDac,        DoSlotCardInfo, DoLoad,     DoLoad,
                   DoLoad,        DoPinRelay,  DoPinRelay,   DoPinRelay,    DoPinCard,  DoPinCard,
                   DoBatch,       DoBatch,
                   DoInjectFault, DoInjectFault, DoSimRegister, DoDescribe,  DoBackend,  DoMisc,
                   DoAttached};

}  // namespace

void Run(const std::uint8_t* data, std::size_t size) {
    Context c(data, size);
    g_timerFails = c.in.ConsumeIntegralInRange<int>(0, 15) == 0;
    c.backendInUse = Chassis(c.in, &c.modules);
    int rc = SLUSetBackend(c.backendInUse.c_str());
    Log("SLUSetBackend(\"%s\") = %d", c.backendInUse.c_str(), rc);
    if (rc != SLU_OK) Fail("SLUSetBackend(\"%s\") returned %d", c.backendInUse.c_str(), rc);
    for (int i = 0; i < kMaxOps && c.in.remaining_bytes() > 0; ++i) {
        Op op = c.in.PickValueInArray(kOps);
        op(c);
        if (op != DoInjectFault) EndFaults(c);
    }
    SLUSimClearFailures();
    for (Handle& h : c.handles) {
        if (h.unit == nullptr) continue;
        c.op = "CloseSLU";
        Check(c, CloseSLU(h.unit));
        h = Handle();
    }
    SLUSetTrace(nullptr);
    // Every input ends on the same small chassis, so that what the library
    // keeps between calls (the chassis and its module settings, the backend
    // string) is made and freed in equal numbers by each input: libFuzzer
    // runs an input again under the leak checker whenever its allocations
    // and frees do not pair up.
    SLUSetBackend("sim:R1950");
    g_timerFails = false;
}

}  // namespace slu::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slu::fuzz::InstallFuzzClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    slu::fuzz::Run(data, size);
    return 0;
}
