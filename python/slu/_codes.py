"""The result codes of include/slu/slu.h, by name.

Used to name a code when the loaded library has no SLUErrorName. The test
suite parses the header and compares, so this table follows the header.
"""
from typing import Dict

CODES: Dict[str, int] = {
    "SLU_OK": 0,
    "SLU_ERR_INVALID_ARGUMENT": -1,
    "SLU_ERR_NOT_SUPPORTED": -2,
    "SLU_ERR_CHANNEL_CODE": -3,
    "SLU_ERR_NOT_READY": -4,
    "SLU_ERR_TIMER": -7,
    "SLU_ERR_DAC_CHANNEL": -10,
    "SLU_ERR_SLOT": -13,
    "SLU_ERR_RANGE": -14,
    "SLU_ERR_BUS": -15,
    "SLU_ERR_UNKNOWN_MODEL": -16,
    "SLU_ERR_NO_UNIT": -17,
    "SLU_ERR_SLOT_UNUSABLE": -18,
    "SLU_ERR_NO_MEMORY": -19,
    "SLU_ERR_BACKEND_IN_USE": -20,
    "SLU_ERR_NOT_SIMULATED": -21,
    "SLU_ERR_DRIVER_NOT_LOADED": -22,
    "SLU_ERR_NO_MODULE": -23,
    "SLU_ERR_DRIVER_NO_CODE": -24,
    "SLU_ERR_READ_ONLY": -25,
    "SLU_ERR_MODULE_IN_USE": -26,
    "SLU_ERR_SHORT_REPLY": -27,
    "SLU_ERR_DRIVER_CODE_RANGE": -28,
    "SLU_ERR_INTERNAL": -29,
    "SLU_ERR_CHASSIS_CHANGED": -30,
    "SLU_ERR_PLACEHOLDER": -1234,
}

NAMES: Dict[int, str] = {code: name for name, code in CODES.items()}

# The name given to a positive code, which the USB driver passed up unchanged.
DRIVER_CODE_NAME = "QUICKUSB_ERROR"
# The USB driver's code for a module that is not there (QuickUSB's "no
# module"): the result of an open of a module index that no module has.
DRIVER_NO_MODULE = 3
# The name of a negative code that this package does not know.
UNKNOWN_CODE_NAME = "SLU_ERR_UNKNOWN"
