// The name cache: the names of the directories in use, kept exact by
// inotify, for lookups that miss in their given case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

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
struct NameSlot {
    uint32_t uHash;  // of the upper-cased name
    uint32_t off;    // of the name in the arena, or one of the marks below
};
enum : uint32_t { kOffEmpty = 0xffffffffu, kOffGone = 0xfffffffeu };
enum : uint32_t { kHashEmpty = 0, kHashGone = 1 };
struct DirNames {
    dev_t dev;
    ino_t ino;
    int wd;
    DirNames *pNewer, *pOlder;    // in order of use
    BOOL fHashOnly;               // vHash in place of vSlot and vArena
    BOOL fOver;                   // beyond the budget even so: to be dropped
    std::vector<NameSlot> vSlot;  // open addressing, a power of two long
    std::vector<char> vArena;     // the names on disk, each ended by 0
    std::vector<uint32_t> vHash;  // hashes alone, also a power of two long
    size_t cLive, cUsed;          // slots holding a name; and those gone too
    size_t cbDead;                // arena bytes of names gone
    size_t cbCounted;             // what it adds to gcbDirNames
};
enum { kcbDirNames = 4 << 20, kcDirsMax = 4096, kcSlotsMin = 16 };
static DirNames *gpDirNewest, *gpDirOldest;
static std::map<std::pair<dev_t, ino_t>, DirNames *> gmDirByIno;
static std::unordered_map<int, DirNames *> gmDirByWd;
static size_t gcbDirNames;  // memory of every list
static int gfdNotify = -1;  // -1 not yet tried, -2 unavailable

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
    if (gfdNotify >= 0)
        osInotifyRmWatch(gfdNotify, pd->wd);
    UnlinkDirNames(pd);
    gmDirByIno.erase(std::make_pair(pd->dev, pd->ino));
    gmDirByWd.erase(pd->wd);
    gcbDirNames -= pd->cbCounted;
    delete pd;
}

void VyrDropAllDirNames(void) {
    while (gpDirOldest)
        DropDirNames(gpDirOldest);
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
** Drops the least recently used lists, never pdKeep, while the lists are
** beyond their budget.
*/
static void TrimDirNames(DirNames *pdKeep) {
    DirNames *pd = gpDirOldest;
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
** Applies the queued directory events to the cached name lists.
*/
static void DrainNotify(void) {
    if (gfdNotify < 0)
        return;
    alignas(struct inotify_event) char achBuf[16384];
    for (;;) {
        ssize_t n = osRead(gfdNotify, achBuf, sizeof achBuf);
        if (n <= 0)
            return;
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
            } else if (pev->len && (pev->mask & (IN_CREATE | IN_MOVED_TO))) {
                AddName(pd, pev->name);
                if (pd->fOver)
                    DropDirNames(pd);
            } else if (pev->len && (pev->mask & (IN_DELETE | IN_MOVED_FROM))) {
                RemoveName(pd, pev->name);
            }
        }
        if (!fMore)
            return;
    }
}

/*
** Reads the names of the directory dirfd into pd (or, with pd null, looks
** for pszName among them). Returns TRUE when pszName was found, with its
** spelling on disk written over it.
*/
static BOOL ScanDir(int dirfd, DirNames *pd, char *pszName) {
    int fd = osOpenat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return FALSE;
    DIR *pDir = osFdopendir(fd);
    if (!pDir) {
        osClose(fd);
        return FALSE;
    }
    size_t cchName = strlen(pszName);
    BOOL fFound = FALSE;
    struct dirent *pde;
    while ((pde = osReaddir(pDir)) != nullptr) {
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

/*
** The cached name list of the directory dirfd, made when there is none;
** null where inotify cannot watch it or its names exceed the budget.
*/
static DirNames *GetDirNames(int dirfd) {
    struct stat st;
    if (gfdNotify == -2 || osFstat(dirfd, &st) != 0)
        return nullptr;
    if (gfdNotify == -1) {
        gfdNotify = osInotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
        if (gfdNotify < 0) {
            gfdNotify = -2;
            return nullptr;
        }
    }
    DrainNotify();
    auto it = gmDirByIno.find(std::make_pair(st.st_dev, st.st_ino));
    if (it != gmDirByIno.end()) {
        UnlinkDirNames(it->second);
        MkDirNamesNewest(it->second);
        return it->second;
    }
    while (gmDirByWd.size() >= kcDirsMax)
        DropDirNames(gpDirOldest);
    char achProc[CB_FD_PATH];
    VyrFdPath(dirfd, achProc);
    int wd;
    for (;;) {
        wd = osInotifyAddWatch(
            gfdNotify, achProc,
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
        if (wd >= 0 || errno != ENOSPC || !gpDirOldest)
            break;
        DropDirNames(gpDirOldest);  // the host's limit of watches
    }
    if (wd < 0)
        return nullptr;
    DirNames *pd = new DirNames;
    pd->dev = st.st_dev;
    pd->ino = st.st_ino;
    pd->wd = wd;
    pd->pNewer = pd->pOlder = nullptr;
    pd->fHashOnly = pd->fOver = FALSE;
    pd->vSlot.assign(kcSlotsMin, NameSlot{0, kOffEmpty});
    pd->cLive = pd->cUsed = pd->cbDead = pd->cbCounted = 0;
    MkDirNamesNewest(pd);
    gmDirByIno[std::make_pair(pd->dev, pd->ino)] = pd;
    gmDirByWd[wd] = pd;
    CountDirNames(pd);
    TrimDirNames(pd);
    char achNone[1] = {0};
    ScanDir(dirfd, pd, achNone);  // after the watch, so nothing is missed
    if (pd->fOver) {
        DropDirNames(pd);
        return nullptr;
    }
    return pd;
}

BOOL VyrFindCaseVariant(int dirfd, char *pszName) {
    DirNames *pd = GetDirNames(dirfd);
    if (!pd)
        return ScanDir(dirfd, nullptr, pszName);
    size_t i = FindName(pd, pszName, TRUE);
    if (i == SIZE_MAX)
        return FALSE;
    if (pd->fHashOnly)
        return ScanDir(dirfd, nullptr, pszName);
    memcpy(pszName, pd->vArena.data() + pd->vSlot[i].off, strlen(pszName));
    return TRUE;
}
