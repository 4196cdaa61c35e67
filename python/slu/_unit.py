"""The unit handle and the card views.

Everything the package says about a unit and its cards it asks the library:
the model and the slots (GetUnitCapabilities), what a card has
(GetSlotCardCapabilities) and its banks of switches and relays
(GetSlotBanks). The package knows no model, so a card family it has never
heard of is driven through its banks like any other.
"""
import ctypes
import weakref
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Type, Union

from . import _args
from ._args import State
from ._codes import CODES
from ._library import BankEntry, CardCapabilities, ElementCount, Library, LoadSwitchEntry, PinRelayEntry
from ._library import BankInfo as _BankInfoStruct
from ._library import UnitCapabilities as _UnitCapabilitiesStruct
from .errors import NotSupportedError, SluError

#: A load-card channel: the channel number, or on a dual-load card the raw
#: channel code (channel * 10 + load) or the pair (channel, load).
Channel = Union[int, Tuple[int, int]]

#: The switches of a batch: a mapping of channel to state, or (channel,
#: state) pairs in order, a later pair for the same switch winning. (A
#: mapping's key type is invariant, so each form of key has its own; a dict
#: that mixes codes and pairs is a mapping of object.)
Switches = Union[
    Mapping[int, State],
    Mapping[Tuple[int, int], State],
    Mapping[Channel, State],
    Mapping[object, State],
    Iterable[Tuple[Channel, State]],
]

#: One relay of PinCard.relays: (bank, relay, close), bank a name of one of
#: the card's relay banks (card.banks).
Relay = Sequence[Any]

#: A bank of a card: its name (card.banks), or its index in the card's list.
BankRef = Union[str, int]

#: The elements of a batch of one bank: a mapping of element to state, or
#: (element, state) pairs in order, a later pair for the same element winning.
Elements = Union[Mapping[int, State], Iterable[Tuple[int, State]]]

# The relay groups of SetPinCardRelays (SLU_PIN_GROUP_...) under the names of
# the PinCard methods that set one relay of the group: programs written
# before the cards had banks name them so, and still may.
_RELAY_GROUPS = {"aux": 1, "uut": 2, "row": 3, "instbus": 4, "bypass": 5}
_BUS_GROUPS = ("row", "instbus")
# The relay group of each kind of pin matrix bank: SLU_BANK_AUX,
# _UUT_TO_INST_BUS, _ABUS_TO_ROW, _ABUS_TO_INST_BUS and _PROTECTION_BYPASS
# to SLU_PIN_GROUP_... . The bus of the bus groups is the bank's own.
_PIN_GROUP_OF_BANK_KIND = {4: 1, 5: 2, 6: 3, 7: 4, 8: 5}

_DESCRIPTION_SIZE = 64  # the library writes at most 51 bytes
_MODEL_TEXT_SIZE = 64  # the library writes at most 36 bytes
# A frame's address byte holds the slot in 5 bits: no library takes a slot
# above this, so the probe of an older library's slots ends here.
_SLOT_FIELD_MAX = 31


def channel_code(channel: Channel) -> int:
    """The library's channel code for a channel, a code or a (channel, load)
    pair: (3, 2) is 32. Raises ArgumentError for anything else (a str, a
    float, a load digit outside 0..9)."""
    return _channel_code(channel, "SetLoadCardSwitch")


def _channel_code(channel: Any, function: str) -> int:
    if isinstance(channel, tuple):
        if len(channel) != 2:
            raise _args.refuse(function, f"channel {channel!r}: a pair is (channel, load)", "SLU_ERR_INVALID_ARGUMENT")
        number = _args.whole(channel[0], "channel", function)
        load = _args.whole(channel[1], f"load of channel {number}", function)
        if not 0 <= load <= 9:
            raise _args.refuse(function, f"load {load} of channel {number}: the load digit is 0..9",
                               "SLU_ERR_CHANNEL_CODE")
        return _args.whole(number * 10 + load, "channel code", function)
    if isinstance(channel, bool) or not hasattr(channel, "__index__"):
        raise _args.refuse(
            function,
            f"channel {channel!r}: a channel is a number, or on a dual-load card the code channel*10+load or the "
            "pair (channel, load)",
            "SLU_ERR_INVALID_ARGUMENT",
        )
    return _args.whole(channel, "channel", function)


def _pairs(states: Any, form: str, function: str) -> List[Tuple[Any, Any]]:
    """The (key, state) pairs of a batch: a mapping's items, or the pairs of
    an iterable in order."""
    if isinstance(states, Mapping):
        return list(states.items())
    if isinstance(states, (str, bytes)) or not hasattr(states, "__iter__"):
        raise _batch_refusal(_args.refuse(function, f"{states!r}: a batch is a mapping or an iterable of {form} "
                                          "pairs", "SLU_ERR_INVALID_ARGUMENT"))
    try:
        return [(fields[0], fields[1]) for fields in (_args.entry(item, 2, form, function) for item in states)]
    except SluError as error:
        raise _batch_refusal(error)


def _batch_refusal(error: SluError) -> SluError:
    """A batch refused before its call has made no register write."""
    error.writes = 0
    return error


@dataclass(frozen=True)
class UnitInfo:
    """What the unit reports about itself."""

    model_code: int  #: the model code the unit reports, register 0 of slot 0
    model_text: str  #: the model's text, as GetSLUInfo gives it
    address: int  #: the unit address 0..7 found at the bring-up


_KINDS = {0: "none", 1: "load", 2: "pin"}
_FAMILIES = {0: "none", 1: "single-load", 2: "dual-load", 3: "pin-matrix"}
_CHANNEL_CODES = {0: "plain", 1: "load", 2: "selector"}
_SETTLE_RULES = {0: "after-write", 1: "before-write", 2: "after-success"}


def _text(raw: bytes) -> str:
    return raw.decode(errors="replace")


@dataclass(frozen=True)
class UnitCapabilities:
    """What the unit has, from its bring-up (GetUnitCapabilities), e.g. an
    R1950 with slots 6 and dacs 0. Called with a slot it gives the card's
    capabilities: ``unit.capabilities(3)`` (see Unit.capabilities)."""

    model_code: int  #: the model code the bring-up read; -1 before one was read
    model: str  #: the model's short name; "" for a code the library does not know
    model_text: str  #: the model's text, as GetSLUInfo gives it
    slots: int  #: the card slots, 1..slots
    dacs: int  #: the DAC channels, 1..dacs (unit.dac); 0: none
    status: str  #: what the status property reports
    _unit: Callable[[], Optional["Unit"]] = field(repr=False, compare=False, default=lambda: None)

    def __call__(self, slot: int) -> "Capabilities":
        """What the card in the slot has (GetSlotCardCapabilities)."""
        unit = self._unit()
        if unit is None:
            raise ValueError("the unit is closed")
        return unit._card_capabilities(slot)


