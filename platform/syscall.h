// The table of host calls behind every platform service. A test replaces
// an entry to meet a full disk, a failed open, a protocol manager that
// answers wrongly or a TCP/IP stack that is not ready, without any change
// to the code under test. Each entry is named by the host call it stands
// for and reached through its accessor, whose type the list below writes
// once; a replacement must have that type (testing/syscall_override.h
// checks it).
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
//   capset          the raw system call, on a header and data of
//                   <linux/capability.h>
//   archive_filter  libarchive's setup of a read filter by its code
//   archive_format  libarchive's setup of a read format by its code
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <pwd.h>
#include <signal.h>
#include <linux/openat2.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include "platform/os.h"

struct archive;

typedef void (*VyrSyscallPtr)(void);

struct VyrSyscall {
    const char *zName;
    VyrSyscallPtr pCurrent;
    VyrSyscallPtr pDefault;
};

// Every entry, written once: its name, its accessor, its type (return and
// parameters) and its default. The enum, the table (syscall.cc) and the
// accessors are made from this list, and the table's initialiser does not
// compile for a default whose type is not the entry's.
// clang-format off
#define VYR_SYSCALL_LIST(X) \
    X(openat, osOpenat, int, (int, const char *, int, mode_t), sysOpenat) \
    X(openat2, osOpenat2, long, (int, const char *, struct open_how *, size_t), sysOpenat2) \
    X(close, osClose, int, (int), close) \
    X(read, osRead, ssize_t, (int, void *, size_t), read) \
    X(write, osWrite, ssize_t, (int, const void *, size_t), write) \
    X(fsync, osFsync, int, (int), fsync) \
    X(sync_file_range, osSyncFileRange, int, (int, off64_t, off64_t, unsigned), sync_file_range) \
    X(lseek, osLseek, off_t, (int, off_t, int), lseek) \
    X(ftruncate, osFtruncate, int, (int, off_t), ftruncate) \
    X(fstat, osFstat, int, (int, struct stat *), fstat) \
    X(fstatat, osFstatat, int, (int, const char *, struct stat *, int), fstatat) \
    X(fstatfs, osFstatfs, int, (int, struct statfs *), fstatfs) \
    X(mkdirat, osMkdirat, int, (int, const char *, mode_t), mkdirat) \
    X(unlinkat, osUnlinkat, int, (int, const char *, int), unlinkat) \
    X(renameat, osRenameat, int, (int, const char *, int, const char *), renameat) \
    X(renameat2, osRenameat2, int, (int, const char *, int, const char *, unsigned), renameat2) \
    X(fchmod, osFchmod, int, (int, mode_t), fchmod) \
    X(fchmodat, osFchmodat, int, (int, const char *, mode_t, int), fchmodat) \
    X(futimens, osFutimens, int, (int, const struct timespec[2]), futimens) \
    X(utimensat, osUtimensat, int, (int, const char *, const struct timespec[2], int), utimensat) \
    X(flock, osFlock, int, (int, int), flock) \
    X(getxattr, osGetxattr, ssize_t, (const char *, const char *, void *, size_t), getxattr) \
    X(getxattrat, osGetxattrat, long, (int, const char *, unsigned, const char *, void *, size_t), sysGetxattrat) \
    X(setxattr, osSetxattr, int, (const char *, const char *, const void *, size_t, int), setxattr) \
    X(fsetxattr, osFsetxattr, int, (int, const char *, const void *, size_t, int), fsetxattr) \
    X(removexattr, osRemovexattr, int, (const char *, const char *), removexattr) \
    X(fdopendir, osFdopendir, DIR *, (int), fdopendir) \
    X(readdir, osReaddir, struct dirent *, (DIR *), readdir) \
    X(closedir, osClosedir, int, (DIR *), closedir) \
    X(getcwd, osGetcwd, char *, (char *, size_t), getcwd) \
    X(inotify_init1, osInotifyInit1, int, (int), inotify_init1) \
    X(inotify_add_watch, osInotifyAddWatch, int, (int, const char *, uint32_t), inotify_add_watch) \
    X(inotify_rm_watch, osInotifyRmWatch, int, (int, int), inotify_rm_watch) \
    X(fcntl, osFcntl, int, (int, int, int), sysFcntl) \
    X(dup2, osDup2, int, (int, int), dup2) \
    X(memfd_create, osMemfdCreate, int, (const char *, unsigned), memfd_create) \
    X(pipe2, osPipe2, int, (int[2], int), pipe2) \
    X(fork, osFork, pid_t, (void), fork) \
    X(execve, osExecve, int, (const char *, char *const[], char *const[]), execve) \
    X(execveat, osExecveat, int, (int, const char *, char *const[], char *const[], int), execveat) \
    X(waitpid, osWaitpid, pid_t, (pid_t, int *, int), waitpid) \
    X(setsid, osSetsid, pid_t, (void), setsid) \
    X(close_range, osCloseRange, int, (unsigned, unsigned, int), close_range) \
    X(sigaction, osSigaction, int, (int, const struct sigaction *, struct sigaction *), sigaction) \
    X(sigprocmask, osSigprocmask, int, (int, const sigset_t *, sigset_t *), sigprocmask) \
    X(raise, osRaise, int, (int), raise) \
    X(isatty, osIsatty, int, (int), isatty) \
    X(tcgetattr, osTcgetattr, int, (int, struct termios *), tcgetattr) \
    X(tcsetattr, osTcsetattr, int, (int, int, const struct termios *), tcsetattr) \
    X(poll, osPoll, int, (struct pollfd *, nfds_t, int), poll) \
    X(getpid, osGetpid, pid_t, (void), getpid) \
    X(time, osTime, time_t, (time_t *), time) \
    X(getrandom, osGetrandom, ssize_t, (void *, size_t, unsigned), getrandom) \
    X(access, osAccess, int, (const char *, int), access) \
    X(realpath, osRealpath, char *, (const char *, char *), realpath) \
    X(getifaddrs, osGetifaddrs, int, (struct ifaddrs **), getifaddrs) \
    X(freeifaddrs, osFreeifaddrs, void, (struct ifaddrs *), freeifaddrs) \
    X(getuid, osGetuid, uid_t, (void), getuid) \
    X(getpwuid, osGetpwuid, struct passwd *, (uid_t), getpwuid) \
    X(ms_count, osMsCount, ULONG, (void), VyrDefaultMsCount) \
    X(sleep, osSleep, void, (ULONG), VyrDefaultSleep) \
    X(sock_init, osSockInit, int, (void), VyrDefaultSockInit) \
    X(socket, osSocket, int, (int, int, int), VyrDefaultSocket) \
    X(ifaddr, osIfaddr, int, (const char *, unsigned char[4]), VyrDefaultIfaddr) \
    X(gethostbyaddr, osGethostbyaddr, struct hostent *, (const void *, socklen_t, int), VyrDefaultGetHostByAddr) \
    X(gethostbyname, osGethostbyname, struct hostent *, (const char *), VyrDefaultGetHostByName) \
    X(protman, osProtman, APIRET, (void *), VyrDefaultProtman) \
    X(permaddr, osPermaddr, int, (const char *, unsigned char[6]), VyrDefaultPermAddr) \
    X(geteuid, osGeteuid, uid_t, (void), geteuid) \
    X(getegid, osGetegid, gid_t, (void), getegid) \
    X(chdir, osChdir, int, (const char *), chdir) \
    X(unshare, osUnshare, int, (int), unshare) \
    X(mount, osMount, int, (const char *, const char *, const char *, unsigned long, const void *), mount) \
    X(mount_setattr, osMountSetattr, int, (int, const char *, unsigned, struct mount_attr *, size_t), mount_setattr) \
    X(capset, osCapset, int, (void *, void *), sysCapset) \
    X(fstatvfs, osFstatvfs, int, (int, struct statvfs *), fstatvfs) \
    X(archive_filter, osArchiveFilter, int, (struct archive *, int), archive_read_support_filter_by_code) \
    X(archive_format, osArchiveFormat, int, (struct archive *, int), archive_read_support_format_by_code)
