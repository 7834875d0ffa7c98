// Temporary files beside their targets; see tempfile.h.
#include "platform/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/attr.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/fd.h"
#include "platform/lock.h"
#include "platform/path.h"
#include "platform/path_int.h"
#include "platform/state.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum {
    TEMP_SLOTS = 8,    // temporary files open at once
    TEMP_TRIES = 100,  // fresh names tried before giving up
};

// One temporary file. The signal handler reads only the first six fields.
struct TempSlot {
    volatile sig_atomic_t fActive;  // the file exists and is ours to remove
    pid_t pid;                      // whose it is: a forked child leaves it alone
    int fdDir;                      // the target's directory
    char achName[16];               // the temporary file's name in it
    dev_t devTemp;                  // the file itself: another of its name stays
    ino_t inoTemp;
    FILE *pFile;
    int fd;
    char achTarget[256];      // the target's name in fdDir
    char achDir[PATH_MAX];    // the Vyr path of fdDir, "<drive>:/<path>/"
    BOOL fRecorded;           // this run's record names the file
    char achVyr[CCHMAXPATH];  // the target's Vyr path, for the report, or empty
    BOOL fExisted;            // the target stood there when the file was opened
    BOOL fMeta;               // give the file mode and ulAttr
    mode_t mode;
    ULONG ulAttr;
    BOOL fTimes;
    struct timespec ats[2];
    BOOL fNoSync;
};
static TempSlot gaSlots[TEMP_SLOTS];

static BOOL gfCleanupSet;

// The record of this run's temporary names, in the state directory, so
// that a run holding the machine lock can remove what a killed one left.
// Each line is whole, written by one write: "+ <path>" before the file is
// created, "= <dev> <ino> <path>" once it is, "- <path>" when the name
// was another's. A file renamed into place or removed needs no line: its
// name then stands for no file of that identity. The run holds an flock
// on its record while it lives: a record that can be locked is a dead
// run's. Only a run that holds the machine lock keeps one, as only such a
// run sweeps; a run without the lock replaces no file of the machine.
static int gfdRecord = -1;
static pid_t gpidRecord;
static dev_t gdevRecord;
static ino_t ginoRecord;
static char gachRecordName[48];
static const char kszRecordPrefix[] = "temp-";

