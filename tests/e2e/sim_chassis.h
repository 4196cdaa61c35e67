// A simulated chassis for end-to-end tests, reached only through the public
// header and the shared library:
//   SimChassis().Unit("R1950", 2).Card(1, "R2401A").BackendString()  ->  "sim:R1950@2,1=R2401A"
// and a fixture that chooses it, opens a unit and reads the hardware beside
// the library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slu/slu.h"
#include "slu/slu_sim.h"

namespace slu::e2e {

class SimChassis {
public:
    // Adds a unit (one more module): a model name or code, a unit address.
    SimChassis& Unit(const std::string& model = "R1900A", int address = 0) {
        m_units.push_back(model + "@" + std::to_string(address));
        return *this;
    }
    // Puts a card (an ID or a model name) in a slot of the last unit added.
    SimChassis& Card(int slot, const std::string& card) {
        if (m_units.empty()) Unit();
        m_units.back() += "," + std::to_string(slot) + "=" + card;
        return *this;
    }
    // The backend string; the default chassis when no unit was added.
    std::string BackendString() const {
        if (m_units.empty()) return "sim";
        std::string backendString = "sim:";
        for (size_t i = 0; i < m_units.size(); ++i) backendString += (i == 0 ? "" : ";") + m_units[i];
        return backendString;
    }

private:
    std::vector<std::string> m_units;
};

// Every test starts on a fresh default chassis and leaves one behind, with
// no unit open, no failure rule and no trace.
class SimUnitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SLUSetBackend("sim"), SLU_OK); }
    void TearDown() override {
        Close();
        SLUSetTrace(nullptr);
        EXPECT_EQ(SLUSetBackend("sim"), SLU_OK);
    }

    // Chooses the chassis and opens a module; the bring-up's result.
    int Open(const SimChassis& chassis = SimChassis(), int module = 0) {
        Close();
        int rc = SLUSetBackend(chassis.BackendString().c_str());
        if (rc != SLU_OK) return rc;
        return InitSLU(&unit, module, &address);
    }
    void Close() {
        if (unit != nullptr) CloseSLU(unit);
        unit = nullptr;
    }

    // A register as the simulated hardware holds it.
    int Hardware(int slot, int reg, int module = 0) const {
        int value = -1;
        EXPECT_EQ(SLUSimGetRegister(module, slot, reg, &value), SLU_OK) << "slot " << slot << " reg " << reg;
        return value;
    }
    // A register as the library reads it.
    int Read(int slot, int reg) const {
        int value = -1;
        EXPECT_EQ(Peek(unit, slot, reg, &value), SLU_OK) << "slot " << slot << " reg " << reg;
        return value;
    }
    // The simulator's view of a slot (0: the unit, -1: the module), for
    // failure messages.
    static std::string View(int slot, int module = 0) {
        char text[4096];
        if (SLUSimDescribe(module, slot, text, sizeof text) != SLU_OK) return "(no view)";
        return text;
    }

    SLUUnit* unit = nullptr;
    int address = -1;
};

}  // namespace slu::e2e
