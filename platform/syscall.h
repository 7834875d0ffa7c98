// The table of host calls behind every platform service. A test replaces
// an entry to meet a full disk, a failed open, a protocol manager that
// answers wrongly or a TCP/IP stack that is not ready, without any change
// to the code under test. Each entry is named by the host call it stands
// for and reached through one accessor below, which writes its type once;
// a replacement must have that type (testing/syscall_override.h checks it).
// The platform's own entries:
//
//   ms_count        milliseconds since start-up
//   sleep           the wait of DosSleep, in ms
//   sock_init       0 once TCP/IP is ready
//   ifaddr          0 and the IPv4 address of a host interface, -1 when it
//                   has none
//   protman         the protocol manager's answer to one 16-byte request
//                   block, in place
//   openat2         the raw system call (glibc has no wrapper)
//   fcntl           the forms with an int argument
//   getxattrat      the raw system call of Linux 6.13, -1 with ENOSYS before
//   archive_filter  libarchive's setup of a read filter by its code
//   archive_format  libarchive's setup of a read format by its code
#pragma once

#include <dirent.h>
#include <ifaddrs.h>
#include <pwd.h>
#include <signal.h>
#include <linux/openat2.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include "platform/os.h"
#include "platform/syscall.h"

struct archive;

typedef void (*VyrSyscallPtr)(void);

struct VyrSyscall {
    const char *zName;
    VyrSyscallPtr pCurrent;
    VyrSyscallPtr pDefault;
};

// The entries, in the order of aSyscall (syscall.cc), which a test checks.
#define VYR_SYSCALL_LIST(X) \
    X(openat)               \
    X(openat2)              \
    X(close)                \
    X(read)                 \
    X(write)                \
    X(fsync)                \
    X(lseek)                \
    X(ftruncate)            \
    X(fstat)                \
    X(fstatat)              \
    X(mkdirat)              \
    X(unlinkat)             \
    X(renameat)             \
    X(fchmod)               \
    X(fchmodat)             \
    X(futimens)             \
    X(utimensat)            \
    X(flock)                \
    X(getxattr)             \
    X(getxattrat)           \
    X(setxattr)             \
    X(fsetxattr)            \
    X(removexattr)          \
    X(fdopendir)            \
    X(readdir)              \
    X(closedir)             \
    X(getcwd)               \
    X(inotify_init1)        \
    X(inotify_add_watch)    \
    X(inotify_rm_watch)     \
    X(fcntl)                \
    X(dup2)                 \
    X(memfd_create)         \
    X(pipe2)                \
    X(fork)                 \
    X(execve)               \
    X(execveat)             \
    X(waitpid)              \
    X(setsid)               \
    X(close_range)          \
    X(sigaction)            \
    X(sigprocmask)          \
    X(raise)                \
    X(isatty)               \
    X(tcgetattr)            \
    X(tcsetattr)            \
    X(poll)                 \
    X(getpid)               \
    X(time)                 \
    X(getrandom)            \
    X(access)               \
    X(realpath)             \
    X(getifaddrs)           \
    X(freeifaddrs)          \
    X(getuid)               \
    X(getpwuid)             \
    X(ms_count)             \
    X(sleep)                \
    X(sock_init)            \
    X(socket)               \
    X(ifaddr)               \
    X(gethostbyaddr)        \
    X(gethostbyname)        \
    X(protman)              \
    X(permaddr)             \
    X(archive_filter)       \
    X(archive_format)

enum {
#define VYR_SYSCALL_INDEX(name) OS_##name,
    VYR_SYSCALL_LIST(VYR_SYSCALL_INDEX)
#undef VYR_SYSCALL_INDEX
        OS_COUNT
};

extern VyrSyscall aSyscall[OS_COUNT];

#define osOpenat ((int (*)(int, const char *, int, mode_t))aSyscall[OS_openat].pCurrent)
#define osOpenat2 \
    ((long (*)(int, const char *, struct open_how *, size_t))aSyscall[OS_openat2].pCurrent)
