// Streams of the Vyr C library on Vyr paths: "r" and "w" are text mode (a
// written "\n" is stored as CR LF, a CR LF read back is one "\n", a lone CR
// stays a character), "rb" and "wb" binary. The stream is an ordinary FILE,
// so fprintf, fgets, fread, ferror and fclose work on it; every byte goes
// through the host call table, so write and close errors reach the caller.
#pragma once

#include <cstdio>

#include "platform/os.h"

// Opens a stream, or returns null with the host error in *pulError (when
// pulError is not null). "w" replaces an existing file, never a read-only
// one, and creates a new one with the name's case.
FILE *VyrFopen(const char *pszPath, const char *pszMode, APIRET *pulError = nullptr);

// Flushes the stream and makes its bytes durable (fsync). 0 or a host error.
APIRET VyrFsync(FILE *pFile);

// The platform's own: for a stream that will be synced, starts the write-out
// of its bytes to the disk as they are written (fOn), or stops doing so.
void VyrWriteBehind(FILE *pFile, BOOL fOn);

// The host error of a write, flush or sync that failed with iErrno: a full
// disk, or else a write fault.
APIRET VyrWriteError(int iErrno);

// The platform's own: a stream on the open descriptor fd ("r", "w" or "a";
// text mode unless fBinary), which the stream then owns; null when memory
// runs out (fd is then still the caller's).
FILE *VyrFdStream(int fd, const char *pszMode, BOOL fBinary);

// The platform's own: writes cb bytes to fd through the host call table,
// whatever the size of each write. Returns 0, or the errno of the failure
// (ENOSPC for a write that takes nothing).
int VyrWriteAll(int fd, const void *pv, size_t cb);
