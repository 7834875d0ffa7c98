// Control characters, as chars.h defines them.
#include "platform/chars.h"

#include <cstring>

BOOL VyrIsCtrl(int ch) {
    // The cast maps a negative char to 128..255. Without it a signed 0xE9 arrives as -23 and would
    // count as below 0x20.
    unsigned char uch = (unsigned char)ch;
    return uch < 0x20 || uch == 0x7F;
}

BOOL VyrHasCtrlIn(const char *pch, size_t cch) {
    for (size_t i = 0; i < cch; i++) {
        if (VyrIsCtrl(pch[i]))
            return TRUE;
    }
    return FALSE;
}

BOOL VyrHasCtrl(const char *psz) {
    return VyrHasCtrlIn(psz, strlen(psz));
}

size_t VyrCchOneLine(const char *psz) {
    size_t cch = 0;
    while (psz[cch] && (psz[cch] == '\t' || !VyrIsCtrl(psz[cch])))
        cch++;
    return cch;
}

void VyrCopyOneLine(char *achTo, size_t cbTo, const char *pszFrom) {
    size_t cch = VyrCchOneLine(pszFrom);
    // cbTo must be at least 1: the subtraction is unsigned, and the NUL needs its byte.
    if (cch > cbTo - 1)
        cch = cbTo - 1;
    memcpy(achTo, pszFrom, cch);
    achTo[cch] = 0;
}
