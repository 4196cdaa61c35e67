/* A program built the way an MSVC user builds one: compiled with clang-cl
 * (the MSVC compiler's command line and ABI) and linked with lld-link
 * against libslu.lib, the import library for MSVC. No C runtime: it talks
 * to the console through kernel32 alone, so that no MSVC runtime library is
 * needed to link it.
 *
 * The 32-bit build is compiled with /Gz, which makes __stdcall the default
 * convention: the header's SLU_CALL (__cdecl) must still win on every
 * declaration, or the link fails for want of decorated names such as
 * _InitSLU@12, and a double argument (SetDacVoltage) would unbalance the
 * stack. */
#include "slu/slu.h"

typedef void* HANDLE_;
__declspec(dllimport) HANDLE_ __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE_ file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

/* Floating point without the C runtime. */
int _fltused = 0;

static unsigned long Length(const char* text) {
    unsigned long n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

static void Say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, Length(text), &written, 0);
}

static int Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Writes n in decimal at text[*at]. */
static void Number(char* text, int* at, int n) {
    char digits[12];
    int d = 0;
    do {
        digits[d++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (d > 0) text[(*at)++] = digits[--d];
}

static void Fail(const char* what) {
    Say("msvc_caller: FAILED: ");
    Say(what);
    Say("\n");
    ExitProcess(1);
}

void __cdecl Start(void) {
    SLUUnit* unit = 0;
    int address = -1;
    int count = 0;
    int state = 0;
    double volts = 0.0;
    char list[512];
    char expected[40];
    int i = 0;

    Number(expected, &i, SLU_VERSION_MAJOR);
    expected[i++] = '.';
    Number(expected, &i, SLU_VERSION_MINOR);
    expected[i++] = '.';
    Number(expected, &i, SLU_VERSION_PATCH);
    expected[i] = '\0';
    if (!Same(SLUVersion(), expected)) Fail("SLUVersion is not the header's version");
    if (SLUSetBackend("sim") != SLU_OK) Fail("SLUSetBackend(\"sim\")");
    if (FindUSBList(list, &count) != SLU_OK || count != 1 || !Same(list, "QUSB-0")) Fail("FindUSBList");
    if (InitSLU(&unit, 0, &address) != SLU_OK || address != 0) Fail("InitSLU");
    if (SetLoadCardSwitch(unit, 1, 3, 1) != SLU_OK) Fail("SetLoadCardSwitch");
    if (GetLoadCardSwitch(unit, 1, 3, &state) != SLU_OK || state != 1) Fail("GetLoadCardSwitch");
    if (SetDacVoltage(unit, 1, 2.5) != SLU_OK) Fail("SetDacVoltage");
    if (GetDacVoltage(unit, 1, &volts) != SLU_OK || volts != 2.5) Fail("GetDacVoltage");
    if (SetLoadCardSwitch(unit, 1, 99, 1) != SLU_ERR_RANGE) Fail("SetLoadCardSwitch out of range");
    if (!Same(SLUErrorName(SLU_ERR_RANGE), "SLU_ERR_RANGE")) Fail("SLUErrorName");
    if (CloseSLU(unit) != SLU_OK) Fail("CloseSLU");
    Say(sizeof(void*) == 8 ? "msvc_caller: 64-bit" : "msvc_caller: 32-bit");
    Say(" MSVC-style program linked with libslu.lib: every call agrees\n");
    ExitProcess(0);
}
