// Directory searches: DosFindFirst, DosFindNext and DosFindClose over
// readdir, with "." and ".." first as Vyr gives them and the attribute mask
// of Vyr (normal files always; hidden, system and directories on request).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/attr.h"
#include "platform/fd.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/syscall.h"

// One open search.
struct FindState {
    DIR *pDir;
    ULONG flAttr;   // the caller's attribute mask
    int iDots;      // 0: "." next, 1: ".." next, 2: the directory's entries
    BOOL fPending;  // ffbPending did not fit the caller's buffer
    dev_t devDir;   // the directory's identity
    ino_t inoDir;
    FILEFINDBUF3 ffbPending;
    char achPattern[256];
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
    ULONG ulAttr = VyrGetAttrAt(fdDir, pszName, &st);
    if (!PassesMask(ulAttr, pfs->flAttr))
        return FALSE;
    VyrNoteFound(pfs->devDir, pfs->inoDir, pszName, &st);
    FILESTATUS3 fs;
    VyrFillStatus(&st, ulAttr, &fs);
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
    osClosedir(pfs->pDir);
    free(pfs);
    gvFinds[hDir - 2] = nullptr;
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

    VyrPath path;
    // A walk searches a directory that its last search has just returned.
    APIRET ulErr = VyrResolveFound(achDir, &path);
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
    DIR *pDir = osFdopendir(fd.Get());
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

    ulErr = FillBuffer(pfs, pfindbuf, cbBuf, pcFileNames);
    if (ulErr != NO_ERROR) {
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
    return NO_ERROR;
}