/*
** The open record of this process, made on first use; proven to be the
** one its name stands for, else a new one. -1 when none can be had: the
** file is then made without a record, as a run before records was.
*/
static int GetRecord(void) {
    int fdState = VyrGetStateDir();
    if (fdState < 0)
        return -1;
    struct stat st;
    if (gfdRecord >= 0 && gpidRecord == osGetpid() &&
        osFstatat(fdState, gachRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == gdevRecord && st.st_ino == ginoRecord)
        return gfdRecord;
    if (gfdRecord >= 0 && gpidRecord == osGetpid())
        osClose(gfdRecord);  // a forked child's is its parent's: left open
    gfdRecord = -1;
    static unsigned uSeq;
    for (int i = 0; i < TEMP_TRIES; i++) {
        snprintf(gachRecordName, sizeof gachRecordName, "%s%ld-%u", kszRecordPrefix,
                 (long)osGetpid(), ++uSeq);
        VyrFd fd(osOpenat(fdState, gachRecordName,
                          O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0 && errno == EEXIST)
            continue;
        if (fd.Get() < 0)
            return -1;
        if (osFlock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || osFstat(fd.Get(), &st) != 0) {
            osUnlinkat(fdState, gachRecordName, 0);
            return -1;
        }
        gfdRecord = fd.Release();  // held, with its lock, for the run
        gpidRecord = osGetpid();
        gdevRecord = st.st_dev;
        ginoRecord = st.st_ino;
        return gfdRecord;
    }
    return -1;
}

/*
** Appends one line to the record when there is one (fd >= 0).
*/
static void RecordLine(int fd, const char *pszLine) {
    if (fd < 0 || !pszLine[0])
        return;
    size_t cb = strlen(pszLine);
    if (osWrite(fd, pszLine, cb) != (ssize_t)cb)
        return;  // a short record only keeps a leftover, never removes a file
}

/*
** The Vyr path of the directory of slot ps, made from the lookup of its
** target: "<drive>:/<directory below the drive>/". FALSE when it cannot be
** named on one line of the record.
*/
static BOOL MkDirPath(TempSlot *ps, const VyrPath *pPath) {
    size_t cchDrive = strlen(VyrDriveDirOf(pPath->chDrive));
    const char *pszDir = pPath->achHost + cchDrive;
    size_t cchDir = pPath->cchParent > cchDrive ? pPath->cchParent - cchDrive : 0;
    int cch =
        snprintf(ps->achDir, sizeof ps->achDir, "%c:%.*s/", pPath->chDrive, (int)cchDir, pszDir);
    if (cch < 0 || (size_t)cch + sizeof ps->achTarget >= sizeof ps->achDir) {
        ps->achDir[0] = 0;
        return FALSE;
    }
    return !strpbrk(ps->achDir, "\n\r");
}

/*
** Records one event of slot ps: '+', '=' (with the file's identity) or '-'.
*/
static void RecordTemp(TempSlot *ps, char chEvent) {
    if (!ps->fRecorded || gfdRecord < 0 || gpidRecord != osGetpid())
        return;
    char achLine[PATH_MAX + 64];
    if (chEvent == '=') {
        snprintf(achLine, sizeof achLine, "= %llu %llu %s%s\n", (unsigned long long)ps->devTemp,
                 (unsigned long long)ps->inoTemp, ps->achDir, ps->achName);
    } else {
        snprintf(achLine, sizeof achLine, "%c %s%s\n", chEvent, ps->achDir, ps->achName);
    }
    RecordLine(gfdRecord, achLine);
}

/*
** Removes this run's record at its normal end, its files gone.
*/
static void DropRecord(void) {
    if (gfdRecord < 0 || gpidRecord != osGetpid())
        return;
    int fdState = VyrGetStateDir(FALSE);
    struct stat st;
    if (fdState >= 0 && osFstatat(fdState, gachRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == gdevRecord && st.st_ino == ginoRecord)
        osUnlinkat(fdState, gachRecordName, 0);
    osClose(gfdRecord);
    gfdRecord = -1;
}

// One name of a dead run's record: TRUE in fId when its identity is known.
struct LeftName {
    std::string strPath;
    BOOL fId;
    BOOL fGone;
    unsigned long long ullDev, ullIno;
};

/*
** Reads the lines of a dead run's record into the names it left behind.
*/
static std::vector<LeftName> ReadRecord(int fd) {
    std::string strText;
    char ach[4096];
    ssize_t n;
    while (strText.size() < (1u << 24) && (n = osRead(fd, ach, sizeof ach)) > 0)
        strText.append(ach, (size_t)n);
    std::vector<LeftName> vNames;
    size_t off = 0;
    while (off < strText.size()) {
        size_t offEnd = strText.find('\n', off);
        if (offEnd == std::string::npos)
            break;  // a line cut short by the kill
        std::string strLine = strText.substr(off, offEnd - off);
        off = offEnd + 1;
        if (strLine.size() < 3 || strLine[1] != ' ')
            continue;
        unsigned long long ullDev = 0, ullIno = 0;
        std::string strPath = strLine.substr(2);
        if (strLine[0] == '=') {
            int cchRead = 0;
            if (sscanf(strLine.c_str() + 2, "%llu %llu %n", &ullDev, &ullIno, &cchRead) < 2 ||
                cchRead == 0)
                continue;
            strPath = strLine.substr(2 + (size_t)cchRead);
        }
        LeftName *pName = nullptr;
        for (LeftName &ln : vNames)
            if (ln.strPath == strPath)
                pName = &ln;
        if (!pName) {
            vNames.push_back(LeftName{strPath, FALSE, FALSE, 0, 0});
            pName = &vNames.back();
        }
        if (strLine[0] == '+') {
            *pName = LeftName{strPath, FALSE, FALSE, 0, 0};
        } else if (strLine[0] == '=') {
            pName->fId = TRUE;
            pName->ullDev = ullDev;
            pName->ullIno = ullIno;
        } else if (strLine[0] == '-') {
            pName->fGone = TRUE;
        }
    }
    return vNames;
}

/*
** Removes one name a dead run left, when the entry of that name is the
** file the run made; keeps and names one that the run named but never saw
** made, which may be anyone's.
*/
static void RemoveLeftName(const LeftName &ln) {
    for (char ch : ln.strPath)
        if (VyrIsCtrl((unsigned char)ch))
            return;
    VyrPath path;
    if (VyrResolve(ln.strPath.c_str(), FALSE, &path) != NO_ERROR || !path.fExists)
        return;
    if (!ln.fId) {
        std::string strVyr = ln.strPath;
        for (char &ch : strVyr)
            if (ch == '/')
                ch = '\\';
        fprintf(stderr, "Kept %s: a killed run was about to make a file of that name.\n",
                strVyr.c_str());
    } else if (S_ISREG(path.st.st_mode) && (unsigned long long)path.st.st_dev == ln.ullDev &&
               (unsigned long long)path.st.st_ino == ln.ullIno) {
        osUnlinkat(path.fdParent, path.pszName, 0);
    }
}

void VyrTempSweep(void) {
    int fdState = VyrGetStateDir(FALSE);
    if (fdState < 0)
        return;
    VyrFd fdList(osOpenat(fdState, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    DIR *pDir = fdList.Get() >= 0 ? osFdopendir(fdList.Get()) : nullptr;
    if (!pDir)
        return;
    fdList.Release();  // the stream's now, closed with it
    std::vector<std::string> vRecords;
    struct dirent *pde;
    while ((pde = osReaddir(pDir)) != nullptr)
        if (strncmp(pde->d_name, kszRecordPrefix, sizeof kszRecordPrefix - 1) == 0 &&
            !(gfdRecord >= 0 && strcmp(pde->d_name, gachRecordName) == 0))
            vRecords.push_back(pde->d_name);
    osClosedir(pDir);
    for (const std::string &strRecord : vRecords) {
        VyrFd fd(osOpenat(fdState, strRecord.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (fd.Get() < 0)
            continue;
        struct stat st;
        if (osFstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
            osFlock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            for (const LeftName &ln : ReadRecord(fd.Get()))
                if (!ln.fGone)
                    RemoveLeftName(ln);
            osUnlinkat(fdState, strRecord.c_str(), 0);
        }
    }
}

/*
** Removes the temporary file of slot ps, only when its name still stands
** for the file made: the directory is held from the open to the commit,
** and a file put in its place meanwhile is someone else's. Safe in a
** signal handler.
*/
static void RemoveTemp(TempSlot *ps) {
    struct stat st;
    if (osFstatat(ps->fdDir, ps->achName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == ps->devTemp && st.st_ino == ps->inoTemp)
        osUnlinkat(ps->fdDir, ps->achName, 0);
}

/*
** Removes every temporary file of this process. Safe in a signal handler.
*/
static void RemoveAllTemps(void) {
    pid_t pid = osGetpid();
    for (TempSlot &s : gaSlots) {
        if (s.fActive && s.pid == pid) {
            RemoveTemp(&s);
            s.fActive = 0;
        }
    }
}

static void RemoveAllAtExit(void) {
    RemoveAllTemps();
    DropRecord();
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
    atexit(RemoveAllAtExit);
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
        RemoveTemp(ps);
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
    BOOL fExisted = !*pulError && path.fExists;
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
    VyrFd fdOwnedDir;
    if (!*pulError) {
        fdOwnedDir.Reset(osOpenat(path.fdParent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (fdOwnedDir.Get() < 0)
            *pulError = VyrErrno(errno);
        else
            strcpy(ps->achTarget, path.pszName);
    }
    ps->fRecorded = !*pulError && MkDirPath(ps, &path) && VyrMachineLocked() && GetRecord() >= 0;
    if (!*pulError && !ps->achDir[0])
        *pulError = ERROR_FILENAME_EXCED_RANGE;
    if (*pulError)
        return nullptr;
    int fdDir = fdOwnedDir.Release();  // the slot's, closed by FreeSlot
    ps->fMeta = fMeta;
    ps->fExisted = fExisted;
    if (strlen(pszTarget) < sizeof ps->achVyr)
        strcpy(ps->achVyr, pszTarget);
    else
        ps->achVyr[0] = 0;
    ps->fTimes = FALSE;
    ps->fNoSync = FALSE;
    ps->fdDir = fdDir;

    SetCleanup();
    // Closed by its owner where the order matters: inside the window with
    // the end signals blocked, and before FreeSlot removes the file.
    VyrFd fd;
    int iErr = EEXIST;
    for (int i = 0; i < TEMP_TRIES && iErr == EEXIST; i++) {
        MkTempName(ps->achName);
        RecordTemp(ps, '+');
        sigset_t setSaved;
        BlockEndSignals(TRUE, &setSaved);
        fd.Reset(osOpenat(fdDir, ps->achName,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        iErr = fd.Get() < 0 ? errno : 0;
        struct stat stTemp;
        if (fd.Get() >= 0 && osFstat(fd.Get(), &stTemp) != 0) {
            iErr = errno;
            osUnlinkat(fdDir, ps->achName, 0);  // just made, by this call
            fd.Reset();
        }
        if (fd.Get() >= 0) {
            ps->pid = osGetpid();
            ps->devTemp = stTemp.st_dev;
            ps->inoTemp = stTemp.st_ino;
            ps->fActive = 1;
            RecordTemp(ps, '=');
        } else {
            RecordTemp(ps, '-');  // not ours: never to be removed
        }
        BlockEndSignals(FALSE, &setSaved);
    }
    if (fd.Get() < 0) {
        FreeSlot(ps, FALSE);
        *pulError = VyrErrno(iErr);
        return nullptr;
    }
    FILE *pFile = VyrFdStream(fd.Get(), "w", fBinary);
    if (!pFile) {
        fd.Reset();
        FreeSlot(ps, TRUE);
        *pulError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    VyrWriteBehind(pFile, TRUE);  // it is synced before it takes the target's place
    ps->fd = fd.Release();        // the stream's now, closed with it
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
    if (ps) {
        ps->fNoSync = TRUE;
        VyrWriteBehind(pFile, FALSE);
    }
}

/*
** The last look before the rename: the held directory of slot ps still is
** the one its path names (a fresh lookup finds it), and the target in it
** is not a read-only file, nor a directory, as it may have become since
** the file was opened. Returns 0 or the error of the commit; *pstHeld is
** the held directory's status.
*/
static APIRET ProveTarget(TempSlot *ps, struct stat *pstHeld) {
    char achPath[PATH_MAX + 256];
    snprintf(achPath, sizeof achPath, "%s%s", ps->achDir, ps->achTarget);
    VyrPath path;
    APIRET ulErr = VyrResolve(achPath, TRUE, &path);
    struct stat &stHeld = *pstHeld;
    struct stat stNow, stTarget;
    if (!ulErr && (osFstat(ps->fdDir, &stHeld) != 0 || osFstat(path.fdParent, &stNow) != 0 ||
                   stHeld.st_dev != stNow.st_dev || stHeld.st_ino != stNow.st_ino))
        ulErr = ERROR_PATH_NOT_FOUND;  // moved or replaced since it was opened
    if (!ulErr && osFstatat(ps->fdDir, ps->achTarget, &stTarget, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(stTarget.st_mode) || (S_ISREG(stTarget.st_mode) && !(stTarget.st_mode & S_IWUSR))))
        ulErr = ERROR_ACCESS_DENIED;
    return ulErr;
}

/*
** Swaps the temporary file with an existing target in one step, for a
** file that need not be durable: ext4 writes out at once the data of a
** file renamed over another (its guard for replacements never synced),
** which a package's thousands of members must not wait for. Returns FALSE
** when there is no target to swap with or the file system cannot swap;
** the rename then does the work.
*/
static BOOL ExchangeWithTarget(const TempSlot *ps) {
    return osRenameat2(ps->fdDir, ps->achName, ps->fdDir, ps->achTarget, RENAME_EXCHANGE) == 0;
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
    struct stat stDir;
    if (!ulErr)
        ulErr = ProveTarget(ps, &stDir);
    if (!ulErr && ps->achVyr[0])
        VyrReportPath(EV_FILE_CHANGING, ps->achVyr);
    if (!ulErr && ps->fNoSync && ExchangeWithTarget(ps)) {
        // The old file now has the temporary name.
        VyrNoteOwnMove(stDir.st_dev, stDir.st_ino, ps->achName, ps->achTarget, TRUE);
        osUnlinkat(ps->fdDir, ps->achName, 0);
    } else if (!ulErr && osRenameat(ps->fdDir, ps->achName, ps->fdDir, ps->achTarget) != 0) {
        ulErr = VyrErrno(errno);
    } else if (!ulErr) {
        VyrNoteOwnMove(stDir.st_dev, stDir.st_ino, ps->achName, ps->achTarget, FALSE);
    }
    if (ulErr) {
        FreeSlot(ps, TRUE);
        return ulErr;
    }
    ps->fActive = 0;
    if (ps->achVyr[0])
        VyrReportPath(ps->fExisted ? EV_FILE_REPLACED : EV_FILE_CREATED, ps->achVyr);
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
    APIRET ulErr;
    FILE *pFile = VyrTempOpen(pszPath, "w", &ulErr);
    if (pFile == nullptr) {
        ConError("%s", pWriter->pszNotCreated);
        VyrReportFailure(pszPath, pWriter->pszNotCreated, ulErr);
        return pWriter->iFailed;
    }
    int iBody = pfnBody(pFile, pvArg);
    if (iBody == BODY_WRITTEN && (ulErr = VyrTempCommit(pFile)) == NO_ERROR)
        return 0;
    if (iBody != BODY_WRITTEN) {
        VyrTempDiscard(pFile);
        ulErr = ERROR_WRITE_FAULT;
    }
    if (iBody != BODY_FAILED_QUIETLY && pWriter->pszNotWritten)
        ConError("%s", pWriter->pszNotWritten);
    VyrReportFailure(pszPath, pWriter->pszNotWritten ? pWriter->pszNotWritten : "Could not write",
                     ulErr);
    return pWriter->iFailed;
}
