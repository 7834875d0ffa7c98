// ECHO, DIR, ATTRIB and XCOPY of the host's command processor; see
// commands.h.
#include "platform/commands.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/machine.h"

struct DirEntry {
    std::string strName;
    ULONG attrFile;
    ULONG cbFile;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
};

const char *CmdErrorText(APIRET ulError) {
    static char achText[64];
    const char *psz = "error";
    switch (ulError) {
        case ERROR_FILE_NOT_FOUND:
            psz = "file not found";
            break;
        case ERROR_PATH_NOT_FOUND:
            psz = "path not found";
            break;
        case ERROR_ACCESS_DENIED:
            psz = "access denied";
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
            psz = "not enough memory";
            break;
        case ERROR_INVALID_DRIVE:
            psz = "invalid drive";
            break;
        case ERROR_WRITE_FAULT:
            psz = "write fault";
            break;
        case ERROR_READ_FAULT:
            psz = "read fault";
            break;
        case ERROR_SHARING_VIOLATION:
            psz = "file in use";
            break;
        case ERROR_FILE_EXISTS:
            psz = "file exists";
            break;
        case ERROR_INVALID_PARAMETER:
            psz = "invalid parameter";
            break;
        case ERROR_DISK_FULL:
            psz = "disk full";
            break;
        case ERROR_INVALID_NAME:
            psz = "invalid name";
            break;
        case ERROR_DIR_NOT_EMPTY:
            psz = "directory not empty";
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            psz = "name too long or not valid here";
            break;
        default:
            break;
    }
    snprintf(achText, sizeof achText, "%s (error %u)", psz, (unsigned)ulError);
    return achText;
}

static bool IsSep(char ch) {
    return ch == '\\' || ch == '/';
}

static bool HasWildcard(const char *psz) {
    return strpbrk(psz, "*?") != nullptr;
}

static bool IsDotName(const std::string &str) {
    return str == "." || str == "..";
}

/*
** Appends a name to a directory path: the directory is "" (the current
** directory), "X:", or ends in a separator, or gets a backslash first.
*/
static std::string JoinPath(const std::string &strDir, const std::string &strName) {
    if (strDir.empty() || IsSep(strDir.back()) || (strDir.size() == 2 && strDir[1] == ':'))
        return strDir + strName;
    return strDir + "\\" + strName;
}

/*
** Drops separators that end a directory path, but not the one of a root
** ("X:\", "\").
*/
static std::string TrimSep(const std::string &strDir) {
    size_t cch = strDir.size();
    while (cch > 1 && IsSep(strDir[cch - 1]) && !(cch == 3 && strDir[1] == ':'))
        cch--;
    return strDir.substr(0, cch);
}

/*
** Splits a path "X:\dir\name" into its directory ("X:\dir", "X:\", "X:" or
** "" for the current directory) and its last component, a name or a pattern.
*/
static void SplitDirAndName(const char *pszPath, std::string *pstrDir, std::string *pstrName) {
    const char *pchLast = nullptr;
    for (const char *pch = pszPath; *pch; pch++)
        if (IsSep(*pch))
            pchLast = pch;
    size_t cchDir;
    if (pchLast)
        cchDir = (size_t)(pchLast - pszPath) + 1;
    else
        cchDir = pszPath[0] && pszPath[1] == ':' ? 2 : 0;
    pstrDir->assign(TrimSep(std::string(pszPath, cchDir)));
    pstrName->assign(pszPath + cchDir);
}

// The entries of one search, with the search held open until the caller
// is done with them: a path of an entry is then reached through the
// search's handle, so a walk goes down the tree it found and a directory
// renamed away meanwhile is left as it is. Closed when it goes out of
// scope, or by the next listing into it.
struct DirListing {
    HDIR hdir = HDIR_CREATE;
    std::vector<DirEntry> v;

    DirListing() = default;
    DirListing(const DirListing &) = delete;
    DirListing &operator=(const DirListing &) = delete;
    ~DirListing() {
        Close();
    }
    void Close() {
        if (hdir != HDIR_CREATE)
            DosFindClose(hdir);
        hdir = HDIR_CREATE;
    }
};

