"""The batch sets of the card views (switches, power_switches, relays) on the
default simulated chassis: one call, each changed register written once, and
the simulated hardware holding what the read-backs say."""
import pytest

import slu
from slu import sim

W3301A, M5522A, M5523A, R2404B, R4610A, R4611A = 10, 5, 6, 4, 13, 14
LOST_WRITE = 77


def registers(slot, regs):
    return [sim.get_register(slot, reg) for reg in regs]


def test_switches_take_a_mapping_and_write_each_register_once(unit):
    load = unit.load(W3301A)
    assert load.switches({ch: True for ch in range(24, 0, -1)}) == 3
    assert registers(W3301A, [4, 5, 6]) == [0xFF, 0xFF, 0xFF]
    assert all(load.switch_state(ch) for ch in range(1, 25))
    # Nothing changes: nothing is written.
    assert load.switches({1: True, 24: True}) == 0
    assert load.switches({9: False, 10: False}) == 1
    assert registers(W3301A, [4, 5, 6]) == [0xFF, 0xFC, 0xFF]
    assert not load.switch_state(9) and load.switch_state(11)


def test_pairs_in_order_the_later_wins_and_dual_load_channels_as_pairs(unit):
    load = unit.load(M5522A)
    assert load.switches([((3, 2), True), (244, True), ((3, 2), False), ((3, 1), True)]) == 2
    assert registers(M5522A, [6 + 1, 17]) == [0x01, 0x80]  # bit 8: channel 3 load 1; bit 95: channel 24 load 4
    assert load.switch_state((3, 1)) and not load.switch_state((3, 2))

    power = unit.load(M5523A)
    assert power.power_switches([(3, True), (48, True)]) == 2
    assert registers(M5523A, [18, 20]) == [0x02, 0x80]
    assert power.power_state(4), "channels 3 and 4 share one power switch"


def test_relays_of_every_group_in_one_call(unit):
    pin = unit.pin(R4610A)
    relays = [("aux", 40, True), ("row", 2, 7, True), ("bypass", 1, True), ("uut", 24, True), ("instbus", 4, 24, 1)]
    assert pin.relays(relays) == 5
    assert registers(R4610A, [4, 8, 13, 25, 40]) == [0x01, 0x80, 0x80, 0x40, 0x80]
    assert pin.aux_state(40) and pin.row_state(2, 7) and pin.uut_state(24) and pin.instbus_state(4, 24)
    assert pin.bypass_state() == (True, False, False, False)
    assert pin.relays([("aux", 40, False), ("aux", 39, False)]) == 1
    assert sim.get_register(R4610A, 13) == 0x00


# What a batch is refused for: the class, the code, and nothing sent.
REFUSED = [
    ("channel 25", lambda u: u.load(W3301A).switches({1: True, 25: True}), slu.ArgumentError, -14),
    ("dual-load code", lambda u: u.load(M5522A).switches({(3, 2): True, (3, 5): True}), slu.ArgumentError, -3),
    ("no power switches", lambda u: u.load(R2404B).power_switches({1: True}), slu.NotSupportedError, -2),
    ("bus 5", lambda u: u.pin(R4610A).relays([("aux", 1, True), ("row", 5, 1, True)]), slu.ArgumentError, -15),
    ("aux 41", lambda u: u.pin(R4610A).relays([("aux", 1, True), ("aux", 41, True)]), slu.ArgumentError, -14),
    ("no instrument bus", lambda u: u.pin(R4611A).relays([("aux", 1, True), ("uut", 1, True)]),
     slu.NotSupportedError, -2),
    ("a state that is a str", lambda u: u.load(W3301A).switches({1: True, 2: "off"}), slu.ArgumentError, -1),
    ("a mistyped relay bank", lambda u: u.pin(R4610A).relays([("aux", 1, True), ("axu", 2, True)]),
     slu.ArgumentError, -1),
    ("a relay that is not a number", lambda u: u.pin(R4610A).relays([("aux", 1, True), ("aux", "2", True)]),
     slu.ArgumentError, -1),
]


@pytest.mark.parametrize("what,call,cls,code", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_refused_batch_sends_nothing(unit, what, call, cls, code):
    before = [registers(slot, range(2, 46)) for slot in (W3301A, M5522A, R4610A, R4611A)]
    with pytest.raises(cls) as caught:
        call(unit)
    assert caught.value.code == code
    assert caught.value.writes == 0
    assert [registers(slot, range(2, 46)) for slot in (W3301A, M5522A, R4610A, R4611A)] == before


# A relay entry the package cannot form, and what the sentence says of it.
UNFORMED = [
    ("unknown group", ("foo", 1, True), "relay group 'foo': "),
    ("row without bus", ("row", 1, True), "a row relay is (group, bus, relay, close)"),
    ("aux with bus", ("aux", 2, 1, True), "an aux relay is (group, relay, close)"),
    ("too short", ("aux",), "an entry is (bank, relay, close)"),
    ("not an entry", 5, "entry 5: an entry is (bank, relay, close)"),
    ("a str for an entry", "aux", "entry 'aux': an entry is (bank, relay, close)"),
]


@pytest.mark.parametrize("relay,says", [u[1:] for u in UNFORMED], ids=[u[0] for u in UNFORMED])
def test_a_relay_the_package_cannot_form_is_an_argument_error(unit, relay, says):
    with pytest.raises(slu.ArgumentError) as caught:
        unit.pin(R4610A).relays([("aux", 1, True), relay])
    assert (caught.value.code, caught.value.function, caught.value.writes) == (-1, "SetPinCardRelays", 0)
    assert says in caught.value.text
    assert not unit.pin(R4610A).aux_state(1), "nothing was sent"


def test_a_lost_write_raises_with_the_writes_made_and_the_same_call_sends_the_rest(unit):
    load = unit.load(W3301A)
    everything = {ch: True for ch in range(1, 25)}
    sim.fail_call("write", LOST_WRITE, slot=W3301A, reg=5)
    with pytest.raises(slu.DriverError) as caught:
        load.switches(everything)
    assert (caught.value.code, caught.value.function, caught.value.writes) == (LOST_WRITE, "SetLoadCardSwitches", 1)
    assert registers(W3301A, [4, 5, 6]) == [0xFF, 0x00, 0x00]
    # The failed register reads back as requested; the one after it as before.
    assert [load.switch_state(ch) for ch in (8, 9, 16, 17, 24)] == [True, True, True, False, False]
    assert load.switches(everything) == 2
    assert registers(W3301A, [4, 5, 6]) == [0xFF, 0xFF, 0xFF]
