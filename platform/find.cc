// STUB: replaced by the directory search.
#include "platform/os.h"
APIRET DosFindFirst(const char *, HDIR *, ULONG, void *, ULONG, ULONG *, ULONG) {
    return ERROR_INVALID_DRIVE;
}
APIRET DosFindNext(HDIR, void *, ULONG, ULONG *) { return ERROR_NO_MORE_FILES; }
APIRET DosFindClose(HDIR) { return ERROR_INVALID_HANDLE; }
