// File attributes on the host: a file's read-only is its owner write bit;
// hidden, system and archive (and a directory's read-only) live in the
// extended attribute "user.vyr.attr", which cp -a, tar --xattrs and rsync -X
// keep. Also the packed FAT dates and times of the information records.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/stat.h>
#include <time.h>

#include "platform/os.h"

// The attribute word of the entry pszName of the open directory dirfd,
// whose lstat is *pst; never read through a link.
ULONG VyrGetAttrAt(int dirfd, const char *pszName, const struct stat *pst);
// What the lstat *pst alone tells of the attribute word: the directory
// bit, and read-only for a file; no stored bit is read.
ULONG VyrGetModeAttr(const struct stat *pst);

// Sets the attribute word (FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM,
// FILE_ARCHIVED; other bits are ignored) of the entry pszName of dirfd, only
// when it is still the entry whose lstat is *pst (else ERROR_ACCESS_DENIED).
// A link takes no attributes.
APIRET VyrSetAttrAt(int dirfd, const char *pszName, const struct stat *pst, ULONG ulAttr);

// The same for the entry held open as fd (any descriptor, O_PATH too).
APIRET VyrSetAttrFd(int fd, const struct stat *pst, ULONG ulAttr);

// Gives the fresh regular file fd (one that has no attribute value yet) the
// permission bits mode, less the write bits when ulAttr is read-only, and
// the attribute word ulAttr, through the host call table. 0 or a host error.
APIRET VyrSetNewFileAttr(int fd, mode_t mode, ULONG ulAttr);

// Local time t as FAT packs it (clamped to 1980..2107).
void VyrPackTime(time_t t, FDATE *pDate, FTIME *pTime);
// The local time of a packed date and time.
time_t VyrUnpackTime(FDATE date, FTIME time);

// Fills the standard information record of an entry.
void VyrFillStatus(const struct stat *pst, ULONG ulAttr, FILESTATUS3 *pfs);
