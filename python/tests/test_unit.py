"""The unit as a session: opening, closing exactly once, the unit's own
registers and slots against the simulated hardware, raw registers, reset,
read-only attach."""
import gc

import pytest

import slu
from slu import sim

from conftest import assert_no_unit_open


def closes_in(trace_file):
    return [line for line in trace_file.read_text().splitlines() if line.split("] ", 1)[-1].startswith("close")]




def test_context_manager_closes_once_on_success(tmp_path):
    trace = tmp_path / "trace.log"
    slu.set_trace(str(trace))
    with slu.open(0) as unit:
        assert not unit.closed
        unit.load(1).switch(1, True)
        unit.close()
        unit.close()
    assert unit.closed
    assert_no_unit_open()
    assert len(closes_in(trace)) == 1, trace.read_text()


def test_context_manager_closes_on_an_exception_and_keeps_it(tmp_path):
    trace = tmp_path / "trace.log"
    slu.set_trace(str(trace))
    with pytest.raises(RuntimeError, match="test sequence failed"):
        with slu.open(0) as unit:
            unit.load(1).switch(1, True)
            raise RuntimeError("test sequence failed")
    assert unit.closed
    assert_no_unit_open()
    assert len(closes_in(trace)) == 1, trace.read_text()


def test_a_failed_close_raises_and_releases_the_handle():
    unit = slu.open(0)
    sim.fail_call("close", 5)
    with pytest.raises(slu.DriverError) as caught:
        unit.close()
    assert (caught.value.code, caught.value.function) == (5, "CloseSLU")
    assert unit.closed
    assert_no_unit_open()
    unit.close()  # nothing left to close


def test_a_failed_close_is_noted_on_the_callers_exception():
    with pytest.raises(KeyError) as caught:
        with slu.open(0):
            sim.fail_call("close", 5)
            raise KeyError("fixture")
    assert any("CloseSLU: 5" in note for note in getattr(caught.value, "__notes__", []))
    assert_no_unit_open()


def test_a_failed_bring_up_raises_and_releases_the_handle():
    sim.fail_call("setting", 9)
    with pytest.raises(slu.DriverError) as caught:
        slu.open(0)
    assert (caught.value.code, caught.value.function) == (9, "InitSLU")
    assert_no_unit_open()


def test_an_unreferenced_unit_is_closed_when_collected():
    slu.open(0)
    gc.collect()
    assert_no_unit_open()


@pytest.fixture
def no_cycle_collector():
    """Only reference counting frees objects during the test."""
    was_enabled = gc.isenabled()
    gc.disable()
    yield
    if was_enabled:
        gc.enable()
    gc.collect()  # a unit a failed test left behind must not fail the next test


def touch_every_view(unit):
    unit.dac[1].volts = 1.5
    assert unit.dac[2].volts == 0.0
    unit.load(1).switch(1, True)
    assert unit.load(1).switch_state(1)
    unit.pin(8).aux(1, True)
    assert unit.pin(8).info().kind == "pin"


def assert_module_in_use():
    with pytest.raises(slu.SluError) as caught:
        slu.open(0)
    assert caught.value.name == "SLU_ERR_MODULE_IN_USE"


def test_a_unit_closes_when_its_last_reference_goes(no_cycle_collector, tmp_path):
    trace = tmp_path / "trace.log"
    slu.set_trace(str(trace))
    unit = slu.open(0)
    touch_every_view(unit)
    del unit
    assert len(closes_in(trace)) == 1, trace.read_text()
    with slu.open(0) as again:
        # A fresh bring-up: nothing of the first unit's settings is left.
        assert (again.dac[1].volts, again.load(1).switch_state(1)) == (0.0, False)


