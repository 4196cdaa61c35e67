// The simulated chassis seen from the hardware's side: its registers, its
// description and the driver failures it is told to give.
#include "api/api_support.h"
#include "slu/slu_sim.h"
#include "usb/backend.h"
#include "usb/backends/simulator/simulator.h"

using namespace slu;

namespace {

// The hardware-view functions answer only while the simulator is in use.
template <typename Body>
int Simulated(Body body) {
    return Guarded([&] {
        if (!SimulatorInUse()) return static_cast<int>(kNotSimulated);
        return body();
    });
}

}  // namespace

SLU_API int SLU_CALL SLUSimGetRegister(int module, int slot, int reg, int* value) {
    return Simulated([&] { return sim::GetRegister(module, slot, reg, value); });
}

SLU_API int SLU_CALL SLUSimSetRegister(int module, int slot, int reg, int value) {
    return Simulated([&] { return sim::SetRegister(module, slot, reg, value); });
}

SLU_API int SLU_CALL SLUSimDescribe(int module, int slot, char* text, int size) {
    return Simulated([&] {
        if (text == nullptr || size < 1) return static_cast<int>(kInvalidArgument);
        std::string view;
        int rc = sim::Describe(module, slot, &view);
        if (rc != kOk) return rc;
        return CopyText(view, text, size);
    });
}

SLU_API int SLU_CALL SLUSimFailCall(const char* call, int slot, int reg, int code, int after, int times) {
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

SLU_API int SLU_CALL SLUSimShortReply(int slot, int reg, int length, int after, int times) {
    return Simulated([&] {
        if (length < 0) return static_cast<int>(kInvalidArgument);
        sim::Fault fault;
        fault.call = sim::Call::kShortRead;
        fault.slot = slot;
        fault.reg = reg;
        fault.code = static_cast<unsigned long>(length);
        fault.after = after;
        fault.times = times;
        return sim::AddFault(fault);
    });
}

SLU_API int SLU_CALL SLUSimClearFailures(void) {
    return Simulated([] {
        sim::ClearFaults();
        return static_cast<int>(kOk);
    });
}
