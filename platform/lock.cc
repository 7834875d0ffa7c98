// The machine lock; see lock.h.
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/machine.h"
#include "platform/console.h"
#include "platform/fd.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/tempfile.h"

static int gfdLock = -1;
static int gcLocks;

/*
** Takes an exclusive flock on the open machine directory fd, waiting for
** another holder. Returns 0 or an errno.
*/
static int TakeLock(int fd) {
    if (osFlock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return errno;
    printf("\nWaiting for another installer on this machine.\n");
    fflush(stdout);
    while (osFlock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

APIRET VyrLockMachine(void) {
    if (gcLocks > 0) {
        gcLocks++;
        return NO_ERROR;
    }
    APIRET ulErr = VyrMachineLoad() == 0 ? (APIRET)NO_ERROR : (APIRET)ERROR_PATH_NOT_FOUND;
    // A descriptor of our own, never inherited: a daemon started later must
    // not hold the machine.
    VyrFd fd;
    if (!ulErr) {
        fd.Reset(osOpenat(AT_FDCWD, VyrMachineDir(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (fd.Get() < 0)
            ulErr = VyrErrno(errno);
    }
    if (!ulErr) {
        int iErr = TakeLock(fd.Get());
        if (iErr)
            ulErr = iErr == ENOLCK ? (APIRET)ERROR_LOCK_VIOLATION : VyrErrno(iErr);
    }
    if (ulErr) {
        ConError("\n***** Error - Could not lock this machine for the installer. (error - %lu)\n",
                 (unsigned long)ulErr);
        fflush(stdout);
        return ulErr;
    }
    gfdLock = fd.Release();  // held until the last VyrUnlockMachine
    gcLocks = 1;
    VyrTempSweep();  // no run that left them can still be at work
    return NO_ERROR;
}

void VyrUnlockMachine(void) {
    if (gcLocks == 0 || --gcLocks > 0)
        return;
    osClose(gfdLock);
    gfdLock = -1;
}

BOOL VyrMachineLocked(void) {
    return gcLocks > 0;
}
