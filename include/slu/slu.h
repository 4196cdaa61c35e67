/**
 * @file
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
 * A failed driver call is never reported as success: where the driver gives
 * no code for a failure, SLU_ERR_DRIVER_NO_CODE stands in.
 *
 * Arguments, unless a function says otherwise: card slots are 1..21
 * (outside: SLU_ERR_SLOT); a state or close argument means on or closed when
 * non-zero and off or open when 0, and the read-backs report 1 or 0; a byte
 * argument (an output value, a Poke value or register) keeps only its low 8
 * bits, so 256 writes 0x00 and -1 writes 0xFF; channel and relay numbers
 * count from 1 up to the card's count (outside: SLU_ERR_RANGE).
 *
 * A unit handle is live from InitSLU or AttachSLU to CloseSLU. Every function
 * that takes a handle answers SLU_ERR_INVALID_ARGUMENT for a null handle, a
 * closed one or a pointer that never came from InitSLU or AttachSLU, and
 * touches nothing. A handle is an opaque value, not an address, and no value
 * is handed out twice, so a closed handle stays refused after later opens.
 * Calls on one handle from several threads are serialised by
 * a lock of that handle (each call runs whole, settle waits included); calls
 * on two handles never wait for each other, except that the handles of one
 * module (an InitSLU handle and AttachSLU handles beside it) take turns for
 * each register access, so that a read's request and its reply stay paired.
 */
#ifndef SLU_SLU_H
#define SLU_SLU_H

/**
 * @def SLU_API
 * Marks every function of the library: exported while the library itself is
 * built, imported from the DLL on Windows, nothing else for a caller.
 */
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

/**
 * @def SLU_CALL
 * The calling convention of every function here: the C convention (__cdecl
 * on Windows, where a 32-bit caller must say so: CallingConvention.Cdecl in
 * C#, "C" in a LabVIEW Call Library node). The exported names carry no
 * decoration in either Windows DLL.
 */
#if defined(_WIN32)
#  define SLU_CALL __cdecl
#else
#  define SLU_CALL
#endif

/**
 * @name Version of this header
 * The version of this header; SLUVersion() gives the library's, which is
 * the same for the library built with it. A library of the same major
 * version serves every program built with a header whose minor version is at
 * most the library's; the shared library's SONAME carries the major version
 * (libslu.so.1).
 * @{
 */
/** The major version: a library serves programs built with its own major version only. */
#define SLU_VERSION_MAJOR 1
/** The minor version: a library serves programs built with a header of this minor version or lower. */
#define SLU_VERSION_MINOR 1
/** The patch version. */
#define SLU_VERSION_PATCH 0
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Result codes. Each comment starts with the text that SLUErrorText gives
 * for the code, in quotes; the library's table of texts is made from these
 * lines when it is built, so no code can come without its text.
 */
enum {
    SLU_OK = 0,                      /**< "success" */
    SLU_ERR_INVALID_ARGUMENT = -1,   /**< "invalid argument": null handle or output pointer, bad argument */
    SLU_ERR_NOT_SUPPORTED = -2,      /**< "not supported by this card or unit, or the slot holds a card of another kind" */
    SLU_ERR_CHANNEL_CODE = -3,       /**< "invalid dual-load channel code or status register number" */
    SLU_ERR_NOT_READY = -4,          /**< "the card showed no ready bit in 1000 polls" */
    SLU_ERR_TIMER = -7,              /**< "the settle timer could not be created or set" */
    SLU_ERR_DAC_CHANNEL = -10,       /**< "DAC channel other than 1 and 2" */
    SLU_ERR_SLOT = -13,              /**< "slot number outside 1..21" */
    SLU_ERR_RANGE = -14,             /**< "channel or relay number outside the card's range" */
    SLU_ERR_BUS = -15,               /**< "analog bus number outside 1..4" */
    SLU_ERR_UNKNOWN_MODEL = -16,     /**< "unit model code not recognised" */
    SLU_ERR_NO_UNIT = -17,           /**< "no unit answered at unit addresses 0 to 7" */
    SLU_ERR_SLOT_UNUSABLE = -18,     /**< "the slot's card could not be read at the last scan" */
    SLU_ERR_NO_MEMORY = -19,         /**< "memory could not be obtained" */
    SLU_ERR_BACKEND_IN_USE = -20,    /**< "a unit is open, so the backend cannot change" */
    SLU_ERR_NOT_SIMULATED = -21,     /**< "the simulated chassis is not the backend in use" */
    SLU_ERR_DRIVER_NOT_LOADED = -22, /**< "the USB driver library could not be loaded" */
    SLU_ERR_NO_MODULE = -23,         /**< "no USB module found" */
    SLU_ERR_DRIVER_NO_CODE = -24,    /**< "the USB driver reported a failure without an error code" */
    SLU_ERR_READ_ONLY = -25,         /**< "the unit is attached read-only": the call would write, or answer from what the library last wrote (AttachSLU) */
    SLU_ERR_MODULE_IN_USE = -26,     /**< "the module is already open in this process" */
    SLU_ERR_SHORT_REPLY = -27,       /**< "the USB driver's reply was too short to hold the register's value": a read that succeeded with fewer than 4 bytes */
    SLU_ERR_DRIVER_CODE_RANGE = -28, /**< "the USB driver reported an error code too large to pass up": 2^31 or more, which would pose as a code of the library */
    SLU_ERR_INTERNAL = -29,          /**< "an internal error of the library": a fault of the library itself, caught before it reached the caller */
    SLU_ERR_CHASSIS_CHANGED = -30,   /**< "the chassis differs from the state it is to be taken over with": ResumeSLU found another unit model, address or card */
    SLU_ERR_PLACEHOLDER = -1234      /**< "answered by the placeholder of an unknown card": of a slot whose card the library does not drive */
};

/** Opaque handle of one opened unit, from InitSLU or AttachSLU to CloseSLU. */
typedef struct SLUUnit SLUUnit;

/** One-byte flag: 0 is false (open), any other value true (closed). */
typedef unsigned char SLU_BOOL;

/* ---- Discovery and raw register access ---------------------------------- */

/**
 * @defgroup discovery Discovery and raw register access
 * The attached USB modules, and any register of a unit's slots.
 * @{
 */

/**
 * Fills list (at least 512 bytes) with the names of the attached USB modules,
 * each ended by a NUL, and stores their number in count.
 * @param[out] list  at least 512 bytes: the names ("QUSB-0", ...), each ended by a NUL
 * @param[out] count the number of names
 * @return SLU_OK, or the code of the failure: SLU_ERR_DRIVER_NOT_LOADED where
 *         the driver library could not be loaded, a code of the driver
 */
SLU_API int SLU_CALL FindUSBList(char* list, int* count);

/**
 * Reads register reg (its low 8 bits) of slot: 0 is the unit itself, 1..21
 * the cards. Nothing is checked or masked: the frame's address byte carries
 * the unit address in bits 7..5 and the slot in bits 4..0, so a slot of 32
 * or more, or a negative one, spills into the unit-address bits and reaches
 * another unit's slot (slot 33 at unit address 0 is unit 1, slot 1). The
 * cards' write-only registers read 0xFF.
 * @param unit       the unit's handle
 * @param slot       0 (the unit) or 1..21 (a card)
 * @param reg        the register (its low 8 bits)
 * @param[out] value the register's byte, 0..255
 * @return SLU_OK, or the code of the failed read
 */
SLU_API int SLU_CALL Peek(SLUUnit* unit, int slot, int reg, int* value);

