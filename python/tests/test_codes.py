"""Result codes: the package's table follows the C header, and each family of
codes raises the exception class a caller handles."""
import re

import pytest

import slu
from slu import _codes, errors

from conftest import SOURCE_ROOT


def header_codes():
    text = (SOURCE_ROOT / "include" / "slu" / "slu.h").read_text()
    enum = re.search(r"enum\s*\{(.*?)\};", text, re.S)
    assert enum, "no enum of result codes in slu.h"
    return {name: int(value) for name, value in re.findall(r"\b(SLU_(?:OK|ERR_\w+))\s*=\s*(-?\d+)", enum.group(1))}


def test_code_table_matches_the_header():
    codes = header_codes()
    assert "SLU_ERR_RANGE" in codes
    assert _codes.CODES == codes


def test_every_library_code_has_a_text_and_its_header_name():
    for name, code in _codes.CODES.items():
        assert slu.error_name(code) == name
        assert slu.error_text(code), name


# name, the class a caller catches, and what else it is.
MAPPING = [
    ("SLU_ERR_INVALID_ARGUMENT", slu.ArgumentError),
    ("SLU_ERR_CHANNEL_CODE", slu.ArgumentError),
    ("SLU_ERR_DAC_CHANNEL", slu.ArgumentError),
    ("SLU_ERR_SLOT", slu.ArgumentError),
    ("SLU_ERR_RANGE", slu.ArgumentError),
    ("SLU_ERR_BUS", slu.ArgumentError),
    ("SLU_ERR_NOT_SUPPORTED", slu.NotSupportedError),
    ("SLU_ERR_PLACEHOLDER", slu.NotSupportedError),
    ("SLU_ERR_DRIVER_NOT_LOADED", slu.DriverError),
    ("SLU_ERR_DRIVER_NO_CODE", slu.DriverError),
    ("SLU_ERR_SHORT_REPLY", slu.DriverError),
    ("SLU_ERR_DRIVER_CODE_RANGE", slu.DriverError),
    ("SLU_ERR_NO_MODULE", slu.NoModuleError),
    ("SLU_ERR_NOT_READY", slu.SluError),
    ("SLU_ERR_BACKEND_IN_USE", slu.SluError),
    ("SLU_ERR_MODULE_IN_USE", slu.SluError),
    ("SLU_ERR_READ_ONLY", slu.ReadOnlyError),
    ("SLU_ERR_INTERNAL", slu.SluError),
    ("SLU_ERR_CHASSIS_CHANGED", slu.SluError),
]


@pytest.mark.parametrize("name,cls", MAPPING, ids=[m[0] for m in MAPPING])
def test_each_code_raises_its_class(name, cls):
    code = _codes.CODES[name]
    error = slu.library().error(code, "SetLoadCardSwitch")
    assert type(error) is cls
    assert (error.code, error.name, error.function) == (code, name, "SetLoadCardSwitch")
    assert error.text == slu.error_text(code)
    assert str(error) == f"SetLoadCardSwitch: {code} {name}: {error.text}"
    assert isinstance(error, slu.SluError)
    assert isinstance(error, ValueError) == (cls is slu.ArgumentError)


@pytest.mark.parametrize("code", [1, 3, 77, 1000])
def test_driver_codes_raise_driver_error_with_the_library_text(code):
    error = slu.library().error(code, "InitSLU")
    assert type(error) is slu.DriverError
    assert error.name == "QUICKUSB_ERROR"
    # One constant text for every driver code; the code itself is in error.code.
    assert error.text == slu.error_text(code) == slu.error_text(1)
    assert "USB driver" in error.text


