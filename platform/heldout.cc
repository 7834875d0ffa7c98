// Standard output held back; see heldout.h.
#include "platform/heldout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fd.h"
#include "platform/syscall.h"

static int gfdSaved = -1;  // the real standard output while it is held
static int gfdHeld = -1;   // the memory file that takes it

int VyrHoldOutput(void) {
    if (gfdSaved >= 0)
        return EBUSY;
    fflush(stdout);
    VyrFd fdHeld(osMemfdCreate("kelvane-held-output", MFD_CLOEXEC));
    if (fdHeld.Get() < 0)
        return errno;
    VyrFd fdSaved(osFcntl(1, F_DUPFD_CLOEXEC, 3));
    if (fdSaved.Get() < 0 || osDup2(fdHeld.Get(), 1) < 0)
        return errno;
    // Both kept until VyrEndHoldOutput puts standard output back.
    gfdSaved = fdSaved.Release();
    gfdHeld = fdHeld.Release();
    return 0;
}

void VyrEndHoldOutput(std::string *pstrHeld) {
    if (gfdSaved < 0)
        return;
    fflush(stdout);
    osDup2(gfdSaved, 1);
    osClose(gfdSaved);
    gfdSaved = -1;
    if (pstrHeld != nullptr && osLseek(gfdHeld, 0, SEEK_SET) == 0) {
        char ach[4096];
        ssize_t n;
        while ((n = osRead(gfdHeld, ach, sizeof ach)) > 0)
            pstrHeld->append(ach, (size_t)n);
    }
    osClose(gfdHeld);
    gfdHeld = -1;
}
