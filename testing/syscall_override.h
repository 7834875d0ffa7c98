// A replacement of one host call table entry for the length of a scope:
// the entry it found is put back when the scope ends, also when a failed
// assertion leaves the test early. SCOPED_SYSCALL checks the replacement
// against the entry's accessor, so that a fake of the wrong type does not
// compile:
//
//   SCOPED_SYSCALL(full, OS_write, osWrite, FullDiskWrite);
#pragma once

#include "platform/syscall.h"

class ScopedSyscall {
public:
    ScopedSyscall(int iEntry, VyrSyscallPtr pNew)
        : iEntry_(iEntry), pOld_(aSyscall[iEntry].pCurrent) {
        aSyscall[iEntry].pCurrent = pNew;
    }
    ~ScopedSyscall() {
        aSyscall[iEntry_].pCurrent = pOld_;
    }
    ScopedSyscall(const ScopedSyscall &) = delete;
    ScopedSyscall &operator=(const ScopedSyscall &) = delete;

private:
    int iEntry_;
    VyrSyscallPtr pOld_;
};

#define SCOPED_SYSCALL(var, entry, accessor, fn) \
    ScopedSyscall var((entry), (VyrSyscallPtr) static_cast<decltype(accessor)::Fn>(fn))

// The host's own function of an entry, for a fake that passes calls on.
#define SYSCALL_DEFAULT(entry, accessor) ((decltype(accessor)::Fn)aSyscall[(entry)].pDefault)
