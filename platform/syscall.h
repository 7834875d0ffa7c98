// The table of host calls behind every platform service. A test replaces
// an entry to meet a full disk, a failed open, a protocol manager that
// answers wrongly or a TCP/IP stack that is not ready, without any change
// to the code under test. Entries, with the type a replacement must have:
//
//   "open"          int (*)(const char *, int, mode_t)
//   "openat"        int (*)(int, const char *, int, mode_t)
//   "close"         int (*)(int)
//   "read"          ssize_t (*)(int, void *, size_t)
//   "write"         ssize_t (*)(int, const void *, size_t)
//   "fsync"         int (*)(int)
//   "rename"        int (*)(const char *, const char *)       host paths
//   "unlink"        int (*)(const char *)
//   "rmdir"         int (*)(const char *)
//   "mkdir"         int (*)(const char *, mode_t)
//   "renameat"      int (*)(int, const char *, int, const char *)
//   "unlinkat"      int (*)(int, const char *, int)
//   "fchmod"        int (*)(int, mode_t)
//   "fsetxattr"     int (*)(int, const char *, const void *, size_t, int)
//   "futimens"      int (*)(int, const struct timespec[2])
//   "flock"         int (*)(int, int)
//   "ms_count"      ULONG (*)(void)       milliseconds since start-up
//   "sleep"         void (*)(ULONG)       the wait of DosSleep, in ms
//   "sock_init"     int (*)(void)         0 once TCP/IP is ready
//   "socket"        int (*)(int, int, int)
//   "ifaddr"        int (*)(const char *, unsigned char[4])   0 and the
//                   IPv4 address of a host interface, -1 when it has none
//   "gethostbyaddr" struct hostent *(*)(const void *, socklen_t, int)
//   "gethostbyname" struct hostent *(*)(const char *)
//   "protman"       APIRET (*)(void *)    the protocol manager's answer to
//                   one 16-byte request block, in place
#pragma once

#include "platform/os.h"

typedef void (*VyrSyscallPtr)(void);

struct VyrSyscall {
    const char *zName;
    VyrSyscallPtr pCurrent;
    VyrSyscallPtr pDefault;
};

enum {
    SYS_open,
    SYS_openat,
    SYS_close,
    SYS_read,
    SYS_write,
    SYS_fsync,
    SYS_rename,
    SYS_unlink,
    SYS_rmdir,
    SYS_mkdir,
    SYS_renameat,
    SYS_unlinkat,
    SYS_fchmod,
    SYS_fsetxattr,
    SYS_futimens,
    SYS_flock,
    SYS_ms_count,
    SYS_sleep,
    SYS_sock_init,
    SYS_socket,
    SYS_ifaddr,
    SYS_gethostbyaddr,
    SYS_gethostbyname,
    SYS_protman,
    SYS_COUNT
};

extern VyrSyscall aSyscall[SYS_COUNT];

// Replaces the entry zName; a null pNew restores its default. Returns 0, or
// ERROR_INVALID_PARAMETER for a name that is not in the table.
APIRET VyrSetSyscall(const char *zName, VyrSyscallPtr pNew);
// The entry's current function, or null for an unknown name.
VyrSyscallPtr VyrGetSyscall(const char *zName);
// Restores every entry.
void VyrResetSyscalls(void);

// Typed access for the platform's own code.
#define VYR_SYS(name, type) ((type)aSyscall[SYS_##name].pCurrent)
