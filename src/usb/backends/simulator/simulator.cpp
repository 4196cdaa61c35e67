/*
 * Simulates a chassis of QuickUSB units behind the same function table that a real driver fills,
 * and offers a second, direct view of the hardware for tests and display. A write goes from
 * SimWrite through Decode to a unit or card register; a read frame only prepares a reply, which a
 * later SimRead hands out, so the write must come first. Both views work on one global state under
 * one mutex, and HardwareScope wraps calls that touch registers so that a chassis file can be
 * shared between processes. Fault rules are consulted inside the table calls to make chosen calls
 * fail or replies come up short. Configure replaces the whole chassis and with it the open handles
 * and the fault rules.
 */
#include "usb/backends/simulator/simulator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "result_code.h"
#include "usb/backends/simulator/sim_file.h"
#include "usb/backends/simulator/sim_models.h"
#include "usb/register_frame.h"

namespace slu::sim {
namespace {

// Unit registers (slot 0).
constexpr int kModelRegister = 0;
constexpr int kStatusRegister = 2;
constexpr int kFixtureRegister = 3;
constexpr int kInputRegister = 4;
// Each DAC's low byte must follow directly after its high byte, since DacVolts is given only the
// high register and reads the next one.
constexpr int kDac1High = 8;
constexpr int kDac1Low = 9;
constexpr int kResetRegister = 10;
constexpr int kOpenDrainRegister = 11;
constexpr int kOutputRegister = 12;
constexpr int kDac2High = 13;
constexpr int kDac2Low = 14;
// The code of 0 V, which the DACs hold from power-on and after a reset.
constexpr std::uint8_t kDacZeroHigh = 0x20;
// Together the two bytes form code 0x2000, which is 8192, and DacVolts turns that into 8192 / 512
// - 16 = 0 V.
constexpr std::uint8_t kDacZeroLow = 0x00;
constexpr std::uint8_t kStatusOk = 0x01;

// Card registers.
constexpr int kCardIdRegister = 0;
constexpr int kReadyRegister = 1;
constexpr int kControlRegister = 2;
// These values have an effect only in the control register of a card whose model has the matching
// clear rule; otherwise they are stored like any other byte.
constexpr std::uint8_t kOpenAllValue = 0x20;
constexpr std::uint8_t kClearLoadsValue = 0xFF;

// One simulated unit. Row 0 of regs is the unit itself and row n is the card in slot n. The array
// has room for the largest chassis, so a unit with fewer slots leaves its upper rows marked as
// empty.
struct Module {
    int modelCode = 0;
    int address = 0;
    int slotCount = kSlotCount;
    std::uint8_t regs[kSlotCount + 1][kRegisterCount];
    // Settings written through SimSetting, by number. They are not part of FileModule, so they
    // stay in this process and are lost when the module is powered on again.
    std::map<unsigned, unsigned> settings;
    // The unit's answer to the last read frame it decoded.
    std::uint8_t reply[kFrameSize];
    // Once a read frame has been decoded, this and the next two fields let read faults be matched
    // by slot and register. Before that SimRead matches with -1 and -1, which only rules without a
    // slot or register accept.
    bool replyPending = false;
    int replySlot = -1;
    int replyReg = -1;
};

// All that the simulator shares between threads. Access it only with g_mutex held; the helpers
// below take no lock themselves and rely on their callers for it.
struct State {
    std::vector<Module> modules;
    std::map<std::uintptr_t, int> handles;  // open handle -> module index
    // Starts at 1, so a null handle is never a valid one. Configure does not set it back, so a
    // handle kept from an earlier chassis is refused instead of reaching a new module.
    std::uintptr_t nextHandle = 1;
    std::vector<Fault> faults;
    // The file that holds the hardware, when the backend string names one;
    // the registers above are then a copy, read from it under its lock at
    // the start of each call and written back when the call changed them.
    CSimFile file;
    // Set by whatever alters a register, and read by HardwareScope to decide on the write back.
    // New code that changes registers must set it, or the change is overwritten by the next load
    // from the file.
    bool changed = false;
};

// Not recursive: a function that holds it must not call another that locks it, such as ModuleCount
// or the Configure overload without a path.
std::mutex g_mutex;
State g_state;

// The file: a header, then each module's hardware, as it stands.
constexpr char kFileMagic[16] = "libslu sim v1\n";
// Has to keep its layout, 32 bytes with the modules directly after it. The magic is compared over
// all 16 bytes, including the zeros behind the text.
struct FileHeader {
    char magic[16];
    std::uint32_t moduleCount;
    std::uint32_t moduleBytes;
    std::uint32_t reserved[2];
};
// Written to disk as raw bytes, hence the fixed-width fields. Its size is recorded in the header,
// so a change in size makes TakeFile refuse files written before it.
struct FileModule {
    std::int32_t modelCode;
    std::int32_t address;
    std::int32_t slotCount;
    std::int32_t reserved;
    std::uint8_t regs[kSlotCount + 1][kRegisterCount];
};
constexpr std::int64_t kFileHeaderBytes = sizeof(FileHeader);

// Replaces only the registers; handles, settings and pending replies belong to this process. The
// data goes through a separate buffer, so a failed read leaves the modules as they were. The
// number of modules must already match the file.
bool LoadModules(CSimFile& file, std::vector<Module>& modules) {
    std::vector<FileModule> stored(modules.size());
    if (!file.ReadAt(kFileHeaderBytes, stored.data(), stored.size() * sizeof(FileModule))) return false;
    for (size_t i = 0; i < modules.size(); ++i) std::memcpy(modules[i].regs, stored[i].regs, sizeof stored[i].regs);
    return true;
}

bool StoreModules(CSimFile& file, const std::vector<Module>& modules) {
    std::vector<FileModule> stored(modules.size());
    for (size_t i = 0; i < modules.size(); ++i) {
        FileModule& out = stored[i];
        // Zeroes the reserved field too, so that no indeterminate bytes reach the file.
        out = FileModule{};
        out.modelCode = modules[i].modelCode;
        out.address = modules[i].address;
        out.slotCount = modules[i].slotCount;
        std::memcpy(out.regs, modules[i].regs, sizeof out.regs);
    }
    // One write, so that a process killed in it leaves the old registers or
    // the new ones.
    return file.WriteAt(kFileHeaderBytes, stored.data(), stored.size() * sizeof(FileModule));
}

// Holds the file's lock for a call and brings the registers in from the
// file; writes them back at the end when the call changed them. Taken under
// g_mutex. Without a file it does nothing.
class HardwareScope {
public:
    HardwareScope() : m_file(g_state.file.IsOpen()) {
        if (!m_file) return;
        m_locked = g_state.file.Lock();
        LoadModules(g_state.file, g_state.modules);
        // Cleared after the load, so that only writes made in this call count. A flag left over
        // from a time without a file would otherwise cause a needless write.
        g_state.changed = false;
    }
    ~HardwareScope() {
        if (!m_file) return;
        // The write has to come before the unlock; otherwise another process could load the old
        // registers in between and later write them back over this change.
        if (g_state.changed) StoreModules(g_state.file, g_state.modules);
        g_state.changed = false;
        if (m_locked) g_state.file.Unlock();
    }
    // A copy would store and unlock a second time when it is destroyed.
    HardwareScope(const HardwareScope&) = delete;
    HardwareScope& operator=(const HardwareScope&) = delete;

private:
    bool m_file;
    bool m_locked = false;
};
// GetLastError reports the failure of this thread's last failed call, so that
// two threads on two simulated units do not see each other's codes.
thread_local unsigned long t_lastError = 0;

// Returns 0, the failure result of the table's calls, so that a call can record its code and leave
// in one statement.
int Fail(unsigned long code) {
    t_lastError = code;
    return 0;
}

// SimFind lists these names and SimOpen compares against them, so both must build them here. The
// index counts from 0: the first module is QUSB-0.
std::string ModuleName(int index) { return "QUSB-" + std::to_string(index); }

// False for slot 0 and for slots the unit does not have. The range is tested first because slot is
// also the row index into regs.
bool CardPresent(const Module& module, int slot) {
    return slot >= 1 && slot <= module.slotCount && module.regs[slot][kCardIdRegister] != kEmptySlot;
}

// A card ID without a model counts as ready through bit 0, so an unknown card can still be
// simulated.
std::uint8_t ReadyMaskOf(int cardId) {
    const CardModel* model = FindCardModel(cardId);
    return model != nullptr ? model->readyMask : 0x01;
}

// An empty slot is filled with 0xFF throughout, as floating lines would read. A present card
// starts with zeros apart from its ID and its ready bits, so whatever was written to it before is
// gone.
void PowerOnCard(Module& module, int slot, int cardId) {
    std::uint8_t* regs = module.regs[slot];
    if (cardId == kEmptySlot) {
        std::memset(regs, 0xFF, kRegisterCount);
        return;
    }
    std::memset(regs, 0, kRegisterCount);
    regs[kCardIdRegister] = static_cast<std::uint8_t>(cardId);
    regs[kReadyRegister] = ReadyMaskOf(cardId);
}

void ResetDacs(Module& module) {
    module.regs[0][kDac1High] = kDacZeroHigh;
    module.regs[0][kDac1Low] = kDacZeroLow;
    module.regs[0][kDac2High] = kDacZeroHigh;
    module.regs[0][kDac2Low] = kDacZeroLow;
}

// Puts a module, new or reused, into its power-on state.
void PowerOn(Module& module, const UnitConfig& config) {
    // The assignment also drops the settings and the reply state of the unit that used this
    // storage before.
    module = Module();
    module.modelCode = config.modelCode;
    module.address = config.address;
    module.slotCount = SlotCountOf(config.modelCode);
    std::memset(module.regs, 0, sizeof module.regs);
    std::memset(module.reply, 0xFF, sizeof module.reply);
    module.regs[0][kModelRegister] = static_cast<std::uint8_t>(config.modelCode);
    module.regs[0][kStatusRegister] = kStatusOk;
    ResetDacs(module);
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        // Only the low byte of a configured ID is kept, since the ID lives in an 8-bit register.
        // Slots beyond the model's count are marked empty whatever the configuration says.
        int id = slot <= module.slotCount ? config.cards[slot - 1] & 0xFF : kEmptySlot;
        PowerOnCard(module, slot, id);
    }
}

// The unit reset puts the DACs back to 0 V and every card to its power-on
// state; the digital and open-drain outputs keep what they drive.
void ResetUnit(Module& module) {
    ResetDacs(module);
    for (int slot = 1; slot <= module.slotCount; ++slot) {
        // The ID is passed by value, so it survives the clearing of the row it was read from.
        if (CardPresent(module, slot)) PowerOnCard(module, slot, module.regs[slot][kCardIdRegister]);
    }
}

void WriteUnitRegister(Module& module, int reg, std::uint8_t value) {
    // The model code, status, fixture ID and digital input are inputs.
    if (reg == kModelRegister || reg == kStatusRegister || reg == kFixtureRegister || reg == kInputRegister) return;
    module.regs[0][reg] = value;
    g_state.changed = true;
    // The value is stored before the reset runs, and ResetUnit does not touch this register, so it
    // keeps the value that triggered the reset. Writing 0 resets nothing.
    if (reg == kResetRegister && value != 0) ResetUnit(module);
}

// Handles a frame's write to a card. A write to an empty slot or to a read-only register is
// dropped without an error, because a write frame has no answer that could report one.
void WriteCardRegister(Module& module, int slot, int reg, std::uint8_t value) {
    if (!CardPresent(module, slot)) return;
    // The card ID and the ready register are the card's own.
    if (reg == kCardIdRegister || reg == kReadyRegister) return;
    std::uint8_t* regs = module.regs[slot];
    regs[reg] = value;
    g_state.changed = true;
    if (reg != kControlRegister) return;
    const CardModel* model = FindCardModel(regs[kCardIdRegister]);
    if (model == nullptr) return;
    // The value must match exactly and so must the card's rule: 0x20 opens the relays of a card
    // with the open-all rule but is plain data on a card that clears its loads on 0xFF, and the
    // other way round.
    bool clear = (model->clearRule == ClearRule::kOpenAllOn0x20 && value == kOpenAllValue) ||
                 (model->clearRule == ClearRule::kClearLoadsOn0xFF && value == kClearLoadsValue);
    if (!clear) return;
    // Both ends of the range are included.
    for (int r = model->clearFirst; r <= model->clearLast; ++r) regs[r] = 0;
}

// The direct view: unlike FrameRead it also shows registers that a read frame answers with 0xFF.
// Slots the unit lacks read 0xFF here as well.
int HardwareRead(const Module& module, int slot, int reg) {
    if (slot < 0 || slot > module.slotCount) return 0xFF;
    return module.regs[slot][reg];
}

// What a read frame gets back. Only the registers the hardware drives onto
// the bus answer; the write-only output, switch and relay registers read
// 0xFF, so that nobody comes to rely on reading back what they wrote.
bool ReadableByFrame(const Module& module, int slot, int reg) {
    if (slot == 0) {
        return reg == kModelRegister || reg == kStatusRegister || reg == kFixtureRegister || reg == kInputRegister;
    }
    if (reg == kCardIdRegister || reg == kReadyRegister) return true;
    const CardModel* model = FindCardModel(module.regs[slot][kCardIdRegister]);
    // Bit n of the readable mask stands for register n, so 0x30 would allow registers 4 and 5. The
    // test for reg below 32 must come before the shift, because shifting a 32-bit value by 32 or
    // more is undefined.
    return model != nullptr && reg < 32 && (model->readable & (1u << reg)) != 0;
}

int FrameRead(const Module& module, int slot, int reg) {
    if (slot < 0 || slot > module.slotCount || !ReadableByFrame(module, slot, reg)) return 0xFF;
    return module.regs[slot][reg];
}

// The unit decodes one 8-byte frame.
void Decode(Module& module, const std::uint8_t* frame) {
    // The second byte packs the unit address into its top three bits and the slot into the low
    // five. For example, 0x43 is address 2, slot 3.
    int address = frame[1] >> 5;
    int slot = frame[1] & 0x1F;
    int reg = frame[2];
    bool mine = address == module.address;
    if (frame[0] == kWriteCommand) {
        // A frame for another address or a slot this unit lacks is ignored, yet SimWrite still
        // reports success, since the transfer itself worked.
        if (!mine || slot > module.slotCount) return;
        if (slot == 0) {
            WriteUnitRegister(module, reg, frame[3]);
        } else {
            WriteCardRegister(module, slot, reg, frame[3]);
        }
    } else if (frame[0] == kReadCommand) {
        // Nobody answers for an absent unit: the lines float high.
        int value = mine ? FrameRead(module, slot, reg) : 0xFF;
        // The reply echoes the command, address byte and register, with the value in byte 3. It is
        // prepared even when the address is not this unit's, so the caller then reads a
        // well-formed reply with the value 0xFF.
        std::uint8_t reply[kFrameSize] = {
            kReadCommand, frame[1], frame[2], static_cast<std::uint8_t>(value), 0, 0, 0, 0};
        std::memcpy(module.reply, reply, kFrameSize);
        module.replyPending = true;
        module.replySlot = slot;
        module.replyReg = reg;
    }
}

// The first rule that matches and still has failures left decides; it is
// used up by one.
Fault* Matching(Call call, int slot, int reg) {
    for (Fault& fault : g_state.faults) {
        if (fault.times == 0 || fault.call != call) continue;
        if (fault.slot >= 0 && fault.slot != slot) continue;
        if (fault.reg >= 0 && fault.reg != reg) continue;
        // A rule still waiting lets the call pass but counts it, and later rules may still decide.
        // With after = 2 and times = 1, two matching calls go through, the third fails and the
        // rule is then spent.
        if (fault.after > 0) {
            --fault.after;
            continue;
        }
        // A negative count is never reduced, so times = -1 fails without end.
        if (fault.times > 0) --fault.times;
        return &fault;
    }
    return nullptr;
}

// The table calls ask this before they check their arguments, so a rule can fire, or count down,
// even on a call that would have failed anyway.
bool Injected(Call call, int slot, int reg) {
    Fault* fault = Matching(call, slot, reg);
    if (fault == nullptr) return false;
    t_lastError = fault->code;
    return true;
}

// Returns null for an unknown or closed handle. The pointer leads into the modules vector, so it
// must not be kept beyond the lock: Configure may resize or replace that vector.
Module* ModuleOf(void* handle) {
    auto it = g_state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_state.handles.end()) return nullptr;
    return &g_state.modules[static_cast<size_t>(it->second)];
}

