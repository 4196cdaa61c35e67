"""What the process does through the library: its version and texts, the
backend, the trace, listing the modules and opening units."""
import ctypes
import os
import threading
from typing import List, Optional

from . import _args
from ._codes import CODES, DRIVER_NO_MODULE
from ._library import Library, library
from ._unit import Unit
from .errors import LibraryTooOldError, NoModuleError, SluError

_LIST_SIZE = 512  # FindUSBList's buffer
_INFO_SIZE = 8192

#: What an error adds where no module could be reached through a driver
#: other than the simulator.
HINT = 'to use the built-in simulated chassis instead, choose backend="sim" (slu.open(index, backend="sim"), or ' \
    "SLU_BACKEND=sim)"

# Results after which what the backend says of itself helps: the driver
# library did not load, or it found no such module (an SLU_BACKEND that did
# not parse leaves none).
_BACKEND_FAILURES = (CODES["SLU_ERR_DRIVER_NOT_LOADED"], DRIVER_NO_MODULE)

# Held while the package chooses a backend, and from an open's choice to its
# result, so that the backend an open chose is the one put back.
_lock = threading.RLock()
# The backend string the package last chose with success; None: the
# library's own choice stands.
_chosen: Optional[str] = None


def library_path() -> str:
    """Where the loaded libslu came from (a path, or the name the system's
    search found)."""
    return library().path


def library_version() -> str:
    """The loaded library's version, "major.minor.patch"."""
    return library().version()


def error_text(code: int) -> str:
    """The library's short English text for a result code."""
    return library().error_text(_args.whole(code, "code", "SLUErrorText"))


def error_name(code: int) -> str:
    """The name of a result code, "SLU_ERR_RANGE" (a driver code:
    "QUICKUSB_ERROR")."""
    return library().error_name(_args.whole(code, "code", "SLUErrorName"))


def backend_info() -> str:
    """The backend in use described in text; after a failed set_backend, what
    was wrong and where first."""
    lib = library()
    text = ctypes.create_string_buffer(_INFO_SIZE)
    lib.check(lib.SLUGetBackendInfo(text, len(text)), "SLUGetBackendInfo")
    return text.value.decode(errors="replace")


def set_backend(backend: str) -> None:
    """Chooses the driver backend of the process: "sim", "sim:UNIT;UNIT...",
    "quickusb" or "quickusb:PATH". While no unit is open, choosing "sim..."
    again starts a fresh chassis. While one is open, the backend in use
    (the same string) is no change and succeeds, leaving the chassis as it
    is; another raises SluError (SLU_ERR_BACKEND_IN_USE). Raises
    ArgumentError for a string that does not parse (the text says what is
    wrong)."""
    global _chosen
    lib = library()
    encoded = _args.text(backend, "backend", "SLUSetBackend")
    with _lock:
        rc = lib.SLUSetBackend(encoded)
        if rc != 0:
            error = lib.failed(rc, "SLUSetBackend")
            if error.text == lib.error_text(rc) and rc == CODES["SLU_ERR_INVALID_ARGUMENT"]:
                # A library without sentences says what does not parse, and
                # where, in its backend text.
                error = lib.error(rc, "SLUSetBackend", backend_info().splitlines()[0])
            raise error
        _chosen = backend


def set_station(path: Optional[str]) -> None:
    """Chooses the station file of the process (SLUSetStation): its chassis,
    names, rules and states hold for every unit opened afterwards. None or
    "" clears it. Raises SluError for a file that cannot be read or does not
    parse (the text names the file and line; the station in use stays) and
    while a unit is open (SLU_ERR_STATION_IN_USE)."""
    lib = library()
    lib.require("SLUSetStation")
    encoded = None if path is None else _args.text(path, "path", "SLUSetStation")
    lib.check(lib.SLUSetStation(encoded), "SLUSetStation")


def station_info() -> str:
    """The station file in use, in a line of text, or "none"."""
    lib = library()
    lib.require("SLUGetStationInfo")
    text = ctypes.create_string_buffer(1024)
    lib.check(lib.SLUGetStationInfo(text, len(text)), "SLUGetStationInfo")
    return text.value.decode(errors="replace")


def set_trace(target: Optional[str]) -> None:
    """Traces every driver call and settle wait: None or "" off, "stderr",
    "stdout", or a file path opened for append."""
    lib = library()
    encoded = _args.text(target, "trace target", "SLUSetTrace") if target else None
    lib.check(lib.SLUSetTrace(encoded), "SLUSetTrace")


def list_modules() -> List[str]:
    """The names of the attached USB modules ("QUSB-0", ...); empty when the
    driver finds none. Where the driver library could not be loaded, the
    DriverError says what the backend tried."""
    lib = library()
    buffer = ctypes.create_string_buffer(_LIST_SIZE + 1)
    count = ctypes.c_int(0)
    rc = lib.FindUSBList(buffer, ctypes.byref(count))
    if rc == CODES["SLU_ERR_NO_MODULE"]:  # nothing attached
        return []
    if rc != 0:
        raise _with_backend(lib, lib.failed(rc, "FindUSBList"), HINT)
    names = buffer.raw[:_LIST_SIZE].split(b"\0")
    return [name.decode(errors="replace") for name in names[: count.value]]


