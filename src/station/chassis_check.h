// Whether an opened unit is the chassis its station file expects.
#pragma once

namespace slu {

class CSLUDevice;

// kOk when the unit has no station or matches it; else kChassisMismatch,
// the handle marked as differing (it only reads from then on) and the
// detail naming the unit's model or address, or the first slot, that
// differs.
int CheckStationChassis(CSLUDevice& device);

}  // namespace slu
