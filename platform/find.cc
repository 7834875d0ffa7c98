// Directory searches: DosFindFirst, DosFindNext and DosFindClose over
// readdir, with "." and ".." first as Vyr gives them and the attribute mask
// of Vyr (normal files always; hidden, system and directories on request).
//
// A search is also the walker of every service that goes through a tree:
// it holds the handle of its directory, and while it is open the services
// reach the entries of that directory through it (VyrResolveWalk), a
// directory below it through a handle opened from it. The handle was taken
// by an earlier call, so it is proven (VyrProveSearch) before each change;
// once a proof fails, the search is broken for good: what it found is left
// as it is, and it returns no more entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/attr.h"
#include "platform/closer.h"
#include "platform/fd.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

// One open search.
struct FindState {
    DIR *pDir;      // the directory's handle is dirfd(pDir)
    ULONG flAttr;   // the caller's attribute mask
    int iDots;      // 0: "." next, 1: ".." next, 2: the directory's entries
    BOOL fPending;  // ffbPending did not fit the caller's buffer
    dev_t devDir;   // the directory's identity
    ino_t inoDir;
    FILEFINDBUF3 ffbPending;
    char achPattern[256];
    // The walk's part: the directory as the caller named it ("X:\dir",
    // '/' read as '\'; empty when it named it otherwise), and as it lies
    // below the drive, spelled as on disk ("" for the root).
    unsigned long ulGen;  // names the search for the paths that borrow its handle
    char chDrive;
    BOOL fRoot;
    BOOL fBroken;      // a proof failed: it stands for nothing any more
    BOOL fChainTried;  // the watches were asked for once
    int cLookups;      // proofs by lookup since then
    VyrChain chain;
    char achText[CCHMAXPATH + 2];
    char achRel[PATH_MAX];
    // The entry it returned last, as it saw it, until a change is made.
    BOOL fView;
    char achViewName[NAME_MAX + 1];
    struct stat stView;
};

// The searches, by handle - 2 (0 and 1 are never handed out).
static std::vector<FindState *> gvFinds;

static const size_t kcbFixed = offsetof(FILEFINDBUF3, achName);

/*
** TRUE when the name matches the pattern without regard to ASCII case: '?'
** is one character, '*' any run; as on Vyr, what is left of a pattern at
** the end of the name may be matched by nothing when it is only '?', '*'
** and '.' ("readme.*" matches "readme", "*.t?" matches "x.t").
*/
static BOOL MatchName(const char *pszPat, const char *pszName) {
    if (strcmp(pszPat, "*") == 0 || strcmp(pszPat, "*.*") == 0)
        return TRUE;
    for (;;) {
        char chPat = *pszPat;
        if (chPat == 0)
            return *pszName == 0;
        if (chPat == '*') {
            while (*pszPat == '*')
                pszPat++;
            if (*pszPat == 0)
                return TRUE;
            for (const char *pch = pszName; *pch; pch++)
                if (MatchName(pszPat, pch))
                    return TRUE;
            return MatchName(pszPat, "");
        }
        if (*pszName == 0)
            return strspn(pszPat, "?*.") == strlen(pszPat);
        if (chPat != '?') {
            char a = chPat, b = *pszName;
            if (a >= 'a' && a <= 'z')
                a -= 32;
            if (b >= 'a' && b <= 'z')
                b -= 32;
            if (a != b)
                return FALSE;
        }
        pszPat++;
        pszName++;
    }
}

/*
** TRUE when an entry with attributes ulAttr passes the search's mask.
*/
static BOOL PassesMask(ULONG ulAttr, ULONG flMask) {
    ULONG ulSpecial = ulAttr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
    if (ulSpecial & ~flMask)
        return FALSE;
    ULONG ulMustHave = (flMask >> MUST_HAVE_SHIFT) & FILE_ATTR_ALL;
    return (ulAttr & ulMustHave) == ulMustHave;
}

