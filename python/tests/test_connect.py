"""slu.connect(): what a unit through slud adds to slu.open()'s (the card
tables of test_cards.py run both ways): reservations, sessions kept past
the lease, viewers, the station's refusals, and the change stream that
`slu watch` follows."""
import json
import queue
import subprocess
import threading
import time

import pytest

import slu
from conftest import SLU_TOOL
from slu import sim

CHASSIS = "R1900A,1=R2401A,8=R4620A"
LEASE_MS = "300"  # short, so that a session outlives several leases in a test


@pytest.fixture
def station(stations):
    running = stations(CHASSIS, "--lease-ms", LEASE_MS)
    with slu.connect(running.address) as unit:
        unit.reset()
    return running


def test_a_reservation_refuses_another_sessions_change_until_its_block_ends(station):
    with slu.connect(station.address, client="holder") as holder, \
            slu.connect(station.address, client="other") as other:
        with holder.reserve(1) as reservation:
            assert reservation.slots == [1] and reservation.lease_ms == int(LEASE_MS)
            holder.load(1).switch(2, True)
            with pytest.raises(slu.StationError) as caught:
                other.load(1).switch(3, True)
            assert caught.value.name == "REASON_RESERVED"
            assert caught.value.function == "SetLoadCardSwitch"
            assert '"holder"' in caught.value.text
            other.pin(8).aux(1, True)  # a slot the reservation leaves out
        other.load(1).switch(3, True)
        assert holder.load(1).switch_state(2) and holder.load(1).switch_state(3)


def test_the_session_and_its_reservation_outlive_many_leases(station):
    with slu.connect(station.address, client="holder") as holder, slu.connect(station.address) as other:
        with holder.reserve():
            time.sleep(6 * int(LEASE_MS) / 1000)
            with pytest.raises(slu.StationError) as caught:
                other.digital_output = 0x11
            assert caught.value.name == "REASON_RESERVED"
            holder.digital_output = 0x22
        assert other.digital_output == 0x22


@pytest.mark.parametrize("call", [
    lambda u: u.load(1).switch(1, True),
    lambda u: setattr(u, "digital_output", 1),
    lambda u: u.pin(8).open_all(),
    lambda u: u.reset(),
], ids=["switch", "output", "open_all", "reset"])
def test_a_viewer_reads_and_every_change_is_refused(station, call):
    with slu.connect(station.address, read_only=True) as viewer:
        assert viewer.read_only and viewer.status == 1
        with pytest.raises(slu.StationError) as caught:
            call(viewer)
        assert caught.value.name == "REASON_VIEWER" and caught.value.code == 0


def test_the_librarys_refusals_come_back_as_the_same_exceptions(station):
    with slu.connect(station.address) as unit, slu.open(0, backend=f"sim:{CHASSIS}") as local:
        for view in (unit, local):
            with pytest.raises(slu.ArgumentError) as caught:
                view.load(1).switch(9, True)
            assert (caught.value.name, caught.value.text) == (
                "SLU_ERR_RANGE", "channel 9: the R2401A in slot 1 has channels 1..8")


def test_an_unreachable_station_and_an_unknown_unit_are_the_stations_refusals(station, tmp_path, monkeypatch):
    with pytest.raises(slu.StationError) as caught:
        slu.connect(f"unix:{tmp_path / 'none.sock'}")
    assert caught.value.name == "UNAVAILABLE"
    with pytest.raises(slu.StationError) as caught:
        slu.connect(station.address, module=5)
    assert caught.value.name == "REASON_UNKNOWN_UNIT"
    # Without an address, SLU_SERVER names the station.
    monkeypatch.setenv("SLU_SERVER", station.address)
    with slu.connect() as unit:
        assert unit.server == station.address and unit.capabilities.model == "R1900A"


@pytest.mark.skipif(not SLU_TOOL, reason="the slu tool was not built (SLU_TOOL unset)")
def test_slu_watch_follows_the_inputs_and_another_clients_change(station):
    watch = subprocess.Popen([SLU_TOOL, "--server", station.address, "--json", "watch"],
                             stdout=subprocess.PIPE, text=True)
    assert watch.stdout is not None
    lines: "queue.Queue[str]" = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in watch.stdout], daemon=True).start()

    def next_event():
        return json.loads(lines.get(timeout=10))  # queue.Empty: no event came

    try:
        start = next_event()
        assert start["kind"] == "start" and start["digital_input"] == 0
        station.look()
        sim.set_register(0, 4, 0x5A)  # the digital input, as the fixture drives it
        sim.set_register(0, 3, 7)     # the fixture ID
        seen = {}
        while len(seen) < 2 or seen.get("digital_input") != 0x5A or seen.get("fixture_id") != 7:
            event = next_event()
            assert event["kind"] == "inputs", event
            seen.update(event)
        with slu.connect(station.address, client="changer") as unit:
            unit.load(1).power(4, True)
        event = next_event()
        while event["kind"] == "inputs":
            event = next_event()
        assert (event["kind"], event["client"], event["call"]) == ("change", "changer", "SetLoadCardPowerSwitch")
        assert "slot: 1" in event["request"] and "channel: 4" in event["request"]
    finally:
        watch.kill()
        watch.wait()
        sim.set_register(0, 4, 0)
        sim.set_register(0, 3, 0)


def test_the_station_files_names_states_and_counts_are_the_stations(stations):
    from conftest import SOURCE_ROOT
    running = stations("sim", "--station", str(SOURCE_ROOT / "examples" / "station.toml"))
    with slu.connect(running.address) as unit:
        unit.reset()
        unit["VBAT_LOAD"] = True
        assert unit["VBAT_LOAD"] and unit.load(1).switch_state(5)
        verdict = unit.can_set("GND_LOAD")
        assert not verdict and verdict.code == -31 and 'rule "no-supply-short"' in verdict.reason
        with pytest.raises(slu.SluError) as caught:
            unit["GND_LOAD"] = True
        assert caught.value.name == "SLU_ERR_RULE" and not unit.load(1).switch_state(6)
        assert unit.connect("DMM_TO_VBAT") == 3
        unit.save_state("measuring")
        assert unit.disconnect("DMM_TO_VBAT") == 3
        assert unit.restore_state("measuring") == 3
        assert unit["DMM_TO_VBAT"]
        unit["VBAT_LOAD"] = False
        assert unit.counts([(1, "switch", 5), (1, "switch", 6)]) == [1, 0]
