// The unit's own registers and what each slot holds.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/api_support.h"
#include "unit/unit_io.h"

using namespace slu;

namespace {

// The common shape of a function that reports one value: a null handle or
// output pointer is refused before anything is sent.
template <typename Out, typename Body>
int WithOutput(SLUUnit* unit, Out* out, const char* name, Body body) {
    if (out == nullptr) return RefuseNull(name);
    return WithUnit(unit, body);
}

// The same for a value that the library keeps, which an attached handle
// never set.
template <typename Out, typename Body>
int WithShadow(SLUUnit* unit, Out* out, const char* name, Body body) {
    if (out == nullptr) return RefuseNull(name);
    return WithControl(unit, body);
}

// A read or write of one of the unit's own registers (slot 0).
int UnitRegister(int rc, const char* transfer, int reg) { return RegisterResult(rc, transfer, 0, reg); }

// The refusals of the DAC functions, in the unit's terms.
int DacResult(const CSLUDevice& device, int dac, int rc) {
    if (rc == kNotSupported) {
        SetErrorDetail("%s has no DACs", UnitTerms(device).text);
    } else if (rc == kBadDacChannel) {
        SetErrorDetail("DAC %d: the unit has DACs 1 and 2", dac);
    } else if (rc == kInvalidArgument) {
        SetErrorDetail("volts is NaN, which no DAC code stands for");
    } else if (rc != kOk) {
        char what[32];
        std::snprintf(what, sizeof what, "a write of DAC %d", dac);
        SetDriverDetail(rc, what);
    }
    return rc;
}

}  // namespace

SLU_API int SLU_CALL GetSLUInfo(SLUUnit* unit, int* modelCode, char* modelText) {
    int rc = Guarded("GetSLUInfo", [&] {
        if (modelCode == nullptr) return RefuseNull("modelCode");
        if (modelText == nullptr) return RefuseNull("modelText");
        return WithUnit(unit, [&](CSLUDevice& device) {
            int read = device.ReadUnitModel(modelText, modelCode);
            if (read == kUnknownModel) {
                SetErrorDetail("the unit reports model code %d, which the library does not know", *modelCode);
            }
            return UnitRegister(read, "read", 0);
        });
    });
    return rc == kOk ? 0 : 1;
}

SLU_API int SLU_CALL GetSLUStatus(SLUUnit* unit, int* status) {
    return Guarded("GetSLUStatus", [&] {
        return WithOutput(unit, status, "status", [&](CSLUDevice& device) {
            return UnitRegister(ReadStatus(device, status), "read", kStatusRegister);
        });
    });
}

SLU_API int SLU_CALL GetSLUFixtureID(SLUUnit* unit, int* fixtureId) {
    return Guarded("GetSLUFixtureID", [&] {
        return WithOutput(unit, fixtureId, "fixtureId", [&](CSLUDevice& device) {
            return UnitRegister(ReadFixtureId(device, fixtureId), "read", kFixtureIdRegister);
        });
    });
}

SLU_API int SLU_CALL GetDigitalInput(SLUUnit* unit, int* input) {
    return Guarded("GetDigitalInput", [&] {
        return WithOutput(unit, input, "input", [&](CSLUDevice& device) {
            return UnitRegister(ReadDigitalInput(device, input), "read", kDigitalInputRegister);
        });
    });
}

SLU_API int SLU_CALL SetDigitalOutput(SLUUnit* unit, int value) {
    return Guarded("SetDigitalOutput", [&] {
        return WithControl(unit, [&](CSLUDevice& device) {
            return UnitRegister(WriteDigitalOutput(device, value), "write", kDigitalOutputRegister);
        });
    });
}

SLU_API int SLU_CALL GetDigitalOutput(SLUUnit* unit, int* output) {
    return Guarded("GetDigitalOutput", [&] {
        return WithShadow(unit, output, "output", [&](CSLUDevice& device) {
            *output = device.m_digitalOutput;
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL SetOpenDrainOutput(SLUUnit* unit, int value) {
    return Guarded("SetOpenDrainOutput", [&] {
        return WithControl(unit, [&](CSLUDevice& device) {
            return UnitRegister(WriteOpenDrainOutput(device, value), "write", kOpenDrainOutputRegister);
        });
    });
}

SLU_API int SLU_CALL GetOpenDrainOutput(SLUUnit* unit, int* output) {
    return Guarded("GetOpenDrainOutput", [&] {
        return WithShadow(unit, output, "output", [&](CSLUDevice& device) {
            *output = device.m_openDrainOutput;
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL SetDacVoltage(SLUUnit* unit, int dac, double volts) {
    return Guarded("SetDacVoltage", [&] {
        return WithControl(unit, [&](CSLUDevice& device) { return DacResult(device, dac, SetDac(device, dac, volts)); });
    });
}

SLU_API int SLU_CALL GetDacVoltage(SLUUnit* unit, int dac, double* volts) {
    return Guarded("GetDacVoltage", [&] {
        return WithShadow(unit, volts, "volts",
                          [&](CSLUDevice& device) { return DacResult(device, dac, GetDac(device, dac, volts)); });
    });
}

SLU_API SLU_BOOL SLU_CALL GetSlotCardInfo(SLUUnit* unit, int slot, int* cardId, char* description) {
    int rc = Guarded("GetSlotCardInfo", [&] {
        if (cardId == nullptr) return RefuseNull("cardId");
        if (description == nullptr) return RefuseNull("description");
        return WithUnit(unit, [&](CSLUDevice& device) {
            // SlotCardInfo refuses these two without a frame; their sentences
            // are said here.
            if (slot < 1 || slot > kSlotCount) return RefuseSlot(device, slot);
            if (device.Card(slot) == nullptr) return RefuseUnusable(slot);
            if (SlotCardInfo(device, slot, cardId, description)) return static_cast<int>(kOk);
            // The driver's code of the failed read is not kept: the sentence
            // stands for it.
            SetErrorDetail("slot %d: the unit did not answer the read of its card ID (register 0)", slot);
            return static_cast<int>(kDriverNoCode);
        });
    });
    return rc == kOk ? 1 : 0;
}

// The first version's size is for good: the fields a later version adds go
// after it, and a caller built before them still passes this size.
static_assert(sizeof(SLUCardCapabilities) == SLU_CARD_CAPABILITIES_V1_SIZE,
              "SLU_CARD_CAPABILITIES_V1_SIZE is the size of the structure's first version");

SLU_API int SLU_CALL GetSlotCardCapabilities(SLUUnit* unit, int slot, SLUCardCapabilities* caps) {
    return Guarded("GetSlotCardCapabilities", [&] {
        if (caps == nullptr) return RefuseNull("caps");
        if (caps->size < SLU_CARD_CAPABILITIES_V1_SIZE) {
            return RefuseSize("caps->size", caps->size, SLU_CARD_CAPABILITIES_V1_SIZE, "SLU_CARD_CAPABILITIES_V1_SIZE");
        }
        return WithUnit(unit, [&](CSLUDevice& device) {
            if (slot < 1 || slot > kSlotCount) return RefuseSlot(device, slot);
            SLUCardCapabilities filled{};
            filled.kind = device.Kind(slot);
            const CSLUSlotInterface* card = device.Card(slot);
            if (card != nullptr) card->DescribeCapabilities(&filled);
            // A caller built against a longer structure keeps its later fields.
            filled.size = std::min(caps->size, static_cast<int>(sizeof filled));
            std::memcpy(caps, &filled, static_cast<std::size_t>(filled.size));
            return card != nullptr ? static_cast<int>(kOk) : RefuseUnusable(slot);
        });
    });
}
