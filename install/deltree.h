// Tree removal and the force-writable retry: after a failed delete,
// directory removal or copy, clear every attribute of the target and run
// the operation once more.
#pragma once

#include "platform/os.h"

// Shared with start-up, which sets FileInfoSize first of all.
extern FILESTATUS3 FileInfoBuf;
extern ULONG FileInfoSize;
extern char achPathName[266];

enum { RETRY_DELETE, RETRY_DELETEDIR, RETRY_COPY };

// Runs the operation on pszTarget (for RETRY_COPY: copies pszSource onto
// pszTarget, replacing it); after a failure clears the target's attributes
// and runs it once more. Returns the result of the last attempt.
APIRET ForceWritableRetry(int iOp, const char *pszTarget, const char *pszSource);

// Removes the directory pszDir and everything below it; with fDisplay lists
// every file and directory removed. Failures are reported; the result is 0.
USHORT DelTree(const char *pszDir, BOOL fDisplay);