/*
** Fills *pffb for the entry pszName of the search. Returns FALSE when the
** entry is gone or does not pass the mask.
*/
static BOOL FillEntry(FindState *pfs, const char *pszName, FILEFINDBUF3 *pffb) {
    int fdDir = dirfd(pfs->pDir);
    struct stat st;
    if (osFstatat(fdDir, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FALSE;
    // A walk that needs only the kind of each entry reads no stored bits.
    // (only where the mask takes every entry whatever those bits are).
    const ULONG flEvery = FIND_KIND_ONLY | FILE_HIDDEN | FILE_SYSTEM;
    BOOL fKindOnly = (pfs->flAttr & flEvery) == flEvery &&
                     ((pfs->flAttr >> MUST_HAVE_SHIFT) & FILE_ATTR_ALL) == 0;
    ULONG ulAttr = fKindOnly ? VyrGetModeAttr(&st) : VyrGetAttrAt(fdDir, pszName, &st);
    if (!PassesMask(ulAttr, pfs->flAttr))
        return FALSE;
    size_t cchName = strlen(pszName);
    pfs->fView = cchName < sizeof pfs->achViewName;
    if (pfs->fView) {
        memcpy(pfs->achViewName, pszName, cchName + 1);
        pfs->stView = st;
    }
    FILESTATUS3 fs;
    if (fKindOnly) {
        // Nor times and sizes: packing the times (a local time each) costs
        // more than the rest of the walk's own work.
        memset(&fs, 0, sizeof fs);
        fs.attrFile = ulAttr;
    } else {
        VyrFillStatus(&st, ulAttr, &fs);
    }
    pffb->oNextEntryOffset = 0;
    pffb->fdateCreation = fs.fdateCreation;
    pffb->ftimeCreation = fs.ftimeCreation;
    pffb->fdateLastAccess = fs.fdateLastAccess;
    pffb->ftimeLastAccess = fs.ftimeLastAccess;
    pffb->fdateLastWrite = fs.fdateLastWrite;
    pffb->ftimeLastWrite = fs.ftimeLastWrite;
    pffb->cbFile = fs.cbFile;
    pffb->cbFileAlloc = fs.cbFileAlloc;
    pffb->attrFile = fs.attrFile;
    size_t cch = strlen(pszName);
    pffb->cchName = (UCHAR)cch;
    memcpy(pffb->achName, pszName, cch + 1);
    return TRUE;
}

/*
** Finds the next entry of the search into *pffb. Returns FALSE at the end.
*/
static BOOL NextEntry(FindState *pfs, FILEFINDBUF3 *pffb) {
    if (pfs->fBroken)
        return FALSE;
    if (pfs->fPending) {
        pfs->fPending = FALSE;
        *pffb = pfs->ffbPending;
        return TRUE;
    }
    while (pfs->iDots < 2) {
        const char *pszDot = pfs->iDots++ == 0 ? "." : "..";
        if (MatchName(pfs->achPattern, pszDot) && FillEntry(pfs, pszDot, pffb))
            return TRUE;
    }
    struct dirent *pde;
    while ((pde = osReaddir(pfs->pDir)) != nullptr) {
        const char *psz = pde->d_name;
        if (psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0)))
            continue;
        // A name no Vyr name can be is out of reach (see VyrNameFits): the
        // directory that holds it is then never empty to a walker.
        if (!VyrNameFits(psz))
            continue;
        if (!MatchName(pfs->achPattern, psz))
            continue;
        if (FillEntry(pfs, psz, pffb))
            return TRUE;
    }
    return FALSE;
}

/*
** Fills the caller's buffer with up to *pcFileNames entries, packed one
** after the other. Returns NO_ERROR, ERROR_NO_MORE_FILES or, when not even
** the first entry fits, ERROR_BUFFER_OVERFLOW.
*/
static APIRET FillBuffer(FindState *pfs, void *pfindbuf, ULONG cbBuf, ULONG *pcFileNames) {
    ULONG cWanted = *pcFileNames, cFound = 0;
    size_t off = 0, offLast = 0;
    char *pchBuf = (char *)pfindbuf;
    FILEFINDBUF3 ffb;
    while (cFound < cWanted && NextEntry(pfs, &ffb)) {
        size_t cbEntry = kcbFixed + ffb.cchName + 1;
        if (off + cbEntry > cbBuf) {
            pfs->fPending = TRUE;
            pfs->ffbPending = ffb;
            break;
        }
        if (cFound > 0) {
            ULONG oNext = (ULONG)(off - offLast);
            memcpy(pchBuf + offLast, &oNext, sizeof oNext);
        }
        memcpy(pchBuf + off, &ffb, cbEntry);
        offLast = off;
        off = (off + cbEntry + 3) & ~(size_t)3;
        cFound++;
    }
    *pcFileNames = cFound;
    if (cFound > 0)
        return NO_ERROR;
    return pfs->fPending ? ERROR_BUFFER_OVERFLOW : ERROR_NO_MORE_FILES;
}

static FindState *StateOf(HDIR hDir) {
    if (hDir < 2 || hDir - 2 >= gvFinds.size())
        return nullptr;
    return gvFinds[hDir - 2];
}

static void FreeState(HDIR hDir) {
    FindState *pfs = StateOf(hDir);
    if (!pfs)
        return;
    VyrDropChain(&pfs->chain);
    osClosedir(pfs->pDir);
    free(pfs);
    gvFinds[hDir - 2] = nullptr;
}