class _CardCapabilitiesOnly:
    """unit.capabilities where the loaded library lacks GetUnitCapabilities:
    the cards' capabilities still answer, the unit's raise
    LibraryTooOldError."""

    def __init__(self, unit: "Unit") -> None:
        self._unit = unit

    def __call__(self, slot: int) -> "Capabilities":
        return self._unit._card_capabilities(slot)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        self._unit._lib.require("GetUnitCapabilities")  # raises: the library lacks it
        raise AttributeError(name)


@dataclass(frozen=True)
class Capabilities:
    """What the card in a slot has, as the library's card tables give it.
    Relay and switch numbers count from 1; a count of 0 means the card lacks
    that group."""

    kind: str  #: "load", "pin" or "none"
    family: str  #: "single-load", "dual-load", "pin-matrix" or "none"
    card_id: int  #: the card ID GetSlotCardInfo reports (0 without a driven card)
    channels: int  #: load channels (0 on a pin matrix card)
    loads_per_channel: int  #: loads each channel reaches (1 on single-load cards)
    #: how the switch functions read their channel argument: "plain" (the
    #: channel number), "load" (channel * 10 + load) or "selector" (channel *
    #: 10 + digit, digit 0 the channel's own switch, 1 or 2 select that load)
    channel_code: str
    power_switches: int  #: power switches 1..power_switches (0: none)
    current_sense: bool  #: whether the card has a current-sense selector
    aux_relays: int
    uut_to_inst_bus_relays: int
    abus_to_row_relays: int  #: relays between each analog bus 1..4 and the rows
    abus_to_inst_bus_relays: int  #: relays between each analog bus 1..4 and the instrument bus
    protection_bypass_relays: int
    dac1_dac2_gnd: bool  #: whether the card has the DAC1, DAC2 and GND relays
    settle_ticks: int  #: the relay settle time the library waits, in 100-ns ticks

    @property
    def settle_seconds(self) -> float:
        """The relay settle time in seconds."""
        return self.settle_ticks * 100e-9

    @classmethod
    def _from_struct(cls, caps: CardCapabilities) -> "Capabilities":
        return cls(
            kind=_KINDS.get(caps.kind, "none"),
            family=_FAMILIES.get(caps.family, "none"),
            card_id=caps.cardId,
            channels=caps.channels,
            loads_per_channel=caps.loadsPerChannel,
            channel_code=_CHANNEL_CODES.get(caps.channelCodeRule, "plain"),
            power_switches=caps.powerSwitches,
            current_sense=bool(caps.currentSense),
            aux_relays=caps.auxRelays,
            uut_to_inst_bus_relays=caps.uutToInstBusRelays,
            abus_to_row_relays=caps.aBusToRowRelays,
            abus_to_inst_bus_relays=caps.aBusToInstBusRelays,
            protection_bypass_relays=caps.protectionBypassRelays,
            dac1_dac2_gnd=bool(caps.dac1Dac2Gnd),
            settle_ticks=caps.settleTicks,
        )


@dataclass(frozen=True)
class BankInfo:
    """One bank of a card, as the library describes it (GetSlotBanks): a run
    of switches or relays of one kind, elements 1..elements. Element n is bit
    (n - 1 + bit_offset) % 8 of register first_register + (n - 1 +
    bit_offset) // 8."""

    index: int  #: its place in the card's list, the bank number SetBankElements takes
    name: str  #: the library's name for it, e.g. "switch" or "abus2-row": card.bank(name)
    kind: int  #: what it is, one of the SLU_BANK_... codes of slu.h
    bus: int  #: the analog bus 1..4 of a bus's bank; 0 for the others
    elements: int  #: elements 1..elements
    element: str  #: what one element is, in the library's word for it (a channel, a relay)
    first_register: int  #: the register of the first elements
    bit_offset: int  #: the bit of first_register that element 1 is
    settle_ticks: int  #: the wait after (or before) its writes, in 100-ns ticks
    settle_rule: str  #: "after-write", "before-write" (each write) or "after-success"

    @property
    def settle_seconds(self) -> float:
        """The bank's settle time in seconds."""
        return self.settle_ticks * 100e-9

    @classmethod
    def _from_struct(cls, index: int, info: _BankInfoStruct) -> "BankInfo":
        return cls(
            index=index,
            name=_text(info.name),
            kind=info.kind,
            bus=info.bus,
            elements=info.elements,
            element=_text(info.element),
            first_register=info.firstRegister,
            bit_offset=info.bitOffset,
            settle_ticks=info.settleTicks,
            settle_rule=_SETTLE_RULES.get(info.settleRule, "unknown"),
        )


@dataclass(frozen=True)
class SlotInfo:
    """One slot as the last scan found it."""

    slot: int  #: 1..unit.capabilities.slots
    kind: str  #: "load", "pin", or "none" (empty, or a card the library does not know)
    card_id: int  #: the card ID register (0xFF for an empty slot)
    description: str  #: the card's text
    answered: bool  #: whether the unit answered a read of the slot
    #: The card's capabilities where the library reports them (None where the
    #: loaded library has no GetSlotCardCapabilities).
    capabilities: Optional[Capabilities] = None


def _release(lib: Library, handle: int) -> int:
    return int(lib.CloseSLU(handle))


class Verdict:
    """What can_set answers: true when the change would pass; else code is
    the result code it would give and reason the library's sentence."""

    def __init__(self, ok: bool, code: int, reason: str) -> None:
        self.ok = ok
        self.code = code
        self.reason = reason

    def __bool__(self) -> bool:
        return self.ok

    def __repr__(self) -> str:
        return "<slu.Verdict passes>" if self.ok else f"<slu.Verdict refused: {self.reason}>"


