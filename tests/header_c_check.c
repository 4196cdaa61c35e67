/* Built as C: the public headers must compile here, and the shared library
 * must link and answer. With a driver library that cannot be loaded,
 * discovery and opening say so. */
#include <stdio.h>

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
    rc = CloseSLU(unit);
    if (rc != SLU_ERR_DRIVER_NOT_LOADED) {
        fprintf(stderr, "CloseSLU gave %d\n", rc);
        return 1;
    }
    return 0;
}
