"""Exceptions raised for the library's result codes.

Every nonzero result of a library call raises :class:`SluError` or one of its
subclasses; each carries the code, its name, the C function that answered it
and the library's own sentence on what was wrong (SLUGetLastErrorDetail).
"""
from typing import Dict, Optional, Type

from . import _codes


class SluError(Exception):
    """A library call answered a nonzero result code.

    Attributes:
        code: the result code: negative for an error of the library, positive
            for a code of the USB driver passed up unchanged.
        name: the code's name in the C header (``"SLU_ERR_RANGE"``), or
            ``"QUICKUSB_ERROR"`` for a driver code.
        function: the C function that answered it (``"SetLoadCardSwitch"``).
        text: what was wrong: the library's sentence on the failed call
            (``detail``) where it has one, else its text for the code
            (``SLUErrorText``).
        detail: the library's sentence on the failed call, in the card's
            terms (``"channel 9: the R2401A in slot 1 has channels 1..8"``);
            the code's text where the library has nothing to add, "" where
            the loaded library gives no sentences or no call failed (an
            argument the package refused before calling).
        writes: on the failure of a batch (switches, relays, set_banks ...),
            the register writes made before it; absent on other failures.
    """

    writes: int

    def __init__(self, code: int, name: str, function: str, text: str, detail: str = "") -> None:
        super().__init__(code, name, function, text)
        self.code = code
        self.name = name
        self.function = function
        self.text = text
        self.detail = detail

    def __str__(self) -> str:
        return f"{self.function}: {self.code} {self.name}: {self.text}"


class ArgumentError(SluError, ValueError):
    """A bad argument: a number outside the slot, channel, relay, bus or DAC
    range, an invalid dual-load channel code, or an argument the library
    refuses (a backend string that does not parse). The package refuses
    before calling what could not reach the library as meant: a state that
    is not a bool (or 1/0), a value that is not a whole number, a byte
    outside 0..255, volts outside -16..16 or NaN, a batch entry of the wrong
    form, a negative module index; its text names the argument and what it
    takes, and ``detail`` is ""."""


class NotSupportedError(SluError):
    """The card in the slot (or the unit) does not provide the operation, the
    slot holds a card of the other kind, or no card the library knows."""


class DriverError(SluError):
    """The USB driver failed: a QuickUSB error code (positive), a driver
    library that could not be loaded, a failure without a code, a reply too
    short to hold a register's value, or a driver code too large to pass up."""


class NoModuleError(SluError):
    """No USB module with that index, or none at all: the library's
    SLU_ERR_NO_MODULE, or an open that the USB driver failed with its code 3
    for a module that is not there (``code`` stays 3, the driver's)."""


class ReadOnlyError(SluError):
    """The unit was attached read-only and the call would change it."""


class LibraryTooOldError(NotImplementedError):
    """The loaded libslu lacks a function this call needs."""


# The classes a caller tells apart, by the code's name. Names this table
# lacks raise SluError itself.
_CLASS_BY_NAME: Dict[str, Type[SluError]] = {
    "SLU_ERR_INVALID_ARGUMENT": ArgumentError,
    "SLU_ERR_CHANNEL_CODE": ArgumentError,
    "SLU_ERR_DAC_CHANNEL": ArgumentError,
    "SLU_ERR_SLOT": ArgumentError,
    "SLU_ERR_RANGE": ArgumentError,
    "SLU_ERR_BUS": ArgumentError,
    "SLU_ERR_NOT_SUPPORTED": NotSupportedError,
    "SLU_ERR_PLACEHOLDER": NotSupportedError,
    "SLU_ERR_DRIVER_NOT_LOADED": DriverError,
    "SLU_ERR_DRIVER_NO_CODE": DriverError,
    "SLU_ERR_SHORT_REPLY": DriverError,
    "SLU_ERR_DRIVER_CODE_RANGE": DriverError,
    "SLU_ERR_NO_MODULE": NoModuleError,
    "SLU_ERR_READ_ONLY": ReadOnlyError,
}


def fallback_name(code: int) -> str:
    """The name of a code from the package's own copy of the header's codes."""
    if code > 0:
        return _codes.DRIVER_CODE_NAME
    return _codes.NAMES.get(code, _codes.UNKNOWN_CODE_NAME)


def error_class(code: int, name: str) -> Type[SluError]:
    """The exception class for a code and its name."""
    if code > 0:
        return DriverError
    return _CLASS_BY_NAME.get(name, SluError)


def make_error(
    code: int, function: str, name: str, code_text: str, detail: str = "", fallback: Optional[str] = None
) -> SluError:
    """The exception for a nonzero result. Its text is the library's sentence
    (detail) where that says more than the code's text; else the code's text,
    with the package's fallback in brackets where it has one."""
    if detail and detail != code_text:
        text = detail
    elif fallback:
        text = f"{code_text} ({fallback})"
    else:
        text = code_text
    return error_class(code, name)(code, name, function, text, detail)


