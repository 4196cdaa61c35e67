// The simulated chassis seen from the hardware's side: its registers, its
// description and the driver failures it is told to give.
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/api_support.h"
#include "slu/slu_sim.h"
#include "usb/backend.h"
#include "usb/backends/simulator/simulator.h"
#include "usb/register_frame.h"

using namespace slu;

namespace {

// SLUSimGetBanks takes SLU_SIM_BANK_V1_SIZE as the smallest entry size a caller may give, so the
// constant must stay put if the structure ever grows. Raising it would refuse callers built with
// the smaller structure.
static_assert(sizeof(SLUSimBank) == SLU_SIM_BANK_V1_SIZE, "SLU_SIM_BANK_V1_SIZE is the first version's size for good");
// SLUSimGetBanks copies a bank's states with one memcpy of sizeof filled.state bytes, which relies
// on the two limits being equal.
static_assert(SLU_SIM_BANK_MAX_ELEMENTS == sim::kMaxBankElements, "every simulated bank's states fit SLUSimBank");

// The hardware-view functions answer only while the simulator is in use.
template <typename Body>
int Simulated(const char* call, Body body) {
    return Guarded(call, [&] {
        // Checked ahead of body, so none of a function's own argument checks run on another
        // backend: a null output is then reported as kNotSimulated, not as a null argument.
        if (!SimulatorInUse()) {
            SetErrorDetail("%s: choose it with SLUSetBackend(\"sim\") or a \"sim:...\" string first",
                           SLUErrorText(kNotSimulated));
            // The cast gives this return the same type as body()'s int, which a lambda with a
            // deduced return type needs.
            return static_cast<int>(kNotSimulated);
        }
        return body();
    });
}

// The refusals of the register and view functions, for the module and slot
// they were given.
int PlaceResult(int module, int slot, int rc) {
    if (rc == kNoModule) {
        int modules = sim::ModuleCount();
        // The range is printed up to modules - 1, so an empty chassis needs its own text or it
        // would read 0..-1. With 2 modules, asking for module 5 gives "modules 0..1".
        if (modules == 0) {
            SetErrorDetail("module %d: the simulated chassis has no module", module);
        } else {
            SetErrorDetail("module %d: the simulated chassis has modules 0..%d", module, modules - 1);
        }
    } else if (rc == kBadSlot && slot >= 0 && slot <= sim::kSlotCount) {
        // The number is within 0..kSlotCount and was still refused, so the limit lies in this
        // module's unit. The general range in the next text would contradict the refusal.
        SetErrorDetail("slot %d: the simulated unit of module %d has no such slot", slot, module);
    } else if (rc == kBadSlot) {
        SetErrorDetail("slot %d: a simulated unit has slots 0..%d, slot 0 being the unit itself", slot,
                       sim::kSlotCount);
    }
    // Only the detail is set here. The code goes back unchanged, and any code other than the two
    // above, kOk included, leaves the detail alone.
    return rc;
}

// value: the value to set, or null for a read (whose output was null when
// that is what the simulator refused).
int SimRegisterResult(int module, int slot, int reg, const int* value, int rc) {
    PlaceResult(module, slot, rc);
    // kInvalidArgument does not say which argument was wrong, so the register range is tested
    // first: reading register -1 into a null output is reported as a register error. A set passes
    // a non-null value, so with a good register what remains is the value itself, such as 300.
    if (rc == kInvalidArgument && (reg < 0 || reg >= sim::kRegisterCount)) {
        SetErrorDetail("register %d: a slot has registers 0..%d", reg, sim::kRegisterCount - 1);
    } else if (rc == kInvalidArgument && value == nullptr) {
        SetErrorDetail("value is null");
    } else if (rc == kInvalidArgument) {
        SetErrorDetail("value %d: a register holds 0..255", *value);
    } else if (rc == kNotSupported) {
        SetErrorDetail("slot %d of module %d is empty: only its register 0, the card ID, can be set", slot, module);
    }
    return rc;
}

// Why AddFault found that a rule cannot match as given, in the order it
// checks.
int FaultResult(const sim::Fault& fault, const char* call, int rc) {
    // AddFault has one code for every bad field, so the fields are tested again here and the first
    // match gives the detail. If AddFault's limits or order change, this chain must follow, or the
    // detail names the wrong field.
    if (rc != kInvalidArgument) return rc;
    bool framed = fault.call == sim::Call::kWrite || fault.call == sim::Call::kRead ||
                  fault.call == sim::Call::kShortRead;
    // In a short-read rule, code holds the reply's length. A reply of kFrameSize bytes would be a
    // whole one, so the longest short reply is one byte less.
    if (fault.call == sim::Call::kShortRead && fault.code >= kFrameSize) {
        SetErrorDetail("length %lu: a short reply holds 0..%u bytes", fault.code, kFrameSize - 1);
    } else if (!framed && (fault.slot != -1 || fault.reg != -1)) {
        SetErrorDetail("slot %d, reg %d: a rule for \"%s\" picks no frames, so both must be -1", fault.slot,
                       fault.reg, call);
    } else if (fault.slot < -1 || fault.slot > 31) {
        SetErrorDetail("slot %d: a rule picks the frames of slot 0..31, or -1 for any", fault.slot);
    } else if (fault.reg < -1 || fault.reg > 255) {
        SetErrorDetail("reg %d: a rule picks the frames of register 0..255, or -1 for any", fault.reg);
    } else if (fault.after < 0) {
        SetErrorDetail("after %d: a rule lets 0 or more matching calls through first", fault.after);
    } else if (fault.times == 0 || fault.times < -1) {
        SetErrorDetail("times %d: a rule fails 1 or more matching calls, or -1 for every one", fault.times);
    }
    return rc;
}

}  // namespace

