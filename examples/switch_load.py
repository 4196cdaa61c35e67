"""A test program's use of the slu package, as examples/switch_load.c does it
in C: open the unit, list its cards, switch one load on, read it back, and
close. Runs on the built-in simulated chassis unless SLU_BACKEND says
otherwise; any failed call raises, and the exit status is 1.

    python3 switch_load.py
"""
import os
import sys

import slu


def main() -> int:
    backend = None if "SLU_BACKEND" in os.environ else "sim"
    # The unit is closed when the with block ends, however it ends.
    with slu.open(0, backend=backend) as unit:
        print(f"unit at address {unit.address}")
        load_slot = 0
        for info in unit.slots():
            if not info.answered or info.card_id == 0:
                continue
            print(f"slot {info.slot:2d}: card {info.card_id:3d}  {info.description}")
            # The first single-load card found takes the load below.
            if load_slot == 0 and unit.capabilities(info.slot).family == "single-load":
                load_slot = info.slot
        if load_slot == 0:
            raise SystemExit("no load card found")

        load = unit.load(load_slot)
        load.switch(3, True)
        state = load.switch_state(3)
        print(f"slot {load_slot} channel 3 switch: {'on' if state else 'off'}")
    return 0 if state else 1


if __name__ == "__main__":
    sys.exit(main())