class Unit:
    """One opened unit. Use it as a context manager, or call close(): the
    handle is closed exactly once, also when the last reference to the unit
    goes. The views (dac, load(), pin(), card(), a card's bank()) refer to
    their unit and keep it open; the unit refers to none of them, so ``del
    unit`` closes it at once rather than when the cycle collector runs. A
    view of a closed unit raises ValueError.

    The library serialises calls on one handle, so threads may share a unit."""

    def __init__(self, lib: Library, handle: int, module: int, address: int, read_only: bool = False) -> None:
        self._lib = lib
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, _release, lib, handle)
        self.module = module  #: the USB module index (QUSB-<module>)
        self.address = address  #: the unit address 0..7
        self.read_only = read_only  #: opened with attach()

    # ---- lifecycle

    def close(self) -> None:
        """Tears the unit down and releases the handle (CloseSLU). A second
        call does nothing. Raises SluError if the teardown failed; the handle
        is released all the same."""
        if not self._finalizer.alive:
            return
        self._handle = None
        rc = self._finalizer()
        self._lib.check(rc if rc is not None else 0, "CloseSLU")

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def __enter__(self) -> "Unit":
        return self

    def __exit__(
        self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException], tb: Optional[TracebackType]
    ) -> None:
        if exc is None:
            self.close()
            return
        # Keep the caller's exception; a failed close is told beside it.
        try:
            self.close()
        except Exception as close_error:  # noqa: BLE001
            if hasattr(exc, "add_note"):
                exc.add_note(f"closing the unit failed too: {close_error}")

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"address {self.address}"
        return f"<slu.Unit QUSB-{self.module} {state}{' read-only' if self.read_only else ''}>"

    def reset(self) -> None:
        """Tears the unit down and brings it up again (ResetSLU): every card
        back to its power-on state."""
        self._call("ResetSLU")

    @property
    def dac(self) -> "Dacs":
        """The unit's DAC channels, 1..capabilities.dacs (a Dacs view):
        ``unit.dac[1].volts = 2.5`` drives DAC 1 (-16..16 V, in steps of
        1/512 V; outside, or NaN, raises ArgumentError and nothing is sent),
        ``unit.dac[1].volts`` reads back what was last set. A unit without
        DACs (capabilities.dacs 0) raises NotSupportedError."""
        # Made on each access: a view kept in the unit would make a cycle
        # that only the cycle collector frees, and the module would stay
        # open (SLU_ERR_MODULE_IN_USE) until it ran.
        return Dacs(self)

    # ---- plumbing

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError("the unit is closed")
        return self._handle

    def _call(self, function: str, *args: Any) -> None:
        self._lib.check(getattr(self._lib, function)(self._h(), *args), function)

    def _get_int(self, function: str, *args: Any) -> int:
        value = ctypes.c_int(0)
        self._call(function, *args, ctypes.byref(value))
        return value.value

    def _batch(self, function: str, slot: int, entries: Sequence[ctypes.Structure], entry_type: Any) -> int:
        """Calls a batch function; the register writes made. A failure raises
        with them in the exception's ``writes``."""
        self._lib.require(function)
        array = (entry_type * len(entries))(*entries)
        writes = ctypes.c_int(0)
        rc = getattr(self._lib, function)(self._h(), slot, array, len(entries), ctypes.byref(writes))
        if rc != 0:
            error = self._lib.failed(rc, function)
            error.writes = writes.value
            raise error
        return int(writes.value)

    # ---- unit registers

    @property
    def info(self) -> UnitInfo:
        """The model code and text (GetSLUInfo) and the unit address."""
        code = ctypes.c_int(-1)
        text = ctypes.create_string_buffer(_MODEL_TEXT_SIZE)
        rc = self._lib.GetSLUInfo(self._h(), ctypes.byref(code), text)
        if rc != 0:
            # GetSLUInfo answers 1 for any failure, not a result code: a read
            # error, or a model code it does not know (which it still reports).
            detail = self._lib.last_error_detail()
            if code.value < 0:
                why = "the model code could not be read" + (f": {detail}" if detail else "")
            else:
                why = detail or f"model code {code.value} is not known"
            raise SluError(rc, "GETSLUINFO_FAILED", "GetSLUInfo", why, detail)
        return UnitInfo(code.value, _text(text.value), self.address)

    @property
    def capabilities(self) -> UnitCapabilities:
        """What the unit has (GetUnitCapabilities): model_code, model,
        model_text, slots, dacs, and what status reports. Nothing is sent.
        Called with a slot, what the card there has: ``unit.capabilities(3)``
        (GetSlotCardCapabilities; kind "none" and every count 0 for an empty
        slot or a card the library does not drive). Where the loaded library
        lacks GetUnitCapabilities, the unit's fields raise
        LibraryTooOldError and the cards' still answer."""
        if not self._lib.has("GetUnitCapabilities"):
            return _CardCapabilitiesOnly(self)  # type: ignore[return-value]
        caps = _UnitCapabilitiesStruct()
        caps.size = ctypes.sizeof(_UnitCapabilitiesStruct)
        self._call("GetUnitCapabilities", ctypes.byref(caps))
        return UnitCapabilities(
            model_code=caps.modelCode,
            model=_text(caps.model),
            model_text=_text(caps.modelText),
            slots=caps.slots,
            dacs=caps.dacs,
            status=_text(caps.status),
            _unit=weakref.ref(self),
        )

    @property
    def status(self) -> int:
        """The unit's status bit, 0 or 1 (capabilities.status says what it
        is)."""
        return self._get_int("GetSLUStatus")

    @property
    def fixture_id(self) -> int:
        """The fixture identifier, 0..255."""
        return self._get_int("GetSLUFixtureID")

    @property
    def digital_input(self) -> int:
        """The 8-bit digital input, 0..255."""
        return self._get_int("GetDigitalInput")

    @property
    def digital_output(self) -> int:
        """The 8-bit digital output last written with success (0 after the
        bring-up); setting it drives the output with a byte, 0..255 (any
        other value raises ArgumentError and nothing is sent)."""
        return self._get_int("GetDigitalOutput")

    @digital_output.setter
    def digital_output(self, value: int) -> None:
        self._call("SetDigitalOutput", _args.byte(value, "value", "SetDigitalOutput", "the digital output"))

    @property
    def open_drain_output(self) -> int:
        """The 8-bit open-drain output last written with success (0 after the
        bring-up); setting it drives the output with a byte, 0..255 (any
        other value raises ArgumentError and nothing is sent)."""
        return self._get_int("GetOpenDrainOutput")

    @open_drain_output.setter
    def open_drain_output(self, value: int) -> None:
        self._call("SetOpenDrainOutput", _args.byte(value, "value", "SetOpenDrainOutput", "the open-drain output"))

    # ---- slots and raw registers

    def slot_info(self, slot: int) -> SlotInfo:
        """The card in one slot: kind, card ID, description."""
        slot = _args.whole(slot, "slot", "GetSlotCardInfo")
        card_id = ctypes.c_int(-1)
        text = ctypes.create_string_buffer(_DESCRIPTION_SIZE)
        answered = bool(self._lib.GetSlotCardInfo(self._h(), slot, ctypes.byref(card_id), text))
        capabilities = self._capabilities(slot)
        return SlotInfo(
            slot=slot,
            kind=capabilities.kind if capabilities is not None else self._kind(slot),
            card_id=card_id.value,
            description=_text(text.value),
            answered=answered,
            capabilities=capabilities,
        )

    def slots(self) -> List[SlotInfo]:
        """Every slot of the unit, 1..capabilities.slots, as the last scan
        found it (a list of SlotInfo)."""
        return [self.slot_info(slot) for slot in range(1, self._slot_count() + 1)]

    def _slot_count(self) -> int:
        if self._lib.has("GetUnitCapabilities"):
            return self.capabilities.slots
        # An older library: the slots are those its range check takes.
        count = 0
        while count < _SLOT_FIELD_MAX and not self._refuses_slot(count + 1):
            count += 1
        return count

    def _refuses_slot(self, slot: int) -> bool:
        # Both answer from what the bring-up found, without USB traffic.
        if self._lib.has("GetSlotCardCapabilities"):
            caps = CardCapabilities()
            caps.size = ctypes.sizeof(CardCapabilities)
            rc = self._lib.GetSlotCardCapabilities(self._h(), slot, ctypes.byref(caps))
        else:
            rc = self._lib.GetLoadCardSwitch(self._h(), slot, 1, ctypes.byref(ctypes.c_int(0)))
        return bool(rc == CODES["SLU_ERR_SLOT"])

    def _kind(self, slot: int) -> str:
        # For a library without the capability report. The read-backs answer
        # from shadows without USB traffic; a slot of the other kind (or
        # without a card) answers not supported.
        state = ctypes.c_int(0)
        not_here = (CODES["SLU_ERR_NOT_SUPPORTED"], CODES["SLU_ERR_SLOT"])
        if self._lib.GetLoadCardSwitch(self._h(), slot, 1, ctypes.byref(state)) not in not_here:
            return "load"
        if self._lib.GetPinCardAuxRelay(self._h(), slot, 1, ctypes.byref(state)) not in not_here:
            return "pin"
        return "none"

    def _card_capabilities(self, slot: int) -> Capabilities:
        caps = self._capabilities(slot)
        if caps is None:
            raise self._lib.error(CODES["SLU_ERR_NOT_SUPPORTED"], "GetSlotCardCapabilities",
                                  "the loaded libslu has no GetSlotCardCapabilities")
        return caps

    def _capabilities(self, slot: int) -> Optional[Capabilities]:
        """The card's capabilities, or None where the loaded library lacks
        GetSlotCardCapabilities or cannot read the slot's card."""
        slot = _args.whole(slot, "slot", "GetSlotCardCapabilities")
        if not self._lib.has("GetSlotCardCapabilities"):
            return None
        caps = CardCapabilities()
        caps.size = ctypes.sizeof(CardCapabilities)
        rc = self._lib.GetSlotCardCapabilities(self._h(), slot, ctypes.byref(caps))
        if rc == CODES["SLU_ERR_SLOT_UNUSABLE"]:
            return None
        self._lib.check(rc, "GetSlotCardCapabilities")
        return Capabilities._from_struct(caps)

    def peek(self, slot: int, reg: int) -> int:
        """Reads register reg of a slot (slot 0 is the unit) over USB. Most
        card registers are write-only: the hardware does not answer what was
        written."""
        return self._get_int("Peek", _args.whole(slot, "slot", "Peek"), _args.whole(reg, "register", "Peek"))

    def poke(self, slot: int, reg: int, value: int) -> None:
        """Writes value, a byte 0..255, to register reg of a slot (0: the
        unit), bypassing the card's shadows."""
        slot = _args.whole(slot, "slot", "Poke")
        reg = _args.whole(reg, "register", "Poke")
        self._call("Poke", slot, reg, _args.byte(value, "value", "Poke", "a register"))

    def configuration(self, slot: int) -> int:
        """Reads register 1, the card's configuration register."""
        return self._get_int("GetCardConfiguration", _args.whole(slot, "slot", "GetCardConfiguration"))

    # ---- banks

    def _slot_banks(self, slot: int) -> Tuple[BankInfo, ...]:
        self._lib.require("GetSlotBanks")
        count = ctypes.c_int(0)
        self._call("GetSlotBanks", slot, None, 0, ctypes.byref(count))
        while True:
            capacity = count.value
            array = (_BankInfoStruct * max(capacity, 1))()
            array[0].size = ctypes.sizeof(_BankInfoStruct)
            self._call("GetSlotBanks", slot, array, capacity, ctypes.byref(count))
            if count.value <= capacity:
                return tuple(BankInfo._from_struct(i, array[i]) for i in range(count.value))

    def _bank_index(self, slot: int, bank: BankRef, found: Dict[Tuple[int, str], int], function: str) -> int:
        """The index of a bank given by name or index; found keeps the names
        looked up in one call."""
        if isinstance(bank, str):
            _args.text(bank, "bank", function)
        elif isinstance(bank, bool) or not hasattr(bank, "__index__"):
            raise _batch_refusal(_args.refuse(
                function, f"bank {bank!r}: a bank is its name (card.banks) or its index", "SLU_ERR_INVALID_ARGUMENT"))
        else:
            return _args.whole(bank, "bank", function)
        key = (slot, str(bank))
        if key not in found:
            self._lib.require("FindSlotBank")
            index = ctypes.c_int(-1)
            rc = self._lib.FindSlotBank(self._h(), slot, key[1].encode(), ctypes.byref(index))
            if rc != 0:
                error = self._lib.failed(rc, "FindSlotBank")
                error.writes = 0
                raise error
            found[key] = index.value
        return found[key]

    def set_banks(self, entries: Iterable[Tuple[int, BankRef, int, State]]) -> int:
        """Sets elements of any banks of any cards in one call
        (SetBankElements): each entry is (slot, bank, element, state), bank
        its name (card.banks) or index, state True for on or closed; a later
        entry for the same element wins. Every entry is checked before
        anything is sent; each register byte that changes is written once,
        card by card in slot order, and the cards settle side by side: one
        wait, the longest. Returns the register writes made (0: nothing
        changed). A failure raises with the writes made in
        ``error.writes``."""
        function = "SetBankElements"
        self._lib.require(function)
        found: Dict[Tuple[int, str], int] = {}
        rows = []
        try:
            for entry in _args.iterable(entries, "(slot, bank, element, state) entries", function):
                slot, bank, element, state = _args.entry(entry, 4, "(slot, bank, element, state)", function)
                slot = _args.whole(slot, "slot", function)
                element = _args.whole(element, "element", function)
                on = _args.state(state, function, f"element {element} of bank {bank!r} in slot {slot}")
                rows.append(BankEntry(slot, self._bank_index(slot, bank, found, function), element, on))
        except SluError as refused:
            raise _batch_refusal(refused)
        array = (BankEntry * len(rows))(*rows)
        writes = ctypes.c_int(0)
        rc = self._lib.SetBankElements(self._h(), array, len(rows), ctypes.byref(writes))
        if rc != 0:
            error = self._lib.failed(rc, "SetBankElements")
            error.writes = writes.value
            raise error
        return writes.value

    def get_banks(self, entries: Iterable[Tuple[int, BankRef, int]]) -> List[bool]:
        """Each element of (slot, bank, element) entries as last set
        (GetBankElements; nothing is sent), in the order given."""
        function = "GetBankElements"
        self._lib.require(function)
        found: Dict[Tuple[int, str], int] = {}
        rows = []
        for entry in _args.iterable(entries, "(slot, bank, element) entries", function):
            slot, bank, element = _args.entry(entry, 3, "(slot, bank, element)", function)
            slot = _args.whole(slot, "slot", function)
            element = _args.whole(element, "element", function)
            rows.append(BankEntry(slot, self._bank_index(slot, bank, found, function), element, 0))
        array = (BankEntry * len(rows))(*rows)
        self._call("GetBankElements", array, len(rows))
        return [row.state != 0 for row in array]

    # ---- the station file's names, rules and states

    def _named(self, function: str, name: str, *args: Any) -> int:
        self._lib.require(function)
        writes = ctypes.c_int(0)
        encoded = _args.text(name, "name", function)
        rc = getattr(self._lib, function)(self._h(), encoded, *args, ctypes.byref(writes))
        if rc != 0:
            error = self._lib.failed(rc, function)
            error.writes = writes.value
            raise error
        return int(writes.value)

    def __getitem__(self, name: str) -> bool:
        """``unit["VBAT_LOAD"]``: whether every element of a name of the
        station file (an element, a group or a route) is on, as last set."""
        self._lib.require("GetNamed")
        on, count = ctypes.c_int(0), ctypes.c_int(0)
        encoded = _args.text(name, "name", "GetNamed")
        self._lib.check(self._lib.GetNamed(self._h(), encoded, ctypes.byref(on), ctypes.byref(count)), "GetNamed")
        return on.value == count.value and count.value > 0

    def __setitem__(self, name: str, state: State) -> None:
        """``unit["VBAT_LOAD"] = True``: every element of the name on (or off)
        in one batch, after the station's rules; a refusal raises SluError
        (SLU_ERR_RULE) with nothing sent."""
        self.set(name, state)

    def set(self, name: str, state: State, bypass: Optional[str] = None) -> int:
        """Sets every element of a name to state in one batch; bypass names
        rules of the station file to lift for this call only ("rule" or
        "rule1,rule2"), which the trace records. Returns the writes made."""
        on = _args.state(state, "SetNamed", f"name {name!r}")
        if bypass:
            return self._named("SetNamedBypass", name, on, _args.text(bypass, "bypass", "SetNamedBypass"))
        return self._named("SetNamed", name, on)

    def can_set(self, name: str, state: State = True) -> "Verdict":
        """Whether setting a name would pass the checks and rules, sending
        nothing: a Verdict, true when it would, whose reason says why not."""
        self._lib.require("CanSetNamed")
        on = _args.state(state, "CanSetNamed", f"name {name!r}")
        rc = self._lib.CanSetNamed(self._h(), _args.text(name, "name", "CanSetNamed"), on)
        if rc == 0:
            return Verdict(True, 0, "")
        return Verdict(False, rc, self._lib.last_error_detail())

    def connect(self, route: str) -> int:
        """Closes every element of a route of the station file in one batch
        (ConnectRoute); returns the writes made."""
        return self._named("ConnectRoute", route)

    def disconnect(self, route: str) -> int:
        """Opens every element of a route in one batch (DisconnectRoute)."""
        return self._named("DisconnectRoute", route)

    def save_state(self, name: str) -> None:
        """Keeps every element's read-back under name on this unit."""
        self._lib.require("SaveUnitState")
        self._call("SaveUnitState", _args.text(name, "name", "SaveUnitState"))

    def restore_state(self, name: str) -> int:
        """Puts the unit in a saved state, a state of the station file or
        "safe" (all off), in one batch; returns the writes made."""
        return self._named("RestoreUnitState", name)

    def counts(self, entries: Iterable[Tuple[int, BankRef, int]]) -> List[int]:
        """The cycles (each change from on to off counts one) of (slot, bank,
        element) entries, in the order given (GetElementCounts)."""
        function = "GetElementCounts"
        self._lib.require(function)
        found: Dict[Tuple[int, str], int] = {}
        rows = []
        for entry in _args.iterable(entries, "(slot, bank, element) entries", function):
            slot, bank, element = _args.entry(entry, 3, "(slot, bank, element)", function)
            slot = _args.whole(slot, "slot", function)
            element = _args.whole(element, "element", function)
            rows.append(ElementCount(slot, self._bank_index(slot, bank, found, function), element, 0, 0))
        array = (ElementCount * len(rows))(*rows)
        self._call(function, array, len(rows))
        return [int(row.cycles) for row in array]

    # ---- cards

    def card(self, slot: int) -> "Card":
        """A view of the card in a slot: a LoadCard or a PinCard for those
        kinds, else a Card, whose banks are all it has."""
        slot = _args.whole(slot, "slot", "GetSlotCardCapabilities")
        caps = self._capabilities(slot)
        kind = caps.kind if caps is not None else self._kind(slot)
        view = {"load": LoadCard, "pin": PinCard}.get(kind, Card)
        return view(self, slot)

    def load(self, slot: int) -> "LoadCard":
        """A view of the load card in a slot. Raises NotSupportedError, naming
        what the slot holds, where that is not a load card (the library's
        GetSlotCardCapabilities tells), and ArgumentError for a slot outside
        the unit."""
        return LoadCard(self, self._slot_of_kind(slot, "load"))

    def pin(self, slot: int) -> "PinCard":
        """A view of the pin matrix card in a slot. Raises NotSupportedError,
        naming what the slot holds, where that is not a pin matrix card, and
        ArgumentError for a slot outside the unit."""
        return PinCard(self, self._slot_of_kind(slot, "pin"))

    def _slot_of_kind(self, given: Any, wanted: str) -> int:
        """The slot, checked to hold a card of the kind wanted. A card that
        could not be read at the last scan, or a library without the
        capability report, is left to the calls, which say so."""
        function = "GetSlotCardCapabilities"
        slot = _args.whole(given, "slot", function)
        caps = self._capabilities(slot)
        if caps is None or caps.kind == wanted:
            return slot
        if caps.family != "none":
            # The library names a card by the model in its description, the
            # word after the maker's name.
            words = self.slot_info(slot).description.split()
            model = words[1] if len(words) > 1 else " ".join(words)
            text = f"slot {slot} holds the {model}, {_A_KIND[caps.kind]}, not {_A_KIND[wanted]}"
        elif caps.kind == "none":
            text = f"slot {slot} is empty or holds a card the library does not know, not {_A_KIND[wanted]}"
        else:
            text = f"slot {slot} holds {_A_KIND[caps.kind]} that the library does not drive, not {_A_KIND[wanted]}"
        name = "SLU_ERR_NOT_SUPPORTED"
        raise NotSupportedError(CODES[name], name, function, text)