SLU_API int SLU_CALL SLUSimGetRegister(int module, int slot, int reg, int* value) {
    return Simulated("SLUSimGetRegister",
                     [&] { return SimRegisterResult(module, slot, reg, nullptr, sim::GetRegister(module, slot, reg, value)); });
}

SLU_API int SLU_CALL SLUSimSetRegister(int module, int slot, int reg, int value) {
    return Simulated("SLUSimSetRegister", [&] {
        return SimRegisterResult(module, slot, reg, &value, sim::SetRegister(module, slot, reg, value));
    });
}

SLU_API int SLU_CALL SLUSimDescribe(int module, int slot, char* text, int size) {
    return Simulated("SLUSimDescribe", [&] {
        // The buffer is checked before the simulator is asked, so a null text is reported even
        // when the module is wrong as well.
        if (text == nullptr) return RefuseNull("text");
        if (size < 1) {
            SetErrorDetail("size %d: the text needs room for its terminator at least", size);
            return static_cast<int>(kInvalidArgument);
        }
        std::string view;
        int rc = sim::Describe(module, slot, &view);
        if (rc == kBadSlot && slot < -1) {
            SetErrorDetail("slot %d: a view is of slot -1 (the module), 0 (the unit) or 1..%d", slot, sim::kSlotCount);
        }
        if (rc != kOk) return PlaceResult(module, slot, rc);
        return CopyText(view, text, size);
    });
}

SLU_API int SLU_CALL SLUSimFailCall(const char* call, int slot, int reg, int code, int after, int times) {
    return Simulated("SLUSimFailCall", [&] {
        sim::Fault fault;
        // The lookup also fills fault.call. A null name is told apart inside the failure branch,
        // before the name reaches the %s of the detail, which must not get a null pointer.
        if (!sim::CallFromName(call, &fault.call)) {
            if (call == nullptr) return RefuseNull("call");
            SetErrorDetail("call \"%s\": the calls are find, open, close, setting, write and read", call);
            return static_cast<int>(kInvalidArgument);
        }
        // Tested while the code is still signed: cast to unsigned long, -1 would become a huge
        // code that looks valid.
        if (code < 0) {
            SetErrorDetail("code %d: a driver's last-error code is 0 or more", code);
            return static_cast<int>(kInvalidArgument);
        }
        fault.slot = slot;
        fault.reg = reg;
        fault.code = static_cast<unsigned long>(code);
        fault.after = after;
        fault.times = times;
        return FaultResult(fault, call, sim::AddFault(fault));
    });
}