def test_names_come_from_the_library_where_it_has_slu_error_name(monkeypatch):
    # A library with SLUErrorName names its own codes, read-only included.
    lib = slu.library()
    monkeypatch.setattr(lib, "has", lambda name: name == "SLUErrorName" or hasattr(lib.cdll, name))
    monkeypatch.setattr(lib, "SLUErrorName", lambda code: b"SLU_ERR_READ_ONLY" if code == -25 else None, raising=False)
    error = lib.error(-25, "SetDigitalOutput")
    assert type(error) is slu.ReadOnlyError
    assert (error.code, error.name) == (-25, "SLU_ERR_READ_ONLY")
    # A code the library does not name falls back to the package's table.
    assert lib.error_name(-14) == "SLU_ERR_RANGE"


def test_unknown_negative_code_is_a_plain_slu_error():
    error = slu.library().error(-999, "Peek")
    assert type(error) is slu.SluError
    assert error.name == errors.fallback_name(-999) == "SLU_ERR_UNKNOWN"


def lost_write(unit):
    slu.sim.fail_call("write", 77, slot=1, reg=4)
    unit.load(1).switch(1, True)


def short_reply(unit):
    slu.sim.short_reply(slot=1, reg=0, length=3)
    unit.peek(1, 0)


# What a call does, the class and code it raises, and the C function named.
CALLS = [
    ("channel out of range", lambda u: u.load(1).switch(9, True), slu.ArgumentError, -14, "SetLoadCardSwitch"),
    ("dual-load code", lambda u: u.load(5).switch((3, 7), True), slu.ArgumentError, -3, "SetLoadCardSwitch"),
    ("DAC 3", lambda u: u.dac[3].volts, slu.ArgumentError, -10, "GetDacVoltage"),
    ("slot 22", lambda u: u.load(22), slu.ArgumentError, -13, "GetSlotCardCapabilities"),
    ("bus 5", lambda u: u.pin(8).row(5, 1, True), slu.ArgumentError, -15, "SetPinCardABusToRowRelay"),
    ("relay -1 as unsigned", lambda u: u.pin(8).aux(-1, True), slu.ArgumentError, -14, "SetPinCardAuxRelay"),
    ("no power switch", lambda u: u.load(4).power(1, True), slu.NotSupportedError, -2, "SetLoadCardPowerSwitch"),
    ("no instrument bus", lambda u: u.pin(9).uut(1, True), slu.NotSupportedError, -2, "SetPinCardUutToInstBusRelay"),
    ("lost write", lost_write, slu.DriverError, 77, "SetLoadCardSwitch"),
    ("short reply", short_reply, slu.DriverError, -27, "Peek"),
]


@pytest.mark.parametrize("what,call,cls,code,function", CALLS, ids=[c[0] for c in CALLS])
def test_calls_raise_what_the_library_answered(unit, what, call, cls, code, function):
    with pytest.raises(cls) as caught:
        call(unit)
    assert (caught.value.code, caught.value.function) == (code, function)


@pytest.mark.parametrize("what,call", [c[:2] for c in CALLS], ids=[c[0] for c in CALLS])
def test_every_error_carries_the_librarys_sentence_on_the_failed_call(unit, what, call):
    with pytest.raises(slu.SluError) as caught:
        call(unit)
    # Nothing has called the library since the failed call, so its sentence
    # is still there to read.
    sentence = slu.library().last_error_detail()
    assert sentence, what
    assert caught.value.detail == sentence
    assert caught.value.text == sentence
    assert str(caught.value).endswith(f": {sentence}")


# A view of a slot that holds no card of its kind is refused at once, in the
# library's terms: the card's model is the library's (its description).
WRONG_KIND = [
    ("load view of a pin card", lambda u: u.load(8), "slot 8 holds the R4620A, a pin matrix card, not a load card"),
    ("pin view of a load card", lambda u: u.pin(1), "slot 1 holds the R2401A, a load card, not a pin matrix card"),
    ("load view of an empty slot", lambda u: u.load(15),
     "slot 15 is empty or holds a card the library does not know, not a load card"),
]


