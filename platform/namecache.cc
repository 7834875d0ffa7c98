// The name cache: the names of the directories in use, kept exact by
// inotify or checked by their change time, for lookups that miss in their
// given case.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/ownmove.h"
#include "platform/path.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

// Names of the directories in use, so that a name that misses in its given
// case (every new file does) costs no scan of its directory, whatever the
// order in which the directories are visited. inotify keeps each list
// exact: our own creations and everyone else's. The lists share one budget
// of memory and of watches, the least recently used dropped first; a
// directory too large for the budget keeps only the hashes of its names,
// which is enough to tell that no case variant of a new name exists.
//
// A directory that inotify does not watch (the run made it, or no watch is
// to be had) keeps a set of its names all the same, read once and kept
// exact by the run's own changes; it is trusted while the directory's
// change time is the one the set was read at, or moved no later than the
// run's own last change in it, and read again when it moved otherwise.
// A set read within the file system's timestamp granularity of that change
// time is not trusted (a change in the same tick would not show), as git
// treats a racy index entry. Once the proof watches such a directory as
// the last of a chain, the events of that watch keep its set instead, and
// the proof's one read of its queue brings it up to date.
struct NameSlot {
    uint32_t uHash;  // of the upper-cased name
    uint32_t off;    // of the name in the arena, or one of the marks below
};
enum : uint32_t { kOffEmpty = 0xffffffffu, kOffGone = 0xfffffffeu };
enum : uint32_t { kHashEmpty = 0, kHashGone = 1 };
struct DirNames {
    dev_t dev;
    ino_t ino;
    int wd;                       // -1: a set checked by its change time
    int wdKept;                   // or kept by the proof's watch of that number
    struct timespec tsCtime;      // the change time the set is exact at
    struct timespec tsRacyUntil;  // not trusted before, when fRacy
    BOOL fRacy;
    BOOL fOwnSince;               // the run changed it since tsCtime
    struct timespec tsOwnLast;    // when the run's last change was done
    DirNames *pNewer, *pOlder;    // in order of use
    BOOL fHashOnly;               // vHash in place of vSlot and vArena
    BOOL fOver;                   // beyond the budget even so: to be dropped
    std::vector<NameSlot> vSlot;  // open addressing, a power of two long
    std::vector<char> vArena;     // the names on disk, each ended by 0
    std::vector<uint32_t> vHash;  // hashes alone, also a power of two long
    size_t cLive, cUsed;          // slots holding a name; and those gone too
    size_t cbDead;                // arena bytes of names gone
    size_t cbCounted;             // what it adds to gcbDirNames
    // Kept by watch: the hashes of the names the run made and took at
    // once, whose events, still queued, add nothing more, from iOwnMade on
    // (a vector, freed once taken up: a deque costs 600 bytes even empty).
    std::vector<uint32_t> vOwnMade;
    size_t iOwnMade;
    // Names the run is making there on another thread, whose changes have
    // no time yet (VyrNoteNameToMake).
    int cOwnPending;
    unsigned long ulGen;  // which list of its directory this is
};
enum { kcbDirNames = 4 << 20, kcDirsMax = 4096, kcSlotsMin = 16 };
static DirNames *gpDirNewest, *gpDirOldest;
static DirNames *gpTrimAfter;  // it and those older hold only hashes; null: none
static std::map<std::pair<dev_t, ino_t>, DirNames *> gmDirByIno;
static std::unordered_map<int, DirNames *> gmDirByWd;
static std::unordered_map<int, DirNames *> gmDirByKeptWd;
static size_t gcbDirNames;  // memory of every list
enum { kcOwnUnreadMax = 64, kcOwnMadeSearch = 256 };
static int gcOwnUnread;     // own moves awaited since the queue was read
static int gfdNotify = -1;  // -1 not yet tried, -2 unavailable
static unsigned long gulDirNamesGen;

static inline char FoldChar(char ch) {
    return ch >= 'a' && ch <= 'z' ? (char)(ch - ('a' - 'A')) : ch;
}

static uint32_t HashName(const char *pszName) {
    uint32_t u = 2166136261u;
    for (const char *pch = pszName; *pch; pch++)
        u = (u ^ (unsigned char)FoldChar(*pch)) * 16777619u;
    return u;
}

// A hash as vHash holds it, clear of the marks.
static inline uint32_t HashMark(uint32_t uHash) {
    return uHash <= kHashGone ? uHash + 2 : uHash;
}

static BOOL IsSameFolded(const char *psz1, const char *psz2) {
    for (; *psz1 && FoldChar(*psz1) == FoldChar(*psz2); psz1++, psz2++) {
    }
    return *psz1 == *psz2;
}

static size_t SlotCount(const DirNames *pd) {
    return pd->fHashOnly ? pd->vHash.size() : pd->vSlot.size();
}

