/* Lists the modules, opens unit 0 and closes it again, printing the version
 * and each result code. */
#include <stdio.h>

#include <slu/slu.h>

int main(void) {
    char list[512];
    int count = 0;
    SLUUnit* unit = NULL;
    int address = -1;
    int rc;

    printf("version %s\n", SLUVersion());
    rc = FindUSBList(list, &count);
    if (rc == SLU_OK) {
        printf("FindUSBList %d count %d\n", rc, count);
    } else {
        printf("FindUSBList %d\n", rc);
    }
    rc = InitSLU(&unit, 0, &address);
    if (rc == SLU_OK) {
        printf("InitSLU %d address %d\n", rc, address);
    } else {
        printf("InitSLU %d\n", rc);
    }
    printf("CloseSLU %d\n", CloseSLU(unit));
    return 0;
}
