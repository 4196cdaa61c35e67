"""The checks of what a caller passes, made before anything is sent.

ctypes turns any truthy object into 1 and cuts an int to the width of the C
argument, so "off" would switch a load on and 2**32 + 1 would be slot 1.
What the library checks itself (slots, channels, relays, buses, DAC channels:
in the terms of the unit and its cards) is left to it; here the package
refuses what could not reach the library as the caller meant it: a state that
is not a bool (or 0/1), a number that is not whole or does not fit the C
argument, a byte outside 0..255, volts outside the DACs' range.
"""
import math
import numbers
import operator
from typing import Any, Iterable, Literal, Mapping, Optional, Tuple, Union

from ._codes import CODES
from .errors import ArgumentError

#: A switch or relay state: True (on, closed) or False; 1 and 0 stand for them.
State = Union[bool, Literal[0, 1]]

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1
UINT_MAX = 2**32 - 1
# SetDacVoltage would clamp anything beyond; the package refuses it instead,
# so that a volts value reads back as it was set.
DAC_VOLTS_MAX = 16.0


def refuse(function: str, text: str, name: str = "SLU_ERR_RANGE") -> ArgumentError:
    """The ArgumentError for an argument refused before function was called:
    no library call failed, so it has no detail of the library's."""
    return ArgumentError(CODES[name], name, function, text)


def whole(value: Any, what: str, function: str, unsigned: bool = False) -> int:
    """value as an int that the C argument holds as given. A C unsigned int
    also takes small negative numbers, which it sees as numbers above 2**31
    that the library refuses in its own words."""
    if isinstance(value, bool):
        raise refuse(function, f"{what} {value!r}: a number, not a bool", "SLU_ERR_INVALID_ARGUMENT")
    try:
        number = operator.index(value)
    except TypeError:
        raise refuse(function, f"{what} {value!r}: not a whole number", "SLU_ERR_INVALID_ARGUMENT") from None
    top, ctype = (UINT_MAX, "unsigned int") if unsigned else (INT_MAX, "int")
    if not INT_MIN <= number <= top:
        raise refuse(function, f"{what} {number}: does not fit the library's {ctype} ({INT_MIN}..{top})")
    return number


def state(value: Any, function: str, of: str) -> int:
    """A state as the library takes it, 1 or 0; of names what it is the
    state of ("channel 3")."""
    if isinstance(value, bool):
        return int(value)
    if not isinstance(value, (str, bytes)):
        try:
            number: Optional[int] = operator.index(value)
        except TypeError:
            number = None
        if number in (0, 1):
            return int(value)
    raise refuse(
        function, f"state {value!r} of {of}: a state is True or False (or 1 or 0)", "SLU_ERR_INVALID_ARGUMENT"
    )


def byte(value: Any, what: str, function: str, taker: str) -> int:
    """A byte 0..255; taker says what takes it ("the digital output")."""
    number = whole(value, what, function)
    if not 0 <= number <= 255:
        raise refuse(function, f"{what} {number}: {taker} takes a byte, 0..255")
    return number


def volts(value: Any, function: str) -> float:
    """A DAC voltage within -16..16 V."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise refuse(function, f"volts {value!r}: not a number of volts", "SLU_ERR_INVALID_ARGUMENT")
    number = float(value)
    limit = f"the DACs take {-DAC_VOLTS_MAX:g}..{DAC_VOLTS_MAX:g} V"
    if math.isnan(number):
        raise refuse(function, f"volts nan: not a number; {limit}", "SLU_ERR_INVALID_ARGUMENT")
    if not -DAC_VOLTS_MAX <= number <= DAC_VOLTS_MAX:
        raise refuse(function, f"volts {number:g}: {limit}")
    return number


def text(value: Any, what: str, function: str) -> bytes:
    """A str for a C string: no NUL inside, which would end it early."""
    if not isinstance(value, str):
        raise refuse(function, f"{what} {value!r}: a str", "SLU_ERR_INVALID_ARGUMENT")
    if "\0" in value:
        raise refuse(function, f"{what} {value!r}: a NUL character would end it there", "SLU_ERR_INVALID_ARGUMENT")
    return value.encode()


def entry(value: Any, size: Optional[int], form: str, function: str) -> Tuple[Any, ...]:
    """An entry of a batch as a tuple of size fields (None: of 2 or more, for
    the caller to tell apart); form says what it is ("(slot, bank, element,
    state)")."""
    fields: Optional[Tuple[Any, ...]] = None
    if not isinstance(value, (str, bytes)):
        try:
            fields = tuple(value)
        except TypeError:
            pass
    if fields is None or (len(fields) != size if size is not None else len(fields) < 2):
        raise refuse(function, f"entry {value!r}: an entry is {form}", "SLU_ERR_INVALID_ARGUMENT")
    return fields


def iterable(value: Any, form: str, function: str) -> Iterable[Any]:
    """The entries of a batch: an iterable of them, not a str or a mapping
    (whose keys alone would be taken)."""
    if isinstance(value, (str, bytes, Mapping)) or not hasattr(value, "__iter__"):
        raise refuse(function, f"{value!r}: a batch is an iterable of {form}", "SLU_ERR_INVALID_ARGUMENT")
    return value  # type: ignore[no-any-return]
