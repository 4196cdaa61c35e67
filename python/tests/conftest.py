"""Shared fixtures: every test starts on a fresh default simulated chassis
and must leave no unit open, no failure rule and no trace behind; a station
(slud) per chassis for the tests that run through it too."""
import os
import subprocess
import time
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, Tuple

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


# ---- slud, the station service, for the tests that run through it ------------

#: slud's binary and the slu tool, where the build made them (set by CMake).
SLUD = os.environ.get("SLUD", "")
SLU_TOOL = os.environ.get("SLU_TOOL", "")


class Station:
    """slud on a simulated chassis kept in a file of its own folder, on a Unix
    socket there; the test process names the same file as its backend
    (sim:file=PATH) to look at the hardware slud drives."""

    def __init__(self, folder: Path, chassis: str, *options: str) -> None:
        self.folder = folder
        self.file = folder / "chassis.sim"
        self.address = f"unix:{folder / 'slud.sock'}"
        self.log = folder / "slud.log"
        env = {k: v for k, v in os.environ.items() if k not in ("SLU_BACKEND", "SLU_TRACE")}
        with self.log.open("w") as log:
            self.process = subprocess.Popen(
                [SLUD, f"--sim={chassis}", f"--sim-file={self.file}", "--listen", self.address,
                 "--db", str(folder / "slud.db"), *options],
                stdout=log, stderr=log, env=env)
        deadline = time.monotonic() + 10
        while "listening on" not in self.log.read_text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"slud did not start: {self.log.read_text()}")
            time.sleep(0.01)

    @property
    def web_url(self) -> str:
        """The web page's URL, where slud was started with --web."""
        for line in self.log.read_text().splitlines():
            if line.startswith("slud: web page on "):
                return line[len("slud: web page on "):].strip()
        raise RuntimeError(f"slud serves no web page: {self.log.read_text()}")

    def look(self) -> None:
        """Points the test process's simulator at the station's chassis."""
        slu.set_backend(f"sim:file={self.file}")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


@pytest.fixture(scope="module")
def stations(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Callable[..., Station]]:
    """A station per chassis (and slud options), started when first asked
    for and stopped when the module's tests end."""
    if not SLUD:
        pytest.skip("slud was not built (SLUD unset): nothing to connect to")
    started: Dict[Tuple[str, ...], Station] = {}

    def station(chassis: str, *options: str) -> Station:
        key = (chassis, *options)
        if key not in started:
            started[key] = Station(tmp_path_factory.mktemp("slud"), chassis, *options)
        return started[key]

    yield station
    for each in started.values():
        each.stop()


@contextmanager
def unit_both_ways(way: str, chassis: str, stations_fixture: Any) -> Iterator[slu.Unit]:
    """The unit of a chassis opened in process (slu.open) or through slud
    (slu.connect), at its power-on state either way."""
    if way == "open":
        with slu.open(0, backend=f"sim:{chassis}") as unit:
            yield unit
        return
    station = stations_fixture(chassis)
    station.look()
    with slu.connect(station.address) as unit:
        unit.reset()
        yield unit


#: The two ways to a unit, for the tests that run both.
WAYS = ["open", "connect"]