// The table's calls never throw into the library.
template <typename Body>
int Safe(Body body) noexcept {
    try {
        // The mutex is taken before the file's lock and released after it, because locals are
        // destroyed in reverse order. The registers are therefore stored before another thread can
        // get in.
        std::lock_guard<std::mutex> lock(g_mutex);
        HardwareScope hardware;
        return body();
    } catch (...) {
        return Fail(kErrorBadArgument);
    }
}

// Fills names with a list of zero-terminated names closed by one more zero. Two modules give
// QUSB-0 and QUSB-1 at 7 bytes each plus the final zero, 15 bytes in all; a shorter buffer is
// refused, not filled in part.
int SimFind(char* names, unsigned long length) {
    return Safe([&] {
        if (Injected(Call::kFind, -1, -1)) return 0;
        if (names == nullptr) return Fail(kErrorBadArgument);
        // Leaves an empty string behind for the failures below, when there is room for one.
        if (length > 0) names[0] = '\0';
        if (g_state.modules.empty()) return Fail(kErrorNoModule);
        std::string list;
        for (size_t i = 0; i < g_state.modules.size(); ++i) {
            list += ModuleName(static_cast<int>(i));
            list += '\0';
        }
        list += '\0';
        if (list.size() > length) return Fail(kErrorBadArgument);
        std::memcpy(names, list.data(), list.size());
        return 1;
    });
}