/**
 * Writes the low 8 bits of value to register reg of slot; slot and reg as for
 * Peek. The library's read-backs do not learn of it.
 * @param unit  the unit's handle
 * @param slot  0 (the unit) or 1..21 (a card), as for Peek
 * @param reg   the register (its low 8 bits)
 * @param value the byte to write (its low 8 bits)
 * @return SLU_OK, or the code of the failed write; SLU_ERR_READ_ONLY on an
 *         attached handle
 */
SLU_API int SLU_CALL Poke(SLUUnit* unit, int slot, int reg, int value);

/**
 * Reads register 1 (the configuration register) of a slot; slot as for Peek.
 * @param unit       the unit's handle
 * @param slot       the slot, as for Peek
 * @param[out] value the register's byte, 0..255
 * @return SLU_OK, or the code of the failed read
 */
SLU_API int SLU_CALL GetCardConfiguration(SLUUnit* unit, int slot, int* value);

/** @} */

/* ---- Lifecycle ---------------------------------------------------------- */

/**
 * @defgroup lifecycle Lifecycle
 * Opening a unit (InitSLU to drive it, AttachSLU to look at it), its reset
 * and its close.
 * @{
 */

/**
 * Opens the unit behind USB module `QUSB-<deviceIndex>`: programs the module,
 * finds the unit address (stored in unitAddress), resets the unit, reads its
 * model and scans and initialises every card. The handle is stored in unit
 * even when the bring-up fails; release it with CloseSLU in every case. The
 * bring-up goes on past a failed reset pulse, a failed card-ID read and a
 * card that failed its initialisation, and returns the first such failure:
 * after one, a card may still hold relays or loads that the read-backs
 * report open. deviceIndex outside -999..9999: SLU_ERR_NO_MODULE, nothing is
 * opened (nor by a later ResetSLU). A module that a live handle of this
 * process opened with InitSLU gives SLU_ERR_MODULE_IN_USE and stores null in
 * unit, sending nothing.
 * @param[out] unit        the new handle, also when the bring-up fails (null
 *                         for SLU_ERR_MODULE_IN_USE)
 * @param deviceIndex      the module's number N of `QUSB-N`
 * @param[out] unitAddress the unit address 0..7 the bring-up found
 * @return SLU_OK, or the first failure of the bring-up
 */
SLU_API int SLU_CALL InitSLU(SLUUnit** unit, int deviceIndex, int* unitAddress);

/**
 * Opens the unit behind `QUSB-<deviceIndex>` only to look at it: finds the
 * unit address (stored in unitAddress), reads the model and each slot's card
 * ID as InitSLU does, but writes no module setting and no register, resets
 * nothing and initialises no card. On the handle the functions that read the
 * hardware work: Peek, GetCardConfiguration, GetSLUInfo, GetSLUStatus,
 * GetSLUFixtureID, GetDigitalInput, GetSlotCardInfo,
 * GetSlotCardCapabilities and GetPinCardDac1Dac2GndRelay. Every function
 * that writes, every one that answers from what the library last wrote
 * (GetDigitalOutput, GetOpenDrainOutput, GetDacVoltage, the load switches,
 * the pin relays) and ResetSLU give SLU_ERR_READ_ONLY and send nothing.
 * A module that was never set up may fail its reads: that failure is
 * returned as it is, the address probe's included. The handle may live
 * beside the one InitSLU handle of the same module and beside other attached
 * ones. It is stored in unit even when a read fails; release it with
 * CloseSLU, which closes the module without writing. deviceIndex as for
 * InitSLU.
 * @param[out] unit        the new, read-only handle, also when a read fails
 * @param deviceIndex      the module's number N of `QUSB-N`, as for InitSLU
 * @param[out] unitAddress the unit address 0..7 found
 * @return SLU_OK, or the first failed read
 */
SLU_API int SLU_CALL AttachSLU(SLUUnit** unit, int deviceIndex, int* unitAddress);

/** The most bytes of read-backs one card keeps (SLUSlotState). */
#define SLU_CARD_STATE_BYTES 64

/** What one slot held, and its card's read-backs, when GetUnitState was called. */
typedef struct SLUSlotState {
    int cardId;  /**< the card ID its slot answered at the scan; 0xFF an empty slot (and the slots a
                    Mini unit lacks); -1 a slot whose card ID could not be read */
    int bytes;   /**< the bytes of shadow in use, 0..SLU_CARD_STATE_BYTES (0 for a card the library
                    does not drive); a fixed count per card model */
    unsigned char shadow[SLU_CARD_STATE_BYTES]; /**< the card's read-backs: its banks' register
                    shadows in bank order, then what else it keeps (a current-sense selection, the
                    GND/DAC relays); a form of the library's own, to be kept and given back whole */
} SLUSlotState;

/**
 * Every read-back of a unit: its model and address, what each slot holds,
 * the cards' switches and relays as last set, the outputs and the DACs as
 * last written. A record to keep (in a file or a database) and to take the
 * unit over with after the process that drove it has ended (ResumeSLU).
 */
typedef struct SLUUnitState {
    int size;            /**< bytes of the structure: set it to sizeof(SLUUnitState) first */
    int modelCode;       /**< the unit's model code */
    int unitAddress;     /**< its unit address, 0..7 */
    int digitalOutput;   /**< the digital output as last written, 0..255 */
    int openDrainOutput; /**< the open-drain output as last written, 0..255 */
    int dacCode[2];      /**< DAC1 and DAC2 as last written: high part (0..63) times 256 plus low part */
    double dacVolts[2];  /**< what GetDacVoltage reports for DAC1 and DAC2 */
    SLUSlotState slots[21]; /**< slots 1..21 at [0..20] */
} SLUUnitState;

/**
 * Reports every read-back of the unit into state, sending nothing: what
 * the other Get functions report, in one record (SLUUnitState). Set
 * state->size to sizeof(SLUUnitState) first. SLU_ERR_READ_ONLY on an
 * attached handle (it answers from what the library last wrote);
 * SLU_ERR_INVALID_ARGUMENT for a null state or a size other than
 * sizeof(SLUUnitState).
 * @param unit       the unit's handle
 * @param[out] state the record, its size set by the caller
 * @return SLU_OK, SLU_ERR_READ_ONLY or SLU_ERR_INVALID_ARGUMENT
 */
SLU_API int SLU_CALL GetUnitState(SLUUnit* unit, SLUUnitState* state);

/**
 * Takes over the unit behind `QUSB-<deviceIndex>` with known read-backs,
 * writing nothing: as AttachSLU, it finds the unit address (stored in
 * unitAddress) and reads the model and each slot's card ID, with no module
 * setting, no register write, no reset and no card initialised; then, when
 * the unit's model and address and every slot's card ID are those of state,
 * it gives a handle that controls the unit as one from InitSLU does, whose
 * read-backs are state's (a unit that another process drove and left, its
 * state recorded with GetUnitState). When the chassis differs the unit is
 * not taken over: SLU_ERR_CHASSIS_CHANGED, and SLUGetLastErrorDetail names
 * the model, address or first slot that differs with what it holds and what
 * state recorded. On any failure, null is stored in unit and the module is
 * closed again: a failed read is returned as it is, SLU_ERR_MODULE_IN_USE as
 * for InitSLU, SLU_ERR_INVALID_ARGUMENT for a null pointer, a size other
 * than sizeof(SLUUnitState), or a value of state outside its field's range
 * (the detail names the field). deviceIndex as for InitSLU.
 * @param[out] unit        the new, controlling handle; null on a failure
 * @param deviceIndex      the module's number N of `QUSB-N`
 * @param[out] unitAddress the unit address 0..7 found
 * @param state            the read-backs to take the unit over with
 * @return SLU_OK, SLU_ERR_CHASSIS_CHANGED, or the failure of the take-over
 */
