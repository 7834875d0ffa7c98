// Vyr paths onto the machine's drive directories: case-insensitive lookup,
// ".." held at the drive root, and links inside a drive never followed.
#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/chars.h"
#include "platform/machine.h"
#include "platform/syscall.h"

// Open handles of the drive directories, so that a lookup starts below
// them without walking the machine path again. 0 means not open, else fd+1.
static int gaiDriveFd[26];
static char gachDriveDir[26][PATH_MAX];
static BOOL gfNoOpenat2;  // the kernel refused openat2 once

static void DropAllDirNames(void);
static void CloseDirSlots(void);

void VyrPathReset(void) {
    DropAllDirNames();
    VyrForgetParent();
    CloseDirSlots();
    for (int i = 0; i < 26; i++) {
        if (gaiDriveFd[i])
            osClose(gaiDriveFd[i] - 1);
        gaiDriveFd[i] = 0;
        gachDriveDir[i][0] = 0;
    }
}

// The one map from host errors to Vyr codes, for every service. A missing
// directory on the way is ERROR_PATH_NOT_FOUND where the walk finds it,
// not here: the same errno means the entry itself when a call makes it.
static const struct {
    int iErrno;
    APIRET ulErr;
} kaErrnoMap[] = {
    {0, NO_ERROR},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_ACCESS_DENIED},
    {ESTALE, ERROR_ACCESS_DENIED},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EIO, ERROR_GEN_FAILURE},
};

APIRET VyrErrno(int iErrno) {
    for (const auto &m : kaErrnoMap)
        if (m.iErrno == iErrno)
            return m.ulErr;
    return ERROR_GEN_FAILURE;
}

