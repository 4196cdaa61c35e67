"""What the package refuses before anything is sent: ctypes would take any
truthy object as on and cut a number to the width of its C argument, so a
state that is not a bool (or 1/0), a number that is not whole or does not fit
its argument, and an entry of the wrong form raise ArgumentError, naming the
argument and what it takes, and the hardware stays as it was."""
import pytest

import slu
from slu import sim

from conftest import assert_no_unit_open

LOAD, PIN = 1, 13  # an R2401A and an R4610A on the default chassis
SLOTS = (0, LOAD, 8, PIN)
STATE_RULE = "a state is True or False (or 1 or 0)"


def hardware():
    """Every register of the unit and of the cards the calls here reach, as
    the simulated hardware holds them."""
    return {slot: [sim.get_register(slot, reg) for reg in range(64)] for slot in SLOTS}


# Each call that takes a state, given the state to pass.
STATE_CALLS = [
    ("switch", lambda u, s: u.load(LOAD).switch(3, s)),
    ("power", lambda u, s: u.load(LOAD).power(2, s)),
    ("switches", lambda u, s: u.load(LOAD).switches({3: True, 4: s})),
    ("power_switches", lambda u, s: u.load(LOAD).power_switches([(1, True), (2, s)])),
    ("aux", lambda u, s: u.pin(PIN).aux(1, s)),
    ("row", lambda u, s: u.pin(PIN).row(2, 7, s)),
    ("instbus", lambda u, s: u.pin(PIN).instbus(4, 24, s)),
    ("uut", lambda u, s: u.pin(PIN).uut(24, s)),
    ("bypass", lambda u, s: u.pin(PIN).bypass(True, s, False, False)),
    ("dac1dac2gnd", lambda u, s: u.pin(PIN).dac1dac2gnd(True, False, s)),
    ("relays by bank", lambda u, s: u.pin(PIN).relays([("aux", 1, True), ("abus2-row", 7, s)])),
    ("relays by group", lambda u, s: u.pin(PIN).relays([("aux", 1, True), ("row", 2, 7, s)])),
    ("bank set", lambda u, s: u.card(LOAD).bank("switch").set(3, s)),
    ("bank set_many", lambda u, s: u.card(LOAD).bank("power").set_many({1: True, 2: s})),
    ("set_banks", lambda u, s: u.set_banks([(8, "aux", 1, True), (LOAD, "switch", 3, s)])),
]
BATCHES = {"switches", "power_switches", "relays by bank", "relays by group", "bank set", "bank set_many", "set_banks"}
NOT_STATES = ["off", "False", "on", "", 2, -1, None, 1.0, [1], b"\x01"]


@pytest.mark.parametrize("what,call", STATE_CALLS, ids=[c[0] for c in STATE_CALLS])
def test_a_state_that_is_not_a_bool_is_refused_and_nothing_is_sent(unit, what, call):
    before = hardware()
    for state in NOT_STATES:
        with pytest.raises(slu.ArgumentError) as caught:
            call(unit, state)
        assert caught.value.code == -1, state
        assert f"state {state!r} of " in caught.value.text and caught.value.text.endswith(STATE_RULE), state
        assert caught.value.detail == "", "no call of the library failed"
        if what in BATCHES:
            assert caught.value.writes == 0
        assert hardware() == before, f"{what}({state!r}) sent something"
    # 1 and 0 are True and False.
    call(unit, 1)
    by_one = hardware()
    assert by_one != before
    call(unit, 0)
    call(unit, True)
    assert hardware() == by_one


# A call with a bad state, its C function, and the sentence.
SENTENCES = [
    (lambda u: u.load(LOAD).switch(3, "off"), "SetLoadCardSwitch", "state 'off' of channel 3"),
    (lambda u: u.load(5).switch((3, 2), "False"), "SetLoadCardSwitch", "state 'False' of channel (3, 2)"),
    (lambda u: u.load(LOAD).power_switches({2: None}), "SetLoadCardPowerSwitches", "state None of channel 2"),
    (lambda u: u.pin(PIN).aux(5, 2), "SetPinCardAuxRelay", "state 2 of aux relay 5"),
    (lambda u: u.pin(PIN).row(2, 7, "x"), "SetPinCardABusToRowRelay", "state 'x' of row relay 7 of analog bus 2"),
    (lambda u: u.pin(PIN).bypass(True, False, 5, False), "SetPinCardProtectionBypassRelay",
     "state 5 of protection-bypass relay 3"),
    (lambda u: u.pin(PIN).dac1dac2gnd(True, "x", False), "SetPinCardDac1Dac2GndRelay", "state 'x' of the DAC2 relay"),
    (lambda u: u.pin(PIN).relays([("abus2-row", 7, "yes")]), "SetPinCardRelays",
     "state 'yes' of relay 7 of the abus2-row bank"),
    (lambda u: u.set_banks([(LOAD, "power", 2, "on")]), "SetBankElements",
     "state 'on' of element 2 of bank 'power' in slot 1"),
]


@pytest.mark.parametrize("call,function,says", SENTENCES, ids=[s[2] for s in SENTENCES])
def test_the_refusal_names_the_state_and_what_it_is_for(unit, call, function, says):
    with pytest.raises(slu.ArgumentError) as caught:
        call(unit)
    assert str(caught.value) == f"{function}: -1 SLU_ERR_INVALID_ARGUMENT: {says}: {STATE_RULE}"