static void CountDirNames(DirNames *pd) {
    size_t cb = sizeof *pd + pd->vSlot.capacity() * sizeof(NameSlot) + pd->vArena.capacity() +
                pd->vHash.capacity() * sizeof(uint32_t);
    gcbDirNames = gcbDirNames - pd->cbCounted + cb;
    pd->cbCounted = cb;
}

static void UnlinkDirNames(DirNames *pd) {
    if (pd == gpTrimAfter)
        gpTrimAfter = pd->pOlder;
    (pd->pNewer ? pd->pNewer->pOlder : gpDirNewest) = pd->pOlder;
    (pd->pOlder ? pd->pOlder->pNewer : gpDirOldest) = pd->pNewer;
    pd->pNewer = pd->pOlder = nullptr;
}

static void MkDirNamesNewest(DirNames *pd) {
    pd->pOlder = gpDirNewest;
    (gpDirNewest ? gpDirNewest->pNewer : gpDirOldest) = pd;
    gpDirNewest = pd;
}

static void DropDirNames(DirNames *pd) {
    if (gfdNotify >= 0 && pd->wd >= 0) {
        osInotifyRmWatch(gfdNotify, pd->wd);
        gmDirByWd.erase(pd->wd);
    }
    if (pd->wdKept >= 0)
        gmDirByKeptWd.erase(pd->wdKept);
    VyrForgetOwnMoves(pd->dev, pd->ino);
    UnlinkDirNames(pd);
    gmDirByIno.erase(std::make_pair(pd->dev, pd->ino));
    gcbDirNames -= pd->cbCounted;
    delete pd;
}

void VyrDropAllDirNames(void) {
    while (gpDirOldest)
        DropDirNames(gpDirOldest);
    gmDirByKeptWd.clear();
    if (gfdNotify >= 0)
        osClose(gfdNotify);
    gfdNotify = -1;
}

/*
** Lays the live names of pd out again in a table of cSlots slots, and
** leaves the names gone out of the arena.
*/
static void RehashDirNames(DirNames *pd, size_t cSlots) {
    size_t cMask = cSlots - 1;
    if (pd->fHashOnly) {
        std::vector<uint32_t> vOld;
        vOld.swap(pd->vHash);
        pd->vHash.assign(cSlots, kHashEmpty);
        for (uint32_t u : vOld) {
            if (u <= kHashGone)
                continue;
            size_t i = u & cMask;
            while (pd->vHash[i] != kHashEmpty)
                i = (i + 1) & cMask;
            pd->vHash[i] = u;
        }
    } else {
        std::vector<NameSlot> vOld;
        std::vector<char> vOldArena;
        vOld.swap(pd->vSlot);
        vOldArena.swap(pd->vArena);
        pd->vSlot.assign(cSlots, NameSlot{0, kOffEmpty});
        pd->vArena.reserve(vOldArena.size() - pd->cbDead);
        for (const NameSlot &slot : vOld) {
            if (slot.off >= kOffGone)
                continue;
            const char *pszName = vOldArena.data() + slot.off;
            size_t i = slot.uHash & cMask;
            while (pd->vSlot[i].off != kOffEmpty)
                i = (i + 1) & cMask;
            pd->vSlot[i] = NameSlot{slot.uHash, (uint32_t)pd->vArena.size()};
            pd->vArena.insert(pd->vArena.end(), pszName, pszName + strlen(pszName) + 1);
        }
    }
    pd->cUsed = pd->cLive;
    pd->cbDead = 0;
    CountDirNames(pd);
}

/*
** Keeps only the hashes of the names of pd, in half the room of its slots.
*/
static void MkHashOnly(DirNames *pd) {
    std::vector<uint32_t> vHash(pd->vSlot.size(), kHashEmpty);
    size_t cMask = vHash.size() - 1;
    for (const NameSlot &slot : pd->vSlot) {
        if (slot.off >= kOffGone)
            continue;
        uint32_t u = HashMark(slot.uHash);
        size_t i = u & cMask;
        while (vHash[i] != kHashEmpty)
            i = (i + 1) & cMask;
        vHash[i] = u;
    }
    std::vector<NameSlot>().swap(pd->vSlot);
    std::vector<char>().swap(pd->vArena);
    pd->vHash.swap(vHash);
    pd->fHashOnly = TRUE;
    pd->cUsed = pd->cLive;
    pd->cbDead = 0;
    CountDirNames(pd);
}

/*
** Brings the lists within their budget, never touching pdKeep: the least
** recently used keep only the hashes of their names first (enough to
** tell that a new name has no case variant, which is what a directory
** visited again in turn asks), then are dropped.
*/
static void TrimDirNames(DirNames *pdKeep) {
    DirNames *pd = gpTrimAfter ? gpTrimAfter->pNewer : gpDirOldest;
    for (; pd && gcbDirNames > kcbDirNames; pd = pd->pNewer) {
        if (pd != pdKeep && !pd->fHashOnly)
            MkHashOnly(pd);
        gpTrimAfter = pd;
    }
    pd = gpDirOldest;
    while (pd && gcbDirNames > kcbDirNames) {
        DirNames *pdNext = pd->pNewer;
        if (pd != pdKeep)
            DropDirNames(pd);
        pd = pdNext;
    }
}

