// STUB: replaced by tree removal.
#include "install/deltree.h"
FILESTATUS3 FileInfoBuf;
ULONG FileInfoSize;
char achPathName[266];
APIRET ForceWritableRetry(int, const char *, const char *) { return ERROR_INVALID_FUNCTION; }
USHORT DelTree(const char *, BOOL) { return 0; }
