"""Every card model through the package, on the simulated chassis: after
each kind of operation the registers the simulated card holds are the bytes
that the package's read-backs describe. The register map that turns
read-backs into bytes is this file's own, one table per card family, so a
wrong map in the library, the simulator or the package shows up as a
register on which the two sides disagree."""
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple

import pytest

import slu
from conftest import WAYS, unit_both_ways
from slu import sim

# Registers 2..63 of a card are compared; no model uses one above 45.
COMPARED = range(2, 64)
LOST_WRITE = 77  # the driver's last-error code of an injected failure


@dataclass(frozen=True)
class Group:
    """Items 1..count of one group of switches or relays, each one bit."""

    name: str
    count: int
    first: int  # the register of item 1
    set: Callable[[object, int, bool], None]
    get: Callable[[object, int], bool]
    bit_offset: int = 0  # the group starts at this bit of its first register
    pairs: bool = False  # one bit serves two neighbouring channels
    bits: Optional[Tuple[Tuple[int, int], ...]] = None  # (register, mask) of each item, where not a bank
    frames_before: int = 0  # frames to the item's register that a set sends before its own write

    def where(self, item: int) -> Tuple[int, int]:
        if self.bits:
            return self.bits[item - 1]
        k = (item + 1) // 2 - 1 if self.pairs else item - 1 + self.bit_offset
        return self.first + k // 8, 1 << (k % 8)

    def probes(self) -> List[int]:
        return [1, self.count // 2 + 1, self.count]


@dataclass(frozen=True)
class Model:
    name: str
    slot: int  # as on the default chassis
    groups: Tuple[Group, ...]
    control: int = 0  # register 2 after the bring-up
    pin: bool = False
    sense: Optional[str] = None  # "channel": register 3 holds it; "pair": (channel + 1) // 2
    sense_values: Tuple[int, ...] = ()  # set in turn; the last is 0
    extra: dict = field(default_factory=dict, compare=False)

    def has(self, name: str) -> bool:
        return any(g.name.startswith(name) for g in self.groups)


# ---- load cards --------------------------------------------------------------


def switches(count, first):
    return Group("switch", count, first, lambda v, i, s: v.switch(i, s), lambda v, i: v.switch_state(i))


def power(count, first, pairs=False):
    return Group("power", count, first, lambda v, i, s: v.power(i, s), lambda v, i: v.power_state(i), pairs=pairs)


def load_pairs(channels, loads, first):
    """Load switches named (channel, load); the items are the bank's bits."""

    def pair(i):
        return ((i - 1) // loads + 1, (i - 1) % loads + 1)

    return Group(
        "load switch", channels * loads, first, lambda v, i, s: v.switch(pair(i), s), lambda v, i: v.switch_state(pair(i))
    )


def channel_switches_5521():
    return Group("channel switch", 16, 4, lambda v, i, s: v.switch((i, 0), s), lambda v, i: v.switch_state((i, 0)))


def selectors_5521():
    # Load digit 2 selects load 2 (bit set), 1 load 1; the state is ignored.
    def get(v, i):
        one, two = v.switch_state((i, 1)), v.switch_state((i, 2))
        assert one == two, f"channel {i}: both digits read the selector"
        return two

    return Group("load selector", 16, 8, lambda v, i, s: v.switch((i, 2 if s else 1), not s), get)


SINGLE_LOAD = [
    Model("R2401A", 1, (switches(8, 4), power(8, 5)), sense="pair", sense_values=(1, 5, 8, 0)),
    Model("R2402A", 2, (switches(16, 4), power(16, 6)), sense="channel", sense_values=(1, 9, 16, 0)),
    Model("R2403A", 3, (switches(24, 3), power(24, 6))),
    Model("R2404B", 4, (switches(8, 4),), sense="channel", sense_values=(1, 5, 8, 0)),
    Model("W3301A", 10, (switches(24, 4), power(24, 7)), sense="channel", sense_values=(1, 13, 24, 0)),
    Model("W3302", 11, (switches(8, 4),), sense="channel", sense_values=(1, 5, 8, 0)),
    Model("W3303", 12, (switches(16, 4), power(16, 6)), sense="channel", sense_values=(1, 9, 16, 0)),
]

DUAL_LOAD = [
    Model("M5522A", 5, (load_pairs(24, 4, 6), power(24, 18)), control=0xFF,
          extra={"codes": [((3, 2), 32, True), ((24, 4), 244, True), ((3, 5), 35, False), ((25, 1), 251, False),
                           ((3, 0), 30, False)]}),
    Model("M5523A", 6, (load_pairs(48, 2, 6), power(48, 18, pairs=True)), control=0xFF,
          extra={"codes": [((7, 1), 71, True), ((48, 2), 482, True), ((7, 3), 73, False), ((49, 1), 491, False)]}),
    # 129..144 are channels 1..16 with the sense flag in bit 7.
    Model("M5521A", 7, (channel_switches_5521(), selectors_5521(), power(16, 6)), sense="channel",
          sense_values=(1, 16, 133, 144, 0),
          extra={"codes": [((5, 0), 50, True), ((16, 0), 160, True), ((5, 3), 53, False), ((17, 0), 170, False)]}),
]

# ---- pin matrix cards --------------------------------------------------------


def pin_groups(pins, aux, row, row_stride, inst=0, uut=0, inst_first=0, inst_stride=0, upper_bypass=False):
    def set_bypass(v, i, s):
        relays = list(v.bypass_state())
        relays[i - 1] = s
        v.bypass(*relays)

    def set_dacgnd(v, i, s):
        flags = list(v.dac1dac2gnd_state())
        flags[i - 1] = s
        v.dac1dac2gnd(*flags)

    groups = [
        Group("protection bypass", 4, 4, set_bypass, lambda v, i: v.bypass_state()[i - 1],
              bit_offset=4 if upper_bypass else 0, frames_before=3),
        Group("aux", pins, aux, lambda v, i, s: v.aux(i, s), lambda v, i: v.aux_state(i)),
    ]
    for bus in range(1, 5):
        groups.append(Group(f"ABus{bus} to row", pins, row + row_stride * (bus - 1),
                            lambda v, i, s, b=bus: v.row(b, i, s), lambda v, i, b=bus: v.row_state(b, i)))
    if inst == 0:
        return tuple(groups)
    groups.append(Group("UUT to inst bus", inst, uut, lambda v, i, s: v.uut(i, s), lambda v, i: v.uut_state(i)))
    for bus in range(1, 5):
        groups.append(Group(f"ABus{bus} to inst bus", inst, inst_first + inst_stride * (bus - 1),
                            lambda v, i, s, b=bus: v.instbus(b, i, s), lambda v, i, b=bus: v.instbus_state(b, i)))
    # DAC1, DAC2, GND: bits 2, 3, 1 of register 2, read-modify-written.
    groups.append(Group("DAC1/DAC2/GND", 3, 2, set_dacgnd, lambda v, i: v.dac1dac2gnd_state()[i - 1],
                        bits=((2, 1 << 2), (2, 1 << 3), (2, 1 << 1)), frames_before=2))
    return tuple(groups)


PIN_MATRIX = [
    Model("R4620A", 8, pin_groups(32, 6, 10, 4, inst=16, uut=26, inst_first=28, inst_stride=2, upper_bypass=True),
          control=0x21, pin=True),
    Model("R4621A", 9, pin_groups(32, 6, 10, 4, upper_bypass=True), control=0x21, pin=True),
    Model("R4610A", 13, pin_groups(40, 9, 17, 8, inst=24, uut=6, inst_first=14, inst_stride=8), control=0x21, pin=True),
    Model("R4611A", 14, pin_groups(64, 6, 14, 8), control=0x21, pin=True),
]

ALL = SINGLE_LOAD + DUAL_LOAD + PIN_MATRIX


def by_name(models):
    return pytest.mark.parametrize("model", models, ids=[m.name for m in models])


# ---- the two sides -----------------------------------------------------------


class Card:
    """A model in its slot of an open unit, with both sides of each register."""

    def __init__(self, unit: slu.Unit, model: Model, way: str = "open") -> None:
        self.unit = unit
        self.model = model
        self.way = way  # slu.open or slu.connect
        self.view = unit.pin(model.slot) if model.pin else unit.load(model.slot)
        self.control = model.control

    def read_backs(self) -> List[object]:
        states = [g.get(self.view, i) for g in self.model.groups for i in range(1, g.count + 1)]
        if self.model.sense:
            states.append(self.view.sense_state())
        return states

    def from_read_backs(self) -> dict:
        regs = {reg: 0 for reg in COMPARED}
        regs[2] = self.control
        for group in self.model.groups:
            for item in range(1, group.count + 1):
                state = group.get(self.view, item)
                assert isinstance(state, bool), f"{group.name} {item} reads back {state!r}"
                if state:
                    reg, mask = group.where(item)
                    regs[reg] |= mask
        if self.model.sense:
            channel = self.view.sense_state()
            regs[3] = (channel + 1) // 2 if self.model.sense == "pair" else channel
        return regs

    def hardware(self) -> dict:
        return {reg: sim.get_register(self.model.slot, reg) for reg in COMPARED}

    def disagreements(self) -> List[str]:
        expected, held = self.from_read_backs(), self.hardware()
        return [f"reg {r}: hardware {held[r]:#04x}, read-backs say {expected[r]:#04x}"
                for r in COMPARED if expected[r] != held[r]]

    def view_text(self) -> str:
        return sim.describe(0, self.model.slot)


@pytest.fixture(params=WAYS)
def card(request):
    """The model alone in its slot of a full-size unit, opened in process
    and through slud."""
    model = request.getfixturevalue("model")
    stations = request.getfixturevalue("stations") if request.param == "connect" else None
    with unit_both_ways(request.param, f"R1900A,{model.slot}={model.name}", stations) as unit:
        yield Card(unit, model, request.param)


def injects_failures(card: "Card") -> None:
    """Skips the rest of a test through slud: a failure is injected in the
    process whose library drives the simulator, which there is slud's."""
    if card.way == "connect":
        pytest.skip("failures are injected in the process that drives the simulator, slud's through connect")


# ---- every family ------------------------------------------------------------


@by_name(ALL)
def test_power_on_read_backs_are_off_and_match_the_hardware(card, model):
    assert not any(card.read_backs())
    assert card.disagreements() == [], card.view_text()


@by_name(ALL)
def test_each_set_and_clear_matches_the_hardware(card, model):
    for group in model.groups:
        for item in group.probes():
            group.set(card.view, item, True)
            assert group.get(card.view, item) is True, f"{group.name} {item}"
            assert card.disagreements() == [], f"{group.name} {item} on\n{card.view_text()}"
        middle = group.probes()[1]
        group.set(card.view, middle, False)
        assert group.get(card.view, middle) is False
        assert card.disagreements() == [], f"{group.name} {middle} off\n{card.view_text()}"


@by_name(ALL)
def test_a_lost_write_raises_and_the_read_back_keeps_the_requested_state(card, model):
    injects_failures(card)
    for group in model.groups:
        item = 4 if group.name == "protection bypass" else 1  # the bypass's last write is relay 4's
        before = group.get(card.view, item)
        requested = not before
        held = card.hardware()
        reg, _ = group.where(item)
        sim.fail_call("write", LOST_WRITE, slot=model.slot, reg=reg, after=group.frames_before)
        with pytest.raises(slu.DriverError) as caught:
            group.set(card.view, item, requested)
        sim.clear_failures()
        assert caught.value.code == LOST_WRITE, group.name
        assert card.hardware() == held, f"{group.name}: the frame never reached the card"
        if group.bits:
            # This read-back asks the card, so it says what the card holds.
            assert group.get(card.view, item) == before
            assert card.disagreements() == []
        else:
            assert group.get(card.view, item) == requested, f"{group.name}: the shadow keeps the request"
            assert len(card.disagreements()) == 1, group.name
        group.set(card.view, item, requested)
        assert card.disagreements() == [], f"{group.name}: the next write sends the whole byte"


def missing_operations(model: Model, view) -> List[Tuple[str, Callable[[], object]]]:
    """What the model lacks and the other family's operations."""
    calls = []
    if not model.pin:
        if not model.has("power"):
            calls += [("power", lambda: view.power(1, True)), ("power_state", lambda: view.power_state(1))]
        if not model.sense:
            calls += [("sense", lambda: view.sense(1)), ("sense_state", view.sense_state)]
        # The other family's view is refused at once, so none of its calls
        # can be made.
        return calls + [("pin view", lambda: view.unit.pin(model.slot))]
    if not model.has("UUT"):
        calls += [("uut", lambda: view.uut(1, True)), ("uut_state", lambda: view.uut_state(1))]
        for bus in range(1, 5):
            calls += [(f"instbus {bus}", lambda b=bus: view.instbus(b, 1, True)),
                      (f"instbus_state {bus}", lambda b=bus: view.instbus_state(b, 1))]
    if not model.has("DAC1"):
        calls += [("dac1dac2gnd", lambda: view.dac1dac2gnd(True, True, True)),
                  ("dac1dac2gnd_state", view.dac1dac2gnd_state)]
    return calls + [("load view", lambda: view.unit.load(model.slot))]


@by_name(ALL)
def test_missing_operations_raise_not_supported_and_change_nothing(card, model):
    for group in model.groups:
        group.set(card.view, group.count, True)
    held, read_backs = card.hardware(), card.read_backs()
    for what, call in missing_operations(model, card.view):
        with pytest.raises(slu.NotSupportedError) as caught:
            call()
        assert caught.value.code == -2, what
        if what.endswith(" view"):
            kinds = ["a pin matrix card", "a load card"] if model.pin else ["a load card", "a pin matrix card"]
            assert caught.value.text == f"slot {model.slot} holds the {model.name}, {kinds[0]}, not {kinds[1]}"
    assert card.hardware() == held
    assert card.read_backs() == read_backs


# ---- load cards --------------------------------------------------------------


@by_name([m for m in SINGLE_LOAD + DUAL_LOAD if m.sense])
def test_current_sense_follows_the_read_back(card, model):
    for channel in model.sense_values:
        card.view.sense(channel)
        assert card.view.sense_state() == channel
        assert card.disagreements() == [], f"sense {channel}\n{card.view_text()}"
    requested = model.sense_values[0]
    held = card.hardware()
    injects_failures(card)
    sim.fail_call("write", LOST_WRITE, slot=model.slot, reg=3)
    with pytest.raises(slu.DriverError):
        card.view.sense(requested)
    sim.clear_failures()
    assert card.hardware() == held
    assert card.view.sense_state() == requested
    assert len(card.disagreements()) == 1
    card.view.sense(requested)
    assert card.disagreements() == []


@by_name(DUAL_LOAD)
def test_dual_load_channels_as_pairs_and_raw_codes(card, model):
    for pair, code, valid in model.extra["codes"]:
        assert slu.channel_code(pair) == code
        if not valid:
            for channel in (pair, code):
                with pytest.raises(slu.ArgumentError) as caught:
                    card.view.switch(channel, True)
                assert caught.value.name == "SLU_ERR_CHANNEL_CODE", channel
            continue
        card.view.switch(code, True)
        assert card.view.switch_state(pair) is True, pair
        card.view.switch(pair, False)
        assert card.view.switch_state(code) is False, code
        assert card.disagreements() == []
    with pytest.raises(ValueError, match="load digit"):
        card.view.switch((1, 10), True)


# ---- pin matrix cards --------------------------------------------------------


@by_name(PIN_MATRIX)
def test_open_all_opens_every_relay(card, model):
    for group in model.groups:
        group.set(card.view, group.count, True)
    read_backs = card.read_backs()
    assert any(read_backs)
    held = card.hardware()
    if card.way == "open":
        # Injected where the library drives the simulator: in process only.
        sim.fail_call("write", LOST_WRITE, slot=model.slot, reg=2)
        with pytest.raises(slu.DriverError):
            card.view.open_all()
        sim.clear_failures()
        assert card.read_backs() == read_backs, "the relays may still be closed"
        assert card.hardware() == held

    card.view.open_all()
    card.control = 0x20
    assert not any(card.read_backs())
    assert sim.get_register(model.slot, 2) == 0x20
    assert card.disagreements() == [], card.view_text()


# ---- capabilities ------------------------------------------------------------


def _counts_from_groups(model: Model) -> dict:
    """What this file's own register map says the card has."""
    sizes = {g.name: g.count for g in model.groups}
    if model.pin:
        return {
            "kind": "pin", "family": "pin-matrix", "channels": 0, "power_switches": 0, "current_sense": False,
            "aux_relays": sizes["aux"], "abus_to_row_relays": sizes["ABus1 to row"],
            "uut_to_inst_bus_relays": sizes.get("UUT to inst bus", 0),
            "abus_to_inst_bus_relays": sizes.get("ABus1 to inst bus", 0),
            "protection_bypass_relays": sizes["protection bypass"], "dac1_dac2_gnd": "DAC1/DAC2/GND" in sizes,
        }
    if "load switch" in sizes:
        channels = sizes["power"]
        loads = sizes["load switch"] // channels
    elif "channel switch" in sizes:
        channels, loads = sizes["channel switch"], 2
    else:
        channels, loads = sizes["switch"], 1
    return {
        "kind": "load", "family": "single-load" if loads == 1 else "dual-load", "channels": channels,
        "loads_per_channel": loads, "power_switches": sizes.get("power", 0),
        "current_sense": model.sense is not None, "aux_relays": 0, "abus_to_row_relays": 0,
        "protection_bypass_relays": 0, "dac1_dac2_gnd": False,
    }


@by_name(ALL)
def test_capabilities_agree_with_the_register_map(card, model):
    caps = card.unit.capabilities(model.slot)
    seen = {name: getattr(caps, name) for name in _counts_from_groups(model)}
    assert seen == _counts_from_groups(model)
    assert caps.card_id == card.unit.slot_info(model.slot).card_id
    assert caps.settle_ticks > 0 and caps.settle_seconds == pytest.approx(caps.settle_ticks * 100e-9)
    rule = "selector" if "channel switch" in {g.name for g in model.groups} else (
        "load" if model in DUAL_LOAD else "plain")
    assert caps.channel_code == (rule if not model.pin else "plain")
