// Host call table; see syscall.h.
#include "platform/syscall.h"

#include <fcntl.h>
#include <sched.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ifaddrs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/syscall_defaults.h"

// Variadic calls and calls without a glibc wrapper, in the entry's type.
static int sysOpenat(int dirfd, const char *zPath, int flags, mode_t mode) {
    return openat(dirfd, zPath, flags, mode);
}

static long sysOpenat2(int dirfd, const char *zPath, struct open_how *pHow, size_t cb) {
    return syscall(SYS_openat2, dirfd, zPath, pHow, cb);
}

static int sysFcntl(int fd, int iCmd, int iArg) {
    return fcntl(fd, iCmd, iArg);
}

#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif

static long sysGetxattrat(int dirfd, const char *zPath, unsigned flags, const char *zName, void *pv,
                          size_t cb) {
#ifdef SYS_getxattrat
    // The argument block of getxattrat.
    struct {
        uint64_t ullValue;
        uint32_t ulSize;
        uint32_t ulFlags;
    } args = {(uint64_t)(uintptr_t)pv, (uint32_t)cb, 0};
    return syscall(SYS_getxattrat, dirfd, zPath, flags, zName, &args, sizeof args);
#else
    (void)dirfd, (void)zPath, (void)flags, (void)zName, (void)pv, (void)cb;
    errno = ENOSYS;
    return -1;
#endif
}

// The header and the data of the raw call, as <linux/capability.h> has them.
static int sysCapset(void *pHeader, void *pData) {
    return (int)syscall(SYS_capset, pHeader, pData);
}

// The cast to the entry's own type first: a default of another type is
// an error here, not a call of the wrong type later.
#define VYR_SYSCALL_ENTRY(name, acc, ret, params, def)       \
    {#name, (VyrSyscallPtr) static_cast<ret(*) params>(def), \
     (VyrSyscallPtr) static_cast<ret(*) params>(def)},

VyrSyscall aSyscall[OS_COUNT] = {VYR_SYSCALL_LIST(VYR_SYSCALL_ENTRY)};
#undef VYR_SYSCALL_ENTRY

APIRET VyrSetSyscall(const char *zName, VyrSyscallPtr pNew) {
    for (VyrSyscall &s : aSyscall) {
        if (strcmp(s.zName, zName) == 0) {
            s.pCurrent = pNew ? pNew : s.pDefault;
            return NO_ERROR;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

VyrSyscallPtr VyrGetSyscall(const char *zName) {
    for (VyrSyscall &s : aSyscall) {
        if (strcmp(s.zName, zName) == 0)
            return s.pCurrent;
    }
    return nullptr;
}

void VyrResetSyscalls(void) {
    for (VyrSyscall &s : aSyscall)
        s.pCurrent = s.pDefault;
}
