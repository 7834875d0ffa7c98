// Tree removal and the force-writable retry.
#include "install/deltree.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/events.h"

// Start-up sets the length again; holding it here too keeps the retry sound
// for a caller that runs before start-up (a test, a benchmark).
FILESTATUS3 FileInfoBuf;
ULONG FileInfoSize = CB_FILESTATUS3;

// The one path buffer of the walk: the search pattern of a directory, then
// the path of each file deleted in it. Nested calls overwrite it, so each
// level fills it right before every use.
char achPathName[266];

/*
** Runs one of the file operations that the retry covers, once.
*/
static APIRET RunRetryOp(int iOp, const char *pszTarget, const char *pszSource) {
    switch (iOp) {
        case RETRY_DELETE:
            return DosDelete(pszTarget);
        case RETRY_DELETEDIR:
            return DosDeleteDir(pszTarget);
        case RETRY_COPY:
            return DosCopy(pszSource, pszTarget, DCPY_EXISTING);
    }
    return ERROR_INVALID_FUNCTION;
}

/*
** Runs the operation iOp on pszTarget: RETRY_DELETE deletes the file,
** RETRY_DELETEDIR removes the directory, RETRY_COPY copies pszSource onto
** pszTarget, replacing it. When it fails, whatever the error, the target's
** attributes are cleared (read-only, hidden, system and archive) and the
** operation runs once more. The query and the write-back are not checked:
** the second attempt tells. Prints nothing; returns the result of the last
** attempt.
*/
APIRET ForceWritableRetry(int iOp, const char *pszTarget, const char *pszSource) {
    APIRET rc = RunRetryOp(iOp, pszTarget, pszSource);
    if (rc == NO_ERROR)
        return rc;
    DosQueryPathInfo(pszTarget, FIL_STANDARD, &FileInfoBuf, FileInfoSize);
    FileInfoBuf.attrFile = FILE_NORMAL;
    DosSetPathInfo(pszTarget, FIL_STANDARD, &FileInfoBuf, FileInfoSize, DSPI_WRTTHRU);
    return RunRetryOp(iOp, pszTarget, pszSource);
}

/*
** Prints one failure line of the walk and reports it to the record, with
** the path it names and the error.
*/
__attribute__((format(printf, 3, 4))) static void Unable(const char *pszPath, APIRET rc,
                                                         const char *pszFormat, ...) {
    char achLine[2 * sizeof achPathName + 64];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achLine, sizeof achLine, pszFormat, args);
    va_end(args);
    ConError("%s", achLine);
    VyrReportFailure(pszPath, achLine, rc);
}

/*
** Removes one directory entry of pszDir that is not a directory, building
** its path in achPathName. A path that does not fit the buffer is reported
** as a failed delete without being tried.
*/
static void DelTreeFile(const char *pszDir, const char *pszName, BOOL fDisplay) {
    // Put together by hand, as this runs once per file of the tree.
    size_t cchDir = strlen(pszDir), cchName = strlen(pszName);
    if (cchDir + 1 + cchName < sizeof achPathName) {
        memcpy(achPathName, pszDir, cchDir);
        achPathName[cchDir] = '\\';
        memcpy(achPathName + cchDir + 1, pszName, cchName + 1);
    } else {
        Unable(pszDir, ERROR_FILENAME_EXCED_RANGE, "Unable to delete %s\\%s. (error - %lu)\n",
               pszDir, pszName, (unsigned long)ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    APIRET rc = ForceWritableRetry(RETRY_DELETE, achPathName, nullptr);
    if (rc != NO_ERROR)
        Unable(achPathName, rc, "Unable to delete %s. (error - %lu)\n", achPathName,
               (unsigned long)rc);
    else if (fDisplay) {
        fputs(achPathName, stdout);
        putchar('\n');
    }
}

/*
** Removes the subdirectory pszName of pszDir with everything below it,
** through a path of its own for the nested call. When that path cannot be
** allocated, the subdirectory is reported as not removed and left alone.
*/
static void DelTreeSubdir(const char *pszDir, const char *pszName, BOOL fDisplay) {
    size_t cb = strlen(pszDir) + strlen(pszName) + 5;
    char *npchTempDir = (char *)malloc(cb);
    if (npchTempDir == nullptr) {
        Unable(pszDir, ERROR_NOT_ENOUGH_MEMORY, "Unable to remove [%s\\%s]. (error - %lu)\n",
               pszDir, pszName, (unsigned long)ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    snprintf(npchTempDir, cb, "%s\\%s", pszDir, pszName);
    DelTree(npchTempDir, fDisplay);
    free(npchTempDir);
}

/*
** Removes the directory pszDir (a full path, no trailing backslash) and
** everything below it: read-only, hidden and system entries too, each with
** the force-writable retry. With fDisplay every file removed is listed as
** its path and every directory as its path in brackets, after everything
** below it; failures are listed whatever fDisplay is, and do not stop the
** walk. A directory that cannot be searched (missing, unreadable, a path
** too long for the search pattern) is left as it is without a word, except
** that a path too long is reported as a failed removal.
**
** Entries are taken as the search returns them; a link is a file entry to
** the search, so it is deleted, never walked into. The search of pszDir
** stays open until its removal has been tried. Always returns 0.
*/
static void DelTreeLevel(const char *pszDir, BOOL fDisplay);

USHORT DelTree(const char *pszDir, BOOL fDisplay) {
    // One tree to the record, however deep: the nested calls count in it.
    VyrBeginBulk(EV_TREE, pszDir, nullptr);
    DelTreeLevel(pszDir, fDisplay);
    VyrEndBulk();
    return 0;
}

/*
** The walk of DelTree at one level.
*/
static void DelTreeLevel(const char *pszDir, BOOL fDisplay) {
    HDIR hDir = HDIR_CREATE;
    FILEFINDBUF3 ffbFindBuf;
    ULONG ulSearchCount = 1;

    int cch = snprintf(achPathName, sizeof achPathName, "%s\\*.*", pszDir);
    if (cch < 0 || (size_t)cch >= sizeof achPathName) {
        Unable(pszDir, ERROR_FILENAME_EXCED_RANGE, "Unable to remove [%s]. (error - %lu)\n", pszDir,
               (unsigned long)ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    // The walk needs only the kind of each entry: the retry reads the rest.
    if (DosFindFirst(achPathName, &hDir,
                     FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED |
                         FIND_KIND_ONLY,
                     &ffbFindBuf, sizeof ffbFindBuf, &ulSearchCount, FIL_STANDARD) != NO_ERROR)
        return;

    APIRET rc;
    do {
        const char *pszName = ffbFindBuf.achName;
        if (strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0) {
            if (ffbFindBuf.attrFile & FILE_DIRECTORY)
                DelTreeSubdir(pszDir, pszName, fDisplay);
            else
                DelTreeFile(pszDir, pszName, fDisplay);
        }
        ulSearchCount = 1;
        rc = DosFindNext(hDir, &ffbFindBuf, sizeof ffbFindBuf, &ulSearchCount);
    } while (rc == NO_ERROR);

    rc = ForceWritableRetry(RETRY_DELETEDIR, pszDir, nullptr);
    if (rc != NO_ERROR)
        Unable(pszDir, rc, "Unable to remove [%s]. (error - %lu)\n", pszDir, (unsigned long)rc);
    else if (fDisplay)
        printf("[%s]\n", pszDir);

    DosFindClose(hDir);
}