/*
** Brings the lists within their budget after pd grew: the others go
** first, then the names of pd, then pd itself (marked to be dropped).
*/
static void FitDirNames(DirNames *pd) {
    TrimDirNames(pd);
    if (gcbDirNames > kcbDirNames && !pd->fHashOnly)
        MkHashOnly(pd);
    if (gcbDirNames > kcbDirNames)
        pd->fOver = TRUE;
}

/*
** The slot of a name of pd equal to pszName, exactly or (fFolded) without
** regard to case, or SIZE_MAX. Where only hashes are kept, the slot of a
** name of the same hash.
*/
static size_t FindName(const DirNames *pd, const char *pszName, BOOL fFolded) {
    uint32_t uHash = HashName(pszName);
    size_t cMask = SlotCount(pd) - 1;
    if (pd->fHashOnly) {
        uint32_t u = HashMark(uHash);
        for (size_t i = u & cMask;; i = (i + 1) & cMask) {
            if (pd->vHash[i] == kHashEmpty)
                return SIZE_MAX;
            if (pd->vHash[i] == u)
                return i;
        }
    }
    for (size_t i = uHash & cMask;; i = (i + 1) & cMask) {
        const NameSlot &slot = pd->vSlot[i];
        if (slot.off == kOffEmpty)
            return SIZE_MAX;
        if (slot.off == kOffGone || slot.uHash != uHash)
            continue;
        const char *pszHeld = pd->vArena.data() + slot.off;
        if (fFolded ? IsSameFolded(pszHeld, pszName) : strcmp(pszHeld, pszName) == 0)
            return i;
    }
}

/*
** Adds a name to pd. A name both read and reported by an event (made
** while the directory was read) is held once, so that its removal leaves
** no name behind; where only hashes are kept, one left behind costs only
** a scan.
*/
static void AddName(DirNames *pd, const char *pszName) {
    if (!pd->fHashOnly && FindName(pd, pszName, FALSE) != SIZE_MAX)
        return;
    size_t cSlots = SlotCount(pd);
    if ((pd->cUsed + 1) * 4 > cSlots * 3) {
        while ((pd->cLive + 1) * 2 > cSlots)
            cSlots *= 2;
        RehashDirNames(pd, cSlots);
    }
    size_t cMask = cSlots - 1;
    uint32_t uHash = HashName(pszName);
    if (pd->fHashOnly) {
        uint32_t u = HashMark(uHash);
        size_t i = u & cMask;
        while (pd->vHash[i] > kHashGone)
            i = (i + 1) & cMask;
        pd->cUsed += pd->vHash[i] == kHashEmpty;
        pd->vHash[i] = u;
    } else {
        size_t i = uHash & cMask;
        while (pd->vSlot[i].off < kOffGone)
            i = (i + 1) & cMask;
        pd->cUsed += pd->vSlot[i].off == kOffEmpty;
        pd->vSlot[i] = NameSlot{uHash, (uint32_t)pd->vArena.size()};
        pd->vArena.insert(pd->vArena.end(), pszName, pszName + strlen(pszName) + 1);
    }
    pd->cLive++;
    CountDirNames(pd);
    if (gcbDirNames > kcbDirNames)
        FitDirNames(pd);
}

static void RemoveName(DirNames *pd, const char *pszName) {
    size_t i = FindName(pd, pszName, FALSE);
    if (i == SIZE_MAX)
        return;
    pd->cLive--;
    if (pd->fHashOnly) {
        pd->vHash[i] = kHashGone;
        return;
    }
    pd->cbDead += strlen(pd->vArena.data() + pd->vSlot[i].off) + 1;
    pd->vSlot[i].off = kOffGone;
    if (pd->cbDead > 4096 && pd->cbDead * 2 > pd->vArena.size())
        RehashDirNames(pd, pd->vSlot.size());
}

/*
** Applies a name event of its watch to pd. Returns FALSE when pd no longer
** follows the directory and must be read again: a move out that is not
** the run's own, since an exchange of two names queues what two renames
** would.
*/
static void ForgetOwnMade(DirNames *pd) {
    std::vector<uint32_t>().swap(pd->vOwnMade);
    pd->iOwnMade = 0;
}

