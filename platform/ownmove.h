// The run's own renames in watched directories, told apart from everyone
// else's in the events of the watch (namecache.cc asks).
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/stat.h>

#include <cstdint>

#include "platform/os.h"

// The run just renamed pszFrom to pszTo in the directory (dev, ino), or
// exchanged the two (fExchange), and the watch of that directory's names
// (fKept: the proof's, else the name cache's own) has queued its events.
void VyrExpectOwnMove(dev_t dev, ino_t ino, const char *pszFrom, const char *pszTo, BOOL fExchange,
                      BOOL fKept);

enum {
    OWN_NONE,     // no own move is awaited there: the event is as it says
    OWN_PART,     // a step of an own move, which changes no name yet
    OWN_RENAMED,  // the last step of an own rename: *ppszFrom is gone
    OWN_FOREIGN,  // no own move explains it: the names are to be read again
};
// What the name event (ulMask, ulCookie, pszName) of the directory
// (dev, ino) is. *ppszFrom lives until the next call.
int VyrMatchOwnMove(dev_t dev, ino_t ino, uint32_t ulMask, uint32_t ulCookie, const char *pszName,
                    const char **ppszFrom);

// The directory's names are read again or no longer kept: its own moves
// awaited count no more.
void VyrForgetOwnMoves(dev_t dev, ino_t ino);

// After a whole read of a queue (fKept: the proof's): a directory one of
// whose own moves that queue has not brought whole, forgotten now; FALSE
// when there is none. Its events were queued before the rename returned,
// so such a set no longer matches what the directory holds.
BOOL VyrTakeUnseenOwnMove(BOOL fKept, dev_t *pdev, ino_t *pino);