# A view made while the unit is open, and a call that shows it still drives
# the unit (touch_every_view set these).
VIEWS = [
    ("dac", lambda u: u.dac, lambda v: v[1].volts == 1.5),
    ("dac[1]", lambda u: u.dac[1], lambda v: v.volts == 1.5),
    ("load", lambda u: u.load(1), lambda v: v.switch_state(1)),
    ("pin", lambda u: u.pin(8), lambda v: v.aux_state(1)),
    ("bank", lambda u: u.pin(8).bank("aux"), lambda v: v.get(1)),
]


@pytest.mark.parametrize("make,drives", [v[1:] for v in VIEWS], ids=[v[0] for v in VIEWS])
def test_a_view_keeps_its_unit_open_until_the_view_goes_too(no_cycle_collector, make, drives):
    unit = slu.open(0)
    touch_every_view(unit)
    view = make(unit)
    del unit
    assert_module_in_use()
    assert drives(view)
    del view
    with slu.open(0) as again:
        assert again.dac[1].volts == 0.0


def test_views_that_outlive_their_unit_refuse_calls(no_cycle_collector):
    with slu.open(0) as unit:
        touch_every_view(unit)
        dacs, dac, load, pin = unit.dac, unit.dac[1], unit.load(1), unit.pin(8)
        bank = pin.bank("aux")
    del unit
    calls = [lambda: dacs[2].volts, lambda: dac.volts, lambda: setattr(dac, "volts", 2.0),
             lambda: load.switch(1, False), lambda: load.switch_state(1), pin.open_all, pin.info,
             lambda: bank.get(1), lambda: bank.set(1, False), lambda: pin.banks]
    with slu.open(0) as again:
        for call in calls:
            with pytest.raises(ValueError, match="the unit is closed"):
                call()
        assert again.load(1).switch_state(1) is False
    assert_no_unit_open()


def test_a_closed_unit_refuses_calls():
    unit = slu.open(0)
    unit.close()
    for call in (lambda: unit.status, lambda: unit.load(1).switch(1, True), lambda: unit.peek(0, 0), unit.reset):
        with pytest.raises(ValueError, match="the unit is closed"):
            call()


def test_info_names_the_model_and_the_address():
    slu.set_backend("sim:R1950@5,1=R2401A")
    with slu.open(0) as unit:
        info = unit.info
    assert (info.model_code, info.address) == (40, 5)
    assert "R1950" in info.model_text


def test_info_that_cannot_be_read_raises():
    with slu.open(0) as unit:
        sim.fail_call("read", 77, slot=0, reg=0)
        with pytest.raises(slu.SluError) as caught:
            unit.info
    assert (caught.value.code, caught.value.function) == (1, "GetSLUInfo")
    assert "could not be read" in caught.value.text
    assert "slot 0, register 0" in caught.value.detail and caught.value.detail in caught.value.text


def assert_short_reply(read, function):
    with pytest.raises(slu.DriverError) as caught:
        read()
    assert (caught.value.code, caught.value.name, caught.value.function) == (-27, "SLU_ERR_SHORT_REPLY", function)


@pytest.mark.parametrize("length", [0, 1, 3, 4, 7])
def test_a_reply_without_the_registers_byte_raises_instead_of_reading_a_value(unit, length):
    # 0xFE: bit 0 clear, where the byte a short reply lacks would read as 1.
    sim.set_register(0, 2, 0xFE)
    sim.short_reply(slot=0, reg=2, length=length)
    if length < 4:
        assert_short_reply(lambda: unit.status, "GetSLUStatus")
    else:
        assert unit.status == 0, "the reply holds the register's byte"
    assert unit.status == 0, "one read was cut short, the next is whole"


