// What the files of the resolver share: the drive handles (drive.cc) and
// the name cache (namecache.cc), for path.cc.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/stat.h>

#include "platform/os.h"

// The open handle of a drive directory (following a link there, which is
// how a drive lies on a mounted volume), or -1.
int VyrGetDriveFd(char chDrive);
// The host path of a drive whose handle is open.
const char *VyrDriveDirOf(char chDrive);
// Closes every drive handle.
void VyrCloseDrives(void);

// Looks in the directory dirfd for an entry whose name equals pszName
// without regard to ASCII case, and on success writes its name over
// pszName (same length). Returns TRUE when one was found.
// pstDir, when not null, is the directory's status, just taken.
BOOL VyrFindCaseVariant(int dirfd, char *pszName, const struct stat *pstDir = nullptr);
// Looks for pszName in the cached names of the directory dirfd, whose
// status is *pstDir: 1 when it or a case variant is there (its spelling
// written over pszName), 0 when no such name is, -1 when the cache cannot
// tell (the caller then asks the host).
int VyrLookUpNewName(int dirfd, const struct stat *pstDir, char *pszName);
// Drops every cached name list and the inotify handle.
void VyrDropAllDirNames(void);
