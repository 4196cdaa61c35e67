"""Finding and loading libslu, and the C prototypes of its functions.

The library is looked for in this order: the path in SLU_LIBRARY, the copy
inside this package (a wheel carries one), the build tree of a source
checkout, and the system's own search. The first that loads and is libslu
wins; when none does, the error names every place tried and why it failed.
"""
import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import errors


def library_name(platform: str = sys.platform) -> str:
    """The library's file name on platform (a sys.platform value)."""
    if platform == "win32":
        return "libslu.dll"
    if platform == "darwin":
        return "libslu.1.dylib"
    return "libslu.so.1"


def build_tree_dir(
    root: Path, platform: str = sys.platform, pointer_size: int = ctypes.sizeof(ctypes.c_void_p)
) -> Path:
    """Where the build of a source checkout at root puts the library for
    this interpreter: on Windows the DLL of the interpreter's width, which
    ./scripts/test windows builds into build-windows/bin (64-bit) or
    build-windows32/bin (32-bit); elsewhere build/src."""
    if platform == "win32":
        return root / ("build-windows" if pointer_size == 8 else "build-windows32") / "bin"
    return root / "build" / "src"


LIBRARY_NAME = library_name()

PACKAGE_DIR = Path(__file__).resolve().parent
# In a source checkout the package is <root>/python/slu.
BUILD_TREE_DIR = build_tree_dir(PACKAGE_DIR.parent.parent)

_int = ctypes.c_int
_uint = ctypes.c_uint
_handle = ctypes.c_void_p
_bool = ctypes.c_ubyte
_pint = ctypes.POINTER(ctypes.c_int)
_pbool = ctypes.POINTER(ctypes.c_ubyte)
_text = ctypes.c_char_p

# SLUGetLastErrorDetail's buffer: the library's sentences are far shorter.
_DETAIL_SIZE = 1024


class LoadSwitchEntry(ctypes.Structure):
    """SLULoadSwitchEntry: one switch of SetLoadCardSwitches and
    SetLoadCardPowerSwitches."""

    _fields_ = [("channel", ctypes.c_int), ("state", ctypes.c_int)]


class PinRelayEntry(ctypes.Structure):
    """SLUPinRelayEntry: one relay of SetPinCardRelays."""

    _fields_ = [("group", ctypes.c_int), ("bus", ctypes.c_uint), ("relay", ctypes.c_uint), ("close", ctypes.c_int)]