SLU_API int SLU_CALL ResumeSLU(SLUUnit** unit, int deviceIndex, int* unitAddress, const SLUUnitState* state);

/**
 * Tears the unit down and brings it up again on the same handle; a failed
 * close of the module is reported before anything of the bring-up.
 * SLU_ERR_READ_ONLY on an attached handle.
 * @param unit the unit's handle
 * @return SLU_OK, or the failed close of the module, or the first failure of
 *         the bring-up, as for InitSLU
 */
SLU_API int SLU_CALL ResetSLU(SLUUnit* unit);

/**
 * Tears the unit down and releases the handle, whatever the result. A call
 * in progress on the handle in another thread is waited for first. The
 * module is closed only if the handle holds it open: after an InitSLU or a
 * ResetSLU whose open of the module failed there is nothing to close, and
 * the driver is not called (a closed driver handle is never passed to the
 * driver again, since it may by then belong to another module).
 * @param unit the unit's handle; it is released in every case, and refused
 *             from then on
 * @return SLU_OK, or the code of the failed close of the module
 */
SLU_API int SLU_CALL CloseSLU(SLUUnit* unit);

/** @} */

/* ---- Unit registers and slot information -------------------------------- */

/**
 * @defgroup unit Unit registers and slot information
 * The unit's own registers (model, status, fixture ID, digital input, the
 * outputs and the DACs) and what the slot scan found in each slot.
 *
 * What the read-backs report after a failure. The unit's outputs and DACs
 * are write-only, so their read-backs (GetDigitalOutput, GetOpenDrainOutput,
 * GetDacVoltage) follow the writes that succeeded, and so what the unit holds:
 *  - a failed SetDigitalOutput or SetOpenDrainOutput leaves the read-back at
 *    the last value written with success;
 *  - a SetDacVoltage whose first write (the code's high part) fails changes
 *    nothing; one whose second write (the low part) fails leaves the DAC at
 *    the code of the new high and the old low part, and GetDacVoltage
 *    reports the volts of that code;
 *  - the unit reset of InitSLU and ResetSLU puts both DACs at 0 V the moment
 *    its reset write succeeds, whatever the bring-up does after it; a
 *    bring-up that fails before it (the module's open or settings, the
 *    address probe, the reset pulse itself) leaves the DACs, and their
 *    read-backs, as they were. The outputs keep what they drive through a
 *    reset, and so do their read-backs.
 *
 * The cards' read-backs (the load switches and pin relays) report the state
 * last asked for, even when its write failed; after a bring-up that reports
 * a failure, a card may still hold what it held before (InitSLU).
 * @{
 */

/**
 * Reads the model code and text (at least 36 bytes); 0, or 1 on any failure.
 * @param unit           the unit's handle
 * @param[out] modelCode the model code (30 R1900A, 50 R1900B, 40 R1950)
 * @param[out] modelText at least 36 bytes: the model's text
 * @return SLU_OK (0), or 1 on any failure
 */
SLU_API int SLU_CALL GetSLUInfo(SLUUnit* unit, int* modelCode, char* modelText);

/**
 * Reads bit 0 of the unit's status register (0 or 1).
 * @param unit        the unit's handle
 * @param[out] status bit 0 of the status register, 0 or 1
 * @return SLU_OK, or the code of the failed read
 */
SLU_API int SLU_CALL GetSLUStatus(SLUUnit* unit, int* status);

/**
 * Reads the 8-bit fixture identifier.
 * @param unit           the unit's handle
 * @param[out] fixtureId the fixture identifier, 0..255
 * @return SLU_OK, or the code of the failed read
 */
SLU_API int SLU_CALL GetSLUFixtureID(SLUUnit* unit, int* fixtureId);

/**
 * Reads the 8-bit digital input.
 * @param unit       the unit's handle
 * @param[out] input the digital input, 0..255
 * @return SLU_OK, or the code of the failed read
 */
SLU_API int SLU_CALL GetDigitalInput(SLUUnit* unit, int* input);

/**
 * Drives the digital output with the low 8 bits of value (256 writes 0x00).
 * @param unit  the unit's handle
 * @param value the output byte (its low 8 bits)
 * @return SLU_OK, or the code of the failed write; SLU_ERR_READ_ONLY on an
 *         attached handle
 */
SLU_API int SLU_CALL SetDigitalOutput(SLUUnit* unit, int value);

/**
 * Reports the last digital output written with success (0 on a new handle).
 * @param unit        the unit's handle
 * @param[out] output the last output written with success, 0..255
 * @return SLU_OK; SLU_ERR_READ_ONLY on an attached handle
 */
SLU_API int SLU_CALL GetDigitalOutput(SLUUnit* unit, int* output);

/**
 * Drives the open-drain output with the low 8 bits of value (256 writes 0x00).
 * @param unit  the unit's handle
 * @param value the output byte (its low 8 bits)
 * @return SLU_OK, or the code of the failed write; SLU_ERR_READ_ONLY on an
 *         attached handle
 */
SLU_API int SLU_CALL SetOpenDrainOutput(SLUUnit* unit, int value);

/**
 * Reports the last open-drain output written with success (0 on a new handle).
 * @param unit        the unit's handle
 * @param[out] output the last output written with success, 0..255
 * @return SLU_OK; SLU_ERR_READ_ONLY on an attached handle
 */
SLU_API int SLU_CALL GetOpenDrainOutput(SLUUnit* unit, int* output);

/**
 * Sets DAC 1 or 2 (else SLU_ERR_DAC_CHANNEL) to volts, clamped to -16..+16 V
 * in steps of 1/512 V: 17 V sets 16 V, and +16 V itself is sent as the
 * highest code, 16 - 1/512 V; NaN is SLU_ERR_INVALID_ARGUMENT. The R1950
 * (model 40) has no DACs: SLU_ERR_NOT_SUPPORTED, checked before the channel.
 * @param unit  the unit's handle
 * @param dac   the DAC channel, 1 or 2
 * @param volts the voltage, clamped to -16..+16 V
 * @return SLU_OK, or the code of the refusal or of the failed write;
 *         SLU_ERR_READ_ONLY on an attached handle
 */
SLU_API int SLU_CALL SetDacVoltage(SLUUnit* unit, int dac, double volts);

/**
 * Reports the clamped volts last set on DAC 1 or 2: 0.0 on a new handle and
 * after the unit reset, and after a failure what the DAC holds (see above).
 * @param unit       the unit's handle
 * @param dac        the DAC channel, 1 or 2
 * @param[out] volts the clamped volts last set
 * @return SLU_OK, or the code of the refusal; SLU_ERR_READ_ONLY on an
 *         attached handle
 */
SLU_API int SLU_CALL GetDacVoltage(SLUUnit* unit, int dac, double* volts);

/**
 * Reports the card ID and description (at least 51 bytes) of the card object
 * in slot 1..21; true when the unit answers a read of the slot.
 * @param unit             the unit's handle
 * @param slot             the slot, 1..21
 * @param[out] cardId      the card ID the slot scan read
 * @param[out] description at least 51 bytes: the card's text
 * @return true (non-zero) when the unit answers a read of the slot, false
 *         for a slot outside 1..21 or one whose card could not be read
 */
SLU_API SLU_BOOL SLU_CALL GetSlotCardInfo(SLUUnit* unit, int slot, int* cardId, char* description);