# A card of each kind, as the library's sentences say it.
_A_KIND = {"load": "a load card", "pin": "a pin matrix card", "none": "a card"}


class Dac:
    """One DAC channel of the unit, 1..unit.capabilities.dacs."""

    def __init__(self, unit: Unit, channel: int) -> None:
        self._unit = unit
        self.channel = _args.whole(channel, "DAC channel", "SetDacVoltage")  #: the DAC channel, from 1

    @property
    def volts(self) -> float:
        """The volts last set with success (0.0 after the bring-up). Setting
        it drives the DAC to -16..16 V, in steps of 1/512 V; volts outside
        that range, NaN or anything but a number raise ArgumentError, and
        nothing is sent."""
        value = ctypes.c_double(0.0)
        self._unit._call("GetDacVoltage", self.channel, ctypes.byref(value))
        return value.value

    @volts.setter
    def volts(self, volts: float) -> None:
        self._unit._call("SetDacVoltage", self.channel, _args.volts(volts, "SetDacVoltage"))

    def __repr__(self) -> str:
        return f"<slu.Dac {self.channel}>"


class Dacs:
    """The unit's DAC channels (unit.dac): ``unit.dac[1]`` is DAC 1, a Dac
    whose volts drive it. Which channels the unit has,
    unit.capabilities.dacs says; the library refuses the others
    (ArgumentError, or NotSupportedError on a unit without DACs)."""

    def __init__(self, unit: Unit) -> None:
        self._unit = unit

    def __getitem__(self, channel: int) -> Dac:
        return Dac(self._unit, channel)


