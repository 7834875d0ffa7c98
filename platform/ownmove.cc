// The run's own renames in watched directories; see ownmove.h.
//
// inotify reports a rename as a move out of the old name and a move into
// the new one, the two under one cookie, and an exchange as two such
// renames, each under a cookie of its own; nothing in the events tells an
// exchange from a rename over the other name followed by a rename back.
// The run knows which of the two it did, and a rename's events are queued
// before the call returns: so the events of a rename the run awaits are
// taken for its own, in the order it made them, and any other move in
// that directory is another process's, whose effect the names cannot
// follow. Another process's rename of the same names adds moves of its
// own, which no awaited move explains.
#include "platform/ownmove.h"

#include <limits.h>
#include <sys/inotify.h>

#include <cstring>
#include <vector>

struct OwnMove {
    dev_t dev;
    ino_t ino;
    BOOL fExchange;
    BOOL fKept;
    int iStep;          // events of it seen so far
    uint32_t ulCookie;  // of the rename the last of them belongs to
    char achFrom[NAME_MAX + 1];
    char achTo[NAME_MAX + 1];
};
// In the order made; a directory's own moves reach its queue in that order.
static std::vector<OwnMove> gvOwn;
static char gachFrom[NAME_MAX + 1];  // what *ppszFrom points at

void VyrExpectOwnMove(dev_t dev, ino_t ino, const char *pszFrom, const char *pszTo, BOOL fExchange,
                      BOOL fKept) {
    if (strlen(pszFrom) > NAME_MAX || strlen(pszTo) > NAME_MAX)
        return;
    OwnMove m;
    m.dev = dev;
    m.ino = ino;
    m.fExchange = fExchange;
    m.fKept = fKept;
    m.iStep = 0;
    m.ulCookie = 0;
    strcpy(m.achFrom, pszFrom);
    strcpy(m.achTo, pszTo);
    gvOwn.push_back(m);
}

void VyrForgetOwnMoves(dev_t dev, ino_t ino) {
    for (size_t i = 0; i < gvOwn.size();) {
        if (gvOwn[i].dev == dev && gvOwn[i].ino == ino)
            gvOwn.erase(gvOwn.begin() + (long)i);
        else
            i++;
    }
}

int VyrMatchOwnMove(dev_t dev, ino_t ino, uint32_t ulMask, uint32_t ulCookie, const char *pszName,
                    const char **ppszFrom) {
    size_t i = 0;
    while (i < gvOwn.size() && (gvOwn[i].dev != dev || gvOwn[i].ino != ino))
        i++;
    if (i == gvOwn.size())
        return OWN_NONE;
    OwnMove &m = gvOwn[i];
    if (!(ulMask & (IN_MOVED_FROM | IN_MOVED_TO))) {
        // A name made or removed between the two halves of a rename is
        // another's, and harmless unless it is one of the rename's names.
        if (m.iStep > 0 && (strcmp(pszName, m.achFrom) == 0 || strcmp(pszName, m.achTo) == 0)) {
            VyrForgetOwnMoves(dev, ino);
            return OWN_FOREIGN;
        }
        return OWN_NONE;
    }
    // An exchange: out of From, into To; then out of To, into From, under
    // a second cookie. A rename: its first half.
    BOOL fFrom = (ulMask & IN_MOVED_FROM) != 0;
    const char *pszWant = (m.iStep == 0 || m.iStep == 3) ? m.achFrom : m.achTo;
    BOOL fWantFrom = m.iStep % 2 == 0;
    BOOL fCookieOk = fWantFrom ? (m.iStep == 0 || ulCookie != m.ulCookie) : ulCookie == m.ulCookie;
    if (fFrom != fWantFrom || !fCookieOk || strcmp(pszName, pszWant) != 0) {
        VyrForgetOwnMoves(dev, ino);
        return OWN_FOREIGN;
    }
    m.ulCookie = ulCookie;
    m.iStep++;
    if (m.iStep < (m.fExchange ? 4 : 2))
        return OWN_PART;
    BOOL fRenamed = !m.fExchange;
    strcpy(gachFrom, m.achFrom);
    *ppszFrom = gachFrom;
    gvOwn.erase(gvOwn.begin() + (long)i);
    return fRenamed ? OWN_RENAMED : OWN_PART;
}

BOOL VyrTakeUnseenOwnMove(BOOL fKept, dev_t *pdev, ino_t *pino) {
    for (const OwnMove &m : gvOwn) {
        if (!m.fKept != !fKept)
            continue;
        *pdev = m.dev;
        *pino = m.ino;
        VyrForgetOwnMoves(*pdev, *pino);
        return TRUE;
    }
    return FALSE;
}