/** The kind of card the slot scan recorded for a slot. */
enum {
    SLU_CARD_KIND_NONE = 0, /**< no card the library knows of */
    SLU_CARD_KIND_LOAD = 1, /**< a load card: the SetLoadCard... functions serve it */
    SLU_CARD_KIND_PIN = 2   /**< a pin matrix card: the ...PinCard... functions serve it */
};

/** The family of a card model. */
enum {
    SLU_FAMILY_NONE = 0,        /**< no card, or one the library does not drive */
    SLU_FAMILY_SINGLE_LOAD = 1, /**< one load per channel: R2401A .. R2404B, W3301A .. W3303 */
    SLU_FAMILY_DUAL_LOAD = 2,   /**< several loads per channel: M5521A, M5522A, M5523A */
    SLU_FAMILY_PIN_MATRIX = 3   /**< relay matrix: R4610A, R4611A, R4620A, R4621A */
};

/** How the channel argument of SetLoadCardSwitch and GetLoadCardSwitch is formed. */
enum {
    SLU_CHANNEL_CODE_PLAIN = 0,   /**< the channel number 1..channels */
    SLU_CHANNEL_CODE_LOAD = 1,    /**< channel * 10 + load, load 1..loadsPerChannel */
    SLU_CHANNEL_CODE_SELECTOR = 2 /**< channel * 10 + digit: digit 0 is the channel's own switch,
                                     digit 1..loadsPerChannel selects that load (the state is
                                     ignored; the read-back of either digit is 1 when load 2 is
                                     selected) */
};

/**
 * What the card in a slot has, from the library's description of its model.
 * Set size to sizeof(SLUCardCapabilities) before the call: the library fills
 * at most size bytes and sets size to the bytes it filled, so that a caller
 * built against a later, longer version of this structure can tell which
 * fields an earlier library left alone. Relay and switch numbers are counted
 * from 1; a count of 0 means the card lacks that group.
 */
typedef struct SLUCardCapabilities {
    int size;                   /**< bytes of the structure: set by the caller, then by the library */
    int kind;                   /**< SLU_CARD_KIND_...: what the slot scan recorded for the slot */
    int family;                 /**< SLU_FAMILY_... */
    int cardId;                 /**< the card ID GetSlotCardInfo reports; 0 without a driven card */
    int channels;               /**< load channels; 0 on a pin matrix card */
    int loadsPerChannel;        /**< loads each channel reaches: 1 on single-load cards */
    int channelCodeRule;        /**< SLU_CHANNEL_CODE_...: the switch functions' channel argument */
    int powerSwitches;          /**< SetLoadCardPowerSwitch takes channels 1..powerSwitches (0: none);
                                   on the M5523A channels 2k-1 and 2k share one switch */
    int currentSense;           /**< 1: SetLoadCardCurrentSense takes channels 0..channels
                                   (M5521A also 129..144, flag bit included); 0: no selector */
    int auxRelays;              /**< aux relays */
    int uutToInstBusRelays;     /**< UUT-to-instrument-bus relays */
    int aBusToRowRelays;        /**< relays between each analog bus 1..4 and the rows */
    int aBusToInstBusRelays;    /**< relays between each analog bus 1..4 and the instrument bus */
    int protectionBypassRelays; /**< protection-bypass relays */
    int dac1Dac2Gnd;            /**< 1: the card has the DAC1, DAC2 and GND relays */
    int settleTicks;            /**< relay settle time the library waits, in 100-ns ticks */
} SLUCardCapabilities;

/**
 * The first version of SLUCardCapabilities, in bytes: the least size taken.
 * It stays this number when later versions add fields.
 */
#define SLU_CARD_CAPABILITIES_V1_SIZE 64

/**
 * Reports what the card in slot 1..21 has. An empty slot, a slot whose card
 * the library does not drive and the unused slots of a Mini unit give 0 with
 * the slot's kind and every other field 0. SLU_ERR_INVALID_ARGUMENT for a
 * null handle or caps, or a size below SLU_CARD_CAPABILITIES_V1_SIZE
 * (nothing is written then); SLU_ERR_SLOT for a slot outside 1..21;
 * SLU_ERR_SLOT_UNUSABLE when the slot's card could not be read at the last
 * scan, with the slot's kind and every other field 0 filled in all the same.
 * Sends nothing to the unit.
 * @param unit          the unit's handle
 * @param slot          the slot, 1..21
 * @param[in,out] caps  its size set by the caller; filled up to that size
 * @return SLU_OK, SLU_ERR_INVALID_ARGUMENT, SLU_ERR_SLOT or SLU_ERR_SLOT_UNUSABLE
 */
SLU_API int SLU_CALL GetSlotCardCapabilities(SLUUnit* unit, int slot, SLUCardCapabilities* caps);

/** @} */

/* ---- Load cards --------------------------------------------------------- */

/**
 * @defgroup load Load cards
 * The load switches, power switches and current sense of the load cards.
 *
 * The channel argument of a single-load card is 1..its channel count (R2401A,
 * R2404B, W3302: 8; R2402A, W3303: 16; R2403A, W3301A: 24). A dual-load card
 * takes a channel code instead, channel * 10 + load (243 is channel 24, load
 * 3); any other code gives SLU_ERR_CHANNEL_CODE:
 *  - M5522A: channels 1..24, loads 1..4: codes 11..14, 21..24, ... 241..244
 *  - M5523A: channels 1..48, loads 1..2: codes 11, 12, 21, 22, ... 481, 482
 *  - M5521A: channels 1..16, digit 0..2: digit 0 is the channel's own switch,
 *    set to the state; digits 1 and 2 move the channel's selector to
 *    load 1 or load 2 whatever the state (SetLoadCardSwitch(u, s, 122,
 *    0) selects load 2 of channel 12); the read-back of digit 1 or 2
 *    is 1 when load 2 is selected, 0 for load 1
 *
 * GetSlotCardCapabilities tells which rule a slot's card follows. The power
 * switches of every load card take plain channels 1..the channel count; on
 * the M5523A channels 2k-1 and 2k share one power switch.
 * @{
 */

/**
 * Turns the load switch of a channel on (state non-zero) or off.
 * @param unit    the unit's handle
 * @param slot    the load card's slot, 1..21
 * @param channel the channel, or a dual-load card's channel code
 * @param state   non-zero: on; 0: off
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int state);

/**
 * Reports the load switch of a channel as last set (1 on, 0 off).
 * @param unit       the unit's handle
 * @param slot       the load card's slot, 1..21
 * @param channel    the channel, or a dual-load card's channel code
 * @param[out] state 1 on, 0 off
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetLoadCardSwitch(SLUUnit* unit, int slot, int channel, int* state);

/**
 * Turns the power switch of a channel on (state non-zero) or off.
 * @param unit    the unit's handle
 * @param slot    the load card's slot, 1..21
 * @param channel the channel, 1..the channel count
 * @param state   non-zero: on; 0: off
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int state);

/**
 * Reports the power switch of a channel as last set (1 on, 0 off).
 * @param unit       the unit's handle
 * @param slot       the load card's slot, 1..21
 * @param channel    the channel, 1..the channel count
 * @param[out] state 1 on, 0 off
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetLoadCardPowerSwitch(SLUUnit* unit, int slot, int channel, int* state);

/**
 * Selects the channel whose current is sensed, 0 (none) ..the channel count;
 * on the M5521A also 129..144, the channel plus 128 with the sense flag bit.
 * @param unit    the unit's handle
 * @param slot    the load card's slot, 1..21
 * @param channel the channel to sense, 0 for none
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetLoadCardCurrentSense(SLUUnit* unit, int slot, int channel);

/**
 * Reports the channel last selected for current sense.
 * @param unit         the unit's handle
 * @param slot         the load card's slot, 1..21
 * @param[out] channel the channel last selected, 0 for none
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetLoadCardCurrentSense(SLUUnit* unit, int slot, int* channel);

/**
 * One switch of a batch: what SetLoadCardSwitch or SetLoadCardPowerSwitch
 * takes after the slot.
 */
