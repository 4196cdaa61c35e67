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

/* Reads the model code and text (at least 36 bytes); 0, or 1 on any failure. */
SLU_API int GetSLUInfo(SLUUnit* unit, int* modelCode, char* modelText);

/* Reads bit 0 of the unit's status register (0 or 1). */
SLU_API int GetSLUStatus(SLUUnit* unit, int* status);

/* Reads the 8-bit fixture identifier. */
SLU_API int GetSLUFixtureID(SLUUnit* unit, int* fixtureId);

/* Reads the 8-bit digital input. */
SLU_API int GetDigitalInput(SLUUnit* unit, int* input);

/* Drives the digital output with the low 8 bits of value. */
SLU_API int SetDigitalOutput(SLUUnit* unit, int value);

/* Reports the last digital output written with success (0 on a new handle). */
SLU_API int GetDigitalOutput(SLUUnit* unit, int* output);

/* Drives the open-drain output with the low 8 bits of value. */
SLU_API int SetOpenDrainOutput(SLUUnit* unit, int value);

/* Reports the last open-drain output written with success (0 on a new handle). */
SLU_API int GetOpenDrainOutput(SLUUnit* unit, int* output);

/* Sets DAC 1 or 2 to volts, clamped to -16..+16 V in steps of 1/512 V. */
SLU_API int SetDacVoltage(SLUUnit* unit, int dac, double volts);

/* Reports the clamped volts last set on DAC 1 or 2 (0.0 after the bring-up). */
SLU_API int GetDacVoltage(SLUUnit* unit, int dac, double* volts);

/* Reports the card ID and description (at least 51 bytes) of the card object
 * in slot 1..21; true when the unit answers a read of the slot. */
SLU_API SLU_BOOL GetSlotCardInfo(SLUUnit* unit, int slot, int* cardId, char* description);

/* ---- Load cards --------------------------------------------------------- */

/* Turns the load switch of a channel on (state non-zero) or off. */
SLU_API int SetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int state);

/* Reports the load switch of a channel as last set (1 on, 0 off). */
SLU_API int GetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int* state);

/* Turns the power switch of a channel on (state non-zero) or off. */
SLU_API int SetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int state);

/* Reports the power switch of a channel as last set (1 on, 0 off). */
SLU_API int GetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int* state);

/* Selects the channel whose current is sensed (0: none). */
SLU_API int SetLoadCardCurrentSense(SLUUnit* unit, int slot, int channel);

/* Reports the channel last selected for current sense. */
SLU_API int GetLoadCardCurrentSense(SLUUnit* unit, int slot, int* channel);

/* ---- Pin matrix cards --------------------------------------------------- */

/* Opens every relay of the card (control register 2 set to 0x20). */
SLU_API int PinCardOpenAllRelay(SLUUnit* unit, unsigned int slot);
/* Closes (nonzero) or opens (0) the DAC1, DAC2 and GND relays; R4610A and R4620A only. */
SLU_API int SetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd);
/* Reads the DAC1, DAC2 and GND relay states from the card (1 closed, 0 open). */
SLU_API int GetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL* dac1, SLU_BOOL* dac2, SLU_BOOL* gnd);
/* Sets protection-bypass relays 1 to 4 in turn; returns the first failure of the four. */
SLU_API int SetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int relay1, int relay2, int relay3, int relay4);
/* Reports protection-bypass relays 1 to 4 as last set (1 closed, 0 open). */
SLU_API int GetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int* relay1, int* relay2, int* relay3, int* relay4);
/* Closes (nonzero) or opens (0) aux relay 1..pin count. */
SLU_API int SetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close);
/* Reports aux relay 1..pin count as last set. */
SLU_API int GetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state);
/* Closes or opens a UUT-to-instrument-bus relay; R4610A (1..24) and R4620A (1..16) only. */
SLU_API int SetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close);
/* Reports a UUT-to-instrument-bus relay as last set. */
SLU_API int GetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state);
/* Closes or opens relay 1..pin count between analog bus 1..4 and the rows. */
SLU_API int SetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int close);
/* Reports an analog-bus-to-row relay as last set. */
SLU_API int GetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int* state);
/* Closes or opens a relay between analog bus 1..4 and the instrument bus; R4610A and R4620A only. */
SLU_API int SetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int close);
/* Reports an analog-bus-to-instrument-bus relay as last set. */
SLU_API int GetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int* state);

/* ---- Backend, trace and error texts ------------------------------------- */

/* ---- Version ------------------------------------------------------------ */

/* The library's version, "major.minor.patch"; a static text, never null. */
SLU_API const char* SLUVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* SLU_SLU_H */
