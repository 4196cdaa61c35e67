"""Shared fixtures: every test starts on a fresh default simulated chassis
and must leave no unit open, no failure rule and no trace behind."""
from pathlib import Path
from typing import Iterator

import pytest

import slu

pytest_plugins = ["pytester"]

SOURCE_ROOT = Path(__file__).resolve().parents[2]


# A backend that no test chooses. The string in use may be chosen again while
# units are open; any other is refused (SLU_ERR_BACKEND_IN_USE).
OTHER_BACKEND = "sim:R1900B@7"


def assert_no_unit_open() -> None:
    """Raises SluError (SLU_ERR_BACKEND_IN_USE) while any unit handle
    exists; leaves the default simulated chassis chosen."""
    slu.set_backend(OTHER_BACKEND)
    slu.set_backend("sim")


@pytest.fixture(autouse=True)
def fresh_sim() -> Iterator[None]:
    slu.set_backend("sim")
    yield
    slu.set_trace(None)
    # This also says that the test closed every unit it opened, and brings
    # back the simulator where a test chose another backend.
    assert_no_unit_open()
    slu.sim.clear_failures()


@pytest.fixture
def unit() -> Iterator[slu.Unit]:
    """The unit of the default chassis (QUSB-0)."""
    with slu.open(0) as opened:
        yield opened