@pytest.mark.parametrize("view,says", [w[1:] for w in WRONG_KIND], ids=[w[0] for w in WRONG_KIND])
def test_a_view_of_the_wrong_kind_is_refused_at_once_naming_the_card(unit, view, says):
    with pytest.raises(slu.NotSupportedError) as caught:
        view(unit)
    assert (caught.value.code, caught.value.function, caught.value.text) == (-2, "GetSlotCardCapabilities", says)
    assert str(caught.value) == f"GetSlotCardCapabilities: -2 SLU_ERR_NOT_SUPPORTED: {says}"


def test_the_model_in_the_refusal_is_the_one_the_library_reports(unit):
    # Another chassis, other models: the package names what the library says.
    unit.close()
    slu.set_backend("sim:R1950,2=R4611A,4=W3302")
    with slu.open(0) as mini:
        for slot, view, model, other in [(2, mini.load, "R4611A", "a pin matrix card"),
                                         (4, mini.pin, "W3302", "a load card")]:
            assert model in mini.slot_info(slot).description
            with pytest.raises(slu.NotSupportedError, match=f"^.*: slot {slot} holds the {model}, {other}, not "):
                view(slot)


def test_the_sentence_speaks_of_the_card_in_place_of_the_codes_text(unit):
    caps = unit.capabilities(1)
    with pytest.raises(slu.ArgumentError) as caught:
        unit.load(1).switch(caps.channels + 1, True)
    text = caught.value.text
    assert f"channel {caps.channels + 1}" in text and "slot 1" in text and f"1..{caps.channels}" in text
    assert unit.slot_info(1).description.split()[1] in text, "the card's model is named"
    assert slu.error_text(caught.value.code) not in str(caught.value)


def test_without_the_librarys_sentences_the_text_is_the_codes(unit, monkeypatch):
    lib = slu.library()
    monkeypatch.setattr(lib, "has", lambda name: name != "SLUGetLastErrorDetail" and hasattr(lib.cdll, name))
    with pytest.raises(slu.ArgumentError) as caught:
        unit.load(1).switch(9, True)
    assert (caught.value.text, caught.value.detail) == (slu.error_text(-14), "")
    unit.close()
    with pytest.raises(slu.NoModuleError) as caught:
        slu.open(3)
    first, backend = caught.value.text.splitlines()
    assert first == f"{slu.error_text(3)} (no module QUSB-3)", "the package names the module itself"
    assert backend.startswith("backend: sim: built-in simulated chassis, 1 module")
    with pytest.raises(slu.ArgumentError) as caught:
        slu.set_backend("sim:R1900A,99=R2401A")
    assert "99" in caught.value.text and "character" in caught.value.text, "the backend text says where"


@pytest.mark.parametrize(
    "index,cls,code",
    [(3, slu.NoModuleError, 3), (10000, slu.NoModuleError, -23)],
    ids=["driver cannot open QUSB-3", "no such module name"],
)
def test_opening_a_missing_module_raises_and_names_it(index, cls, code):
    with pytest.raises(cls) as caught:
        slu.open(index)
    assert (caught.value.code, caught.value.function) == (code, "InitSLU")
    assert f"QUSB-{index}" in str(caught.value)
    assert f"QUSB-{index}" in caught.value.detail, "the library's sentence names the module"


def test_a_backend_that_does_not_parse_says_what_is_wrong():
    with pytest.raises(slu.ArgumentError) as caught:
        slu.set_backend("sim:R1900A,99=R2401A")
    assert caught.value.function == "SLUSetBackend"
    assert "99" in caught.value.text and "character" in caught.value.text


def test_the_backend_cannot_change_while_a_unit_is_open(unit):
    with pytest.raises(slu.SluError) as caught:
        slu.open(0, backend="sim:R1950")
    assert type(caught.value) is slu.SluError
    assert caught.value.name == "SLU_ERR_BACKEND_IN_USE"
    assert unit.info.model_code == 30, "the unit still drives its chassis"