typedef struct SLULoadSwitchEntry {
    int channel; /**< 1..channels (power: 1..powerSwitches) of GetSlotCardCapabilities;
                    for the switches of a dual-load card its channel code */
    int state;   /**< non-zero: on */
} SLULoadSwitchEntry;

/**
 * Sets many load switches (SetLoadCardSwitches) or power switches
 * (SetLoadCardPowerSwitches) of the card in a slot with one settle wait
 * instead of one per switch. entries holds count entries, each one switch
 * with the channel and state that SetLoadCardSwitch / SetLoadCardPowerSwitch
 * take; of two entries for the same switch the later wins (on the M5523A,
 * power channels 2k-1 and 2k are one switch).
 *
 * Every entry is checked before anything is sent, with the codes the
 * one-switch function gives: SLU_ERR_SLOT, SLU_ERR_NOT_SUPPORTED (another
 * kind of card, or no power switches), SLU_ERR_SLOT_UNUSABLE,
 * SLU_ERR_PLACEHOLDER, then the first refused entry's SLU_ERR_RANGE or
 * SLU_ERR_CHANNEL_CODE. A refused call writes nothing and waits nothing.
 * Otherwise the states go into the card's shadows, each register byte whose
 * value changes is written once, in register order, and the card's settle
 * time is waited once after the last write. A switch already in its state
 * costs nothing: when no byte changes (count 0 included), nothing is written
 * and there is no wait.
 *
 * writes, when not null, receives on every return the number of register
 * writes that succeeded (0 when the call is refused). A failed write ends
 * the call with its code: the registers before it are written, the failed
 * register's read-backs report the requested states (as after a failed
 * SetLoadCardSwitch) and the later registers keep their earlier states, on
 * the card and in the read-backs. A register whose write failed counts as
 * changed until a write of it succeeds, so that the same call made again
 * sends what the card missed. The settle wait follows a failed write too.
 *
 * Two cards keep the wait order of their one-switch function:
 *  - W3302: the wait comes before each write (its 8 switches are one
 *    register: one wait, then one write);
 *  - M5521A: the wait follows only when every write succeeded: a failed
 *    write ends the call without it. Its channel switches (code
 *    digit 0) and load selectors (digits 1 and 2) may share a batch.
 *
 * SLU_ERR_INVALID_ARGUMENT for count < 0 or null entries with count > 0;
 * SLU_ERR_READ_ONLY on an attached handle, before the other checks.
 * @param unit        the unit's handle
 * @param slot        the load card's slot, 1..21
 * @param entries     count switches, each as SetLoadCardSwitch takes it
 * @param count       the number of entries, 0 or more
 * @param[out] writes when not null, the register writes that succeeded
 * @return SLU_OK, the first refusal, or the code of the failed write
 */
SLU_API int SLU_CALL SetLoadCardSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count, int* writes);
/**
 * Sets many power switches of the card in a slot with one settle wait, as
 * SetLoadCardSwitches sets load switches; each entry as
 * SetLoadCardPowerSwitch takes it.
 * @param unit        the unit's handle
 * @param slot        the load card's slot, 1..21
 * @param entries     count switches, each as SetLoadCardPowerSwitch takes it
 * @param count       the number of entries, 0 or more
 * @param[out] writes when not null, the register writes that succeeded
 * @return SLU_OK, the first refusal, or the code of the failed write
 */
SLU_API int SLU_CALL SetLoadCardPowerSwitches(SLUUnit* unit, int slot, const SLULoadSwitchEntry* entries, int count, int* writes);

/** @} */

/* ---- Pin matrix cards --------------------------------------------------- */

/**
 * @defgroup pin Pin matrix cards
 * The relays of the pin matrix cards.
 *
 * slot 1..21; relay 1..the card's count for its group (aux and bus-to-row:
 * the pin count, 40 on the R4610A, 64 on the R4611A, 32 on the R4620A and
 * R4621A; UUT- and bus-to-instrument-bus: 24 on the R4610A, 16 on the
 * R4620A, none on the others); bus 1..4 (outside: SLU_ERR_BUS). The unsigned
 * arguments take a negative number as a large one: out of range.
 * @{
 */

/**
 * Opens every relay of the card (control register 2 set to 0x20).
 * @param unit the unit's handle
 * @param slot the pin matrix card's slot, 1..21
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL PinCardOpenAllRelay(SLUUnit* unit, unsigned int slot);
/**
 * Closes (nonzero) or opens (0) the DAC1, DAC2 and GND relays; R4610A and R4620A only.
 * @param unit the unit's handle
 * @param slot the pin matrix card's slot, 1..21
 * @param dac1 non-zero closes the DAC1 relay, 0 opens it
 * @param dac2 non-zero closes the DAC2 relay, 0 opens it
 * @param gnd  non-zero closes the GND relay, 0 opens it
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd);
/**
 * Reads the DAC1, DAC2 and GND relay states from the card (1 closed, 0 open).
 * @param unit      the unit's handle
 * @param slot      the pin matrix card's slot, 1..21
 * @param[out] dac1 the DAC1 relay: 1 closed, 0 open
 * @param[out] dac2 the DAC2 relay: 1 closed, 0 open
 * @param[out] gnd  the GND relay: 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal or of the failed read
 */
SLU_API int SLU_CALL GetPinCardDac1Dac2GndRelay(SLUUnit* unit, unsigned int slot, SLU_BOOL* dac1, SLU_BOOL* dac2, SLU_BOOL* gnd);
/**
 * Sets protection-bypass relays 1 to 4 in turn; returns the first failure of the four.
 * @param unit   the unit's handle
 * @param slot   the pin matrix card's slot, 1..21
 * @param relay1 non-zero closes relay 1, 0 opens it
 * @param relay2 non-zero closes relay 2, 0 opens it
 * @param relay3 non-zero closes relay 3, 0 opens it
 * @param relay4 non-zero closes relay 4, 0 opens it
 * @return SLU_OK, or the first failure of the four
 */
