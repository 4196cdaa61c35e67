"""slu: test programs drive the switch/load unit through libslu.

    import slu
    with slu.open(0, backend="sim") as unit:
        unit.load(1).switch(3, True)

Every nonzero result code of the library raises :class:`SluError` (or a
subclass: :class:`ArgumentError`, :class:`NotSupportedError`,
:class:`DriverError`, :class:`NoModuleError`, :class:`ReadOnlyError`), whose
text is the library's own sentence on what was wrong.

What the package says about a unit and its cards (slots, models, banks of
switches and relays) it asks the library: ``unit.capabilities``,
``card.banks``.
"""
import ctypes
from typing import List, Optional

from . import sim
from ._codes import CODES
from ._library import LIBRARY_NAME, Library, LibraryNotFoundError, library
from ._unit import (
    Bank,
    BankInfo,
    Capabilities,
    Card,
    Channel,
    Dac,
    LoadCard,
    PinCard,
    SlotInfo,
    Unit,
    UnitCapabilities,
    UnitInfo,
    channel_code,
)
from .errors import (
    ArgumentError,
    DriverError,
    LibraryTooOldError,
    NoModuleError,
    NotSupportedError,
    ReadOnlyError,
    SluError,
)

__version__ = "0.1.0"

__all__ = [
    "ArgumentError", "Bank", "BankInfo", "Capabilities", "Card", "Channel", "Dac", "DriverError", "LIBRARY_NAME",
    "Library", "LibraryNotFoundError", "LibraryTooOldError", "LoadCard", "NoModuleError", "NotSupportedError",
    "PinCard", "ReadOnlyError", "SluError", "SlotInfo", "Unit", "UnitCapabilities", "UnitInfo", "attach",
    "backend_info", "channel_code", "error_name",
    "error_text", "library", "library_path", "library_version", "list_modules", "open", "set_backend", "set_trace",
    "sim",
]

_LIST_SIZE = 512  # FindUSBList's buffer
_INFO_SIZE = 8192


def library_path() -> str:
    """Where the loaded libslu came from (a path, or the name the system's
    search found)."""
    return library().path


def library_version() -> str:
    """The loaded library's version, "major.minor.patch"."""
    return library().version()


def error_text(code: int) -> str:
    """The library's short English text for a result code."""
    return library().error_text(code)


def error_name(code: int) -> str:
    """The name of a result code, "SLU_ERR_RANGE" (a driver code:
    "QUICKUSB_ERROR")."""
    return library().error_name(code)


def backend_info() -> str:
    """The backend in use described in text; after a failed set_backend, what
    was wrong and where first."""
    lib = library()
    text = ctypes.create_string_buffer(_INFO_SIZE)
    lib.check(lib.SLUGetBackendInfo(text, len(text)), "SLUGetBackendInfo")
    return text.value.decode(errors="replace")


def set_backend(backend: str) -> None:
    """Chooses the driver backend of the process: "sim", "sim:UNIT;UNIT...",
    "quickusb" or "quickusb:PATH". Choosing "sim..." again starts a fresh
    chassis. Raises ArgumentError for a string that does not parse (the text
    says what is wrong) and SluError while a unit is open."""
    lib = library()
    rc = lib.SLUSetBackend(backend.encode())
    if rc != 0:
        error = lib.failed(rc, "SLUSetBackend")
        if error.text == lib.error_text(rc) and rc == CODES["SLU_ERR_INVALID_ARGUMENT"]:
            # A library without sentences says what does not parse, and
            # where, in its backend text.
            error = lib.error(rc, "SLUSetBackend", backend_info().splitlines()[0])
        raise error


def set_trace(target: Optional[str]) -> None:
    """Traces every driver call and settle wait: None or "" off, "stderr",
    "stdout", or a file path opened for append."""
    lib = library()
    lib.check(lib.SLUSetTrace(target.encode() if target else None), "SLUSetTrace")


def list_modules() -> List[str]:
    """The names of the attached USB modules ("QUSB-0", ...); empty when the
    driver finds none."""
    lib = library()
    buffer = ctypes.create_string_buffer(_LIST_SIZE + 1)
    count = ctypes.c_int(0)
    rc = lib.FindUSBList(buffer, ctypes.byref(count))
    if rc == CODES["SLU_ERR_NO_MODULE"]:  # nothing attached
        return []
    lib.check(rc, "FindUSBList")
    names = buffer.raw[:_LIST_SIZE].split(b"\0")
    return [name.decode(errors="replace") for name in names[: count.value]]


def _bring_up(function: str, index: int, backend: Optional[str], read_only: bool) -> Unit:
    lib = library()
    if not lib.has(function):
        raise LibraryTooOldError(
            f"{function} is not in the loaded libslu {lib.version()} ({lib.path}): "
            "opening a unit read-only needs a newer library"
        )
    if backend is not None:
        set_backend(backend)
    handle = ctypes.c_void_p(None)
    address = ctypes.c_int(-1)
    rc = getattr(lib, function)(ctypes.byref(handle), index, ctypes.byref(address))
    if rc != 0:
        # The sentence first: closing the handle is a call of its own.
        error = lib.failed(rc, function, f"module QUSB-{index}")
        # The handle is stored even when the bring-up fails; it is ours to close.
        if handle.value:
            lib.CloseSLU(handle.value)
        raise error
    return Unit(lib, handle.value, index, address.value, read_only)


def open(index: int = 0, backend: Optional[str] = None) -> Unit:  # noqa: A001
    """Opens the unit behind USB module QUSB-<index> (InitSLU): finds its
    address, resets it and brings every card up at its power-on state.
    backend, when given, is chosen first (see set_backend); "sim" is the
    built-in simulated chassis. Use the unit as a context manager."""
    return _bring_up("InitSLU", index, backend, read_only=False)


def attach(index: int = 0, backend: Optional[str] = None) -> Unit:
    """Opens the unit behind QUSB-<index> read-only (AttachSLU): calls that
    would change it raise ReadOnlyError. Raises LibraryTooOldError where the
    loaded library has no AttachSLU."""
    return _bring_up("AttachSLU", index, backend, read_only=True)