static unsigned long gulSearchGen;

/*
** The open search of generation ulGen, or null.
*/
static FindState *SearchOfGen(unsigned long ulGen) {
    for (FindState *pfs : gvFinds)
        if (pfs && pfs->ulGen == ulGen)
            return pfs;
    return nullptr;
}

static BOOL IsSep(char ch) {
    return ch == '\\' || ch == '/';
}

/*
** Writes into achKey the directory text pch[0, cch) as a walk names it:
** the drive letter in capitals, '\\' for '/', no separator at its end
** ("C:" for the root). FALSE when it names no directory of a drive by
** itself (a path relative to a current directory) or is too long.
*/
static BOOL KeyOf(const char *pch, size_t cch, char *achKey, size_t cbKey) {
    while (cch > 2 && IsSep(pch[cch - 1]))
        cch--;
    if (cch < 2 || cch >= cbKey || pch[1] != ':' ||
        !((pch[0] | 0x20) >= 'a' && (pch[0] | 0x20) <= 'z'))
        return FALSE;
    if (cch > 2 && !IsSep(pch[2]))
        return FALSE;
    for (size_t i = 0; i < cch; i++)
        achKey[i] = IsSep(pch[i]) ? '\\' : pch[i];
    achKey[0] = (char)(achKey[0] & ~0x20);
    achKey[cch] = 0;
    return TRUE;
}

/*
** The newest open search whose directory the caller named as achKey.
*/
static FindState *SearchOfKey(const char *achKey) {
    FindState *pBest = nullptr;
    for (FindState *pfs : gvFinds)
        if (pfs && strcmp(pfs->achText, achKey) == 0 && (!pBest || pfs->ulGen > pBest->ulGen))
            pBest = pfs;
    return pBest;
}

void VyrForgetFound(void) {
    for (FindState *pfs : gvFinds)
        if (pfs)
            pfs->fView = FALSE;
}

/*
** Proves, just before a change, the directory that search ulGen holds;
** see path.h. Its watches answer first, then a lookup from the drive.
*/
BOOL VyrProveSearch(unsigned long ulGen) {
    enum { kcLookupsBeforeWatch = 4 };
    FindState *pfs = SearchOfGen(ulGen);
    if (!pfs || pfs->fBroken)
        return FALSE;
    if (pfs->fRoot)
        return TRUE;  // the drive's own handle
    int driveFd = VyrGetDriveFd(pfs->chDrive);
    int fdDir = dirfd(pfs->pDir);
    if (driveFd >= 0) {
        if (!pfs->fChainTried) {
            pfs->fChainTried = TRUE;
            if (VyrWatchChain(pfs->chDrive, driveFd, pfs->achRel, fdDir, &pfs->chain))
                return TRUE;
        } else if (VyrChainStands(&pfs->chain)) {
            return TRUE;
        }
        VyrDropChain(&pfs->chain);
        if (VyrProveByLookup(driveFd, pfs->achRel, pfs->devDir, pfs->inoDir)) {
            if (++pfs->cLookups == kcLookupsBeforeWatch)
                VyrWatchChain(pfs->chDrive, driveFd, pfs->achRel, fdDir, &pfs->chain);
            return TRUE;
        }
    }
    pfs->fBroken = TRUE;
    return FALSE;
}

