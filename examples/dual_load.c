/* The dual-load cards: a channel reaches several loads, and the channel
 * argument of the switch functions is a code that GetSlotCardCapabilities
 * says how to form. For every dual-load card of the unit this switches one
 * load on through its code, reads it back, sets one load of every channel in
 * one batch, and shows the library's answer to a code the card lacks. On the
 * simulated chassis it also checks what the card's hardware holds
 * (SLUSimGetBanks). Runs on the built-in simulated chassis unless
 * SLU_BACKEND says otherwise; any failed call ends it with exit status 1.
 *
 *   cc dual_load.c $(pkg-config --cflags --libs slu) -o dual_load
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <slu/slu.h>
#include <slu/slu_sim.h>

#define MAX_CHANNELS 64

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

/* What the simulated hardware holds for one element of a bank of the card in
 * slot: 1 on, 0 off; -1 when the backend is no simulator (nothing to check). */
static int hardware_state(int slot, const char* bank, int element, int* state) {
    SLUSimBank banks[16];
    int count = 0;
    int i;
    int rc;
    banks[0].size = (int)sizeof banks[0];
    rc = SLUSimGetBanks(0, slot, banks, 16, &count);
    if (rc == SLU_ERR_NOT_SIMULATED) {
        *state = -1;
        return SLU_OK;
    }
    if (check("SLUSimGetBanks", rc) != SLU_OK) return rc;
    for (i = 0; i < count && i < 16; ++i) {
        if (strcmp(banks[i].name, bank) == 0 && element >= 1 && element <= banks[i].elements) {
            *state = banks[i].state[element - 1];
            return SLU_OK;
        }
    }
    fprintf(stderr, "slot %d: the simulated card has no %s element %d\n", slot, bank, element);
    return SLU_ERR_NOT_SUPPORTED;
}

/* Reads back the switch of a code and compares it, and the hardware's
 * element of bank, with what was set. */
static int check_switch(SLUUnit* unit, int slot, int code, int want, const char* bank, int element) {
    int state = -1;
    int hardware = -1;
    int rc = check("GetLoadCardSwitch", GetLoadCardSwitch(unit, slot, code, &state));
    if (rc == SLU_OK) rc = hardware_state(slot, bank, element, &hardware);
    if (rc != SLU_OK) return rc;
    printf("reads back %d", state);
    if (hardware >= 0) printf(", the hardware's %s %d is %s", bank, element, hardware ? "on" : "off");
    printf("\n");
    if (state != want || (hardware >= 0 && hardware != want)) {
        fprintf(stderr, "slot %d code %d: expected %d\n", slot, code, want);
        return SLU_ERR_INTERNAL;
    }
    return SLU_OK;
}

