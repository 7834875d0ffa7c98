// File attributes and packed times; see attr.h.
#include "platform/attr.h"

#include <asm/unistd.h>  // __NR_ numbers: the SYS_ names are the call table's
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/syscall.h"

static const char kszAttrName[] = "user.vyr.attr";

#if defined(__NR_getxattrat)
#define NR_GETXATTRAT __NR_getxattrat
#elif defined(__x86_64__) || defined(__aarch64__)
#define NR_GETXATTRAT 464
#endif

#ifdef NR_GETXATTRAT
// The argument block of getxattrat (Linux 6.13).
struct XattrArgs {
    uint64_t ullValue;
    uint32_t ulSize;
    uint32_t ulFlags;
};
static BOOL gfNoGetxattrat;
#endif

/*
** Reads the attribute value of the entry pszName of the directory dirfd
** (pszHost is its full path, for kernels without getxattrat, which spares
** the walk down the whole path). Returns its size or -1.
*/
static ssize_t ReadAttrValue(int dirfd, const char *pszName, const char *pszHost, char *pch,
                             size_t cb) {
#ifdef NR_GETXATTRAT
    if (dirfd >= 0 && !gfNoGetxattrat) {
        XattrArgs args = {(uint64_t)(uintptr_t)pch, (uint32_t)cb, 0};
        long n = syscall(NR_GETXATTRAT, dirfd, pszName, AT_SYMLINK_NOFOLLOW, kszAttrName, &args,
                         sizeof args);
        if (n >= 0 || errno != ENOSYS)
            return (ssize_t)n;
        gfNoGetxattrat = TRUE;
    }
#else
    (void)dirfd;
    (void)pszName;
#endif
    return lgetxattr(pszHost, kszAttrName, pch, cb);
}

/*
** The bits kept in the extended attribute of the entry, 0 when it has none
** (or the file system keeps none).
*/
static ULONG GetStoredAttr(int dirfd, const char *pszName, const char *pszHost) {
    char ach[16];
    ssize_t cb = ReadAttrValue(dirfd, pszName, pszHost, ach, sizeof ach - 1);
    if (cb <= 0)
        return 0;
    ach[cb] = 0;
    return (ULONG)strtoul(ach, nullptr, 16) &
           (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
}

ULONG VyrGetAttr(const char *pszHost, const struct stat *pst) {
    return VyrGetAttrAt(-1, nullptr, pszHost, pst);
}

ULONG VyrGetAttrAt(int dirfd, const char *pszName, const char *pszHost, const struct stat *pst) {
    if (S_ISLNK(pst->st_mode))
        return FILE_NORMAL;
    ULONG ulStored = GetStoredAttr(dirfd, pszName, pszHost);
    if (S_ISDIR(pst->st_mode))
        return FILE_DIRECTORY | ulStored;
    ULONG ulAttr = ulStored & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    if (!(pst->st_mode & S_IWUSR))
        ulAttr |= FILE_READONLY;
    return ulAttr;
}

/*
** Sets the attributes; see attr.h. Where the file system keeps no extended
** attributes, hidden, system and archive are silently not kept.
*/
APIRET VyrSetAttr(const char *pszHost, const struct stat *pst, ULONG ulAttr) {
    ulAttr &= FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
    if (S_ISLNK(pst->st_mode))
        return ulAttr ? ERROR_ACCESS_DENIED : NO_ERROR;
    ULONG ulStored = ulAttr;
    if (!S_ISDIR(pst->st_mode)) {
        ulStored &= ~(ULONG)FILE_READONLY;
        mode_t mode = pst->st_mode & 07777;
        mode_t modeNew = (ulAttr & FILE_READONLY) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
        if (modeNew != mode && chmod(pszHost, modeNew) != 0)
            return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    }
    if (ulStored == GetStoredAttr(-1, nullptr, pszHost))
        return NO_ERROR;
    int iRc;
    if (ulStored == 0) {
        iRc = lremovexattr(pszHost, kszAttrName);
        if (iRc != 0 && errno == ENODATA)
            iRc = 0;
    } else {
        char ach[8];
        int cch = snprintf(ach, sizeof ach, "0x%02lx", (unsigned long)ulStored);
        iRc = lsetxattr(pszHost, kszAttrName, ach, (size_t)cch, 0);
    }
    if (iRc != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        iRc = 0;
    return iRc == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}

APIRET VyrSetNewFileAttr(int fd, mode_t mode, ULONG ulAttr) {
    typedef int (*FchmodFn)(int, mode_t);
    typedef int (*FsetxattrFn)(int, const char *, const void *, size_t, int);
    mode &= 07777;
    if (ulAttr & FILE_READONLY)
        mode &= ~(mode_t)0222;
    else
        mode |= S_IWUSR;
    if (VYR_SYS(fchmod, FchmodFn)(fd, mode) != 0)
        return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    ULONG ulStored = ulAttr & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    if (ulStored == 0)
        return NO_ERROR;
    char ach[8];
    int cch = snprintf(ach, sizeof ach, "0x%02lx", (unsigned long)ulStored);
    if (VYR_SYS(fsetxattr, FsetxattrFn)(fd, kszAttrName, ach, (size_t)cch, 0) != 0 &&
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
