"""pytest plugin: a ``slu_unit`` fixture, so a station's tests run unchanged
on the simulated chassis.

    pytest --slu-backend=sim                 the built-in chassis
    pytest --slu-backend="sim:R1950,1=R2401A" --slu-module=0
    pytest --slu-scope=session               one unit for the whole run

Without --slu-backend the library's own choice stands (SLU_BACKEND, else the
vendor's driver). The fixture opens the unit once per test (or once per
session) and closes it whatever the test did.
"""
from typing import Iterator

import pytest

import slu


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
    with slu.open(config.getoption("--slu-module"), backend=config.getoption("--slu-backend")) as unit:
        yield unit
