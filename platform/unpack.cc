// UNPACK of the host's command processor; see unpack.h.
//
// Directories are made through DosCreateDir and replaced files removed
// through DosDelete, so that fat names, read-only and files in use follow
// the host's rules; the file data itself goes straight from libarchive's
// blocks to the host file, through the host call table, without a copy.
#include "platform/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/chars.h"
#include "platform/closer.h"
#include "platform/commands.h"
#include "platform/events.h"
#include "platform/fd.h"
#include "platform/membername.h"
#include "platform/memberwriter.h"
#include "platform/machine.h"
#include "platform/gunzip.h"
#include "platform/knowndirs.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"
#include "platform/unfilter.h"
#include "platform/window.h"

enum { kcbReadBuf = 1 << 20, kcKnownDirs = 1 << 14 };

// The largest member whose new file is finished beside the run; a larger
// one is written as it is read, so that it is never held whole.
enum { kcbLater = 256 << 10 };

/*
** What a package is, in one place: a tar, a zip or a 7z, the tar plain
** or under one of the filters below, each of which libarchive runs
** in-process. Every other format is "not a package".
*/
static const struct {
    int iCode;
    const char *pszName;
} kaFormat[] = {
    {ARCHIVE_FORMAT_TAR, "tar"},
    {ARCHIVE_FORMAT_ZIP, "zip"},
    {ARCHIVE_FORMAT_7ZIP, "7z"},
};

// The formats that only name a package that is not one; mtree is left
// out, as it reads host files while it looks at its entries.
static const int kaiOtherFormat[] = {
    ARCHIVE_FORMAT_AR,      ARCHIVE_FORMAT_CAB, ARCHIVE_FORMAT_CPIO, ARCHIVE_FORMAT_EMPTY,
    ARCHIVE_FORMAT_ISO9660, ARCHIVE_FORMAT_LHA, ARCHIVE_FORMAT_RAR,  ARCHIVE_FORMAT_RAR_V5,
    ARCHIVE_FORMAT_WARC,    ARCHIVE_FORMAT_XAR,
};

/*
** The filters, known by the package's first bytes, so that libarchive is
** given only the one the package begins with: a filter inside another
** (a gzip of a gzip) is then never looked for, and no chain of filters
** can grow. An entry with a code of 0 is known only to be refused by
** name: libarchive would run it through an outside program.
*/
struct PackageFilter {
    int iCode;
    const char *pszName;
    const char *pchMagic;
    size_t cbMagic;
};
static const PackageFilter kaFilter[] = {
    {ARCHIVE_FILTER_GZIP, "gzip", "\x1f\x8b", 2},
    {ARCHIVE_FILTER_BZIP2, "bzip2", "BZh", 3},
    {ARCHIVE_FILTER_XZ, "xz",
     "\xfd"
     "7zXZ",
     6},
    {ARCHIVE_FILTER_LZIP, "lzip", "LZIP", 4},
    {ARCHIVE_FILTER_ZSTD, "zstd", "\x28\xb5\x2f\xfd", 4},
    {ARCHIVE_FILTER_LZ4, "lz4", "\x04\x22\x4d\x18", 4},
    {ARCHIVE_FILTER_LZ4, "lz4", "\x02\x21\x4c\x18", 4},  // the legacy frame
    {ARCHIVE_FILTER_COMPRESS, "compress", "\x1f\x9d", 2},
    {0, "lzop", "\x89LZO\0", 5},
    {0, "lrzip", "LRZI\0", 5},
    {0, "grzip", "GRZipII\0", 8},
};
static const PackageFilter kLzma = {ARCHIVE_FILTER_LZMA, "lzma", "", 0};

// Bounds of UNPACK's own on what libarchive would hold in memory for a
// header: the name and comment of a gzip header, and the first bytes of
// a filter's output looked at for a filter inside it.
enum { kcbGzipField = 4096, kcbPeek = 64 * 1024 };

// The largest dictionary, window or model a decoder may hold: 32 MiB,
// what xz -8 and zstd up to level 19 (without --long) write. With the read
// buffer and what libarchive and the rest of UNPACK hold, the installer
// stays below 64 MB; libarchive's own bounds are 1 GiB (xz, lzma, lzip
// and 7z or zip LZMA), 128 MiB (zstd) and 4 GiB (PPMd).
enum { kcbMaxWindow = 32 << 20 };

// The largest zip central directory or 7z header: what libarchive holds
// of the members' headers grows with it, several times over.
enum { kcbMaxHeader = 4 << 20 };

// What is read of a package that is none, to name what it is: the readers
// of formats no package has are not given more to get lost in.
static const size_t kcbNaming = 1 << 20;

// A member whose new file is being finished beside the run: what is
// printed and reported of it once that is done.
struct LaterMember {
    std::string strPath;    // the Vyr path it was made at
    std::string strMember;  // its name in the package
    // A file that the writers make, not yet made: its host path below the
    // drive, its name, and the cached names that await it.
    bool fMadeLater = false;
    std::string strBelowDrive;
    size_t ichName = 0;  // where it is in strBelowDrive
    VyrNameNote note = {0, 0, 0};
};

struct UnpackRun {
    const char *pszPackage;                        // as given, for messages
    std::string strTarget;                         // "X:" or "X:\dir"
    bool fFlat;                                    // into a directory: files by name alone
    std::unordered_set<std::string> setFlatNames;  // folded names written there
    KnownDirs knownDirs;                           // folded Vyr paths known to be directories,
                                                   // at most kcKnownDirs and the drive
    std::vector<char> vBuf;                        // read buffer of the package
    int iFd;                                       // the package
    const PackageFilter *pFilter;                  // its filter, or null
    long cMembers;                                 // entries met, refused ones too
    int64_t cbReadLeft;                            // what may still be read, or -1: all
    VyrGunzip *pGz = nullptr;                      // inflating it, when gzip
    bool fZipChecked = false;                      // its zip headers looked at
    VyrUnfilter *pUnf = nullptr;                   // decoding it, when xz, lzma, lzip, zstd
    std::deque<LaterMember> dqLater;               // queued, in the package's order
    std::unordered_map<std::string, int> mLater;   // their folded paths, and how many
    bool fFail;
};

/*
** The UTF-8 locale object under which libarchive converts member names,
** whatever the environment says; null when the host has none (a name
** beyond ASCII then cannot be converted and is refused).
*/
static locale_t Utf8Locale(void) {
    static locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    return loc;
}

// Makes the UTF-8 locale current for the libarchive calls of its scope:
// everything else keeps the C locale.
class ArchiveLocale {
public:
    ArchiveLocale() : locOld_(Utf8Locale() ? uselocale(Utf8Locale()) : (locale_t)0) {}
    ~ArchiveLocale() {
        if (locOld_)
            uselocale(locOld_);
    }
    ArchiveLocale(const ArchiveLocale &) = delete;
    ArchiveLocale &operator=(const ArchiveLocale &) = delete;

private:
    locale_t locOld_;
};

// The length of the UTF-8 character at pch (cch bytes left), or 0 when
// the bytes there are none.
static size_t CchUtf8(const unsigned char *pch, size_t cch) {
    size_t cchChar = pch[0] < 0x80   ? 1
                     : pch[0] < 0xc2 ? 0
                     : pch[0] < 0xe0 ? 2
                     : pch[0] < 0xf0 ? 3
                     : pch[0] < 0xf5 ? 4
                                     : 0;
    if (cchChar == 0 || cchChar > cch)
        return 0;
    for (size_t i = 1; i < cchChar; i++)
        if ((pch[i] & 0xc0) != 0x80)
            return 0;
    return cchChar;
}