int SimOpen(void** handle, const char* name) {
    return Safe([&] {
        if (Injected(Call::kOpen, -1, -1)) return 0;
        if (handle == nullptr || name == nullptr) return Fail(kErrorBadArgument);
        for (size_t i = 0; i < g_state.modules.size(); ++i) {
            if (ModuleName(static_cast<int>(i)) != name) continue;
            // A fresh number for each open, so one module can be open several times and each
            // handle is closed on its own.
            std::uintptr_t id = g_state.nextHandle++;
            g_state.handles[id] = static_cast<int>(i);
            *handle = reinterpret_cast<void*>(id);
            return 1;
        }
        return Fail(kErrorNoModule);
    });
}

int SimClose(void* handle) {
    return Safe([&] {
        if (Injected(Call::kClose, -1, -1)) return 0;
        // Closing the same handle twice fails the second time, because the first close removed the
        // entry.
        if (g_state.handles.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) return Fail(kErrorBadHandle);
        return 1;
    });
}

int SimSetting(void* handle, unsigned short setting, unsigned short value) {
    return Safe([&] {
        if (Injected(Call::kSetting, -1, -1)) return 0;
        Module* module = ModuleOf(handle);
        if (module == nullptr) return Fail(kErrorBadHandle);
        module->settings[setting] = value;
        return 1;
    });
}

