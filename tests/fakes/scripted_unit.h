// A unit scripted on the recording fakes: a model at an address and card IDs
// in chosen slots; every other slot reads 0xFF, as an empty slot does.
#pragma once

#include "fakes/recording_fakes.h"
#include "slu/slu.h"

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

    // Opens module 0; the log then starts empty, after the bring-up.
    int Open() {
        int found = -1;
        int rc = InitSLU(&unit, 0, &found);
        usb.log.clear();
        return rc;
    }

    // Events of interest to card tests: frames and settle waits.
    Events Traffic() const { return Only(usb.log, {"write", "read", "wait"}); }

    std::string W(int slot, int reg, int value) const { return WriteEvent(m_address, slot, reg, value); }
    std::string R(int slot, int reg) const { return ReadEvent(m_address, slot, reg); }

    SLUUnit* unit = nullptr;

private:
    int m_address;
};

}  // namespace slu::test