/*
** Collects every entry that matches strSpec ("dir\pattern"), "." and ".."
** left out, into *pl, whose search stays open. A pattern that matches
** nothing is an empty list, not an error. Returns NO_ERROR or the
** search's error.
*/
static APIRET ListDir(const std::string &strSpec, DirListing *pl) {
    pl->Close();
    pl->v.clear();
    FILEFINDBUF3 ffb;
    ULONG cFound = 1;
    APIRET ulRc = DosFindFirst(strSpec.c_str(), &pl->hdir, FILE_ATTR_ALL, &ffb, sizeof ffb, &cFound,
                               FIL_STANDARD);
    if (ulRc != NO_ERROR)
        pl->hdir = HDIR_CREATE;
    if (ulRc == ERROR_NO_MORE_FILES || ulRc == ERROR_FILE_NOT_FOUND)
        return NO_ERROR;
    if (ulRc != NO_ERROR)
        return ulRc;
    do {
        DirEntry e = {std::string(ffb.achName), ffb.attrFile, ffb.cbFile, ffb.fdateLastWrite,
                      ffb.ftimeLastWrite};
        if (!IsDotName(e.strName))
            pl->v.push_back(e);
        cFound = 1;
    } while (DosFindNext(pl->hdir, &ffb, sizeof ffb, &cFound) == NO_ERROR);
    return NO_ERROR;
}

static bool IsDir(const char *pszPath) {
    FILESTATUS3 fs;
    return DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR &&
           (fs.attrFile & FILE_DIRECTORY);
}

int CmdEcho(const CmdStage *pStage) {
    for (int a = 1; a < pStage->cArg; a++)
        printf("%s%s", a > 1 ? " " : "", pStage->apszArg[a]);
    printf("\n");
    return 0;
}

/*
** Prints one line of a listing: date and time of the last write, size or
** <DIR>, name.
*/
static void PrintDirLine(const DirEntry &e) {
    unsigned uDate = e.fdateLastWrite.usDate, uTime = e.ftimeLastWrite.usTime;
    char achSize[16];
    if (e.attrFile & FILE_DIRECTORY)
        snprintf(achSize, sizeof achSize, "%s", "<DIR>");
    else
        snprintf(achSize, sizeof achSize, "%lu", (unsigned long)e.cbFile);
    printf("%04u-%02u-%02u  %02u:%02u  %12s  %s\n", 1980 + (uDate >> 9), (uDate >> 5) & 15,
           uDate & 31, uTime >> 11, (uTime >> 5) & 63, achSize, e.strName.c_str());
}

/*
** Lists one path: the entries of a directory, the matches of a pattern, or
** the file itself. Returns 0, or 1 when the path names nothing.
*/
static int DirOne(const char *pszPath) {
    std::string strSpec = pszPath, strDir, strPattern;
    SplitDirAndName(pszPath, &strDir, &strPattern);
    if (!HasWildcard(pszPath)) {
        FILESTATUS3 fs;
        APIRET ulRc = DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs);
        if (ulRc != NO_ERROR) {
            fprintf(stderr, "DIR: %s: %s\n", pszPath, CmdErrorText(ulRc));
            return 1;
        }
        if (fs.attrFile & FILE_DIRECTORY) {
            strDir = TrimSep(pszPath);
            strSpec = JoinPath(strDir, "*");
        }
    }
    DirListing list;
    APIRET ulRc = ListDir(strSpec, &list);
    const std::vector<DirEntry> &v = list.v;
    if (ulRc == NO_ERROR && v.empty() && HasWildcard(pszPath))
        ulRc = ERROR_FILE_NOT_FOUND;
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "DIR: %s: %s\n", pszPath, CmdErrorText(ulRc));
        return 1;
    }
    unsigned long cFiles = 0, cbTotal = 0;
    printf("\n Directory of %s\n\n", strDir.empty() ? "." : strDir.c_str());
    for (const DirEntry &e : v) {
        PrintDirLine(e);
        if (!(e.attrFile & FILE_DIRECTORY)) {
            cFiles++;
            cbTotal += e.cbFile;
        }
    }
    printf("%16lu file(s) %12lu bytes\n", cFiles, cbTotal);
    return 0;
}

