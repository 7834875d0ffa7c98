// The file services' rename and the memory of how each device deletes,
// which the tests drive directly.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include "platform/os.h"

// Renames pszOld to pszNew in the same directory, replacing pszNew (never
// a read-only one: ERROR_ACCESS_DENIED). The replacement is atomic.
APIRET VyrRename(const char *pszOld, const char *pszNew);

// Forgets what was measured of each device's deletes (see holdrule.h), so
// that the next walk measures afresh.
void VyrForgetHoldRules(void);
