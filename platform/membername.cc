// A tar reader keeps a member's name as its header's bytes, and under a
// UTF-8 locale libarchive's conversion of them to UTF-8 copies strict UTF-8
// unchanged (a CESU-8 pair it joins, a bad byte it refuses). Checking the
// bytes here spares a decode and a conversion lookup per member of a large
// package; anything else still goes through libarchive.
#include "platform/membername.h"

#include <cstring>

bool VyrIsStrictUtf8(const char *pch, size_t cch) {
    const unsigned char *pb = (const unsigned char *)pch, *pbEnd = pb + cch;
    while (pb < pbEnd) {
        unsigned char b = *pb;
        if (b < 0x80) {
            pb++;
            continue;
        }
        size_t cb;
        unsigned char bMin = 0x80, bMax = 0xbf;  // bounds of the second byte
        if (b >= 0xc2 && b <= 0xdf) {
            cb = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            cb = 3;
            if (b == 0xe0)
                bMin = 0xa0;  // overlong below
            else if (b == 0xed)
                bMax = 0x9f;  // surrogates above
        } else if (b >= 0xf0 && b <= 0xf4) {
            cb = 4;
            if (b == 0xf0)
                bMin = 0x90;
            else if (b == 0xf4)
                bMax = 0x8f;  // beyond U+10FFFF above
        } else {
            return false;
        }
        if ((size_t)(pbEnd - pb) < cb || pb[1] < bMin || pb[1] > bMax)
            return false;
        for (size_t i = 2; i < cb; i++)
            if ((pb[i] & 0xc0) != 0x80)
                return false;
        pb += cb;
    }
    return true;
}

const char *VyrMemberNameUtf8(struct archive *pArc, struct archive_entry *pEntry) {
    if ((archive_format(pArc) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR) {
        const char *psz = archive_entry_pathname(pEntry);
        if (psz && VyrIsStrictUtf8(psz, strlen(psz)))
            return psz;
    }
    return archive_entry_pathname_utf8(pEntry);
}