def test_short_replies_pick_their_reads_and_clear_with_the_failures(unit):
    sim.set_register(0, 3, 0x5A)
    sim.short_reply(slot=0, reg=3, length=2, after=1, times=2)
    assert unit.peek(0, 0) == 30, "another register reads whole"
    assert unit.fixture_id == 0x5A, "the first read is whole"
    for _ in range(2):
        assert_short_reply(lambda: unit.fixture_id, "GetSLUFixtureID")
    assert unit.fixture_id == 0x5A, "two were cut short, then whole again"

    sim.short_reply(length=3, times=None)
    for _ in range(3):
        assert_short_reply(lambda: unit.peek(1, 0), "Peek")
        assert_short_reply(lambda: unit.configuration(5), "GetCardConfiguration")
    sim.clear_failures()
    assert (unit.peek(1, 0), unit.fixture_id) == (1, 0x5A)

    with pytest.raises(slu.ArgumentError) as caught:
        sim.short_reply(length=-1)
    assert caught.value.function == "SLUSimShortReply"


def test_short_reply_says_when_the_library_lacks_it(monkeypatch):
    lib = slu.library()
    monkeypatch.setattr(lib, "has", lambda name: name != "SLUSimShortReply" and hasattr(lib.cdll, name))
    with pytest.raises(slu.LibraryTooOldError, match="SLUSimShortReply is not in the loaded libslu"):
        sim.short_reply(length=0)


# The unit's inputs, as the hardware sets them: register, property, values.
INPUTS = [
    (2, "status", [(0x01, 1), (0xFE, 0), (0xFF, 1)]),
    (3, "fixture_id", [(0x00, 0), (0x5A, 0x5A), (0xFF, 0xFF)]),
    (4, "digital_input", [(0x01, 0x01), (0xA5, 0xA5), (0x00, 0)]),
]


@pytest.mark.parametrize("reg,prop,values", INPUTS, ids=[i[1] for i in INPUTS])
def test_inputs_read_what_the_hardware_holds(unit, reg, prop, values):
    for hardware, expected in values:
        sim.set_register(0, reg, hardware)
        assert getattr(unit, prop) == expected, f"register {reg} = {hardware:#04x}"


OUTPUTS = [(12, "digital_output", "SetDigitalOutput"), (11, "open_drain_output", "SetOpenDrainOutput")]


@pytest.mark.parametrize("reg,prop,function", OUTPUTS, ids=[o[1] for o in OUTPUTS])
def test_outputs_drive_the_hardware_and_read_back(unit, reg, prop, function):
    assert getattr(unit, prop) == 0
    for value in [0x5A, 0xFF, 0, 0xC3]:
        setattr(unit, prop, value)
        assert sim.get_register(0, reg) == value
        assert getattr(unit, prop) == value
    # A write the driver loses changes neither side.
    setattr(unit, prop, 0x11)
    sim.fail_call("write", 77, slot=0, reg=reg)
    with pytest.raises(slu.DriverError):
        setattr(unit, prop, 0x22)
    assert (getattr(unit, prop), sim.get_register(0, reg)) == (0x11, 0x11)


# A byte the outputs do not take, and what the sentence says of it.
NOT_BYTES = [
    (300, -14, "value 300: {taker} takes a byte, 0..255"),
    (-1, -14, "value -1: {taker} takes a byte, 0..255"),
    (2**32 + 0x5A, -14, "value 4294967386: does not fit the library's int"),
    ("0x5A", -1, "value '0x5A': not a whole number"),
    (90.0, -1, "value 90.0: not a whole number"),
    (True, -1, "value True: a number, not a bool"),
]


@pytest.mark.parametrize("reg,prop,function", OUTPUTS, ids=[o[1] for o in OUTPUTS])
@pytest.mark.parametrize("value,code,says", NOT_BYTES, ids=[repr(n[0]) for n in NOT_BYTES])
def test_outputs_refuse_what_is_not_a_byte_before_sending(unit, reg, prop, function, value, code, says):
    setattr(unit, prop, 0x11)
    with pytest.raises(slu.ArgumentError) as caught:
        setattr(unit, prop, value)
    taker = "the digital output" if prop == "digital_output" else "the open-drain output"
    assert (caught.value.code, caught.value.function, caught.value.detail) == (code, function, "")
    assert caught.value.text.startswith(says.format(taker=taker)), caught.value.text
    assert (getattr(unit, prop), sim.get_register(0, reg)) == (0x11, 0x11), "nothing was sent"