/*
** Resolves a path through an open search; see path.h.
*/
APIRET VyrResolveWalk(const char *pszVyr, BOOL fFound, VyrPath *pPath) {
    size_t cch = pszVyr ? strlen(pszVyr) : 0;
    size_t iName = cch;
    while (iName > 0 && !IsSep(pszVyr[iName - 1]))
        iName--;
    const char *pszName = pszVyr + iName;
    char achKey[CCHMAXPATH + 2];
    FindState *pfs = nullptr;
    if (iName > 0 && *pszName && strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0 &&
        VyrNameFits(pszName) && KeyOf(pszVyr, iName, achKey, sizeof achKey))
        pfs = SearchOfKey(achKey);
    if (!pfs)
        return VyrResolve(pszVyr, FALSE, pPath);  // which forgets the views too

    VyrReleasePath(pPath);
    pPath->fRoot = FALSE;
    pPath->fExists = FALSE;
    pPath->fFromSearch = FALSE;
    pPath->chDrive = pfs->chDrive;
    // "<drive dir>/<rel>/<name>", put together by hand: this runs once
    // per entry of a walk.
    const char *pszDriveDir = VyrDriveDirOf(pfs->chDrive);
    size_t cchDriveDir = strlen(pszDriveDir), cchRel = strlen(pfs->achRel);
    size_t cchHost = cchDriveDir + 1 + cchRel + (cchRel ? 1 : 0);
    size_t cchName = cch - iName;
    if (cchHost + cchName + 1 > sizeof pPath->achHost)
        return ERROR_FILENAME_EXCED_RANGE;
    char *pch = pPath->achHost;
    memcpy(pch, pszDriveDir, cchDriveDir);
    pch[cchDriveDir] = '/';
    memcpy(pch + cchDriveDir + 1, pfs->achRel, cchRel);
    if (cchRel)
        pch[cchHost - 1] = '/';
    memcpy(pch + cchHost, pszName, cchName + 1);
    char *pszHostName = pPath->achHost + cchHost;
    pPath->pszName = pszHostName;
    pPath->cchParent = cchHost - 1;
    if (pfs->fBroken)
        return ERROR_PATH_NOT_FOUND;
    int fdDir = dirfd(pfs->pDir);
    pPath->fdParent = fdDir;  // borrowed: the search keeps it
    pPath->iDirRef = VYR_REF_SEARCH;
    pPath->ulDirGen = pfs->ulGen;

    // A search's view counts only for the first lookup after it.
    BOOL fView = fFound && pfs->fView && strcmp(pfs->achViewName, pszName) == 0;
    VyrForgetFound();
    if (fView) {
        pPath->st = pfs->stView;
        pPath->fExists = TRUE;
        pPath->fFromSearch = TRUE;
    } else {
        int iErr = osFstatat(fdDir, pszHostName, &pPath->st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (iErr == ENOENT && VyrFindCaseVariant(fdDir, pszHostName))
            iErr = osFstatat(fdDir, pszHostName, &pPath->st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (iErr && iErr != ENOENT)
            return VyrErrno(iErr);
        pPath->fExists = iErr == 0;
    }
    // A directory that a search walks is one only while its name still
    // stands for it: one put in its place is not the walk's. Its key is
    // the directory's with the name after it, where one separator comes
    // between them.
    size_t cchKey = strlen(achKey);
    FindState *pWalked = nullptr;
    if (iName >= 3 && !IsSep(pszVyr[iName - 2]) && cchKey + 1 + cchName < sizeof achKey) {
        achKey[cchKey] = '\\';
        memcpy(achKey + cchKey + 1, pszName, cchName + 1);
        pWalked = SearchOfKey(achKey);
    } else if (KeyOf(pszVyr, cch, achKey, sizeof achKey)) {
        pWalked = SearchOfKey(achKey);
    }
    if (pWalked && pPath->fExists &&
        (pPath->st.st_dev != pWalked->devDir || pPath->st.st_ino != pWalked->inoDir)) {
        VyrReleasePath(pPath);
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

/*
** Starts a search on "<dir>\<pattern>". *phdir is HDIR_CREATE for a new
** handle, or an open handle to restart. A search that fails (nothing
** found, or a buffer too small for the first entry) holds no handle.
*/
APIRET DosFindFirst(const char *pszFileSpec, HDIR *phdir, ULONG flAttribute, void *pfindbuf,
                    ULONG cbBuf, ULONG *pcFileNames, ULONG ulInfoLevel) {
    if (ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_LEVEL;
    if (!pszFileSpec || !phdir || !pfindbuf || !pcFileNames || *pcFileNames == 0)
        return ERROR_INVALID_PARAMETER;
    if (*phdir != HDIR_CREATE && !StateOf(*phdir))
        return ERROR_INVALID_HANDLE;
    // A walk begins where no other search is open.
    if (std::all_of(gvFinds.begin(), gvFinds.end(), [](FindState *pfs) { return !pfs; }))
        VyrLockTableStale();

    const char *pszPat = pszFileSpec + strlen(pszFileSpec);
    while (pszPat > pszFileSpec && pszPat[-1] != '\\' && pszPat[-1] != '/' && pszPat[-1] != ':')
        pszPat--;
    char achDir[PATH_MAX];
    size_t cchDir = (size_t)(pszPat - pszFileSpec);
    if (cchDir + 2 > sizeof achDir)
        return ERROR_FILENAME_EXCED_RANGE;
    memcpy(achDir, pszFileSpec, cchDir);
    if (cchDir == 0)
        achDir[cchDir++] = '.';
    achDir[cchDir] = 0;
    if (strlen(pszPat) >= sizeof(((FindState *)nullptr)->achPattern))
        return ERROR_FILENAME_EXCED_RANGE;

    // A walk searches a directory that its last search has just returned,
    // through that search's handle.
    char achWalk[PATH_MAX];
    memcpy(achWalk, achDir, cchDir + 1);
    while (cchDir > 1 && IsSep(achWalk[cchDir - 1]) && !(cchDir == 3 && achWalk[1] == ':'))
        achWalk[--cchDir] = 0;
    VyrPath path;
    APIRET ulErr = VyrResolveWalk(achWalk, TRUE, &path);
    BOOL fDir = !ulErr && path.fExists && S_ISDIR(path.st.st_mode);
    VyrFd fd(fDir && *pszPat ? VyrOpenEntry(&path, O_RDONLY | O_DIRECTORY) : -1);
    int iErr = errno;
    if (ulErr)
        return ulErr == ERROR_FILE_NOT_FOUND ? (APIRET)ERROR_PATH_NOT_FOUND : ulErr;
    if (!fDir)
        return ERROR_PATH_NOT_FOUND;
    if (*pszPat == 0)
        return ERROR_NO_MORE_FILES;
    if (fd.Get() < 0) {
        ulErr = VyrErrno(iErr);
        return ulErr == ERROR_FILE_NOT_FOUND || ulErr == ERROR_ACCESS_DENIED
                   ? (APIRET)ERROR_PATH_NOT_FOUND
                   : ulErr;
    }
    int fdDir = fd.Get();
    DIR *pDir = osFdopendir(fdDir);
    if (!pDir)
        return ERROR_NOT_ENOUGH_MEMORY;
    fd.Release();  // the stream's now, closed with it
    FindState *pfs = (FindState *)calloc(1, sizeof(FindState));
    if (!pfs) {
        osClosedir(pDir);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    pfs->pDir = pDir;
    pfs->flAttr = flAttribute;
    pfs->iDots = path.fRoot ? 2 : 0;  // a root directory has no "." and ".."
    pfs->devDir = path.st.st_dev;
    pfs->inoDir = path.st.st_ino;
    snprintf(pfs->achPattern, sizeof pfs->achPattern, "%s", pszPat);
    pfs->ulGen = ++gulSearchGen;
    pfs->chDrive = path.chDrive;
    pfs->fRoot = path.fRoot;
    if (!KeyOf(achDir, strlen(achDir), pfs->achText, sizeof pfs->achText))
        pfs->achText[0] = 0;
    if (!path.fRoot)
        snprintf(pfs->achRel, sizeof pfs->achRel, "%s",
                 path.achHost + strlen(VyrDriveDirOf(path.chDrive)) + 1);
    // Below a search whose watches stand, one more watch proves this one.
    FindState *pUp = path.iDirRef == VYR_REF_SEARCH ? SearchOfGen(path.ulDirGen) : nullptr;
    if (pUp && !pUp->fBroken && (pUp->fRoot || pUp->chain.cWd > 0)) {
        pfs->fChainTried = TRUE;
        VyrExtendChain(pUp->fRoot ? nullptr : &pUp->chain, path.chDrive, path.fdParent,
                       path.pszName, fdDir, &path.st, &pfs->chain);
    }

    ulErr = FillBuffer(pfs, pfindbuf, cbBuf, pcFileNames);
    if (ulErr != NO_ERROR) {
        VyrDropChain(&pfs->chain);
        osClosedir(pDir);
        free(pfs);
        if (*phdir != HDIR_CREATE)
            FreeState(*phdir);
        return ulErr;
    }
    HDIR hDir = *phdir;
    if (hDir != HDIR_CREATE) {
        FreeState(hDir);
    } else {
        size_t i = 0;
        while (i < gvFinds.size() && gvFinds[i])
            i++;
        if (i == gvFinds.size())
            gvFinds.push_back(nullptr);
        hDir = (HDIR)(i + 2);
    }
    gvFinds[hDir - 2] = pfs;
    *phdir = hDir;
    return ulErr;
}

APIRET DosFindNext(HDIR hDir, void *pfindbuf, ULONG cbfindbuf, ULONG *pcFilenames) {
    FindState *pfs = StateOf(hDir);
    if (!pfs)
        return ERROR_INVALID_HANDLE;
    if (!pfindbuf || !pcFilenames || *pcFilenames == 0)
        return ERROR_INVALID_PARAMETER;
    return FillBuffer(pfs, pfindbuf, cbfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
    if (!StateOf(hDir))
        return ERROR_INVALID_HANDLE;
    FreeState(hDir);
    // A walk ends with its last search: the files it deleted are freed by
    // then (see DosDelete).
    if (std::all_of(gvFinds.begin(), gvFinds.end(), [](FindState *pfs) { return !pfs; }))
        VyrClosesDone();
    return NO_ERROR;
}