class Card:
    """The card in a slot, whatever its family: its banks of switches and
    relays as the library describes them (banks), each driven element by
    element through bank(name). LoadCard and PinCard add their family's
    own calls."""

    def __init__(self, unit: Unit, slot: int) -> None:
        self.unit = unit
        self.slot = _args.whole(slot, "slot", "GetSlotCardCapabilities")  #: the slot, from 1

    def info(self) -> SlotInfo:
        """The slot's card ID, description and kind."""
        return self.unit.slot_info(self.slot)

    @property
    def banks(self) -> Tuple[BankInfo, ...]:
        """The card's banks in the library's order (GetSlotBanks); none for
        an empty slot or a card the library does not drive. Nothing is
        sent."""
        return self.unit._slot_banks(self.slot)

    def bank(self, name: str) -> "Bank":
        """A view of the card's bank called name (one of banks' names).
        Raises NotSupportedError, naming the banks the card has, where it
        has no such bank."""
        if not isinstance(name, str):
            raise _args.refuse("FindSlotBank", f"bank {name!r}: a bank is named by a str (one of banks' names)",
                               "SLU_ERR_INVALID_ARGUMENT")
        bank = Bank(self, name)
        bank.info  # refused here rather than at the first set
        return bank

    def __repr__(self) -> str:
        return f"<slu.{type(self).__name__} slot {self.slot}>"


