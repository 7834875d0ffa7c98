// Vyr paths onto the machine's drive directories: case-insensitive lookup,
// ".." held at the drive root, and links inside a drive never followed.
#include "platform/path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/chars.h"
#include "platform/dirslots.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

static BOOL gfNoOpenat2;  // the kernel refused openat2 once
// Directories the run made that were kept and let go again: used twice or
// more (worth the watch), or less (where a package visits more directories
// in turn than are kept, and each is gone before its next file).
static unsigned long gcMadeKeptUsed, gcMadeKeptWasted;

static void CloseDirSlots(void);
static void ForgetDirSlots(void);

void VyrPathReset(void) {
    VyrDropAllDirNames();
    VyrForgetParent();
    CloseDirSlots();
    ForgetDirSlots();
    gcMadeKeptUsed = gcMadeKeptWasted = 0;
    VyrProofReset();
    VyrCloseDrives();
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
    VyrFd fdOwnedDir;  // dirfd when opened here, not the drive's
    char *pch = achRel;
    for (;;) {
        char *pchEnd = strchr(pch, '/');
        if (pchEnd)
            *pchEnd = 0;
        VyrFd fd(osOpenat(dirfd, pch, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        int iErr = fd.Get() < 0 ? errno : 0;
        if (iErr == ENOENT && VyrFindCaseVariant(dirfd, pch)) {
            fd.Reset(osOpenat(dirfd, pch, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            iErr = fd.Get() < 0 ? errno : 0;
        }
        if (pchEnd)
            *pchEnd = '/';
        if (fd.Get() < 0) {
            *pulErr = (iErr == ENOENT || iErr == ENOTDIR || iErr == ELOOP)
                          ? (APIRET)ERROR_PATH_NOT_FOUND
                          : VyrErrno(iErr);
            return -1;
        }
        if (!pchEnd)
            return fd.Release();
        fdOwnedDir = std::move(fd);
        dirfd = fdOwnedDir.Get();
        pch = pchEnd + 1;
    }
}

// Directory handles of lookups, shared by the paths that hold them. A tree
// walk asks for one entry after another in a few directories (the one it
// is in and those above it), and a package may fill hundreds of them in
// turn, so the handles of the last few hundred are kept and found again by
// the path they were asked for, through an index and a list in order of
// use, since a package that fills thousands misses on every member; one
// that is no longer kept stays open only while a path holds it.
enum { kRefNone = -1, kRefOwn = -2, kcLookupsBeforeWatch = 4 };
struct DirSlot {
    bool fOpen;
    bool fKept;     // found again by its key
    bool fIdKnown;  // dev and ino hold its identity
    int fd;
    int cRefs;            // paths that hold it
    unsigned long ulGen;  // counts its openings: a path names the one it holds
    dev_t dev;
    ino_t ino;
    uint32_t uKey;  // the hash of its drive and key
    char chDrive;
    int cLookups;        // proofs by lookup since it was opened
    int cMadeUses;       // uses since the run made it, or -1: not made by it
    VyrChain chain;      // the watches that prove it, when it has them
    char *pszKey;        // its path below the drive as it was asked for
    const char *pszRel;  // and as it is spelled on disk (pszKey, or after it)
};
static DirSlot gaDirSlots[kcDirSlotsMax];
// The slots in use (0 until the first lookup), those used so far, and
// those open.
static int gcDirSlots, gcSlotsTouched, gcSlotsOpen;
static std::vector<int> gviSlotFree;  // below gcSlotsTouched
static VyrSlotIndex gSlotIndex;       // the kept slots, by uKey
static VyrSlotOrder gSlotOrder;       // the open slots no path holds, by use
static unsigned long gulSlotGen;

static uint32_t SlotKeyOf(char chDrive, const char *pszKey) {
    uint32_t u = (2166136261u ^ (unsigned char)chDrive) * 16777619u;
    for (const char *pch = pszKey; *pch; pch++)
        u = (u ^ (unsigned char)*pch) * 16777619u;
    return u | 1;
}

static int DirSlotCount(void) {
    if (gcDirSlots == 0) {
        struct rlimit rl;
        rlim_t c = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur / 2 : 8;
        gcDirSlots = c < 8 ? 8 : c > kcDirSlotsMax ? kcDirSlotsMax : (int)c;
        gcSlotsTouched = gcSlotsOpen = 0;
        gviSlotFree.clear();
    }
    return gcDirSlots;
}

int VyrDirSlotCount(void) {
    return DirSlotCount();
}

/*
** Forgets the slots where none is open, so that the next lookup counts
** them again by the descriptors allowed then.
*/
static void ForgetDirSlots(void) {
    if (gcSlotsOpen > 0)
        return;
    gcDirSlots = gcSlotsTouched = 0;
    std::vector<int>().swap(gviSlotFree);
    gSlotIndex.Free();
    gSlotOrder.Free();
}

// TRUE when iRef names a slot of the table (a path may outlive a reset).
static BOOL IsSlotRef(int iRef) {
    return iRef >= 0 && iRef < gcSlotsTouched;
}

static void UnkeyedSlot(int i) {
    if (gaDirSlots[i].fKept)
        gSlotIndex.Remove(i, gaDirSlots[i].uKey);
    gaDirSlots[i].fKept = FALSE;
}

static void CloseSlot(int i) {
    if (gaDirSlots[i].cMadeUses >= 0)
        (gaDirSlots[i].cMadeUses >= 2 ? gcMadeKeptUsed : gcMadeKeptWasted)++;
    gaDirSlots[i].cMadeUses = -1;
    VyrDropChain(&gaDirSlots[i].chain);
    osClose(gaDirSlots[i].fd);
    gaDirSlots[i].fOpen = FALSE;
    UnkeyedSlot(i);
    gSlotOrder.Unlink(i);
    free(gaDirSlots[i].pszKey);
    gaDirSlots[i].pszKey = nullptr;
    gaDirSlots[i].pszRel = nullptr;
    gaDirSlots[i].fIdKnown = FALSE;
    gaDirSlots[i].cRefs = 0;
    gcSlotsOpen--;
    gviSlotFree.push_back(i);
}

// A path takes hold of slot i: no longer one to be let go.
static void HoldSlot(int i) {
    if (gaDirSlots[i].cRefs++ == 0)
        gSlotOrder.Unlink(i);
}

/*
** Stops finding slot i by its key; closes it unless a path holds it.
*/
static void UnkeepSlot(int i) {
    UnkeyedSlot(i);
    if (gaDirSlots[i].fOpen && gaDirSlots[i].cRefs == 0)
        CloseSlot(i);
}

void VyrForgetParent(void) {
    for (int i = 0; i < gcSlotsTouched; i++)
        if (gaDirSlots[i].fKept)
            UnkeepSlot(i);
}

void VyrForgetBelow(const VyrPath *pDir) {
    if (pDir->fRoot) {
        VyrForgetParent();
        return;
    }
    // Its path below the drive, as spelled on disk, like each slot's.
    const char *pszRel = pDir->achHost + strlen(VyrDriveDirOf(pDir->chDrive)) + 1;
    size_t cch = strlen(pszRel);
    for (int i = 0; i < gcSlotsTouched; i++) {
        const char *pszSlot = gaDirSlots[i].pszRel;
        if (gaDirSlots[i].fKept && gaDirSlots[i].chDrive == pDir->chDrive &&
            strncmp(pszSlot, pszRel, cch) == 0 && (pszSlot[cch] == 0 || pszSlot[cch] == '/'))
            UnkeepSlot(i);
    }
}

/*
** Drops a path's hold on its directory handle: the slot's reference, when
** the slot still is the opening the path took (iRef and ulGen as in
** VyrPath), or the path's own handle.
*/
static void DropDirRef(int iRef, unsigned long ulGen, int fd) {
    if (iRef == kRefOwn) {
        osClose(fd);
        return;
    }
    if (!IsSlotRef(iRef) || !gaDirSlots[iRef].fOpen || gaDirSlots[iRef].ulGen != ulGen ||
        gaDirSlots[iRef].cRefs == 0)
        return;  // none, or not the opening it held (see CloseDirSlots)
    if (--gaDirSlots[iRef].cRefs > 0)
        return;
    if (gaDirSlots[iRef].fKept)
        gSlotOrder.PushNewest(iRef);
    else
        CloseSlot(iRef);
}

BOOL VyrBelowDrive(const VyrPath *pPath, int *pfdDrive, const char **ppszRel) {
    if (gfNoOpenat2 || pPath->fRoot || pPath->chDrive == 0)
        return FALSE;
    int fdDrive = VyrGetDriveFd(pPath->chDrive);
    size_t cchDrive = strlen(VyrDriveDirOf(pPath->chDrive));
    if (fdDrive < 0 || strncmp(pPath->achHost, VyrDriveDirOf(pPath->chDrive), cchDrive) != 0 ||
        pPath->achHost[cchDrive] != '/')
        return FALSE;
    const char *pszRel = pPath->achHost + cchDrive + 1;
    // Its name must end the host path, as for every entry below a root.
    size_t cchName = strlen(pPath->pszName);
    if (pPath->pszName < pszRel || pPath->pszName + cchName != pszRel + strlen(pszRel))
        return FALSE;
    *pfdDrive = fdDrive;
    *ppszRel = pszRel;
    return TRUE;
}

void VyrReleasePath(VyrPath *pPath) {
    DropDirRef(pPath->iDirRef, pPath->ulDirGen, pPath->fdParent);
    pPath->iDirRef = kRefNone;
    pPath->fdParent = -1;
}

VyrPath::~VyrPath() {
    VyrReleasePath(this);
}

VyrPath::VyrPath(VyrPath &&other) noexcept {
    *this = std::move(other);
}

VyrPath &VyrPath::operator=(VyrPath &&other) noexcept {
    if (this == &other)
        return *this;
    VyrReleasePath(this);
    memcpy(achHost, other.achHost, sizeof achHost);
    cchParent = other.cchParent;
    // A name inside the host path moves with it.
    BOOL fInside = other.pszName >= other.achHost && other.pszName < other.achHost + sizeof achHost;
    pszName = fInside ? achHost + (other.pszName - other.achHost) : other.pszName;
    chDrive = other.chDrive;
    fRoot = other.fRoot;
    fExists = other.fExists;
    fdParent = other.fdParent;
    iDirRef = other.iDirRef;
    ulDirGen = other.ulDirGen;
    st = other.st;
    other.fdParent = -1;
    other.iDirRef = kRefNone;
    return *this;
}

/*
** TRUE when the path of slot i still names the directory it holds: its
** watches saw no move or removal of it or of a directory above it (one
** read of the queue), or else a fresh lookup of that path from the drive
** handle, never through a link, finds the same directory (device and
** inode). A rename keeps the link count, so nothing less tells a moved
** directory.
*/
// The status of the directory that the last proof looked up afresh, for
// the lookup in it that follows at once.
static struct {
    BOOL fValid;
    int iSlot;
    struct stat st;
} gProven;
// The slot whose watches proved it in the last lookup of a name to be
// made, with no host call after that proof.
static int giWatchProven = -1;
// The slot that the last lookup opened itself, by a walk from the drive
// that refused every link: a proof as good as any, until a reading of the
// directory comes between it and the change.
static struct {
    int iSlot;
    unsigned long ulGen;
    unsigned long ulReads;  // VyrDirReadCount at the opening
} gFresh = {-1, 0, 0};
// The last path whose name to be made the names kept by watch answered,
// from a queue read up to the batch before, which may not tell another's
// name yet: asked again (its making failed: the name was there, or the
// directory is gone), the queue is read first.
static std::string gstrKeptAnswered;

static BOOL ProveSlot(int i, int driveFd) {
    gProven.fValid = FALSE;
    if (VyrChainStands(&gaDirSlots[i].chain))
        return TRUE;
    VyrDropChain(&gaDirSlots[i].chain);  // the lookup decides from now on
    if (!gaDirSlots[i].fIdKnown) {
        struct stat st;
        if (osFstat(gaDirSlots[i].fd, &st) != 0)
            return FALSE;
        gaDirSlots[i].dev = st.st_dev;
        gaDirSlots[i].ino = st.st_ino;
        gaDirSlots[i].fIdKnown = TRUE;
    }
    // Its spelling on disk: the path as it was resolved, with no case to
    // look up again.
    char achPath[PATH_MAX];
    memcpy(achPath, gaDirSlots[i].pszRel, strlen(gaDirSlots[i].pszRel) + 1);
    APIRET ulErr;
    BOOL fSame;
    struct stat st;
    {
        VyrFd fd(OpenParent(driveFd, achPath, &ulErr));
        if (fd.Get() < 0)
            return FALSE;
        fSame = osFstat(fd.Get(), &st) == 0 && st.st_dev == gaDirSlots[i].dev &&
                st.st_ino == gaDirSlots[i].ino;
    }
    if (fSame) {
        gProven.fValid = TRUE;
        gProven.iSlot = i;
        gProven.st = st;
    }
    // A directory used again and again is worth its watches; one met a
    // few times is not.
    if (fSame && ++gaDirSlots[i].cLookups == kcLookupsBeforeWatch)
        VyrWatchChain(gaDirSlots[i].chDrive, driveFd, gaDirSlots[i].pszRel, gaDirSlots[i].fd,
                      &gaDirSlots[i].chain);
    return fSame;
}

BOOL VyrProveByLookup(int driveFd, const char *pszRel, dev_t dev, ino_t ino) {
    char achPath[PATH_MAX];
    size_t cch = strlen(pszRel);
    if (cch == 0 || cch >= sizeof achPath)
        return FALSE;
    memcpy(achPath, pszRel, cch + 1);
    APIRET ulErr;
    VyrFd fd(OpenParent(driveFd, achPath, &ulErr));
    struct stat st;
    return fd.Get() >= 0 && osFstat(fd.Get(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

/*
** Proves again, just before a change, the directory a path holds; see
** path.h.
*/
BOOL VyrProvePath(const VyrPath *pPath) {
    int i = pPath->iDirRef;
    if (i == VYR_REF_SEARCH)
        return VyrProveSearch(pPath->ulDirGen);
    if (i < 0)
        return TRUE;  // the drive's, or a handle of the path's own call
    if (!IsSlotRef(i) || !gaDirSlots[i].fOpen || gaDirSlots[i].ulGen != pPath->ulDirGen)
        return FALSE;
    int driveFd = VyrGetDriveFd(gaDirSlots[i].chDrive);
    return driveFd >= 0 && ProveSlot(i, driveFd);
}

/*
** A slot for a new handle: a free one, or the least recently used that no
** path holds, closed; -1 when every slot is held.
*/
static int TakeSlot(void) {
    int cSlots = DirSlotCount();
    if (gviSlotFree.empty()) {
        if (gcSlotsTouched < cSlots) {
            gSlotOrder.Extend(gcSlotsTouched + 1);
            return gcSlotsTouched++;
        }
        int iOld = gSlotOrder.Oldest();
        if (iOld < 0)
            return -1;
        CloseSlot(iOld);
    }
    int i = gviSlotFree.back();
    gviSlotFree.pop_back();
    return i;
}

// The kept slot of pszKey on chDrive (uKey its hash), or -1.
static int FindSlot(char chDrive, const char *pszKey, uint32_t uKey) {
    return gSlotIndex.Find(uKey, [&](int i) {
        return gaDirSlots[i].chDrive == chDrive && strcmp(gaDirSlots[i].pszKey, pszKey) == 0;
    });
}

/*
** Slot i, taken, now keeps fd, the directory of pszKey (as asked for;
** uKey its hash) and pszRel (as spelled on disk), held by no path, with
** no identity known, no watch and no proof yet. FALSE, the slot free
** again and fd still the caller's, where no memory is left for its paths.
*/
static BOOL FillSlot(int i, char chDrive, int fd, uint32_t uKey, const char *pszKey,
                     const char *pszRel) {
    size_t cbKey = strlen(pszKey) + 1;
    BOOL fSame = strcmp(pszKey, pszRel) == 0;
    char *pszPaths = (char *)malloc(cbKey + (fSame ? 0 : strlen(pszRel) + 1));
    if (!pszPaths) {
        gviSlotFree.push_back(i);
        return FALSE;
    }
    memcpy(pszPaths, pszKey, cbKey);
    if (!fSame)
        memcpy(pszPaths + cbKey, pszRel, strlen(pszRel) + 1);
    gaDirSlots[i].fOpen = TRUE;
    gaDirSlots[i].fKept = TRUE;
    gaDirSlots[i].fd = fd;
    gaDirSlots[i].cRefs = 0;
    gaDirSlots[i].fIdKnown = FALSE;
    gaDirSlots[i].ulGen = ++gulSlotGen;
    gaDirSlots[i].chDrive = chDrive;
    gaDirSlots[i].pszKey = pszPaths;
    gaDirSlots[i].pszRel = fSame ? pszPaths : pszPaths + cbKey;
    gaDirSlots[i].uKey = uKey;
    gaDirSlots[i].cLookups = 0;
    gaDirSlots[i].cMadeUses = -1;
    gaDirSlots[i].chain.cWd = 0;
    gcSlotsOpen++;
    gSlotIndex.Add(i, uKey);
    gSlotOrder.PushNewest(i);
    return TRUE;
}

/*
** Opens the directory achRel below the drive (see OpenParent), or takes
** a kept one of that path, setting *pfCached. A kept handle was taken by
** an earlier call, so it is proven (ProveSlot) before it is handed out
** (with fProve; else only one with no watches, which only a lookup can
** prove); one that fails is dropped and the path looked up afresh. The
** caller holds the handle as *piRef until it drops it (DropDirRef).
*/
static int GetParentFd(char chDrive, int driveFd, char *achRel, APIRET *pulErr, BOOL *pfCached,
                       int *piRef, unsigned long *pulGen, BOOL fProve) {
    size_t cch = strlen(achRel);
    *pfCached = FALSE;
    uint32_t uKey = SlotKeyOf(chDrive, achRel);
    DirSlotCount();
    int i = FindSlot(chDrive, achRel, uKey);
    // A name to be made in a directory with no watches is proven by a
    // lookup in any case; taken now, that lookup's status serves the
    // cached names too, and it stands as the walk of a fresh opening does,
    // until a reading of the directory comes before the change.
    BOOL fProveNow = i >= 0 && (fProve || gaDirSlots[i].chain.cWd == 0);
    if (fProveNow && !ProveSlot(i, driveFd)) {
        UnkeepSlot(i);  // moved, renamed or replaced: looked up afresh below
    } else if (i >= 0) {
        if (fProveNow && !fProve) {
            gFresh.iSlot = i;
            gFresh.ulGen = gaDirSlots[i].ulGen;
            gFresh.ulReads = VyrDirReadCount();
        }
        memcpy(achRel, gaDirSlots[i].pszRel, cch);
        if (gaDirSlots[i].cMadeUses >= 0)
            gaDirSlots[i].cMadeUses++;
        *pfCached = TRUE;
        HoldSlot(i);
        *piRef = i;
        *pulGen = gaDirSlots[i].ulGen;
        return gaDirSlots[i].fd;
    }
    char achKey[PATH_MAX];
    memcpy(achKey, achRel, cch + 1);
    int fd = OpenParent(driveFd, achRel, pulErr);
    if (fd < 0)
        return -1;
    i = TakeSlot();
    if (i < 0 || !FillSlot(i, chDrive, fd, uKey, achKey, achRel)) {
        *piRef = kRefOwn;  // every slot is held: the path's own handle
        return fd;
    }
    HoldSlot(i);
    *piRef = i;
    *pulGen = gaDirSlots[i].ulGen;
    gFresh.iSlot = i;
    gFresh.ulGen = gaDirSlots[i].ulGen;
    gFresh.ulReads = VyrDirReadCount();
    return fd;
}

/*
** Closes every slot. A slot that a live path still holds is a fault of
** the caller (a reset while a service is at work): a checked build stops
** there; a release build says so once and keeps that slot, so the path's
** handle never becomes another file's.
*/
static void CloseDirSlots(void) {
#ifndef KV_CHECKED
    static BOOL fReported;
#endif
    VyrForgetFound();
    for (int i = 0; i < gcSlotsTouched; i++) {
        if (!gaDirSlots[i].fOpen)
            continue;
        if (gaDirSlots[i].cRefs > 0) {
#ifdef KV_CHECKED
            fprintf(stderr, "vyr: path reset while a path holds %s\n", gaDirSlots[i].pszRel);
            abort();
#else
            if (!fReported)
                fprintf(stderr, "vyr: path reset while a path holds %s; it is kept\n",
                        gaDirSlots[i].pszRel);
            fReported = TRUE;
            UnkeyedSlot(i);
            continue;
#endif
        }
        CloseSlot(i);
    }
}

/*
** TRUE when the cached directory fd was removed since it was opened.
*/
static BOOL IsParentGone(int fd) {
    struct stat st;
    return osFstat(fd, &st) != 0 || st.st_nlink == 0;
}

/*
** The kept directory of pPath was removed behind our back: its slot is no
** longer found by its key, and achRel gets the path as it was asked for
** (cchDir characters), to be opened again.
*/
static void DropGoneParent(VyrPath *pPath, char *achRel, size_t cchDir) {
    int iSlot = pPath->iDirRef;
    memcpy(achRel, gaDirSlots[iSlot].pszKey, cchDir);
    UnkeyedSlot(iSlot);
    VyrReleasePath(pPath);
}

/*
** TRUE when pszName is one a Vyr name can be; see path.h.
*/
BOOL VyrNameFits(const char *pszName) {
    // A switch, not a search of the set per byte: every name a walk
    // meets comes here twice.
    for (const char *pch = pszName; *pch; pch++) {
        switch (*pch) {
            case '"':
            case '*':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
            case '/':
                return FALSE;
            default:
                if (VyrIsCtrl(*pch))
                    return FALSE;
        }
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
** Resolves a Vyr path (see path.h). A failed lookup may hold a directory
** handle.
*/
static APIRET Resolve(const char *pszVyr, BOOL fCreate, VyrPath *pPath) {
    VyrReleasePath(pPath);
    pPath->achHost[0] = 0;
    pPath->cchParent = 0;
    pPath->pszName = "";
    pPath->chDrive = 0;
    pPath->fRoot = FALSE;
    pPath->fExists = FALSE;
    pPath->fFromSearch = FALSE;
    VyrForgetFound();  // what a search saw counts only for the lookup after it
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

    int driveFd = VyrGetDriveFd(chDrive);
    if (driveFd < 0)
        return ERROR_INVALID_DRIVE;
    pPath->chDrive = chDrive;
    const char *pszDriveDir = VyrDriveDirOf(chDrive);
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
            gProven.fValid = FALSE;
            giWatchProven = -1;
            gFresh.iSlot = -1;
            parentFd = GetParentFd(chDrive, driveFd, achRel, &ulErr, &fCached, &pPath->iDirRef,
                                   &pPath->ulDirGen, !fCreate);
            *pchSlash = '/';
            if (parentFd < 0)
                return ulErr;
            pPath->fdParent = parentFd;
        }
        struct stat stDir;
        BOOL fDirKnown = FALSE;   // stDir holds the directory's status
        BOOL fKeptThere = FALSE;  // the kept names hold it, spelled as now
        const VyrChain *pChain = fCreate && fCached ? &gaDirSlots[pPath->iDirRef].chain : nullptr;
        if (pChain && pChain->cWd > 0)
            VyrArmNamesGone(pChain, parentFd);  // before the proof it serves
        if (pChain && pChain->cWd > 0 && VyrChainStands(pChain)) {
            // The proof of a name to be made, by its watches: its one read
            // of the queue brings the names the watch keeps up to date
            // too. Where they answer with no look at the directory (one
            // may have been removed unseen where they hold no name), no
            // host call comes between that proof and the change.
            int wd = pChain->awd[pChain->cWd - 1];
            int iKept = VyrLookUpKeptName(wd, parentFd, pszName, FALSE);
            BOOL fLooked = iKept == -2;
            if (fLooked) {
                if (IsParentGone(parentFd)) {
                    DropGoneParent(pPath, achRel, (size_t)(pchSlash - achRel));
                    continue;
                }
                iKept = VyrLookUpKeptName(wd, parentFd, pszName, TRUE);
            }
            if (iKept >= 0)
                gstrKeptAnswered = pszVyr;
            if (iKept == 0) {
                if (!fLooked)
                    giWatchProven = pPath->iDirRef;
                iErr = ENOENT;
                break;
            }
            fKeptThere = iKept > 0;
        }
        if (fCreate && !fKeptThere) {
            // A name to be made is looked for in the cached names first:
            // where they answer, a new name costs no lookup that fails.
            // The proof of a kept handle has just taken its status.
            BOOL fProven = fCached && gProven.fValid && gProven.iSlot == pPath->iDirRef;
            if (fProven)
                stDir = gProven.st;
            if ((!fProven && osFstat(parentFd, &stDir) != 0) || stDir.st_nlink == 0) {
                if (fCached && IsParentGone(parentFd)) {
                    DropGoneParent(pPath, achRel, (size_t)(pchSlash - achRel));
                    continue;
                }
            } else {
                fDirKnown = TRUE;
                int iKnown = VyrLookUpNewName(parentFd, &stDir, pszName);
                if (iKnown == 0) {
                    iErr = ENOENT;
                    break;
                }
            }
        }
        if (osFstatat(parentFd, pszName, &pPath->st, AT_SYMLINK_NOFOLLOW) == 0) {
            pPath->fExists = TRUE;
            iErr = 0;
            break;
        }
        iErr = errno;
        if (iErr == ENOENT && fCached && !fDirKnown && IsParentGone(parentFd)) {
            // Removed behind our back: open the directory of that name again.
            DropGoneParent(pPath, achRel, (size_t)(pchSlash - achRel));
            continue;
        }
        if (iErr == ENOENT && VyrFindCaseVariant(parentFd, pszName, fDirKnown ? &stDir : nullptr)) {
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

/*
** Resolves a path; see path.h. A path for a name to be made is proven
** after its lookup rather than before it: the lookup of a name may read
** the directory, and what comes after the proof is then only the change.
** A directory that this lookup opened from the drive, or proved by a walk
** from the drive as one with no watches, is proven by that walk, where no
** reading of it came after. A directory that fails its
** proof is looked up again from the drive, once.
*/
APIRET VyrResolve(const char *pszVyr, BOOL fCreate, VyrPath *pPath) {
    APIRET ulErr;
    if (fCreate && pszVyr && gstrKeptAnswered == pszVyr)
        VyrProofDrain();
    for (int iTry = 0;; iTry++) {
        ulErr = Resolve(pszVyr, fCreate, pPath);
        int iRef = pPath->iDirRef;
        BOOL fFresh = iRef == gFresh.iSlot && pPath->ulDirGen == gFresh.ulGen &&
                      VyrDirReadCount() == gFresh.ulReads;
        if (ulErr || !fCreate || iRef < 0 || iRef == giWatchProven || fFresh || VyrProvePath(pPath))
            break;
        if (gaDirSlots[iRef].ulGen == pPath->ulDirGen)
            UnkeyedSlot(iRef);  // moved, renamed or replaced
        VyrReleasePath(pPath);
        if (iTry > 0) {
            ulErr = ERROR_PATH_NOT_FOUND;
            break;
        }
    }
    if (ulErr)
        VyrReleasePath(pPath);
    return ulErr;
}

/*
** The run made the directory pPath names, in a directory its chain of
** watches proved just before: the new one is kept at once, watched as one
** more below that chain, so that the files put in it need no lookup of
** its path, nor a few proofs by lookup before it is worth its watch.
*/
void VyrKeepMadeDir(const VyrPath *pPath, const char *pszVyr) {
    int iUp = pPath->iDirRef;
    const VyrChain *pUp = nullptr;
    std::string strKey, strRel;
    if (iUp >= 0) {
        if (!IsSlotRef(iUp) || !gaDirSlots[iUp].fOpen || gaDirSlots[iUp].ulGen != pPath->ulDirGen ||
            !gaDirSlots[iUp].fKept || gaDirSlots[iUp].chain.cWd == 0)
            return;
        pUp = &gaDirSlots[iUp].chain;
        strKey = std::string(gaDirSlots[iUp].pszKey) + "/";
        strRel = std::string(gaDirSlots[iUp].pszRel) + "/";
    } else if (iUp != kRefNone || pPath->fdParent != VyrGetDriveFd(pPath->chDrive)) {
        return;
    }
    if (gcMadeKeptWasted > gcMadeKeptUsed + 32)
        return;  // the directories come in turn beyond what is kept
    // Only a name made as it was asked for, the last component of pszVyr,
    // is the key that a lookup of the same path takes.
    const char *pszAsked = pszVyr + strlen(pszVyr);
    while (pszAsked > pszVyr && pszAsked[-1] != '\\' && pszAsked[-1] != '/' && pszAsked[-1] != ':')
        pszAsked--;
    if (strcmp(pszAsked, pPath->pszName) != 0)
        return;
    strKey += pPath->pszName;
    strRel += pPath->pszName;
    uint32_t uKey = SlotKeyOf(pPath->chDrive, strKey.c_str());
    for (int i; (i = FindSlot(pPath->chDrive, strKey.c_str(), uKey)) >= 0;)
        UnkeepSlot(i);  // of a directory that was there before
    VyrFd fd(osOpenat(pPath->fdParent, pPath->pszName,
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat st;
    VyrChain chain;
    chain.cWd = 0;
    if (fd.Get() < 0 || osFstat(fd.Get(), &st) != 0 ||
        !VyrExtendChain(pUp, pPath->chDrive, pPath->fdParent, pPath->pszName, fd.Get(), &st, &chain,
                        TRUE))
        return;
    int i = TakeSlot();
    if (i < 0 || !FillSlot(i, pPath->chDrive, fd.Get(), uKey, strKey.c_str(), strRel.c_str())) {
        VyrDropChain(&chain);
        return;
    }
    fd.Release();
    gaDirSlots[i].fIdKnown = TRUE;
    gaDirSlots[i].dev = st.st_dev;
    gaDirSlots[i].ino = st.st_ino;
    gaDirSlots[i].cLookups = kcLookupsBeforeWatch;  // watched already
    gaDirSlots[i].cMadeUses = 0;
    gaDirSlots[i].chain = chain;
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
    return cch + 1 > cbHost ? (APIRET)ERROR_FILENAME_EXCED_RANGE : (APIRET)NO_ERROR;
}

void VyrFdPath(int fd, char *ach) {
    snprintf(ach, CB_FD_PATH, "/proc/self/fd/%d", fd);
}

/*
** Opens the entry itself through its held directory; see path.h.
*/
int VyrOpenEntry(const VyrPath *pPath, int flOpen) {
    VyrFd fd(
        osOpenat(pPath->fdParent, pPath->pszName, flOpen | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0));
    if (fd.Get() < 0 || !pPath->fExists)
        return fd.Release();
    struct stat st;
    if (osFstat(fd.Get(), &st) != 0 || st.st_dev != pPath->st.st_dev ||
        st.st_ino != pPath->st.st_ino) {
        errno = ESTALE;  // another entry took the name since the lookup
        return -1;
    }
    return fd.Release();
}