/*
** DIR: switches ("/w", "/b", ...) are taken and ignored; every path must
** name something for a zero status.
*/
int CmdDir(const CmdStage *pStage) {
    int iStatus = 0, cPath = 0;
    for (int a = 1; a < pStage->cArg; a++) {
        const char *psz = pStage->apszArg[a];
        if (psz[0] == '/' && psz[1] != 0 && !strpbrk(psz + 1, "/\\"))
            continue;
        cPath++;
        if (DirOne(psz) != 0)
            iStatus = 1;
    }
    if (cPath == 0)
        iStatus = DirOne("*");
    return iStatus;
}

struct AttribRun {
    ULONG ulSet, ulClear;
    bool fChange, fRecurse, fDirs;
    unsigned long cMatch;
    bool fFail;
};

/*
** Sets or lists the attributes of one entry.
*/
static void AttribOne(AttribRun *pRun, const std::string &strPath) {
    pRun->cMatch++;
    FILESTATUS3 fs;
    APIRET ulRc = DosQueryPathInfo(strPath.c_str(), FIL_STANDARD, &fs, sizeof fs);
    if (ulRc == NO_ERROR && pRun->fChange) {
        ULONG attrNew = (fs.attrFile & ~pRun->ulClear) | pRun->ulSet;
        if (attrNew == fs.attrFile)
            return;
        fs.attrFile = attrNew;
        ulRc = DosSetPathInfo(strPath.c_str(), FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU);
    }
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "ATTRIB: %s: %s\n", strPath.c_str(), CmdErrorText(ulRc));
        pRun->fFail = true;
        return;
    }
    if (!pRun->fChange)
        printf("%c  %c%c%c     %s\n", fs.attrFile & FILE_ARCHIVED ? 'A' : ' ',
               fs.attrFile & FILE_SYSTEM ? 'S' : ' ', fs.attrFile & FILE_HIDDEN ? 'H' : ' ',
               fs.attrFile & FILE_READONLY ? 'R' : ' ', strPath.c_str());
}

/*
** Applies the run to the matches of strPattern in strDir, and with /s in
** every directory below it.
*/
static void AttribWalk(AttribRun *pRun, const std::string &strDir, const std::string &strPattern) {
    DirListing list;
    APIRET ulRc = ListDir(JoinPath(strDir, strPattern), &list);
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "ATTRIB: %s: %s\n", JoinPath(strDir, strPattern).c_str(),
                CmdErrorText(ulRc));
        pRun->fFail = true;
        return;
    }
    for (const DirEntry &e : list.v)
        if (pRun->fDirs || !(e.attrFile & FILE_DIRECTORY))
            AttribOne(pRun, JoinPath(strDir, e.strName));
    if (!pRun->fRecurse)
        return;
    ulRc = ListDir(JoinPath(strDir, "*"), &list);
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "ATTRIB: %s: %s\n", strDir.c_str(), CmdErrorText(ulRc));
        pRun->fFail = true;
        return;
    }
    for (const DirEntry &e : list.v)
        if (e.attrFile & FILE_DIRECTORY)
            AttribWalk(pRun, JoinPath(strDir, e.strName), strPattern);
}

