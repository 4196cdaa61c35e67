"""The pytest plugin, through pytest's own pytester: a station's tests take
the slu_unit fixture and run unchanged on the simulated chassis."""
from importlib import metadata

import pytest

import slu

from conftest import assert_no_unit_open


def plugin_args():
    # Installed, the plugin comes in through its entry point; from the source
    # tree it is named.
    installed = any(ep.value == "slu.pytest_plugin" for ep in metadata.entry_points().select(group="pytest11"))
    return [] if installed else ["-p", "slu.pytest_plugin"]


STATION_TESTS = """
import slu

def test_switches_a_load(slu_unit):
    slu_unit.load(1).switch(3, True)
    assert slu_unit.load(1).switch_state(3)

def test_sees_the_unit_as_opened(slu_unit):
    assert slu_unit.load(1).switch_state(3) == {carried_over}
    assert slu_unit.info.model_code == {model}

def test_fails_midway(slu_unit):
    slu_unit.load(1).switch(8, True)
    assert False, "the sequence failed"

def test_runs_after_a_failure(slu_unit):
    assert not slu_unit.closed
"""


@pytest.mark.parametrize(
    "scope,carried_over", [("function", False), ("session", True)], ids=["per test", "per session"]
)
def test_slu_unit_opens_per_scope_and_always_closes(pytester, scope, carried_over):
    pytester.makepyfile(test_station=STATION_TESTS.format(carried_over=carried_over, model=30))
    result = pytester.runpytest(*plugin_args(), "--slu-backend=sim", f"--slu-scope={scope}", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=3, failed=1)
    result.stdout.fnmatch_lines(["*the sequence failed*"])
    assert_no_unit_open()


def test_backend_and_module_options_choose_the_unit(pytester):
    pytester.makepyfile(
        test_station="""
def test_mini_unit(slu_unit):
    assert (slu_unit.module, slu_unit.address, slu_unit.info.model_code) == (1, 3, 40)
    assert slu_unit.slot_info(2).kind == "pin"
"""
    )
    result = pytester.runpytest(
        *plugin_args(), "--slu-backend=sim:R1900A;R1950@3,2=R4621A", "--slu-module=1", "-p", "no:cacheprovider"
    )
    result.assert_outcomes(passed=1)
    assert_no_unit_open()


def test_a_unit_that_cannot_open_errors_the_test_with_the_reason(pytester):
    pytester.makepyfile(test_station="def test_any(slu_unit):\n    pass\n")
    result = pytester.runpytest(*plugin_args(), "--slu-backend=sim", "--slu-module=4", "-p", "no:cacheprovider")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*InitSLU: 3 QUICKUSB_ERROR*QUSB-4*"])


def test_without_a_backend_option_a_missing_driver_is_named_and_the_simulator_suggested(pytester):
    # The backend the station's own choice gives: a vendor library that is
    # not there.
    slu.set_backend("quickusb:/nonexistent/libquickusb.so")
    pytester.makepyfile(test_station="def test_any(slu_unit):\n    pass\n")
    result = pytester.runpytest(*plugin_args(), "-p", "no:cacheprovider")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines([
        "*InitSLU: -22 SLU_ERR_DRIVER_NOT_LOADED: the bring-up of QUSB-0: *",
        "*backend: quickusb:/nonexistent/libquickusb.so: QuickUSB library /nonexistent/libquickusb.so could not be "
        "loaded: *",
        "*hint: add --slu-backend=sim to use the built-in simulated chassis instead",
    ])
    assert "slu.open(index" not in result.stdout.str(), "the plugin's hint in place of the package's"


def test_options_are_listed_in_help(pytester):
    result = pytester.runpytest(*plugin_args(), "--help")
    result.stdout.fnmatch_lines(["*--slu-backend=SLU_BACKEND*", "*--slu-module=SLU_MODULE*", "*--slu-scope=*"])


@pytest.mark.parametrize("scope", ["function", "session"])
def test_slu_unit_through_slud_is_the_stations_unit(pytester, stations, scope):
    station = stations("R1900A,1=R2401A")
    # The station keeps what a test set for the next, whatever the scope.
    with slu.connect(station.address) as unit:
        unit.reset()
    pytester.makepyfile(test_station=STATION_TESTS.format(carried_over=True, model=30))
    result = pytester.runpytest(*plugin_args(), f"--slu-server={station.address}", f"--slu-scope={scope}",
                                "-p", "no:cacheprovider")
    # The first test sets what the second finds; every session is closed.
    result.assert_outcomes(passed=3, failed=1)
    with slu.connect(station.address) as unit:
        assert unit.load(1).switch_state(3) and unit.load(1).switch_state(8)
