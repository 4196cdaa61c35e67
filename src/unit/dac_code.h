// The unit's DAC channels take a 14-bit code spanning -16 V to +16 V in steps
// of 1/512 V, sent as a high part (6 bits) and a low part (8 bits).
#pragma once

namespace slu {

constexpr double kDacMinVolts = -16.0;
constexpr double kDacMaxVolts = 16.0;
constexpr int kDacMaxCode = 0x3FFF;

// Clamps volts to -16..+16 and gives the code's high and low parts; the code
// of +16 V does not fit in 14 bits and is sent as 0x3FFF. Returns the clamped
// volts, not the value the code stands for. A NaN has no code: it gives the
// parts of -16 V and comes back as NaN (callers refuse it before).
double DacCodeFromVolts(double volts, int* highCode, int* lowCode);

// The volts that a code's high and low parts stand for.
double DacVoltsOfCode(int highCode, int lowCode);

}  // namespace slu
