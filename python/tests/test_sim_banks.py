"""slu.sim.banks: the simulated hardware's banks, under the library's bank
names, with each element's state as the cards hold it."""
import ctypes

import pytest

import slu
from slu import sim

# The default chassis: one card of each model in slots 1..14.
CARD_SLOTS = range(1, 15)
UPPER_NIBBLE_IDS = {67, 71}  # the R4610A and R4611A


class BankInfo(ctypes.Structure):
    """SLUBankInfo of include/slu/slu.h, to ask the library for its banks."""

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


def library_banks(unit, slot):
    """(name, elements, first register, bit offset) of each bank GetSlotBanks lists."""
    # A handle of its own, so that these prototypes stay out of the package's.
    get = ctypes.CDLL(slu.library().path).GetSlotBanks
    get.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(BankInfo), ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    count = ctypes.c_int(-1)
    assert get(unit._h(), slot, None, 0, ctypes.byref(count)) == 0
    rows = (BankInfo * max(count.value, 1))()
    rows[0].size = ctypes.sizeof(BankInfo)
    assert get(unit._h(), slot, rows, count.value, ctypes.byref(count)) == 0
    return {(r.name.decode(), r.elements, r.firstRegister, r.bitOffset) for r in rows[: count.value]}


def on_elements(slot):
    """{bank name: elements on} of the banks with any element on."""
    return {bank.name: bank.on for bank in sim.banks(slot) if bank.on}


@pytest.mark.parametrize("slot", CARD_SLOTS)
def test_the_banks_are_the_librarys_banks_of_the_model(unit, slot):
    banks = sim.banks(slot)
    simulated = {(b.name, b.elements, b.first_register, b.bit_offset) for b in banks}
    library = library_banks(unit, slot)
    assert library, "every card of the chassis has banks"
    assert library <= simulated, sim.describe(0, slot)
    extra = {name for name, *_ in simulated - library}
    assert extra == ({"upper-nibble"} if sim.get_register(slot, 0) in UPPER_NIBBLE_IDS else set())
    assert len(banks) == len(simulated), "no name twice"
    for bank in banks:
        assert len(bank.states) == bank.elements
        assert bank.on == [], f"{bank.name} starts off"


# What the library sets, on which slot, and which elements of which banks
# the hardware then holds on.
SETS = [
    ("R2401A switch", 1, lambda u: u.load(1).switch(5, True), {"switch": [5]}),
    ("R2401A power", 1, lambda u: u.load(1).power(8, True), {"power": [8]}),
    ("M5522A load 3 of channel 2", 5, lambda u: u.load(5).switch((2, 3), True), {"switch": [7]}),
    ("M5523A power of channels 3 and 4", 6, lambda u: u.load(6).power(4, True), {"power": [2]}),
    ("R4620A abus2-row", 8, lambda u: u.pin(8).row(2, 17, True), {"abus2-row": [17]}),
    ("R4620A bypass", 8, lambda u: u.pin(8).bypass(False, True, False, True), {"bypass": [2, 4]}),
    ("R4621A aux", 9, lambda u: u.pin(9).aux(32, True), {"aux": [32]}),
    ("R4610A uut-instbus", 13, lambda u: u.pin(13).uut(24, True), {"uut-instbus": [24]}),
    ("R4610A abus4-instbus", 13, lambda u: u.pin(13).instbus(4, 1, True), {"abus4-instbus": [1]}),
    ("R4611A abus3-row", 14, lambda u: u.pin(14).row(3, 64, True), {"abus3-row": [64]}),
]


@pytest.mark.parametrize("what,slot,act,expected", SETS, ids=[s[0] for s in SETS])
def test_the_states_are_what_the_library_set(unit, what, slot, act, expected):
    act(unit)
    assert on_elements(slot) == expected, sim.describe(0, slot)
    assert all(on_elements(s) == {} for s in CARD_SLOTS if s != slot), "no other card changed"


def test_the_states_are_the_hardwares_not_the_read_backs(unit):
    sim.fail_call("write", 77, slot=1, reg=4)
    with pytest.raises(slu.DriverError):
        unit.load(1).switch(3, True)
    assert unit.load(1).switch_state(3) is True, "the read-back keeps the request"
    assert on_elements(1) == {}
    sim.set_register(1, 5, 0x81)
    assert on_elements(1) == {"power": [1, 8]}


def test_slots_without_banks_and_refusals():
    slu.set_backend("sim:R1900A,1=36;R1950,6=R2401A")
    assert sim.banks(1) == [], "a card ID of no simulated model"
    assert sim.banks(21) == [], "an empty slot"
    assert [b.name for b in sim.banks(6, module=1)] == ["switch", "power"]
    assert sim.banks(7, module=1) == [], "a slot the Mini lacks"
    for slot in (0, 22):
        with pytest.raises(slu.ArgumentError) as caught:
            sim.banks(slot)
        assert (caught.value.name, caught.value.function) == ("SLU_ERR_SLOT", "SLUSimGetBanks")
    with pytest.raises(slu.NoModuleError):
        sim.banks(1, module=2)


def test_only_the_simulator_has_banks_to_show():
    slu.set_backend("quickusb:/nonexistent/libquickusb.so")
    try:
        with pytest.raises(slu.SluError) as caught:
            sim.banks(1)
        assert (caught.value.name, caught.value.function) == ("SLU_ERR_NOT_SIMULATED", "SLUSimGetBanks")
    finally:
        slu.set_backend("sim")