#define osClose ((int (*)(int))aSyscall[OS_close].pCurrent)
#define osRead ((ssize_t(*)(int, void *, size_t))aSyscall[OS_read].pCurrent)
#define osWrite ((ssize_t(*)(int, const void *, size_t))aSyscall[OS_write].pCurrent)
#define osFsync ((int (*)(int))aSyscall[OS_fsync].pCurrent)
#define osLseek ((off_t(*)(int, off_t, int))aSyscall[OS_lseek].pCurrent)
#define osFtruncate ((int (*)(int, off_t))aSyscall[OS_ftruncate].pCurrent)
#define osFstat ((int (*)(int, struct stat *))aSyscall[OS_fstat].pCurrent)
#define osFstatat ((int (*)(int, const char *, struct stat *, int))aSyscall[OS_fstatat].pCurrent)
#define osMkdirat ((int (*)(int, const char *, mode_t))aSyscall[OS_mkdirat].pCurrent)
#define osUnlinkat ((int (*)(int, const char *, int))aSyscall[OS_unlinkat].pCurrent)
#define osRenameat ((int (*)(int, const char *, int, const char *))aSyscall[OS_renameat].pCurrent)
#define osFchmod ((int (*)(int, mode_t))aSyscall[OS_fchmod].pCurrent)
#define osFchmodat ((int (*)(int, const char *, mode_t, int))aSyscall[OS_fchmodat].pCurrent)
#define osFutimens ((int (*)(int, const struct timespec[2]))aSyscall[OS_futimens].pCurrent)
#define osUtimensat \
    ((int (*)(int, const char *, const struct timespec[2], int))aSyscall[OS_utimensat].pCurrent)
#define osFlock ((int (*)(int, int))aSyscall[OS_flock].pCurrent)
#define osGetxattr \
    ((ssize_t(*)(const char *, const char *, void *, size_t))aSyscall[OS_getxattr].pCurrent)
#define osGetxattrat                                                                              \
    ((long (*)(int, const char *, unsigned, const char *, void *, size_t))aSyscall[OS_getxattrat] \
         .pCurrent)
#define osSetxattr \
    ((int (*)(const char *, const char *, const void *, size_t, int))aSyscall[OS_setxattr].pCurrent)
#define osFsetxattr \
    ((int (*)(int, const char *, const void *, size_t, int))aSyscall[OS_fsetxattr].pCurrent)
#define osRemovexattr ((int (*)(const char *, const char *))aSyscall[OS_removexattr].pCurrent)
#define osFdopendir ((DIR * (*)(int)) aSyscall[OS_fdopendir].pCurrent)
#define osReaddir ((struct dirent * (*)(DIR *)) aSyscall[OS_readdir].pCurrent)
#define osClosedir ((int (*)(DIR *))aSyscall[OS_closedir].pCurrent)
#define osGetcwd ((char *(*)(char *, size_t))aSyscall[OS_getcwd].pCurrent)
#define osInotifyInit1 ((int (*)(int))aSyscall[OS_inotify_init1].pCurrent)
#define osInotifyAddWatch \
    ((int (*)(int, const char *, uint32_t))aSyscall[OS_inotify_add_watch].pCurrent)
#define osInotifyRmWatch ((int (*)(int, int))aSyscall[OS_inotify_rm_watch].pCurrent)
#define osFcntl ((int (*)(int, int, int))aSyscall[OS_fcntl].pCurrent)
#define osDup2 ((int (*)(int, int))aSyscall[OS_dup2].pCurrent)
#define osMemfdCreate ((int (*)(const char *, unsigned))aSyscall[OS_memfd_create].pCurrent)
#define osPipe2 ((int (*)(int[2], int))aSyscall[OS_pipe2].pCurrent)
#define osFork ((pid_t(*)(void))aSyscall[OS_fork].pCurrent)
#define osExecve ((int (*)(const char *, char *const[], char *const[]))aSyscall[OS_execve].pCurrent)
#define osExecveat \
    ((int (*)(int, const char *, char *const[], char *const[], int))aSyscall[OS_execveat].pCurrent)
