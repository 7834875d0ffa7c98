// The information services: system values, case mapping and waits.
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/machine.h"
#include "platform/nsclock.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "platform/syscall_defaults.h"

enum { QSV_MAX_PATH_LENGTH = 1, QSV_LAST = 26 };

/*
** Milliseconds since an arbitrary start, wrapping at 2^32 as the Vyr
** millisecond counter does.
*/
ULONG VyrDefaultMsCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ULONG)((unsigned long long)ts.tv_sec * 1000u +
                   (unsigned long long)ts.tv_nsec / 1000000u);
}

int64_t VyrNsNow(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/*
** Waits ulMs milliseconds, also across signals.
*/
void VyrDefaultSleep(ULONG ulMs) {
    struct timespec ts = {(time_t)(ulMs / 1000), (long)(ulMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/*
** One system value, into *pul. Returns NO_ERROR, or an error for a value
** this host does not keep (or a boot drive it does not have).
*/
static APIRET QueryValue(ULONG ulIndex, ULONG *pul) {
    switch (ulIndex) {
        case QSV_MAX_PATH_LENGTH:
            *pul = 260;
            return NO_ERROR;
        case QSV_BOOT_DRIVE: {
            char ch = VyrBootDrive();
            if (!ch)
                return ERROR_INVALID_DRIVE;
            *pul = (ULONG)(ch - 'A' + 1);
            return NO_ERROR;
        }
        case QSV_MS_COUNT:
            *pul = osMsCount();
            return NO_ERROR;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

/*
** The system values iStart..iLast, one ULONG each, into pBuf.
*/
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, void *pBuf, ULONG cbBuf) {
    if (iStart == 0 || iStart > iLast || iLast > QSV_LAST || !pBuf)
        return ERROR_INVALID_PARAMETER;
    if (cbBuf / sizeof(ULONG) < iLast - iStart + 1)
        return ERROR_BUFFER_OVERFLOW;
    ULONG aul[QSV_LAST];
    for (ULONG i = iStart; i <= iLast; i++) {
        APIRET ulErr = QueryValue(i, &aul[i - iStart]);
        if (ulErr)
            return ulErr;
    }
    memcpy(pBuf, aul, (iLast - iStart + 1) * sizeof(ULONG));
    return NO_ERROR;
}

/*
** Upper-cases cb bytes in place. Only ASCII letters change: the host knows
** no code page, so bytes above 127 stay as they are.
*/
APIRET DosMapCase(ULONG cb, const COUNTRYCODE *, char *pch) {
    if (!pch && cb)
        return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < cb; i++)
        if (pch[i] >= 'a' && pch[i] <= 'z')
            pch[i] = (char)(pch[i] - ('a' - 'A'));
    return NO_ERROR;
}

APIRET DosSleep(ULONG msec) {
    osSleep(msec);
    return NO_ERROR;
}
