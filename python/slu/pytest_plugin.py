"""pytest plugin: a ``slu_unit`` fixture, so a station's tests run unchanged
on the simulated chassis.

    pytest --slu-backend=sim                 the built-in chassis
    pytest --slu-backend="sim:R1950,1=R2401A" --slu-module=0
    pytest --slu-scope=session               one unit for the whole run
    pytest --slu-server=unix:/run/slud/slud.sock   the unit as slud serves it

With --slu-server the fixture is slu.connect()'s unit: a session of the
station, which holds the unit open as it is (nothing is brought up, so what
one test set the next one finds).

Without --slu-backend the library's own choice stands (SLU_BACKEND, else the
vendor's driver); where that reaches no module, the error says what the
backend tried and suggests --slu-backend=sim. The fixture opens the unit once
per test (or once per session) and closes it whatever the test did.
"""
from typing import Iterator

import pytest

import slu
from slu import _session

#: What an error opening slu_unit suggests where no module can be reached.
HINT = "add --slu-backend=sim to use the built-in simulated chassis instead"


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("slu", "switch/load unit (slu)")
    group.addoption(
        "--slu-backend",
        default=None,
        help='backend for slu_unit: "sim", "sim:UNIT;UNIT...", "quickusb" or "quickusb:PATH" '
        "(default: SLU_BACKEND, else the vendor driver)",
    )
    group.addoption("--slu-module", type=int, default=0, help="USB module index for slu_unit (default 0)")
    group.addoption(
        "--slu-server",
        default=None,
        help='slud\'s address for slu_unit: "unix:PATH" or "HOST:PORT" (TLS: SLU_SERVER_CA, SLU_TOKEN_FILE); '
        "slu_unit is then the station's unit (slu.connect), --slu-backend not taken",
    )
    group.addoption(
        "--slu-scope",
        choices=("function", "session"),
        default="function",
        help="open slu_unit once per test (function, the default) or once per run (session)",
    )


def _scope(fixture_name: str, config: pytest.Config) -> str:
    return str(config.getoption("--slu-scope"))


@pytest.fixture(scope=_scope)  # type: ignore[arg-type]
def slu_unit(request: pytest.FixtureRequest) -> Iterator[slu.Unit]:
    """The unit of --slu-module on --slu-backend, opened for the test and
    closed after it, also when the test fails."""
    config = request.config
    module, backend = config.getoption("--slu-module"), config.getoption("--slu-backend")
    server = config.getoption("--slu-server")
    if server:
        with slu.connect(server, module, client="pytest") as station_unit:
            yield station_unit
        return
    with _session.bring_up("InitSLU", module, backend, read_only=False, hint=HINT) as unit:
        yield unit
