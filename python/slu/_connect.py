"""slu.connect(): a unit served by slud, the station service, as a Unit
with the methods, properties, batch calls and exceptions of slu.open()'s,
and reservations."""
import os
from types import TracebackType
from typing import Iterable, Optional, Type

from ._remote import RemoteLibrary, StationError, default_address
from ._unit import Unit


class Reservation:
    """A reservation of a unit (or of some of its slots) through slud, for a
    with block: made on entry, given up on exit. While it holds, another
    session's change of what it covers raises StationError
    (REASON_RESERVED). Its lease is renewed in the background, with the
    session's, by a daemon thread."""

    def __init__(self, unit: "StationUnit", slots: Iterable[int]) -> None:
        self._unit = unit
        self.slots = sorted(set(int(s) for s in slots))  #: the slots reserved; empty: the whole unit
        self.lease_ms = 0  #: the station's lease time, renewed well within it
        self.held = False

    def __enter__(self) -> "Reservation":
        self.lease_ms = self._unit._station.reserve(self._unit._h(), self.slots)
        self.held = True
        return self

    def __exit__(
        self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException], tb: Optional[TracebackType]
    ) -> None:
        if self.held and not self._unit.closed:
            self.held = False
            self._unit._station.release(self._unit._h())


class StationUnit(Unit):
    """A Unit served by slud (slu.connect). Every call is a call of the
    station, which holds the unit open; closing it closes the session and
    leaves the unit as it is."""

    def __init__(self, station: RemoteLibrary, handle: int, module: int, address: int, read_only: bool) -> None:
        super().__init__(station, handle, module, address, read_only)  # type: ignore[arg-type]
        self._station = station
        self.server = station.address  #: the station's address

    def reserve(self, *slots: int) -> Reservation:
        """A reservation of the whole unit (no slots) or of those slots, for a
        with block: ``with unit.reserve(): ...``."""
        return Reservation(self, slots)

    def __repr__(self) -> str:
        return super().__repr__()[:-1] + f" via {self.server}>"


def connect(address: Optional[str] = None, module: int = 0, *, read_only: bool = False,
            ca: Optional[str] = None, token_file: Optional[str] = None, client: str = "python") -> StationUnit:
    """The unit behind module QUSB-<module> as slud serves it: address is
    "unix:PATH" or "HOST:PORT" (TLS: ca, the authority slud's certificate is
    checked against, and token_file, the bearer token's file; also
    SLU_SERVER_CA and SLU_TOKEN_FILE); without one, SLU_SERVER, else slud's
    default socket. Opens a session as controller (read_only: as viewer,
    whose changes raise StationError); nothing of the unit changes: slud
    holds it open as it is. client is the name the station shows others.

    Raises StationError where the station refuses (no such unit) or cannot
    be reached."""
    station = RemoteLibrary(address or default_address(), ca or os.environ.get("SLU_SERVER_CA"),
                            token_file or os.environ.get("SLU_TOKEN_FILE"), client)
    function = "AttachSLU" if read_only else "InitSLU"
    rc, handle, unit_address = station.open_session(module, controller=not read_only)
    if rc:
        raise station.failed(rc, function)
    return StationUnit(station, handle, module, unit_address, read_only)


__all__ = ["Reservation", "StationError", "StationUnit", "connect"]
