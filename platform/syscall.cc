// Host call table; see syscall.h.
#include "platform/syscall.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/syscall_defaults.h"

static int sysOpen(const char *zPath, int flags, mode_t mode) {
    return open(zPath, flags, mode);
}

static int sysOpenat(int dirfd, const char *zPath, int flags, mode_t mode) {
    return openat(dirfd, zPath, flags, mode);
}

#define ENTRY(name, fn) {#name, (VyrSyscallPtr)(fn), (VyrSyscallPtr)(fn)}

VyrSyscall aSyscall[SYS_COUNT] = {
    ENTRY(open, sysOpen),
    ENTRY(openat, sysOpenat),
    ENTRY(close, close),
    ENTRY(read, read),
    ENTRY(write, write),
    ENTRY(fsync, fsync),
    ENTRY(rename, rename),
    ENTRY(unlink, unlink),
    ENTRY(rmdir, rmdir),
    ENTRY(mkdir, mkdir),
    ENTRY(renameat, renameat),
    ENTRY(unlinkat, unlinkat),
    ENTRY(fchmod, fchmod),
    ENTRY(fsetxattr, fsetxattr),
    ENTRY(futimens, futimens),
    ENTRY(flock, flock),
    ENTRY(ms_count, VyrDefaultMsCount),
    ENTRY(sleep, VyrDefaultSleep),
    ENTRY(sock_init, VyrDefaultSockInit),
    ENTRY(socket, VyrDefaultSocket),
    ENTRY(ifaddr, VyrDefaultIfaddr),
    ENTRY(gethostbyaddr, VyrDefaultGetHostByAddr),
    ENTRY(gethostbyname, VyrDefaultGetHostByName),
    ENTRY(protman, VyrDefaultProtman),
};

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
        if (strcmp(s.zName, zName) == 0) return s.pCurrent;
    }
    return nullptr;
}

void VyrResetSyscalls(void) {
    for (VyrSyscall &s : aSyscall) s.pCurrent = s.pDefault;
}