int SimWrite(void* handle, unsigned char* data, unsigned long length) {
    return Safe([&] {
        // The fault lookup looks into the frame before its length has been checked, so slot and
        // register are taken only when the first three bytes exist. Otherwise only rules without a
        // slot or register can match.
        bool framed = data != nullptr && length >= 3;
        if (Injected(Call::kWrite, framed ? data[1] & 0x1F : -1, framed ? data[2] : -1)) return 0;
        Module* module = ModuleOf(handle);
        if (module == nullptr) return Fail(kErrorBadHandle);
        if (data == nullptr || length != kFrameSize) return Fail(kErrorBadArgument);
        Decode(*module, data);
        return 1;
    });
}

int SimRead(void* handle, unsigned char* data, unsigned long* length) {
    return Safe([&] {
        Module* module = ModuleOf(handle);
        bool pending = module != nullptr && module->replyPending;
        // The slot and register come from the last read frame decoded by this module, as SimRead
        // itself is given neither.
        if (Injected(Call::kRead, pending ? module->replySlot : -1, pending ? module->replyReg : -1)) return 0;
        if (module == nullptr) return Fail(kErrorBadHandle);
        if (data == nullptr || length == nullptr) return Fail(kErrorBadArgument);
        // The length is the buffer's size on the way in and the number of bytes delivered on the
        // way out. A smaller buffer gets the start of the reply, not an error.
        unsigned long n = std::min<unsigned long>(*length, kFrameSize);
        // A reply cut short, as a misbehaving module or driver gives it.
        if (Fault* shortened = Matching(Call::kShortRead, pending ? module->replySlot : -1,
                                        pending ? module->replyReg : -1)) {
            // For this kind of rule the code is a byte count, not an error: code 3 turns a reply
            // of 8 bytes into 3. The call still reports success, and the last error is not
            // changed.
            n = std::min<unsigned long>(n, shortened->code);
        }
        // Before a read frame has been decoded the reply holds 0xFF in all its bytes, and that is
        // what the caller gets.
        std::memcpy(data, module->reply, n);
        *length = n;
        return 1;
    });
}