SLU_API int SLU_CALL SetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int relay1, int relay2, int relay3, int relay4);
/**
 * Reports protection-bypass relays 1 to 4 as last set (1 closed, 0 open).
 * @param unit        the unit's handle
 * @param slot        the pin matrix card's slot, 1..21
 * @param[out] relay1 relay 1: 1 closed, 0 open
 * @param[out] relay2 relay 2: 1 closed, 0 open
 * @param[out] relay3 relay 3: 1 closed, 0 open
 * @param[out] relay4 relay 4: 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetPinCardProtectionBypassRelay(SLUUnit* unit, unsigned int slot, int* relay1, int* relay2, int* relay3, int* relay4);
/**
 * Closes (nonzero) or opens (0) aux relay 1..pin count.
 * @param unit  the unit's handle
 * @param slot  the pin matrix card's slot, 1..21
 * @param relay the relay, 1..the pin count
 * @param close non-zero closes, 0 opens
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close);
/**
 * Reports aux relay 1..pin count as last set.
 * @param unit       the unit's handle
 * @param slot       the pin matrix card's slot, 1..21
 * @param relay      the relay, 1..the pin count
 * @param[out] state 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetPinCardAuxRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state);
/**
 * Closes or opens a UUT-to-instrument-bus relay; R4610A (1..24) and R4620A (1..16) only.
 * @param unit  the unit's handle
 * @param slot  the pin matrix card's slot, 1..21
 * @param relay the relay, 1..24 (R4610A) or 1..16 (R4620A)
 * @param close non-zero closes, 0 opens
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int close);
/**
 * Reports a UUT-to-instrument-bus relay as last set.
 * @param unit       the unit's handle
 * @param slot       the pin matrix card's slot, 1..21
 * @param relay      the relay, as for SetPinCardUutToInstBusRelay
 * @param[out] state 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetPinCardUutToInstBusRelay(SLUUnit* unit, unsigned int slot, unsigned int relay, int* state);
/**
 * Closes or opens relay 1..pin count between analog bus 1..4 and the rows.
 * @param unit  the unit's handle
 * @param slot  the pin matrix card's slot, 1..21
 * @param bus   the analog bus, 1..4
 * @param relay the relay (the row), 1..the pin count
 * @param close non-zero closes, 0 opens
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int close);
/**
 * Reports an analog-bus-to-row relay as last set.
 * @param unit       the unit's handle
 * @param slot       the pin matrix card's slot, 1..21
 * @param bus        the analog bus, 1..4
 * @param relay      the relay (the row), 1..the pin count
 * @param[out] state 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetPinCardABusToRowRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int* state);
/**
 * Closes or opens a relay between analog bus 1..4 and the instrument bus; R4610A and R4620A only.
 * @param unit  the unit's handle
 * @param slot  the pin matrix card's slot, 1..21
 * @param bus   the analog bus, 1..4
 * @param relay the relay, 1..24 (R4610A) or 1..16 (R4620A)
 * @param close non-zero closes, 0 opens
 * @return SLU_OK, or the code of the refusal or of the failed write
 */
SLU_API int SLU_CALL SetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int close);
/**
 * Reports an analog-bus-to-instrument-bus relay as last set.
 * @param unit       the unit's handle
 * @param slot       the pin matrix card's slot, 1..21
 * @param bus        the analog bus, 1..4
 * @param relay      the relay, as for SetPinCardABusToInstrumentBusRelay
 * @param[out] state 1 closed, 0 open
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL GetPinCardABusToInstrumentBusRelay(SLUUnit* unit, unsigned int slot, unsigned int bus, unsigned int relay, int* state);

/**
 * The relay groups of SetPinCardRelays, named after the functions that set
 * one relay of the group.
 */
enum {
    SLU_PIN_GROUP_AUX = 1,                /**< SetPinCardAuxRelay */
    SLU_PIN_GROUP_UUT_TO_INST_BUS = 2,    /**< SetPinCardUutToInstBusRelay */
    SLU_PIN_GROUP_ABUS_TO_ROW = 3,        /**< SetPinCardABusToRowRelay */
    SLU_PIN_GROUP_ABUS_TO_INST_BUS = 4,   /**< SetPinCardABusToInstrumentBusRelay */
    SLU_PIN_GROUP_PROTECTION_BYPASS = 5   /**< SetPinCardProtectionBypassRelay: relays 1..4 */
};

/** One relay of a batch. */
typedef struct SLUPinRelayEntry {
    int group;          /**< SLU_PIN_GROUP_... */
    unsigned int bus;   /**< analog bus 1..4 of the two ABUS groups; not read for the others */
    unsigned int relay; /**< 1..the group's relay count (GetSlotCardCapabilities) */
    int close;          /**< non-zero closes, 0 opens */
} SLUPinRelayEntry;

/**
 * Sets many relays of the pin matrix card in a slot, across its groups, with
 * one settle wait instead of one per relay; of two entries for the same
 * relay the later wins. Every entry is checked before anything is sent, in
 * the order of the one-relay functions: SLU_ERR_SLOT; then for each entry
 * SLU_ERR_INVALID_ARGUMENT for a group that is none of SLU_PIN_GROUP_... and
 * SLU_ERR_BUS for an ABUS group's bus outside 1..4 (before the card kind, as
 * the one-relay setters check it); SLU_ERR_NOT_SUPPORTED for a slot without
 * a pin matrix card, SLU_ERR_SLOT_UNUSABLE; then for each entry SLU_ERR_NOT_SUPPORTED for a group
 * the model lacks (the instrument-bus groups on the R4611A and R4621A) and
 * SLU_ERR_RANGE for a relay outside the group. The first refusal decides;
 * nothing is then written or waited. Otherwise, and for writes and failed
 * writes, as SetLoadCardSwitches: each changed register byte written once in
 * register order (register 4, the protection bypass relays, first), one
 * settle wait after the last write, none when nothing changed, the writes
 * that succeeded in writes, the settle wait after a failed write too.
 * SLU_ERR_INVALID_ARGUMENT for count < 0 or null entries with count > 0;
 * SLU_ERR_READ_ONLY on an attached handle, before the other checks.
 * @param unit        the unit's handle
 * @param slot        the pin matrix card's slot, 1..21
 * @param entries     count relays, each with its group
 * @param count       the number of entries, 0 or more
 * @param[out] writes when not null, the register writes that succeeded
 * @return SLU_OK, the first refusal, or the code of the failed write
 */
SLU_API int SLU_CALL SetPinCardRelays(SLUUnit* unit, unsigned int slot, const SLUPinRelayEntry* entries, int count, int* writes);

/** @} */

/* ---- The unit and its banks --------------------------------------------- */

/**
 * @defgroup banks The unit and its banks
 * What the unit has, and the banks of switches and relays of every card,
 * by the names that the library, its tool and its Python package share.
 * @{
 */

/** Size of the names below (SLUUnitCapabilities::model, SLUBankInfo::name), terminator included. */
#define SLU_NAME_SIZE 24
/** Size of the texts below (SLUUnitCapabilities::modelText and SLUUnitCapabilities::status), terminator included. */
#define SLU_TEXT_SIZE 64

/**
 * What the unit has, from its bring-up (nothing is sent). Set size to
 * sizeof(SLUUnitCapabilities) first: the library fills at most size bytes
 * and sets size to the bytes it filled, as GetSlotCardCapabilities does.
 */
typedef struct SLUUnitCapabilities {
    int size;                      /**< set by the caller, then by the library */
    int modelCode;                 /**< the model code the bring-up read; -1 before one was read */
    char model[SLU_NAME_SIZE];     /**< "R1900A", "R1900B", "R1950"; "" for a code the library does not know */
    char modelText[SLU_TEXT_SIZE]; /**< the text GetSLUInfo gives */
    int slots;                     /**< card slots, 1..slots: 21, or 6 on the R1950 */
    int dacs;                      /**< DAC channels (SetDacVoltage): 2, or 0 on the R1950 */
    char status[SLU_TEXT_SIZE];    /**< what GetSLUStatus reports */
} SLUUnitCapabilities;

/** The first version of SLUUnitCapabilities, in bytes: the least size taken. */
#define SLU_UNIT_CAPABILITIES_V1_SIZE 168

/**
 * Reports what the unit has. SLU_ERR_INVALID_ARGUMENT for a null handle or
 * caps, or a size below the first version's; works on an attached handle.
 * @param unit         the unit's handle
 * @param[in,out] caps its size set by the caller; filled up to that size
 * @return SLU_OK or SLU_ERR_INVALID_ARGUMENT
 */
SLU_API int SLU_CALL GetUnitCapabilities(SLUUnit* unit, SLUUnitCapabilities* caps);

