/* The pin matrix cards through their banks: every card lists its banks of
 * relays by name (GetSlotBanks), FindSlotBank gives a bank's index by its
 * name, and SetBankElements closes relays of any banks of any cards in one
 * call, with one settle wait. This connects row 5 of every pin matrix card
 * to analog bus 2, reads the relays back (GetBankElements, and the one-relay
 * GetPinCardABusToRowRelay), shows the library's answer to a row and a bank
 * a card lacks, and opens every relay again. On the simulated chassis it
 * also checks what each card's hardware holds (SLUSimGetBanks). Runs on the
 * built-in simulated chassis unless SLU_BACKEND says otherwise; any failed
 * call ends it with exit status 1.
 *
 *   cc pin_matrix.c $(pkg-config --cflags --libs slu) -o pin_matrix
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <slu/slu.h>
#include <slu/slu_sim.h>

#define MAX_CARDS 21
#define MAX_BANKS 16
#define ROW 5
#define BUS 2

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
 * slot: 1 closed, 0 open; -1 when the backend is no simulator. */
static int hardware_state(int slot, const char* bank, int element, int* state) {
    SLUSimBank banks[MAX_BANKS];
    int count = 0;
    int i;
    int rc;
    banks[0].size = (int)sizeof banks[0];
    rc = SLUSimGetBanks(0, slot, banks, MAX_BANKS, &count);
    if (rc == SLU_ERR_NOT_SIMULATED) {
        *state = -1;
        return SLU_OK;
    }
    if (check("SLUSimGetBanks", rc) != SLU_OK) return rc;
    for (i = 0; i < count && i < MAX_BANKS; ++i) {
        if (strcmp(banks[i].name, bank) == 0 && element >= 1 && element <= banks[i].elements) {
            *state = banks[i].state[element - 1];
            return SLU_OK;
        }
    }
    fprintf(stderr, "slot %d: the simulated card has no %s element %d\n", slot, bank, element);
    return SLU_ERR_NOT_SUPPORTED;
}

/* Lists the card's banks: "aux 1..32, abus1-row 1..32, ...". */
static int list_banks(SLUUnit* unit, int slot) {
    SLUBankInfo banks[MAX_BANKS];
    int count = 0;
    int i;
    int rc;
    banks[0].size = (int)sizeof banks[0];
    rc = check("GetSlotBanks", GetSlotBanks(unit, slot, banks, MAX_BANKS, &count));
    if (rc != SLU_OK) return rc;
    printf("  %d banks:", count);
    for (i = 0; i < count && i < MAX_BANKS; ++i) {
        printf("%s %s 1..%d", i == 0 ? "" : ",", banks[i].name, banks[i].elements);
    }
    printf("\n");
    return SLU_OK;
}

/* Row ROW of the card in slot, as the library and the hardware have it. */
static int check_row(SLUUnit* unit, const SLUBankEntry* entry, const char* bank, int want) {
    SLUBankEntry readBack = *entry;
    int relay = -1;
    int hardware = -1;
    int rc = check("GetBankElements", GetBankElements(unit, &readBack, 1));
    if (rc == SLU_OK) {
        rc = check("GetPinCardABusToRowRelay",
                   GetPinCardABusToRowRelay(unit, (unsigned)entry->slot, BUS, ROW, &relay));
    }
    if (rc == SLU_OK) rc = hardware_state(entry->slot, bank, ROW, &hardware);
    if (rc != SLU_OK) return rc;
    printf("  slot %d: %s %d: GetBankElements %d, GetPinCardABusToRowRelay %d", entry->slot, bank, ROW,
           readBack.state, relay);
    if (hardware >= 0) printf("; the hardware's relay is %s", hardware ? "closed" : "open");
    printf("\n");
    if (readBack.state != want || relay != want || (hardware >= 0 && hardware != want)) {
        fprintf(stderr, "slot %d: %s %d should be %d\n", entry->slot, bank, ROW, want);
        return SLU_ERR_INTERNAL;
    }
    return SLU_OK;
}

