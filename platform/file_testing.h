// The file services' rename, which the tests drive directly.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include "platform/os.h"

// Renames pszOld to pszNew in the same directory, replacing pszNew (never
// a read-only one: ERROR_ACCESS_DENIED). The replacement is atomic.
APIRET VyrRename(const char *pszOld, const char *pszNew);