# volts set, and the 14-bit code the DAC then holds: -16..16 V in steps of
# 1/512 V.
DAC_CASES = [(2.5, 0x2500), (0.0, 0x2000), (-16.0, 0), (16.0, 0x3FFF), (-16, 0), (15.5, 0x3F00)]


@pytest.mark.parametrize("channel,first_reg", [(1, 8), (2, 13)])
def test_dac_volts_set_the_hardware_code(unit, channel, first_reg):
    assert unit.dac[channel].volts == 0.0
    for volts, code in DAC_CASES:
        unit.dac[channel].volts = volts
        assert unit.dac[channel].volts == volts
        held = (sim.get_register(0, first_reg), sim.get_register(0, first_reg + 1))
        assert held == (code >> 8, code & 0xFF), f"{volts} V"


# Volts the DACs do not take: the class of the error, its code and sentence.
NOT_VOLTS = [
    (17, -14, "volts 17: the DACs take -16..16 V"),
    (16.001, -14, "volts 16.001: the DACs take -16..16 V"),
    (-20.0, -14, "volts -20: the DACs take -16..16 V"),
    (float("inf"), -14, "volts inf: the DACs take -16..16 V"),
    (float("nan"), -1, "volts nan: not a number; the DACs take -16..16 V"),
    ("2.5", -1, "volts '2.5': not a number of volts"),
    (None, -1, "volts None: not a number of volts"),
    (True, -1, "volts True: not a number of volts"),
]


@pytest.mark.parametrize("volts,code,says", NOT_VOLTS, ids=[repr(n[0]) for n in NOT_VOLTS])
def test_dac_volts_outside_the_range_are_refused_before_sending(unit, volts, code, says):
    unit.dac[1].volts = 2.5
    with pytest.raises(slu.ArgumentError) as caught:
        unit.dac[1].volts = volts
    assert (caught.value.code, caught.value.function, caught.value.text) == (code, "SetDacVoltage", says)
    assert unit.dac[1].volts == 2.5
    assert (sim.get_register(0, 8), sim.get_register(0, 9)) == (0x25, 0x00), "nothing was sent"


def test_mini_unit_has_no_dacs():
    slu.set_backend("sim:R1950,1=R2401A")
    with slu.open(0) as unit:
        for channel in (1, 2):
            with pytest.raises(slu.NotSupportedError):
                unit.dac[channel].volts = 1.0
            with pytest.raises(slu.NotSupportedError):
                unit.dac[channel].volts


DEFAULT_CHASSIS = [
    # slot, kind, card ID, model in the description
    (1, "load", 1, "R2401A"), (2, "load", 2, "R2402A"), (3, "load", 3, "R2403A"), (4, "load", 4, "R2404B"),
    (5, "load", 5, "M5522A"), (6, "load", 6, "M5523A"), (7, "load", 7, "M5521A"), (8, "pin", 10, "R4620A"),
    (9, "pin", 11, "R4621A"), (10, "load", 24, "W3301A"), (11, "load", 25, "W3302"), (12, "load", 32, "W3303"),
    (13, "pin", 67, "R4610A"), (14, "pin", 71, "R4611A"),
]


def test_slots_list_the_default_chassis(unit):
    slots = unit.slots()
    assert [s.slot for s in slots] == list(range(1, 22))
    for slot, kind, card_id, model in DEFAULT_CHASSIS:
        info = slots[slot - 1]
        assert (info.kind, info.card_id, info.answered) == (kind, card_id, True), info
        assert model in info.description
        assert sim.get_register(slot, 0) == card_id
    for info in slots[14:]:
        assert info.kind == "none", info
    for info in slots:
        assert info.capabilities is not None and info.capabilities.kind == info.kind, info
    assert slots[20].capabilities.family == "none" and slots[20].capabilities.channels == 0