class Bank:
    """One bank of a card: elements 1..elements, each a switch (on or off)
    or a relay (closed or open), as BankInfo describes them. Each call that
    sets waits the card's settle time once; the read-backs answer what was
    last set, without USB traffic. The bank is found by its name at each
    call, so the view follows the card the slot holds."""

    def __init__(self, card: Card, name: str) -> None:
        self.card = card
        self.name = name  #: the bank's name, as the library gives it

    @property
    def info(self) -> BankInfo:
        """The bank as GetSlotBanks describes it."""
        index = self.card.unit._bank_index(self.card.slot, self.name, {}, "FindSlotBank")
        return self.card.banks[index]

    @property
    def elements(self) -> int:
        """The number of elements, 1..elements."""
        return self.info.elements

    def __len__(self) -> int:
        return self.elements

    def set(self, element: int, on: State) -> int:
        """Turns an element on (closes it) or off; the register writes made
        (0: it was so already)."""
        return self.card.unit.set_banks([(self.card.slot, self.name, element, on)])

    def get(self, element: int) -> bool:
        """The element as last set."""
        return self.card.unit.get_banks([(self.card.slot, self.name, element)])[0]

    def set_many(self, states: Elements) -> int:
        """Sets many elements with one settle wait: ``bank.set_many({1: True,
        2: True})`` or (element, state) pairs, a later one winning. Checked
        whole before anything is sent; returns the register writes made, and
        a failure raises with them in ``error.writes``."""
        pairs = _pairs(states, "(element, state)", "SetBankElements")
        return self.card.unit.set_banks([(self.card.slot, self.name, e, on) for e, on in pairs])

    def states(self) -> List[bool]:
        """Every element as last set: states()[n - 1] is element n."""
        slot = self.card.slot
        return self.card.unit.get_banks([(slot, self.name, e) for e in range(1, self.elements + 1)])

    def __repr__(self) -> str:
        return f"<slu.Bank {self.name!r} of slot {self.card.slot}>"


