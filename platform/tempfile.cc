// Temporary files beside their targets; see tempfile.h.
#include "platform/tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/attr.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum {
    TEMP_SLOTS = 8,    // temporary files open at once
    TEMP_TRIES = 100,  // fresh names tried before giving up
};

// One temporary file. The signal handler reads only the first four fields.
struct TempSlot {
    volatile sig_atomic_t fActive;  // the file exists and is ours to remove
    pid_t pid;                      // whose it is: a forked child leaves it alone
    int fdDir;                      // the target's directory
    char achName[16];               // the temporary file's name in it
    FILE *pFile;
    int fd;
    char achTarget[256];  // the target's name in fdDir
    BOOL fMeta;           // give the file mode and ulAttr
    mode_t mode;
    ULONG ulAttr;
    BOOL fTimes;
    struct timespec ats[2];
    BOOL fNoSync;
};
static TempSlot gaSlots[TEMP_SLOTS];

static BOOL gfCleanupSet;

/*
** Removes every temporary file of this process. Safe in a signal handler.
*/
static void RemoveAllTemps(void) {
    pid_t pid = osGetpid();
    for (TempSlot &s : gaSlots) {
        if (s.fActive && s.pid == pid) {
            osUnlinkat(s.fdDir, s.achName, 0);
            s.fActive = 0;
        }
    }
}

/*
** Arranges once that temporary files are removed at exit and on every
** signal on which the console gives the terminal back: one handler for
** both, so neither can miss a signal the other catches.
*/
static void SetCleanup(void) {
    if (gfCleanupSet)
        return;
    gfCleanupSet = TRUE;
    atexit(RemoveAllTemps);
    ConSetCleanup(RemoveAllTemps);
}

/*
** Blocks (fBlock) or unblocks every signal, so that a file is never
** created without being known to the handler.
*/
static void BlockEndSignals(BOOL fBlock, sigset_t *pSaved) {
    if (!fBlock) {
        osSigprocmask(SIG_SETMASK, pSaved, nullptr);
        return;
    }
    sigset_t set;
    sigfillset(&set);
    osSigprocmask(SIG_BLOCK, &set, pSaved);
}

/*
** A fresh name valid on a FAT drive: "KV", six letters or digits, ".$$$".
*/
static void MkTempName(char *achName) {
    static const char achDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static unsigned uSeq;
    unsigned char ab[6];
    if (osGetrandom(ab, sizeof ab, GRND_NONBLOCK) != (ssize_t)sizeof ab) {
        unsigned long ul = (unsigned long)osGetpid() * 2654435761u +
                           (unsigned long)osTime(nullptr) + (unsigned long)++uSeq * 40503u;
        for (unsigned char &b : ab) {
            b = (unsigned char)ul;
            ul = ul * 1103515245u + 12345u;
        }
    }
    memcpy(achName, "KV", 2);
    for (int i = 0; i < 6; i++)
        achName[2 + i] = achDigits[ab[i] % 36];
    memcpy(achName + 8, ".$$$", 5);
}

static TempSlot *FindSlot(FILE *pFile) {
    for (TempSlot &s : gaSlots)
        if (s.pFile == pFile && pFile)
            return &s;
    return nullptr;
}

/*
** Removes the temporary file of the slot (when it still exists) and frees
** the slot.
*/
static void FreeSlot(TempSlot *ps, BOOL fRemove) {
    if (fRemove && ps->fActive)
        osUnlinkat(ps->fdDir, ps->achName, 0);
    ps->fActive = 0;
    osClose(ps->fdDir);
    ps->fdDir = -1;
    ps->pFile = nullptr;
}