// Needs neither the mutex nor the file, since the code belongs to the calling thread. Successful
// calls do not clear it, so it means something only right after a failure.
int SimLastError(unsigned long* code) {
    if (code == nullptr) return 0;
    *code = t_lastError;
    return 1;
}

// Filled by position, so the order must follow the members of QuickUsbApi.
const QuickUsbApi kSimulated = {SimFind, SimOpen, SimClose, SimSetting, SimWrite, SimRead, SimLastError};

// Checks module and slot for the hardware-view calls.
int Locate(int module, int slot, Module** out) {
    if (module < 0 || module >= static_cast<int>(g_state.modules.size())) return kNoModule;
    // Checks against the largest chassis, not this unit's own slot count. A slot the unit lacks
    // passes here, and the callers answer for it themselves, for instance with 0xFF in
    // HardwareRead.
    if (slot < 0 || slot > kSlotCount) return kBadSlot;
    *out = &g_state.modules[static_cast<size_t>(module)];
    return kOk;
}

// ---- The hardware view as text ----

#if defined(__GNUC__)
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
// Text beyond 255 characters is cut off by the buffer, so longer output is put together from
// several calls.
std::string Format(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string UnitName(int modelCode) {
    const UnitModel* unit = FindUnitModel(modelCode);
    if (unit != nullptr) return Format("%s (model %d)", unit->name, modelCode);
    return Format("unknown unit model %d", modelCode);
}

std::string CardName(int cardId) {
    const CardModel* card = FindCardModel(cardId);
    if (card != nullptr) return Format("%s %s card (ID %d)", card->name, card->family, cardId);
    return Format("card ID %d (no model)", cardId);
}

std::string SlotSummary(const Module& module, int slot) {
    // Tested before CardPresent, which is also false for such a slot and would make it look merely
    // empty.
    if (slot > module.slotCount) return "none (the unit has no such slot)";
    if (!CardPresent(module, slot)) return "empty";
    return CardName(module.regs[slot][kCardIdRegister]);
}

std::string ModuleSummary(const Module& module, int index) {
    int handles = 0;
    for (const auto& entry : g_state.handles) handles += entry.second == index ? 1 : 0;
    std::string text = Format("%s: %s at unit address %d, %d open handle%s\n", ModuleName(index).c_str(),
                              UnitName(module.modelCode).c_str(), module.address, handles, handles == 1 ? "" : "s");
    for (int slot = 1; slot <= module.slotCount; ++slot) {
        text += Format("  slot %2d: %s\n", slot, SlotSummary(module, slot).c_str());
    }
    return text;
}

std::string RegisterRange(int first, int count) {
    // The last register is included: first 8 and count 2 give regs 8-9.
    return count == 1 ? Format("reg %d", first) : Format("regs %d-%d", first, first + count - 1);
}

// Lists the set bits under the names a user knows them by. Bit k counts through the bank from the
// lowest bit of its first register, so k = 8 is bit 0 of the second one.
std::string SetBits(const Bank& bank, const std::uint8_t* regs) {
    std::string list;
    int bits = bank.registerCount * 8;
    for (int k = 0; k < bits; ++k) {
        if (((regs[bank.firstRegister + k / 8] >> (k % 8)) & 1u) == 0) continue;
        std::string name;
        switch (bank.style) {
            case BankStyle::kBits: {
                int count = bank.bitCount > 0 ? bank.bitCount : bits;
                // Bits outside the bank's window are left out and the rest are numbered from 1.
                // With an offset of 4 and a count of 12, bits 4 to 15 become 1 to 12. A count of 0
                // stands for all the bits of the registers.
                if (k < bank.bitOffset || k >= bank.bitOffset + count) continue;
                name = std::to_string(k - bank.bitOffset + 1);
                break;
            }
            case BankStyle::kChannelLoad:
                // Channel and load both count from 1: with four loads per channel, bit 5 is shown
                // as 2.2.
                name = Format("%d.%d", k / bank.perChannel + 1, k % bank.perChannel + 1);
                break;
            case BankStyle::kChannelPair:
                // Each bit stands for two neighbouring channels, so bit 3 is shown as 7+8.
                name = Format("%d+%d", 2 * k + 1, 2 * k + 2);
                break;
            default:
                break;
        }
        if (!list.empty()) list += ' ';
        list += name;
    }
    return list.empty() ? "none" : list;
}

std::string BankLine(const Bank& bank, const std::uint8_t* regs, bool relays) {
    std::string bytes;
    for (int i = 0; i < bank.registerCount; ++i) {
        bytes += Format(i == 0 ? "%02X" : " %02X", regs[bank.firstRegister + i]);
    }
    std::string line = Format("  %-18s %-10s %s", bank.name,
                              RegisterRange(bank.firstRegister, bank.registerCount).c_str(), bytes.c_str());
    // Value and control banks return before SetBits, which has no names for their bits.
    if (bank.style == BankStyle::kValue) return line + "\n";
    if (bank.style == BankStyle::kControl) {
        std::uint8_t v = regs[bank.firstRegister];
        // Bits 1 to 3 are the three switches; a value of 0x06 gives GND closed, DAC1 closed, DAC2
        // open.
        auto state = [&](int bit) { return ((v >> bit) & 1u) != 0 ? "closed" : "open"; };
        return line + Format("  GND %s, DAC1 %s, DAC2 %s\n", state(1), state(2), state(3));
    }
    return line + (relays ? "  closed: " : "  on: ") + SetBits(bank, regs) + "\n";
}

// Only the low six bits of the high byte count, which makes a 14-bit code in steps of 1/512 V,
// from -16 V to just under +16 V. Bytes 2A 00 are code 10752, and 10752 / 512 - 16 = 5 V.
double DacVolts(const std::uint8_t* unit, int high) {
    unsigned code = ((unit[high] & 0x3Fu) << 8) | unit[high + 1];
    return code / 512.0 - 16.0;
}

std::string UnitView(const Module& module, int index) {
    const std::uint8_t* r = module.regs[0];
    std::string text = Format("%s slot 0: %s at unit address %d\n", ModuleName(index).c_str(),
                              UnitName(module.modelCode).c_str(), module.address);
    text += Format("  model code         reg 0      %02X (%u)\n", r[kModelRegister], r[kModelRegister]);
    text += Format("  status             reg 2      %02X\n", r[kStatusRegister]);
    text += Format("  fixture ID         reg 3      %02X (%u)\n", r[kFixtureRegister], r[kFixtureRegister]);
    text += Format("  digital input      reg 4      %02X\n", r[kInputRegister]);
    text += Format("  DAC 1              regs 8-9   %02X %02X  %.3f V\n", r[kDac1High], r[kDac1Low],
                   DacVolts(r, kDac1High));
    text += Format("  reset              reg 10     %02X\n", r[kResetRegister]);
    text += Format("  open-drain output  reg 11     %02X\n", r[kOpenDrainRegister]);
    text += Format("  digital output     reg 12     %02X\n", r[kOutputRegister]);
    text += Format("  DAC 2              regs 13-14 %02X %02X  %.3f V\n", r[kDac2High], r[kDac2Low],
                   DacVolts(r, kDac2High));
    return text;
}

std::string CardView(const Module& module, int index, int slot) {
    std::string head = Format("%s slot %d: ", ModuleName(index).c_str(), slot);
    if (!CardPresent(module, slot)) return head + SlotSummary(module, slot) + " (reads FF)\n";
    const std::uint8_t* regs = module.regs[slot];
    int id = regs[kCardIdRegister];
    std::string text = head + CardName(id) + "\n";
    std::uint8_t readyMask = ReadyMaskOf(id);
    text += Format("  %-18s %-10s %02X  %s\n", "ready", "reg 1", regs[kReadyRegister],
                   (regs[kReadyRegister] & readyMask) != 0 ? "ready" : "not ready");
    // Registers 0 and 1 are shown by the lines above; the remaining entries start as false.
    bool covered[kRegisterCount] = {true, true};
    const CardModel* model = FindCardModel(id);
    if (model != nullptr) {
        // The clear rule also picks the wording: cards with the open-all rule list closed relays,
        // the others list what is on.
        bool relays = model->clearRule == ClearRule::kOpenAllOn0x20;
        for (int i = 0; i < model->bankCount; ++i) {
            const Bank& bank = model->banks[i];
            // Marked before the skip below, so that a bank shown elsewhere does not turn up again
            // among the other registers.
            for (int r = 0; r < bank.registerCount; ++r) covered[bank.firstRegister + r] = true;
            // The dual-load cards' ready register is shown above.
            if (bank.firstRegister == kReadyRegister) continue;
            text += BankLine(bank, regs, relays);
        }
    }
    // Whatever else was written, so that nothing the card holds is hidden.
    std::string others;
    for (int reg = 2; reg < kRegisterCount; ++reg) {
        if (!covered[reg] && regs[reg] != 0) others += Format(" %d=%02X", reg, regs[reg]);
    }
    if (!others.empty()) text += "  other registers:" + others + "\n";
    return text;
}

std::string SettingsLine(const Module& module) {
    std::string text = "  settings:";
    if (module.settings.empty()) return text + " none written\n";
    // The map keeps the settings sorted by number, so the text does not depend on the order they
    // were written in.
    for (const auto& entry : module.settings) text += Format(" %u=0x%04X", entry.first, entry.second);
    return text + "\n";
}

}  // namespace

