"""The dual-load cards from Python, as examples/dual_load.c drives them from C.

A channel of a dual-load card reaches several loads, and the channel
argument of the switch calls is a code that the card's capabilities say how
to form. For every dual-load card of the unit this switches one load on
through its code, reads it back, sets one load of every channel in one
batch, and shows the library's answer to a code the card lacks. On the
simulated chassis it also checks what the card's hardware holds
(slu.sim.banks). Runs on the built-in simulated chassis unless SLU_BACKEND
says otherwise; any failed call raises, and the exit status is 1.

    python3 dual_load.py
"""
import os
import sys

import slu


def hardware_state(slot: int, bank: str, element: int):
    """What the simulated hardware holds for one element of a bank of the
    card in slot (True on), or None when the backend is no simulator."""
    try:
        banks = slu.sim.banks(slot)
    except slu.SluError as error:
        if error.name == "SLU_ERR_NOT_SIMULATED":
            return None
        raise
    for hardware in banks:
        if hardware.name == bank and 1 <= element <= hardware.elements:
            return hardware.states[element - 1]
    raise SystemExit(f"slot {slot}: the simulated card has no {bank} element {element}")


def check_switch(load: slu.LoadCard, code: int, want: bool, bank: str, element: int) -> None:
    """Reads back the switch of a code and compares it, and the hardware's
    element of bank, with what was set."""
    state = load.switch_state(code)
    hardware = hardware_state(load.slot, bank, element)
    line = f"reads back {int(state)}"
    if hardware is not None:
        line += f", the hardware's {bank} {element} is {'on' if hardware else 'off'}"
    print(line)
    if state != want or (hardware is not None and hardware != want):
        raise SystemExit(f"slot {load.slot} code {code}: expected {int(want)}")


def expect_refusal(call, name: str) -> None:
    """A call that must be refused with the code called name: prints the
    library's sentence, or fails."""
    try:
        call()
    except slu.SluError as error:
        if error.name != name:
            raise
        print(error)
        return
    raise SystemExit(f"the call was not refused with {name}")


def drive_card(unit: slu.Unit, slot: int, caps: slu.Capabilities) -> None:
    load = unit.load(slot)
    loads = caps.loads_per_channel
    if caps.channel_code == "load":
        # channel * 10 + load: load L of channel C is element (C - 1) * loads
        # + L of the card's "switch" bank.
        code = 2 * 10 + loads
        print(f"  {caps.channels} channels, {loads} loads each: the code is channel * 10 + load")
        print(f"  code {code} (channel 2, load {loads}) on: ", end="")
        load.switch(code, True)
        check_switch(load, code, True, "switch", (2 - 1) * loads + loads)
        writes = load.switches({channel * 10 + 1: True for channel in range(1, caps.channels + 1)})
        print(f"  load 1 of channels 1..{caps.channels} on in one batch: {writes} register writes")
    elif caps.channel_code == "selector":
        # channel * 10 + digit: digit 0 is the channel's own switch, digits
        # 1..loads move its selector to that load whatever the state.
        print(f"  {caps.channels} channels, {loads} loads each: the code is channel * 10 + digit,"
              f" 0 for the channel's switch, 1..{loads} to select that load")
        print("  code 20 (channel 2's switch) on: ", end="")
        load.switch(20, True)
        check_switch(load, 20, True, "switch", 2)
        print("  code 22 (channel 2 to load 2): ", end="")
        load.switch(22, False)
        check_switch(load, 22, True, "selector", 2)
        print("  code 21 (channel 2 back to load 1): ", end="")
        load.switch(21, False)
        check_switch(load, 21, False, "selector", 2)
        writes = load.switches({channel * 10: True for channel in range(1, caps.channels + 1)})
        print(f"  the switches of channels 1..{caps.channels} on in one batch: {writes} register writes")
    else:
        print(f"  a channel code this example does not know ({caps.channel_code})")
        return

    # A load the card lacks: the code is refused and nothing is sent.
    print(f"  code {2 * 10 + loads + 1}: ", end="")
    expect_refusal(lambda: load.switch(2 * 10 + loads + 1, True), "SLU_ERR_CHANNEL_CODE")


def main() -> int:
    backend = None if "SLU_BACKEND" in os.environ else "sim"
    with slu.open(0, backend=backend) as unit:
        print(f"{unit.capabilities.model} at unit address {unit.address}: its dual-load cards")
        cards = 0
        for info in unit.slots():
            caps = unit.capabilities(info.slot)
            if caps.family != "dual-load":
                continue
            print(f"slot {info.slot}: {info.description}")
            drive_card(unit, info.slot, caps)
            cards += 1
        if cards == 0:
            raise SystemExit("no dual-load card found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
