// STUB: replaced by the information services.
#include "platform/os.h"
#include "platform/syscall_defaults.h"
APIRET DosQuerySysInfo(ULONG, ULONG, void *, ULONG) { return ERROR_INVALID_PARAMETER; }
APIRET DosMapCase(ULONG cb, const COUNTRYCODE *, char *pch) {
    for (ULONG i = 0; i < cb; i++)
        if (pch[i] >= 'a' && pch[i] <= 'z') pch[i] -= 32;
    return NO_ERROR;
}
APIRET DosSleep(ULONG) { return NO_ERROR; }
ULONG VyrDefaultMsCount(void) { return 0; }
void VyrDefaultSleep(ULONG) {}