UnitConfig::UnitConfig() {
    // A unit starts without cards, so a configuration needs to name only the slots it fills.
    for (int& card : cards) card = kEmptySlot;
}

UnitConfig DefaultUnit() {
    // Worked out once: the models do not change, and "sim" is chosen again
    // and again by test programs (the fuzz targets, thousands of times).
    static const UnitConfig kDefault = [] {
        UnitConfig unit;
        std::vector<int> cards = OneCardOfEachModel();
        // Stops at the last slot if there are more models than slots; if there are fewer, the
        // remaining slots stay empty.
        for (size_t i = 0; i < cards.size() && i < kSlotCount; ++i) unit.cards[i] = cards[i];
        return unit;
    }();
    return kDefault;
}

// The modules are powered on in the storage of the ones they replace, so
// that a test which configures a chassis for every case costs no allocation
// beyond the first (a module holds its registers inline, some 6 KiB).
void Configure(const std::vector<UnitConfig>& units) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With the file closed, HardwareScope does nothing, and the registers in memory are the only
    // ones.
    g_state.file.Close();
    g_state.modules.resize(units.size());
    for (size_t i = 0; i < units.size(); ++i) PowerOn(g_state.modules[i], units[i]);
    // The handles hold module indexes, which could otherwise lead to a different unit or past the
    // end of a smaller chassis.
    g_state.handles.clear();
    g_state.faults.clear();
}

