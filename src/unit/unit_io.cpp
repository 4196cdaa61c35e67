#include "unit/unit_io.h"

#include <cmath>
#include <cstring>

#include "unit/dac_code.h"

namespace slu {
namespace {

constexpr int kUnitSlot = 0;
constexpr int kCardIdRegister = 0;

// The value reaches the caller only after a read that succeeded.
int ReadUnitRegister(CSLUDevice& unit, int reg, int* value) {
    int read = 0;
    int rc = unit.ReadRegister(kUnitSlot, reg, &read);
    if (rc == kOk) *value = read;
    return rc;
}

int WriteOutput(CSLUDevice& unit, int reg, int value, std::uint8_t* shadow) {
    std::uint8_t byte = static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu);
    int rc = unit.WriteRegister(kUnitSlot, reg, byte);
    if (rc == kOk) *shadow = byte;
    return rc;
}

int CheckDac(const CSLUDevice& unit, int dac) {
    if (unit.m_isMini) return kNotSupported;
    if (dac != 1 && dac != 2) return kBadDacChannel;
    return kOk;
}

}  // namespace

int ReadStatus(CSLUDevice& unit, int* status) {
    int value = 0;
    int rc = ReadUnitRegister(unit, kStatusRegister, &value);
    if (rc == kOk) *status = value & 1;
    return rc;
}

int ReadFixtureId(CSLUDevice& unit, int* fixtureId) {
    return ReadUnitRegister(unit, kFixtureIdRegister, fixtureId);
}

int ReadDigitalInput(CSLUDevice& unit, int* input) { return ReadUnitRegister(unit, kDigitalInputRegister, input); }

int WriteDigitalOutput(CSLUDevice& unit, int value) {
    return WriteOutput(unit, kDigitalOutputRegister, value, &unit.m_digitalOutput);
}

int WriteOpenDrainOutput(CSLUDevice& unit, int value) {
    return WriteOutput(unit, kOpenDrainOutputRegister, value, &unit.m_openDrainOutput);
}

int SetDac(CSLUDevice& unit, int dac, double volts) {
    int rc = CheckDac(unit, dac);
    if (rc != kOk) return rc;
    // A NaN has no code and no place in the record.
    if (std::isnan(volts)) return kInvalidArgument;
    DacChannel& channel = unit.m_dac[dac - 1];
    int high = 0;
    int low = 0;
    double clamped = DacCodeFromVolts(volts, &high, &low);
    rc = unit.WriteRegister(kUnitSlot, channel.firstRegister, high);
    if (rc != kOk) return rc;
    // The high part now holds in the unit: if the low part fails, the DAC
    // puts out the code of the new high and the old low part, and so must
    // the record.
    channel.highCode = high;
    rc = unit.WriteRegister(kUnitSlot, channel.firstRegister + 1, low);
    if (rc != kOk) {
        channel.volts = DacVoltsOfCode(channel.highCode, channel.lowCode);
        return rc;
    }
    channel.highCode = high;
    channel.volts = clamped;
    channel.lowCode = low;
    return kOk;
}

int GetDac(const CSLUDevice& unit, int dac, double* volts) {
    int rc = CheckDac(unit, dac);
    if (rc != kOk) return rc;
    *volts = unit.m_dac[dac - 1].volts;
    return kOk;
}

bool SlotCardInfo(CSLUDevice& unit, int slot, int* cardId, char* description) {
    const CSLUSlotInterface* card = unit.Card(slot);
    if (card == nullptr) return false;
    *cardId = card->m_cardId;
    // The read only asks whether the unit answers; the ID reported is the
    // card object's.
    int ignored = 0;
    bool answered = unit.ReadRegister(slot, kCardIdRegister, &ignored) == kOk;
    std::memcpy(description, card->m_description.c_str(), card->m_description.size() + 1);
    return answered;
}

}  // namespace slu