def _backend_line() -> str:
    """The line of SLUGetBackendInfo that describes the backend in use."""
    stays = "the backend in use stays: "
    lines = backend_info().splitlines()
    for line in lines:
        if line.startswith(stays):
            return line[len(stays):]
    return lines[0] if lines else ""


def _simulator_in_use(lib: Library) -> bool:
    # The simulator's functions answer only while it is the backend.
    text = ctypes.create_string_buffer(1)
    return bool(lib.SLUSimDescribe(-1, -1, text, len(text)) != CODES["SLU_ERR_NOT_SIMULATED"])


def _with_backend(lib: Library, error: SluError, hint: str) -> SluError:
    """error, whose sentence has been read, with what the backend says of
    itself and, where it is not the simulator, the hint; as the slu tool
    does."""
    if error.code in _BACKEND_FAILURES:
        lines = [error.text, f"backend: {_backend_line()}"]
        if not _simulator_in_use(lib):
            lines.append(f"hint: {hint}")
        error.text = "\n".join(lines)
    return error


def _module_index(index: object, function: str) -> int:
    number = _args.whole(index, "module", function)
    if number < 0:
        # The library takes negative indices, but none names a module that
        # a program could list or attach.
        raise _args.refuse(function, f"module {number}: a module index is 0 or more, QUSB-0 the first",
                           "SLU_ERR_INVALID_ARGUMENT")
    return number


def _in_use() -> str:
    """The backend string in use as far as the package knows: the one it last
    chose, else the library's own choice (SLU_BACKEND, else "quickusb")."""
    if _chosen is not None:
        return _chosen
    return os.environ.get("SLU_BACKEND") or "quickusb"


def _put_back(lib: Library, before: str, chosen: str, error: SluError) -> None:
    """Chooses the backend before an open that chose another and failed;
    where that is refused, error says which backend stays."""
    global _chosen
    rc = lib.SLUSetBackend(before.encode())
    if rc == 0:
        _chosen = before
        return
    why = lib.failed(rc, "SLUSetBackend").text
    error.text += f"\nbackend: {chosen} stays chosen; the one before, {before}, could not be chosen again: {why}"


def _open_unit(lib: Library, function: str, index: int, read_only: bool, hint: str) -> Unit:
    handle = ctypes.c_void_p(None)
    address = ctypes.c_int(-1)
    rc = getattr(lib, function)(ctypes.byref(handle), index, ctypes.byref(address))
    if rc != 0:
        # The sentence first: closing the handle is a call of its own.
        if rc == DRIVER_NO_MODULE:
            found = lib.failed(rc, function, f"no module QUSB-{index}")
            error: SluError = NoModuleError(found.code, found.name, found.function, found.text, found.detail)
        else:
            error = lib.failed(rc, function, f"module QUSB-{index}")
        # The handle is stored even when the bring-up fails; it is ours to close.
        if handle.value:
            lib.CloseSLU(handle.value)
        raise _with_backend(lib, error, hint)
    return Unit(lib, handle.value or 0, index, address.value, read_only)


def bring_up(function: str, index: int, backend: Optional[str], read_only: bool, hint: str = HINT) -> Unit:
    """open() and attach(); hint is what an error suggests where no module
    can be reached."""
    lib = library()
    if not lib.has(function):
        raise LibraryTooOldError(
            f"{function} is not in the loaded libslu {lib.version()} ({lib.path}): "
            "opening a unit read-only needs a newer library"
        )
    number = _module_index(index, function)
    if backend is None:
        return _open_unit(lib, function, number, read_only, hint)
    with _lock:
        before = _in_use()
        set_backend(backend)
        try:
            return _open_unit(lib, function, number, read_only, hint)
        except SluError as error:
            # A backend chosen for this open alone: the one before comes back.
            if backend != before:
                _put_back(lib, before, backend, error)
            raise


def open(index: int = 0, backend: Optional[str] = None) -> Unit:  # noqa: A001
    """Opens the unit behind USB module QUSB-<index> (InitSLU): finds its
    address, resets it and brings every card up at its power-on state.
    backend, when given, is chosen first (see set_backend): "sim" is the
    built-in simulated chassis, and the backend of an open unit may be given
    again for the next. Where the open fails, a backend that it chose is
    not left in place: the one before is chosen again (a simulated one
    afresh). Use the unit as a context manager.

    Raises NoModuleError where there is no such module (the USB driver's
    code 3, which stays the error's code, or an index the library refuses),
    ArgumentError for a negative index, DriverError where the driver
    library could not be loaded. After the driver's code 3 and an unloaded
    driver library the text goes on with what the backend says of itself
    and, where it is not the simulator, how to choose it."""
    return bring_up("InitSLU", index, backend, read_only=False)


def attach(index: int = 0, backend: Optional[str] = None) -> Unit:
    """Opens the unit behind QUSB-<index> read-only (AttachSLU): calls that
    would change it raise ReadOnlyError. backend and the errors are as for
    open(). Raises LibraryTooOldError where the loaded library has no
    AttachSLU."""
    return bring_up("AttachSLU", index, backend, read_only=True)