namespace {

// Reads the chassis a file holds into *modules, or creates the file with
// units at their power-on state when it is empty. Under the file's lock.
bool TakeFile(CSimFile& file, const std::vector<UnitConfig>& units, std::vector<Module>* modules,
              std::string* reason) {
    std::int64_t size = file.Size();
    if (size < 0) {
        *reason = "its size cannot be read";
        return false;
    }
    // An empty file counts as new. Only here are the given units used; a file that already holds a
    // chassis keeps its own, whatever the backend string lists.
    if (size == 0) {
        modules->resize(units.size());
        for (size_t i = 0; i < units.size(); ++i) PowerOn((*modules)[i], units[i]);
        FileHeader header{};
        std::memcpy(header.magic, kFileMagic, sizeof header.magic);
        header.moduleCount = static_cast<std::uint32_t>(units.size());
        header.moduleBytes = sizeof(FileModule);
        if (!file.WriteAt(0, &header, sizeof header) || !StoreModules(file, *modules)) {
            *reason = "it cannot be written";
            return false;
        }
        return true;
    }
    FileHeader header{};
    if (size < kFileHeaderBytes || !file.ReadAt(0, &header, sizeof header) ||
        std::memcmp(header.magic, kFileMagic, sizeof header.magic) != 0) {
        *reason = "it holds no simulated chassis";
        return false;
    }
    // The count is limited before it sizes a buffer, and the file must have exactly the header
    // plus that many modules, so a file with missing or extra bytes is refused.
    if (header.moduleBytes != sizeof(FileModule) || header.moduleCount > static_cast<std::uint32_t>(kMaxUnits) ||
        size != kFileHeaderBytes + static_cast<std::int64_t>(header.moduleCount) * header.moduleBytes) {
        *reason = "its chassis is cut short or of another layout";
        return false;
    }
    std::vector<FileModule> stored(header.moduleCount);
    if (!file.ReadAt(kFileHeaderBytes, stored.data(), stored.size() * sizeof(FileModule))) {
        *reason = "it cannot be read";
        return false;
    }
    modules->resize(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const FileModule& in = stored[i];
        // The address must fit the three bits a frame has for it, and the model code one register.
        // The slot count must agree with the model because it bounds the row index into regs.
        if (in.modelCode < 0 || in.modelCode > 255 || in.address < 0 || in.address > 7 ||
            in.slotCount != SlotCountOf(in.modelCode)) {
            *reason = "module " + std::to_string(i) + " of its chassis is not a unit";
            return false;
        }
        Module& module = (*modules)[i];
        // Starts from a fresh module, so no reply is pending and no settings are carried over;
        // only the registers and the identity come from the file.
        module = Module();
        module.modelCode = in.modelCode;
        module.address = in.address;
        module.slotCount = in.slotCount;
        std::memcpy(module.regs, in.regs, sizeof module.regs);
        std::memset(module.reply, 0xFF, sizeof module.reply);
    }
    return true;
}

}  // namespace

// Switches to the hardware in a file. The chassis is first read and checked in locals, so a file
// that cannot be opened or is refused leaves the current one as it was. reason must not be null
// when a path is given.
bool Configure(const std::vector<UnitConfig>& units, const std::string& path, std::string* reason) {
    if (path.empty()) {
        Configure(units);
        return true;
    }
    CSimFile file;
    std::vector<Module> modules;
    if (!file.Open(path, reason)) {
        *reason = "the chassis file \"" + path + "\" cannot be opened: " + *reason;
        return false;
    }
    // Held across the size check and the creation, so that of two processes starting on the same
    // new file one creates the chassis and the other finds it complete.
    bool locked = file.Lock();
    bool taken = TakeFile(file, units, &modules, reason);
    if (locked) file.Unlock();
    if (!taken) {
        *reason = "the chassis file \"" + path + "\": " + *reason;
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.file.Close();
    std::string reopen;
    if (!g_state.file.Open(path, &reopen)) {
        *reason = "the chassis file \"" + path + "\" cannot be opened: " + reopen;
        return false;
    }
    // Registers that another process changes after the unlock above are not lost, because the next
    // call loads them again under the lock.
    g_state.modules = std::move(modules);
    g_state.handles.clear();
    g_state.faults.clear();
    return true;
}

std::string ChassisFile() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state.file.Path();
}

// The table is a constant that lives as long as the program, so the reference stays good across
// Configure.
const QuickUsbApi& SimulatedQuickUsb() { return kSimulated; }

int ModuleCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_state.modules.size());
}

int GetRegister(int module, int slot, int reg, int* value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    HardwareScope hardware;
    Module* m = nullptr;
    int rc = Locate(module, slot, &m);
    if (rc != kOk) return rc;
    // A slot number within the chassis but beyond this unit's own is no error here: the value is
    // 0xFF, as on an empty slot.
    if (reg < 0 || reg >= kRegisterCount || value == nullptr) return kInvalidArgument;
    *value = HardwareRead(*m, slot, reg);
    return kOk;
}