/**
 * The kinds of bank. A bank is a run of switches or relays of one kind on a
 * card: its elements are numbered from 1, and element n is bit
 * (n - 1 + bitOffset) mod 8 of register firstRegister + (n - 1 + bitOffset)
 * div 8 (SLUBankInfo).
 */
enum {
    SLU_BANK_LOAD_SWITCH = 1,       /**< "switch": the load switches (SetLoadCardSwitch) */
    SLU_BANK_LOAD_SELECTOR = 2,     /**< "selector": M5521A, a set bit selects load 2 of the channel */
    SLU_BANK_POWER_SWITCH = 3,      /**< "power": the power switches (SetLoadCardPowerSwitch) */
    SLU_BANK_AUX = 4,               /**< "aux": SetPinCardAuxRelay */
    SLU_BANK_UUT_TO_INST_BUS = 5,   /**< "uut-instbus": SetPinCardUutToInstBusRelay */
    SLU_BANK_ABUS_TO_ROW = 6,       /**< "abus1-row" .. "abus4-row": SetPinCardABusToRowRelay */
    SLU_BANK_ABUS_TO_INST_BUS = 7,  /**< "abus1-instbus" .. "abus4-instbus": SetPinCardABusToInstrumentBusRelay */
    SLU_BANK_PROTECTION_BYPASS = 8  /**< "bypass": SetPinCardProtectionBypassRelay, relays 1..4 */
};

/** Where a bank's settle wait falls around its register writes. */
enum {
    SLU_SETTLE_AFTER_WRITE = 0,   /**< after the writes, also after a failed one */
    SLU_SETTLE_BEFORE_WRITE = 1,  /**< before each write (the W3302's load switches) */
    SLU_SETTLE_AFTER_SUCCESS = 2  /**< after the writes, only when all succeeded (the M5521A's switches) */
};

/**
 * One bank of a card. Names are stable and the same everywhere the library,
 * its tool and its Python package speak of banks.
 */
typedef struct SLUBankInfo {
    int size;                   /**< bytes of the structure: see GetSlotBanks */
    char name[SLU_NAME_SIZE];   /**< "switch", "power", "aux", "abus2-row", ... */
    int kind;                   /**< SLU_BANK_... */
    int bus;                    /**< analog bus 1..4 of the ABUS banks; 0 for the others */
    int elements;               /**< numbered 1..elements */
    char element[SLU_NAME_SIZE];/**< what one element is: "channel", "load" (of a dual-load
                                   card: load L of channel C is element (C - 1) * loads + L), "pair"
                                   (the M5523A's power switch of channels 2k-1 and 2k), "relay" */
    int firstRegister;          /**< register of elements 1..8 (from bitOffset) */
    int bitOffset;              /**< 0, or 4 where the bank starts in a register's upper nibble */
    int settleTicks;            /**< the wait after (or before) its writes, in 100-ns ticks */
    int settleRule;             /**< SLU_SETTLE_... */
} SLUBankInfo;

/** The first version of SLUBankInfo, in bytes: the least size taken. */
#define SLU_BANK_INFO_V1_SIZE 80

/**
 * Lists the banks of the card in slot 1..21 into banks[0..capacity-1], in a
 * fixed order per model, and stores their number in count (even when it is
 * more than capacity; banks may then be null with capacity 0). Set
 * banks[0].size to sizeof(SLUBankInfo) first: every entry is that many bytes
 * apart, the library fills at most that many bytes of each and sets each
 * size to the bytes it filled. A slot without a card the library drives has
 * no banks (0); SLU_ERR_SLOT outside 1..21; SLU_ERR_SLOT_UNUSABLE for a slot
 * whose card could not be read at the last scan; SLU_ERR_INVALID_ARGUMENT
 * for a null handle or count, capacity < 0, or capacity > 0 with a null
 * banks or a size below the first version's. Sends nothing; works on an
 * attached handle.
 * @param unit          the unit's handle
 * @param slot          the slot, 1..21
 * @param[in,out] banks capacity entries, banks[0].size set by the caller
 * @param capacity      the entries banks holds, 0 or more
 * @param[out] count    the card's number of banks
 * @return SLU_OK, SLU_ERR_SLOT, SLU_ERR_SLOT_UNUSABLE or SLU_ERR_INVALID_ARGUMENT
 */
SLU_API int SLU_CALL GetSlotBanks(SLUUnit* unit, int slot, SLUBankInfo* banks, int capacity, int* count);

/**
 * The index (from 0, as GetSlotBanks lists them) of the bank called name on
 * the card in a slot. SLU_ERR_NOT_SUPPORTED when the card has no such bank
 * (SLUGetLastErrorDetail names the banks it has).
 * @param unit      the unit's handle
 * @param slot      the slot, 1..21
 * @param name      the bank's name: "switch", "abus2-row", ...
 * @param[out] bank its index in the card's list, from 0
 * @return SLU_OK, SLU_ERR_NOT_SUPPORTED, or the slot's refusal as for GetSlotBanks
 */
SLU_API int SLU_CALL FindSlotBank(SLUUnit* unit, int slot, const char* name, int* bank);

/** One element of a bank of a slot's card. */
typedef struct SLUBankEntry {
    int slot;    /**< 1..21 */
    int bank;    /**< index of the bank in the slot's list (FindSlotBank) */
    int element; /**< 1..the bank's elements */
    int state;   /**< SetBankElements: non-zero on or closed; GetBankElements: 1 or 0 */
} SLUBankEntry;

/**
 * Sets any elements of any banks, across cards, in one call. Every entry is
 * checked first (SLU_ERR_SLOT, SLU_ERR_NOT_SUPPORTED for a slot without a
 * card the library drives or a bank index it lacks, SLU_ERR_SLOT_UNUSABLE,
 * SLU_ERR_RANGE for an element outside the bank); the first refusal decides
 * and nothing is sent. Of two entries for one element the later wins. Then
 * the cards are written in slot order, each changed register byte once in
 * register order, and the cards settle side by side: one wait after the last
 * write, for the longest settle time of the cards written, none when nothing
 * changed; a bank whose wait comes before its write (SLU_SETTLE_BEFORE_WRITE)
 * keeps it there, and an SLU_SETTLE_AFTER_SUCCESS bank's wait counts only
 * when its card's writes all succeeded. The first failed write ends the
 * writes (its wait is still taken as the rules say); writes receives the
 * writes that succeeded, on every return. SLU_ERR_INVALID_ARGUMENT for
 * count < 0 or null entries with count > 0; SLU_ERR_READ_ONLY on an attached
 * handle. The read-backs of the one-element functions follow.
 * @param unit        the unit's handle
 * @param entries     count elements with their states
 * @param count       the number of entries, 0 or more
 * @param[out] writes the register writes that succeeded
 * @return SLU_OK, the first refusal, or the code of the failed write
 */
SLU_API int SLU_CALL SetBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count, int* writes);

/**
 * Checks entries as SetBankElements does, sending nothing and changing
 * nothing: SLU_OK, or the code and the detail sentence (SLUGetLastErrorDetail)
 * of the first entry SetBankElements would refuse. Works on an attached
 * handle too, so that a list can be checked before a unit is taken over.
 * @param unit the unit handle
 * @param entries the elements to check
 * @param count the number of entries
 * @return SLU_OK, or the code SetBankElements would give for the first refused entry
 */
SLU_API int SLU_CALL CheckBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count);