class LoadCard(Card):
    """A load card. Channels count from 1. On a dual-load card the switch
    channel is a code, channel * 10 + load, or the pair (channel, load), as
    unit.capabilities(slot).channel_code says: with "load" the load is
    1..loads_per_channel; with "selector" 0 is the channel's own switch and
    1 or 2 select that load (the state is then ignored)."""

    def switch(self, channel: Channel, on: State) -> None:
        """Turns a load switch on (True) or off (False) and waits the card's
        settle time."""
        function = "SetLoadCardSwitch"
        code = _channel_code(channel, function)
        self.unit._call(function, self.slot, code, _args.state(on, function, f"channel {channel!r}"))

    def switch_state(self, channel: Channel) -> bool:
        """The load switch as last set (for a selector's load digit: whether
        load 2 is selected)."""
        return self.unit._get_int("GetLoadCardSwitch", self.slot, _channel_code(channel, "GetLoadCardSwitch")) != 0

    def power(self, channel: int, on: State) -> None:
        """Turns a channel's power switch on (True) or off (False)."""
        function = "SetLoadCardPowerSwitch"
        channel = _args.whole(channel, "channel", function)
        self.unit._call(function, self.slot, channel, _args.state(on, function, f"power switch {channel}"))

    def power_state(self, channel: int) -> bool:
        """The power switch as last set."""
        function = "GetLoadCardPowerSwitch"
        return self.unit._get_int(function, self.slot, _args.whole(channel, "channel", function)) != 0

    def switches(self, states: Switches) -> int:
        """Sets many load switches with one settle wait
        (SetLoadCardSwitches): ``load.switches({1: True, 2: True, 9: False})``
        or ``load.switches([((3, 2), True), ...])``. Every entry is checked
        before anything is sent; each register byte that changes is written
        once. Returns the register writes made (0: nothing changed). A
        failure raises with the writes made in ``error.writes``."""
        return self._switch_batch("SetLoadCardSwitches", states, True)

    def power_switches(self, states: Elements) -> int:
        """Sets many power switches with one settle wait
        (SetLoadCardPowerSwitches), as switches() does."""
        return self._switch_batch("SetLoadCardPowerSwitches", states, False)

    def _switch_batch(self, function: str, states: Any, codes: bool) -> int:
        entries = []
        for channel, on in _pairs(states, "(channel, state)", function):
            try:
                number = _channel_code(channel, function) if codes else _args.whole(channel, "channel", function)
                state = _args.state(on, function, f"channel {channel!r}")
            except SluError as error:
                raise _batch_refusal(error)
            entries.append(LoadSwitchEntry(number, state))
        return self.unit._batch(function, self.slot, entries, LoadSwitchEntry)

    def sense(self, channel: int) -> None:
        """Selects the channel whose current is sensed (0: none). A card with
        the sense flag also takes the channel plus 128, the flag set."""
        function = "SetLoadCardCurrentSense"
        self.unit._call(function, self.slot, _args.whole(channel, "channel", function))

    def sense_state(self) -> int:
        """The channel last selected for current sense (0: none)."""
        return self.unit._get_int("GetLoadCardCurrentSense", self.slot)


