"""Shared fixtures: every test starts on a fresh default simulated chassis
and must leave no unit open, no failure rule and no trace behind."""
from pathlib import Path
from typing import Iterator

import pytest

import slu

pytest_plugins = ["pytester"]

SOURCE_ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(autouse=True)
def fresh_sim() -> Iterator[None]:
    slu.set_backend("sim")
    yield
    slu.sim.clear_failures()
    slu.set_trace(None)
    # The backend cannot change while a unit handle exists, so this also
    # says that the test closed every unit it opened.
    slu.set_backend("sim")


@pytest.fixture
def unit() -> Iterator[slu.Unit]:
    """The unit of the default chassis (QUSB-0)."""
    with slu.open(0) as opened:
        yield opened