/**
 * Reports each entry's element as last set (the shadows; nothing is sent),
 * writing entries[i].state; checked as SetBankElements, nothing written on a
 * refusal. SLU_ERR_READ_ONLY on an attached handle.
 * @param unit             the unit's handle
 * @param[in,out] entries  count elements; each state is written
 * @param count            the number of entries, 0 or more
 * @return SLU_OK, or the first refusal as for SetBankElements
 */
SLU_API int SLU_CALL GetBankElements(SLUUnit* unit, SLUBankEntry* entries, int count);

/** @} */

/* ---- Backend, trace and error texts ------------------------------------- */

/**
 * @defgroup backend Backend, trace and error texts
 * The USB driver the library talks through, the trace of its traffic, and
 * what a result code means.
 *
 * The simulated chassis's own functions (its hardware view and its driver
 * failures) are declared in slu/slu_sim.h.
 * @{
 */

/**
 * Chooses the driver backend of the process:
 *  - `"sim"`: a simulated chassis: an R1900A unit (model 30) at
 *    unit address 0 as module QUSB-0, with card IDs 1, 2,
 *    3, 4, 5, 6, 7, 10, 11, 24, 25, 32, 67, 71 in slots
 *    1..14 and slots 15..21 empty
 *  - `"sim:UNIT[;UNIT...]"`: one simulated module per UNIT (QUSB-0, QUSB-1, ...),
 *    each `MODEL[@ADDRESS][,SLOT=CARD]...`: MODEL a model
 *    code 0..255 or R1900A, R1900B, R1950; ADDRESS 0..7
 *    (default 0); SLOT 1..21; CARD a card ID 0..255 or a
 *    model name such as R2401A (any case), e.g.
 *    `"sim:R1950@2,1=R2401A,3=R4620A"`
 *  - `"sim:file=PATH"`, `"sim:file=PATH;UNIT[;UNIT...]"`: the simulated
 *    hardware kept in the file PATH (up to the first ';'), so that it
 *    outlives the process and every process that names the file drives the
 *    same chassis; a new or empty file is given the units (or the default
 *    chassis) at power-on, a file that holds a chassis keeps it as it stands
 *    whatever units are given. A file that cannot be opened or holds
 *    something else: SLU_ERR_INVALID_ARGUMENT, and SLUGetBackendInfo says why
 *  - `"quickusb"`: the vendor's driver library, by its usual name
 *  - `"quickusb:PATH"`: the vendor's driver library at PATH
 *
 * Choosing "sim..." again while no unit handle exists starts a fresh chassis
 * (one kept in a file goes on from what the file holds).
 * Without a call, the environment variable SLU_BACKEND is read once, at the
 * first call that needs a backend; without either, "quickusb". Returns
 * SLU_ERR_INVALID_ARGUMENT for null or a string that does not parse (the
 * backend in use stays, and SLUGetBackendInfo says what is wrong and where).
 * While any unit handle exists (until its CloseSLU) the backend stays: the
 * same string as the one in use (from SLUSetBackend, SLU_BACKEND or the
 * default "quickusb") returns SLU_OK and changes nothing (a simulated chassis
 * is not started afresh, its units stay open), any other string
 * SLU_ERR_BACKEND_IN_USE.
 * @param backend the backend string, as above
 * @return SLU_OK, SLU_ERR_INVALID_ARGUMENT or SLU_ERR_BACKEND_IN_USE
 */
SLU_API int SLU_CALL SLUSetBackend(const char* backend);

/**
 * Describes the backend in use in text (for the simulator its modules and
 * what each slot holds) and the trace target; after a failed SLUSetBackend it
 * first says what was wrong and at which character. Always NUL-terminated,
 * cut to size bytes. SLU_ERR_INVALID_ARGUMENT for null text or size < 1.
 * @param[out] text size bytes for the description
 * @param size      the bytes text holds, 1 or more
 * @return SLU_OK or SLU_ERR_INVALID_ARGUMENT
 */
SLU_API int SLU_CALL SLUGetBackendInfo(char* text, int size);

/**
 * A short English text for a result code: a constant string, never null,
 * that the caller may keep. Every positive code (one of the USB driver's,
 * passed up unchanged) has one text saying so; so has every negative code
 * that is no result code of this library.
 * @param code any result code
 * @return the code's text, a constant string
 */
SLU_API const char* SLU_CALL SLUErrorText(int code);

/**
 * After a call of this thread that failed, a sentence saying what was wrong
 * in the card's terms ("channel 9: the R2401A in slot 1 has channels 1..8";
 * "slot 8 holds the R4620A, a pin matrix card, not a load card"); the
 * code's text (SLUErrorText) when the library has nothing to add, and ""
 * after a call that succeeded. Every function of this header but this one,
 * SLUErrorText, SLUErrorName and SLUVersion sets it. NUL-terminated, cut to
 * size bytes; SLU_ERR_INVALID_ARGUMENT for null text or size < 1.
 * @param[out] text size bytes for the sentence
 * @param size      the bytes text holds, 1 or more
 * @return SLU_OK or SLU_ERR_INVALID_ARGUMENT
 */
SLU_API int SLU_CALL SLUGetLastErrorDetail(char* text, int size);

/**
 * The name of a result code's constant in this header ("SLU_ERR_RANGE"): a
 * constant string, never null. "QUICKUSB_ERROR" for every positive code,
 * "SLU_ERR_UNKNOWN" for a negative code that is no result code.
 * @param code any result code
 * @return the name, a constant string
 */
SLU_API const char* SLU_CALL SLUErrorName(int code);

/**
 * Traces every driver call and every settle wait, one decoded line each: time
 * since the first line, read or write, the module and unit address, slot,
 * register, value, the 8 frame bytes, and the wait in milliseconds. target:
 * null or "" off, "stderr", "stdout", or a file path opened for append. Without
 * a call, the environment variable SLU_TRACE is read once, as SLU_BACKEND is;
 * one that cannot be opened is said in one line on stderr. Unit handles opened
 * before are traced too. SLU_ERR_INVALID_ARGUMENT when the file cannot be
 * opened; the trace then stays as it was. The trace installs no signal
 * handler, no atexit and no pthread_atfork hook, and no line makes a call
 * wait (README: Tracing). A regular file is written through a shared mapping
 * of it: each line is in the file once made, however the process ends (a
 * kill or a crash too). The file is taken ahead in blocks of NUL bytes and cut
 * to its lines by the next SLUSetTrace and when the process ends through exit
 * or a return from main; after a process that died otherwise, a reader strips
 * the NUL bytes. Several processes may trace into one file. "stderr" and
 * "stdout" get each call's lines when the call returns, written as the
 * program's own output is. On POSIX a target that is no regular file never
 * makes a call wait: a FIFO that no process has open for reading cannot be
 * opened (SLU_ERR_INVALID_ARGUMENT; as SLU_TRACE, the line on stderr says so),
 * and of a FIFO, terminal or device that is full, what does not fit in the
 * batch either is dropped a line at a time, as are the lines for a FIFO whose
 * reader has gone (no SIGPIPE is raised); SLUGetBackendInfo counts them.
 * @param target null or "" (off), "stderr", "stdout", or a file path
 * @return SLU_OK, or SLU_ERR_INVALID_ARGUMENT when the file cannot be opened
 */
SLU_API int SLU_CALL SLUSetTrace(const char* target);

/** @} */

/* ---- Version ------------------------------------------------------------ */

/**
 * The library's version, "major.minor.patch"; a static text, never null.
 * Compare its major and minor with SLU_VERSION_MAJOR and SLU_VERSION_MINOR of
 * the header a program was built with.
 * @return the version, a static text
 */
SLU_API const char* SLU_CALL SLUVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* SLU_SLU_H */
