"""The unit handle and the card views."""
import ctypes
import weakref
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Iterable, List, Mapping, Optional, Sequence, Tuple, Type, Union

from ._codes import CODES
from ._library import CardCapabilities, Library, LoadSwitchEntry, PinRelayEntry
from .errors import LibraryTooOldError, SluError

#: A load-card channel: the channel number, or on a dual-load card the raw
#: channel code (channel * 10 + load) or the pair (channel, load).
Channel = Union[int, Tuple[int, int]]

#: The switches of a batch: a mapping of channel to state, or (channel,
#: state) pairs in order, a later pair for the same switch winning.
Switches = Union[Mapping[Channel, bool], Iterable[Tuple[Channel, bool]]]

#: One relay of PinCard.relays: (group, relay, close) for "aux", "uut" and
#: "bypass", (group, bus, relay, close) for "row" and "instbus".
Relay = Sequence[Any]

# The batch's relay groups by the names of the PinCard methods that set one.
_RELAY_GROUPS = {"aux": 1, "uut": 2, "row": 3, "instbus": 4, "bypass": 5}
_BUS_GROUPS = ("row", "instbus")

SLOT_COUNT = 21
_DESCRIPTION_SIZE = 64  # the library writes at most 51 bytes
_MODEL_TEXT_SIZE = 64  # the library writes at most 36 bytes


def channel_code(channel: Channel) -> int:
    """The library's channel code for a channel, a code or a (channel, load)
    pair: (3, 2) is 32."""
    if isinstance(channel, tuple):
        number, load = channel
        if not 0 <= load <= 9:
            raise ValueError(f"load {load} of channel {number}: the load digit is 0..9")
        return number * 10 + load
    return int(channel)


@dataclass(frozen=True)
class UnitInfo:
    """What the unit reports about itself."""

    model_code: int  #: register 0 of slot 0: 30 R1900A, 50 R1900B, 40 R1950 (Mini), 8
    model_text: str  #: the model's text, e.g. "Quorvex R1900A ..."
    address: int  #: the unit address 0..7 found at the bring-up


_KINDS = {0: "none", 1: "load", 2: "pin"}
_FAMILIES = {0: "none", 1: "single-load", 2: "dual-load", 3: "pin-matrix"}
_CHANNEL_CODES = {0: "plain", 1: "load", 2: "selector"}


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
    #: 10 + digit, digit 0 the channel's own switch: the M5521A)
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
class SlotInfo:
    """One slot as the last scan found it."""

    slot: int  #: 1..21
    kind: str  #: "load", "pin", or "none" (empty, or a card the library does not know)
    card_id: int  #: the card ID register (0xFF for an empty slot)
    description: str  #: the card's text
    answered: bool  #: whether the unit answered a read of the slot
    #: The card's capabilities where the library reports them (None where the
    #: loaded library has no GetSlotCardCapabilities).
    capabilities: Optional[Capabilities] = None


def _release(lib: Library, handle: int) -> int:
    return int(lib.CloseSLU(handle))


