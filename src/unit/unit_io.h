// The unit's own registers at slot 0: status, fixture identifier, digital
// input, the two outputs and the two DAC channels; and what a slot's card
// object says of itself.
#pragma once

#include "unit/slu_device.h"

namespace slu {

// Slot-0 registers.
constexpr int kStatusRegister = 2;
constexpr int kFixtureIdRegister = 3;
constexpr int kDigitalInputRegister = 4;
constexpr int kOpenDrainOutputRegister = 11;
constexpr int kDigitalOutputRegister = 12;

// Each read writes its value only when the read succeeded.
int ReadStatus(CSLUDevice& unit, int* status);
int ReadFixtureId(CSLUDevice& unit, int* fixtureId);
int ReadDigitalInput(CSLUDevice& unit, int* input);

// The output registers are write-only; their shadows change only after a
// write that succeeded.
int WriteDigitalOutput(CSLUDevice& unit, int value);
int WriteOpenDrainOutput(CSLUDevice& unit, int value);

// DAC 1 or 2; -2 on a Mini unit, -10 for another channel, -1 for a volts
// value that is not a number. The channel's record changes only when both
// writes succeeded.
int SetDac(CSLUDevice& unit, int dac, double volts);
int GetDac(const CSLUDevice& unit, int dac, double* volts);

// The card ID and description of the slot's card object, and whether the
// unit answers a read of the slot's card-ID register. False without writing
// anything for a slot outside 1..21 or one without a card object.
bool SlotCardInfo(CSLUDevice& unit, int slot, int* cardId, char* description);

}  // namespace slu
