// A unit scripted on the recording fakes: a model at an address and card IDs
// in chosen slots; every other slot reads 0xFF, as an empty slot does.
#pragma once

#include "api/handle_registry.h"
#include "fakes/recording_fakes.h"
#include "slu/slu.h"
#include "unit/slu_device.h"

namespace slu::test {

class ScriptedUnit : public Rig {
public:
    explicit ScriptedUnit(int modelCode = 30, int address = 0) : m_address(address) {
        usb.SetRegister(address, 0, 0, modelCode);
    }
    ~ScriptedUnit() {
        if (unit != nullptr) CloseSLU(unit);
    }

    ScriptedUnit& Card(int slot, int cardId) {
        usb.SetRegister(m_address, slot, 0, cardId);
        return *this;
    }

    // Opens module 0. The bring-up's events move to bringUp, so the log
    // starts empty after it.
    int Open() {
        int found = -1;
        int rc = InitSLU(&unit, 0, &found);
        bringUp = std::move(usb.log);
        usb.log.clear();
        return rc;
    }

    // The unit handle behind the opaque pointer, for operations that no
    // exported function reaches.
    CSLUDevice& Device() const { return *LiveDevice(unit); }

    // Events of interest to card tests: frames and settle waits.
    Events Traffic() const { return Only(usb.log, {"write", "read", "wait"}); }

    std::string W(int slot, int reg, int value) const { return WriteEvent(m_address, slot, reg, value); }
    std::string R(int slot, int reg) const { return ReadEvent(m_address, slot, reg); }

    SLUUnit* unit = nullptr;
    Events bringUp;

private:
    int m_address;
};

}  // namespace slu::test
