/* A stand-in for the vendor's QuickUSB driver library, built for the tests:
 * it exports the seven calls under their names and answers like a small
 * chassis of its own, so that the run-time loader and the whole library can
 * be driven through the dynamic path without the hardware.
 *
 * The chassis: one module "QUSB-0"; behind it a unit of model 30 at unit
 * address 0 with these cards (card ID in register 0 of the slot):
 *   slot 3: 1 (8-channel single-load card)
 *   slot 5: 66 (pin matrix card)
 *   slot 9: 5 (dual-load card)
 * Registers keep what is written; the other registers of the unit and of a
 * card start at 0. Empty slots and other unit addresses read 0xFF and drop
 * writes, as nothing answering does.
 *
 * Failures, chosen through the environment at the time of each call:
 *   QUSB_STANDIN_FAIL       name of the call to fail: find, open, close,
 *                           setting, write, read
 *   QUSB_STANDIN_FAIL_CODE  the last-error code it leaves (decimal; default 1)
 *   QUSB_STANDIN_FAIL_REGISTER  SLOT:REG (decimal): with the call "write",
 *                           only the register writes of that slot and
 *                           register fail; every other frame passes
 * The stand-in's own codes: 3 no such module, 4 handle not open, 5 bad
 * argument or frame.
 *
 * Built without QuickUsbGetLastError when STANDIN_WITHOUT_LAST_ERROR is
 * defined, as a library that lacks one of the calls. */
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

enum { kNoSuchModule = 3, kNotOpen = 4, kBadArgument = 5 };
enum { kSlots = 32, kRegisters = 256, kFrame = 8 };

static const char kModuleName[] = "QUSB-0";

static struct {
    int initialised;
    int openCount;
    unsigned char registers[kSlots][kRegisters];
    unsigned char present[kSlots];
    unsigned char reply[kFrame];
    unsigned long lastError;
} chassis;

static void Initialise(void) {
    static const struct {
        int slot;
        unsigned char id;
    } cards[] = {{3, 1}, {5, 66}, {9, 5}};
    size_t i;
    if (chassis.initialised) return;
    chassis.initialised = 1;
    memset(chassis.registers, 0xFF, sizeof chassis.registers);
    memset(chassis.registers[0], 0, sizeof chassis.registers[0]);
    chassis.registers[0][0] = 30;
    chassis.present[0] = 1;
    for (i = 0; i < sizeof cards / sizeof cards[0]; ++i) {
        memset(chassis.registers[cards[i].slot], 0, kRegisters);
        chassis.registers[cards[i].slot][0] = cards[i].id;
        chassis.present[cards[i].slot] = 1;
    }
    memset(chassis.reply, 0xFF, sizeof chassis.reply);
}

/* 0 after recording code as the last error, as every failing call returns. */
static int Fail(unsigned long code) {
    chassis.lastError = code;
    return 0;
}

/* Nonzero when the environment asks this call to fail; the code is stored. */
static int Injected(const char* call) {
    const char* name = getenv("QUSB_STANDIN_FAIL");
    const char* code;
    if (name == NULL || strcmp(name, call) != 0) return 0;
    code = getenv("QUSB_STANDIN_FAIL_CODE");
    chassis.lastError = code != NULL && *code != '\0' ? strtoul(code, NULL, 10) : 1;
    return 1;
}

/* Nonzero when QUSB_STANDIN_FAIL_REGISTER names a register and the frame is
 * no register write of it, so that a write failure leaves it alone. */
static int Spared(const unsigned char* data, unsigned long length) {
    const char* target = getenv("QUSB_STANDIN_FAIL_REGISTER");
    char* end = NULL;
    unsigned long slot, reg;
    if (target == NULL || *target == '\0') return 0;
    slot = strtoul(target, &end, 10);
    if (end == target || *end != ':') return 0;
    reg = strtoul(end + 1, NULL, 10);
    return data == NULL || length != kFrame || data[0] != 0x0A || (data[1] & 0x1Fu) != slot || data[2] != reg;
}

static int Usable(void* handle) { return handle == (void*)&chassis && chassis.openCount > 0; }

STANDIN_EXPORT int QuickUsbFindModules(char* names, unsigned long length) {
    Initialise();
    if (Injected("find")) return 0;
    if (names == NULL || length < sizeof kModuleName + 1) return Fail(kBadArgument);
    memset(names, 0, length);
    memcpy(names, kModuleName, sizeof kModuleName);
    return 1;
}

STANDIN_EXPORT int QuickUsbOpen(void** handle, const char* name) {
    Initialise();
    if (Injected("open")) return 0;
    if (handle == NULL || name == NULL) return Fail(kBadArgument);
    if (strcmp(name, kModuleName) != 0) return Fail(kNoSuchModule);
    ++chassis.openCount;
    *handle = &chassis;
    return 1;
}

STANDIN_EXPORT int QuickUsbClose(void* handle) {
    Initialise();
    if (Injected("close")) return 0;
    if (handle != (void*)&chassis) return Fail(kNotOpen);
    if (chassis.openCount > 0) --chassis.openCount;
    return 1;
}

STANDIN_EXPORT int QuickUsbWriteSetting(void* handle, unsigned short setting, unsigned short value) {
    (void)setting;
    (void)value;
    Initialise();
    if (Injected("setting")) return 0;
    if (!Usable(handle)) return Fail(kNotOpen);
    return 1;
}

STANDIN_EXPORT int QuickUsbWriteData(void* handle, unsigned char* data, unsigned long length) {
    unsigned unit, slot, reg;
    Initialise();
    if (!Spared(data, length) && Injected("write")) return 0;
    if (!Usable(handle)) return Fail(kNotOpen);
    if (data == NULL || length != kFrame || (data[0] != 0x0A && data[0] != 0x0B)) return Fail(kBadArgument);
    unit = (unsigned)data[1] >> 5;
    slot = (unsigned)data[1] & 0x1Fu;
    reg = data[2];
    if (data[0] == 0x0A) {
        if (unit == 0 && chassis.present[slot]) chassis.registers[slot][reg] = data[3];
    } else {
        memset(chassis.reply, 0, sizeof chassis.reply);
        chassis.reply[3] = unit == 0 ? chassis.registers[slot][reg] : 0xFF;
    }
    return 1;
}

STANDIN_EXPORT int QuickUsbReadData(void* handle, unsigned char* data, unsigned long* length) {
    unsigned long n;
    Initialise();
    if (Injected("read")) return 0;
    if (!Usable(handle)) return Fail(kNotOpen);
    if (data == NULL || length == NULL) return Fail(kBadArgument);
    n = *length < kFrame ? *length : kFrame;
    memcpy(data, chassis.reply, n);
    *length = n;
    return 1;
}

#if !defined(STANDIN_WITHOUT_LAST_ERROR)
STANDIN_EXPORT int QuickUsbGetLastError(unsigned long* code) {
    if (code == NULL) return 0;
    *code = chassis.lastError;
    return 1;
}
#endif
