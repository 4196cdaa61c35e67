/* A test program that speaks of its station by name: the station file
 * (examples/station.toml) names the elements, and the library refuses any
 * write that breaks one of its rules, so a typo cannot short a supply.
 *
 *   SLU_STATION=station.toml ./station        the real chassis
 *   SLU_STATION=station.toml SLU_BACKEND=sim:station ./station
 *                                            the file's simulated chassis
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <slu/slu.h>

static int report(const char* function, int rc) {
    if (rc != SLU_OK) fprintf(stderr, "%s failed: %d (%s)\n", function, rc, SLUErrorText(rc));
    return rc;
}

int main(void) {
    SLUUnit* unit = NULL;
    int address = -1;
    int writes = 0;
    int on = 0;
    int count = 0;
    char detail[512];
    const char* why;
    int rc;

    if (getenv("SLU_STATION") == NULL && report("SLUSetStation", SLUSetStation("station.toml")) != SLU_OK) return 1;
    if (getenv("SLU_BACKEND") == NULL && report("SLUSetBackend", SLUSetBackend("sim:station")) != SLU_OK) return 1;

    /* A unit that is not the file's chassis is refused here. */
    rc = InitSLU(&unit, 0, &address);
    if (report("InitSLU", rc) != SLU_OK) {
        CloseSLU(unit);
        return 1;
    }

    rc = report("ConnectRoute", ConnectRoute(unit, "DMM_TO_VBAT", &writes));
    if (rc == SLU_OK) printf("DMM_TO_VBAT connected: %d register writes\n", writes);
    if (rc == SLU_OK) rc = report("SetNamed", SetNamed(unit, "VBAT_LOAD", 1, &writes));

    /* GND_LOAD beside VBAT_LOAD would short the supply: nothing is sent. */
    if (rc == SLU_OK && SetNamed(unit, "GND_LOAD", 1, &writes) == SLU_ERR_RULE) {
        SLUGetLastErrorDetail(detail, sizeof detail);
        why = strstr(detail, "): ");
        printf("GND_LOAD refused: %s\n", why != NULL ? why + 3 : detail);
    }
    if (rc == SLU_OK) rc = report("GetNamed", GetNamed(unit, "LOADS", &on, &count));
    if (rc == SLU_OK) printf("LOADS: %d of %d on\n", on, count);

    if (rc == SLU_OK) rc = report("RestoreUnitState", RestoreUnitState(unit, "safe", &writes));
    if (rc == SLU_OK) printf("safe: %d register writes\n", writes);

    if (report("CloseSLU", CloseSLU(unit)) != SLU_OK) return 1;
    return rc == SLU_OK ? 0 : 1;
}
