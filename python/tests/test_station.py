"""The station file from Python: names to set and read, routes, the dry
run, the rules' refusals and the counts, on the default simulated chassis
that examples/station.toml describes."""
from typing import Iterator

import pytest

import slu
from slu._codes import CODES

from conftest import SOURCE_ROOT

STATION = str(SOURCE_ROOT / "examples" / "station.toml")


@pytest.fixture
def station_unit() -> Iterator[slu.Unit]:
    slu.set_station(STATION)
    try:
        with slu.open(0) as opened:
            yield opened
    finally:
        slu.set_station(None)


def test_a_name_is_set_and_read_back(station_unit: slu.Unit) -> None:
    assert not station_unit["VBAT_LOAD"]
    station_unit["VBAT_LOAD"] = True
    assert station_unit["VBAT_LOAD"]
    assert slu.sim.get_register(1, 4) == 0x10


def test_a_rule_refuses_and_nothing_is_sent(station_unit: slu.Unit) -> None:
    station_unit["VBAT_LOAD"] = True
    verdict = station_unit.can_set("GND_LOAD")
    assert not verdict
    assert verdict.code == CODES["SLU_ERR_RULE"]
    assert 'rule "no-supply-short"' in verdict.reason
    with pytest.raises(slu.SluError) as refused:
        station_unit["GND_LOAD"] = True
    assert refused.value.code == CODES["SLU_ERR_RULE"]
    assert slu.sim.get_register(1, 4) == 0x10
    assert station_unit.set("GND_LOAD", True, bypass="no-supply-short") == 1
    assert slu.sim.get_register(1, 4) == 0x30


def test_a_route_connects_and_disconnects_and_counts(station_unit: slu.Unit) -> None:
    assert station_unit.connect("DMM_TO_VBAT") == 3
    assert station_unit["DMM_TO_VBAT"]
    assert station_unit.disconnect("DMM_TO_VBAT") == 3
    assert not station_unit["DMM_TO_VBAT"]
    assert station_unit.counts([(13, "abus1-row", 17), (13, "abus1-row", 20)]) == [1, 0]


def test_a_state_is_restored(station_unit: slu.Unit) -> None:
    station_unit.restore_state("measure-vbat")
    assert station_unit["VBAT_LOAD"] and station_unit["DMM_TO_VBAT"]
    station_unit.restore_state("safe")
    assert not station_unit["VBAT_LOAD"]


def test_a_station_file_that_does_not_parse_names_its_line(tmp_path) -> None:  # type: ignore[no-untyped-def]
    bad = tmp_path / "bad.toml"
    bad.write_text('[slots]\n1 = "R2401A"\n[names]\nX = "1/switch/99"\n')
    with pytest.raises(slu.SluError) as refused:
        slu.set_station(str(bad))
    assert refused.value.code == CODES["SLU_ERR_STATION_FILE"]
    assert f"{bad}:4:5:" in str(refused.value)
    assert slu.station_info() == "none"
