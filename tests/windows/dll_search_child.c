/* Loads the libslu.dll named on its command line by its path, as LabVIEW,
 * Python and .NET programs do, lists the modules through the default
 * backend (the vendor's QuickUsb.dll, searched for) and prints what it
 * found; dll_search_test.cpp runs it from a folder of its own with the
 * current directory in a third. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "slu/slu.h"

typedef int(SLU_CALL* SetBackendFn)(const char*);
typedef int(SLU_CALL* FindFn)(char*, int*);
typedef int(SLU_CALL* InfoFn)(char*, int);

int main(int argc, char** argv) {
    HMODULE dll;
    SetBackendFn setBackend;
    FindFn find;
    InfoFn info;
    char list[512];
    char text[4096];
    int count = -1;
    int rc;
    if (argc != 2) {
        fprintf(stderr, "usage: dll_search_child PATH-OF-LIBSLU.DLL\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "libslu.dll did not load: error %lu\n", GetLastError());
        return 1;
    }
    setBackend = (SetBackendFn)(void*)GetProcAddress(dll, "SLUSetBackend");
    find = (FindFn)(void*)GetProcAddress(dll, "FindUSBList");
    info = (InfoFn)(void*)GetProcAddress(dll, "SLUGetBackendInfo");
    if (setBackend == NULL || find == NULL || info == NULL) {
        fprintf(stderr, "libslu.dll lacks a function\n");
        return 1;
    }
    /* The default backend, whatever the environment says. */
    rc = setBackend("quickusb");
    if (rc != SLU_OK) {
        fprintf(stderr, "SLUSetBackend gave %d\n", rc);
        return 1;
    }
    memset(list, 0, sizeof list);
    rc = find(list, &count);
    printf("modules: rc %d count %d first %s\n", rc, rc == SLU_OK ? count : 0, rc == SLU_OK ? list : "-");
    rc = info(text, (int)sizeof text);
    printf("backend: %s\n", rc == SLU_OK ? text : "?");
    printf("dll_search_child: done\n");
    return 0;
}