class Unit:
    """One opened unit. Use it as a context manager, or call close(): the
    handle is closed exactly once, also when the last reference to the unit
    goes. The views (dac, load(), pin()) refer to their unit and keep it open;
    the unit refers to none of them, so ``del unit`` closes it at once rather
    than when the cycle collector runs. A view of a closed unit raises
    ValueError.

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
        self._lib.check(rc, "CloseSLU")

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
    def dac(self) -> "_Dacs":
        """The DAC channels: unit.dac[1].volts, unit.dac[2].volts."""
        # Made on each access: a view kept in the unit would make a cycle
        # that only the cycle collector frees, and the module would stay
        # open (SLU_ERR_MODULE_IN_USE) until it ran.
        return _Dacs(self)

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
        if not self._lib.has(function):
            raise LibraryTooOldError(f"{function} is not in the loaded libslu {self._lib.version()} ({self._lib.path})")
        array = (entry_type * len(entries))(*entries)
        writes = ctypes.c_int(0)
        rc = getattr(self._lib, function)(self._h(), slot, array, len(entries), ctypes.byref(writes))
        if rc != 0:
            error = self._lib.error(rc, function)
            error.writes = writes.value
            raise error
        return writes.value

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
            why = "the model code could not be read" if code.value < 0 else f"model code {code.value} is not known"
            raise SluError(rc, "GETSLUINFO_FAILED", "GetSLUInfo", why)
        return UnitInfo(code.value, text.value.decode(errors="replace"), self.address)

    @property
    def status(self) -> int:
        """Bit 0 of the unit's status register: 0 or 1."""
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
        bring-up); setting it drives the output with the low 8 bits."""
        return self._get_int("GetDigitalOutput")

    @digital_output.setter
    def digital_output(self, value: int) -> None:
        self._call("SetDigitalOutput", int(value))

    @property
    def open_drain_output(self) -> int:
        """The 8-bit open-drain output last written with success (0 after the
        bring-up); setting it drives the output with the low 8 bits."""
        return self._get_int("GetOpenDrainOutput")

    @open_drain_output.setter
    def open_drain_output(self, value: int) -> None:
        self._call("SetOpenDrainOutput", int(value))

    # ---- slots and raw registers

    def slot_info(self, slot: int) -> SlotInfo:
        """The card in one slot 1..21: kind, card ID, description."""
        card_id = ctypes.c_int(-1)
        text = ctypes.create_string_buffer(_DESCRIPTION_SIZE)
        answered = bool(self._lib.GetSlotCardInfo(self._h(), slot, ctypes.byref(card_id), text))
        capabilities = self._capabilities(slot)
        return SlotInfo(
            slot=slot,
            kind=capabilities.kind if capabilities is not None else self._kind(slot),
            card_id=card_id.value,
            description=text.value.decode(errors="replace"),
            answered=answered,
            capabilities=capabilities,
        )

    def slots(self) -> List[SlotInfo]:
        """Every slot 1..21 as the last scan found it (a list of SlotInfo)."""
        return [self.slot_info(slot) for slot in range(1, SLOT_COUNT + 1)]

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

    def capabilities(self, slot: int) -> Capabilities:
        """What the card in slot 1..21 has (GetSlotCardCapabilities). An empty
        slot or a card the library does not drive gives kind "none" and every
        count 0. Raises SluError where the loaded library lacks the call."""
        caps = self._capabilities(slot)
        if caps is None:
            raise self._lib.error(CODES["SLU_ERR_NOT_SUPPORTED"], "GetSlotCardCapabilities",
                                  "the loaded libslu has no GetSlotCardCapabilities")
        return caps

    def _capabilities(self, slot: int) -> Optional[Capabilities]:
        """The card's capabilities, or None where the loaded library lacks
        GetSlotCardCapabilities or cannot read the slot's card."""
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
        return self._get_int("Peek", slot, reg)

    def poke(self, slot: int, reg: int, value: int) -> None:
        """Writes the low 8 bits of value to register reg of a slot (0: the
        unit), bypassing the card's shadows."""
        self._call("Poke", slot, reg, int(value))

    def configuration(self, slot: int) -> int:
        """Reads register 1, the card's configuration register."""
        return self._get_int("GetCardConfiguration", slot)

    # ---- cards

    def load(self, slot: int) -> "LoadCard":
        """A view of the load card in slot 1..21."""
        return LoadCard(self, slot)

    def pin(self, slot: int) -> "PinCard":
        """A view of the pin matrix card in slot 1..21."""
        return PinCard(self, slot)


class Dac:
    """DAC channel 1 or 2 of the unit (not on the Mini unit)."""

    def __init__(self, unit: Unit, channel: int) -> None:
        self._unit = unit
        self.channel = channel

    @property
    def volts(self) -> float:
        """The volts last set with success, after clamping (0.0 after the
        bring-up). Setting it drives the DAC: clamped to -16..+16 V, in steps
        of 1/512 V."""
        value = ctypes.c_double(0.0)
        self._unit._call("GetDacVoltage", self.channel, ctypes.byref(value))
        return value.value

    @volts.setter
    def volts(self, volts: float) -> None:
        self._unit._call("SetDacVoltage", self.channel, float(volts))


