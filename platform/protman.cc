// STUB: replaced by the protocol manager.
#include "platform/os.h"
#include "platform/syscall_defaults.h"
APIRET DosOpen(const char *, HFILE *, ULONG *, ULONG, ULONG, ULONG, ULONG, void *) {
    return ERROR_FILE_NOT_FOUND;
}
APIRET DosDevIOCtl(HFILE, ULONG, ULONG, void *, ULONG, ULONG *, void *, ULONG, ULONG *) {
    return ERROR_INVALID_HANDLE;
}
APIRET DosClose(HFILE) { return ERROR_INVALID_HANDLE; }
ULONG DosFlatToSel(void *) { return 0; }
void *DosSelToFlat(ULONG) { return nullptr; }
APIRET VyrDefaultProtman(void *) { return ERROR_INVALID_FUNCTION; }
