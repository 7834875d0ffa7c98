// What a package's decoders would hold, read from its headers before any
// decoder runs: the dictionaries, windows and models of xz, zstd, the
// coders of a 7z and the members of a zip. The bytes are outside input;
// nothing here allocates by what they say beyond the bounds it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads up to cb bytes of the package at iOffset into pv; returns the
// count read (fewer at its end or on an error).
struct VyrPackageBytes {
    size_t (*pfnRead)(void *pvCtx, int64_t iOffset, void *pv, size_t cb);
    void *pvCtx;
    int64_t cbSize;  // the package's size
};

// The first thing found over its bound, or the reason the headers cannot
// be read; pszKind and pszUnread both null: everything is within.
struct VyrOver {
    const char *pszKind = nullptr;    // "dictionary", "window", "PPMd model", "header", ...
    uint64_t cb = 0;                  // its size
    uint64_t cbBound = 0;             // the bound it passes
    std::string strMember;            // the zip member it is in, or empty
    const char *pszUnread = nullptr;  // why the headers cannot be read
};

// The dictionary of the first block of the xz stream pb (cb bytes of it),
// or 0 when there is no block or its header cannot be read.
uint64_t VyrXzDict(const unsigned char *pb, size_t cb);

// The window of the first frame of the zstd stream pb (cb bytes of it),
// or 0 when its header is cut.
uint64_t VyrZstdWindow(const unsigned char *pb, size_t cb);

// The offsets where a 7z signature header may stand in the package: its
// start, or the places after a self-extracting program.
std::vector<int64_t> Vyr7zStarts(const VyrPackageBytes *pBytes);

/*
** Looks at every coder of the 7z package whose signature header is at
** iStart, those of its packed header too (decoded here when it is packed
** with LZMA or LZMA2, within the bounds): a dictionary or PPMd model over
** cbMax, a header over cbHeaderMax, or a BCJ2 side stream (held whole by
** the reader) over cbMax fill *pOver.
*/
void VyrCheck7z(const VyrPackageBytes *pBytes, int64_t iStart, uint64_t cbMax, uint64_t cbHeaderMax,
                VyrOver *pOver);

/*
** Looks at every member of the zip package compressed with LZMA, xz,
** zstd or PPMd, by the central directory and by the local headers as far
** as they can be walked from the start: a dictionary, window or model
** over cbMax, or a central directory over cbHeaderMax, fill *pOver. Only
** the first block or frame of a member is read.
*/
void VyrCheckZip(const VyrPackageBytes *pBytes, uint64_t cbMax, uint64_t cbHeaderMax,
                 VyrOver *pOver);
