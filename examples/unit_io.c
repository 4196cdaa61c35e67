/* The unit's own I/O: what the unit has (GetUnitCapabilities), its status,
 * the fixture ID and digital input it reads, the digital and open-drain
 * outputs and the DACs it drives, with their read-backs, and the library's
 * answer to a DAC the unit lacks. On the simulated chassis it first plugs in
 * a fixture (an ID and input bits, through SLUSimSetRegister) and checks
 * what the unit's registers hold after each write (SLUSimGetRegister). Runs
 * on the built-in simulated chassis unless SLU_BACKEND says otherwise; any
 * failed call ends it with exit status 1.
 *
 *   cc unit_io.c $(pkg-config --cflags --libs slu) -o unit_io
 */
#include <stdio.h>
#include <stdlib.h>

#include <slu/slu.h>
#include <slu/slu_sim.h>

/* The unit's registers (slot 0), as the simulated hardware holds them. A DAC
 * is two registers, the high 6 bits and the low 8 bits of its code, which is
 * (volts + 16) * 512. */
#define REG_FIXTURE_ID 3
#define REG_DIGITAL_INPUT 4
#define REG_DAC1 8
#define REG_DAC2 13
#define REG_OPEN_DRAIN_OUTPUT 11
#define REG_DIGITAL_OUTPUT 12

#define FIXTURE_ID 0x5A
#define FIXTURE_INPUT 0x81

/* Prints a failed call as "FUNCTION: CODE NAME: what was wrong" and passes
 * its code on. */
static int check(const char* function, int rc) {
    if (rc != SLU_OK) {
        char detail[256];
        SLUGetLastErrorDetail(detail, sizeof detail);
        fprintf(stderr, "%s: %d %s: %s\n", function, rc, SLUErrorName(rc), detail);
    }
    return rc;
}

/* A call that must be refused with the code want: prints the library's
 * sentence and returns SLU_OK, or fails. */
static int expect_refusal(const char* function, int rc, int want) {
    char detail[256];
    SLUGetLastErrorDetail(detail, sizeof detail);
    if (rc != want) {
        fprintf(stderr, "%s: gave %d %s, not %s\n", function, rc, SLUErrorName(rc), SLUErrorName(want));
        return rc == SLU_OK ? SLU_ERR_INTERNAL : rc;
    }
    printf("%s: %d %s: %s\n", function, rc, SLUErrorName(rc), detail);
    return SLU_OK;
}

static int expect(int ok, const char* what) {
    if (ok) return SLU_OK;
    fprintf(stderr, "%s\n", what);
    return SLU_ERR_INTERNAL;
}

/* A unit register as the simulated hardware holds it; -1 when the backend
 * is no simulator. */
static int hardware(int reg, int* value) {
    int rc = SLUSimGetRegister(0, 0, reg, value);
    if (rc == SLU_ERR_NOT_SIMULATED) {
        *value = -1;
        return SLU_OK;
    }
    return check("SLUSimGetRegister", rc);
}

/* An output as set, as read back and as the hardware holds it. */
static int check_output(const char* name, int value, int readBack, int reg) {
    int held = -1;
    int rc = hardware(reg, &held);
    if (rc != SLU_OK) return rc;
    printf("%s 0x%02x: reads back 0x%02x", name, value, readBack);
    if (held >= 0) printf("; the unit's register holds 0x%02x", held);
    printf("\n");
    return expect(readBack == value && (held < 0 || held == value), "the output is not what was set");
}

static int drive_dac(SLUUnit* unit, int dac, double volts) {
    double readBack = 0.0;
    int high = -1;
    int low = -1;
    int rc = check("SetDacVoltage", SetDacVoltage(unit, dac, volts));
    if (rc == SLU_OK) rc = check("GetDacVoltage", GetDacVoltage(unit, dac, &readBack));
    if (rc == SLU_OK) rc = hardware(dac == 1 ? REG_DAC1 : REG_DAC2, &high);
    if (rc == SLU_OK) rc = hardware((dac == 1 ? REG_DAC1 : REG_DAC2) + 1, &low);
    if (rc != SLU_OK) return rc;
    printf("DAC %d at %.3f V: reads back %.3f V", dac, volts, readBack);
    if (high >= 0) {
        int code = (high << 8) | low;
        printf("; the unit holds code 0x%04x, %.3f V", code, code / 512.0 - 16.0);
    }
    printf("\n");
    return expect(readBack == volts, "the DAC's read-back is not what was set");
}