int CmdAttrib(const CmdStage *pStage) {
    AttribRun run = {0, 0, false, false, false, 0, false};
    std::vector<const char *> vSpec;
    for (int a = 1; a < pStage->cArg; a++) {
        const char *psz = pStage->apszArg[a];
        if ((psz[0] == '+' || psz[0] == '-') && psz[1] != 0 && psz[2] == 0) {
            const char *pchBit = strchr("rhsa", psz[1] | 0x20);
            if (!pchBit) {
                fprintf(stderr, "ATTRIB: invalid attribute: %s\n", psz);
                return 1;
            }
            static const ULONG aulBit[] = {FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED};
            ULONG ulBit = aulBit[pchBit - "rhsa"];
            if (psz[0] == '+') {
                run.ulSet |= ulBit;
                run.ulClear &= ~ulBit;
            } else {
                run.ulClear |= ulBit;
                run.ulSet &= ~ulBit;
            }
            run.fChange = true;
        } else if (strcasecmp(psz, "/s") == 0) {
            run.fRecurse = true;
        } else if (strcasecmp(psz, "/d") == 0) {
            run.fDirs = true;
        } else if (psz[0] == '/' && psz[1] != 0 && !strpbrk(psz + 1, "/\\")) {
            fprintf(stderr, "ATTRIB: invalid switch: %s\n", psz);
            return 1;
        } else {
            vSpec.push_back(psz);
        }
    }
    if (vSpec.empty())
        vSpec.push_back("*");
    for (const char *pszSpec : vSpec) {
        std::string strDir, strPattern;
        SplitDirAndName(pszSpec, &strDir, &strPattern);
        if (strPattern.empty())
            strPattern = "*";
        unsigned long cBefore = run.cMatch;
        AttribWalk(&run, strDir, strPattern);
        if (run.cMatch == cBefore && !run.fFail) {
            fprintf(stderr, "ATTRIB: %s: %s\n", pszSpec, CmdErrorText(ERROR_FILE_NOT_FOUND));
            run.fFail = true;
        }
    }
    return run.fFail ? 1 : 0;
}

struct XcopyRun {
    bool fRecurse, fEmpty, fQuiet;
    unsigned long cCopied;
    bool fFail;
};

/*
** Makes directory strDir, and the directories above it, unless they are
** there. Returns NO_ERROR or the error of a creation.
*/
static APIRET MkDirChain(const std::string &strDir) {
    if (IsDir(strDir.c_str()))
        return NO_ERROR;
    APIRET ulRc = DosCreateDir(strDir.c_str(), nullptr);
    if (ulRc == NO_ERROR || IsDir(strDir.c_str()))
        return NO_ERROR;
    std::string strParent, strName;
    SplitDirAndName(strDir.c_str(), &strParent, &strName);
    if (strParent.empty() || strParent == strDir || MkDirChain(strParent) != NO_ERROR)
        return ulRc;
    ulRc = DosCreateDir(strDir.c_str(), nullptr);
    if (ulRc != NO_ERROR && IsDir(strDir.c_str()))
        ulRc = NO_ERROR;
    return ulRc;
}

// Makes a target directory of the copy; false, reported, when it fails.
static bool XcopyMkDir(XcopyRun *pRun, const std::string &strDst) {
    APIRET ulRc = MkDirChain(strDst);
    if (ulRc == NO_ERROR)
        return true;
    fprintf(stderr, "XCOPY: %s: %s\n", strDst.c_str(), CmdErrorText(ulRc));
    pRun->fFail = true;
    return false;
}

/*
** Copies the matches of strPattern in strSrc into strDst, then with /s the
** subdirectories. strDst is made before the first file goes in, or at
** once with /e so that empty directories are copied too; fMade says it
** exists already.
*/
static void XcopyWalk(XcopyRun *pRun, const std::string &strSrc, const std::string &strPattern,
                      const std::string &strDst, bool fMade) {
    DirListing list;
    const std::vector<DirEntry> &v = list.v;
    APIRET ulRc = ListDir(JoinPath(strSrc, strPattern), &list);
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "XCOPY: %s: %s\n", strSrc.c_str(), CmdErrorText(ulRc));
        pRun->fFail = true;
        return;
    }
    if (!fMade && pRun->fEmpty) {
        if (!XcopyMkDir(pRun, strDst))
            return;
        fMade = true;
    }
    for (const DirEntry &e : v) {
        if (e.attrFile & FILE_DIRECTORY)
            continue;
        if (!fMade) {
            if (!XcopyMkDir(pRun, strDst))
                return;
            fMade = true;
        }
        std::string strFrom = JoinPath(strSrc, e.strName), strTo = JoinPath(strDst, e.strName);
        ulRc = DosCopy(strFrom.c_str(), strTo.c_str(), DCPY_EXISTING | DCPY_NOSYNC);
        if (ulRc != NO_ERROR) {
            fprintf(stderr, "XCOPY: %s: %s\n", strFrom.c_str(), CmdErrorText(ulRc));
            pRun->fFail = true;
            continue;
        }
        pRun->cCopied++;
        if (!pRun->fQuiet)
            printf("%s\n", strFrom.c_str());
    }
    if (!pRun->fRecurse)
        return;
    ulRc = ListDir(JoinPath(strSrc, "*"), &list);
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "XCOPY: %s: %s\n", strSrc.c_str(), CmdErrorText(ulRc));
        pRun->fFail = true;
        return;
    }
    for (const DirEntry &e : v)
        if (e.attrFile & FILE_DIRECTORY)
            XcopyWalk(pRun, JoinPath(strSrc, e.strName), strPattern, JoinPath(strDst, e.strName),
                      false);
}

