/*
 * Converts volts to the two parts of a DAC code and back.
 */
#include "unit/dac_code.h"

#include <cmath>

namespace slu {

double DacCodeFromVolts(double volts, int* highCode, int* lowCode) {
    double clamped = volts;
    // A NaN fails both comparisons and passes through unchanged.
    if (clamped < kDacMinVolts) clamped = kDacMinVolts;
    if (clamped > kDacMaxVolts) clamped = kDacMaxVolts;
    int code = 0;
    // Converting a NaN to an integer is undefined, so it keeps code 0.
    if (!std::isnan(clamped)) code = static_cast<int>((clamped + 16.0) * 512.0);
    // +16 V gives 32 * 512 = 16384, one more than 0x3FFF.
    if (code > kDacMaxCode) code = kDacMaxCode;
    if (code < 0) code = 0;
    // 0 V is code 8192, sent as high 0x20 and low 0.
    unsigned bits = static_cast<unsigned>(code);
    *highCode = static_cast<int>((bits >> 8) & 0x3Fu);
    *lowCode = static_cast<int>(bits & 0xFFu);
    return clamped;
}

double DacVoltsOfCode(int highCode, int lowCode) {
    unsigned code = ((static_cast<unsigned>(highCode) & 0x3Fu) << 8) | (static_cast<unsigned>(lowCode) & 0xFFu);
    return static_cast<double>(code) / 512.0 + kDacMinVolts;
}

}  // namespace slu