class _Dacs:
    def __init__(self, unit: Unit) -> None:
        self._unit = unit

    def __getitem__(self, channel: int) -> Dac:
        if not isinstance(channel, int):
            raise TypeError("a DAC channel is 1 or 2")
        return Dac(self._unit, channel)


class _Card:
    def __init__(self, unit: Unit, slot: int) -> None:
        self.unit = unit
        self.slot = slot

    def info(self) -> SlotInfo:
        """The slot's card ID, description and kind."""
        return self.unit.slot_info(self.slot)

    def __repr__(self) -> str:
        return f"<slu.{type(self).__name__} slot {self.slot}>"


class LoadCard(_Card):
    """A load card. Channels count from 1. On the dual-load cards (M5521A,
    M5522A, M5523A) the switch channel is a code, channel * 10 + load, or the
    pair (channel, load): load 1..4 on the M5522A, 1..2 on the M5523A, and on
    the M5521A 0 for the channel's switch, 1 or 2 to select that load (the
    state is then ignored)."""

    def switch(self, channel: Channel, on: bool) -> None:
        """Turns a load switch on or off and waits the card's settle time."""
        self.unit._call("SetLoadCardSwitch", self.slot, channel_code(channel), 1 if on else 0)

    def switch_state(self, channel: Channel) -> bool:
        """The load switch as last set (on M5521A codes 1 and 2: whether
        load 2 is selected)."""
        return self.unit._get_int("GetLoadCardSwitch", self.slot, channel_code(channel)) != 0

    def power(self, channel: int, on: bool) -> None:
        """Turns a channel's power switch on or off."""
        self.unit._call("SetLoadCardPowerSwitch", self.slot, channel, 1 if on else 0)

    def power_state(self, channel: int) -> bool:
        """The power switch as last set."""
        return self.unit._get_int("GetLoadCardPowerSwitch", self.slot, channel) != 0

    def switches(self, states: Switches) -> int:
        """Sets many load switches with one settle wait
        (SetLoadCardSwitches): ``load.switches({1: True, 2: True, 9: False})``
        or ``load.switches([((3, 2), True), ...])``. Every entry is checked
        before anything is sent; each register byte that changes is written
        once. Returns the register writes made (0: nothing changed). A
        failure raises with the writes made in ``error.writes``."""
        return self._switch_batch("SetLoadCardSwitches", states, channel_code)

    def power_switches(self, states: Union[Mapping[int, bool], Iterable[Tuple[int, bool]]]) -> int:
        """Sets many power switches with one settle wait
        (SetLoadCardPowerSwitches), as switches() does."""
        return self._switch_batch("SetLoadCardPowerSwitches", states, int)

    def _switch_batch(self, function: str, states: Any, channel: Any) -> int:
        pairs = states.items() if isinstance(states, Mapping) else states
        entries = [LoadSwitchEntry(channel(ch), 1 if on else 0) for ch, on in pairs]
        return self.unit._batch(function, self.slot, entries, LoadSwitchEntry)

    def sense(self, channel: int) -> None:
        """Selects the channel whose current is sensed (0: none). On the
        M5521A, 129..144 are channels 1..16 with the sense flag."""
        self.unit._call("SetLoadCardCurrentSense", self.slot, channel)

    def sense_state(self) -> int:
        """The channel last selected for current sense (0: none)."""
        return self.unit._get_int("GetLoadCardCurrentSense", self.slot)