static int drive_card(SLUUnit* unit, int slot, const SLUCardCapabilities* caps) {
    SLULoadSwitchEntry batch[MAX_CHANNELS];
    int loads = caps->loadsPerChannel;
    int channels = caps->channels < MAX_CHANNELS ? caps->channels : MAX_CHANNELS;
    int writes = 0;
    int rc;
    int ch;

    if (caps->channelCodeRule == SLU_CHANNEL_CODE_LOAD) {
        /* channel * 10 + load: load L of channel C is element (C - 1) * loads + L
         * of the card's "switch" bank. */
        int code = 2 * 10 + loads;
        printf("  %d channels, %d loads each: the code is channel * 10 + load\n", caps->channels, loads);
        printf("  code %d (channel 2, load %d) on: ", code, loads);
        rc = check("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, code, 1));
        if (rc == SLU_OK) rc = check_switch(unit, slot, code, 1, "switch", (2 - 1) * loads + loads);
        if (rc != SLU_OK) return rc;
        for (ch = 1; ch <= channels; ++ch) batch[ch - 1] = (SLULoadSwitchEntry){ch * 10 + 1, 1};
        rc = check("SetLoadCardSwitches", SetLoadCardSwitches(unit, slot, batch, channels, &writes));
        if (rc != SLU_OK) return rc;
        printf("  load 1 of channels 1..%d on in one batch: %d register writes\n", channels, writes);
    } else if (caps->channelCodeRule == SLU_CHANNEL_CODE_SELECTOR) {
        /* channel * 10 + digit: digit 0 is the channel's own switch, digits
         * 1..loads move its selector to that load whatever the state. */
        printf("  %d channels, %d loads each: the code is channel * 10 + digit,"
               " 0 for the channel's switch, 1..%d to select that load\n",
               caps->channels, loads, loads);
        printf("  code 20 (channel 2's switch) on: ");
        rc = check("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, 20, 1));
        if (rc == SLU_OK) rc = check_switch(unit, slot, 20, 1, "switch", 2);
        if (rc != SLU_OK) return rc;
        printf("  code 22 (channel 2 to load 2): ");
        rc = check("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, 22, 0));
        if (rc == SLU_OK) rc = check_switch(unit, slot, 22, 1, "selector", 2);
        if (rc != SLU_OK) return rc;
        printf("  code 21 (channel 2 back to load 1): ");
        rc = check("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, 21, 0));
        if (rc == SLU_OK) rc = check_switch(unit, slot, 21, 0, "selector", 2);
        if (rc != SLU_OK) return rc;
        for (ch = 1; ch <= channels; ++ch) batch[ch - 1] = (SLULoadSwitchEntry){ch * 10, 1};
        rc = check("SetLoadCardSwitches", SetLoadCardSwitches(unit, slot, batch, channels, &writes));
        if (rc != SLU_OK) return rc;
        printf("  the switches of channels 1..%d on in one batch: %d register writes\n", channels, writes);
    } else {
        printf("  a channel code this example does not know (%d)\n", caps->channelCodeRule);
        return SLU_OK;
    }

    /* A load the card lacks: the code is refused and nothing is sent. */
    printf("  code %d: ", 2 * 10 + loads + 1);
    return expect_refusal("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, 2 * 10 + loads + 1, 1),
                          SLU_ERR_CHANNEL_CODE);
}

int main(void) {
    SLUUnit* unit = NULL;
    SLUUnitCapabilities unitCaps = {0};
    int address = -1;
    int cards = 0;
    int slot;
    int rc;

    if (getenv("SLU_BACKEND") == NULL && check("SLUSetBackend", SLUSetBackend("sim")) != SLU_OK) return 1;
    unitCaps.size = (int)sizeof unitCaps;

    /* The handle is ours even when the bring-up fails: always close it. */
    rc = check("InitSLU", InitSLU(&unit, 0, &address));
    if (rc == SLU_OK) rc = check("GetUnitCapabilities", GetUnitCapabilities(unit, &unitCaps));
    if (rc == SLU_OK) printf("%s at unit address %d: its dual-load cards\n", unitCaps.model, address);

    for (slot = 1; rc == SLU_OK && slot <= unitCaps.slots; ++slot) {
        SLUCardCapabilities caps = {0};
        int cardId = 0;
        char description[64];
        caps.size = (int)sizeof caps;
        rc = check("GetSlotCardCapabilities", GetSlotCardCapabilities(unit, slot, &caps));
        if (rc != SLU_OK || caps.family != SLU_FAMILY_DUAL_LOAD) continue;
        if (!GetSlotCardInfo(unit, slot, &cardId, description)) {
            rc = check("GetSlotCardInfo", SLU_ERR_SLOT_UNUSABLE);
            break;
        }
        printf("slot %d: %s\n", slot, description);
        rc = drive_card(unit, slot, &caps);
        ++cards;
    }
    if (rc == SLU_OK && cards == 0) {
        fprintf(stderr, "no dual-load card found\n");
        rc = SLU_ERR_NOT_SUPPORTED;
    }

    if (check("CloseSLU", CloseSLU(unit)) != SLU_OK) return 1;
    return rc == SLU_OK ? 0 : 1;
}
