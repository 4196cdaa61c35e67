// The entry point of libslu.dll. Programs that link the library statically
// (the tool, the tests) do not pull this file in: nothing refers to it.
//
// Test executives and LabVIEW unload DLLs while their threads live on; what
// such a thread keeps of the library must go with the DLL, or it would
// outlive the code that owns it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/timing_win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    // reserved is null for FreeLibrary and non-null when the process ends,
    // when the other threads are gone already and the system takes back
    // everything at once.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) slu::ReleaseSettleTimers();
    return TRUE;
}
