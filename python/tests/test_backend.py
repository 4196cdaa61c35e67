"""The backend of an open: the one in use may be given again for the next
unit, one chosen for an open that failed is not left in place, and an open or
a listing that reaches no module says what the backend tried and where the
simulated chassis is."""
import pytest

import slu
from slu import _session, sim

from conftest import assert_no_unit_open

TWO_MODULES = "sim:R1900A,1=R2401A;R1950@3"
MISSING_DRIVER = "/nonexistent/libquickusb.so"


def test_the_backend_of_an_open_unit_may_be_given_again_for_the_next():
    with slu.open(0, backend=TWO_MODULES) as first:
        first.load(1).switch(3, True)
        sim.set_register(0, 3, 0x42)
        with slu.open(1, backend=TWO_MODULES) as second, slu.attach(0, backend=TWO_MODULES) as looking:
            assert (second.module, second.address, second.info.model_code) == (1, 3, 40)
            assert looking.fixture_id == 0x42
        slu.set_backend(TWO_MODULES)
        # Not a fresh chassis: what the first unit did is still there.
        assert sim.get_register(1, 4) == 0x04
        assert first.fixture_id == 0x42
        assert first.load(1).switch_state(3)
        with pytest.raises(slu.SluError) as caught:
            slu.set_backend("sim")
        assert caught.value.name == "SLU_ERR_BACKEND_IN_USE", "another string is another backend"
    assert_no_unit_open()


# An open that fails on a backend it chose: the backend, the module, the
# exception class and its code.
FAILED_OPENS = [
    ("driver not loaded", f"quickusb:{MISSING_DRIVER}", 0, slu.DriverError, -22),
    ("no such module", "sim:R1950", 3, slu.NoModuleError, 3),
]


@pytest.mark.parametrize("opens", [slu.open, slu.attach], ids=["open", "attach"])
@pytest.mark.parametrize("backend,index,cls,code", [f[1:] for f in FAILED_OPENS], ids=[f[0] for f in FAILED_OPENS])
def test_a_backend_chosen_for_an_open_that_failed_is_not_left_in_place(opens, backend, index, cls, code):
    slu.set_backend("sim:R1900B")
    with pytest.raises(cls) as caught:
        opens(index, backend=backend)
    assert caught.value.code == code
    assert slu.backend_info().startswith("sim:R1900B: built-in simulated chassis, 1 module")
    with slu.attach(0) as unit:
        assert unit.info.model_code == 50, "the backend before is back"


def test_an_open_that_fails_on_the_backend_in_use_leaves_it():
    slu.set_backend("sim:R1900B;R1950")
    with pytest.raises(slu.NoModuleError):
        slu.open(2, backend="sim:R1900B;R1950")
    assert slu.list_modules() == ["QUSB-0", "QUSB-1"]


def test_a_backend_that_cannot_be_chosen_again_is_said(monkeypatch):
    # As if the package had chosen none and the library's own choice were an
    # SLU_BACKEND that does not parse: there is nothing to go back to.
    monkeypatch.setattr(_session, "_chosen", None)
    monkeypatch.setenv("SLU_BACKEND", "sim:R1950@9")
    with pytest.raises(slu.DriverError) as caught:
        slu.open(0, backend=f"quickusb:{MISSING_DRIVER}")
    last = caught.value.text.splitlines()[-1]
    assert last.startswith(f"backend: quickusb:{MISSING_DRIVER} stays chosen; the one before, sim:R1950@9, could "
                           "not be chosen again: ")
    assert "unit address 9 is outside 0..7" in last
    assert f"\nthe backend in use stays: quickusb:{MISSING_DRIVER}: " in slu.backend_info()


HINT = 'hint: to use the built-in simulated chassis instead, choose backend="sim"'


@pytest.mark.parametrize(
    "call,function",
    [(lambda: slu.open(0), "InitSLU"), (lambda: slu.attach(0), "AttachSLU"), (slu.list_modules, "FindUSBList")],
    ids=["open", "attach", "list_modules"],
)
def test_a_driver_library_that_did_not_load_is_named_with_a_hint(call, function):
    slu.set_backend(f"quickusb:{MISSING_DRIVER}")
    with pytest.raises(slu.DriverError) as caught:
        call()
    assert (caught.value.code, caught.value.function) == (-22, function)
    sentence, backend, hint = caught.value.text.splitlines()
    assert sentence == caught.value.detail, "the library's sentence first"
    assert backend.startswith(f"backend: quickusb:{MISSING_DRIVER}: QuickUSB library {MISSING_DRIVER} could not be "
                              "loaded: ")
    assert hint.startswith(HINT)
    assert str(caught.value).startswith(f"{function}: -22 SLU_ERR_DRIVER_NOT_LOADED: ")


def test_a_module_the_simulated_chassis_lacks_is_no_module_and_says_how_many_it_has():
    with pytest.raises(slu.NoModuleError) as caught:
        slu.open(3)
    assert (caught.value.code, caught.value.name, caught.value.function) == (3, "QUICKUSB_ERROR", "InitSLU")
    lines = caught.value.text.splitlines()
    assert lines == [caught.value.detail, "backend: sim: built-in simulated chassis, 1 module"], "no hint"
    assert lines[0].startswith("no module QUSB-3: ")
