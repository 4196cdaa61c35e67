// Choosing the backend, the frame trace, the texts of the result codes and
// the simulated chassis's hardware view.
#include "usb/backend.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "api/api_support.h"
#include "usb/backends/selection.h"
#include "usb/backends/simulator/simulator.h"
#include "usb/trace.h"

using namespace slu;

namespace {

struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kCodeTexts[] = {
    {SLU_OK, "success"},
    {SLU_ERR_INVALID_ARGUMENT, "invalid argument"},
    {SLU_ERR_NOT_SUPPORTED, "not supported by this card or unit, or the slot holds a card of another kind"},
    {SLU_ERR_CHANNEL_CODE, "invalid dual-load channel code or status register number"},
    {SLU_ERR_NOT_READY, "the card showed no ready bit in 1000 polls"},
    {SLU_ERR_TIMER, "the settle timer could not be created or set"},
    {SLU_ERR_DAC_CHANNEL, "DAC channel other than 1 and 2"},
    {SLU_ERR_SLOT, "slot number outside 1..21"},
    {SLU_ERR_RANGE, "channel or relay number outside the card's range"},
    {SLU_ERR_BUS, "analog bus number outside 1..4"},
    {SLU_ERR_UNKNOWN_MODEL, "unit model code not recognised"},
    {SLU_ERR_NO_UNIT, "no unit answered at unit addresses 0 to 7"},
    {SLU_ERR_SLOT_UNUSABLE, "the slot's card could not be read at the last scan"},
    {SLU_ERR_NO_MEMORY, "memory could not be obtained"},
    {SLU_ERR_BACKEND_IN_USE, "a unit is open, so the backend cannot change"},
    {SLU_ERR_NOT_SIMULATED, "the simulated chassis is not the backend in use"},
    {SLU_ERR_DRIVER_NOT_LOADED, "the USB driver library could not be loaded"},
    {SLU_ERR_NO_MODULE, "no USB module found"},
    {SLU_ERR_DRIVER_NO_CODE, "the USB driver reported a failure without an error code"},
    {SLU_ERR_MODULE_IN_USE, "the module is already open in this process"},
    {SLU_ERR_PLACEHOLDER, "answered by the placeholder of an unknown card"},
};

constexpr bool HasText(int code) {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) return true;
    }
    return false;
}

// Every code of the library has its text, and the library's codes are the
// header's.
static_assert(HasText(kOk) && HasText(kInvalidArgument) && HasText(kNotSupported) && HasText(kBadChannelCode) &&
                  HasText(kNotReady) && HasText(kTimerFailed) && HasText(kBadDacChannel) && HasText(kBadSlot) &&
                  HasText(kOutOfRange) && HasText(kBadBus) && HasText(kUnknownModel) && HasText(kNoUnit) &&
                  HasText(kSlotUnusable) && HasText(kNoMemory) && HasText(kBackendInUse) && HasText(kNotSimulated) &&
                  HasText(kNoModule) && HasText(kPlaceholder) && HasText(kDriverNotLoaded) &&
                  HasText(kDriverNoCode) && HasText(kModuleInUse),
              "a result code lacks its text");
constexpr bool Same(int a, int b) { return a == b; }
static_assert(Same(kOk, SLU_OK) && Same(kInvalidArgument, SLU_ERR_INVALID_ARGUMENT) &&
                  Same(kNotSupported, SLU_ERR_NOT_SUPPORTED) && Same(kBadChannelCode, SLU_ERR_CHANNEL_CODE) &&
                  Same(kNotReady, SLU_ERR_NOT_READY) && Same(kTimerFailed, SLU_ERR_TIMER) &&
                  Same(kBadDacChannel, SLU_ERR_DAC_CHANNEL) && Same(kBadSlot, SLU_ERR_SLOT) &&
                  Same(kOutOfRange, SLU_ERR_RANGE) && Same(kBadBus, SLU_ERR_BUS) &&
                  Same(kUnknownModel, SLU_ERR_UNKNOWN_MODEL) && Same(kNoUnit, SLU_ERR_NO_UNIT) &&
                  Same(kSlotUnusable, SLU_ERR_SLOT_UNUSABLE) && Same(kNoMemory, SLU_ERR_NO_MEMORY) &&
                  Same(kBackendInUse, SLU_ERR_BACKEND_IN_USE) && Same(kNotSimulated, SLU_ERR_NOT_SIMULATED) &&
                  Same(kNoModule, SLU_ERR_NO_MODULE) && Same(kPlaceholder, SLU_ERR_PLACEHOLDER) &&
                  Same(kDriverNotLoaded, SLU_ERR_DRIVER_NOT_LOADED) && Same(kDriverNoCode, SLU_ERR_DRIVER_NO_CODE) &&
                  Same(kModuleInUse, SLU_ERR_MODULE_IN_USE),
              "the library's result codes differ from the header's");

// Copies text, cut to size bytes with its terminator.
int CopyText(const std::string& from, char* text, int size) {
    if (text == nullptr || size < 1) return kInvalidArgument;
    std::size_t n = std::min(from.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(text, from.data(), n);
    text[n] = '\0';
    return kOk;
}

// The hardware-view functions answer only while the simulator is in use.
template <typename Body>
int Simulated(Body body) {
    return Guarded([&] {
        if (!SimulatorInUse()) return static_cast<int>(kNotSimulated);
        return body();
    });
}

}  // namespace

SLU_API int SLUSetBackend(const char* backend) {
    return Guarded([&] { return SelectBackendWhileNoHandles(backend); });
}

SLU_API int SLUGetBackendInfo(char* text, int size) {
    return Guarded([&] {
        if (text == nullptr || size < 1) return static_cast<int>(kInvalidArgument);
        return CopyText(BackendInfo(), text, size);
    });
}

SLU_API const char* SLUErrorText(int code) {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) return entry.text;
    }
    thread_local char buffer[48];
    if (code > 0) {
        std::snprintf(buffer, sizeof buffer, "QuickUSB error %d", code);
    } else {
        std::snprintf(buffer, sizeof buffer, "unknown result code %d", code);
    }
    return buffer;
}

SLU_API int SLUSetTrace(const char* target) {
    return Guarded(
        [&] { return SetTraceTarget(target) == 0 ? static_cast<int>(kOk) : static_cast<int>(kInvalidArgument); });
}

SLU_API int SLUSimGetRegister(int module, int slot, int reg, int* value) {
    return Simulated([&] { return sim::GetRegister(module, slot, reg, value); });
}

SLU_API int SLUSimSetRegister(int module, int slot, int reg, int value) {
    return Simulated([&] { return sim::SetRegister(module, slot, reg, value); });
}

SLU_API int SLUSimDescribe(int module, int slot, char* text, int size) {
    return Simulated([&] {
        if (text == nullptr || size < 1) return static_cast<int>(kInvalidArgument);
        std::string view;
        int rc = sim::Describe(module, slot, &view);
        if (rc != kOk) return rc;
        return CopyText(view, text, size);
    });
}

SLU_API int SLUSimFailCall(const char* call, int slot, int reg, int code, int after, int times) {
    return Simulated([&] {
        sim::Fault fault;
        if (!sim::CallFromName(call, &fault.call) || code < 0) return static_cast<int>(kInvalidArgument);
        fault.slot = slot;
        fault.reg = reg;
        fault.code = static_cast<unsigned long>(code);
        fault.after = after;
        fault.times = times;
        return sim::AddFault(fault);
    });
}

SLU_API int SLUSimClearFailures(void) {
    return Simulated([] {
        sim::ClearFaults();
        return static_cast<int>(kOk);
    });
}
