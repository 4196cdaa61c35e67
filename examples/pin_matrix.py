"""The pin matrix cards through their banks from Python, as
examples/pin_matrix.c drives them from C.

Every card lists its banks of relays by name (card.banks), card.bank(name)
finds one, and unit.set_banks closes relays of any banks of any cards in one
call, with one settle wait. This connects row 5 of every pin matrix card to
analog bus 2, reads the relays back (unit.get_banks, and the one-relay
pin.row_state), shows the library's answer to a row and a bank a card lacks,
and opens every relay again. On the simulated chassis it also checks what
each card's hardware holds (slu.sim.banks). Runs on the built-in simulated
chassis unless SLU_BACKEND says otherwise; any failed call raises, and the
exit status is 1.

    python3 pin_matrix.py
"""
import os
import sys
from typing import List

import slu

ROW = 5
BUS = 2


def hardware_state(slot: int, bank: str, element: int):
    """What the simulated hardware holds for one element of a bank of the
    card in slot (True closed), or None when the backend is no simulator."""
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


def check_row(unit: slu.Unit, slot: int, bank: str, want: bool) -> None:
    """Row ROW of the card in slot, as the library and the hardware have it."""
    (state,) = unit.get_banks([(slot, bank, ROW)])
    relay = unit.pin(slot).row_state(BUS, ROW)
    hardware = hardware_state(slot, bank, ROW)
    line = f"  slot {slot}: {bank} {ROW}: GetBankElements {int(state)}, GetPinCardABusToRowRelay {int(relay)}"
    if hardware is not None:
        line += f"; the hardware's relay is {'closed' if hardware else 'open'}"
    print(line)
    if state != want or relay != want or (hardware is not None and hardware != want):
        raise SystemExit(f"slot {slot}: {bank} {ROW} should be {int(want)}")


def main() -> int:
    row_bank = f"abus{BUS}-row"
    backend = None if "SLU_BACKEND" in os.environ else "sim"
    with slu.open(0, backend=backend) as unit:
        print(f"{unit.capabilities.model} at unit address {unit.address}: its pin matrix cards")
        slots: List[int] = []
        for info in unit.slots():
            if unit.capabilities(info.slot).family != "pin-matrix":
                continue
            banks = unit.card(info.slot).banks
            print(f"slot {info.slot}: {info.description}")
            print(f"  {len(banks)} banks: " + ", ".join(f"{bank.name} 1..{bank.elements}" for bank in banks))
            unit.card(info.slot).bank(row_bank)  # every pin matrix card has it
            slots.append(info.slot)
        if not slots:
            raise SystemExit("no pin matrix card found")

        # One call for every card: each changed register byte written once,
        # one settle wait for the longest settle time of the cards.
        writes = unit.set_banks([(slot, row_bank, ROW, True) for slot in slots])
        print(f"row {ROW} to analog bus {BUS} on {len(slots)} cards in one call: {writes} register writes")
        for slot in slots:
            check_row(unit, slot, row_bank, True)

        # A row past the card's pins, and a bank a card may lack: refused,
        # with the library's sentence, and nothing is sent.
        past = unit.card(slots[0]).bank(row_bank).elements + 1
        print(f"row {past} of slot {slots[0]}: ", end="")
        expect_refusal(lambda: unit.set_banks([(slots[0], row_bank, past, True)]), "SLU_ERR_RANGE")
        inst_bank = f"abus{BUS}-instbus"
        for slot in slots:
            print(f"analog bus {BUS} to the instrument bus on slot {slot}: ", end="")
            try:
                bank = unit.card(slot).bank(inst_bank)
            except slu.NotSupportedError as error:
                print(error)
                continue
            print(f"bank {bank.info.index}, {inst_bank}")

        # Every relay open again, on every card.
        for slot in slots:
            unit.pin(slot).open_all()
        print("every relay open:")
        for slot in slots:
            check_row(unit, slot, row_bank, False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
