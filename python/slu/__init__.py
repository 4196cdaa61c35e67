"""slu: test programs drive the switch/load unit through libslu.

    import slu
    with slu.open(0, backend="sim") as unit:
        unit.load(1).switch(3, True)

    with slu.connect() as unit:              # through slud, the station service
        with unit.reserve():
            unit.load(1).switch(3, True)

Every nonzero result code of the library raises :class:`SluError` (or a
subclass: :class:`ArgumentError`, :class:`NotSupportedError`,
:class:`DriverError`, :class:`NoModuleError`, :class:`ReadOnlyError`), whose
text is the library's own sentence on what was wrong.

What the package says about a unit and its cards (slots, models, banks of
switches and relays) it asks the library: ``unit.capabilities``,
``card.banks``.
"""
from . import errors, sim, v1
from ._args import State
from ._connect import Reservation, StationUnit, connect
from ._library import LIBRARY_NAME, Library, LibraryNotFoundError, library
from ._session import (
    attach,
    backend_info,
    error_name,
    error_text,
    library_path,
    library_version,
    list_modules,
    open,
    set_backend,
    set_station,
    set_trace,
    station_info,
)
from ._unit import (
    Bank,
    BankInfo,
    Capabilities,
    Card,
    Channel,
    Dac,
    Dacs,
    Elements,
    LoadCard,
    PinCard,
    SlotInfo,
    Switches,
    Unit,
    UnitCapabilities,
    UnitInfo,
    Verdict,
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
from ._remote import StationError

# The library's version: the wheel and the package follow the C header's.
__version__ = "1.1.0"

__all__ = [
    "ArgumentError", "Bank", "BankInfo", "Capabilities", "Card", "Channel", "Dac", "Dacs", "DriverError",
    "Elements", "LIBRARY_NAME", "Library", "LibraryNotFoundError", "LibraryTooOldError", "LoadCard", "NoModuleError",
    "NotSupportedError", "PinCard", "ReadOnlyError", "SluError", "SlotInfo", "State", "Switches", "Unit",
    "UnitCapabilities", "UnitInfo", "attach", "backend_info", "channel_code", "error_name", "error_text", "errors",
    "library", "library_path", "library_version", "list_modules", "open", "set_backend", "set_trace", "sim",
    "set_station", "station_info", "Verdict",
    # Through slud, the station service; v1 holds its protocol's modules.
    "Reservation", "StationError", "StationUnit", "connect", "v1",
]
