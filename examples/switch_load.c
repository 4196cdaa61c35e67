/* A test program's use of libslu: open the unit, list its cards, switch one
 * load on, read it back, and close. It runs against the built-in simulated
 * chassis unless SLU_BACKEND says otherwise, so it needs no hardware.
 *
 *   cc switch_load.c $(pkg-config --cflags --libs slu) -o switch_load
 */
#include <stdio.h>
#include <stdlib.h>

#include <slu/slu.h>

static int report(const char* function, int rc) {
    if (rc != SLU_OK) fprintf(stderr, "%s failed: %d (%s)\n", function, rc, SLUErrorText(rc));
    return rc;
}

int main(void) {
    SLUUnit* unit = NULL;
    int address = -1;
    int slot;
    int loadSlot = 0;
    int state = 0;
    int rc;

    if (getenv("SLU_BACKEND") == NULL && report("SLUSetBackend", SLUSetBackend("sim")) != SLU_OK) return 1;

    /* The handle is ours even when the bring-up fails: always close it. */
    rc = InitSLU(&unit, 0, &address);
    if (report("InitSLU", rc) != SLU_OK) {
        CloseSLU(unit);
        return 1;
    }
    printf("unit at address %d\n", address);

    for (slot = 1; slot <= 21; ++slot) {
        int cardId = 0;
        char description[64];
        if (!GetSlotCardInfo(unit, slot, &cardId, description) || cardId == 0) continue;
        printf("slot %2d: card %3d  %s\n", slot, cardId, description);
        /* The first single-load card found takes the load below. */
        if (loadSlot == 0 && GetLoadCardSwitch(unit, slot, 1, &state) == SLU_OK) loadSlot = slot;
    }
    if (loadSlot == 0) {
        fprintf(stderr, "no load card found\n");
        CloseSLU(unit);
        return 1;
    }

    rc = report("SetLoadCardSwitch", SetLoadCardSwitch(unit, loadSlot, 3, 1));
    if (rc == SLU_OK) rc = report("GetLoadCardSwitch", GetLoadCardSwitch(unit, loadSlot, 3, &state));
    if (rc == SLU_OK) printf("slot %d channel 3 switch: %s\n", loadSlot, state ? "on" : "off");

    if (report("CloseSLU", CloseSLU(unit)) != SLU_OK) return 1;
    return rc == SLU_OK && state == 1 ? 0 : 1;
}
