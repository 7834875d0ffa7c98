// The Dos... file services on the machine's drives: directories, delete,
// copy, rename and the standard information record. The host enforces
// read-only itself, as root may write anything.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/attr.h"
#include "platform/closer.h"
#include "platform/events.h"
#include "platform/fd.h"
#include "platform/file_testing.h"
#include "platform/holdrule.h"
#include "platform/os.h"
#include "platform/overlay.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/tempfile.h"

/*
** TRUE when the entry is a regular file that the read-only attribute
** guards (the owner write bit is clear).
*/
static BOOL IsReadOnlyFile(const struct stat *pst) {
    return S_ISREG(pst->st_mode) && !(pst->st_mode & S_IWUSR);
}

/*
** The host's table of locks (/proc/locks): a file it does not list needs
** no lock probe of its own before its removal. It is complete only on a
** local file system, whose locks are all the host's and name the inode a
** lookup sees, and for the processes of the installer's PID namespace,
** which is every process when that is the first one. Where it cannot be
** complete, every file is probed.
**
** It is read when a walk begins (a search opened while no other is), and
** again before a removal once the reading is a second old. A reading is
** dear, whatever the table holds: the kernel waits for an RCU grace period
** to take its lock (10-25 ms on a busy host), so it cannot be once per
** directory. A lock taken after the reading goes unseen: the window is at
** most that second.
*/
static const ULONG kulLockTableLifeMs = 1000;
static struct {
    BOOL fStale;                              // a walk began since the reading
    BOOL fRead;                               // the table was read and understood
    ULONG ulReadMs;                           // when the reading began (osMsCount)
    std::vector<std::pair<dev_t, BOOL>> vFs;  // devices looked at: is the table complete there?
    std::vector<std::pair<unsigned, unsigned>> vDevs;  // (major, minor) of locked files
    std::vector<uint64_t> vInodes;                     // and their inodes
} gLocks = {TRUE, FALSE, 0, {}, {}, {}};

void VyrLockTableStale(void) {
    gLocks.fStale = TRUE;
}

/*
** TRUE when this process sees every lock of the host: it lives in the
** first PID namespace.
*/
static BOOL SeesEveryLock(void) {
    static int iSees = -1;
    if (iSees < 0) {
        // The first PID namespace has this inode number on every kernel.
        struct stat st;
        iSees = osFstatat(AT_FDCWD, "/proc/self/ns/pid", &st, 0) == 0 && st.st_ino == 0xEFFFFFFCu;
    }
    return iSees == 1;
}