// A member name made fit to print: control characters become '?', bytes
// that are no UTF-8 "\xNN", and a name of any length takes one short line.
static std::string PrintableName(const char *psz) {
    enum { kcchShown = 200 };
    if (!psz)
        return "(no name)";
    std::string str;
    const unsigned char *pch = (const unsigned char *)psz;
    size_t cch = strlen(psz);
    while (cch > 0) {
        if (str.size() >= kcchShown)
            return str + "...";
        size_t cchChar = CchUtf8(pch, cch);
        if (cchChar == 0) {
            char ach[8];
            snprintf(ach, sizeof ach, "\\x%02X", pch[0]);
            str += ach;
            cchChar = 1;
        } else if (cchChar == 1 && VyrIsCtrl(pch[0])) {
            str += '?';
        } else {
            str.append((const char *)pch, cchChar);
        }
        pch += cchChar;
        cch -= cchChar;
    }
    return str;
}

static void MemberDone(const VyrMemberJob *pJob, void *pvRun);

/*
** Reaps every member finished beside the run, in order: what comes next
** is printed, reported or changed after them.
*/
static void DrainMembers(UnpackRun *pRun) {
    VyrReapMembers(TRUE, MemberDone, pRun);
}

static std::string FoldCase(const std::string &str);

/*
** Reaps every member finished beside the run where one of them is at
** strPath (in any case): a file not made yet is in the way of nothing
** that looks at the host, so whatever would meet it waits for it.
*/
static void DrainMembersAt(UnpackRun *pRun, const std::string &strPath) {
    if (!pRun->mLater.empty() && pRun->mLater.count(FoldCase(strPath)))
        DrainMembers(pRun);
}

static void TellEntry(UnpackRun *pRun, const char *pszMember, const char *pszReason) {
    fflush(stdout);
    std::string strMessage = std::string("UNPACK: ") + pRun->pszPackage + ": " +
                             PrintableName(pszMember) + ": " + pszReason;
    fprintf(stderr, "%s\n", strMessage.c_str());
    VyrReportFailure(nullptr, strMessage.c_str(), 0);
    pRun->fFail = true;
}

static void ReportEntry(UnpackRun *pRun, const char *pszMember, const char *pszReason) {
    DrainMembers(pRun);
    TellEntry(pRun, pszMember, pszReason);
}

static void ReportPackage(UnpackRun *pRun, const char *pszReason) {
    DrainMembers(pRun);
    fflush(stdout);
    std::string strMessage = std::string("UNPACK: ") + pRun->pszPackage + ": " + pszReason;
    fprintf(stderr, "%s\n", strMessage.c_str());
    VyrReportFailure(nullptr, strMessage.c_str(), 0);
    pRun->fFail = true;
}

static std::string FoldCase(const std::string &str) {
    std::string strFold = str;
    for (char &ch : strFold)
        ch = ch >= 'A' && ch <= 'Z' ? (char)(ch + ('a' - 'A')) : ch;  // as the C locale folds
    return strFold;
}

/*
** Turns a member name into a path below the target with backslashes,
** "." and empty components dropped, into *pstrRel. Returns null, or the
** reason the name is refused: absolute, with a drive or a colon, with a
** ".." component, or with a control character.
*/
static const char *MkRelPath(const char *pszName, std::string *pstrRel) {
    pstrRel->clear();
    if (pszName[0] == '/' || pszName[0] == '\\')
        return "absolute name refused";
    for (const char *pch = pszName; *pch; pch++) {
        if (VyrIsCtrl(*pch))
            return "control character in name refused";
        if (*pch == ':')
            return "drive or colon in name refused";
    }
    if (strpbrk(pszName, "*?\"<>|"))
        return "character that no Vyr name holds refused";
    const char *pch = pszName;
    while (*pch) {
        size_t cch = strcspn(pch, "/\\");
        if (cch == 2 && pch[0] == '.' && pch[1] == '.')
            return "'..' in name refused";
        if (cch > 0 && !(cch == 1 && pch[0] == '.')) {
            if (!pstrRel->empty())
                *pstrRel += '\\';
            pstrRel->append(pch, cch);
        }
        pch += cch;
        if (*pch)
            pch++;
    }
    return nullptr;
}

