// Control characters, as chars.h defines them.
#include "platform/chars.h"

BOOL VyrIsCtrl(int ch) {
    unsigned char uch = (unsigned char)ch;
    return uch < 0x20 || uch == 0x7F;
}

BOOL VyrHasCtrl(const char *psz) {
    for (; *psz; psz++) {
        if (VyrIsCtrl(*psz))
            return TRUE;
    }
    return FALSE;
}

size_t VyrCchOneLine(const char *psz) {
    size_t cch = 0;
    while (psz[cch] && (psz[cch] == '\t' || !VyrIsCtrl(psz[cch])))
        cch++;
    return cch;
}
