// Packages compressed with xz, lzma, lzip or zstd, decoded here rather
// than by libarchive's filters, so that every block and frame, not only
// the first, is held to UNPACK's bound on a decoder's memory: libarchive
// sets none of its own below 1 GiB (xz, lzma, lzip) and 128 MiB (zstd).
// Like VyrGunzip, it hands libarchive's read callback a plain stream.
#pragma once

#include <sys/types.h>

#include <cstdint>

// One package being decoded; owned by the caller, closed with
// VyrUnfilterClose.
struct VyrUnfilter;

// True when iFilter (an ARCHIVE_FILTER_ code) is one decoded here.
bool VyrUnfilterOwns(int iFilter);

// Starts decoding the package open as fd from its start, compressed with
// iFilter, with no dictionary or window over cbWindow; null when iFilter
// is none of these or memory runs out.
VyrUnfilter *VyrUnfilterOpen(int fd, int iFilter, uint64_t cbWindow);

// The next decoded block: its length, with *ppv pointing at it, valid
// until the next call; 0 at the end of the stream; -1 for a damaged or
// cut stream, a block or frame over the bound, or a read error, with a
// short reason in *ppszError (valid until the next call).
ssize_t VyrUnfilterRead(VyrUnfilter *pUnf, const void **ppv, const char **ppszError);

void VyrUnfilterClose(VyrUnfilter *pUnf);