// Gives the switch and relay states of a card, one entry per bank that has elements. An empty slot
// or a card without a model gives an empty list and kOk; slot 0 is refused, since the unit itself
// has no banks.
int GetBanks(int module, int slot, std::vector<BankView>* banks) {
    std::lock_guard<std::mutex> lock(g_mutex);
    HardwareScope hardware;
    Module* m = nullptr;
    int rc = Locate(module, slot, &m);
    if (rc != kOk) return rc;
    if (slot < 1) return kBadSlot;
    banks->clear();
    const CardModel* model = CardPresent(*m, slot) ? FindCardModel(m->regs[slot][kCardIdRegister]) : nullptr;
    if (model == nullptr) return kOk;
    const std::uint8_t* regs = m->regs[slot];
    for (int i = 0; i < model->bankCount; ++i) {
        const Bank& bank = model->banks[i];
        if (!HasElements(bank)) continue;
        BankView view{};
        view.name = bank.name;
        view.elements = ElementCount(bank);
        view.firstRegister = bank.firstRegister;
        view.bitOffset = bank.bitOffset;
        for (int n = 1; n <= view.elements; ++n) {
            // Elements count from 1 and may run on into the next register: with an offset of 4,
            // element 5 is bit 8, which is bit 0 of the second register.
            int bit = n - 1 + bank.bitOffset;
            view.state[n - 1] = static_cast<std::uint8_t>((regs[bank.firstRegister + bit / 8] >> (bit % 8)) & 1u);
        }
        banks->push_back(view);
    }
    return kOk;
}

// Changes the hardware from outside, as by hand. It can therefore set inputs and ready bits that a
// frame cannot, and it sets off neither the unit reset nor a card's clear rule.
int SetRegister(int module, int slot, int reg, int value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    HardwareScope hardware;
    Module* m = nullptr;
    int rc = Locate(module, slot, &m);
    if (rc != kOk) return rc;
    if (reg < 0 || reg >= kRegisterCount || value < 0 || value > 0xFF) return kInvalidArgument;
    if (slot > m->slotCount) return kBadSlot;
    if (slot == 0) {
        m->regs[0][reg] = static_cast<std::uint8_t>(value);
    } else if (reg == kCardIdRegister) {
        // Writing the ID swaps the card: the slot goes to the new card's power-on state and its
        // old registers are lost. This is also the way to fill an empty slot or, with kEmptySlot,
        // to clear one.
        PowerOnCard(*m, slot, value);
    } else if (!CardPresent(*m, slot)) {
        return kNotSupported;
    } else {
        m->regs[slot][reg] = static_cast<std::uint8_t>(value);
    }
    g_state.changed = true;
    return kOk;
}

// Works without HardwareScope, because settings are not kept in the file. A setting that was never
// written is reported as kInvalidArgument, not as 0.
int ModuleSetting(int module, int setting, int* value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Module* m = nullptr;
    int rc = Locate(module, 0, &m);
    if (rc != kOk) return rc;
    auto it = m->settings.find(static_cast<unsigned>(setting));
    if (it == m->settings.end() || value == nullptr) return kInvalidArgument;
    *value = static_cast<int>(it->second);
    return kOk;
}

// An index without a module gives 0, not an error code.
int OpenHandles(int module) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int handles = 0;
    for (const auto& entry : g_state.handles) handles += entry.second == module ? 1 : 0;
    return handles;
}

// Module -1 describes the whole chassis, and slot -1 gives one module's summary with its settings.
// A chassis without modules gives empty text and kOk.
int Describe(int module, int slot, std::string* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    HardwareScope hardware;
    if (module == -1) {
        text->clear();
        for (size_t i = 0; i < g_state.modules.size(); ++i) {
            *text += ModuleSummary(g_state.modules[i], static_cast<int>(i));
        }
        return kOk;
    }
    Module* m = nullptr;
    // Slot -1 is passed on as 0 so that Locate checks the module and not the slot; slots below -1
    // are refused just after.
    int rc = Locate(module, slot < 0 ? 0 : slot, &m);
    if (rc != kOk) return rc;
    if (slot < -1) return kBadSlot;
    if (slot == -1) {
        *text = ModuleSummary(*m, module) + SettingsLine(*m);
    } else if (slot == 0) {
        *text = UnitView(*m, module);
    } else {
        *text = CardView(*m, module, slot);
    }
    return kOk;
}

// The match is exact, including case. An unknown or null name returns false and leaves the result
// untouched.
bool CallFromName(const char* name, Call* call) {
    static const struct {
        const char* name;
        Call call;
    } kCalls[] = {{"find", Call::kFind},       {"open", Call::kOpen},   {"close", Call::kClose},
                  {"setting", Call::kSetting}, {"write", Call::kWrite}, {"read", Call::kRead}};
    if (name == nullptr) return false;
    for (const auto& entry : kCalls) {
        if (std::strcmp(name, entry.name) == 0) {
            *call = entry.call;
            return true;
        }
    }
    return false;
}

int AddFault(const Fault& fault) {
    // Only these calls have a slot and register to match. A rule that names one for another call
    // could never apply, so it is refused below.
    bool framed = fault.call == Call::kWrite || fault.call == Call::kRead || fault.call == Call::kShortRead;
    // The code is the shortened length here, and a length of the full frame or more would shorten
    // nothing.
    if (fault.call == Call::kShortRead && fault.code >= kFrameSize) return kInvalidArgument;
    if (!framed && (fault.slot != -1 || fault.reg != -1)) return kInvalidArgument;
    if (fault.slot < -1 || fault.slot > 31 || fault.reg < -1 || fault.reg > 255) return kInvalidArgument;
    // A rule with times = 0 would never fire; -1 is the one negative count allowed and means no
    // limit.
    if (fault.after < 0 || fault.times == 0 || fault.times < -1) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Rules are tried in the order they were added, so an earlier one wins over a later one that
    // matches the same call.
    g_state.faults.push_back(fault);
    return kOk;
}

void ClearFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.faults.clear();
}

}  // namespace slu::sim
