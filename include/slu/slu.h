/*
 * libslu: driver library for the modular switch/load unit.
 *
 * A test program lists the attached USB modules (FindUSBList), opens one unit
 * by module index (InitSLU), drives the unit and the cards in its slots
 * through the functions below, and closes it again (CloseSLU).
 *
 * Every function returns a result code: SLU_OK (0) on success, one of the
 * negative SLU_ERR_... codes for an error of the library, or a positive code
 * passed up unchanged from the USB module's driver. Output arguments are
 * written only on success unless a function says otherwise.
 *
 * Calls on one unit handle must not overlap: the library takes no locks.
 */
#ifndef SLU_SLU_H
#define SLU_SLU_H

#if defined(_WIN32)
#  if defined(SLU_BUILDING_LIBRARY)
#    define SLU_API __declspec(dllexport)
#  else
#    define SLU_API __declspec(dllimport)
#  endif
#else
#  if defined(SLU_BUILDING_LIBRARY)
#    define SLU_API __attribute__((visibility("default")))
#  else
#    define SLU_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    SLU_OK = 0,
    SLU_ERR_INVALID_ARGUMENT = -1,  /* null handle or output pointer, bad argument */
    SLU_ERR_NOT_SUPPORTED = -2,     /* not provided by this card or unit, or the slot
                                       holds a card of another kind */
    SLU_ERR_CHANNEL_CODE = -3,      /* invalid dual-load channel code or status register */
    SLU_ERR_NOT_READY = -4,         /* the card showed no ready bit in 1000 polls */
    SLU_ERR_TIMER = -7,             /* the settle timer could not be created or set */
    SLU_ERR_DAC_CHANNEL = -10,      /* DAC channel other than 1 and 2 */
    SLU_ERR_SLOT = -13,             /* slot number outside 1..21 */
    SLU_ERR_RANGE = -14,            /* channel or relay number outside the card's range */
    SLU_ERR_BUS = -15,              /* analog bus number outside 1..4 */
    SLU_ERR_UNKNOWN_MODEL = -16,    /* unit model code not recognised */
    SLU_ERR_NO_UNIT = -17,          /* no unit answered at addresses 0..7 */
    SLU_ERR_SLOT_UNUSABLE = -18,    /* the slot's card could not be read at the last scan */
    SLU_ERR_NO_MEMORY = -19,        /* memory could not be obtained */
    SLU_ERR_NO_MODULE = -23,        /* no USB module found */
    SLU_ERR_PLACEHOLDER = -1234     /* answered by the placeholder of an unknown card */
};

/* Opaque handle of one opened unit, from InitSLU to CloseSLU. */
typedef struct SLUUnit SLUUnit;

/* One-byte flag: 0 is false (open), any other value true (closed). */
typedef unsigned char SLU_BOOL;

/* ---- Discovery and raw register access ---------------------------------- */

/* Fills list (at least 512 bytes) with the names of the attached USB modules,
 * each ended by a NUL, and stores their number in count. */
SLU_API int FindUSBList(char* list, int* count);

/* Reads any register of any slot (slot 0 is the unit itself). */
SLU_API int Peek(SLUUnit* unit, int slot, int reg, int* value);

/* Writes the low 8 bits of value to any register of any slot. */
SLU_API int Poke(SLUUnit* unit, int slot, int reg, int value);

/* Reads register 1 (the configuration register) of a slot. */
SLU_API int GetCardConfiguration(SLUUnit* unit, int slot, int* value);

/* ---- Lifecycle ---------------------------------------------------------- */

/* Opens the unit behind USB module "QUSB-<deviceIndex>": programs the module,
 * finds the unit address (stored in unitAddress), resets the unit, reads its
 * model and scans and initialises every card. The handle is stored in unit
 * even when the bring-up fails; release it with CloseSLU in every case. */
SLU_API int InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress);

/* Tears the unit down and brings it up again on the same handle. */
SLU_API int ResetSLU(SLUUnit* unit);

/* Tears the unit down and releases the handle, whatever the result. */
SLU_API int CloseSLU(SLUUnit* unit);

/* ---- Unit registers and slot information -------------------------------- */

/* ---- Load cards --------------------------------------------------------- */

/* ---- Pin matrix cards --------------------------------------------------- */

/* ---- Backend, trace and error texts ------------------------------------- */

/* ---- Version ------------------------------------------------------------ */

/* The library's version, "major.minor.patch"; a static text, never null. */
SLU_API const char* SLUVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* SLU_SLU_H */