/*
** Makes sure the Vyr directory strDir exists, making it and the
** directories above it (up to the drive) as needed, from the deepest one
** already known downwards, without a nested call per level. Each directory
** is looked at once per run. Returns NO_ERROR or the host error.
*/
static APIRET MkUnpackDirNow(UnpackRun *pRun, const std::string &strDir) {
    if (pRun->knownDirs.Count() >= kcKnownDirs) {
        // A directory forgotten is only looked at again.
        pRun->knownDirs.Clear();
        pRun->knownDirs.Add(KnownDirs::KeyOf(FoldCase(pRun->strTarget).c_str(), 2));
    }
    std::string strKey = FoldCase(strDir);
    std::vector<size_t> vEnds;  // ends of the directories still to make
    size_t iEnd = strDir.size();
    while (!pRun->knownDirs.Has(KnownDirs::KeyOf(strKey.c_str(), iEnd))) {
        vEnds.push_back(iEnd);
        size_t iSep = strDir.rfind('\\', iEnd - 1);
        if (iSep == std::string::npos || iSep < 2)
            return ERROR_PATH_NOT_FOUND;
        iEnd = iSep;
    }
    for (size_t i = vEnds.size(); i-- > 0;) {
        std::string strSub = strDir.substr(0, vEnds[i]);
        DrainMembersAt(pRun, strSub);
        APIRET ulRc = DosCreateDir(strSub.c_str(), nullptr);
        if (ulRc != NO_ERROR) {
            FILESTATUS3 fs;
            if (DosQueryPathInfo(strSub.c_str(), FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
                !(fs.attrFile & FILE_DIRECTORY))
                return ulRc;
        }
        pRun->knownDirs.Add(KnownDirs::KeyOf(strKey.c_str(), vEnds[i]));
    }
    return NO_ERROR;
}

// MkUnpackDirNow, tried again once the members before are done where it
// fails: a file in its way may be one that a failed member leaves.
static APIRET MkUnpackDir(UnpackRun *pRun, const std::string &strDir) {
    APIRET ulRc = MkUnpackDirNow(pRun, strDir);
    if (ulRc != NO_ERROR && VyrMembersPending()) {
        DrainMembers(pRun);
        ulRc = MkUnpackDirNow(pRun, strDir);
    }
    return ulRc;
}

// Passes over the rest of the current entry's data. Returns false when
// the package cannot be read past it.
static bool SkipData(struct archive *pArc) {
    ArchiveLocale loc;
    return archive_read_data_skip(pArc) == ARCHIVE_OK;
}

// Where a member's data goes: a new file made in place (iFd), or a
// temporary file beside the one it replaces (pTemp), put in its place
// only once the member is whole. The data of a new file may first be
// gathered (pbGather, of the size its header declares), to be written
// beside the run.
// A new file may also be left to be made beside the run (pLater, the
// path it is to be made at; iFd is then -1 until it is made here after
// all).
struct MemberFile {
    int iFd;
    FILE *pTemp;
    int64_t iPos;    // bytes written or skipped so far
    char *pbGather;  // from malloc, or null
    const VyrPath *pLater;
    mode_t modeLater;
    int fdDrive;           // and the walk that makes it: from the drive's
    const char *pszBelow;  // handle, by its host path below it (in *pLater)
    uint32_t uTurnKey;
};

/*
** Makes the new file pPath names, through its held directory, and tells
** the cached names. Returns the descriptor, or -1 with errno.
*/
static int MkNewFile(const VyrPath *pPath, mode_t mode) {
    const int fOpen = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int iFd = osOpenat(pPath->fdParent, pPath->pszName, fOpen, mode);
    if (iFd >= 0)
        VyrNoteMadeName(pPath->fdParent, pPath->pszName);
    return iFd;
}

/*
** Makes here the new file that was to be made beside the run, for a
** member that is not gathered whole after all.
*/
static APIRET MkFileNow(MemberFile *pFile) {
    if (!pFile->pLater)
        return NO_ERROR;
    pFile->iFd = MkNewFile(pFile->pLater, pFile->modeLater);
    if (pFile->iFd < 0)
        return VyrErrno(errno);
    pFile->pLater = nullptr;
    return NO_ERROR;
}

/*
** Writes what was gathered to the file and the rest of the member as it
** comes: a hole, or a failure, takes the way of a member read and written
** at once.
*/
static APIRET StopGathering(MemberFile *pFile) {
    if (!pFile->pbGather)
        return NO_ERROR;
    APIRET ulRc = MkFileNow(pFile);
    if (ulRc != NO_ERROR)
        return ulRc;
    int iErr = VyrWriteAll(pFile->iFd, pFile->pbGather, (size_t)pFile->iPos);
    free(pFile->pbGather);
    pFile->pbGather = nullptr;
    return iErr ? VyrWriteError(iErr) : (APIRET)NO_ERROR;
}

static APIRET WriteMember(MemberFile *pFile, const void *pv, size_t cb) {
    if (pFile->pbGather) {
        // Within the size declared; a block of none may have no address.
        if (cb)
            memcpy(pFile->pbGather + pFile->iPos, pv, cb);
    } else if (pFile->pTemp) {
        if (cb && fwrite(pv, 1, cb, pFile->pTemp) != cb)
            return VyrWriteError(errno);
    } else {
        int iErr = VyrWriteAll(pFile->iFd, pv, cb);
        if (iErr)
            return VyrWriteError(iErr);
    }
    pFile->iPos += (int64_t)cb;
    return NO_ERROR;
}

/*
** Brings the member file up to iEnd: a hole in place, zeros in a
** temporary file (a stream has no holes).
*/
static APIRET ExtendMember(MemberFile *pFile, int64_t iEnd, bool fLast) {
    if (iEnd <= pFile->iPos)
        return NO_ERROR;
    APIRET ulRc = StopGathering(pFile);
    if (ulRc != NO_ERROR)
        return ulRc;
    if (pFile->pTemp) {
        static const char achZero[4096] = {0};
        while (pFile->iPos < iEnd) {
            int64_t cb = iEnd - pFile->iPos;
            ulRc = WriteMember(pFile, achZero, cb < 4096 ? (size_t)cb : 4096);
            if (ulRc != NO_ERROR)
                return ulRc;
        }
        return NO_ERROR;
    }
    if ((fLast ? osFtruncate(pFile->iFd, iEnd) : (int)osLseek(pFile->iFd, iEnd, SEEK_SET)) < 0)
        return VyrErrno(errno);
    pFile->iPos = iEnd;
    return NO_ERROR;
}

/*
** Writes the data of the current entry to pFile, never past the size its
** header declares. Returns NO_ERROR; or the host error of a write, with
** *piArc ARCHIVE_OK; or ERROR_READ_FAULT with libarchive's answer in
** *piArc and the reason in *pstrReason: ARCHIVE_WARN for a member that is
** damaged (a CRC mismatch, more data than declared), below it when the
** package itself failed.
*/
static APIRET CopyData(struct archive *pArc, struct archive_entry *pEntry, MemberFile *pFile,
                       int *piArc, std::string *pstrReason) {
    *piArc = ARCHIVE_OK;
    bool fSized = archive_entry_size_is_set(pEntry);
    int64_t cbDeclared = fSized ? archive_entry_size(pEntry) : 0;
    for (;;) {
        const void *pv;
        size_t cb;
        la_int64_t iOffset;
        int iRc;
        {
            ArchiveLocale loc;
            iRc = archive_read_data_block(pArc, &pv, &cb, &iOffset);
        }
        if (iRc == ARCHIVE_EOF)
            break;
        if (iRc != ARCHIVE_OK) {
            // What came before was written before this was read.
            APIRET ulRc = StopGathering(pFile);
            if (ulRc != NO_ERROR)
                return ulRc;
            const char *pszErr = archive_error_string(pArc);
            *piArc = iRc;
            *pstrReason = pszErr ? pszErr : "damaged member";
            return ERROR_READ_FAULT;
        }
        if (iOffset < pFile->iPos || (fSized && (uint64_t)iOffset + cb > (uint64_t)cbDeclared)) {
            APIRET ulRc = StopGathering(pFile);
            if (ulRc != NO_ERROR)
                return ulRc;
            *piArc = ARCHIVE_WARN;
            *pstrReason =
                "more data than its header declares (" + std::to_string(cbDeclared) + " bytes)";
            return ERROR_READ_FAULT;
        }
        APIRET ulRc = ExtendMember(pFile, iOffset, false);
        if (ulRc == NO_ERROR)
            ulRc = WriteMember(pFile, pv, cb);
        if (ulRc != NO_ERROR)
            return ulRc;
    }
    // A sparse file may end in a hole.
    return ExtendMember(pFile, cbDeclared, true);
}

/*
** Takes an exclusive lock on the file that a member replaces, so that a
** file in use is refused as its deletion would be, and no one takes it
** while it is replaced: *pfdLock holds it until the replacement is done
** (none when there is nothing to lock). Returns FALSE when the file is in
** use.
*/
static BOOL LockReplaced(const VyrPath *pPath, VyrFd *pfdLock) {
    if (!S_ISREG(pPath->st.st_mode))
        return TRUE;
    VyrFd fd(osOpenat(pPath->fdParent, pPath->pszName,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    if (fd.Get() < 0)
        return TRUE;
    if (osFlock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return FALSE;
    *pfdLock = std::move(fd);
    return TRUE;
}

// The writers' turn key of a file: its directory's path below the drive.
static uint32_t TurnKeyOf(const char *pszBelow, const char *pszName) {
    uint32_t u = 2166136261u;
    for (const char *pch = pszBelow; pch < pszName; pch++)
        u = (u ^ (unsigned char)*pch) * 16777619u;
    return u;
}

// The turn key of the last new file looked up.
static uint32_t guLastTurnKey;

/*
** Opens the file that the member at strPath is written to: a new file in
** place, or, over an existing file (not a read-only one, nor one in use),
** a temporary file beside it, so that a member that fails leaves the old
** file as it was. Returns NO_ERROR or the host error; *pfdLock is the
** lock on a replaced file. With fNewOnly (while members are still being
** finished beside the run) only a new file is made: anything else fails,
** to be tried again once they are done. With fMayLater, a new file may be
** left to be made beside the run (pFile->pLater), where no other file of
** its directory is being made there.
*/
static APIRET OpenMember(const std::string &strPath, mode_t mode, MemberFile *pFile, VyrPath *pPath,
                         VyrFd *pfdLock, BOOL fNewOnly, BOOL fMayLater) {
    APIRET ulRc = VyrResolve(strPath.c_str(), TRUE, pPath);
    if (ulRc != NO_ERROR)
        return ulRc;
    int fdDrive;
    const char *pszBelow;
    if (!pPath->fExists && VyrBelowDrive(pPath, &fdDrive, &pszBelow)) {
        uint32_t uTurnKey = TurnKeyOf(pszBelow, pPath->pszName);
        // A directory that takes one file after another gains nothing from
        // the writers making them: its files are made here, after the one
        // of it still being made beside the run.
        BOOL fAsBefore = uTurnKey == guLastTurnKey;
        guLastTurnKey = uTurnKey;
        if (fMayLater && !fAsBefore && !VyrTurnBusy(uTurnKey)) {
            pFile->pLater = pPath;
            pFile->modeLater = mode;
            pFile->fdDrive = fdDrive;
            pFile->pszBelow = pszBelow;
            pFile->uTurnKey = uTurnKey;
            return NO_ERROR;
        }
        if (VyrTurnBusy(uTurnKey)) {
            VyrWaitTurn(uTurnKey);
            // Looked up, and proven, after the wait.
            ulRc = VyrResolve(strPath.c_str(), TRUE, pPath);
            if (ulRc != NO_ERROR)
                return ulRc;
        }
    }
    if (!pPath->fExists) {
        pFile->iFd = MkNewFile(pPath, mode);
        if (pFile->iFd >= 0)
            return NO_ERROR;
        if (errno != EEXIST || fNewOnly)
            return VyrErrno(errno);
        ulRc = VyrResolve(strPath.c_str(), TRUE, pPath);
        if (ulRc != NO_ERROR)
            return ulRc;
    } else if (fNewOnly) {
        return ERROR_FILE_EXISTS;
    }
    if (pPath->fRoot || S_ISDIR(pPath->st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (!LockReplaced(pPath, pfdLock))
        return ERROR_SHARING_VIOLATION;
    pFile->pTemp = VyrTempOpen(strPath.c_str(), "wb", &ulRc);
    if (!pFile->pTemp)
        return ulRc;
    VyrTempNoSync(pFile->pTemp);
    return NO_ERROR;
}

/*
** Removes the new file that a member finished beside the run left at
** strPath when it failed. By then the directory it was made in may be
** another's, so the path is looked up again, and the name removed only
** while it still is that file: the one the job holds open, or, where its
** close was what failed, a file of one link and of the size written.
*/
static void DelFailedMember(const std::string &strPath, const VyrMemberJob *pJob) {
    VyrPath path;
    if (VyrResolve(strPath.c_str(), FALSE, &path) == NO_ERROR && path.fExists &&
        S_ISREG(path.st.st_mode)) {
        struct stat st;
        bool fSame = pJob->fOpen ? osFstat(pJob->iFd, &st) == 0 && st.st_dev == path.st.st_dev &&
                                       st.st_ino == path.st.st_ino
                                 : path.st.st_nlink == 1 && path.st.st_size == (off_t)pJob->cbData;
        if (fSame)
            osUnlinkat(path.fdParent, path.pszName, 0);
    }
    if (pJob->fOpen)
        osClose(pJob->iFd);
}

/*
** Finishes a member file whose data is all written, ulRc the outcome of
** that: the temporary file takes the place of the one it replaces, or
** the new file takes its time and mode and is closed, and is removed
** again where anything failed. Returns the first failure.
*/
static APIRET FinishMember(MemberFile *pFile, const VyrPath *pPath, VyrFd *pfdLock, mode_t mode,
                           const struct timespec *pats, bool fReadOnly, APIRET ulRc) {
    if (pFile->pTemp) {
        if (ulRc != NO_ERROR) {
            VyrTempDiscard(pFile->pTemp);
            return ulRc;
        }
        VyrTempLike(pFile->pTemp, (pPath->st.st_mode & 0666) | (mode & 0111),
                    fReadOnly ? FILE_READONLY : 0, pats);
        ulRc = VyrTempCommit(pFile->pTemp);
        // The last handle of the file replaced: its close frees it.
        if (ulRc == NO_ERROR)
            VyrCloseLater(pfdLock->Release());
        return ulRc;
    }
    if (pFile->iFd < 0)
        return ulRc;  // never made
    if (ulRc == NO_ERROR && pats)
        osFutimens(pFile->iFd, pats);
    if (ulRc == NO_ERROR && fReadOnly && osFchmod(pFile->iFd, mode & 0555) != 0)
        ulRc = VyrErrno(errno);
    if (osClose(pFile->iFd) != 0 && ulRc == NO_ERROR)
        ulRc = VyrErrno(errno);
    if (ulRc != NO_ERROR)
        osUnlinkat(pPath->fdParent, pPath->pszName, 0);
    return ulRc;
}

/*
** A member gathered whole whose new file was not made beside the run
** (another's file came to its name first, or its directory is gone): it
** is written here and now, as a member read then would have been, over a
** file in its place too.
*/
static void RedoMember(UnpackRun *pRun, const LaterMember &member, const VyrMemberJob *pJob) {
    VyrPath path;
    VyrFd fdLock;
    MemberFile file = {-1, nullptr, 0, nullptr, nullptr, 0, -1, nullptr, 0};
    APIRET ulRc = OpenMember(member.strPath, pJob->modeNew, &file, &path, &fdLock, FALSE, FALSE);
    if (ulRc == NO_ERROR)
        ulRc = WriteMember(&file, pJob->pbData, pJob->cbData);
    bool fReplaced = file.pTemp != nullptr;
    ulRc = FinishMember(&file, &path, &fdLock, pJob->modeNew, pJob->fTime ? pJob->ats : nullptr,
                        pJob->fReadOnly, ulRc);
    if (ulRc != NO_ERROR) {
        TellEntry(pRun, member.strMember.c_str(), CmdErrorText(ulRc));
        return;
    }
    printf("%s\n", member.strPath.c_str());
    VyrReportPath(fReplaced ? EV_FILE_REPLACED : EV_FILE_CREATED, member.strPath.c_str());
}

// Reaps one member finished beside the run: what WriteEntry would have
// printed and reported of it.
static void MemberDone(const VyrMemberJob *pJob, void *pvRun) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    LaterMember member = std::move(pRun->dqLater.front());
    pRun->dqLater.pop_front();
    auto it = pRun->mLater.find(FoldCase(member.strPath));
    if (--it->second == 0)
        pRun->mLater.erase(it);
    if (member.fMadeLater) {
        const char *pszName = member.strBelowDrive.c_str() + member.ichName;
        VyrNoteNameMade(&member.note, pszName, pJob->iErrMade == 0, &pJob->tsMade);
        if (pJob->iErrMade != 0) {
            RedoMember(pRun, member, pJob);
            return;
        }
    }
    if (pJob->ulRc != NO_ERROR) {
        DelFailedMember(member.strPath, pJob);
        TellEntry(pRun, member.strMember.c_str(), CmdErrorText(pJob->ulRc));
        return;
    }
    printf("%s\n", member.strPath.c_str());
    VyrReportPath(EV_FILE_CREATED, member.strPath.c_str());
}

/*
** Writes one regular file entry to the Vyr path strPath: a file there is
** replaced (not a read-only one, nor one in use) only by a member that is
** whole; a partial new file is removed again. The file keeps the member's
** time and execute bits, and is read-only when the member lacks the
** owner's write bit. Returns false when the package itself failed, so
** that the run must stop.
*/
static bool WriteEntry(UnpackRun *pRun, struct archive *pArc, struct archive_entry *pEntry,
                       const char *pszMember, const std::string &strPath) {
    VyrPath path;
    VyrFd fdLock;  // after path, so closed before its directory is given back
    MemberFile file = {-1, nullptr, 0, nullptr, nullptr, 0, -1, nullptr, 0};
    mode_t modeMember = archive_entry_perm(pEntry);
    mode_t mode = 0666 | (modeMember & 0111 ? 0111 : 0);
    bool fWhole = archive_entry_size_is_set(pEntry) && archive_entry_size(pEntry) >= 0 &&
                  archive_entry_size(pEntry) <= kcbLater && archive_entry_sparse_count(pEntry) == 0;
    DrainMembersAt(pRun, strPath);
    APIRET ulRc = MkUnpackDir(pRun, strPath.substr(0, strPath.rfind('\\')));
    if (ulRc == NO_ERROR)
        ulRc = OpenMember(strPath, mode, &file, &path, &fdLock, VyrMembersPending(), fWhole);
    if (ulRc != NO_ERROR && VyrMembersPending()) {
        // The name may be an earlier member's, or be in the way of one.
        DrainMembers(pRun);
        ulRc = OpenMember(strPath, mode, &file, &path, &fdLock, FALSE, fWhole);
    }
    if (ulRc == NO_ERROR && fWhole && !file.pTemp)
        file.pbGather = (char *)malloc((size_t)archive_entry_size(pEntry) + 1);
    // A file left to be made beside the run that is not gathered after all
    // (no memory) is made here.
    if (ulRc == NO_ERROR && file.pLater && !file.pbGather)
        ulRc = MkFileNow(&file);
    if (ulRc != NO_ERROR) {
        ReportEntry(pRun, pszMember, CmdErrorText(ulRc));
        return SkipData(pArc);
    }

    bool fReplaced = file.pTemp != nullptr;
    int iArc = ARCHIVE_OK;
    std::string strReason;
    ulRc = CopyData(pArc, pEntry, &file, &iArc, &strReason);
    struct timespec ats[2];
    ats[0].tv_sec = 0;
    ats[0].tv_nsec = UTIME_OMIT;
    ats[1].tv_sec = archive_entry_mtime(pEntry);
    ats[1].tv_nsec = archive_entry_mtime_nsec(pEntry);
    bool fTime = archive_entry_mtime_is_set(pEntry);
    bool fReadOnly = !(modeMember & S_IWUSR);
    if (file.pbGather && ulRc == NO_ERROR) {
        // Whole: the rest is done beside the run, and reaped in order.
        VyrMemberJob job = {};
        job.iFromFd = -1;
        job.iFd = file.iFd;
        job.pbData = file.pbGather;
        job.cbData = (size_t)file.iPos;
        job.ats[0] = ats[0];
        job.ats[1] = ats[1];
        job.fTime = fTime;
        job.fReadOnly = fReadOnly;
        job.modeReadOnly = mode & 0555;
        job.modeNew = mode;
        pRun->dqLater.emplace_back();
        LaterMember &member = pRun->dqLater.back();
        member.strPath = strPath;
        member.strMember = pszMember;
        if (file.pLater) {
            VyrNoteNameToMake(path.fdParent, path.pszName, &member.note);
            member.fMadeLater = true;
            member.strBelowDrive = file.pszBelow;
            member.ichName = (size_t)(path.pszName - file.pszBelow);
            job.iFromFd = file.fdDrive;
            // In place in the queue until the job is reaped.
            job.pszNew = member.strBelowDrive.c_str();
            job.uTurnKey = file.uTurnKey;
        }
        pRun->mLater[FoldCase(strPath)]++;
        VyrWriteMemberLater(&job, MemberDone, pRun);
        return true;
    }
    // Not a member gathered whole: what comes of it follows the members
    // before it.
    free(file.pbGather);
    file.pbGather = nullptr;
    DrainMembers(pRun);
    ulRc = FinishMember(&file, &path, &fdLock, mode, fTime ? ats : nullptr, fReadOnly, ulRc);
    if (iArc != ARCHIVE_OK) {
        ReportEntry(pRun, pszMember, strReason.c_str());
        return iArc == ARCHIVE_WARN && SkipData(pArc);
    }
    if (ulRc != NO_ERROR) {
        ReportEntry(pRun, pszMember, CmdErrorText(ulRc));
        return SkipData(pArc);
    }
    printf("%s\n", strPath.c_str());
    VyrReportPath(fReplaced ? EV_FILE_REPLACED : EV_FILE_CREATED, strPath.c_str());
    return true;
}

/*
** Handles one entry: refuses links, devices and names that would leave
** the target, makes directories, writes files. Returns false when the
** package failed and the run must stop.
*/
static bool UnpackEntry(UnpackRun *pRun, struct archive *pArc, struct archive_entry *pEntry) {
    const char *pszName, *pszShown, *pszRefusal = nullptr;
    std::string strRel;
    mode_t type = archive_entry_filetype(pEntry);
    {
        ArchiveLocale loc;
        // Installed under the UTF-8 bytes of its name; one that has none is
        // shown by the bytes it has.
        pszName = VyrMemberNameUtf8(pArc, pEntry);
        pszShown = pszName ? pszName : archive_entry_pathname(pEntry);
        if (!pszName && pszShown && *pszShown)
            pszRefusal = "name that is not UTF-8 refused";
        else if (!pszName || !*pszName)
            pszRefusal = "entry without a name refused";
        else if (archive_entry_hardlink(pEntry) || archive_entry_hardlink_w(pEntry))
            pszRefusal = "hard link refused";
        else if (type == AE_IFLNK || archive_entry_symlink(pEntry) ||
                 archive_entry_symlink_w(pEntry))
            pszRefusal = "symbolic link refused";
        else if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK)
            pszRefusal = "device or special file refused";
        else if (type != AE_IFREG && type != AE_IFDIR)
            pszRefusal = "entry of unknown type refused";
        else
            pszRefusal = MkRelPath(pszName, &strRel);
    }
    if (!pszRefusal && strRel.empty() && type == AE_IFREG)
        pszRefusal = "file without a name refused";
    if (pszRefusal) {
        ReportEntry(pRun, pszShown, pszRefusal);
        return SkipData(pArc);
    }
    if (pRun->fFlat) {
        // Into a directory: each file by its name alone, no subdirectories.
        if (type == AE_IFDIR)
            return SkipData(pArc);
        strRel = strRel.substr(strRel.rfind('\\') + 1);
        if (!pRun->setFlatNames.insert(FoldCase(strRel)).second) {
            ReportEntry(pRun, pszName, "another file of the package has this name");
            return SkipData(pArc);
        }
    }
    std::string strPath = strRel.empty() ? pRun->strTarget : pRun->strTarget + "\\" + strRel;
    if (strPath.size() >= CCHMAXPATH) {
        // Before anything is made for it: no directory chain is left behind.
        ReportEntry(pRun, pszName, "path longer than a Vyr path can be refused");
        return SkipData(pArc);
    }
    if (type == AE_IFDIR) {
        APIRET ulRc = MkUnpackDir(pRun, strPath);
        if (ulRc != NO_ERROR)
            ReportEntry(pRun, pszName, CmdErrorText(ulRc));
        return SkipData(pArc);
    }
    return WriteEntry(pRun, pArc, pEntry, pszName, strPath);
}

static la_ssize_t ReadPackage(struct archive *pArc, void *pvRun, const void **ppv) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    if (pRun->pGz || pRun->pUnf) {
        const char *pszError;
        ssize_t cb = pRun->pGz ? VyrGunzipRead(pRun->pGz, ppv, &pszError)
                               : VyrUnfilterRead(pRun->pUnf, ppv, &pszError);
        if (cb < 0)
            archive_set_error(pArc, EIO, "%s", pszError);
        return cb < 0 ? ARCHIVE_FATAL : cb;
    }
    ssize_t n;
    if (pRun->cbReadLeft == 0) {
        archive_set_error(pArc, EFBIG, "read no further to name it");
        return -1;
    }
    size_t cb = pRun->vBuf.size();
    if (pRun->cbReadLeft > 0 && (int64_t)cb > pRun->cbReadLeft)
        cb = (size_t)pRun->cbReadLeft;
    while ((n = osRead(pRun->iFd, pRun->vBuf.data(), cb)) < 0 && errno == EINTR) {
    }
    if (n > 0 && pRun->cbReadLeft > 0)
        pRun->cbReadLeft -= n;
    *ppv = pRun->vBuf.data();
    return n;
}

static la_int64_t SeekPackage(struct archive *, void *pvRun, la_int64_t iOffset, int iWhence) {
    off_t iPos = osLseek(((UnpackRun *)pvRun)->iFd, (off_t)iOffset, iWhence);
    return iPos < 0 ? ARCHIVE_FATAL : iPos;
}

static la_int64_t SkipPackage(struct archive *, void *pvRun, la_int64_t cb) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    if (osLseek(pRun->iFd, (off_t)cb, SEEK_CUR) < 0)
        return 0;
    return cb;
}

/*
** Reads up to cb bytes of the package from iOffset into pv. Returns the
** count read.
*/
static size_t ReadPackageAt(UnpackRun *pRun, int64_t iOffset, void *pv, size_t cb) {
    size_t cbDone = 0;
    if (osLseek(pRun->iFd, (off_t)iOffset, SEEK_SET) < 0)
        return 0;
    while (cbDone < cb) {
        ssize_t n = osRead(pRun->iFd, (char *)pv + cbDone, cb - cbDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cbDone += (size_t)n;
    }
    return cbDone;
}

/*
** TRUE when the 13 bytes at pb may begin an lzma stream: properties
** within their range, a dictionary size as the encoders write it, and an
** unknown size or one below 256 TiB. libarchive decides; this only
** chooses the one filter it is offered.
*/
static bool MayBeLzma(const unsigned char *pb, size_t cb) {
    if (cb < 13 || pb[0] > 224)
        return false;
    uint32_t ulDict = pb[1] | (uint32_t)pb[2] << 8 | (uint32_t)pb[3] << 16 | (uint32_t)pb[4] << 24;
    bool fDict = ulDict != 0 && ((ulDict & (ulDict - 1)) == 0 ||
                                 ((ulDict & (ulDict - 1)) & ((ulDict & (ulDict - 1)) - 1)) == 0);
    bool fUnknown = true;
    for (int i = 5; i < 13; i++)
        fUnknown = fUnknown && pb[i] == 0xff;
    return fDict && (fUnknown || (pb[11] == 0 && pb[12] == 0));
}

/*
** Looks at a gzip package before libarchive does: the name and comment of
** its header stay within kcbGzipField, and its first output is no gzip
** again. Returns null, or the reason it is not a package.
*/
static const char *CheckGzip(UnpackRun *pRun) {
    unsigned char *abIn = (unsigned char *)pRun->vBuf.data();
    size_t cbIn = ReadPackageAt(pRun, 0, abIn, kcbPeek);
    if (cbIn < 10)
        return nullptr;  // libarchive names the damage
    size_t iPos = 10;
    unsigned char bFlags = abIn[3];
    if (bFlags & 4)  // FEXTRA: a length of its own, 64 KiB at most
        iPos += 2 + (cbIn >= 12 ? (abIn[10] | abIn[11] << 8) : 0);
    for (unsigned char bField : {8, 16}) {  // FNAME, FCOMMENT
        if (!(bFlags & bField))
            continue;
        size_t iEnd = iPos;
        while (iEnd < cbIn && iEnd - iPos < kcbGzipField && abIn[iEnd] != 0)
            iEnd++;
        if (iEnd >= cbIn || abIn[iEnd] != 0)
            return "gzip header field too long";
        iPos = iEnd + 1;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return nullptr;
    unsigned char abOut[16];
    z.next_in = abIn;
    z.avail_in = (uInt)cbIn;
    z.next_out = abOut;
    z.avail_out = sizeof abOut;
    inflate(&z, Z_NO_FLUSH);
    size_t cbOut = sizeof abOut - z.avail_out;
    inflateEnd(&z);
    if (cbOut >= 2 && abOut[0] == 0x1f && abOut[1] == 0x8b)
        return "gzip in gzip";
    return nullptr;
}

// ReadPackageAt for the header walks, which may come while libarchive
// reads on from where the package stands: it is put back there.
static size_t ReadPackageBytes(void *pvRun, int64_t iOffset, void *pv, size_t cb) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    off_t iPos = osLseek(pRun->iFd, 0, SEEK_CUR);
    size_t cbRead = ReadPackageAt(pRun, iOffset, pv, cb);
    if (iPos < 0 || osLseek(pRun->iFd, iPos, SEEK_SET) < 0)
        return 0;
    return cbRead;
}

// The package's bytes, for the header walks.
static VyrPackageBytes PackageBytes(UnpackRun *pRun) {
    struct stat st;
    return {ReadPackageBytes, pRun, osFstat(pRun->iFd, &st) == 0 ? (int64_t)st.st_size : 0};
}

// The reason a package is refused for what over found, or "".
static std::string OverText(const std::string &strWhat, const VyrOver &over) {
    if (over.pszUnread)
        return over.pszUnread;
    if (!over.pszKind)
        return "";
    std::string strIn = over.strMember.empty()
                            ? strWhat
                            : strWhat + " member " + PrintableName(over.strMember.c_str());
    return strIn + " with a " + over.pszKind + " of " +
           std::to_string((over.cb + (1 << 20) - 1) >> 20) + " MiB, over the " +
           std::to_string(over.cbBound >> 20) + " MiB UNPACK reads";
}

/*
** Looks at the package's zip headers, once: a member's dictionary, window
** or model and the central directory stay within their bounds. Returns
** "", or the reason it is not a package.
*/
static std::string CheckZip(UnpackRun *pRun) {
    if (pRun->fZipChecked)
        return "";
    pRun->fZipChecked = true;
    VyrPackageBytes bytes = PackageBytes(pRun);
    VyrOver over;
    VyrCheckZip(&bytes, kcbMaxWindow, kcbMaxHeader, &over);
    return OverText("zip", over);
}

/*
** Looks at the first header of an xz, lzma, lzip or zstd package before
** libarchive does: the dictionary or window its decoder would hold stays
** within kcbMaxWindow; or, in a package without a filter, at every coder
** of a 7z and every member of a zip. Only the first block of an xz and
** the first frame of a zstd are looked at: the ones after them are known
** only as the stream is decoded, where VyrUnfilter's own bound stops
** them. Returns "", or the reason it is not a package.
*/
static std::string CheckWindow(UnpackRun *pRun) {
    unsigned char ab[64];
    size_t cb = ReadPackageAt(pRun, 0, ab, sizeof ab);
    if (!pRun->pFilter) {
        VyrPackageBytes bytes = PackageBytes(pRun);
        VyrOver over;
        for (int64_t iStart : Vyr7zStarts(&bytes))
            if (!over.pszKind && !over.pszUnread)
                VyrCheck7z(&bytes, iStart, kcbMaxWindow, kcbMaxHeader, &over);
        std::string strOver = OverText("7z", over);
        if (strOver.empty() && cb >= 2 && ab[0] == 'P' && ab[1] == 'K')
            strOver = CheckZip(pRun);
        return strOver;
    }
    uint64_t ulWindow = 0;
    const char *pszWhat = "dictionary";
    switch (pRun->pFilter->iCode) {
        case ARCHIVE_FILTER_XZ:
            ulWindow = VyrXzDict(ab, cb);
            break;
        case ARCHIVE_FILTER_LZMA:
            ulWindow = cb >= 5 ? ab[1] | (uint32_t)ab[2] << 8 | (uint32_t)ab[3] << 16 |
                                     (uint32_t)ab[4] << 24
                               : 0;
            break;
        case ARCHIVE_FILTER_LZIP:
            if (cb >= 6) {
                uint64_t ulBase = (uint64_t)1 << (ab[5] & 0x1f);
                ulWindow = ulBase - ulBase / 16 * (ab[5] >> 5);
            }
            break;
        case ARCHIVE_FILTER_ZSTD:
            ulWindow = VyrZstdWindow(ab, cb);
            pszWhat = "window";
            break;
    }
    VyrOver over;
    if (ulWindow > kcbMaxWindow) {
        over.pszKind = pszWhat;
        over.cb = ulWindow;
        over.cbBound = kcbMaxWindow;
    }
    return OverText(pRun->pFilter->pszName, over);
}

/*
** Looks at the package once libarchive knows its format, before any
** member's data is decoded: a zip that CheckWindow did not know by its
** first bytes (one behind a program that extracts it) has its members
** looked at now. Returns "", or the reason it is not a package.
*/
static std::string CheckFirstEntry(UnpackRun *pRun, struct archive *pArc) {
    int iFormat = archive_format(pArc) & ARCHIVE_FORMAT_BASE_MASK;
    return iFormat == ARCHIVE_FORMAT_ZIP ? CheckZip(pRun) : "";
}

/*
** Sets pRun->pFilter by the package's first bytes. Returns null, or the
** name of a filter that no package has.
*/
static const char *FindFilter(UnpackRun *pRun) {
    unsigned char ab[16];
    size_t cb = ReadPackageAt(pRun, 0, ab, sizeof ab);
    pRun->pFilter = nullptr;
    for (const PackageFilter &f : kaFilter) {
        if (cb >= f.cbMagic && memcmp(ab, f.pchMagic, f.cbMagic) == 0) {
            if (!f.iCode)
                return f.pszName;
            pRun->pFilter = &f;
            return nullptr;
        }
    }
    if (MayBeLzma(ab, cb))
        pRun->pFilter = &kLzma;
    return nullptr;
}

/*
** Opens the package with libarchive: the package's one filter, and the
** formats of a package (or, fOthers, every other format, to name what the
** package is); or, given pstrHead, those formats over the first bytes of
** the package decoded. Every archive is read through this one path. Returns the
** archive (to free with CloseArchive), or null after a message; *piRc is
** libarchive's answer to the opening.
*/
static struct archive *OpenArchive(UnpackRun *pRun, bool fOthers, int *piRc,
                                   const std::string *pstrHead = nullptr) {
    ArchiveLocale loc;
    struct archive *pArc = archive_read_new();
    *piRc = ARCHIVE_FATAL;
    if (!pArc) {
        ReportPackage(pRun, "out of memory");
        return nullptr;
    }
    // A setup that answers anything but OK would leave the package to an
    // outside program, or to no reader at all.
    std::string strRefused;
    // A filter decoded here is none of libarchive's: a filter inside it
    // is then no filter at all.
    bool fOwnFilter = pRun->pFilter && VyrUnfilterOwns(pRun->pFilter->iCode);
    if (pRun->pFilter && !fOwnFilter && !pstrHead) {
        int iRc = osArchiveFilter(pArc, pRun->pFilter->iCode);
        if (iRc != ARCHIVE_OK)
            strRefused = std::string(pRun->pFilter->pszName) +
                         (iRc == ARCHIVE_WARN ? " filter refused: libarchive would run an outside "
                                                "program for it"
                                              : " filter refused: libarchive cannot read it");
    }
    // Only a tar takes a filter: a zip or a 7z in one would be read as a
    // stream, past the headers that the checks of its members rely on. It
    // is only named.
    if (fOthers) {
        for (int iCode : kaiOtherFormat)
            if (strRefused.empty() && osArchiveFormat(pArc, iCode) != ARCHIVE_OK)
                strRefused = "the formats of other archives cannot be set up";
        for (const auto &f : kaFormat)
            if (pRun->pFilter && f.iCode != ARCHIVE_FORMAT_TAR && strRefused.empty() &&
                osArchiveFormat(pArc, f.iCode) != ARCHIVE_OK)
                strRefused = "the formats of other archives cannot be set up";
    } else {
        for (const auto &f : kaFormat)
            if ((!pRun->pFilter || f.iCode == ARCHIVE_FORMAT_TAR) && strRefused.empty() &&
                osArchiveFormat(pArc, f.iCode) != ARCHIVE_OK)
                strRefused = std::string(f.pszName) + " format refused: libarchive cannot read it";
    }
    if (!strRefused.empty()) {
        ReportPackage(pRun, strRefused.c_str());
        archive_read_free(pArc);
        return nullptr;
    }
    if (pstrHead) {
        *piRc = archive_read_open_memory(pArc, pstrHead->data(), pstrHead->size());
        return pArc;
    }
    if (osLseek(pRun->iFd, 0, SEEK_SET) < 0) {
        ReportPackage(pRun, CmdErrorText(VyrErrno(errno)));
        archive_read_free(pArc);
        return nullptr;
    }
    // A gzip package is inflated beside libarchive, which reads the stream
    // behind it as it reads a plain package, but for seeks.
    if (pRun->pGz) {
        VyrGunzipClose(pRun->pGz);
        pRun->pGz = nullptr;
    }
    if (!fOthers && pRun->pFilter && pRun->pFilter->iCode == ARCHIVE_FILTER_GZIP)
        pRun->pGz = VyrGunzipOpen(pRun->iFd);
    VyrUnfilterClose(pRun->pUnf);
    pRun->pUnf = nullptr;
    if (fOwnFilter) {
        pRun->pUnf = VyrUnfilterOpen(pRun->iFd, pRun->pFilter->iCode, kcbMaxWindow);
        if (!pRun->pUnf) {
            ReportPackage(pRun, "out of memory");
            archive_read_free(pArc);
            return nullptr;
        }
    }
    archive_read_set_callback_data(pArc, pRun);
    archive_read_set_read_callback(pArc, ReadPackage);
    if (!pRun->pGz && !pRun->pUnf) {
        archive_read_set_seek_callback(pArc, SeekPackage);
        archive_read_set_skip_callback(pArc, SkipPackage);
    }
    *piRc = archive_read_open1(pArc);
    return pArc;
}

static void CloseArchive(struct archive *pArc) {
    ArchiveLocale loc;
    archive_read_free(pArc);
}

/*
** The first kcbNaming bytes of the package decoded, for naming what is
** inside its filter: the reader that names it reads these alone, so that
** no header it follows can have the filter decode on without end.
*/
static std::string DecodedHead(UnpackRun *pRun, bool *pfFailed) {
    std::string str;
    *pfFailed = true;
    VyrGunzipClose(pRun->pGz);
    pRun->pGz = nullptr;
    VyrUnfilterClose(pRun->pUnf);
    pRun->pUnf = nullptr;
    int iCode = pRun->pFilter->iCode;
    struct archive *pArc = nullptr;
    if (iCode == ARCHIVE_FILTER_GZIP) {
        if (osLseek(pRun->iFd, 0, SEEK_SET) == 0)
            pRun->pGz = VyrGunzipOpen(pRun->iFd);
    } else if (VyrUnfilterOwns(iCode)) {
        if (osLseek(pRun->iFd, 0, SEEK_SET) == 0)
            pRun->pUnf = VyrUnfilterOpen(pRun->iFd, iCode, kcbMaxWindow);
    } else {
        // libarchive's filter, its output as one raw entry.
        pArc = archive_read_new();
        ArchiveLocale loc;
        if (pArc && (osArchiveFilter(pArc, iCode) != ARCHIVE_OK ||
                     osArchiveFormat(pArc, ARCHIVE_FORMAT_RAW) != ARCHIVE_OK)) {
            archive_read_free(pArc);
            pArc = nullptr;
        }
        struct archive_entry *pEntry;
        if (!pArc || osLseek(pRun->iFd, 0, SEEK_SET) < 0 ||
            archive_read_open(pArc, pRun, nullptr, ReadPackage, nullptr) != ARCHIVE_OK ||
            archive_read_next_header(pArc, &pEntry) != ARCHIVE_OK) {
            if (pArc)
                archive_read_free(pArc);
            return str;
        }
    }
    std::vector<char> v(64 * 1024);
    while (str.size() < kcbNaming) {
        const void *pv = v.data();
        const char *pszError;
        ssize_t cb = -1;
        if (pRun->pGz)
            cb = VyrGunzipRead(pRun->pGz, &pv, &pszError);
        else if (pRun->pUnf)
            cb = VyrUnfilterRead(pRun->pUnf, &pv, &pszError);
        else if (pArc) {
            ArchiveLocale loc;
            cb = archive_read_data(pArc, v.data(), v.size());
        }
        *pfFailed = cb < 0;
        if (cb <= 0)
            break;
        str.append((const char *)pv, std::min((size_t)cb, kcbNaming - str.size()));
    }
    if (pArc) {
        ArchiveLocale loc;
        archive_read_free(pArc);
    }
    return str;
}

/*
** Refuses the package as "not a package", named by what libarchive sees
** in it: the other format it is, or else strSeen (what the reading as a
** package found).
*/
static void RefuseNotPackage(UnpackRun *pRun, std::string strSeen) {
    pRun->cbReadLeft = kcbNaming;
    std::string strHead;
    bool fFailed = false, fNamed = false;
    if (pRun->pFilter) {
        strHead = DecodedHead(pRun, &fFailed);
        // A filter inside it is named by its first bytes; one that fails
        // before it gives anything, by its failure.
        fNamed = fFailed && strHead.empty();
        for (const PackageFilter &f : kaFilter) {
            if (!fNamed && strHead.size() >= f.cbMagic &&
                memcmp(strHead.data(), f.pchMagic, f.cbMagic) == 0) {
                strSeen = f.pszName;
                fNamed = true;
            }
        }
    }
    if (!fNamed) {
        int iRc;
        struct archive *pArc = OpenArchive(pRun, true, &iRc, pRun->pFilter ? &strHead : nullptr);
        if (!pArc) {
            pRun->cbReadLeft = -1;
            return;
        }
        if (iRc == ARCHIVE_OK) {
            ArchiveLocale loc;
            struct archive_entry *pEntry;
            archive_read_next_header(pArc, &pEntry);
            if (archive_format(pArc) != 0 && archive_format_name(pArc))
                strSeen = archive_format_name(pArc);
        }
        CloseArchive(pArc);
    }
    pRun->cbReadLeft = -1;
    if (pRun->pFilter)
        strSeen += std::string(" in ") + pRun->pFilter->pszName;
    ReportPackage(pRun, ("not a package (" + strSeen + ")").c_str());
}

/*
** Normalises the target: a drive letter and a colon, then optionally a
** directory, "/" read as "\", no separator at the end. Returns false for
** anything else.
*/
static bool MkTarget(const char *pszTarget, std::string *pstrTarget) {
    if (!isalpha((unsigned char)pszTarget[0]) || pszTarget[1] != ':')
        return false;
    if (pszTarget[2] != 0 && pszTarget[2] != '\\' && pszTarget[2] != '/')
        return false;
    std::string str = pszTarget;
    for (char &ch : str)
        if (ch == '/')
            ch = '\\';
    while (str.size() > 2 && str.back() == '\\')
        str.pop_back();
    *pstrTarget = str;
    return true;
}

/*
** Opens the package on the host: a regular file, read through the host
** call table; a link is an entry of its own, never the way to a file
** elsewhere. The entry is first held without being opened (O_PATH), so that
** a fifo or a device is refused without a wait and without the effects of
** opening it. Returns the descriptor, or -1 with the host error in *pulRc.
*/
static int OpenPackage(const char *pszPackage, APIRET *pulRc) {
    VyrFd fdHold;
    {
        VyrPath path;  // given back once the entry is held
        *pulRc = VyrResolve(pszPackage, FALSE, &path);
        if (*pulRc == NO_ERROR && !path.fExists)
            *pulRc = ERROR_FILE_NOT_FOUND;
        if (*pulRc != NO_ERROR)
            return -1;
        fdHold.Reset(VyrOpenEntry(&path, O_PATH));
        if (fdHold.Get() < 0) {
            *pulRc = VyrErrno(errno);
            return -1;
        }
    }
    struct stat st;
    int iFd = -1;
    *pulRc = ERROR_ACCESS_DENIED;
    if (osFstat(fdHold.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        char achProc[CB_FD_PATH];
        VyrFdPath(fdHold.Get(), achProc);
        iFd = osOpenat(AT_FDCWD, achProc, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        *pulRc = iFd < 0 ? VyrErrno(errno) : (APIRET)NO_ERROR;
    }
    return iFd;
}

static int UnpackAll(const char *pszPackage, const char *pszTarget);

int VyrUnpack(const char *pszPackage, const char *pszTarget) {
    VyrBeginBulk(EV_PACKAGE, pszPackage, pszTarget);
    int iRc = UnpackAll(pszPackage, pszTarget);
    VyrMemberWritersDone();
    VyrClosesDone();
    VyrEndBulk();
    return iRc;
}

/*
** The rest of VyrUnpack, which reports it as one package.
*/
static int UnpackAll(const char *pszPackage, const char *pszTarget) {
    UnpackRun run;
    run.pszPackage = pszPackage;
    run.fFail = false;
    run.fFlat = false;
    if (!MkTarget(pszTarget, &run.strTarget)) {
        ReportPackage(&run, "the target must be a drive (X:) or a directory on one (X:\\dir\\)");
        return 1;
    }
    APIRET ulRc;
    VyrFd fdPackage(OpenPackage(pszPackage, &ulRc));  // run.iFd, for the whole run
    run.iFd = fdPackage.Get();
    if (run.iFd < 0) {
        char ach[96];
        snprintf(ach, sizeof ach, "cannot open the package: %s", CmdErrorText(ulRc));
        ReportPackage(&run, ach);
        return 1;
    }
    char chDrive = (char)toupper((unsigned char)run.strTarget[0]);
    if (!VyrDriveExists(chDrive)) {
        char ach[96];
        snprintf(ach, sizeof ach, "no drive %c: - %s", chDrive, CmdErrorText(ERROR_INVALID_DRIVE));
        ReportPackage(&run, ach);
        return 1;
    }
    run.fFlat = run.strTarget.size() > 2;
    run.knownDirs.Add(KnownDirs::KeyOf(FoldCase(run.strTarget).c_str(), 2));
    ulRc = MkUnpackDir(&run, run.strTarget);
    if (ulRc != NO_ERROR) {
        char ach[96];
        snprintf(ach, sizeof ach, "cannot make the target directory %s - %s", run.strTarget.c_str(),
                 CmdErrorText(ulRc));
        ReportPackage(&run, ach);
        return 1;
    }
    run.vBuf.resize(kcbReadBuf);

    run.pFilter = nullptr;
    run.cMembers = 0;
    run.cbReadLeft = -1;
    const char *pszOther = FindFilter(&run);
    std::string strNot = pszOther ? pszOther : "";
    if (!pszOther && run.pFilter && run.pFilter->iCode == ARCHIVE_FILTER_GZIP) {
        const char *pszGzip = CheckGzip(&run);
        strNot = pszGzip ? pszGzip : "";
    } else if (!pszOther) {
        strNot = CheckWindow(&run);
    }
    int iRc = ARCHIVE_FATAL;
    struct archive *pArc = !strNot.empty() ? nullptr : OpenArchive(&run, false, &iRc);
    if (!strNot.empty()) {
        ReportPackage(&run, ("not a package (" + strNot + ")").c_str());
    } else if (pArc && iRc != ARCHIVE_OK) {
        const char *pszErr = archive_error_string(pArc);
        RefuseNotPackage(&run, pszErr ? pszErr : "unknown");
    } else if (pArc && archive_filter_count(pArc) > 2) {
        // Only one filter is offered: more are the same one nested.
        std::string strChain = archive_filter_name(pArc, 0);
        for (int i = 1; i + 1 < archive_filter_count(pArc); i++)
            strChain += std::string(" in ") + archive_filter_name(pArc, i);
        ReportPackage(&run, ("not a package (" + strChain + ")").c_str());
    } else if (pArc) {
        int cFailed = 0;
        for (;;) {
            struct archive_entry *pEntry;
            {
                ArchiveLocale loc;
                iRc = archive_read_next_header(pArc, &pEntry);
            }
            if (iRc == ARCHIVE_EOF)
                break;
            if (iRc == ARCHIVE_FATAL || (iRc < ARCHIVE_WARN && ++cFailed > 100)) {
                const char *pszErr = archive_error_string(pArc);
                ReportPackage(&run, pszErr ? pszErr : "damaged package");
                break;
            }
            if (run.cMembers++ == 0) {
                std::string strNotHere = CheckFirstEntry(&run, pArc);
                if (!strNotHere.empty()) {
                    ReportPackage(&run, ("not a package (" + strNotHere + ")").c_str());
                    break;
                }
            }
            if (iRc != ARCHIVE_OK) {
                // A header libarchive warns of is a member not installed.
                std::string strErr = archive_error_string(pArc) ? archive_error_string(pArc)
                                     : iRc == ARCHIVE_WARN      ? "damaged header"
                                                                : "damaged entry";
                const char *pszName;
                {
                    ArchiveLocale loc;
                    pszName = archive_entry_pathname_utf8(pEntry);
                    if (!pszName)
                        pszName = archive_entry_pathname(pEntry);
                }
                ReportEntry(&run, pszName, strErr.c_str());
                if (iRc == ARCHIVE_WARN && !SkipData(pArc)) {
                    ReportPackage(&run, "the package cannot be read to its end");
                    break;
                }
                continue;
            }
            cFailed = 0;
            if (!UnpackEntry(&run, pArc, pEntry)) {
                ReportPackage(&run, "the package cannot be read to its end");
                break;
            }
        }
        DrainMembers(&run);
        if (iRc == ARCHIVE_EOF && run.cMembers == 0) {
            // A package that installs nothing is no package.
            const char *pszFormat = archive_format_name(pArc);
            RefuseNotPackage(&run,
                             std::string(pszFormat ? pszFormat : "archive") + " without a member");
        }
    }
    if (pArc)
        CloseArchive(pArc);
    if (run.pGz)
        VyrGunzipClose(run.pGz);
    VyrUnfilterClose(run.pUnf);
    fflush(stdout);
    return run.fFail ? 1 : 0;
}

int CmdUnpack(const CmdStage *pStage) {
    if (pStage->cArg != 3) {
        fprintf(stderr, "UNPACK: usage: UNPACK package X:[\\dir\\]\n");
        return 1;
    }
    return VyrUnpack(pStage->apszArg[1], pStage->apszArg[2]);
}
