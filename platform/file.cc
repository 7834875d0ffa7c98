// The Dos... file services on the machine's drives: directories, delete,
// copy, rename and the standard information record. The host enforces
// read-only itself, as root may write anything.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/attr.h"
#include "platform/file_testing.h"
#include "platform/os.h"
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
** Takes an exclusive lock on the regular file pszName of the directory
** fdDir so that no one can take it while it is being removed. Returns a
** descriptor to close after the removal (-1 when the file cannot be opened
** to probe it: it is then taken as not in use), or -2 when another holds a
** lock: in use.
*/
static int LockForDelete(int fdDir, const char *pszName) {
    int fd = osOpenat(fdDir, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0)
        return -1;
    if (osFlock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        osClose(fd);
        return -2;
    }
    return fd;
}

/*
** Creates one directory level. An existing entry of that name gives
** ERROR_ACCESS_DENIED.
*/
APIRET DosCreateDir(const char *pszDirName, void *) {
    VyrPath path;
    APIRET ulErr = VyrResolve(pszDirName, TRUE, &path);
    if (!ulErr && path.fExists)
        ulErr = ERROR_ACCESS_DENIED;
    if (!ulErr && osMkdirat(path.fdParent, path.pszName, 0777) != 0)
        ulErr = VyrErrno(errno);
    if (!ulErr)
        VyrNoteMadeDir(path.fdParent, path.pszName);
    VyrReleasePath(&path);
    return ulErr;
}

/*
** Deletes a file (a link is a file: the link goes, never what it names).
** Fails with ERROR_ACCESS_DENIED for a read-only file or a directory and
** with ERROR_SHARING_VIOLATION while another holds a lock on the file.
*/
static APIRET DelFile(const VyrPath *pPath);

APIRET DosDelete(const char *pszFile) {
    // A walk deletes what its search just returned: no second look at it.
    VyrPath path;
    APIRET ulErr = VyrResolveFound(pszFile, &path);
    if (!ulErr)
        ulErr = DelFile(&path);
    VyrReleasePath(&path);
    return ulErr;
}

/*
** The rest of DosDelete, on the entry looked up.
*/
static APIRET DelFile(const VyrPath *pPath) {
    const VyrPath &path = *pPath;
    APIRET ulErr = NO_ERROR;
    if (!path.fExists)
        return ERROR_FILE_NOT_FOUND;
    if (path.fRoot || S_ISDIR(path.st.st_mode) || IsReadOnlyFile(&path.st))
        return ERROR_ACCESS_DENIED;
    int fdLock = -1;
    if (S_ISREG(path.st.st_mode)) {
        fdLock = LockForDelete(path.fdParent, path.pszName);
        if (fdLock == -2)
            return ERROR_SHARING_VIOLATION;
    }
    if (osUnlinkat(path.fdParent, path.pszName, 0) != 0)
        ulErr = VyrErrno(errno);
    if (fdLock >= 0)
        osClose(fdLock);
    return ulErr;
}