int main(void) {
    SLUUnit* unit = NULL;
    SLUUnitCapabilities caps = {0};
    int address = -1;
    int status = -1;
    int fixture = -1;
    int input = -1;
    int output = -1;
    int simulated = 0;
    int rc;

    if (getenv("SLU_BACKEND") == NULL && check("SLUSetBackend", SLUSetBackend("sim")) != SLU_OK) return 1;
    caps.size = (int)sizeof caps;

    /* The handle is ours even when the bring-up fails: always close it. */
    rc = check("InitSLU", InitSLU(&unit, 0, &address));
    if (rc == SLU_OK) rc = check("GetUnitCapabilities", GetUnitCapabilities(unit, &caps));
    if (rc == SLU_OK) {
        printf("unit: %s (%s, model code %d) at unit address %d, slots 1..%d, %d DACs\n", caps.modelText, caps.model,
               caps.modelCode, address, caps.slots, caps.dacs);
    }
    if (rc == SLU_OK) rc = check("GetSLUStatus", GetSLUStatus(unit, &status));
    if (rc == SLU_OK) printf("status: %d, %s\n", status, caps.status);

    /* On the simulated chassis a fixture is plugged in: its ID and input. */
    if (rc == SLU_OK) {
        rc = SLUSimSetRegister(0, 0, REG_FIXTURE_ID, FIXTURE_ID);
        if (rc == SLU_OK) {
            simulated = 1;
            rc = check("SLUSimSetRegister", SLUSimSetRegister(0, 0, REG_DIGITAL_INPUT, FIXTURE_INPUT));
            printf("simulated fixture plugged in: ID 0x%02x, input 0x%02x\n", FIXTURE_ID, FIXTURE_INPUT);
        } else if (rc == SLU_ERR_NOT_SIMULATED) {
            rc = SLU_OK;
        } else {
            check("SLUSimSetRegister", rc);
        }
    }
    if (rc == SLU_OK) rc = check("GetSLUFixtureID", GetSLUFixtureID(unit, &fixture));
    if (rc == SLU_OK) rc = check("GetDigitalInput", GetDigitalInput(unit, &input));
    if (rc == SLU_OK) {
        printf("fixture ID: 0x%02x\ndigital input: 0x%02x\n", fixture, input);
        if (simulated) rc = expect(fixture == FIXTURE_ID && input == FIXTURE_INPUT, "not the fixture plugged in");
    }

    if (rc == SLU_OK) rc = check("SetDigitalOutput", SetDigitalOutput(unit, 0xA5));
    if (rc == SLU_OK) rc = check("GetDigitalOutput", GetDigitalOutput(unit, &output));
    if (rc == SLU_OK) rc = check_output("digital output", 0xA5, output, REG_DIGITAL_OUTPUT);
    if (rc == SLU_OK) rc = check("SetOpenDrainOutput", SetOpenDrainOutput(unit, 0x3C));
    if (rc == SLU_OK) rc = check("GetOpenDrainOutput", GetOpenDrainOutput(unit, &output));
    if (rc == SLU_OK) rc = check_output("open-drain output", 0x3C, output, REG_OPEN_DRAIN_OUTPUT);

    /* The DACs the unit has (none on an R1950), then one it lacks. */
    if (rc == SLU_OK && caps.dacs >= 1) rc = drive_dac(unit, 1, 2.5);
    if (rc == SLU_OK && caps.dacs >= 2) rc = drive_dac(unit, 2, -1.25);
    /* +16 V, the top of the range, goes out as the highest code, 1/512 V less. */
    if (rc == SLU_OK && caps.dacs >= 2) rc = drive_dac(unit, 2, 16.0);
    if (rc == SLU_OK) {
        printf("DAC %d: ", caps.dacs + 1);
        rc = expect_refusal("SetDacVoltage", SetDacVoltage(unit, caps.dacs + 1, 1.0),
                            caps.dacs == 0 ? SLU_ERR_NOT_SUPPORTED : SLU_ERR_DAC_CHANNEL);
    }

    if (check("CloseSLU", CloseSLU(unit)) != SLU_OK) return 1;
    return rc == SLU_OK ? 0 : 1;
}
