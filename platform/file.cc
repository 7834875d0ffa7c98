// STUB: replaced by the file services.
#include "platform/os.h"
APIRET DosCreateDir(const char *, void *) { return ERROR_INVALID_DRIVE; }
APIRET DosDelete(const char *) { return ERROR_INVALID_DRIVE; }
APIRET DosDeleteDir(const char *) { return ERROR_INVALID_DRIVE; }
APIRET DosCopy(const char *, const char *, ULONG) { return ERROR_INVALID_DRIVE; }
APIRET DosQueryPathInfo(const char *, ULONG, void *, ULONG) { return ERROR_INVALID_DRIVE; }
APIRET DosSetPathInfo(const char *, ULONG, void *, ULONG, ULONG) { return ERROR_INVALID_DRIVE; }
APIRET VyrRename(const char *, const char *) { return ERROR_INVALID_DRIVE; }