/*
** Returns the open handle of a drive directory (following a link there,
** which is how a drive lies on a mounted volume), or -1.
*/
static int GetDriveFd(char chDrive) {
    int i = chDrive - 'A';
    if (gaiDriveFd[i])
        return gaiDriveFd[i] - 1;
    if (VyrDriveDir(chDrive, gachDriveDir[i], sizeof gachDriveDir[i]) != NO_ERROR)
        return -1;
    // The drive directory is what the run was given: its own path is safe.
    int fd = osOpenat(AT_FDCWD, gachDriveDir[i], O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    gaiDriveFd[i] = fd + 1;
    return fd;
}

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

static void DropAllDirNames(void) {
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

/*
** Looks in the directory dirfd for an entry whose name equals pszName
** without regard to ASCII case, and on success writes its name over
** pszName (same length). Returns TRUE when one was found.
*/
static BOOL FindCaseVariant(int dirfd, char *pszName) {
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

/*
** Opens the directory achRel (components separated by '/') below the
** drive handle driveFd, never through a link. Components that miss in
** their given case are looked up without regard to case and corrected in
** achRel. Returns a handle or -1 with the host error in *pulErr.
*/
static int OpenParent(int driveFd, char *achRel, APIRET *pulErr) {
    if (!gfNoOpenat2) {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd = (int)osOpenat2(driveFd, achRel, &how, sizeof how);
        if (fd >= 0)
            return fd;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG)
            gfNoOpenat2 = TRUE;
    }
    int dirfd = driveFd;
    char *pch = achRel;
    for (;;) {
        char *pchEnd = strchr(pch, '/');
        if (pchEnd)
            *pchEnd = 0;
        int fd = osOpenat(dirfd, pch, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        int iErr = fd < 0 ? errno : 0;
        if (iErr == ENOENT && FindCaseVariant(dirfd, pch)) {
            fd = osOpenat(dirfd, pch, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            iErr = fd < 0 ? errno : 0;
        }
        if (pchEnd)
            *pchEnd = '/';
        if (dirfd != driveFd)
            osClose(dirfd);
        if (fd < 0) {
            *pulErr = (iErr == ENOENT || iErr == ENOTDIR || iErr == ELOOP)
                          ? (APIRET)ERROR_PATH_NOT_FOUND
                          : VyrErrno(iErr);
            return -1;
        }
        if (!pchEnd)
            return fd;
        dirfd = fd;
        pch = pchEnd + 1;
    }
}

// Directory handles of lookups, shared by the paths that hold them. A tree
// walk asks for one entry after another in a few directories (the one it
// is in and those above it), so the handles of the last few are kept and
// found again by the path they were asked for; one that is no longer kept
// stays open only while a path holds it.
enum { kcDirSlots = 8, kRefNone = -1, kRefOwn = -2 };
static struct {
    BOOL fOpen;
    BOOL fKept;  // found again by its key
    int fd;
    int cRefs;             // paths that hold it
    unsigned long ulUsed;  // for dropping the least recently used
    BOOL fIdKnown;         // dev and ino hold its identity
    dev_t dev;
    ino_t ino;
    char chDrive;
    char achKey[PATH_MAX];  // its path below the drive as it was asked for
    char achRel[PATH_MAX];  // and as it is spelled on disk
} gaDirSlots[kcDirSlots];
static unsigned long gulSlotClock;

// The entry that the last directory search returned, for VyrResolveFound.
static struct {
    BOOL fValid;
    dev_t devDir;
    ino_t inoDir;
    char achName[NAME_MAX + 1];
    struct stat st;
} gFound;

static void CloseSlot(int i) {
    osClose(gaDirSlots[i].fd);
    gaDirSlots[i].fOpen = FALSE;
    gaDirSlots[i].fKept = FALSE;
    gaDirSlots[i].fIdKnown = FALSE;
    gaDirSlots[i].cRefs = 0;
}

/*
** Stops finding slot i by its key; closes it unless a path holds it.
*/
static void UnkeepSlot(int i) {
    gaDirSlots[i].fKept = FALSE;
    if (gaDirSlots[i].fOpen && gaDirSlots[i].cRefs == 0)
        CloseSlot(i);
}

void VyrForgetParent(void) {
    for (int i = 0; i < kcDirSlots; i++)
        if (gaDirSlots[i].fKept)
            UnkeepSlot(i);
}

void VyrForgetBelow(const VyrPath *pDir) {
    if (pDir->fRoot) {
        VyrForgetParent();
        return;
    }
    // Its path below the drive, as spelled on disk, like each slot's.
    const char *pszRel = pDir->achHost + strlen(gachDriveDir[pDir->chDrive - 'A']) + 1;
    size_t cch = strlen(pszRel);
    for (int i = 0; i < kcDirSlots; i++) {
        const char *pszSlot = gaDirSlots[i].achRel;
        if (gaDirSlots[i].fKept && gaDirSlots[i].chDrive == pDir->chDrive &&
            strncmp(pszSlot, pszRel, cch) == 0 && (pszSlot[cch] == 0 || pszSlot[cch] == '/'))
            UnkeepSlot(i);
    }
}

/*
** Drops a path's hold on the directory handle fd (iRef as in VyrPath).
*/
static void DropDirRef(int iRef, int fd) {
    if (iRef == kRefOwn) {
        osClose(fd);
        return;
    }
    if (iRef < 0 || !gaDirSlots[iRef].fOpen || gaDirSlots[iRef].fd != fd ||
        gaDirSlots[iRef].cRefs == 0)
        return;  // none, or closed by a reset since
    if (--gaDirSlots[iRef].cRefs == 0 && !gaDirSlots[iRef].fKept)
        CloseSlot(iRef);
}

void VyrReleasePath(VyrPath *pPath) {
    DropDirRef(pPath->iDirRef, pPath->fdParent);
    pPath->iDirRef = kRefNone;
    pPath->fdParent = -1;
}

/*
** Opens the directory achRel below the drive (see OpenParent), or takes
** a kept one of that path, setting *pfCached. A kept handle is not
** checked here: a removed directory holds no entries, so the caller looks
** again only when a name is missing from it. The caller holds the handle
** as *piRef until it drops it (DropDirRef).
*/
static int GetParentFd(char chDrive, int driveFd, char *achRel, APIRET *pulErr, BOOL *pfCached,
                       int *piRef) {
    size_t cch = strlen(achRel);
    *pfCached = FALSE;
    int iFree = -1, iOld = -1;
    for (int i = 0; i < kcDirSlots; i++) {
        if (gaDirSlots[i].fKept && gaDirSlots[i].chDrive == chDrive &&
            strcmp(gaDirSlots[i].achKey, achRel) == 0) {
            memcpy(achRel, gaDirSlots[i].achRel, cch);
            *pfCached = TRUE;
            gaDirSlots[i].cRefs++;
            gaDirSlots[i].ulUsed = ++gulSlotClock;
            *piRef = i;
            return gaDirSlots[i].fd;
        }
        if (!gaDirSlots[i].fOpen)
            iFree = i;
        else if (gaDirSlots[i].cRefs == 0 &&
                 (iOld < 0 || gaDirSlots[i].ulUsed < gaDirSlots[iOld].ulUsed))
            iOld = i;
    }
    char achKey[PATH_MAX];
    memcpy(achKey, achRel, cch + 1);
    int fd = OpenParent(driveFd, achRel, pulErr);
    if (fd < 0)
        return -1;
    if (iFree < 0 && iOld < 0) {
        *piRef = kRefOwn;  // every slot is held: the path's own handle
        return fd;
    }
    int i = iFree >= 0 ? iFree : iOld;
    if (iFree < 0)
        CloseSlot(i);
    gaDirSlots[i].fOpen = TRUE;
    gaDirSlots[i].fKept = TRUE;
    gaDirSlots[i].fd = fd;
    gaDirSlots[i].cRefs = 1;
    gaDirSlots[i].ulUsed = ++gulSlotClock;
    gaDirSlots[i].fIdKnown = FALSE;
    gaDirSlots[i].chDrive = chDrive;
    memcpy(gaDirSlots[i].achKey, achKey, cch + 1);
    memcpy(gaDirSlots[i].achRel, achRel, cch + 1);
    *piRef = i;
    return fd;
}

static void CloseDirSlots(void) {
    VyrForgetFound();
    for (int i = 0; i < kcDirSlots; i++)
        if (gaDirSlots[i].fOpen)
            CloseSlot(i);
}

void VyrNoteFound(dev_t devDir, ino_t inoDir, const char *pszName, const struct stat *pst) {
    size_t cch = strlen(pszName);
    gFound.fValid = cch < sizeof gFound.achName;
    if (!gFound.fValid)
        return;
    gFound.devDir = devDir;
    gFound.inoDir = inoDir;
    memcpy(gFound.achName, pszName, cch + 1);
    gFound.st = *pst;
}

void VyrForgetFound(void) {
    gFound.fValid = FALSE;
}

/*
** TRUE when the last search returned pszName of the directory held as
** slot iRef. The slot's identity costs one fstat per directory.
*/
static BOOL IsFound(int iRef, const char *pszName) {
    if (iRef < 0 || strcmp(gFound.achName, pszName) != 0)
        return FALSE;
    if (!gaDirSlots[iRef].fIdKnown) {
        struct stat st;
        if (osFstat(gaDirSlots[iRef].fd, &st) != 0)
            return FALSE;
        gaDirSlots[iRef].dev = st.st_dev;
        gaDirSlots[iRef].ino = st.st_ino;
        gaDirSlots[iRef].fIdKnown = TRUE;
    }
    return gaDirSlots[iRef].dev == gFound.devDir && gaDirSlots[iRef].ino == gFound.inoDir;
}

/*
** TRUE when the cached directory fd was removed since it was opened.
*/
static BOOL IsParentGone(int fd) {
    struct stat st;
    return osFstat(fd, &st) != 0 || st.st_nlink == 0;
}

/*
** TRUE when pszName is one a Vyr name can be; see path.h.
*/
BOOL VyrNameFits(const char *pszName) {
    for (const char *pch = pszName; *pch; pch++) {
        unsigned char ch = (unsigned char)*pch;
        if (VyrIsCtrl(ch) || strchr("\"*:<>?\\|/", ch))
            return FALSE;
    }
    return TRUE;
}

/*
** Checks a name that is about to be created; see path.h.
*/
APIRET VyrCheckNewName(const char *pszName, BOOL fFat) {
    size_t cch = strlen(pszName);
    if (cch == 0)
        return ERROR_INVALID_NAME;
    if (cch > 255)
        return ERROR_FILENAME_EXCED_RANGE;
    if (!VyrNameFits(pszName))
        return ERROR_INVALID_NAME;
    if (fFat && strpbrk(pszName, "+,;=[] "))
        return ERROR_INVALID_NAME;
    if (!fFat)
        return NO_ERROR;
    const char *pchDot = strchr(pszName, '.');
    size_t cchBase = pchDot ? (size_t)(pchDot - pszName) : cch;
    if (cchBase == 0 || cchBase > 8)
        return ERROR_FILENAME_EXCED_RANGE;
    if (pchDot) {
        size_t cchExt = cch - cchBase - 1;
        if (cchExt == 0 || cchExt > 3 || strchr(pchDot + 1, '.'))
            return ERROR_FILENAME_EXCED_RANGE;
    }
    return NO_ERROR;
}

/*
** Appends the components of pszPath (separated by '\' or '/') to achRel
** (*pcch characters), folding "." and "..", never above the root.
** Only '\' and '/' split: a component names the one entry spelled so.
** Returns NO_ERROR or ERROR_FILENAME_EXCED_RANGE.
*/
static APIRET AppendComponents(char *achRel, size_t cbRel, size_t *pcch, const char *pszPath) {
    size_t cch = *pcch;
    const char *pch = pszPath;
    while (*pch) {
        while (*pch == '\\' || *pch == '/')
            pch++;
        const char *pchName = pch;
        while (*pch && *pch != '\\' && *pch != '/')
            pch++;
        size_t cchName = (size_t)(pch - pchName);
        if (cchName == 0 || (cchName == 1 && pchName[0] == '.'))
            continue;
        if (cchName == 2 && pchName[0] == '.' && pchName[1] == '.') {
            while (cch > 0 && achRel[cch - 1] != '/')
                cch--;
            if (cch > 0)
                cch--;
            continue;
        }
        if (cchName > 255)
            return ERROR_FILENAME_EXCED_RANGE;
        if (cch + 1 + cchName + 1 > cbRel)
            return ERROR_FILENAME_EXCED_RANGE;
        if (cch > 0)
            achRel[cch++] = '/';
        memcpy(achRel + cch, pchName, cchName);
        cch += cchName;
    }
    achRel[cch] = 0;
    *pcch = cch;
    return NO_ERROR;
}

/*
** Resolves a Vyr path (see path.h), taking the entry of the last search
** as it saw it when fFound. A failed lookup may hold a directory handle.
*/
static APIRET Resolve(const char *pszVyr, BOOL fCreate, BOOL fFound, VyrPath *pPath) {
    memset(pPath, 0, offsetof(VyrPath, st));
    pPath->pszName = "";
    pPath->fdParent = -1;
    pPath->iDirRef = kRefNone;
    // The search's entry counts only for the first lookup after it.
    fFound = fFound && gFound.fValid;
    gFound.fValid = FALSE;
    if (!pszVyr || !*pszVyr)
        return ERROR_PATH_NOT_FOUND;
    if (VyrMachineLoad() != 0)
        return ERROR_INVALID_DRIVE;

    char chDrive = 0;
    const char *pszRest = pszVyr;
    if (((pszVyr[0] | 0x20) >= 'a' && (pszVyr[0] | 0x20) <= 'z') && pszVyr[1] == ':') {
        chDrive = (char)(pszVyr[0] & ~0x20);
        pszRest = pszVyr + 2;
    }
    char achRel[PATH_MAX];
    size_t cchRel = 0;
    achRel[0] = 0;
    BOOL fAbsolute = pszRest[0] == '\\' || pszRest[0] == '/';
    if (!fAbsolute || !chDrive) {
        // The current directory counts only when it lies inside a drive.
        char achCwd[PATH_MAX];
        const char *pszCwdRest = nullptr;
        char chCwdDrive = 0;
        if (osGetcwd(achCwd, sizeof achCwd))
            chCwdDrive = VyrDriveOfHostPath(achCwd, &pszCwdRest);
        if (!chDrive)
            chDrive = chCwdDrive ? chCwdDrive : VyrBootDrive();
        if (!chDrive)
            return ERROR_INVALID_DRIVE;
        if (!fAbsolute && chDrive == chCwdDrive) {
            APIRET ulErr = AppendComponents(achRel, sizeof achRel, &cchRel, pszCwdRest);
            if (ulErr)
                return ulErr;
        }
    }
    APIRET ulErr = AppendComponents(achRel, sizeof achRel, &cchRel, pszRest);
    if (ulErr)
        return ulErr;

    int driveFd = GetDriveFd(chDrive);
    if (driveFd < 0)
        return ERROR_INVALID_DRIVE;
    pPath->chDrive = chDrive;
    const char *pszDriveDir = gachDriveDir[chDrive - 'A'];
    size_t cchDriveDir = strlen(pszDriveDir);
    if (cchDriveDir + 1 + cchRel + 1 > sizeof pPath->achHost)
        return ERROR_FILENAME_EXCED_RANGE;

    if (cchRel == 0) {
        if (osFstat(driveFd, &pPath->st) != 0)
            return ERROR_INVALID_DRIVE;
        memcpy(pPath->achHost, pszDriveDir, cchDriveDir + 1);
        pPath->cchParent = cchDriveDir;
        pPath->pszName = ".";
        pPath->fdParent = driveFd;
        pPath->fRoot = TRUE;
        pPath->fExists = TRUE;
        return NO_ERROR;
    }

    char *pchSlash = strrchr(achRel, '/');
    char *pszName = pchSlash ? pchSlash + 1 : achRel;
    int parentFd = driveFd;
    BOOL fCached = FALSE;
    int iErr = 0;
    for (;;) {
        if (pchSlash) {
            *pchSlash = 0;
            parentFd = GetParentFd(chDrive, driveFd, achRel, &ulErr, &fCached, &pPath->iDirRef);
            *pchSlash = '/';
            if (parentFd < 0)
                return ulErr;
            pPath->fdParent = parentFd;
        }
        if (fFound && IsFound(pPath->iDirRef, pszName)) {
            pPath->st = gFound.st;
            pPath->fExists = TRUE;
            break;
        }
        if (osFstatat(parentFd, pszName, &pPath->st, AT_SYMLINK_NOFOLLOW) == 0) {
            pPath->fExists = TRUE;
            iErr = 0;
            break;
        }
        iErr = errno;
        if (iErr == ENOENT && fCached && IsParentGone(parentFd)) {
            // Removed behind our back: open the directory of that name again.
            int iSlot = pPath->iDirRef;
            memcpy(achRel, gaDirSlots[iSlot].achKey, (size_t)(pchSlash - achRel));
            gaDirSlots[iSlot].fKept = FALSE;
            VyrReleasePath(pPath);
            continue;
        }
        if (iErr == ENOENT && FindCaseVariant(parentFd, pszName)) {
            iErr = 0;
            if (osFstatat(parentFd, pszName, &pPath->st, AT_SYMLINK_NOFOLLOW) == 0)
                pPath->fExists = TRUE;
            else
                iErr = errno;
        }
        break;
    }
    if (iErr && iErr != ENOENT)
        return VyrErrno(iErr);
    if (!pPath->fExists && fCreate) {
        ulErr = VyrCheckNewName(pszName, VyrDriveIsFat(chDrive));
        if (ulErr)
            return ulErr;
    }

    memcpy(pPath->achHost, pszDriveDir, cchDriveDir);
    pPath->achHost[cchDriveDir] = '/';
    memcpy(pPath->achHost + cchDriveDir + 1, achRel, cchRel + 1);
    pPath->pszName = pPath->achHost + cchDriveDir + 1 + (pszName - achRel);
    pPath->fdParent = parentFd;  // the drive's when the entry lies in the root
    pPath->cchParent = (size_t)(pPath->pszName - pPath->achHost) - 1;
    return NO_ERROR;
}

APIRET VyrResolve(const char *pszVyr, BOOL fCreate, VyrPath *pPath) {
    APIRET ulErr = Resolve(pszVyr, fCreate, FALSE, pPath);
    if (ulErr)
        VyrReleasePath(pPath);
    return ulErr;
}

APIRET VyrResolveFound(const char *pszVyr, VyrPath *pPath) {
    APIRET ulErr = Resolve(pszVyr, FALSE, TRUE, pPath);
    if (ulErr)
        VyrReleasePath(pPath);
    return ulErr;
}

/*
** Maps a Vyr path to a host path; see machine.h.
*/
APIRET VyrHostPath(const char *pszVyr, char *achHost, size_t cbHost, BOOL fCreate) {
    VyrPath path;
    APIRET ulErr = VyrResolve(pszVyr, fCreate, &path);
    if (ulErr)
        return ulErr;
    size_t cch = strlen(path.achHost);
    if (cch + 1 <= cbHost)
        memcpy(achHost, path.achHost, cch + 1);
    VyrReleasePath(&path);
    return cch + 1 > cbHost ? (APIRET)ERROR_FILENAME_EXCED_RANGE : (APIRET)NO_ERROR;
}

void VyrFdPath(int fd, char *ach) {
    snprintf(ach, CB_FD_PATH, "/proc/self/fd/%d", fd);
}

/*
** Opens the entry itself through its held directory; see path.h.
*/
int VyrOpenEntry(const VyrPath *pPath, int flOpen) {
    int fd =
        osOpenat(pPath->fdParent, pPath->pszName, flOpen | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0 || !pPath->fExists)
        return fd;
    struct stat st;
    if (osFstat(fd, &st) != 0 || st.st_dev != pPath->st.st_dev || st.st_ino != pPath->st.st_ino) {
        osClose(fd);
        errno = ESTALE;  // another entry took the name since the lookup
        return -1;
    }
    return fd;
}