# name: (result type, argument types), as include/slu/slu.h declares them.
PROTOTYPES: Dict[str, Tuple[object, Sequence[object]]] = {
    "FindUSBList": (_int, [_text, _pint]),
    "Peek": (_int, [_handle, _int, _int, _pint]),
    "Poke": (_int, [_handle, _int, _int, _int]),
    "GetCardConfiguration": (_int, [_handle, _int, _pint]),
    "InitSLU": (_int, [ctypes.POINTER(_handle), _int, _pint]),
    "ResetSLU": (_int, [_handle]),
    "CloseSLU": (_int, [_handle]),
    "GetSLUInfo": (_int, [_handle, _pint, _text]),
    "GetSLUStatus": (_int, [_handle, _pint]),
    "GetSLUFixtureID": (_int, [_handle, _pint]),
    "GetDigitalInput": (_int, [_handle, _pint]),
    "SetDigitalOutput": (_int, [_handle, _int]),
    "GetDigitalOutput": (_int, [_handle, _pint]),
    "SetOpenDrainOutput": (_int, [_handle, _int]),
    "GetOpenDrainOutput": (_int, [_handle, _pint]),
    "SetDacVoltage": (_int, [_handle, _int, ctypes.c_double]),
    "GetDacVoltage": (_int, [_handle, _int, ctypes.POINTER(ctypes.c_double)]),
    "GetSlotCardInfo": (_bool, [_handle, _int, _pint, _text]),
    "SetLoadCardSwitch": (_int, [_handle, _int, _int, _int]),
    "GetLoadCardSwitch": (_int, [_handle, _int, _int, _pint]),
    "SetLoadCardPowerSwitch": (_int, [_handle, _int, _int, _int]),
    "GetLoadCardPowerSwitch": (_int, [_handle, _int, _int, _pint]),
    "SetLoadCardCurrentSense": (_int, [_handle, _int, _int]),
    "GetLoadCardCurrentSense": (_int, [_handle, _int, _pint]),
    "PinCardOpenAllRelay": (_int, [_handle, _uint]),
    "SetPinCardDac1Dac2GndRelay": (_int, [_handle, _uint, _bool, _bool, _bool]),
    "GetPinCardDac1Dac2GndRelay": (_int, [_handle, _uint, _pbool, _pbool, _pbool]),
    "SetPinCardProtectionBypassRelay": (_int, [_handle, _uint, _int, _int, _int, _int]),
    "GetPinCardProtectionBypassRelay": (_int, [_handle, _uint, _pint, _pint, _pint, _pint]),
    "SetPinCardAuxRelay": (_int, [_handle, _uint, _uint, _int]),
    "GetPinCardAuxRelay": (_int, [_handle, _uint, _uint, _pint]),
    "SetPinCardUutToInstBusRelay": (_int, [_handle, _uint, _uint, _int]),
    "GetPinCardUutToInstBusRelay": (_int, [_handle, _uint, _uint, _pint]),
    "SetPinCardABusToRowRelay": (_int, [_handle, _uint, _uint, _uint, _int]),
    "GetPinCardABusToRowRelay": (_int, [_handle, _uint, _uint, _uint, _pint]),
    "SetPinCardABusToInstrumentBusRelay": (_int, [_handle, _uint, _uint, _uint, _int]),
    "GetPinCardABusToInstrumentBusRelay": (_int, [_handle, _uint, _uint, _uint, _pint]),
    "SLUSetBackend": (_int, [_text]),
    "SLUGetBackendInfo": (_int, [_text, _int]),
    "SLUErrorText": (_text, [_int]),
    "SLUSetTrace": (_int, [_text]),
    "SLUSimGetRegister": (_int, [_int, _int, _int, _pint]),
    "SLUSimSetRegister": (_int, [_int, _int, _int, _int]),
    "SLUSimDescribe": (_int, [_int, _int, _text, _int]),
    "SLUSimFailCall": (_int, [_text, _int, _int, _int, _int, _int]),
    "SLUSimClearFailures": (_int, []),
    "SLUVersion": (_text, []),
}

# Functions that newer libraries have; used where the loaded one has them.
class CardCapabilities(ctypes.Structure):
    """SLUCardCapabilities as include/slu/slu.h lays it out."""

    _fields_ = [
        (name, ctypes.c_int)
        for name in (
            "size", "kind", "family", "cardId", "channels", "loadsPerChannel", "channelCodeRule",
            "powerSwitches", "currentSense", "auxRelays", "uutToInstBusRelays", "aBusToRowRelays",
            "aBusToInstBusRelays", "protectionBypassRelays", "dac1Dac2Gnd", "settleTicks",
        )
    ]


class UnitCapabilities(ctypes.Structure):
    """SLUUnitCapabilities as include/slu/slu.h lays it out (SLU_NAME_SIZE and
    SLU_TEXT_SIZE bytes of text)."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("modelCode", ctypes.c_int),
        ("model", ctypes.c_char * 24),
        ("modelText", ctypes.c_char * 64),
        ("slots", ctypes.c_int),
        ("dacs", ctypes.c_int),
        ("status", ctypes.c_char * 64),
    ]


class BankInfo(ctypes.Structure):
    """SLUBankInfo as include/slu/slu.h lays it out."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("name", ctypes.c_char * 24),
        ("kind", ctypes.c_int),
        ("bus", ctypes.c_int),
        ("elements", ctypes.c_int),
        ("element", ctypes.c_char * 24),
        ("firstRegister", ctypes.c_int),
        ("bitOffset", ctypes.c_int),
        ("settleTicks", ctypes.c_int),
        ("settleRule", ctypes.c_int),
    ]


class BankEntry(ctypes.Structure):
    """SLUBankEntry: one element of SetBankElements and GetBankElements."""

    _fields_ = [("slot", ctypes.c_int), ("bank", ctypes.c_int), ("element", ctypes.c_int), ("state", ctypes.c_int)]