int main(void) {
    SLUUnit* unit = NULL;
    SLUUnitCapabilities unitCaps = {0};
    SLUBankEntry rows[MAX_CARDS];
    char rowBank[SLU_NAME_SIZE];
    int cards = 0;
    int address = -1;
    int writes = 0;
    int slot;
    int i;
    int rc;

    if (getenv("SLU_BACKEND") == NULL && check("SLUSetBackend", SLUSetBackend("sim")) != SLU_OK) return 1;
    unitCaps.size = (int)sizeof unitCaps;
    snprintf(rowBank, sizeof rowBank, "abus%d-row", BUS);

    /* The handle is ours even when the bring-up fails: always close it. */
    rc = check("InitSLU", InitSLU(&unit, 0, &address));
    if (rc == SLU_OK) rc = check("GetUnitCapabilities", GetUnitCapabilities(unit, &unitCaps));
    if (rc == SLU_OK) printf("%s at unit address %d: its pin matrix cards\n", unitCaps.model, address);

    /* Each pin matrix card: its banks, and the entry for its row's relay. */
    for (slot = 1; rc == SLU_OK && slot <= unitCaps.slots && cards < MAX_CARDS; ++slot) {
        SLUCardCapabilities caps = {0};
        int cardId = 0;
        int bank = -1;
        char description[64];
        caps.size = (int)sizeof caps;
        rc = check("GetSlotCardCapabilities", GetSlotCardCapabilities(unit, slot, &caps));
        if (rc != SLU_OK || caps.family != SLU_FAMILY_PIN_MATRIX) continue;
        if (!GetSlotCardInfo(unit, slot, &cardId, description)) {
            rc = check("GetSlotCardInfo", SLU_ERR_SLOT_UNUSABLE);
            break;
        }
        printf("slot %d: %s\n", slot, description);
        rc = list_banks(unit, slot);
        if (rc == SLU_OK) rc = check("FindSlotBank", FindSlotBank(unit, slot, rowBank, &bank));
        if (rc != SLU_OK) break;
        rows[cards].slot = slot;
        rows[cards].bank = bank;
        rows[cards].element = ROW;
        rows[cards].state = 1;
        ++cards;
    }
    if (rc == SLU_OK && cards == 0) {
        fprintf(stderr, "no pin matrix card found\n");
        rc = SLU_ERR_NOT_SUPPORTED;
    }

    /* One call for every card: each changed register byte written once, one
     * settle wait for the longest settle time of the cards. */
    if (rc == SLU_OK) rc = check("SetBankElements", SetBankElements(unit, rows, cards, &writes));
    if (rc == SLU_OK) {
        printf("row %d to analog bus %d on %d cards in one call: %d register writes\n", ROW, BUS, cards, writes);
    }
    for (i = 0; rc == SLU_OK && i < cards; ++i) rc = check_row(unit, &rows[i], rowBank, 1);

    /* A row past the card's pins, and a bank a card may lack: refused, with
     * the library's sentence, and nothing is sent. */
    if (rc == SLU_OK) {
        SLUBankInfo banks[MAX_BANKS];
        int count = 0;
        SLUBankEntry past = rows[0];
        banks[0].size = (int)sizeof banks[0];
        rc = check("GetSlotBanks", GetSlotBanks(unit, past.slot, banks, MAX_BANKS, &count));
        if (rc == SLU_OK && past.bank < count) {
            past.element = banks[past.bank].elements + 1;
            printf("row %d of slot %d: ", past.element, past.slot);
            rc = expect_refusal("SetBankElements", SetBankElements(unit, &past, 1, &writes), SLU_ERR_RANGE);
        }
    }
    for (i = 0; rc == SLU_OK && i < cards; ++i) {
        char instBank[SLU_NAME_SIZE];
        int bank = -1;
        int found;
        snprintf(instBank, sizeof instBank, "abus%d-instbus", BUS);
        found = FindSlotBank(unit, rows[i].slot, instBank, &bank);
        printf("analog bus %d to the instrument bus on slot %d: ", BUS, rows[i].slot);
        if (found == SLU_OK) {
            printf("bank %d, %s\n", bank, instBank);
        } else {
            rc = expect_refusal("FindSlotBank", found, SLU_ERR_NOT_SUPPORTED);
        }
    }

    /* Every relay open again, on every card. */
    for (i = 0; rc == SLU_OK && i < cards; ++i) {
        rc = check("PinCardOpenAllRelay", PinCardOpenAllRelay(unit, (unsigned)rows[i].slot));
    }
    if (rc == SLU_OK) printf("every relay open:\n");
    for (i = 0; rc == SLU_OK && i < cards; ++i) rc = check_row(unit, &rows[i], rowBank, 0);

    if (check("CloseSLU", CloseSLU(unit)) != SLU_OK) return 1;
    return rc == SLU_OK ? 0 : 1;
}