SLU_API int SLU_CALL SLUSimShortReply(int slot, int reg, int length, int after, int times) {
    return Simulated("SLUSimShortReply", [&] {
        // Only the lower end is tested here, ahead of the cast to unsigned. The upper end is left
        // to AddFault, and FaultResult words that refusal.
        if (length < 0) {
            SetErrorDetail("length %d: a short reply holds 0..%u bytes", length, kFrameSize - 1);
            return static_cast<int>(kInvalidArgument);
        }
        sim::Fault fault;
        fault.call = sim::Call::kShortRead;
        fault.slot = slot;
        fault.reg = reg;
        fault.code = static_cast<unsigned long>(length);
        fault.after = after;
        fault.times = times;
        return FaultResult(fault, "short reply", sim::AddFault(fault));
    });
}

SLU_API int SLU_CALL SLUSimClearFailures(void) {
    return Simulated("SLUSimClearFailures", [] {
        sim::ClearFaults();
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL SLUSimGetBanks(int module, int slot, SLUSimBank* banks, int capacity, int* count) {
    return Simulated("SLUSimGetBanks", [&] {
        std::vector<sim::BankView> view;
        int rc = sim::GetBanks(module, slot, &view);
        if (rc == kBadSlot && slot == 0) {
            SetErrorDetail("slot 0 is the unit itself, which has no banks: the cards are in slots 1..%d", sim::kSlotCount);
        }
        if (rc != kOk) return PlaceResult(module, slot, rc);
        if (count == nullptr) return RefuseNull("count");
        if (capacity < 0) {
            SetErrorDetail("capacity %d: a list holds 0 or more banks", capacity);
            return static_cast<int>(kInvalidArgument);
        }
        if (capacity > 0 && banks == nullptr) return RefuseNull("banks");
        // The size is read from the first entry alone and holds for the whole list. With capacity
        // 0 neither this nor the null check on banks applies, so a caller can ask for the count
        // alone.
        if (capacity > 0 && banks[0].size < SLU_SIM_BANK_V1_SIZE) {
            SetErrorDetail("size %d: set banks[0].size to sizeof(SLUSimBank), %d bytes at least", banks[0].size,
                           SLU_SIM_BANK_V1_SIZE);
            return static_cast<int>(kInvalidArgument);
        }
        // Entries lie as far apart as the caller's structure is long, not this one. The value must
        // be taken before the loop, because filling entry 0 overwrites banks[0].size.
        int stride = capacity > 0 ? banks[0].size : 0;
        // No more than this structure's bytes of each entry, whatever the caller's size.
        int filledSize = std::min(stride, static_cast<int>(sizeof(SLUSimBank)));
        auto* bytes = reinterpret_cast<unsigned char*>(banks);
        int n = static_cast<int>(view.size());
        // The loop stops at capacity, but count still gets the number of banks in the slot: 5
        // banks with capacity 2 fill two entries and report 5.
        for (int i = 0; i < n && i < capacity; ++i) {
            const sim::BankView& bank = view[static_cast<std::size_t>(i)];
            // Built in a local and copied by filledSize bytes, so an entry shorter than this
            // structure is not written past its end. In a longer one, the bytes beyond filledSize
            // keep what the caller had there.
            SLUSimBank filled{};
            filled.size = filledSize;
            CopyText(bank.name, std::strlen(bank.name), filled.name, static_cast<int>(sizeof filled.name));
            filled.elements = bank.elements;
            filled.firstRegister = bank.firstRegister;
            filled.bitOffset = bank.bitOffset;
            std::memcpy(filled.state, bank.state, sizeof filled.state);
            std::memcpy(bytes + static_cast<std::size_t>(i) * static_cast<std::size_t>(stride), &filled,
                        static_cast<std::size_t>(filledSize));
        }
        *count = n;
        return static_cast<int>(kOk);
    });
}
