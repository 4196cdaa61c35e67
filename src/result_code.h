// The library's own result codes; the public header gives them to callers.
#pragma once

namespace slu {

enum ResultCode : int {
    kOk = 0,
    kInvalidArgument = -1,
    kNotSupported = -2,
    kBadChannelCode = -3,
    kNotReady = -4,
    kTimerFailed = -7,
    kBadDacChannel = -10,
    kBadSlot = -13,
    kOutOfRange = -14,
    kBadBus = -15,
    kUnknownModel = -16,
    kNoUnit = -17,
    kSlotUnusable = -18,
    kNoMemory = -19,
    kBackendInUse = -20,
    kNotSimulated = -21,
    kDriverNotLoaded = -22,
    kNoModule = -23,
    kDriverNoCode = -24,
    kModuleInUse = -26,
    kPlaceholder = -1234,
};

}  // namespace slu
