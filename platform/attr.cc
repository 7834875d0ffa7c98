// File attributes and packed times; see attr.h.
#include "platform/attr.h"

#include <asm/unistd.h>  // __NR_ numbers: the SYS_ names are the call table's
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fd.h"
#include "platform/path.h"
#include "platform/syscall.h"

static const char kszAttrName[] = "user.vyr.attr";
static BOOL gfNoGetxattrat;  // the kernel has no getxattrat

/*
** The bits of an attribute value, 0 when there is none.
*/
static ULONG StoredBits(const char *pch, ssize_t cb) {
    if (cb <= 0)
        return 0;
    char ach[16];
    size_t cch = (size_t)cb < sizeof ach - 1 ? (size_t)cb : sizeof ach - 1;
    memcpy(ach, pch, cch);
    ach[cch] = 0;
    return (ULONG)strtoul(ach, nullptr, 16) &
           (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
}

/*
** The bits kept in the extended attribute of the entry held by fd (any
** kind of descriptor, O_PATH too), 0 when it has none.
*/
static ULONG GetStoredAttrFd(int fd) {
    char achProc[CB_FD_PATH], ach[16];
    VyrFdPath(fd, achProc);
    return StoredBits(ach, osGetxattr(achProc, kszAttrName, ach, sizeof ach - 1));
}

/*
** The bits kept for the entry pszName of the directory dirfd: by name where
** the kernel reads attributes so (never through a link), else through a
** handle of the entry itself.
*/
static ULONG GetStoredAttrAt(int dirfd, const char *pszName) {
    char ach[16];
    if (!gfNoGetxattrat) {
        long n =
            osGetxattrat(dirfd, pszName, AT_SYMLINK_NOFOLLOW, kszAttrName, ach, sizeof ach - 1);
        if (n >= 0 || errno != ENOSYS)
            return StoredBits(ach, (ssize_t)n);
        gfNoGetxattrat = TRUE;
    }
    VyrFd fd(osOpenat(dirfd, pszName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return 0;
    return GetStoredAttrFd(fd.Get());
}

/*
** The attribute word of an entry from its stored bits and its lstat.
*/
static ULONG AttrOf(ULONG ulStored, const struct stat *pst) {
    if (S_ISLNK(pst->st_mode))
        return FILE_NORMAL;
    if (S_ISDIR(pst->st_mode))
        return FILE_DIRECTORY | ulStored;
    ULONG ulAttr = ulStored & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    if (!(pst->st_mode & S_IWUSR))
        ulAttr |= FILE_READONLY;
    return ulAttr;
}

/*
** The permission bits of a file whose attribute word becomes ulAttr:
** read-only is the owner's write bit, and every write bit goes with it.
*/
static mode_t ModeForAttr(mode_t mode, ULONG ulAttr) {
    return (ulAttr & FILE_READONLY) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
}

/*
** The attribute value that keeps the bits ulStored. Returns its length.
*/
static size_t FormatStored(char *ach, size_t cb, ULONG ulStored) {
    return (size_t)snprintf(ach, cb, "0x%02lx", (unsigned long)ulStored);
}

ULONG VyrGetModeAttr(const struct stat *pst) {
    return AttrOf(0, pst);
}

ULONG VyrGetAttrAt(int dirfd, const char *pszName, const struct stat *pst) {
    if (S_ISLNK(pst->st_mode))
        return FILE_NORMAL;
    return AttrOf(GetStoredAttrAt(dirfd, pszName), pst);
}

/*
** Sets the attributes of the entry held by fd; see attr.h. Where the file
** system keeps no extended attributes, hidden, system and archive are
** silently not kept.
*/
APIRET VyrSetAttrFd(int fd, const struct stat *pst, ULONG ulAttr) {
    VyrForgetFound();  // the last search's view of it may be this entry
    ulAttr &= FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
    if (S_ISLNK(pst->st_mode))
        return ulAttr ? ERROR_ACCESS_DENIED : NO_ERROR;
    char achProc[CB_FD_PATH];
    VyrFdPath(fd, achProc);
    ULONG ulStored = ulAttr;
    if (!S_ISDIR(pst->st_mode)) {
        ulStored &= ~(ULONG)FILE_READONLY;
        mode_t mode = pst->st_mode & 07777;
        mode_t modeNew = ModeForAttr(mode, ulAttr);
        if (modeNew != mode && osFchmodat(AT_FDCWD, achProc, modeNew, 0) != 0)
            return VyrErrno(errno);
    }
    if (ulStored == GetStoredAttrFd(fd))
        return NO_ERROR;
    int iRc;
    if (ulStored == 0) {
        iRc = osRemovexattr(achProc, kszAttrName);
        if (iRc != 0 && errno == ENODATA)
            iRc = 0;
    } else {
        char ach[8];
        iRc = osSetxattr(achProc, kszAttrName, ach, FormatStored(ach, sizeof ach, ulStored), 0);
    }
    if (iRc != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        iRc = 0;
    return iRc == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}

APIRET VyrSetAttrAt(int dirfd, const char *pszName, const struct stat *pst, ULONG ulAttr) {
    if (S_ISLNK(pst->st_mode))
        return (ulAttr & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED))
                   ? ERROR_ACCESS_DENIED
                   : NO_ERROR;
    VyrFd fd(osOpenat(dirfd, pszName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return VyrErrno(errno);
    struct stat st;
    if (osFstat(fd.Get(), &st) != 0)
        return VyrErrno(errno);
    if (st.st_dev != pst->st_dev || st.st_ino != pst->st_ino || S_ISLNK(st.st_mode))
        return ERROR_ACCESS_DENIED;  // another entry took the name since the lookup
    return VyrSetAttrFd(fd.Get(), &st, ulAttr);
}

APIRET VyrSetNewFileAttr(int fd, mode_t mode, ULONG ulAttr) {
    if (osFchmod(fd, ModeForAttr(mode & 07777, ulAttr)) != 0)
        return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    ULONG ulStored = ulAttr & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    if (ulStored == 0)
        return NO_ERROR;
    char ach[8];
    if (osFsetxattr(fd, kszAttrName, ach, FormatStored(ach, sizeof ach, ulStored), 0) != 0 &&
        errno != ENOTSUP && errno != EOPNOTSUPP)
        return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

void VyrPackTime(time_t t, FDATE *pDate, FTIME *pTime) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        pDate->usDate = (1 << 5) | 1;  // 1980-01-01
        pTime->usTime = 0;
        return;
    }
    if (tm.tm_year > 207) {
        pDate->usDate = (USHORT)((127 << 9) | (12 << 5) | 31);
        pTime->usTime = (USHORT)((23 << 11) | (59 << 5) | 29);
        return;
    }
    pDate->usDate = (USHORT)(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    pTime->usTime = (USHORT)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

time_t VyrUnpackTime(FDATE date, FTIME time) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (date.usDate >> 9) + 80;
    tm.tm_mon = ((date.usDate >> 5) & 15) - 1;
    tm.tm_mday = date.usDate & 31;
    tm.tm_hour = time.usTime >> 11;
    tm.tm_min = (time.usTime >> 5) & 63;
    tm.tm_sec = (time.usTime & 31) * 2;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void VyrFillStatus(const struct stat *pst, ULONG ulAttr, FILESTATUS3 *pfs) {
    memset(pfs, 0, sizeof *pfs);
    VyrPackTime(pst->st_mtime, &pfs->fdateCreation, &pfs->ftimeCreation);
    VyrPackTime(pst->st_atime, &pfs->fdateLastAccess, &pfs->ftimeLastAccess);
    VyrPackTime(pst->st_mtime, &pfs->fdateLastWrite, &pfs->ftimeLastWrite);
    if (!S_ISDIR(pst->st_mode)) {
        unsigned long long cb = (unsigned long long)pst->st_size;
        unsigned long long cbAlloc = (unsigned long long)pst->st_blocks * 512;
        pfs->cbFile = cb > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)cb;
        pfs->cbFileAlloc = cbAlloc > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)cbAlloc;
    }
    pfs->attrFile = ulAttr;
}
