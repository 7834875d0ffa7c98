// Files that are replaced whole or not at all. The new content goes to a
// fresh file beside the target, created exclusively under an 8.3 name of
// its own, an ordinary visible file; once written it is synced, given the
// target's permission bits and attributes and renamed over the target,
// and the directory is synced. It is removed on every failure, at exit and
// on the signals that end the program, so that after anything short of
// SIGKILL the target is the old file or the new one and nothing else is
// left. After SIGKILL the leftover is an ordinary file, and the record of
// the run's temporary names (in the state directory) lets the next run
// that holds the machine lock remove it (VyrTempSweep).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "platform/os.h"

// Opens a stream ("w" text, "wb" binary) on a new temporary file beside the
// Vyr path pszTarget. An existing target must be a regular file that is not
// read-only, or a link (which the new file replaces): a directory, a
// read-only file and anything else give ERROR_ACCESS_DENIED. Returns null
// with the host error in *pulError (when not null) on failure.
FILE *VyrTempOpen(const char *pszTarget, const char *pszMode, APIRET *pulError = nullptr);

// For a copy: the new file takes the permission bits mode, the attribute
// word ulAttr and the access and modification times ats of its source in
// place of the target's.
void VyrTempLike(FILE *pFile, mode_t mode, ULONG ulAttr, const struct timespec ats[2]);

// For a file that a re-install mends (a package member): it is put in
// place whole, but neither it nor its directory is synced.
void VyrTempNoSync(FILE *pFile);

// Puts the written file in the target's place: flushes it, gives it its
// permission bits, attributes and times, syncs it, closes it, renames it
// over the target and syncs the directory. The stream is gone afterwards in
// every case. Returns 0, or the host error of the first step that failed;
// the temporary file is then removed and the target is as it was, except
// when only the sync of the directory failed: the new file is then in
// place, whole, but perhaps not yet durable.
APIRET VyrTempCommit(FILE *pFile);

// Closes the stream and removes the temporary file; the target stays as it
// was.
void VyrTempDiscard(FILE *pFile);

// Removes the temporary files that killed runs left, as their records
// name them: a file only when it is the one the run made (its device and
// inode), never another of its name; a name a run recorded but was killed
// before it saw the file made is kept and named on stderr. Only a run that
// holds the machine lock calls it (VyrLockMachine does).
void VyrTempSweep(void);

// How a writer of a whole text file reports: the message it prints when its
// file cannot be created, the one for a write, close or replacement that
// fails (null: none), and its result on failure.
struct VyrWriter {
    const char *pszNotCreated;
    const char *pszNotWritten;
    int iFailed;
};

// What the body of a writer returns.
enum {
    BODY_WRITTEN = 0,
    BODY_FAILED = 1,          // a write failed: the writer's message for it
    BODY_FAILED_QUIETLY = 2,  // a write failed that the writer reports with none
};

// Writes the text file pszPath anew through a temporary file: creates it,
// lets pfnBody write its content (pvArg is passed on) and puts it in
// place. Returns 0, or pWriter->iFailed after printing the message of the
// step that failed; the file is then as it was.
int VyrWriteFile(const char *pszPath, const VyrWriter *pWriter,
                 int (*pfnBody)(FILE *pFile, const void *pvArg), const void *pvArg);