/*
** True when the directory strDst is strSrc or lies below it, so that a
** copy with /s would copy its own output.
*/
static bool IsCyclicCopy(const std::string &strSrc, const std::string &strDst) {
    char achSrc[4096], achDst[4096];
    if (VyrHostPath(strSrc.empty() ? "." : strSrc.c_str(), achSrc, sizeof achSrc, FALSE) != 0 ||
        VyrHostPath(strDst.c_str(), achDst, sizeof achDst, FALSE) != 0)
        return false;
    size_t cchSrc = strlen(achSrc);
    while (cchSrc > 1 && achSrc[cchSrc - 1] == '/')
        achSrc[--cchSrc] = 0;
    return strncmp(achSrc, achDst, cchSrc) == 0 && (achDst[cchSrc] == 0 || achDst[cchSrc] == '/');
}

int CmdXcopy(const CmdStage *pStage) {
    XcopyRun run = {false, false, false, 0, false};
    std::vector<const char *> vPath;
    for (int a = 1; a < pStage->cArg; a++) {
        const char *psz = pStage->apszArg[a];
        if (psz[0] == '/' && psz[1] != 0 && !strpbrk(psz + 1, "/\\")) {
            char ch = (char)(psz[1] | 0x20);
            if (psz[2] != 0 || !strchr("seyiqh", ch)) {
                fprintf(stderr, "XCOPY: invalid switch: %s\n", psz);
                return 4;
            }
            if (ch == 's')
                run.fRecurse = true;
            if (ch == 'e')
                run.fRecurse = run.fEmpty = true;
            if (ch == 'q')
                run.fQuiet = true;
        } else {
            vPath.push_back(psz);
        }
    }
    if (vPath.size() != 2) {
        fprintf(stderr, "XCOPY: give a source and a target directory\n");
        return 4;
    }
    std::string strSrc, strPattern, strDst = TrimSep(vPath[1]);
    if (!HasWildcard(vPath[0]) && IsDir(vPath[0])) {
        strSrc = TrimSep(vPath[0]);
        strPattern = "*";
    } else {
        SplitDirAndName(vPath[0], &strSrc, &strPattern);
    }
    if (strPattern.empty())
        strPattern = "*";
    if (!strSrc.empty() && !IsDir(strSrc.c_str())) {
        fprintf(stderr, "XCOPY: %s: %s\n", vPath[0], CmdErrorText(ERROR_PATH_NOT_FOUND));
        return 4;
    }
    APIRET ulRc = MkDirChain(strDst);
    if (ulRc != NO_ERROR) {
        fprintf(stderr, "XCOPY: %s: %s\n", strDst.c_str(), CmdErrorText(ulRc));
        return 4;
    }
    if (run.fRecurse && IsCyclicCopy(strSrc, strDst)) {
        fprintf(stderr, "XCOPY: cannot copy a directory into itself\n");
        return 4;
    }
    VyrBeginBulk(EV_COPY, vPath[0], strDst.c_str());
    XcopyWalk(&run, strSrc, strPattern, strDst, true);
    VyrEndBulk();
    printf("%lu file(s) copied\n", run.cCopied);
    return run.fFail ? 5 : 0;
}
