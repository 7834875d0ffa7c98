// Open handles of the drive directories, so that a lookup starts below
// them without walking the machine path again.
#include <fcntl.h>
#include <limits.h>

#include "platform/machine.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

// 0 means not open, else fd+1.
static int gaiDriveFd[26];
static char gachDriveDir[26][PATH_MAX];

/*
** Returns the open handle of a drive directory (following a link there,
** which is how a drive lies on a mounted volume), or -1.
*/
int VyrGetDriveFd(char chDrive) {
    int i = chDrive - 'A';
    if (gaiDriveFd[i])
        return gaiDriveFd[i] - 1;
    if (VyrDriveDir(chDrive, gachDriveDir[i], sizeof gachDriveDir[i]) != NO_ERROR)
        return -1;
    // The drive directory is what the run was given: its own path is safe.
    int fd = osOpenat(AT_FDCWD, gachDriveDir[i], O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    gaiDriveFd[i] = fd + 1;
    return fd;
}

const char *VyrDriveDirOf(char chDrive) {
    return gachDriveDir[chDrive - 'A'];
}

void VyrCloseDrives(void) {
    for (int i = 0; i < 26; i++) {
        if (gaiDriveFd[i])
            osClose(gaiDriveFd[i] - 1);
        gaiDriveFd[i] = 0;
        gachDriveDir[i][0] = 0;
    }
}