class SimBank(ctypes.Structure):
    """SLUSimBank as include/slu/slu_sim.h lays it out: SLU_NAME_SIZE (24)
    bytes of name, SLU_SIM_BANK_MAX_ELEMENTS (128) states."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("name", ctypes.c_char * 24),
        ("elements", ctypes.c_int),
        ("firstRegister", ctypes.c_int),
        ("bitOffset", ctypes.c_int),
        ("state", ctypes.c_ubyte * 128),
    ]


class SlotState(ctypes.Structure):
    """SLUSlotState: what a slot held and its card's read-backs."""

    _fields_ = [("cardId", ctypes.c_int), ("bytes", ctypes.c_int), ("shadow", ctypes.c_ubyte * 64)]


class UnitState(ctypes.Structure):
    """SLUUnitState: every read-back of a unit, as GetUnitState gives it."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("modelCode", ctypes.c_int),
        ("unitAddress", ctypes.c_int),
        ("digitalOutput", ctypes.c_int),
        ("openDrainOutput", ctypes.c_int),
        ("dacCode", ctypes.c_int * 2),
        ("dacVolts", ctypes.c_double * 2),
        ("slots", SlotState * 21),
    ]


OPTIONAL_PROTOTYPES: Dict[str, Tuple[object, Sequence[object]]] = {
    "GetSlotCardCapabilities": (_int, [_handle, _int, ctypes.POINTER(CardCapabilities)]),
    "AttachSLU": (_int, [ctypes.POINTER(_handle), _int, _pint]),
    "SetLoadCardSwitches": (_int, [_handle, _int, ctypes.POINTER(LoadSwitchEntry), _int, _pint]),
    "SetLoadCardPowerSwitches": (_int, [_handle, _int, ctypes.POINTER(LoadSwitchEntry), _int, _pint]),
    "SetPinCardRelays": (_int, [_handle, _uint, ctypes.POINTER(PinRelayEntry), _int, _pint]),
    "SLUErrorName": (_text, [_int]),
    "SLUGetLastErrorDetail": (_int, [_text, _int]),
    "GetUnitCapabilities": (_int, [_handle, ctypes.POINTER(UnitCapabilities)]),
    "GetSlotBanks": (_int, [_handle, _int, ctypes.POINTER(BankInfo), _int, _pint]),
    "FindSlotBank": (_int, [_handle, _int, _text, _pint]),
    "SetBankElements": (_int, [_handle, ctypes.POINTER(BankEntry), _int, _pint]),
    "GetBankElements": (_int, [_handle, ctypes.POINTER(BankEntry), _int]),
    "GetUnitState": (_int, [_handle, ctypes.POINTER(UnitState)]),
    "ResumeSLU": (_int, [ctypes.POINTER(_handle), _int, _pint, ctypes.POINTER(UnitState)]),
    # The simulator's own; sim.short_reply and sim.banks raise
    # LibraryTooOldError without them.
    "SLUSimShortReply": (_int, [_int, _int, _int, _int, _int]),
    "SLUSimGetBanks": (_int, [_int, _int, ctypes.POINTER(SimBank), _int, _pint]),
}


class LibraryNotFoundError(OSError):
    """No place held a libslu that loads; ``tried`` lists (place, reason)."""

    def __init__(self, tried: List[Tuple[str, str]]) -> None:
        self.tried = tried
        lines = "".join(f"\n  {place}: {reason}" for place, reason in tried)
        super().__init__(f"libslu could not be loaded; tried, in order:{lines}")


class Library:
    """The loaded libslu: its functions with their prototypes set."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        missing = [name for name in PROTOTYPES if not hasattr(cdll, name)]
        if missing:
            raise OSError(f"{path} lacks {', '.join(missing)}")
        for name, (restype, argtypes) in list(PROTOTYPES.items()) + list(OPTIONAL_PROTOTYPES.items()):
            if name in PROTOTYPES or hasattr(cdll, name):
                function = getattr(cdll, name)
                function.restype = restype
                function.argtypes = argtypes
                setattr(self, name, function)

    def __getattr__(self, name: str) -> Any:
        # Only for the names __init__ did not set: a function the loaded
        # library lacks. (Declared so that a type checker takes the C
        # functions, which are set by name, as attributes.)
        raise AttributeError(f"{name} is not in the loaded libslu ({self.__dict__.get('path', '?')})")

    def has(self, name: str) -> bool:
        """Whether the loaded library exports the function name."""
        return hasattr(self.cdll, name)

    def version(self) -> str:
        return str(self.SLUVersion().decode())

    def error_text(self, code: int) -> str:
        return str(self.SLUErrorText(code).decode(errors="replace"))

    def error_name(self, code: int) -> str:
        if self.has("SLUErrorName"):
            name = self.SLUErrorName(code)
            if name:
                return str(name.decode(errors="replace"))
        return errors.fallback_name(code)

    def require(self, name: str) -> None:
        """Raises LibraryTooOldError unless the loaded library exports name."""
        if not self.has(name):
            raise errors.LibraryTooOldError(f"{name} is not in the loaded libslu {self.version()} ({self.path})")

    def last_error_detail(self) -> str:
        """The library's sentence on the last call of this thread that failed
        (SLUGetLastErrorDetail); "" where the library has none to give. Read
        it before any other call of the library: each call replaces it."""
        if not self.has("SLUGetLastErrorDetail"):
            return ""
        text = ctypes.create_string_buffer(_DETAIL_SIZE)
        if self.SLUGetLastErrorDetail(text, len(text)) != 0:
            return ""
        return text.value.decode(errors="replace")

    def error(
        self, code: int, function: str, fallback: Optional[str] = None, detail: str = ""
    ) -> errors.SluError:
        """The exception for a nonzero result of function. detail is the
        library's sentence on it; fallback, what the package says in its
        place where the library has nothing to add (an older library)."""
        return errors.make_error(code, function, self.error_name(code), self.error_text(code), detail, fallback)

    def failed(self, code: int, function: str, fallback: Optional[str] = None) -> errors.SluError:
        """The exception for a call of this thread that has just answered
        code, with the library's sentence on it. Call it before any other
        call of the library."""
        detail = self.last_error_detail()
        return self.error(code, function, fallback, detail)

    def check(self, code: int, function: str, fallback: Optional[str] = None) -> None:
        """Raises the exception for a call that has just answered code,
        unless code is 0."""
        if code != 0:
            raise self.failed(code, function, fallback)


