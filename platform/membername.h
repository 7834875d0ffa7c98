// The UTF-8 bytes of a package member's name, read without a conversion
// where the package's own bytes already are them.
#ifndef KELVANE_PLATFORM_MEMBERNAME_H_
#define KELVANE_PLATFORM_MEMBERNAME_H_

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>

/*
** True when the cch bytes at pch are UTF-8 as libarchive accepts it
** unchanged: no overlong form, no surrogate, nothing above U+10FFFF.
*/
bool VyrIsStrictUtf8(const char *pch, size_t cch);

/*
** The UTF-8 name of pEntry read from pArc, or null when it has none;
** call it with the C.UTF-8 locale current. Byte for byte what
** archive_entry_pathname_utf8 gives, without its conversion for a tar
** member whose name already is strict UTF-8.
*/
const char *VyrMemberNameUtf8(struct archive *pArc, struct archive_entry *pEntry);

#endif  // KELVANE_PLATFORM_MEMBERNAME_H_
