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
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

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

// Names of recently searched directories, so that a name that misses in
// its given case (every new file does) costs no scan of a large directory.
// inotify keeps each list exact: our own creations and everyone else's.
struct DirNames {
    dev_t dev;
    ino_t ino;
    int wd;
    unsigned long ulUsed;  // for dropping the least recently used
    // upper-cased name -> a name on disk ("" when that one went and others
    // of the same spelling remain) and how many names spell so
    std::unordered_map<std::string, std::pair<std::string, int>> mNames;
};
enum { kcDirCache = 8 };
static DirNames *gapDirs[kcDirCache];
static int gfdNotify = -1;  // -1 not yet tried, -2 unavailable
static unsigned long gulUseClock;

static std::string FoldName(const char *pszName) {
    std::string str(pszName);
    for (char &ch : str)
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - ('a' - 'A'));
    return str;
}

static void DropDirNames(int i) {
    if (!gapDirs[i])
        return;
    if (gfdNotify >= 0)
        osInotifyRmWatch(gfdNotify, gapDirs[i]->wd);
    delete gapDirs[i];
    gapDirs[i] = nullptr;
}

static void DropAllDirNames(void) {
    for (int i = 0; i < kcDirCache; i++)
        DropDirNames(i);
    if (gfdNotify >= 0)
        osClose(gfdNotify);
    gfdNotify = -1;
}

static void AddName(DirNames *pd, const char *pszName) {
    auto &entry = pd->mNames[FoldName(pszName)];
    if (entry.second++ == 0)
        entry.first = pszName;
}

static void RemoveName(DirNames *pd, const char *pszName) {
    auto it = pd->mNames.find(FoldName(pszName));
    if (it == pd->mNames.end())
        return;
    if (--it->second.second <= 0)
        pd->mNames.erase(it);
    else if (it->second.first == pszName)
        it->second.first.clear();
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
        for (char *pch = achBuf; pch < achBuf + n;) {
            struct inotify_event *pev = (struct inotify_event *)pch;
            pch += sizeof(struct inotify_event) + pev->len;
            if (pev->mask & IN_Q_OVERFLOW) {
                for (int i = 0; i < kcDirCache; i++)
                    DropDirNames(i);
                continue;
            }
            for (int i = 0; i < kcDirCache; i++) {
                DirNames *pd = gapDirs[i];
                if (!pd || pd->wd != pev->wd)
                    continue;
                if (pev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                    DropDirNames(i);
                } else if (pev->len && (pev->mask & (IN_CREATE | IN_MOVED_TO))) {
                    AddName(pd, pev->name);
                } else if (pev->len && (pev->mask & (IN_DELETE | IN_MOVED_FROM))) {
                    RemoveName(pd, pev->name);
                }
            }
        }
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
        } else if (strlen(pde->d_name) == cchName && strcasecmp(pde->d_name, pszName) == 0) {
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
** null where inotify cannot watch it.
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
    int iFree = -1, iOldest = 0;
    for (int i = 0; i < kcDirCache; i++) {
        DirNames *pd = gapDirs[i];
        if (pd && pd->dev == st.st_dev && pd->ino == st.st_ino) {
            pd->ulUsed = ++gulUseClock;
            return pd;
        }
        if (!pd && iFree < 0)
            iFree = i;
        if (pd && gapDirs[iOldest] && pd->ulUsed < gapDirs[iOldest]->ulUsed)
            iOldest = i;
    }
    if (iFree < 0) {
        DropDirNames(iOldest);
        iFree = iOldest;
    }
    char achProc[64];
    snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", dirfd);
    int wd = osInotifyAddWatch(
        gfdNotify, achProc,
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
    if (wd < 0)
        return nullptr;
    DirNames *pd = new DirNames;
    pd->dev = st.st_dev;
    pd->ino = st.st_ino;
    pd->wd = wd;
    pd->ulUsed = ++gulUseClock;
    char achNone[1] = {0};
    ScanDir(dirfd, pd, achNone);  // after the watch, so nothing is missed
    gapDirs[iFree] = pd;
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
    auto it = pd->mNames.find(FoldName(pszName));
    if (it == pd->mNames.end())
        return FALSE;
    const std::string &strDisk = it->second.first;
    if (strDisk.size() != strlen(pszName))
        return ScanDir(dirfd, nullptr, pszName);
    memcpy(pszName, strDisk.data(), strDisk.size());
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