def test_capabilities_of_a_slot_outside_the_unit_raise(unit):
    with pytest.raises(slu.ArgumentError) as raised:
        unit.capabilities(22)
    assert raised.value.name == "SLU_ERR_SLOT"


def test_slots_of_a_mini_unit_are_its_six_and_the_slots_beyond_hold_no_card():
    slu.set_backend("sim:R1950,2=R4611A,6=W3302")
    with slu.open(0) as unit:
        slots = unit.slots()
        beyond = [unit.slot_info(slot).kind for slot in range(7, 22)]
    assert [info.slot for info in slots] == [1, 2, 3, 4, 5, 6]
    assert [info.kind for info in slots] == ["none", "pin", "none", "none", "none", "load"]
    assert beyond == ["none"] * 15


# backend, and what the unit has: model code, model, slots, DAC channels.
UNITS = [
    ("sim", 30, "R1900A", 21, 2),
    ("sim:R1900B", 50, "R1900B", 21, 2),
    ("sim:R1950@3", 40, "R1950", 6, 0),
]


@pytest.mark.parametrize("backend,code,model,slots,dacs", UNITS, ids=[u[2] for u in UNITS])
def test_capabilities_say_what_the_unit_has_and_the_unit_behaves_so(backend, code, model, slots, dacs):
    slu.set_backend(backend)
    with slu.open(0) as unit:
        caps = unit.capabilities
        assert (caps.model_code, caps.model, caps.slots, caps.dacs) == (code, model, slots, dacs)
        assert (caps.model_code, caps.model_text) == (unit.info.model_code, unit.info.model_text)
        assert caps.model in caps.model_text
        assert "status" in caps.status
        assert len(unit.slots()) == caps.slots
        for channel in (1, 2):
            if channel <= caps.dacs:
                unit.dac[channel].volts = 1.0
                assert unit.dac[channel].volts == 1.0
            else:
                with pytest.raises(slu.NotSupportedError):
                    unit.dac[channel].volts = 1.0
        with pytest.raises(slu.ArgumentError) as caught:
            unit.capabilities(22)
        assert f"1..{caps.slots}" in caught.value.text, "the library's sentence names the unit's slots"


def test_the_unit_capabilities_are_a_snapshot_that_keeps_no_unit_open(no_cycle_collector):
    unit = slu.open(0)
    caps = unit.capabilities
    assert caps(1) == unit.slot_info(1).capabilities, "called with a slot: the card's"
    assert caps == unit.capabilities
    del unit
    with slu.open(0) as again:
        assert again.capabilities == caps
    with pytest.raises(ValueError, match="the unit is closed"):
        caps(1)


def hide(monkeypatch, *names):
    """Makes the loaded library look as if it lacked the functions names."""
    lib = slu.library()
    monkeypatch.setattr(lib, "has", lambda name: name not in names and hasattr(lib.cdll, name))


@pytest.mark.parametrize(
    "hidden",
    [("GetUnitCapabilities",), ("GetUnitCapabilities", "GetSlotCardCapabilities")],
    ids=["no unit capabilities", "no capabilities at all"],
)
def test_a_library_without_unit_capabilities_still_lists_the_slots_it_takes(monkeypatch, hidden):
    slu.set_backend("sim:R1950,2=R4611A,6=W3302")
    with slu.open(0) as unit:
        told = [(info.slot, info.kind) for info in unit.slots()]
        hide(monkeypatch, *hidden)
        with pytest.raises(slu.LibraryTooOldError, match="GetUnitCapabilities is not in the loaded libslu"):
            unit.capabilities.slots
        # Such a library takes slots 1..21 whatever the model: the probe asks
        # its range check.
        probed = [(info.slot, info.kind) for info in unit.slots()]
        assert probed[:6] == told
        assert probed[6:] == [(slot, "none") for slot in range(7, 22)]
        if "GetSlotCardCapabilities" not in hidden:
            assert unit.capabilities(2).kind == "pin", "the cards' capabilities still answer"