def candidates(
    environ: Mapping[str, str] = os.environ,
    package_dir: Path = PACKAGE_DIR,
    build_tree_dir: Path = BUILD_TREE_DIR,
    system_name: str = LIBRARY_NAME,
) -> List[Tuple[str, Optional[str]]]:
    """The places to try, in order: (description, path or name). A place
    without a path (SLU_LIBRARY unset) is reported as not set."""
    env = environ.get("SLU_LIBRARY")
    return [
        (f"SLU_LIBRARY={env}" if env else "SLU_LIBRARY", env or None),
        (f"the package's copy {package_dir / LIBRARY_NAME}", str(package_dir / LIBRARY_NAME)),
        (f"the build tree {build_tree_dir / LIBRARY_NAME}", str(build_tree_dir / LIBRARY_NAME)),
        (f"the system's search for {system_name}", system_name),
    ]


def load_first(places: List[Tuple[str, Optional[str]]]) -> Library:
    """Loads the first place that holds libslu; LibraryNotFoundError if none."""
    tried: List[Tuple[str, str]] = []
    for place, target in places:
        if target is None:
            tried.append((place, "not set"))
            continue
        if os.sep in target and not os.path.exists(target):
            tried.append((place, "no such file"))
            continue
        try:
            cdll = ctypes.CDLL(target)
        except OSError as e:
            tried.append((place, str(e)))
            continue
        if not hasattr(cdll, "SLUVersion"):
            tried.append((place, "loads, but is not libslu (no SLUVersion)"))
            continue
        try:
            return Library(cdll, target)
        except OSError as e:
            tried.append((place, str(e)))
    raise LibraryNotFoundError(tried)


_lock = threading.Lock()
_library: Optional[Library] = None


def library() -> Library:
    """The process's libslu, loaded at the first call."""
    global _library
    with _lock:
        if _library is None:
            _library = load_first(candidates())
        return _library
