"""The unit's own I/O from Python, as examples/unit_io.c drives it from C.

What the unit has (unit.capabilities), its status, the fixture ID and
digital input it reads, the digital and open-drain outputs and the DACs it
drives, with their read-backs, and the library's answer to a DAC the unit
lacks. On the simulated chassis it first plugs in a fixture (an ID and input
bits, through slu.sim.set_register) and checks what the unit's registers
hold after each write (slu.sim.get_register). Runs on the built-in simulated
chassis unless SLU_BACKEND says otherwise; any failed call raises, and the
exit status is 1.

    python3 unit_io.py
"""
import os
import sys

import slu

# The unit's registers (slot 0), as the simulated hardware holds them. A DAC
# is two registers, the high 6 bits and the low 8 bits of its code, which is
# (volts + 16) * 512.
REG_FIXTURE_ID = 3
REG_DIGITAL_INPUT = 4
REG_DAC = {1: 8, 2: 13}
REG_OPEN_DRAIN_OUTPUT = 11
REG_DIGITAL_OUTPUT = 12

FIXTURE_ID = 0x5A
FIXTURE_INPUT = 0x81


def hardware(reg: int):
    """A unit register as the simulated hardware holds it, or None when the
    backend is no simulator."""
    try:
        return slu.sim.get_register(0, reg)
    except slu.SluError as error:
        if error.name == "SLU_ERR_NOT_SIMULATED":
            return None
        raise


def expect(ok: bool, what: str) -> None:
    if not ok:
        raise SystemExit(what)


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


def check_output(name: str, value: int, read_back: int, reg: int) -> None:
    """An output as set, as read back and as the hardware holds it."""
    held = hardware(reg)
    line = f"{name} 0x{value:02x}: reads back 0x{read_back:02x}"
    if held is not None:
        line += f"; the unit's register holds 0x{held:02x}"
    print(line)
    expect(read_back == value and held in (None, value), "the output is not what was set")


def drive_dac(unit: slu.Unit, dac: int, volts: float) -> None:
    unit.dac[dac].volts = volts
    read_back = unit.dac[dac].volts
    high = hardware(REG_DAC[dac])
    line = f"DAC {dac} at {volts:.3f} V: reads back {read_back:.3f} V"
    if high is not None:
        code = (high << 8) | hardware(REG_DAC[dac] + 1)
        line += f"; the unit holds code 0x{code:04x}, {code / 512.0 - 16.0:.3f} V"
    print(line)
    expect(read_back == volts, "the DAC's read-back is not what was set")


def main() -> int:
    backend = None if "SLU_BACKEND" in os.environ else "sim"
    with slu.open(0, backend=backend) as unit:
        caps = unit.capabilities
        print(f"unit: {caps.model_text} ({caps.model}, model code {caps.model_code}) at unit address"
              f" {unit.address}, slots 1..{caps.slots}, {caps.dacs} DACs")
        print(f"status: {unit.status}, {caps.status}")

        # On the simulated chassis a fixture is plugged in: its ID and input.
        simulated = hardware(REG_FIXTURE_ID) is not None
        if simulated:
            slu.sim.set_register(0, REG_FIXTURE_ID, FIXTURE_ID)
            slu.sim.set_register(0, REG_DIGITAL_INPUT, FIXTURE_INPUT)
            print(f"simulated fixture plugged in: ID 0x{FIXTURE_ID:02x}, input 0x{FIXTURE_INPUT:02x}")
        fixture, digital_input = unit.fixture_id, unit.digital_input
        print(f"fixture ID: 0x{fixture:02x}\ndigital input: 0x{digital_input:02x}")
        if simulated:
            expect(fixture == FIXTURE_ID and digital_input == FIXTURE_INPUT, "not the fixture plugged in")

        unit.digital_output = 0xA5
        check_output("digital output", 0xA5, unit.digital_output, REG_DIGITAL_OUTPUT)
        unit.open_drain_output = 0x3C
        check_output("open-drain output", 0x3C, unit.open_drain_output, REG_OPEN_DRAIN_OUTPUT)

        # The DACs the unit has (none on an R1950), then one it lacks.
        if caps.dacs >= 1:
            drive_dac(unit, 1, 2.5)
        if caps.dacs >= 2:
            drive_dac(unit, 2, -1.25)
            # +16 V, the top of the range, goes out as the highest code, 1/512 V less.
            drive_dac(unit, 2, 16.0)
        print(f"DAC {caps.dacs + 1}: ", end="")
        lacking = "SLU_ERR_NOT_SUPPORTED" if caps.dacs == 0 else "SLU_ERR_DAC_CHANNEL"
        expect_refusal(lambda: setattr(unit.dac[caps.dacs + 1], "volts", 1.0), lacking)
    return 0


if __name__ == "__main__":
    sys.exit(main())
