// Host call table; see syscall.h.
#include "platform/syscall.h"

#include <archive.h>
#include <fcntl.h>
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

#define ENTRY(name, fn) \
    { #name, (VyrSyscallPtr)(fn), (VyrSyscallPtr)(fn) }

// In the order of the enum in syscall.h.
VyrSyscall aSyscall[OS_COUNT] = {
    ENTRY(openat, sysOpenat),
    ENTRY(openat2, sysOpenat2),
    ENTRY(close, close),
    ENTRY(read, read),
    ENTRY(write, write),
    ENTRY(fsync, fsync),
    ENTRY(lseek, lseek),
    ENTRY(ftruncate, ftruncate),
    ENTRY(fstat, fstat),
    ENTRY(fstatat, fstatat),
    ENTRY(mkdirat, mkdirat),
    ENTRY(unlinkat, unlinkat),
    ENTRY(renameat, renameat),
    ENTRY(fchmod, fchmod),
    ENTRY(fchmodat, fchmodat),
    ENTRY(futimens, futimens),
    ENTRY(utimensat, utimensat),
    ENTRY(flock, flock),
    ENTRY(getxattr, getxattr),
    ENTRY(getxattrat, sysGetxattrat),
    ENTRY(setxattr, setxattr),
    ENTRY(fsetxattr, fsetxattr),
    ENTRY(removexattr, removexattr),
    ENTRY(fdopendir, fdopendir),
    ENTRY(readdir, readdir),
    ENTRY(closedir, closedir),
    ENTRY(getcwd, getcwd),
    ENTRY(inotify_init1, inotify_init1),
    ENTRY(inotify_add_watch, inotify_add_watch),
    ENTRY(inotify_rm_watch, inotify_rm_watch),
    ENTRY(fcntl, sysFcntl),
    ENTRY(dup2, dup2),
    ENTRY(memfd_create, memfd_create),
    ENTRY(pipe2, pipe2),
    ENTRY(fork, fork),
    ENTRY(execve, execve),
    ENTRY(execveat, execveat),
    ENTRY(waitpid, waitpid),
    ENTRY(setsid, setsid),
    ENTRY(close_range, close_range),
    ENTRY(sigaction, sigaction),
    ENTRY(sigprocmask, sigprocmask),
    ENTRY(raise, raise),
    ENTRY(isatty, isatty),
    ENTRY(tcgetattr, tcgetattr),
    ENTRY(tcsetattr, tcsetattr),
    ENTRY(poll, poll),
    ENTRY(getpid, getpid),
    ENTRY(time, time),
    ENTRY(getrandom, getrandom),
    ENTRY(access, access),
    ENTRY(realpath, realpath),
    ENTRY(getifaddrs, getifaddrs),
    ENTRY(freeifaddrs, freeifaddrs),
    ENTRY(getuid, getuid),
    ENTRY(getpwuid, getpwuid),
    ENTRY(ms_count, VyrDefaultMsCount),
    ENTRY(sleep, VyrDefaultSleep),
    ENTRY(sock_init, VyrDefaultSockInit),
    ENTRY(socket, VyrDefaultSocket),
    ENTRY(ifaddr, VyrDefaultIfaddr),
    ENTRY(gethostbyaddr, VyrDefaultGetHostByAddr),
    ENTRY(gethostbyname, VyrDefaultGetHostByName),
    ENTRY(protman, VyrDefaultProtman),
    ENTRY(permaddr, VyrDefaultPermAddr),
    ENTRY(archive_filter, archive_read_support_filter_by_code),
    ENTRY(archive_format, archive_read_support_format_by_code),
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
        if (strcmp(s.zName, zName) == 0)
            return s.pCurrent;
    }
    return nullptr;
}

void VyrResetSyscalls(void) {
    for (VyrSyscall &s : aSyscall)
        s.pCurrent = s.pDefault;
}