FILE *VyrTempOpen(const char *pszTarget, const char *pszMode, APIRET *pulError) {
    APIRET ulDummy;
    if (!pulError)
        pulError = &ulDummy;
    *pulError = ERROR_INVALID_PARAMETER;
    if (!pszMode || pszMode[0] != 'w' || (pszMode[1] && strcmp(pszMode + 1, "b") != 0))
        return nullptr;
    BOOL fBinary = pszMode[1] == 'b';
    TempSlot *ps = nullptr;
    for (TempSlot &s : gaSlots)
        if (!s.pFile && !s.fActive)
            ps = &s;
    if (!ps) {
        *pulError = ERROR_TOO_MANY_OPEN_FILES;
        return nullptr;
    }

    VyrPath path;
    *pulError = VyrResolve(pszTarget, TRUE, &path);
    if (!*pulError && (path.fRoot || strlen(path.pszName) >= sizeof ps->achTarget))
        *pulError = path.fRoot ? ERROR_ACCESS_DENIED : ERROR_FILENAME_EXCED_RANGE;
    BOOL fMeta = FALSE;
    if (!*pulError && path.fExists) {
        if (S_ISREG(path.st.st_mode) && !(path.st.st_mode & S_IWUSR)) {
            *pulError = ERROR_ACCESS_DENIED;
        } else if (S_ISREG(path.st.st_mode)) {
            fMeta = TRUE;
            ps->mode = path.st.st_mode & 07777;
            ps->ulAttr = VyrGetAttrAt(path.fdParent, path.pszName, &path.st);
        } else if (!S_ISLNK(path.st.st_mode)) {
            *pulError = ERROR_ACCESS_DENIED;
        }
    }
    // A handle of its own, for the whole life of the file: the lookup's
    // is an O_PATH one, which may not sync.
    int fdDir = -1;
    if (!*pulError) {
        fdDir = osOpenat(path.fdParent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fdDir < 0)
            *pulError = VyrErrno(errno);
        else
            strcpy(ps->achTarget, path.pszName);
    }
    VyrReleasePath(&path);
    if (*pulError)
        return nullptr;
    ps->fMeta = fMeta;
    ps->fTimes = FALSE;
    ps->fNoSync = FALSE;
    ps->fdDir = fdDir;

    SetCleanup();
    int fd = -1;
    int iErr = EEXIST;
    for (int i = 0; i < TEMP_TRIES && iErr == EEXIST; i++) {
        MkTempName(ps->achName);
        sigset_t setSaved;
        BlockEndSignals(TRUE, &setSaved);
        fd = osOpenat(fdDir, ps->achName,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        iErr = fd < 0 ? errno : 0;
        if (fd >= 0) {
            ps->pid = osGetpid();
            ps->fActive = 1;
        }
        BlockEndSignals(FALSE, &setSaved);
    }
    if (fd < 0) {
        FreeSlot(ps, FALSE);
        *pulError = VyrErrno(iErr);
        return nullptr;
    }
    FILE *pFile = VyrFdStream(fd, "w", fBinary);
    if (!pFile) {
        osClose(fd);
        FreeSlot(ps, TRUE);
        *pulError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ps->fd = fd;
    ps->pFile = pFile;
    *pulError = NO_ERROR;
    return pFile;
}

void VyrTempLike(FILE *pFile, mode_t mode, ULONG ulAttr, const struct timespec ats[2]) {
    TempSlot *ps = FindSlot(pFile);
    if (!ps)
        return;
    ps->fMeta = TRUE;
    ps->mode = mode;
    ps->ulAttr = ulAttr;
    ps->fTimes = ats != nullptr;
    if (ats) {
        ps->ats[0] = ats[0];
        ps->ats[1] = ats[1];
    }
}

void VyrTempNoSync(FILE *pFile) {
    TempSlot *ps = FindSlot(pFile);
    if (ps)
        ps->fNoSync = TRUE;
}

APIRET VyrTempCommit(FILE *pFile) {
    TempSlot *ps = FindSlot(pFile);
    if (!ps)
        return ERROR_INVALID_HANDLE;
    APIRET ulErr = NO_ERROR;
    if (fflush(pFile) != 0 || ferror(pFile))
        ulErr = VyrWriteError(errno);
    if (!ulErr && ps->fMeta)
        ulErr = VyrSetNewFileAttr(ps->fd, ps->mode, ps->ulAttr);
    if (!ulErr && ps->fTimes && osFutimens(ps->fd, ps->ats) != 0)
        ulErr = VyrErrno(errno);
    if (!ulErr && !ps->fNoSync)
        ulErr = VyrFsync(pFile);
    if (fclose(pFile) != 0 && !ulErr)
        ulErr = VyrWriteError(errno);
    ps->pFile = nullptr;
    VyrForgetFound();  // a search may have seen the entry it replaces
    if (!ulErr && osRenameat(ps->fdDir, ps->achName, ps->fdDir, ps->achTarget) != 0)
        ulErr = VyrErrno(errno);
    if (ulErr) {
        FreeSlot(ps, TRUE);
        return ulErr;
    }
    ps->fActive = 0;
    if (!ps->fNoSync && osFsync(ps->fdDir) != 0)
        ulErr = ERROR_WRITE_FAULT;
    FreeSlot(ps, FALSE);
    return ulErr;
}

void VyrTempDiscard(FILE *pFile) {
    TempSlot *ps = FindSlot(pFile);
    if (!ps)
        return;
    fclose(pFile);
    FreeSlot(ps, TRUE);
}

int VyrWriteFile(const char *pszPath, const VyrWriter *pWriter,
                 int (*pfnBody)(FILE *pFile, const void *pvArg), const void *pvArg) {
    FILE *pFile = VyrTempOpen(pszPath, "w");
    if (pFile == nullptr) {
        ConError("%s", pWriter->pszNotCreated);
        return pWriter->iFailed;
    }
    int iBody = pfnBody(pFile, pvArg);
    if (iBody == BODY_WRITTEN && VyrTempCommit(pFile) == NO_ERROR)
        return 0;
    if (iBody != BODY_WRITTEN)
        VyrTempDiscard(pFile);
    if (iBody != BODY_FAILED_QUIETLY && pWriter->pszNotWritten)
        ConError("%s", pWriter->pszNotWritten);
    return pWriter->iFailed;
}
