/* Built as C: the public headers must compile here, and the shared library
 * must link and answer. With a driver library that cannot be loaded,
 * discovery and opening say so. */
#include <stdio.h>
#include <string.h>

#include "slu/slu.h"
#include "slu/slu_sim.h"

int main(void) {
    char list[512];
    int count = -7;
    SLUUnit* unit = NULL;
    int address = -1;
    int rc = SLUSetBackend("quickusb:/nonexistent/libquickusb.so");
    if (rc != SLU_OK) {
        fprintf(stderr, "SLUSetBackend gave %d\n", rc);
        return 1;
    }
    rc = FindUSBList(list, &count);
    if (rc != SLU_ERR_DRIVER_NOT_LOADED || count != -7) {
        fprintf(stderr, "FindUSBList gave %d, count %d\n", rc, count);
        return 1;
    }
    if (CloseSLU(NULL) != SLU_ERR_INVALID_ARGUMENT) {
        fprintf(stderr, "CloseSLU(NULL) accepted\n");
        return 1;
    }
    rc = InitSLU(&unit, 0, &address);
    if (rc != SLU_ERR_DRIVER_NOT_LOADED || unit == NULL) {
        fprintf(stderr, "InitSLU gave %d\n", rc);
        return 1;
    }
    rc = CloseSLU(unit); /* nothing was opened: nothing to close */
    if (rc != SLU_OK) {
        fprintf(stderr, "CloseSLU gave %d\n", rc);
        return 1;
    }
    unit = NULL;
    rc = AttachSLU(&unit, 0, &address);
    if (rc != SLU_ERR_DRIVER_NOT_LOADED || unit == NULL || CloseSLU(unit) != SLU_OK) {
        fprintf(stderr, "AttachSLU gave %d\n", rc);
        return 1;
    }
    {
        /* The header states the library's version. */
        char expected[32];
        snprintf(expected, sizeof expected, "%d.%d.%d", SLU_VERSION_MAJOR, SLU_VERSION_MINOR, SLU_VERSION_PATCH);
        if (strcmp(expected, SLUVersion()) != 0) {
            fprintf(stderr, "header version %s, library %s\n", expected, SLUVersion());
            return 1;
        }
    }
    if (strcmp(SLUErrorName(SLU_ERR_READ_ONLY), "SLU_ERR_READ_ONLY") != 0 ||
        strcmp(SLUErrorText(SLU_ERR_READ_ONLY), "the unit is attached read-only") != 0) {
        fprintf(stderr, "SLUErrorName(-25) gave %s\n", SLUErrorName(SLU_ERR_READ_ONLY));
        return 1;
    }
    /* The line that shows the program ran (the Windows build checks it). */
    printf("header_c_check: every check passed\n");
    return 0;
}
