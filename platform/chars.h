// Which bytes count as control characters in a text that comes from
// outside (typed answers, environment values, names in packages and on
// the host): the C0 codes, tab among them, and DEL. One rule everywhere,
// whatever the locale.
#pragma once

#include <cstddef>

#include "platform/os.h"

// TRUE for a byte below 0x20 or 0x7F.
BOOL VyrIsCtrl(int ch);

// TRUE when psz, or the cch bytes at pch, hold a control character.
BOOL VyrHasCtrl(const char *psz);
BOOL VyrHasCtrlIn(const char *pch, size_t cch);

// The length of the part of psz before its first control character other
// than tab: what of a value stays on one line of a text file.
size_t VyrCchOneLine(const char *psz);

// Copies that part of pszFrom into achTo, cut to cbTo - 1 characters: a
// value from outside that must stay on its one line of a file.
void VyrCopyOneLine(char *achTo, size_t cbTo, const char *pszFrom);