def test_card_gives_the_view_of_the_slots_kind(unit):
    for info in unit.slots():
        view = unit.card(info.slot)
        expected = {"load": slu.LoadCard, "pin": slu.PinCard}.get(info.kind, slu.Card)
        assert type(view) is expected, info
        assert view.slot == info.slot


def test_peek_and_poke_reach_any_register(unit):
    assert unit.peek(0, 0) == 30
    sim.set_register(0, 4, 0x3C)
    assert unit.peek(0, 4) == 0x3C
    unit.poke(3, 4, 0x81)
    assert sim.get_register(3, 4) == 0x81
    assert unit.load(3).switch_state(1) is False, "a poke bypasses the card's shadows"
    assert unit.configuration(5) == sim.get_register(5, 1)
    for value in (0x181, -1):
        with pytest.raises(slu.ArgumentError, match=f"value {value}: a register takes a byte, 0..255"):
            unit.poke(3, 4, value)
    assert sim.get_register(3, 4) == 0x81, "nothing was sent"


def test_reset_brings_the_cards_back_to_power_on(unit):
    load = unit.load(1)
    load.switch(8, True)
    load.power(2, True)
    unit.pin(8).aux(32, True)
    unit.reset()
    assert (load.switch_state(8), load.power_state(2), unit.pin(8).aux_state(32)) == (False, False, False)
    assert (sim.get_register(1, 4), sim.get_register(1, 5), sim.get_register(8, 9)) == (0, 0, 0)


def test_list_modules_names_each_simulated_module():
    slu.set_backend("sim:R1900A;R1950@2;R1900B@7")
    assert slu.list_modules() == ["QUSB-0", "QUSB-1", "QUSB-2"]
    with slu.open(2) as unit:
        assert (unit.module, unit.address, unit.info.model_code) == (2, 7, 50)


def test_list_modules_is_empty_when_the_driver_finds_none_and_raises_for_other_failures():
    sim.fail_call("find", 3)  # QuickUSB's code for "no module"
    assert slu.list_modules() == []
    sim.fail_call("find", 2)
    with pytest.raises(slu.DriverError) as caught:
        slu.list_modules()
    assert (caught.value.code, caught.value.function) == (2, "FindUSBList")


def test_attach_opens_read_only_or_says_the_library_lacks_it():
    if slu.library().has("AttachSLU"):
        with slu.attach(0) as unit:
            assert unit.read_only
            assert unit.info.model_code == 30
            with pytest.raises(slu.ReadOnlyError):
                unit.digital_output = 1
    else:
        with pytest.raises(slu.LibraryTooOldError, match="AttachSLU is not in the loaded libslu"):
            slu.attach(0)
        assert isinstance(slu.LibraryTooOldError("x"), NotImplementedError)
    assert_no_unit_open()


def test_an_attached_unit_looks_beside_the_open_one_and_refuses_every_change():
    with slu.open(0) as unit:
        unit.load(1).switch(3, True)
        unit.pin(8).dac1dac2gnd(True, False, True)
        with slu.attach(0) as looking:
            assert (looking.address, looking.info.model_code) == (0, 30)
            assert looking.peek(1, 0) == 1
            # The card reads these relays back itself.
            assert looking.pin(8).dac1dac2gnd_state() == (True, False, True)
            for change in (lambda: looking.load(1).switch(3, False), lambda: looking.poke(1, 4, 0),
                           lambda: looking.load(1).switch_state(3), looking.reset,
                           lambda: looking.load(1).switches({3: False}),
                           lambda: looking.pin(13).relays([("aux", 1, True)])):
                with pytest.raises(slu.ReadOnlyError) as caught:
                    change()
                assert (caught.value.code, caught.value.name) == (-25, "SLU_ERR_READ_ONLY")
        # Looking and closing the look left the loads as they were.
        assert sim.get_register(1, 4) == 0x04
        assert unit.load(1).switch_state(3)
    assert_no_unit_open()
