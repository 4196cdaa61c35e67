// The take-over calls of the library: GetUnitState (every read-back of a
// unit) and ResumeSLU (a controlling handle of a unit with known read-backs,
// nothing written). A library that lacks them gets slud's stand-in
// (resume_stand_in.cpp), declared here with the library's own names.
#pragma once

#include "slu/slu.h"

#ifdef SLUD_RESUME_STAND_IN

#define SLU_ERR_CHASSIS_CHANGED (-30)
#define SLU_CARD_STATE_BYTES 64

typedef struct SLUSlotState {
    int cardId;
    int bytes;
    unsigned char shadow[SLU_CARD_STATE_BYTES];
} SLUSlotState;

typedef struct SLUUnitState {
    int size;
    int modelCode;
    int unitAddress;
    int digitalOutput;
    int openDrainOutput;
    int dacCode[2];
    double dacVolts[2];
    SLUSlotState slots[21];
} SLUUnitState;

int GetUnitState(SLUUnit* unit, SLUUnitState* state);
int ResumeSLU(SLUUnit** unit, int deviceIndex, int* unitAddress, const SLUUnitState* state);

/* The sentence the library's detail would give after the stand-in's refusal. */
const char* StandInDetail(void);

#endif
