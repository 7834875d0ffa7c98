// The state directory; see state.h.
#include "platform/state.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/syscall.h"

static int gfdState = -1;
static dev_t gdevState;
static ino_t ginoState;

/*
** Looks up the state directory by its host path, the machine directory as
** the run was given it and the last component never followed. Returns 0
** with its lstat in *pst, or an errno.
*/
static int StatStateDir(char *achPath, size_t cbPath, struct stat *pst) {
    if (VyrMachineLoad() != 0)
        return ENOENT;
    int cch = snprintf(achPath, cbPath, "%s/%s", VyrMachineDir(), VYR_STATE_DIR);
    if (cch < 0 || (size_t)cch >= cbPath)
        return ENAMETOOLONG;
    return osFstatat(AT_FDCWD, achPath, pst, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int VyrGetStateDir(BOOL fCreate) {
    char achPath[PATH_MAX];
    struct stat st;
    int iErr = StatStateDir(achPath, sizeof achPath, &st);
    if (iErr == 0 && gfdState >= 0 && st.st_dev == gdevState && st.st_ino == ginoState)
        return gfdState;
    VyrStateReset();
    if (iErr == ENOENT && fCreate) {
        if (osMkdirat(AT_FDCWD, achPath, 0700) != 0 && errno != EEXIST)
            return -1;
        iErr = 0;
    }
    if (iErr) {
        errno = iErr;
        return -1;
    }
    VyrFd fd(osOpenat(AT_FDCWD, achPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.Get() < 0) {
        if (errno == ELOOP)
            errno = ENOTDIR;
        return -1;
    }
    if (osFstat(fd.Get(), &st) != 0)
        return -1;
    gdevState = st.st_dev;
    ginoState = st.st_ino;
    gfdState = fd.Release();  // kept for the run, closed by VyrStateReset
    return gfdState;
}

void VyrStateReset(void) {
    if (gfdState >= 0)
        osClose(gfdState);
    gfdState = -1;
}