// clang-format on

enum {
#define VYR_SYSCALL_INDEX(name, acc, ret, params, def) OS_##name,
    VYR_SYSCALL_LIST(VYR_SYSCALL_INDEX)
#undef VYR_SYSCALL_INDEX
        OS_COUNT
};

extern VyrSyscall aSyscall[OS_COUNT];

// An accessor: called as the host call, it calls the entry's current
// function in the entry's type; Fn is that type, for a replacement.
template <int iEntry, typename T>
struct VyrSyscallAccessor;
template <int iEntry, typename R, typename... A>
struct VyrSyscallAccessor<iEntry, R(A...)> {
    typedef R (*Fn)(A...);
    R operator()(A... a) const {
        return ((Fn)aSyscall[iEntry].pCurrent)(a...);
    }
};

#define VYR_SYSCALL_ACCESSOR(name, acc, ret, params, def) \
    constexpr VyrSyscallAccessor<OS_##name, ret params> acc{};
VYR_SYSCALL_LIST(VYR_SYSCALL_ACCESSOR)
#undef VYR_SYSCALL_ACCESSOR

// Replaces the entry zName; a null pNew restores its default. Returns 0, or
// ERROR_INVALID_PARAMETER for a name that is not in the table.
APIRET VyrSetSyscall(const char *zName, VyrSyscallPtr pNew);
// The entry's current function, or null for an unknown name.
VyrSyscallPtr VyrGetSyscall(const char *zName);
// Restores every entry.
void VyrResetSyscalls(void);
