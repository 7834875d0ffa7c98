// Packages compressed with gzip, inflated by ISA-L: the package's bytes as
// libarchive's read callback hands them on, a plain stream behind them.
#pragma once

#include <sys/types.h>

// One package being inflated; owned by the caller, closed with
// VyrGunzipClose.
struct VyrGunzip;

// Starts inflating the package open as fd when it begins with the gzip
// magic; otherwise (or when memory runs out) returns null with fd back at
// its start, for libarchive to read as it is.
VyrGunzip *VyrGunzipOpen(int fd);

// The next inflated block: its length, with *ppv pointing at it, valid
// until the next call; 0 at the end of the last member; -1 for a damaged
// or cut stream or a read error, with a short reason in *ppszError.
ssize_t VyrGunzipRead(VyrGunzip *pGz, const void **ppv, const char **ppszError);

void VyrGunzipClose(VyrGunzip *pGz);