/*
** One reading of the table into *pstr; FALSE when it cannot be read.
** *pcChunks: the reads that brought text. The kernel holds every lock
** still for one read only, which brings a page of the table at most.
*/
static BOOL ReadTableOnce(std::string *pstr, int *pcChunks) {
    pstr->clear();
    *pcChunks = 0;
    VyrFd fd(osOpenat(AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return FALSE;
    char ach[16384];
    ssize_t cb;
    while ((cb = osRead(fd.Get(), ach, sizeof ach)) > 0) {
        pstr->append(ach, (size_t)cb);
        ++*pcChunks;
    }
    return cb == 0;
}

/*
** The whole table as it stood, into *pstr. A table of more than one page
** comes in reads between which other processes take and give back locks,
** and the next read goes on from a place counted in entries: an entry
** given back before that place hides one held all along. Such a table is
** trusted only when two readings in a row agree; else FALSE, and every
** file is probed.
*/
static BOOL ReadWholeTable(std::string *pstr) {
    enum { kcReadingsMost = 4 };
    int cChunks;
    if (!ReadTableOnce(pstr, &cChunks))
        return FALSE;
    if (cChunks <= 1)
        return TRUE;
    std::string strAgain;
    for (int i = 1; i < kcReadingsMost; i++) {
        if (!ReadTableOnce(&strAgain, &cChunks))
            return FALSE;
        if (strAgain == *pstr)
            return TRUE;
        pstr->swap(strAgain);
    }
    return FALSE;
}

/*
** Reads the lock table afresh.
*/
static void ReadLockTable(void) {
    gLocks.fStale = FALSE;
    gLocks.fRead = FALSE;
    gLocks.ulReadMs = osMsCount();
    gLocks.vFs.clear();
    gLocks.vDevs.clear();
    gLocks.vInodes.clear();
    if (!SeesEveryLock())
        return;
    std::string strTable;
    if (!ReadWholeTable(&strTable))
        return;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131073 0 EOF"; a waiter's line
    // begins "1: -> FLOCK": it counts too.
    size_t i = 0;
    while (i < strTable.size()) {
        size_t iEnd = strTable.find('\n', i);
        if (iEnd == std::string::npos)
            iEnd = strTable.size();
        std::string strLine = strTable.substr(i, iEnd - i);
        i = iEnd + 1;
        if (strLine.find(" FLOCK ") == std::string::npos)
            continue;
        unsigned uMajor, uMinor;
        unsigned long long ullIno;
        size_t iColon = strLine.find(':', strLine.find("FLOCK"));
        size_t iField = strLine.rfind(' ', iColon == std::string::npos ? 0 : iColon);
        if (iColon == std::string::npos || iField == std::string::npos ||
            sscanf(strLine.c_str() + iField + 1, "%x:%x:%llu", &uMajor, &uMinor, &ullIno) != 3) {
            return;  // a line not understood: not to be trusted
        }
        gLocks.vDevs.push_back({uMajor, uMinor});
        gLocks.vInodes.push_back(ullIno);
    }
    gLocks.fRead = TRUE;
}

/*
** TRUE when the file of *pst in the directory fdDir may be locked by
** another process, so that only a probe can tell; FALSE when the table,
** read since the walk began and less than a second ago, is complete there
** and lists it not. *pfCalled: host calls were made here.
*/
static BOOL MayBeLocked(int fdDir, const struct stat *pst, BOOL *pfCalled) {
    // Unsigned: the age is right across the count's wrap.
    *pfCalled = gLocks.fStale || osMsCount() - gLocks.ulReadMs >= kulLockTableLifeMs;
    if (*pfCalled)
        ReadLockTable();
    if (!gLocks.fRead)
        return TRUE;
    // The file systems whose locks it names by the device and inode that a
    // lookup gives are the local ones below.
    size_t iFs = 0;
    while (iFs < gLocks.vFs.size() && gLocks.vFs[iFs].first != pst->st_dev)
        iFs++;
    if (iFs == gLocks.vFs.size()) {
        *pfCalled = TRUE;
        struct statfs sfs;
        BOOL fLocal = osFstatfs(fdDir, &sfs) == 0 &&
                      (sfs.f_type == EXT4_SUPER_MAGIC || sfs.f_type == XFS_SUPER_MAGIC ||
                       sfs.f_type == TMPFS_MAGIC || sfs.f_type == MSDOS_SUPER_MAGIC);
        gLocks.vFs.push_back({pst->st_dev, fLocal});
    }
    if (!gLocks.vFs[iFs].second)
        return TRUE;
    for (size_t i = 0; i < gLocks.vInodes.size(); i++)
        if (gLocks.vInodes[i] == (uint64_t)pst->st_ino &&
            gLocks.vDevs[i].first == major(pst->st_dev) &&
            gLocks.vDevs[i].second == minor(pst->st_dev))
            return TRUE;
    return FALSE;
}

/*
** Takes an exclusive lock on the regular file that the lookup pPath found,
** so that no one can take it while it is being removed, into *pfdLock
** (none when the file cannot be opened to probe it: it is then taken as
** not in use). Returns 0, ERROR_SHARING_VIOLATION while another holds a
** lock, or ERROR_ACCESS_DENIED when another entry took the name since the
** lookup.
*/
static APIRET LockForDelete(const VyrPath *pPath, VyrFd *pfdLock) {
    pfdLock->Reset(VyrOpenEntry(pPath, O_RDONLY | O_NONBLOCK));
    if (pfdLock->Get() < 0) {
        // Out of handles or memory, the probe was never made: not "unused".
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            return VyrErrno(errno);
        return errno == ESTALE ? (APIRET)ERROR_ACCESS_DENIED : (APIRET)NO_ERROR;
    }
    if (osFlock(pfdLock->Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return ERROR_SHARING_VIOLATION;
    // Behind a dry run's overlay, another program's lock is on the
    // machine's own file.
    VyrFd fdLower(VyrOpenLower(pPath->fdParent, pPath->pszName));
    if (fdLower.Get() >= 0 && osFlock(fdLower.Get(), LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK)
        return ERROR_SHARING_VIOLATION;
    return NO_ERROR;
}

/*
** TRUE when the directory of pPath is still the one its path names and
** the name in it still stands for the entry its lookup found: the last
** look before a change made by name, one system call before it. With
** fLookedAt the lookup was that look (a search's, with nothing but the
** proof between it and the change), so it is not made again.
*/
static BOOL IsStillEntry(const VyrPath *pPath, BOOL fLookedAt = FALSE) {
    struct stat st;
    return VyrProvePath(pPath) &&
           (fLookedAt ||
            (osFstatat(pPath->fdParent, pPath->pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             st.st_dev == pPath->st.st_dev && st.st_ino == pPath->st.st_ino));
}

/*
** Creates one directory level. An existing entry of that name gives
** ERROR_ACCESS_DENIED.
*/
APIRET DosCreateDir(const char *pszDirName, void *) {
    VyrPath path;
    APIRET ulErr = VyrResolve(pszDirName, TRUE, &path);
    if (ulErr)
        return ulErr;
    if (path.fExists)
        return ERROR_ACCESS_DENIED;
    // VyrResolve proved the directory for the name to be made, with no
    // host call since.
    if (osMkdirat(path.fdParent, path.pszName, 0777) != 0)
        return VyrErrno(errno);
    VyrNoteMadeDir(path.fdParent, path.pszName);
    VyrKeepMadeDir(&path, pszDirName);
    VyrReportPath(EV_DIR_MADE, pszDirName);
    return NO_ERROR;
}

/*
** Deletes a file (a link is a file: the link goes, never what it names).
** Fails with ERROR_ACCESS_DENIED for a read-only file or a directory and
** with ERROR_SHARING_VIOLATION while another holds a lock on the file.
*/
APIRET DosDelete(const char *pszFile) {
    // A walk deletes what its search just returned, through the search's
    // handle: no second look at it.
    VyrPath path;
    APIRET ulErr = VyrResolveWalk(pszFile, TRUE, &path);
    if (ulErr)
        return ulErr;
    if (path.fExists && VyrHasListeners())
        VyrReportPath(EV_FILE_CHANGING, pszFile);
    if (!path.fExists)
        return ERROR_FILE_NOT_FOUND;
    if (path.fRoot || S_ISDIR(path.st.st_mode) || IsReadOnlyFile(&path.st))
        return ERROR_ACCESS_DENIED;
    VyrFd fdLock;  // held until the name is gone
    // A walk's file is checked against the lock table read since its
    // search began; any other is probed.
    BOOL fCalled = FALSE;
    BOOL fProbe = S_ISREG(path.st.st_mode) &&
                  (!path.fFromSearch || MayBeLocked(path.fdParent, &path.st, &fCalled));
    if (fProbe && (ulErr = LockForDelete(&path, &fdLock)) != NO_ERROR)
        return ulErr;
    // The last handle of a file frees its blocks, and a drive that
    // discards waits for the device there, once per file: in a walk that
    // handle is held past the name and closed beside the walk, on the
    // devices where that was measured to pay (see holdrule.cc). Only a
    // file whose blocks go with this name; the hold is no look at it.
    BOOL fSample = FALSE;
    BOOL fHold = path.fFromSearch && S_ISREG(path.st.st_mode) && path.st.st_nlink == 1 &&
                 path.st.st_blocks > 0 && VyrHoldNext(path.st.st_dev, &fSample);
    int64_t llCost = 0, llStart = 0;
    if (fHold && fdLock.Get() < 0) {
        if (fSample)
            llStart = VyrNsNow();
        fdLock.Reset(osOpenat(path.fdParent, path.pszName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        if (fSample)
            llCost = VyrNsNow() - llStart;
    }
    // Only the entry checked: one swapped in meanwhile stays. The search's
    // look is the last one where only the hold and the proof come after it.
    if (!IsStillEntry(&path, path.fFromSearch && !fProbe && !fCalled))
        return ERROR_ACCESS_DENIED;
    if (fSample)
        llStart = VyrNsNow();
    if (osUnlinkat(path.fdParent, path.pszName, 0) != 0)
        return VyrErrno(errno);
    BOOL fHeld = fHold && fdLock.Get() >= 0;
    if (fHeld)
        VyrCloseLater(fdLock.Release());  // the walk's end waits for it
    else
        fdLock.Reset();  // a probe's: where it was the last, the plain step frees here
    if (fSample && fHeld == fHold)
        VyrNoteHoldCost(path.st.st_dev, fHeld, llCost + VyrNsNow() - llStart);
    VyrReportPath(EV_FILE_DELETED, pszFile);
    return NO_ERROR;
}

/*
** Removes an empty directory. A read-only directory, a drive root and a
** directory that still holds entries give ERROR_ACCESS_DENIED.
*/
APIRET DosDeleteDir(const char *pszDir) {
    VyrPath path;
    APIRET ulErr = VyrResolveWalk(pszDir, FALSE, &path);
    if (ulErr)
        return ulErr;
    if (!path.fExists || !S_ISDIR(path.st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    if (path.fRoot || (VyrGetAttrAt(path.fdParent, path.pszName, &path.st) & FILE_READONLY))
        return ERROR_ACCESS_DENIED;
    VyrForgetBelow(&path);
    if (!IsStillEntry(&path))
        return ERROR_ACCESS_DENIED;
    if (osUnlinkat(path.fdParent, path.pszName, AT_REMOVEDIR) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? (APIRET)ERROR_ACCESS_DENIED
                                                     : VyrErrno(errno);
    VyrReportPath(EV_DIR_REMOVED, pszDir);
    return NO_ERROR;
}

/*
** Copies the open file fdSrc (whose lstat is *pstSrc and attributes
** ulAttr) into a temporary file beside pszTarget, which takes its place
** only once the copy is whole and durable.
*/
static APIRET CopyOver(int fdSrc, const struct stat *pstSrc, ULONG ulAttr, const char *pszTarget,
                       ULONG ulOption) {
    APIRET ulErr;
    FILE *pFile = VyrTempOpen(pszTarget, "wb", &ulErr);
    if (!pFile)
        return ulErr;
    if (ulOption & DCPY_NOSYNC)
        VyrTempNoSync(pFile);
    struct timespec ats[2] = {pstSrc->st_atim, pstSrc->st_mtim};
    VyrTempLike(pFile, pstSrc->st_mode & 0777, ulAttr, ats);
    // Each block read is one write, not a stream buffer's piece and the rest.
    setvbuf(pFile, nullptr, _IONBF, 0);
    static char achBuf[65536];
    for (;;) {
        ssize_t n = osRead(fdSrc, achBuf, sizeof achBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            VyrTempDiscard(pFile);
            return ERROR_READ_FAULT;
        }
        if (n == 0)
            break;
        if (fwrite(achBuf, 1, (size_t)n, pFile) != (size_t)n)
            break;  // the commit tells why
    }
    return VyrTempCommit(pFile);
}

/*
** Copies one file with its attributes and times. With DCPY_EXISTING an
** existing target is replaced, never a read-only one nor a directory;
** with DCPY_NOSYNC the copy is not synced.
*/
APIRET DosCopy(const char *pszSource, const char *pszTarget, ULONG ulOption) {
    VyrPath src;
    APIRET ulErr = VyrResolveWalk(pszSource, FALSE, &src);
    if (ulErr)
        return ulErr;
    if (!src.fExists)
        return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(src.st.st_mode))
        return ERROR_ACCESS_DENIED;
    VyrFd fdSrc(VyrOpenEntry(&src, O_RDONLY | O_NONBLOCK));
    if (fdSrc.Get() < 0)
        return VyrErrno(errno);
    // What goes into the target was in the machine when it was opened: a
    // source whose directory has been moved away is not copied.
    if (!VyrProvePath(&src))
        return ERROR_PATH_NOT_FOUND;
    ULONG ulAttr = VyrGetAttrAt(src.fdParent, src.pszName, &src.st);
    {
        VyrPath dst;
        ulErr = VyrResolve(pszTarget, TRUE, &dst);
        if (ulErr)
            return ulErr;
        if (dst.fExists) {
            if (!(ulOption & DCPY_EXISTING) || IsReadOnlyFile(&dst.st) || S_ISDIR(dst.st.st_mode))
                return ERROR_ACCESS_DENIED;
            if (dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino)
                return NO_ERROR;  // itself
        }
    }
    return CopyOver(fdSrc.Get(), &src.st, ulAttr, pszTarget, ulOption);
}

/*
** Fills the standard information record (level FIL_STANDARD) of an entry.
*/
APIRET DosQueryPathInfo(const char *pszPath, ULONG ulInfoLevel, void *pInfoBuf, ULONG cbInfoBuf) {
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (!pInfoBuf || cbInfoBuf < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    VyrPath path;
    APIRET ulErr = VyrResolveWalk(pszPath, FALSE, &path);
    if (!ulErr && !path.fExists)
        ulErr = ERROR_FILE_NOT_FOUND;
    if (!ulErr) {
        FILESTATUS3 fs;
        VyrFillStatus(&path.st, VyrGetAttrAt(path.fdParent, path.pszName, &path.st), &fs);
        memcpy(pInfoBuf, &fs, sizeof fs);
    }
    return ulErr;
}

/*
** Writes the standard information record back: the attribute word, and
** the last-write and last-access times where they differ from the entry's
** (so that a record read and written back leaves the times alone).
*/
APIRET DosSetPathInfo(const char *pszPath, ULONG ulInfoLevel, void *pInfoBuf, ULONG cbInfoBuf,
                      ULONG) {
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (!pInfoBuf || cbInfoBuf < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3 fs;
    memcpy(&fs, pInfoBuf, sizeof fs);
    VyrPath path;
    APIRET ulErr = VyrResolveWalk(pszPath, FALSE, &path);
    if (ulErr)
        return ulErr;
    if (!path.fExists)
        return ERROR_FILE_NOT_FOUND;
    FILESTATUS3 fsNow;
    VyrFillStatus(&path.st, 0, &fsNow);
    struct timespec ats[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (fs.fdateLastAccess.usDate && (fs.fdateLastAccess.usDate != fsNow.fdateLastAccess.usDate ||
                                      fs.ftimeLastAccess.usTime != fsNow.ftimeLastAccess.usTime)) {
        ats[0].tv_sec = VyrUnpackTime(fs.fdateLastAccess, fs.ftimeLastAccess);
        ats[0].tv_nsec = 0;
    }
    if (fs.fdateLastWrite.usDate && (fs.fdateLastWrite.usDate != fsNow.fdateLastWrite.usDate ||
                                     fs.ftimeLastWrite.usTime != fsNow.ftimeLastWrite.usTime)) {
        ats[1].tv_sec = VyrUnpackTime(fs.fdateLastWrite, fs.ftimeLastWrite);
        ats[1].tv_nsec = 0;
    }
    if (!VyrProvePath(&path))
        return ERROR_PATH_NOT_FOUND;
    if ((ats[0].tv_nsec != UTIME_OMIT || ats[1].tv_nsec != UTIME_OMIT) &&
        !S_ISLNK(path.st.st_mode) &&
        osUtimensat(path.fdParent, path.pszName, ats, AT_SYMLINK_NOFOLLOW))
        return VyrErrno(errno);
    return VyrSetAttrAt(path.fdParent, path.pszName, &path.st, fs.attrFile);
}

/*
** Renames an entry, replacing an existing target (never a read-only file,
** nor a directory). A rename that changes only the case of a name keeps
** the new case.
*/
APIRET VyrRename(const char *pszOld, const char *pszNew) {
    VyrPath oldp, newp;
    APIRET ulErr = VyrResolve(pszOld, FALSE, &oldp);
    if (ulErr)
        return ulErr;
    if (!oldp.fExists)
        return ERROR_FILE_NOT_FOUND;
    if (oldp.fRoot)
        return ERROR_ACCESS_DENIED;
    ulErr = VyrResolve(pszNew, TRUE, &newp);
    if (ulErr)
        return ulErr;
    if (newp.chDrive != oldp.chDrive)
        return ERROR_NOT_SAME_DEVICE;
    if (newp.fRoot)
        return ERROR_ACCESS_DENIED;
    if (newp.fExists) {
        if (newp.st.st_dev == oldp.st.st_dev && newp.st.st_ino == oldp.st.st_ino) {
            // The same entry: take the name as given, for its case.
            const char *pszGiven = pszNew + strlen(pszNew);
            while (pszGiven > pszNew && pszGiven[-1] != '\\' && pszGiven[-1] != '/' &&
                   pszGiven[-1] != ':')
                pszGiven--;
            if (strlen(pszGiven) != strlen(newp.pszName))
                return ERROR_INVALID_NAME;
            memcpy(newp.achHost + (newp.pszName - newp.achHost), pszGiven, strlen(pszGiven));
            if (strcmp(newp.achHost, oldp.achHost) == 0)
                return NO_ERROR;
        } else if (S_ISDIR(newp.st.st_mode) || S_ISDIR(oldp.st.st_mode) ||
                   IsReadOnlyFile(&newp.st)) {
            return ERROR_ACCESS_DENIED;
        }
    }
    if (S_ISDIR(oldp.st.st_mode))
        VyrForgetBelow(&oldp);
    if (!IsStillEntry(&oldp))
        return ERROR_ACCESS_DENIED;
    if (osRenameat(oldp.fdParent, oldp.pszName, newp.fdParent, newp.pszName) != 0)
        return VyrErrno(errno);
    return NO_ERROR;
}
