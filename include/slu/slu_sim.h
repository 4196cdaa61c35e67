/**
 * @file
 * libslu: the built-in simulated chassis, seen from the hardware's side.
 *
 * The simulator is chosen with SLUSetBackend("sim...") (slu/slu.h); these
 * functions read and set what its simulated hardware holds and make its
 * driver calls fail, for tests and demonstrations. They are exported by the
 * same library as the functions of slu/slu.h.
 */
#ifndef SLU_SLU_SIM_H
#define SLU_SLU_SIM_H

#include "slu/slu.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup sim The simulated chassis
 * The simulated chassis, seen from the hardware's side. Each of these answers
 * SLU_ERR_NOT_SIMULATED when the simulator is not the backend in use,
 * SLU_ERR_NO_MODULE for a module index that does not exist, SLU_ERR_SLOT for
 * a slot outside 0..21 and SLU_ERR_INVALID_ARGUMENT for other bad arguments.
 * Modules are counted from 0 (QUSB-0); slot 0 is the unit itself.
 * @{
 */

/**
 * Reads a register as the simulated hardware holds it, without any driver
 * call: a card's relay and switch registers as the card holds them, the
 * unit's outputs and DAC codes. An empty slot reads 0xFF.
 * @param module     the simulated module, from 0
 * @param slot       0 (the unit) or 1..21 (a card)
 * @param reg        the register, 0..255
 * @param[out] value the register's byte, 0..255
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimGetRegister(int module, int slot, int reg, int* value);

/**
 * Sets a register as the hardware would hold it: the unit's inputs (register
 * 2 status, 3 fixture ID, 4 digital input), a card's ready bits (register 1)
 * or status registers. Writing a card ID to register 0 of a slot puts a card
 * of that ID there at its power-on state, 0xFF takes the card out; the other
 * registers of an empty slot give SLU_ERR_NOT_SUPPORTED. value 0..255.
 * @param module the simulated module, from 0
 * @param slot   0 (the unit) or 1..21 (a card)
 * @param reg    the register, 0..255
 * @param value  the byte the hardware holds from now on, 0..255
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimSetRegister(int module, int slot, int reg, int value);

/**
 * The hardware view as text, NUL-terminated and cut to size bytes.
 * module -1: every module with its model, unit address and what each slot
 * holds (slot is ignored); slot -1: one module, with its module settings;
 * slot 0: the unit's registers; slot 1..21: the card's registers by bank,
 * with the relays closed or switches on.
 * @param module    the simulated module, from 0, or -1 for every module
 * @param slot      -1 (the module), 0 (the unit) or 1..21 (a card)
 * @param[out] text size bytes for the view
 * @param size      the bytes text holds
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimDescribe(int module, int slot, char* text, int size);

/**
 * Makes chosen driver calls of the simulated modules fail with a chosen
 * last-error code (0 included). call: "find", "open", "close", "setting",
 * "write" (every frame sent, register reads included) or "read" (a reply).
 * For "write" and "read", slot and reg (-1: any) pick just the frames for
 * that slot and register; for the others both must be -1. The first after
 * matching calls succeed, then times of them fail (-1: every one from then
 * on). Rules add up; the first that matches and has failures left decides.
 * @param call  the driver call: "find", "open", "close", "setting", "write" or "read"
 * @param slot  the frames' slot, -1 for any
 * @param reg   the frames' register, -1 for any
 * @param code  the last-error code the failed calls leave, 0 included
 * @param after the matching calls that succeed first
 * @param times the matching calls that fail then, -1 for every one
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimFailCall(const char* call, int slot, int reg, int code, int after, int times);

/**
 * Makes chosen reads of the simulated modules succeed with a reply of only
 * length bytes (0..7): one under 4 bytes lacks the register's value, which
 * the library reports as SLU_ERR_SHORT_REPLY. slot, reg, after and times as
 * for SLUSimFailCall's "read"; the rules add up with its rules, and a read
 * that such a rule fails is not shortened.
 * @param slot   the reads' slot, -1 for any
 * @param reg    the reads' register, -1 for any
 * @param length the bytes of the reply, 0..7
 * @param after  the matching reads that are whole first
 * @param times  the matching reads cut short then, -1 for every one
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimShortReply(int slot, int reg, int length, int after, int times);

/**
 * Removes every rule of SLUSimFailCall and SLUSimShortReply.
 * @return SLU_OK, or SLU_ERR_NOT_SIMULATED
 */
SLU_API int SLU_CALL SLUSimClearFailures(void);

/** The most elements a bank of SLUSimBank holds. */
#define SLU_SIM_BANK_MAX_ELEMENTS 128

/**
 * One bank of switches or relays of a simulated card, as the hardware holds
 * it. Element n is bit (n - 1 + bitOffset) mod 8 of register
 * firstRegister + (n - 1 + bitOffset) div 8, as in SLUBankInfo.
 */
typedef struct SLUSimBank {
    int size;                 /**< bytes of the structure: see SLUSimGetBanks */
    char name[SLU_NAME_SIZE]; /**< the library's bank name (GetSlotBanks): "switch", "abus2-row", ... */
    int elements;             /**< numbered 1..elements */
    int firstRegister;        /**< register of elements 1..8 (from bitOffset) */
    int bitOffset;            /**< 0, or 4 where the bank starts in a register's upper nibble */
    unsigned char state[SLU_SIM_BANK_MAX_ELEMENTS]; /**< state[n - 1]: 1 when element n is on or
                                                       closed in the hardware, else 0; 0 past elements */
} SLUSimBank;

/** The first version of SLUSimBank, in bytes: the least size taken. */
#define SLU_SIM_BANK_V1_SIZE 168

/**
 * Lists the banks of switches and relays of the simulated card in slot
 * 1..21 of a module into banks[0..capacity-1], in register order, with the
 * state of every element as the card holds it, and stores their number in
 * count (even when it is more than capacity; banks may then be null with
 * capacity 0). Set banks[0].size to sizeof(SLUSimBank) first: every entry is
 * that many bytes apart, the library fills at most that many bytes of each
 * and sets each size to the bytes it filled, as GetSlotBanks does. The names,
 * elements, first registers and bit offsets are those of the library's banks
 * of the same model (GetSlotBanks), which may list them in another order;
 * the R4610A and R4611A also have "upper-nibble", four relays in bits 4-7 of
 * register 4 that the library keeps no bank of. The value registers (current
 * sense, status, control with GND, DAC1, DAC2) are not banks: read them with
 * SLUSimGetRegister. An empty slot, a slot the unit lacks and a card ID of no
 * simulated model have no banks (0). SLU_ERR_SLOT outside 1..21;
 * SLU_ERR_INVALID_ARGUMENT for a null count, capacity < 0, or capacity > 0
 * with a null banks or a size below the first version's.
 * @param module        the simulated module, from 0
 * @param slot          the slot, 1..21
 * @param[in,out] banks capacity entries, banks[0].size set by the caller
 * @param capacity      the entries banks holds, 0 or more
 * @param[out] count    the card's number of banks
 * @return SLU_OK, or the code of the refusal
 */
SLU_API int SLU_CALL SLUSimGetBanks(int module, int slot, SLUSimBank* banks, int capacity, int* count);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* SLU_SLU_SIM_H */
