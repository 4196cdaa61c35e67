// The library's own names for the result codes of the public header, whose
// list (SLU_RESULT_CODES) gives every code its value and its text.
#pragma once

#include "slu/slu.h"

namespace slu {

enum ResultCode : int {
    kOk = SLU_OK,
    kInvalidArgument = SLU_ERR_INVALID_ARGUMENT,
    kNotSupported = SLU_ERR_NOT_SUPPORTED,
    kBadChannelCode = SLU_ERR_CHANNEL_CODE,
    kNotReady = SLU_ERR_NOT_READY,
    kTimerFailed = SLU_ERR_TIMER,
    kBadDacChannel = SLU_ERR_DAC_CHANNEL,
    kBadSlot = SLU_ERR_SLOT,
    kOutOfRange = SLU_ERR_RANGE,
    kBadBus = SLU_ERR_BUS,
    kUnknownModel = SLU_ERR_UNKNOWN_MODEL,
    kNoUnit = SLU_ERR_NO_UNIT,
    kSlotUnusable = SLU_ERR_SLOT_UNUSABLE,
    kNoMemory = SLU_ERR_NO_MEMORY,
    kBackendInUse = SLU_ERR_BACKEND_IN_USE,
    kNotSimulated = SLU_ERR_NOT_SIMULATED,
    kDriverNotLoaded = SLU_ERR_DRIVER_NOT_LOADED,
    kNoModule = SLU_ERR_NO_MODULE,
    kDriverNoCode = SLU_ERR_DRIVER_NO_CODE,
    kReadOnly = SLU_ERR_READ_ONLY,
    kModuleInUse = SLU_ERR_MODULE_IN_USE,
    kShortReply = SLU_ERR_SHORT_REPLY,
    kDriverCodeRange = SLU_ERR_DRIVER_CODE_RANGE,
    kInternal = SLU_ERR_INTERNAL,
    kChassisChanged = SLU_ERR_CHASSIS_CHANGED,
    kPlaceholder = SLU_ERR_PLACEHOLDER,
};

}  // namespace slu