/*
** Removes an empty directory. A read-only directory, a drive root and a
** directory that still holds entries give ERROR_ACCESS_DENIED.
*/
APIRET DosDeleteDir(const char *pszDir) {
    VyrPath path;
    APIRET ulErr = VyrResolve(pszDir, FALSE, &path);
    if (!ulErr && (!path.fExists || !S_ISDIR(path.st.st_mode)))
        ulErr = ERROR_PATH_NOT_FOUND;
    if (!ulErr &&
        (path.fRoot || (VyrGetAttrAt(path.fdParent, path.pszName, &path.st) & FILE_READONLY)))
        ulErr = ERROR_ACCESS_DENIED;
    if (!ulErr) {
        VyrForgetBelow(&path);
        if (osUnlinkat(path.fdParent, path.pszName, AT_REMOVEDIR) != 0)
            ulErr = errno == ENOTEMPTY || errno == EEXIST ? (APIRET)ERROR_ACCESS_DENIED
                                                          : VyrErrno(errno);
    }
    VyrReleasePath(&path);
    return ulErr;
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

static APIRET CopyInto(int fdSrc, const VyrPath *pSrc, const char *pszTarget, ULONG ulOption);
static APIRET RenameHeld(const VyrPath *pOld, const char *pszNew);

/*
** Copies one file with its attributes and times. With DCPY_EXISTING an
** existing target is replaced, never a read-only one nor a directory;
** with DCPY_NOSYNC the copy is not synced.
*/
APIRET DosCopy(const char *pszSource, const char *pszTarget, ULONG ulOption) {
    VyrPath src;
    APIRET ulErr = VyrResolve(pszSource, FALSE, &src);
    if (!ulErr && !src.fExists)
        ulErr = ERROR_FILE_NOT_FOUND;
    if (!ulErr && !S_ISREG(src.st.st_mode))
        ulErr = ERROR_ACCESS_DENIED;
    int fdSrc = ulErr ? -1 : VyrOpenEntry(&src, O_RDONLY | O_NONBLOCK);
    if (!ulErr && fdSrc < 0)
        ulErr = VyrErrno(errno);
    if (!ulErr)
        ulErr = CopyInto(fdSrc, &src, pszTarget, ulOption);
    if (fdSrc >= 0)
        osClose(fdSrc);
    VyrReleasePath(&src);
    return ulErr;
}

/*
** The rest of DosCopy, with the source open as fdSrc.
*/
static APIRET CopyInto(int fdSrc, const VyrPath *pSrc, const char *pszTarget, ULONG ulOption) {
    VyrPath dst;
    const VyrPath &src = *pSrc;
    ULONG ulAttr = VyrGetAttrAt(src.fdParent, src.pszName, &src.st);
    APIRET ulErr = VyrResolve(pszTarget, TRUE, &dst);
    BOOL fSame = FALSE;
    if (!ulErr && dst.fExists) {
        if (!(ulOption & DCPY_EXISTING) || IsReadOnlyFile(&dst.st) || S_ISDIR(dst.st.st_mode))
            ulErr = ERROR_ACCESS_DENIED;
        fSame = dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino;
    }
    VyrReleasePath(&dst);
    if (ulErr || fSame)
        return ulErr;
    return CopyOver(fdSrc, &src.st, ulAttr, pszTarget, ulOption);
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
    APIRET ulErr = VyrResolve(pszPath, FALSE, &path);
    if (!ulErr && !path.fExists)
        ulErr = ERROR_FILE_NOT_FOUND;
    if (!ulErr) {
        FILESTATUS3 fs;
        VyrFillStatus(&path.st, VyrGetAttrAt(path.fdParent, path.pszName, &path.st), &fs);
        memcpy(pInfoBuf, &fs, sizeof fs);
    }
    VyrReleasePath(&path);
    return ulErr;
}

/*
** Writes the standard information record back: the attribute word, and
** the last-write and last-access times where they differ from the entry's
** (so that a record read and written back leaves the times alone).
*/
static APIRET SetInfo(const VyrPath *pPath, const FILESTATUS3 *pfs);

APIRET DosSetPathInfo(const char *pszPath, ULONG ulInfoLevel, void *pInfoBuf, ULONG cbInfoBuf,
                      ULONG) {
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (!pInfoBuf || cbInfoBuf < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3 fs;
    memcpy(&fs, pInfoBuf, sizeof fs);
    VyrPath path;
    APIRET ulErr = VyrResolve(pszPath, FALSE, &path);
    if (!ulErr)
        ulErr = SetInfo(&path, &fs);
    VyrReleasePath(&path);
    return ulErr;
}

/*
** The rest of DosSetPathInfo, on the entry looked up.
*/
static APIRET SetInfo(const VyrPath *pPath, const FILESTATUS3 *pfs) {
    const VyrPath &path = *pPath;
    const FILESTATUS3 &fs = *pfs;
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
    VyrPath oldp;
    APIRET ulErr = VyrResolve(pszOld, FALSE, &oldp);
    if (!ulErr && !oldp.fExists)
        ulErr = ERROR_FILE_NOT_FOUND;
    if (!ulErr && oldp.fRoot)
        ulErr = ERROR_ACCESS_DENIED;
    if (!ulErr)
        ulErr = RenameHeld(&oldp, pszNew);
    VyrReleasePath(&oldp);
    return ulErr;
}

/*
** The rest of VyrRename, with the old entry's directory held.
*/
static APIRET RenameOnto(const VyrPath *pOld, VyrPath *pNew, const char *pszNew);

static APIRET RenameHeld(const VyrPath *pOld, const char *pszNew) {
    VyrPath newp;
    APIRET ulErr = VyrResolve(pszNew, TRUE, &newp);
    if (!ulErr)
        ulErr = RenameOnto(pOld, &newp, pszNew);
    VyrReleasePath(&newp);
    return ulErr;
}

/*
** The rest of VyrRename, with both entries looked up.
*/
static APIRET RenameOnto(const VyrPath *pOld, VyrPath *pNew, const char *pszNew) {
    const VyrPath &oldp = *pOld;
    VyrPath &newp = *pNew;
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
    if (osRenameat(oldp.fdParent, oldp.pszName, newp.fdParent, newp.pszName) != 0)
        return VyrErrno(errno);
    return NO_ERROR;
}