static BOOL ApplyNameEvent(DirNames *pd, uint32_t ulMask, uint32_t ulCookie, const char *pszName) {
    if (!(ulMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
        return TRUE;
    const char *pszFrom;
    switch (VyrMatchOwnMove(pd->dev, pd->ino, ulMask, ulCookie, pszName, &pszFrom)) {
        case OWN_PART:
            return TRUE;
        case OWN_RENAMED:
            RemoveName(pd, pszFrom);
            AddName(pd, pszName);
            return !pd->fOver;
        case OWN_FOREIGN:
            return FALSE;
        default:
            break;
    }
    if (ulMask & IN_CREATE) {
        // Files made side by side come in any order, if never far from it.
        uint32_t uHash = HashName(pszName);
        size_t iEnd = pd->vOwnMade.size() - pd->iOwnMade > kcOwnMadeSearch
                          ? pd->iOwnMade + kcOwnMadeSearch
                          : pd->vOwnMade.size();
        for (size_t i = pd->iOwnMade; i < iEnd; i++) {
            if (pd->vOwnMade[i] != uHash)
                continue;
            std::swap(pd->vOwnMade[i], pd->vOwnMade[pd->iOwnMade]);
            if (++pd->iOwnMade == pd->vOwnMade.size())
                ForgetOwnMade(pd);
            return TRUE;
        }
    }
    if (ulMask & (IN_CREATE | IN_MOVED_TO)) {
        AddName(pd, pszName);
        return !pd->fOver;
    }
    if (ulMask & IN_MOVED_FROM)
        return FALSE;
    RemoveName(pd, pszName);
    return TRUE;
}

/*
** The queue of the name cache was read whole: a list whose own move it
** did not bring whole is not trusted.
*/
static void DropUnseenOwnMoves(void) {
    dev_t dev;
    ino_t ino;
    while (VyrTakeUnseenOwnMove(FALSE, &dev, &ino)) {
        auto it = gmDirByIno.find(std::make_pair(dev, ino));
        if (it != gmDirByIno.end() && it->second->wd >= 0)
            DropDirNames(it->second);
    }
}

/*
** Applies the queued directory events to the cached name lists.
*/
static void DrainNotify(void) {
    if (gfdNotify < 0)
        return;
    gcOwnUnread = 0;
    alignas(struct inotify_event) char achBuf[16384];
    for (;;) {
        ssize_t n = osRead(gfdNotify, achBuf, sizeof achBuf);
        if (n <= 0) {
            DropUnseenOwnMoves();
            return;
        }
        // Room for one more event means the queue is empty for now: an
        // event after this read counts as one after the lookup.
        BOOL fMore = (size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 > sizeof achBuf;
        for (char *pch = achBuf; pch < achBuf + n;) {
            struct inotify_event *pev = (struct inotify_event *)pch;
            pch += sizeof(struct inotify_event) + pev->len;
            if (pev->mask & IN_Q_OVERFLOW) {
                while (gpDirOldest)
                    DropDirNames(gpDirOldest);
                continue;
            }
            auto it = gmDirByWd.find(pev->wd);
            if (it == gmDirByWd.end())
                continue;
            DirNames *pd = it->second;
            if (pev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                DropDirNames(pd);
            } else if ((pev->mask & IN_MOVED_FROM) && !pev->len) {
                DropDirNames(pd);
            } else if (pev->len && !ApplyNameEvent(pd, pev->mask, pev->cookie, pev->name)) {
                DropDirNames(pd);
            }
        }
        if (!fMore) {
            DropUnseenOwnMoves();
            return;
        }
    }
}

/*
** Reads the names of the directory dirfd into pd (or, with pd null, looks
** for pszName among them). Returns TRUE when pszName was found, with its
** spelling on disk written over it.
*/
static unsigned long gulDirReads;

unsigned long VyrDirReadCount(void) {
    return gulDirReads;
}

static BOOL ScanDir(int dirfd, DirNames *pd, char *pszName, BOOL *pfFailed = nullptr) {
    gulDirReads++;
    if (pfFailed)
        *pfFailed = TRUE;
    VyrFd fd(osOpenat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return FALSE;
    DIR *pDir = osFdopendir(fd.Get());
    if (!pDir)
        return FALSE;
    fd.Release();  // the stream's now, closed with it
    if (pfFailed)
        *pfFailed = FALSE;
    size_t cchName = strlen(pszName);
    BOOL fFound = FALSE;
    struct dirent *pde;
    for (;;) {
        errno = 0;
        pde = osReaddir(pDir);
        if (pde == nullptr) {
            if (errno != 0 && pfFailed)
                *pfFailed = TRUE;
            break;
        }
        if (pd) {
            AddName(pd, pde->d_name);
            if (pd->fOver)
                break;
        } else if (strlen(pde->d_name) == cchName && IsSameFolded(pde->d_name, pszName)) {
            memcpy(pszName, pde->d_name, cchName);
            fFound = TRUE;
            break;
        }
    }
    osClosedir(pDir);
    return fFound;
}

static inline int CompareTime(const struct timespec &ts1, const struct timespec &ts2) {
    if (ts1.tv_sec != ts2.tv_sec)
        return ts1.tv_sec < ts2.tv_sec ? -1 : 1;
    return ts1.tv_nsec < ts2.tv_nsec ? -1 : ts1.tv_nsec > ts2.tv_nsec ? 1 : 0;
}

static struct timespec AddNs(struct timespec ts, long lNs) {
    ts.tv_sec += lNs / 1000000000L;
    ts.tv_nsec += lNs % 1000000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

static struct timespec NowRealtime(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

/*
** The granularity of the change times of the file system of dirfd, in
** nanoseconds: FAT's two seconds, else the tick of the kernel's coarse
** clock, which stamps them.
*/
static long GetTimeGranularity(int dirfd) {
    struct statfs sfs;
    if (osFstatfs(dirfd, &sfs) != 0 || sfs.f_type == MSDOS_SUPER_MAGIC)
        return 2000000000L;
    struct timespec tsRes;
    if (clock_getres(CLOCK_REALTIME_COARSE, &tsRes) != 0)
        return 2000000000L;
    long lNs = tsRes.tv_sec * 1000000000L + tsRes.tv_nsec;
    return lNs < 1000000 ? 1000000 : lNs;
}

static DirNames *NewDirNames(const struct stat *pst, int wd) {
    DirNames *pd = new DirNames;
    pd->dev = pst->st_dev;
    pd->ino = pst->st_ino;
    pd->iOwnMade = 0;
    pd->cOwnPending = 0;
    pd->ulGen = ++gulDirNamesGen;
    pd->wd = wd;
    pd->wdKept = -1;
    pd->tsCtime = pst->st_ctim;
    pd->tsRacyUntil = pst->st_ctim;
    pd->fRacy = pd->fOwnSince = FALSE;
    pd->tsOwnLast = pst->st_ctim;
    pd->pNewer = pd->pOlder = nullptr;
    pd->fHashOnly = pd->fOver = FALSE;
    pd->vSlot.assign(kcSlotsMin, NameSlot{0, kOffEmpty});
    pd->cLive = pd->cUsed = pd->cbDead = pd->cbCounted = 0;
    MkDirNamesNewest(pd);
    gmDirByIno[std::make_pair(pd->dev, pd->ino)] = pd;
    if (wd >= 0)
        gmDirByWd[wd] = pd;
    CountDirNames(pd);
    TrimDirNames(pd);
    return pd;
}

/*
** Reads the names of dirfd into the set pd afresh, the directory's change
** time *pst taken before; the set is racy when that time lies within the
** granularity of the reading.
*/
static BOOL ReadDirSet(int dirfd, DirNames *pd, const struct stat *pst) {
    std::vector<NameSlot>().swap(pd->vSlot);
    std::vector<char>().swap(pd->vArena);
    std::vector<uint32_t>().swap(pd->vHash);
    pd->fHashOnly = FALSE;
    pd->vSlot.assign(kcSlotsMin, NameSlot{0, kOffEmpty});
    pd->cLive = pd->cUsed = pd->cbDead = 0;
    CountDirNames(pd);
    struct timespec tsRead = NowRealtime();
    char achNone[1] = {0};
    BOOL fFailed;
    ScanDir(dirfd, pd, achNone, &fFailed);
    if (fFailed)
        pd->fOver = TRUE;  // a set not wholly read is never trusted
    if (pd->fOver)
        return FALSE;
    pd->tsCtime = pst->st_ctim;
    pd->fOwnSince = FALSE;
    pd->tsRacyUntil = AddNs(pst->st_ctim, GetTimeGranularity(dirfd));
    pd->fRacy = CompareTime(tsRead, pd->tsRacyUntil) < 0;
    return TRUE;
}

/*
** TRUE when the set pd of a directory whose status is *pst may be
** trusted; FALSE when it must be read again (*pfScanOnly: or, while its
** reading is racy, each lookup must read the directory itself).
*/
static BOOL IsSetCurrent(DirNames *pd, const struct stat *pst, BOOL *pfScanOnly) {
    *pfScanOnly = FALSE;
    int iCmp = CompareTime(pst->st_ctim, pd->tsCtime);
    if (iCmp != 0 && pd->cOwnPending > 0) {
        // Taken as the run's own names still being made, whose times are
        // known only once they are; the note on them is in path.h.
        pd->tsCtime = pst->st_ctim;
        return TRUE;
    }
    if (iCmp != 0) {
        if (!pd->fOwnSince || CompareTime(pst->st_ctim, pd->tsOwnLast) > 0)
            return FALSE;
        // Moved by the run's own changes, and by nothing after them.
        pd->tsCtime = pst->st_ctim;
        pd->fOwnSince = FALSE;
        return TRUE;
    }
    if (!pd->fRacy)
        return TRUE;
    if (CompareTime(NowRealtime(), pd->tsRacyUntil) < 0) {
        *pfScanOnly = TRUE;
        return FALSE;
    }
    return FALSE;  // read again, now that a change would show
}

/*
** The cached name list of the directory dirfd (whose status is *pst),
** made when there is none: watched by inotify where it can be, else a
** set checked by the change time. Null where the names exceed the budget,
** or while a set's reading is racy.
*/
static DirNames *GetDirNames(int dirfd, const struct stat *pst) {
    auto it = gmDirByIno.find(std::make_pair(pst->st_dev, pst->st_ino));
    if (it != gmDirByIno.end() && it->second->wd < 0) {
        DirNames *pd = it->second;
        if (pd->wdKept >= 0)
            VyrProofCatchUp();  // its events; it may be lost since
        it = gmDirByIno.find(std::make_pair(pst->st_dev, pst->st_ino));
        if (it == gmDirByIno.end())
            return GetDirNames(dirfd, pst);
        pd = it->second;
        BOOL fScanOnly;
        if (pd->wdKept < 0 && !IsSetCurrent(pd, pst, &fScanOnly)) {
            // A set read again that is racy is kept, to be trusted once a
            // change would show; this lookup reads the directory itself.
            if (fScanOnly || !ReadDirSet(dirfd, pd, pst) || pd->fRacy) {
                if (pd->fOver)
                    DropDirNames(pd);
                return nullptr;
            }
        }
        UnlinkDirNames(pd);
        MkDirNamesNewest(pd);
        return pd;
    }
    if (gfdNotify == -1) {
        gfdNotify = osInotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
        if (gfdNotify < 0)
            gfdNotify = -2;
    }
    if (gfdNotify >= 0) {
        DrainNotify();
        it = gmDirByIno.find(std::make_pair(pst->st_dev, pst->st_ino));
        if (it != gmDirByIno.end()) {
            UnlinkDirNames(it->second);
            MkDirNamesNewest(it->second);
            return it->second;
        }
    }
    int wd = -1;
    if (gfdNotify >= 0) {
        while (gmDirByWd.size() >= kcDirsMax)
            DropDirNames(gpDirOldest);
        char achProc[CB_FD_PATH];
        VyrFdPath(dirfd, achProc);
        for (;;) {
            wd = osInotifyAddWatch(
                gfdNotify, achProc,
                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
            if (wd >= 0 || errno != ENOSPC || gmDirByWd.empty())
                break;
            // The host's limit of watches: the oldest watched list goes.
            DirNames *pdOld = gpDirOldest;
            while (pdOld && pdOld->wd < 0)
                pdOld = pdOld->pNewer;
            if (!pdOld)
                break;
            DropDirNames(pdOld);
        }
    }
    DirNames *pd = NewDirNames(pst, wd >= 0 ? wd : -1);
    if (wd >= 0) {
        char achNone[1] = {0};
        BOOL fFailed;
        ScanDir(dirfd, pd, achNone, &fFailed);  // after the watch, so nothing is missed
        if (fFailed)
            pd->fOver = TRUE;  // a list not wholly read is never trusted
    } else {
        ReadDirSet(dirfd, pd, pst);
    }
    if (pd->fOver || (pd->wd < 0 && pd->fRacy)) {
        // A racy set is kept, to be read again once a change would show.
        if (pd->fOver)
            DropDirNames(pd);
        return nullptr;
    }
    return pd;
}

// The set of the directory of the last lookup, for the run's own change
// that follows it.
static dev_t gdevLast;
static ino_t ginoLast;
static int gfdLast = -1;
// The directory whose set kept by watch answered the last lookup.
static int gfdKeptLast = -1, gwdKeptLast = -1;
// A set kept by watch said a name is not there, and the run may have made
// it since with no word of it (VyrNoteMadeName): until its queue is read,
// the set may lack the run's own name.
static BOOL gfKeptAwaitsNote;

/*
** 1 with the spelling on disk put in pszName when the set holds a case
** variant of it, else 0. A set reduced to hashes only says where to look.
*/
static int AnswerFromSet(DirNames *pd, int dirfd, char *pszName) {
    size_t i = FindName(pd, pszName, TRUE);
    if (i == SIZE_MAX) {
        gfKeptAwaitsNote = gfKeptAwaitsNote || pd->wdKept >= 0;
        return 0;
    }
    if (pd->fHashOnly)
        return ScanDir(dirfd, nullptr, pszName) ? 1 : 0;
    memcpy(pszName, pd->vArena.data() + pd->vSlot[i].off, strlen(pszName));
    return 1;
}

/*
** The answer of the cached names of dirfd, for a name about to be made;
** see path_int.h. Only a set checked by the change time answers here: a
** watched list is asked only after a lookup of the name failed.
*/
int VyrLookUpNewName(int dirfd, const struct stat *pstDir, char *pszName) {
    gfdLast = -1;
    gfdKeptLast = -1;
    auto it = gmDirByIno.find(std::make_pair(pstDir->st_dev, pstDir->st_ino));
    if (it == gmDirByIno.end() || it->second->wd >= 0)
        return -1;
    DirNames *pd = GetDirNames(dirfd, pstDir);
    if (!pd)
        return -1;
    gfdLast = dirfd;
    gdevLast = pstDir->st_dev;
    ginoLast = pstDir->st_ino;
    return AnswerFromSet(pd, dirfd, pszName);
}

BOOL VyrFindCaseVariant(int dirfd, char *pszName, const struct stat *pstDir) {
    gfdLast = -1;
    gfdKeptLast = -1;
    struct stat st;
    if (pstDir)
        st = *pstDir;
    DirNames *pd = pstDir || osFstat(dirfd, &st) == 0 ? GetDirNames(dirfd, &st) : nullptr;
    if (!pd)
        return ScanDir(dirfd, nullptr, pszName);
    gfdLast = dirfd;
    gdevLast = st.st_dev;
    ginoLast = st.st_ino;
    size_t i = FindName(pd, pszName, TRUE);
    if (i == SIZE_MAX)
        return FALSE;
    if (pd->fHashOnly)
        return ScanDir(dirfd, nullptr, pszName);
    memcpy(pszName, pd->vArena.data() + pd->vSlot[i].off, strlen(pszName));
    return TRUE;
}

/*
** The run made pszName in dirfd: the set of dirfd, when it was the
** directory of the last lookup, takes the name, and the change time that
** moves with it is the run's own.
*/
/*
** NoteMadeName with pNote null: the name is made. Else it is only about
** to be, on another thread, and *pNote names the list that awaits it.
*/
static void NoteMadeName(int dirfd, const char *pszName, VyrNameNote *pNote) {
    if (pNote)
        *pNote = VyrNameNote{0, 0, 0};
    DirNames *pd = nullptr;
    if (dirfd == gfdKeptLast) {
        auto it = gmDirByKeptWd.find(gwdKeptLast);
        if (it != gmDirByKeptWd.end())
            pd = it->second;
    } else if (dirfd == gfdLast) {
        auto it = gmDirByIno.find(std::make_pair(gdevLast, ginoLast));
        if (it != gmDirByIno.end())
            pd = it->second;
    }
    if (!pd)
        return;
    AddName(pd, pszName);
    if (pd->wdKept >= 0) {
        gfKeptAwaitsNote = FALSE;
        // Its event may come a batch later; taken now, so a lookup before
        // it finds the name.
        pd->vOwnMade.push_back(HashName(pszName));
        if (pd->fOver) {
            DropDirNames(pd);
            return;
        }
    } else if (pd->fOver) {
        DropDirNames(pd);
        return;
    } else {
        pd->fOwnSince = TRUE;
        if (!pNote)
            pd->tsOwnLast = NowRealtime();
    }
    if (pNote) {
        pd->cOwnPending++;
        *pNote = VyrNameNote{pd->dev, pd->ino, pd->ulGen};
    }
}

void VyrNoteMadeName(int dirfd, const char *pszName) {
    NoteMadeName(dirfd, pszName, nullptr);
}

void VyrNoteNameToMake(int dirfd, const char *pszName, VyrNameNote *pNote) {
    NoteMadeName(dirfd, pszName, pNote);
}

void VyrNoteNameMade(const VyrNameNote *pNote, const char *pszName, BOOL fMade,
                     const struct timespec *ptsMade) {
    if (pNote->ulGen == 0)
        return;
    auto it = gmDirByIno.find(std::make_pair(pNote->dev, pNote->ino));
    if (it == gmDirByIno.end())
        return;
    DirNames *pd = it->second;
    if (pd->ulGen == pNote->ulGen && pd->cOwnPending > 0)
        pd->cOwnPending--;
    if (!fMade) {
        // Its own event never comes, or another's name is there: read the
        // list again rather than guess which.
        DropDirNames(pd);
        return;
    }
    if (pd->wd >= 0 || pd->wdKept >= 0)
        return;  // kept by the watch's event of it
    // A list read again since holds it or is older than it.
    AddName(pd, pszName);
    if (pd->fOver) {
        DropDirNames(pd);
        return;
    }
    if (!pd->fOwnSince || CompareTime(*ptsMade, pd->tsOwnLast) > 0)
        pd->tsOwnLast = *ptsMade;
    pd->fOwnSince = TRUE;
}

/*
** The run made the directory pszName in dirfd: it holds no names but
** those the run puts there, so its set starts empty, with no reading and
** no watch.
*/
void VyrNoteMadeDir(int dirfd, const char *pszName) {
    VyrNoteMadeName(dirfd, pszName);
    struct stat st;
    if (osFstatat(dirfd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        gmDirByIno.count(std::make_pair(st.st_dev, st.st_ino)))
        return;
    DirNames *pd = NewDirNames(&st, -1);
    pd->fRacy = FALSE;
    // Names of "." and ".." are there as in any directory read.
    AddName(pd, ".");
    AddName(pd, "..");
}

/*
** The set of fdDir is kept by the proof's watch wd from now on: the watch
** was added before the status taken here, so a change before it shows in
** the change time (or in the set read afresh) and one after it in the
** queue.
*/
void VyrKeepNamesByWatch(int fdDir, int wd) {
    struct stat st;
    if (gmDirByKeptWd.count(wd) || osFstat(fdDir, &st) != 0)
        return;
    auto it = gmDirByIno.find(std::make_pair(st.st_dev, st.st_ino));
    if (it == gmDirByIno.end() || it->second->wd >= 0 || it->second->wdKept >= 0)
        return;
    DirNames *pd = it->second;
    BOOL fScanOnly;
    if (!IsSetCurrent(pd, &st, &fScanOnly) && !ReadDirSet(fdDir, pd, &st)) {
        if (pd->fOver)
            DropDirNames(pd);
        return;
    }
    pd->fRacy = FALSE;  // a change in the tick of its reading is queued
    pd->wdKept = wd;
    gmDirByKeptWd[wd] = pd;
}

void VyrNoteKeptEvent(int wd, uint32_t ulMask, uint32_t ulCookie, const char *pszName) {
    auto it = gmDirByKeptWd.find(wd);
    if (it == gmDirByKeptWd.end())
        return;
    DirNames *pd = it->second;
    if (!ApplyNameEvent(pd, ulMask, ulCookie, pszName)) {
        if (pd->fOver)
            DropDirNames(pd);
        else
            VyrUnkeepNames(wd, TRUE);  // read again at its next use
    }
}

BOOL VyrKeptAwaitsNote(void) {
    return gfKeptAwaitsNote;
}

void VyrKeptQueueRead(void) {
    gfKeptAwaitsNote = FALSE;
    dev_t dev;
    ino_t ino;
    while (VyrTakeUnseenOwnMove(TRUE, &dev, &ino)) {
        auto it = gmDirByIno.find(std::make_pair(dev, ino));
        if (it != gmDirByIno.end() && it->second->wdKept >= 0)
            VyrUnkeepNames(it->second->wdKept, TRUE);
    }
}

/*
** The run renamed pszFrom to pszTo in the directory (dev, ino), or
** exchanged them: a watched list awaits the events of it as its own.
** A set checked by its change time reads itself again, as after any
** change.
*/
void VyrNoteOwnMove(dev_t dev, ino_t ino, const char *pszFrom, const char *pszTo, BOOL fExchange) {
    auto it = gmDirByIno.find(std::make_pair(dev, ino));
    if (it == gmDirByIno.end())
        return;
    DirNames *pd = it->second;
    if (pd->wd >= 0 || pd->wdKept >= 0)
        VyrExpectOwnMove(dev, ino, pszFrom, pszTo, fExchange, pd->wdKept >= 0);
    if (pd->wd >= 0 && ++gcOwnUnread >= kcOwnUnreadMax) {
        // Its queue may go unread for long where no name misses: its
        // awaited moves are taken up now and then.
        gcOwnUnread = 0;
        DrainNotify();
    }
}

void VyrUnkeepNames(int wd, BOOL fLost) {
    auto it = gmDirByKeptWd.find(wd);
    if (it == gmDirByKeptWd.end())
        return;
    DirNames *pd = it->second;
    gmDirByKeptWd.erase(it);
    ForgetOwnMade(pd);
    if (gwdKeptLast == wd)
        gfdKeptLast = -1;
    VyrForgetOwnMoves(pd->dev, pd->ino);
    pd->wdKept = -1;
    pd->fRacy = FALSE;
    if (fLost) {
        // No change time is this one: the next use reads it again.
        pd->tsCtime.tv_sec = 0;
        pd->tsCtime.tv_nsec = 0;
        pd->fOwnSince = FALSE;
    } else {
        // Exact as of the last read: whatever moved its change time until
        // now counts as seen, as the run's own changes do.
        pd->fOwnSince = TRUE;
        pd->tsOwnLast = NowRealtime();
    }
}

void VyrUnkeepAllNames(void) {
    gfKeptAwaitsNote = FALSE;
    while (!gmDirByKeptWd.empty())
        VyrUnkeepNames(gmDirByKeptWd.begin()->first, TRUE);
}

/*
** A directory is removed only once empty, and each name's removal is an
** event of its watch, while the removal of a directory that a handle holds
** reports none: so the set answers alone while it holds a name besides
** "." and "..", and only with the status taken (fStatusTaken: the caller
** saw the directory still linked) otherwise.
*/
int VyrLookUpKeptName(int wd, int dirfd, char *pszName, BOOL fStatusTaken) {
    gfdLast = -1;
    gfdKeptLast = -1;
    auto it = gmDirByKeptWd.find(wd);
    if (it == gmDirByKeptWd.end())
        return -1;
    gfdKeptLast = dirfd;
    gwdKeptLast = wd;
    DirNames *pd = it->second;
    if (pd->cLive <= 2 && !fStatusTaken)
        return -2;
    UnlinkDirNames(pd);
    MkDirNamesNewest(pd);
    return AnswerFromSet(pd, dirfd, pszName);
}
