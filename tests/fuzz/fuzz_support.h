// What the fuzz targets share: the result codes the header documents, and
// the argument makers that mix in-range values with the odd ones.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "slu/slu.h"

namespace slu::fuzz {

// The codes of the header's table.
constexpr int kLibraryCodes[] = {SLU_OK,
                                 SLU_ERR_INVALID_ARGUMENT,
                                 SLU_ERR_NOT_SUPPORTED,
                                 SLU_ERR_CHANNEL_CODE,
                                 SLU_ERR_NOT_READY,
                                 SLU_ERR_TIMER,
                                 SLU_ERR_DAC_CHANNEL,
                                 SLU_ERR_SLOT,
                                 SLU_ERR_RANGE,
                                 SLU_ERR_BUS,
                                 SLU_ERR_UNKNOWN_MODEL,
                                 SLU_ERR_NO_UNIT,
                                 SLU_ERR_SLOT_UNUSABLE,
                                 SLU_ERR_NO_MEMORY,
                                 SLU_ERR_BACKEND_IN_USE,
                                 SLU_ERR_NOT_SIMULATED,
                                 SLU_ERR_DRIVER_NOT_LOADED,
                                 SLU_ERR_NO_MODULE,
                                 SLU_ERR_DRIVER_NO_CODE,
                                 SLU_ERR_MODULE_IN_USE,
                                 SLU_ERR_READ_ONLY,
                                 SLU_ERR_SHORT_REPLY,
                                 SLU_ERR_DRIVER_CODE_RANGE,
                                 SLU_ERR_PLACEHOLDER};

// Linear search of the table above. SLU_OK counts as a hit, so true means a listed code, not a
// failure. A code added to the header must be added to the table too, or it is answered with false
// here.
inline bool LibraryCode(int rc) {
    for (int code : kLibraryCodes) {
        if (rc == code) return true;
    }
    return false;
}

// The card IDs of the simulator's models.
constexpr int kCardIds[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 24, 25, 32, 66, 67, 70, 71};

// An int mostly in lo..hi, sometimes just outside it or anywhere.
inline int AnyInt(FuzzedDataProvider& in, int lo, int hi) {
    // One draw in eight takes the fixed odd values, one any int, and six the range. Once the input
    // is used up the provider yields the low end, so the result is then INT_MIN, the first array
    // entry.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            // The neighbours are signed sums, so lo must be above INT_MIN and hi below INT_MAX to
            // avoid overflow.
            return in.PickValueInArray({INT_MIN, INT_MIN + 1, -1000000, -1, 0, lo - 1, hi + 1, INT_MAX});
        case 1:
            return in.ConsumeIntegral<int>();
        default:
            // The provider aborts when lo is greater than hi, so callers must pass an ordered
            // range.
            return in.ConsumeIntegralInRange<int>(lo, hi);
    }
}

inline unsigned AnyUnsigned(FuzzedDataProvider& in, unsigned lo, unsigned hi) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            // Unsigned arithmetic wraps instead of overflowing: with lo 0, lo - 1u gives UINT_MAX,
            // and with hi UINT_MAX, hi + 1u gives 0.
            return in.PickValueInArray({0u, lo - 1u, hi + 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, UINT_MAX});
        case 1:
            return in.ConsumeIntegral<unsigned>();
        default:
            return in.ConsumeIntegralInRange<unsigned>(lo, hi);
    }
}

inline double AnyVolts(FuzzedDataProvider& in) {
    // Includes both sides of 16 in magnitude: 15.998046875 is 16 - 1/512, while 16.0 + 1e-12 is
    // still distinct from 16.0 in a double.
    static const double kOddVolts[] = {std::nan(""), -std::nan(""), HUGE_VAL,     -HUGE_VAL,   DBL_MAX,
                                       -DBL_MAX,     DBL_MIN,       -DBL_MIN,     16.0,        -16.0,
                                       16.0 + 1e-12, -16.0 - 1e-9,  0.0,          -0.0,        15.998046875,
                                       1.0 / 512};
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return in.PickValueInArray(kOddVolts);
        case 1:
            // This draw spans the finite doubles only, so NaN and the infinities come from the
            // table alone.
            return in.ConsumeFloatingPoint<double>();
        default:
            return in.ConsumeFloatingPointInRange<double>(-20.0, 20.0);
    }
}

// A state argument: mostly 0 or 1, sometimes any int.
inline int AnyState(FuzzedDataProvider& in) { return in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeBool(); }

}  // namespace slu::fuzz
