"""The simulated chassis seen from the hardware's side (backend "sim").

Each call raises SluError (SLU_ERR_NOT_SIMULATED) when the simulator is not
the backend in use. Modules count from 0 (QUSB-0); slot 0 is the unit.
"""
import ctypes
from dataclasses import dataclass
from typing import List, Optional, Tuple

from . import _args
from ._library import SimBank, library
from .errors import LibraryTooOldError

_DESCRIBE_SIZE = 16384


def _numbers(function: str, **numbers: object) -> List[int]:
    """The numbers as the C arguments take them, in order; the library
    checks their ranges."""
    return [_args.whole(value, what, function) for what, value in numbers.items()]


def get_register(slot: int, reg: int, module: int = 0) -> int:
    """A register as the simulated hardware holds it (write-only registers
    included; an empty slot reads 0xFF)."""
    lib = library()
    function = "SLUSimGetRegister"
    module, slot, reg = _numbers(function, module=module, slot=slot, register=reg)
    value = ctypes.c_int(-1)
    lib.check(lib.SLUSimGetRegister(module, slot, reg, ctypes.byref(value)), function)
    return value.value


def set_register(slot: int, reg: int, value: int, module: int = 0) -> None:
    """Sets a register as the hardware would hold it: the unit's inputs
    (slot 0: 2 status, 3 fixture ID, 4 digital input), a card's ready bits or
    status registers; a card ID to register 0 puts that card in the slot, 0xFF
    takes it out."""
    lib = library()
    function = "SLUSimSetRegister"
    module, slot, reg, value = _numbers(function, module=module, slot=slot, register=reg, value=value)
    lib.check(lib.SLUSimSetRegister(module, slot, reg, value), function)


def describe(module: int = -1, slot: int = -1) -> str:
    """The hardware view as text: module -1 every module; slot -1 one module;
    slot 0 the unit's registers; 1..21 a card's registers by bank."""
    lib = library()
    module, slot = _numbers("SLUSimDescribe", module=module, slot=slot)
    text = ctypes.create_string_buffer(_DESCRIBE_SIZE)
    lib.check(lib.SLUSimDescribe(module, slot, text, len(text)), "SLUSimDescribe")
    return text.value.decode(errors="replace")


def fail_call(
    call: str, code: int, slot: int = -1, reg: int = -1, after: int = 0, times: Optional[int] = 1
) -> None:
    """Makes driver calls of the simulated modules fail with last-error code.
    call: "find", "open", "close", "setting", "write" or "read"; slot and reg
    (-1 any) narrow "write" and "read". The first after matching calls
    succeed, then times of them fail (None: every one from then on)."""
    lib = library()
    function = "SLUSimFailCall"
    name = _args.text(call, "call", function)
    slot, reg, code, after, count = _numbers(
        function, slot=slot, register=reg, code=code, after=after, times=-1 if times is None else times
    )
    lib.check(lib.SLUSimFailCall(name, slot, reg, code, after, count), function)


def short_reply(slot: int = -1, reg: int = -1, length: int = 0, after: int = 0, times: Optional[int] = 1) -> None:
    """Makes reads of the simulated modules succeed with a reply of only
    length bytes (0..7). A reply under 4 bytes lacks the register's value:
    the call that read it raises DriverError (SLU_ERR_SHORT_REPLY). slot and
    reg (-1 any) pick the reads; the first after matching reads are whole,
    then times of them are cut short (None: every one from then on). A read
    that a fail_call rule fails is not cut short. Raises LibraryTooOldError
    where the loaded library has no SLUSimShortReply."""
    lib = library()
    if not lib.has("SLUSimShortReply"):
        raise LibraryTooOldError(f"SLUSimShortReply is not in the loaded libslu {lib.version()} ({lib.path})")
    numbers = _numbers("SLUSimShortReply", slot=slot, register=reg, length=length, after=after,
                       times=-1 if times is None else times)
    lib.check(lib.SLUSimShortReply(*numbers), "SLUSimShortReply")


def clear_failures() -> None:
    """Removes every rule of fail_call and short_reply."""
    lib = library()
    lib.check(lib.SLUSimClearFailures(), "SLUSimClearFailures")


@dataclass(frozen=True)
class HardwareBank:
    """One bank of switches or relays of a simulated card, as the hardware
    holds it. Element n is bit n - 1 + bit_offset of the registers from
    first_register on."""

    name: str  #: the library's bank name: "switch", "power", "abus2-row", ...
    elements: int  #: numbered 1..elements
    first_register: int
    bit_offset: int
    states: Tuple[bool, ...]  #: states[n - 1]: whether element n is on or closed

    @property
    def on(self) -> List[int]:
        """The elements that are on or closed, ascending."""
        return [n for n, state in enumerate(self.states, start=1) if state]


def banks(slot: int, module: int = 0) -> List[HardwareBank]:
    """The banks of switches and relays of the card in slot 1..21, in
    register order, with every element's state as the simulated hardware
    holds it (SLUSimGetBanks). Names, elements, first registers and bit
    offsets are those of the library's banks of the model, which may list
    them in another order; the R4610A and R4611A also have "upper-nibble".
    An empty slot, or a card of no simulated model, has none. Raises
    LibraryTooOldError where the loaded library has no SLUSimGetBanks."""
    lib = library()
    if not lib.has("SLUSimGetBanks"):
        raise LibraryTooOldError(f"SLUSimGetBanks is not in the loaded libslu {lib.version()} ({lib.path})")
    module, slot = _numbers("SLUSimGetBanks", module=module, slot=slot)
    count = ctypes.c_int(0)
    lib.check(lib.SLUSimGetBanks(module, slot, None, 0, ctypes.byref(count)), "SLUSimGetBanks")
    entries = (SimBank * max(count.value, 1))()
    entries[0].size = ctypes.sizeof(SimBank)
    lib.check(lib.SLUSimGetBanks(module, slot, entries, count.value, ctypes.byref(count)), "SLUSimGetBanks")
    return [
        HardwareBank(
            name=entry.name.decode(),
            elements=entry.elements,
            first_register=entry.firstRegister,
            bit_offset=entry.bitOffset,
            states=tuple(entry.state[n] != 0 for n in range(entry.elements)),
        )
        for entry in entries[: min(count.value, len(entries))]
    ]