#define osWaitpid ((pid_t(*)(pid_t, int *, int))aSyscall[OS_waitpid].pCurrent)
#define osSetsid ((pid_t(*)(void))aSyscall[OS_setsid].pCurrent)
#define osCloseRange ((int (*)(unsigned, unsigned, int))aSyscall[OS_close_range].pCurrent)
#define osSigaction \
    ((int (*)(int, const struct sigaction *, struct sigaction *))aSyscall[OS_sigaction].pCurrent)
#define osSigprocmask \
    ((int (*)(int, const sigset_t *, sigset_t *))aSyscall[OS_sigprocmask].pCurrent)
#define osRaise ((int (*)(int))aSyscall[OS_raise].pCurrent)
#define osIsatty ((int (*)(int))aSyscall[OS_isatty].pCurrent)
#define osTcgetattr ((int (*)(int, struct termios *))aSyscall[OS_tcgetattr].pCurrent)
#define osTcsetattr ((int (*)(int, int, const struct termios *))aSyscall[OS_tcsetattr].pCurrent)
#define osPoll ((int (*)(struct pollfd *, nfds_t, int))aSyscall[OS_poll].pCurrent)
#define osGetpid ((pid_t(*)(void))aSyscall[OS_getpid].pCurrent)
#define osTime ((time_t(*)(time_t *))aSyscall[OS_time].pCurrent)
#define osGetrandom ((ssize_t(*)(void *, size_t, unsigned))aSyscall[OS_getrandom].pCurrent)
#define osAccess ((int (*)(const char *, int))aSyscall[OS_access].pCurrent)
#define osRealpath ((char *(*)(const char *, char *))aSyscall[OS_realpath].pCurrent)
#define osGetifaddrs ((int (*)(struct ifaddrs **))aSyscall[OS_getifaddrs].pCurrent)
#define osFreeifaddrs ((void (*)(struct ifaddrs *))aSyscall[OS_freeifaddrs].pCurrent)
#define osGetuid ((uid_t(*)(void))aSyscall[OS_getuid].pCurrent)
#define osGetpwuid ((struct passwd * (*)(uid_t)) aSyscall[OS_getpwuid].pCurrent)
#define osMsCount ((ULONG(*)(void))aSyscall[OS_ms_count].pCurrent)
#define osSleep ((void (*)(ULONG))aSyscall[OS_sleep].pCurrent)
#define osSockInit ((int (*)(void))aSyscall[OS_sock_init].pCurrent)
#define osSocket ((int (*)(int, int, int))aSyscall[OS_socket].pCurrent)
#define osIfaddr ((int (*)(const char *, unsigned char[4]))aSyscall[OS_ifaddr].pCurrent)
#define osGethostbyaddr \
    ((struct hostent * (*)(const void *, socklen_t, int)) aSyscall[OS_gethostbyaddr].pCurrent)
#define osGethostbyname ((struct hostent * (*)(const char *)) aSyscall[OS_gethostbyname].pCurrent)
#define osProtman ((APIRET(*)(void *))aSyscall[OS_protman].pCurrent)
#define osPermaddr ((int (*)(const char *, unsigned char[6]))aSyscall[OS_permaddr].pCurrent)
#define osArchiveFilter ((int (*)(struct archive *, int))aSyscall[OS_archive_filter].pCurrent)
#define osArchiveFormat ((int (*)(struct archive *, int))aSyscall[OS_archive_format].pCurrent)

// Replaces the entry zName; a null pNew restores its default. Returns 0, or
// ERROR_INVALID_PARAMETER for a name that is not in the table.
APIRET VyrSetSyscall(const char *zName, VyrSyscallPtr pNew);
// The entry's current function, or null for an unknown name.
VyrSyscallPtr VyrGetSyscall(const char *zName);
// Restores every entry.
void VyrResetSyscalls(void);