class PinCard(Card):
    """A pin matrix card. Relays count from 1 (aux and row relays 1..pin
    count), analog buses 1..4. Which groups a card has, and how many relays
    each, unit.capabilities(slot) and banks tell: a card without the instrument
    bus refuses its calls with NotSupportedError. Each set waits the card's
    settle time; a state is True (closed) or False (open)."""

    def _relay(self, relay: Any, function: str) -> int:
        return _args.whole(relay, "relay", function, unsigned=True)

    def _bus(self, bus: Any, function: str) -> int:
        return _args.whole(bus, "bus", function, unsigned=True)

    def aux(self, relay: int, close: State) -> None:
        """Closes or opens aux relay 1..pin count."""
        function = "SetPinCardAuxRelay"
        relay = self._relay(relay, function)
        self.unit._call(function, self.slot, relay, _args.state(close, function, f"aux relay {relay}"))

    def aux_state(self, relay: int) -> bool:
        """Whether the aux relay is closed, as last set."""
        function = "GetPinCardAuxRelay"
        return self.unit._get_int(function, self.slot, self._relay(relay, function)) != 0

    def row(self, bus: int, relay: int, close: State) -> None:
        """Closes or opens the relay between analog bus 1..4 and row relay."""
        function = "SetPinCardABusToRowRelay"
        bus, relay = self._bus(bus, function), self._relay(relay, function)
        state = _args.state(close, function, f"row relay {relay} of analog bus {bus}")
        self.unit._call(function, self.slot, bus, relay, state)

    def row_state(self, bus: int, relay: int) -> bool:
        """Whether the analog-bus-to-row relay is closed, as last set."""
        function = "GetPinCardABusToRowRelay"
        return self.unit._get_int(function, self.slot, self._bus(bus, function), self._relay(relay, function)) != 0

    def instbus(self, bus: int, relay: int, close: State) -> None:
        """Closes or opens a relay between analog bus 1..4 and the
        instrument bus."""
        function = "SetPinCardABusToInstrumentBusRelay"
        bus, relay = self._bus(bus, function), self._relay(relay, function)
        state = _args.state(close, function, f"instrument bus relay {relay} of analog bus {bus}")
        self.unit._call(function, self.slot, bus, relay, state)

    def instbus_state(self, bus: int, relay: int) -> bool:
        """Whether the analog-bus-to-instrument-bus relay is closed."""
        function = "GetPinCardABusToInstrumentBusRelay"
        return self.unit._get_int(function, self.slot, self._bus(bus, function), self._relay(relay, function)) != 0

    def uut(self, relay: int, close: State) -> None:
        """Closes or opens a UUT-to-instrument-bus relay."""
        function = "SetPinCardUutToInstBusRelay"
        relay = self._relay(relay, function)
        self.unit._call(function, self.slot, relay, _args.state(close, function, f"UUT relay {relay}"))

    def uut_state(self, relay: int) -> bool:
        """Whether the UUT-to-instrument-bus relay is closed, as last set."""
        function = "GetPinCardUutToInstBusRelay"
        return self.unit._get_int(function, self.slot, self._relay(relay, function)) != 0

    def bypass(self, relay1: State, relay2: State, relay3: State, relay4: State) -> None:
        """Sets protection-bypass relays 1 to 4 in turn (True closed); raises
        for the first of the four that failed."""
        function = "SetPinCardProtectionBypassRelay"
        states = [
            _args.state(r, function, f"protection-bypass relay {n}")
            for n, r in enumerate((relay1, relay2, relay3, relay4), start=1)
        ]
        self.unit._call(function, self.slot, *states)

    def bypass_state(self) -> Tuple[bool, bool, bool, bool]:
        """Protection-bypass relays 1 to 4 as last set (True closed)."""
        relays = [ctypes.c_int(0) for _ in range(4)]
        self.unit._call("GetPinCardProtectionBypassRelay", self.slot, *(ctypes.byref(r) for r in relays))
        return (relays[0].value != 0, relays[1].value != 0, relays[2].value != 0, relays[3].value != 0)

    def dac1dac2gnd(self, dac1: State, dac2: State, gnd: State) -> None:
        """Closes (True) or opens the DAC1, DAC2 and GND relays, where the
        card has them (unit.capabilities(slot).dac1_dac2_gnd)."""
        function = "SetPinCardDac1Dac2GndRelay"
        states = [_args.state(r, function, f"the {name} relay") for name, r in (("DAC1", dac1), ("DAC2", dac2),
                                                                                ("GND", gnd))]
        self.unit._call(function, self.slot, *states)

    def dac1dac2gnd_state(self) -> Tuple[bool, bool, bool]:
        """The DAC1, DAC2 and GND relays as the card reports them (this
        read-back reads the card's register)."""
        flags = [ctypes.c_ubyte(0) for _ in range(3)]
        self.unit._call("GetPinCardDac1Dac2GndRelay", self.slot, *(ctypes.byref(f) for f in flags))
        return (flags[0].value != 0, flags[1].value != 0, flags[2].value != 0)

    def open_all(self) -> None:
        """Opens every relay of the card."""
        self.unit._call("PinCardOpenAllRelay", self.slot)

    def relays(self, relays: Iterable[Relay]) -> int:
        """Sets many relays, of any of the card's relay banks, with one
        settle wait (SetPinCardRelays): each relay is (bank, relay, close),
        bank the name of one of the card's relay banks (banks: e.g.
        ("abus2-row", 7, True)); a later one for the same relay wins. Every
        entry is checked before anything is sent (an entry of the wrong form,
        a bank the card lacks or a state that is not a bool raise
        ArgumentError); each register byte that changes is written once.
        Returns the register writes made (0: nothing changed). A failure
        raises with the writes made in ``error.writes``."""
        function = "SetPinCardRelays"
        found: Dict[str, BankInfo] = {}
        try:
            entries = [self._relay_entry(relay, found) for relay in _args.iterable(relays, "relays", function)]
        except SluError as error:
            raise _batch_refusal(error)
        return self.unit._batch(function, self.slot, entries, PinRelayEntry)

    def _relay_entry(self, relay: Relay, found: Dict[str, BankInfo]) -> PinRelayEntry:
        function = "SetPinCardRelays"
        fields = _args.entry(relay, None, "(bank, relay, close)", function)
        group, rest = fields[0], fields[1:]
        if isinstance(group, str) and group in _RELAY_GROUPS:
            # The group names of before the banks: "row" and "instbus" take
            # the bus as an argument of their own.
            wanted = 3 if group in _BUS_GROUPS else 2
            if len(rest) != wanted:
                form = "(group, bus, relay, close)" if wanted == 3 else "(group, relay, close)"
                article = "an" if group[0] in "aeiou" else "a"
                raise _args.refuse(function, f"entry {fields!r}: {article} {group} relay is {form}",
                                   "SLU_ERR_INVALID_ARGUMENT")
            bus = self._bus(rest[0], function) if wanted == 3 else 0
            number = self._relay(rest[-2], function)
            where = f" of analog bus {bus}" if wanted == 3 else ""
            close = _args.state(rest[-1], function, f"{group} relay {number}{where}")
            return PinRelayEntry(_RELAY_GROUPS[group], bus, number, close)
        if group not in found:
            found[group] = self._relay_bank(group)
        bank = found[group]
        if len(rest) != 2:
            raise _args.refuse(function, f"entry {fields!r}: a relay of the {bank.name} bank is (bank, relay, close)",
                               "SLU_ERR_INVALID_ARGUMENT")
        number = self._relay(rest[0], function)
        close = _args.state(rest[1], function, f"relay {number} of the {bank.name} bank")
        return PinRelayEntry(_PIN_GROUP_OF_BANK_KIND[bank.kind], bank.bus, number, close)

    def _relay_bank(self, name: Any) -> BankInfo:
        """The card's relay bank called name; an ArgumentError, in the
        library's words, where the card has none."""
        function = "SetPinCardRelays"
        lib = self.unit._lib
        if not isinstance(name, str) or not lib.has("FindSlotBank"):
            raise _args.refuse(function, f"relay group {name!r}: one of {', '.join(_RELAY_GROUPS)}",
                               "SLU_ERR_INVALID_ARGUMENT")
        index = ctypes.c_int(-1)
        rc = lib.FindSlotBank(self.unit._h(), self.slot, _args.text(name, "bank", function), ctypes.byref(index))
        if rc == CODES["SLU_ERR_NOT_SUPPORTED"]:
            sentence = lib.failed(rc, "FindSlotBank").text
            raise _args.refuse(function, f"relay group {name!r}: {sentence}", "SLU_ERR_INVALID_ARGUMENT")
        lib.check(rc, "FindSlotBank")
        bank = self.banks[index.value]
        if bank.kind not in _PIN_GROUP_OF_BANK_KIND:
            raise _args.refuse(function, f"relay group {name!r}: the {bank.name} bank of slot {self.slot} holds no "
                               "pin matrix relays", "SLU_ERR_INVALID_ARGUMENT")
        return bank