def test_the_load_that_off_would_have_switched_on_stays_off(unit):
    load = unit.load(LOAD)
    with pytest.raises(slu.ArgumentError):
        load.switch(3, "off")
    assert not load.switch_state(3)
    assert sim.get_register(LOAD, 4) == 0


C_INT = "does not fit the library's int (-2147483648..2147483647)"
# A number that is no number of its argument: the call, its C function, the
# code and the start of the sentence.
NUMBERS = [
    ("slot as a str", lambda u: u.load("x"), "GetSlotCardCapabilities", -1, "slot 'x': not a whole number"),
    ("slot as a float", lambda u: u.pin(13.0), "GetSlotCardCapabilities", -1, "slot 13.0: not a whole number"),
    ("slot as a bool", lambda u: u.card(True), "GetSlotCardCapabilities", -1, "slot True: a number, not a bool"),
    ("slot past a C int", lambda u: u.load(2**32 + 1), "GetSlotCardCapabilities", -14,
     f"slot 4294967297: {C_INT}"),
    ("channel as a str", lambda u: u.load(LOAD).switch("3", True), "SetLoadCardSwitch", -1,
     "channel '3': a channel is a number, or on a dual-load card the code channel*10+load or the pair (channel, load)"),
    ("channel past a C int", lambda u: u.load(LOAD).switch(2**32 + 3, True), "SetLoadCardSwitch", -14,
     f"channel 4294967299: {C_INT}"),
    ("load digit", lambda u: u.load(5).switch((3, 12), True), "SetLoadCardSwitch", -3,
     "load 12 of channel 3: the load digit is 0..9"),
    ("relay past a C unsigned int", lambda u: u.pin(PIN).aux(2**32 + 1, True), "SetPinCardAuxRelay", -14,
     "relay 4294967297: does not fit the library's unsigned int (-2147483648..4294967295)"),
    ("bus as a str", lambda u: u.pin(PIN).row("2", 1, True), "SetPinCardABusToRowRelay", -1,
     "bus '2': not a whole number"),
    ("sense channel as a float", lambda u: u.load(LOAD).sense(1.5), "SetLoadCardCurrentSense", -1,
     "channel 1.5: not a whole number"),
    ("element as a float", lambda u: u.set_banks([(LOAD, "switch", 3.0, True)]), "SetBankElements", -1,
     "element 3.0: not a whole number"),
    ("bank as None", lambda u: u.set_banks([(LOAD, None, 3, True)]), "SetBankElements", -1,
     "bank None: a bank is its name (card.banks) or its index"),
    ("entry of three", lambda u: u.set_banks([(LOAD, "switch", 3)]), "SetBankElements", -1,
     "entry (1, 'switch', 3): an entry is (slot, bank, element, state)"),
    ("entries as a mapping", lambda u: u.set_banks({(LOAD, "switch", 3, True): 1}), "SetBankElements", -1,
     "{(1, 'switch', 3, True): 1}: a batch is an iterable of (slot, bank, element, state) entries"),
    ("switches as a str", lambda u: u.load(LOAD).switches("13"), "SetLoadCardSwitches", -1,
     "'13': a batch is a mapping or an iterable of (channel, state) pairs"),
    ("switch pair of three", lambda u: u.load(LOAD).switches([(1, True, 3)]), "SetLoadCardSwitches", -1,
     "entry (1, True, 3): an entry is (channel, state)"),
    ("DAC channel as a str", lambda u: u.dac["1"], "SetDacVoltage", -1, "DAC channel '1': not a whole number"),
    ("register as a str", lambda u: u.peek(0, "0"), "Peek", -1, "register '0': not a whole number"),
    ("simulated register past a C int", lambda u: sim.set_register(0, 2**32 + 3, 1), "SLUSimSetRegister", -14,
     f"register 4294967299: {C_INT}"),
    ("backend as None", lambda u: slu.set_backend(None), "SLUSetBackend", -1, "backend None: a str"),
    ("backend with a NUL", lambda u: slu.set_backend("sim\0:R1950"), "SLUSetBackend", -1,
     "backend 'sim\\x00:R1950': a NUL character would end it there"),
    ("trace target as a number", lambda u: slu.set_trace(5), "SLUSetTrace", -1, "trace target 5: a str"),
]


@pytest.mark.parametrize("call,function,code,says", [n[1:] for n in NUMBERS], ids=[n[0] for n in NUMBERS])
def test_an_argument_that_cannot_reach_the_library_as_given_is_refused(unit, call, function, code, says):
    before = hardware()
    with pytest.raises(slu.ArgumentError) as caught:
        call(unit)
    assert (caught.value.code, caught.value.function) == (code, function)
    assert caught.value.text == says
    assert hardware() == before
    assert slu.backend_info().startswith("sim: built-in simulated chassis"), "the backend stays"


@pytest.mark.parametrize("opens", [slu.open, slu.attach], ids=["open", "attach"])
@pytest.mark.parametrize(
    "index,code,says",
    [
        (-1, -1, "module -1: a module index is 0 or more, QUSB-0 the first"),
        (-999, -1, "module -999: a module index is 0 or more, QUSB-0 the first"),
        ("0", -1, "module '0': not a whole number"),
        (2**32, -14, f"module 4294967296: {C_INT}"),
    ],
)
def test_a_module_index_that_names_no_module_is_refused(opens, index, code, says):
    with pytest.raises(slu.ArgumentError) as caught:
        opens(index)
    assert (caught.value.code, caught.value.text) == (code, says)
    assert caught.value.function == ("InitSLU" if opens is slu.open else "AttachSLU")
    assert_no_unit_open()
