// The unit's own registers and what each slot holds.
#include <algorithm>
#include <cstring>

#include "api/api_support.h"
#include "unit/unit_io.h"

using namespace slu;

namespace {

// The common shape of a function that reports one value: a null handle or
// output pointer is refused before anything is sent.
template <typename Out, typename Body>
int WithOutput(SLUUnit* unit, Out* out, Body body) {
    if (out == nullptr) return kInvalidArgument;
    return WithUnit(unit, body);
}

// The same for a value that the library keeps, which an attached handle
// never set.
template <typename Out, typename Body>
int WithShadow(SLUUnit* unit, Out* out, Body body) {
    if (out == nullptr) return kInvalidArgument;
    return WithControl(unit, body);
}

}  // namespace

SLU_API int SLU_CALL GetSLUInfo(SLUUnit* unit, int* modelCode, char* modelText) {
    if (modelCode == nullptr || modelText == nullptr) return 1;
    int rc = WithUnit(unit, [&](CSLUDevice& device) { return device.ReadUnitModel(modelText, modelCode); });
    return rc == kOk ? 0 : 1;
}

SLU_API int SLU_CALL GetSLUStatus(SLUUnit* unit, int* status) {
    return WithOutput(unit, status, [&](CSLUDevice& device) { return ReadStatus(device, status); });
}

SLU_API int SLU_CALL GetSLUFixtureID(SLUUnit* unit, int* fixtureId) {
    return WithOutput(unit, fixtureId, [&](CSLUDevice& device) { return ReadFixtureId(device, fixtureId); });
}

SLU_API int SLU_CALL GetDigitalInput(SLUUnit* unit, int* input) {
    return WithOutput(unit, input, [&](CSLUDevice& device) { return ReadDigitalInput(device, input); });
}

SLU_API int SLU_CALL SetDigitalOutput(SLUUnit* unit, int value) {
    return WithControl(unit, [&](CSLUDevice& device) { return WriteDigitalOutput(device, value); });
}

SLU_API int SLU_CALL GetDigitalOutput(SLUUnit* unit, int* output) {
    return WithShadow(unit, output, [&](CSLUDevice& device) {
        *output = device.m_digitalOutput;
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL SetOpenDrainOutput(SLUUnit* unit, int value) {
    return WithControl(unit, [&](CSLUDevice& device) { return WriteOpenDrainOutput(device, value); });
}

SLU_API int SLU_CALL GetOpenDrainOutput(SLUUnit* unit, int* output) {
    return WithShadow(unit, output, [&](CSLUDevice& device) {
        *output = device.m_openDrainOutput;
        return static_cast<int>(kOk);
    });
}

SLU_API int SLU_CALL SetDacVoltage(SLUUnit* unit, int dac, double volts) {
    return WithControl(unit, [&](CSLUDevice& device) { return SetDac(device, dac, volts); });
}

SLU_API int SLU_CALL GetDacVoltage(SLUUnit* unit, int dac, double* volts) {
    return WithShadow(unit, volts, [&](CSLUDevice& device) { return GetDac(device, dac, volts); });
}

SLU_API SLU_BOOL SLU_CALL GetSlotCardInfo(SLUUnit* unit, int slot, int* cardId, char* description) {
    if (cardId == nullptr || description == nullptr) return 0;
    int answered = WithUnit(
        unit, [&](CSLUDevice& device) { return SlotCardInfo(device, slot, cardId, description) ? 1 : 0; });
    return answered == 1 ? 1 : 0;
}

namespace {

// The structure's size in its first version: a caller's structure must hold
// at least this much.
constexpr int kFirstCapabilitiesSize = static_cast<int>(sizeof(SLUCardCapabilities));

}  // namespace

SLU_API int SLU_CALL GetSlotCardCapabilities(SLUUnit* unit, int slot, SLUCardCapabilities* caps) {
    if (caps == nullptr || caps->size < kFirstCapabilitiesSize) return kInvalidArgument;
    return WithUnit(unit, [&](CSLUDevice& device) {
        if (slot < 1 || slot > kSlotCount) return static_cast<int>(kBadSlot);
        SLUCardCapabilities filled{};
        filled.kind = device.Kind(slot);
        const CSLUSlotInterface* card = device.Card(slot);
        if (card != nullptr) card->DescribeCapabilities(&filled);
        // A caller built against a longer structure keeps its later fields.
        filled.size = std::min(caps->size, static_cast<int>(sizeof filled));
        std::memcpy(caps, &filled, static_cast<std::size_t>(filled.size));
        return static_cast<int>(card != nullptr ? kOk : kSlotUnusable);
    });
}