class PinCard(_Card):
    """A pin matrix card. Relays count from 1 (aux and row relays 1..pin
    count), analog buses 1..4. The instrument-bus relays (UUT to instrument
    bus, analog bus to instrument bus) and the DAC1/DAC2/GND relays are on
    the R4610A and R4620A only. Each set waits the card's settle time."""

    def aux(self, relay: int, close: bool) -> None:
        """Closes or opens aux relay 1..pin count."""
        self.unit._call("SetPinCardAuxRelay", self.slot, relay, 1 if close else 0)

    def aux_state(self, relay: int) -> bool:
        """Whether the aux relay is closed, as last set."""
        return self.unit._get_int("GetPinCardAuxRelay", self.slot, relay) != 0

    def row(self, bus: int, relay: int, close: bool) -> None:
        """Closes or opens the relay between analog bus 1..4 and row relay."""
        self.unit._call("SetPinCardABusToRowRelay", self.slot, bus, relay, 1 if close else 0)

    def row_state(self, bus: int, relay: int) -> bool:
        """Whether the analog-bus-to-row relay is closed, as last set."""
        return self.unit._get_int("GetPinCardABusToRowRelay", self.slot, bus, relay) != 0

    def instbus(self, bus: int, relay: int, close: bool) -> None:
        """Closes or opens a relay between analog bus 1..4 and the
        instrument bus (R4610A: 1..24, R4620A: 1..16)."""
        self.unit._call("SetPinCardABusToInstrumentBusRelay", self.slot, bus, relay, 1 if close else 0)

    def instbus_state(self, bus: int, relay: int) -> bool:
        """Whether the analog-bus-to-instrument-bus relay is closed."""
        return self.unit._get_int("GetPinCardABusToInstrumentBusRelay", self.slot, bus, relay) != 0

    def uut(self, relay: int, close: bool) -> None:
        """Closes or opens a UUT-to-instrument-bus relay (R4610A: 1..24,
        R4620A: 1..16)."""
        self.unit._call("SetPinCardUutToInstBusRelay", self.slot, relay, 1 if close else 0)

    def uut_state(self, relay: int) -> bool:
        """Whether the UUT-to-instrument-bus relay is closed, as last set."""
        return self.unit._get_int("GetPinCardUutToInstBusRelay", self.slot, relay) != 0

    def bypass(self, relay1: bool, relay2: bool, relay3: bool, relay4: bool) -> None:
        """Sets protection-bypass relays 1 to 4 in turn (True closed); raises
        for the first of the four that failed."""
        states = [1 if r else 0 for r in (relay1, relay2, relay3, relay4)]
        self.unit._call("SetPinCardProtectionBypassRelay", self.slot, *states)

    def bypass_state(self) -> Tuple[bool, bool, bool, bool]:
        """Protection-bypass relays 1 to 4 as last set (True closed)."""
        relays = [ctypes.c_int(0) for _ in range(4)]
        self.unit._call("GetPinCardProtectionBypassRelay", self.slot, *(ctypes.byref(r) for r in relays))
        return (relays[0].value != 0, relays[1].value != 0, relays[2].value != 0, relays[3].value != 0)

    def dac1dac2gnd(self, dac1: bool, dac2: bool, gnd: bool) -> None:
        """Closes (True) or opens the DAC1, DAC2 and GND relays (R4610A and
        R4620A)."""
        self.unit._call("SetPinCardDac1Dac2GndRelay", self.slot, 1 if dac1 else 0, 1 if dac2 else 0, 1 if gnd else 0)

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
        """Sets many relays, of any groups, with one settle wait
        (SetPinCardRelays): each relay is ("aux", relay, close), ("uut",
        relay, close), ("bypass", relay 1..4, close), ("row", bus, relay,
        close) or ("instbus", bus, relay, close); a later one for the same
        relay wins. Every entry is checked before anything is sent; each
        register byte that changes is written once. Returns the register
        writes made (0: nothing changed). A failure raises with the writes
        made in ``error.writes``."""
        entries = [self._relay_entry(relay) for relay in relays]
        return self.unit._batch("SetPinCardRelays", self.slot, entries, PinRelayEntry)

    @staticmethod
    def _relay_entry(relay: Relay) -> PinRelayEntry:
        group, *rest = relay
        if group not in _RELAY_GROUPS:
            raise ValueError(f"relay group {group!r}: one of {', '.join(_RELAY_GROUPS)}")
        wanted = 3 if group in _BUS_GROUPS else 2
        if len(rest) != wanted:
            form = "(group, bus, relay, close)" if wanted == 3 else "(group, relay, close)"
            raise ValueError(f"{tuple(relay)!r}: a {group} relay is {form}")
        bus, number, close = rest if wanted == 3 else (0, *rest)
        return PinRelayEntry(_RELAY_GROUPS[group], bus, number, 1 if close else 0)
