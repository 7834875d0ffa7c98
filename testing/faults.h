// Host calls that fail at a chosen moment: every entry of the host call
// table that a file write, a copy or the machine lock goes through, each
// counting its calls into one counter and failing (EIO) at call
// giFaultAt, or, with gpfnAtCall set, handing the count to it first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/syscall.h"

inline int giFaultCalls;  // calls counted since the last reset
inline int giFaultAt;     // the call that fails, 0 for none
inline int giFaultErrno = EIO;
inline void (*gpfnAtCall)(int iCall);  // called with every count, when set

// Counts one call; TRUE when it is the one to fail.
inline bool FaultHere(void) {
    ++giFaultCalls;
    if (gpfnAtCall)
        gpfnAtCall(giFaultCalls);
    if (giFaultCalls != giFaultAt)
        return false;
    errno = giFaultErrno;
    return true;
}

template <int kSys, typename R, typename... A>
R FaultingCall(A... a) {
    if (FaultHere())
        return (R)-1;
    return ((R(*)(A...))aSyscall[kSys].pDefault)(a...);
}

struct FaultEntry {
    const char *pszName;
    VyrSyscallPtr pFn;
};

// The counting stand-ins of the file calls, one per entry.
inline std::vector<FaultEntry> FileFaultEntries(void) {
    return {
        {"openat", (VyrSyscallPtr)FaultingCall<OS_openat, int, int, const char *, int, mode_t>},
        {"close", (VyrSyscallPtr)FaultingCall<OS_close, int, int>},
        {"read", (VyrSyscallPtr)FaultingCall<OS_read, ssize_t, int, void *, size_t>},
        {"write", (VyrSyscallPtr)FaultingCall<OS_write, ssize_t, int, const void *, size_t>},
        {"fsync", (VyrSyscallPtr)FaultingCall<OS_fsync, int, int>},
        {"mkdirat", (VyrSyscallPtr)FaultingCall<OS_mkdirat, int, int, const char *, mode_t>},
        {"renameat",
         (VyrSyscallPtr)FaultingCall<OS_renameat, int, int, const char *, int, const char *>},
        {"unlinkat", (VyrSyscallPtr)FaultingCall<OS_unlinkat, int, int, const char *, int>},
        {"fchmod", (VyrSyscallPtr)FaultingCall<OS_fchmod, int, int, mode_t>},
        {"fsetxattr",
         (VyrSyscallPtr)
             FaultingCall<OS_fsetxattr, int, int, const char *, const void *, size_t, int>},
        {"futimens", (VyrSyscallPtr)FaultingCall<OS_futimens, int, int, const struct timespec *>},
        {"flock", (VyrSyscallPtr)FaultingCall<OS_flock, int, int, int>},
    };
}

// Puts the stand-in of one entry (pszOnly), or of every entry (null), in
// place, with the counter at zero.
inline void SetFaults(const char *pszOnly, int iAt) {
    giFaultCalls = 0;
    giFaultAt = iAt;
    for (const FaultEntry &e : FileFaultEntries()) {
        if (!pszOnly || std::string(pszOnly) == e.pszName)
            VyrSetSyscall(e.pszName, e.pFn);
    }
}

// SetFaults for the length of a scope: at its end every entry of the table
// is the host's own again, also when a failed assertion leaves early.
struct ScopedFaults {
    ScopedFaults(const char *pszOnly, int iAt) {
        SetFaults(pszOnly, iAt);
    }
    ~ScopedFaults() {
        VyrResetSyscalls();
    }
    ScopedFaults(const ScopedFaults &) = delete;
    ScopedFaults &operator=(const ScopedFaults &) = delete;
};
