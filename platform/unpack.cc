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
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/chars.h"
#include "platform/commands.h"
#include "platform/events.h"
#include "platform/machine.h"
#include "platform/gunzip.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum { kcbReadBuf = 1 << 20, kcKnownDirs = 4096 };

struct UnpackRun {
    const char *pszPackage;                        // as given, for messages
    std::string strTarget;                         // "X:" or "X:\dir"
    bool fFlat;                                    // into a directory: files by name alone
    std::unordered_set<std::string> setFlatNames;  // folded names written there
    std::unordered_set<std::string> setDirs;       // folded Vyr paths known to be directories,
                                                   // at most kcKnownDirs and the drive
    std::vector<char> vBuf;                        // read buffer of the package
    int iFd;                                       // the package
    VyrGunzip *pGz = nullptr;                      // inflating it, when gzip
    bool fFail;
};

// A member name made fit to print: control characters become '?', and a
// name of any length takes one short line.
static std::string PrintableName(const char *psz) {
    enum { kcchShown = 200 };
    std::string str = psz ? psz : "(no name)";
    if (str.size() > kcchShown)
        str = str.substr(0, kcchShown) + "...";
    for (char &ch : str)
        if (VyrIsCtrl(ch))
            ch = '?';
    return str;
}

static void ReportEntry(UnpackRun *pRun, const char *pszMember, const char *pszReason) {
    fflush(stdout);
    std::string strMessage = std::string("UNPACK: ") + pRun->pszPackage + ": " +
                             PrintableName(pszMember) + ": " + pszReason;
    fprintf(stderr, "%s\n", strMessage.c_str());
    VyrReportFailure(nullptr, strMessage.c_str(), 0);
    pRun->fFail = true;
}

static void ReportPackage(UnpackRun *pRun, const char *pszReason) {
    fflush(stdout);
    std::string strMessage = std::string("UNPACK: ") + pRun->pszPackage + ": " + pszReason;
    fprintf(stderr, "%s\n", strMessage.c_str());
    VyrReportFailure(nullptr, strMessage.c_str(), 0);
    pRun->fFail = true;
}

static std::string FoldCase(const std::string &str) {
    std::string strFold = str;
    for (char &ch : strFold)
        ch = (char)tolower((unsigned char)ch);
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
static APIRET MkUnpackDir(UnpackRun *pRun, const std::string &strDir) {
    if (pRun->setDirs.size() >= kcKnownDirs) {
        // A directory forgotten is only looked at again.
        pRun->setDirs.clear();
        pRun->setDirs.insert(FoldCase(pRun->strTarget.substr(0, 2)));
    }
    std::string strKey = FoldCase(strDir);
    std::vector<size_t> vEnds;  // ends of the directories still to make
    size_t iEnd = strDir.size();
    while (!pRun->setDirs.count(strKey.substr(0, iEnd))) {
        vEnds.push_back(iEnd);
        size_t iSep = strDir.rfind('\\', iEnd - 1);
        if (iSep == std::string::npos || iSep < 2)
            return ERROR_PATH_NOT_FOUND;
        iEnd = iSep;
    }
    for (size_t i = vEnds.size(); i-- > 0;) {
        std::string strSub = strDir.substr(0, vEnds[i]);
        APIRET ulRc = DosCreateDir(strSub.c_str(), nullptr);
        if (ulRc != NO_ERROR) {
            FILESTATUS3 fs;
            if (DosQueryPathInfo(strSub.c_str(), FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
                !(fs.attrFile & FILE_DIRECTORY))
                return ulRc;
        }
        pRun->setDirs.insert(strKey.substr(0, vEnds[i]));
    }
    return NO_ERROR;
}

/*
** Writes the data of the current entry to host descriptor iFd. Returns
** NO_ERROR; or the host error of a write, with *pfArchive false; or
** ERROR_READ_FAULT with *pfArchive true when the package failed.
*/
static APIRET CopyData(struct archive *pArc, struct archive_entry *pEntry, int iFd,
                       bool *pfArchive) {
    int64_t iPos = 0;
    *pfArchive = false;
    for (;;) {
        const void *pv;
        size_t cb;
        la_int64_t iOffset;
        int iRc = archive_read_data_block(pArc, &pv, &cb, &iOffset);
        if (iRc == ARCHIVE_EOF)
            break;
        if (iRc < ARCHIVE_WARN) {
            *pfArchive = true;
            return ERROR_READ_FAULT;
        }
        if (iOffset != iPos) {
            if (iOffset < iPos || osLseek(iFd, iOffset, SEEK_SET) < 0)
                return VyrErrno(errno);
            iPos = iOffset;
        }
        int iErr = VyrWriteAll(iFd, pv, cb);
        if (iErr)
            return VyrErrno(iErr);
        iPos += (int64_t)cb;
    }
    // A sparse file may end in a hole.
    if (archive_entry_size_is_set(pEntry) && archive_entry_size(pEntry) > iPos &&
        osFtruncate(iFd, archive_entry_size(pEntry)) != 0)
        return VyrErrno(errno);
    return NO_ERROR;
}

/*
** Writes one regular file entry to the Vyr path strPath: a file there is
** replaced (not a read-only one, nor one in use); a partial file is
** removed again. The file keeps the member's time and execute bits, and
** is read-only when the member lacks the owner's write bit. Returns false
** when the package itself failed, so that the run must stop.
*/
static bool WriteEntry(UnpackRun *pRun, struct archive *pArc, struct archive_entry *pEntry,
                       const char *pszMember, const std::string &strPath) {
    // The file is made in the directory handle of its lookup.
    VyrPath path;
    path.iDirRef = -1;  // released on every way out, also before a lookup
    path.fdParent = -1;
    APIRET ulRc = NO_ERROR;
    bool fReplaced = false;
    size_t iSep = strPath.rfind('\\');
    ulRc = MkUnpackDir(pRun, strPath.substr(0, iSep));
    if (ulRc == NO_ERROR)
        ulRc = VyrResolve(strPath.c_str(), TRUE, &path);
    mode_t modeMember = archive_entry_perm(pEntry);
    mode_t mode = 0666 | (modeMember & 0111 ? 0111 : 0);
    int iFd = -1;
    if (ulRc == NO_ERROR) {
        const int fOpen = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        iFd = path.fExists ? -1 : osOpenat(path.fdParent, path.pszName, fOpen, mode);
        if (path.fExists || (iFd < 0 && errno == EEXIST)) {
            fReplaced = true;
            VyrReleasePath(&path);
            ulRc = DosDelete(strPath.c_str());
            if (ulRc == NO_ERROR)
                ulRc = VyrResolve(strPath.c_str(), TRUE, &path);
            if (ulRc == NO_ERROR)
                iFd = osOpenat(path.fdParent, path.pszName, fOpen, mode);
        }
        if (iFd < 0 && ulRc == NO_ERROR)
            ulRc = VyrErrno(errno);
        if (iFd >= 0)
            VyrNoteMadeName(path.fdParent, path.pszName);
    }
    if (ulRc != NO_ERROR) {
        VyrReleasePath(&path);
        ReportEntry(pRun, pszMember, CmdErrorText(ulRc));
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }

    bool fArchive = false;
    ulRc = CopyData(pArc, pEntry, iFd, &fArchive);
    if (ulRc == NO_ERROR && archive_entry_mtime_is_set(pEntry)) {
        struct timespec ats[2];
        ats[0].tv_sec = 0;
        ats[0].tv_nsec = UTIME_OMIT;
        ats[1].tv_sec = archive_entry_mtime(pEntry);
        ats[1].tv_nsec = archive_entry_mtime_nsec(pEntry);
        osFutimens(iFd, ats);
    }
    if (ulRc == NO_ERROR && !(modeMember & S_IWUSR) && osFchmod(iFd, mode & 0555) != 0)
        ulRc = VyrErrno(errno);
    if (osClose(iFd) != 0 && ulRc == NO_ERROR)
        ulRc = VyrErrno(errno);
    if (ulRc != NO_ERROR)
        osUnlinkat(path.fdParent, path.pszName, 0);
    VyrReleasePath(&path);
    if (ulRc != NO_ERROR) {
        if (fArchive) {
            const char *pszErr = archive_error_string(pArc);
            ReportEntry(pRun, pszMember, pszErr ? pszErr : "damaged package");
            return false;
        }
        ReportEntry(pRun, pszMember, CmdErrorText(ulRc));
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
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
    const char *pszName = archive_entry_pathname(pEntry);
    if (!pszName)
        pszName = archive_entry_pathname_utf8(pEntry);
    const char *pszRefusal = nullptr;
    std::string strRel;
    mode_t type = archive_entry_filetype(pEntry);
    if (!pszName || !*pszName)
        pszRefusal = "entry without a name refused";
    else if (archive_entry_hardlink(pEntry))
        pszRefusal = "hard link refused";
    else if (type == AE_IFLNK || archive_entry_symlink(pEntry))
        pszRefusal = "symbolic link refused";
    else if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK)
        pszRefusal = "device or special file refused";
    else if (type != AE_IFREG && type != AE_IFDIR)
        pszRefusal = "entry of unknown type refused";
    else
        pszRefusal = MkRelPath(pszName, &strRel);
    if (!pszRefusal && strRel.empty() && type == AE_IFREG)
        pszRefusal = "file without a name refused";
    if (pszRefusal) {
        ReportEntry(pRun, pszName, pszRefusal);
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }
    if (pRun->fFlat) {
        // Into a directory: each file by its name alone, no subdirectories.
        if (type == AE_IFDIR)
            return archive_read_data_skip(pArc) == ARCHIVE_OK;
        strRel = strRel.substr(strRel.rfind('\\') + 1);
        if (!pRun->setFlatNames.insert(FoldCase(strRel)).second) {
            ReportEntry(pRun, pszName, "another file of the package has this name");
            return archive_read_data_skip(pArc) == ARCHIVE_OK;
        }
    }
    std::string strPath = strRel.empty() ? pRun->strTarget : pRun->strTarget + "\\" + strRel;
    if (strPath.size() >= CCHMAXPATH) {
        // Before anything is made for it: no directory chain is left behind.
        ReportEntry(pRun, pszName, "path longer than a Vyr path can be refused");
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }
    if (type == AE_IFDIR) {
        APIRET ulRc = MkUnpackDir(pRun, strPath);
        if (ulRc != NO_ERROR)
            ReportEntry(pRun, pszName, CmdErrorText(ulRc));
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }
    return WriteEntry(pRun, pArc, pEntry, pszName, strPath);
}

static la_ssize_t ReadPackage(struct archive *pArc, void *pvRun, const void **ppv) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    if (pRun->pGz) {
        const char *pszError;
        ssize_t cb = VyrGunzipRead(pRun->pGz, ppv, &pszError);
        if (cb < 0)
            archive_set_error(pArc, EIO, "%s", pszError);
        return cb < 0 ? ARCHIVE_FATAL : cb;
    }
    ssize_t n;
    while ((n = osRead(pRun->iFd, pRun->vBuf.data(), pRun->vBuf.size())) < 0 && errno == EINTR) {
    }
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
    VyrPath path;
    *pulRc = VyrResolve(pszPackage, FALSE, &path);
    if (*pulRc == NO_ERROR && !path.fExists)
        *pulRc = ERROR_FILE_NOT_FOUND;
    int fdHold = *pulRc == NO_ERROR ? VyrOpenEntry(&path, O_PATH) : -1;
    int iErr = errno;
    VyrReleasePath(&path);
    if (*pulRc != NO_ERROR)
        return -1;
    if (fdHold < 0) {
        errno = iErr;
        *pulRc = VyrErrno(errno);
        return -1;
    }
    struct stat st;
    int iFd = -1;
    *pulRc = ERROR_ACCESS_DENIED;
    if (osFstat(fdHold, &st) == 0 && S_ISREG(st.st_mode)) {
        char achProc[CB_FD_PATH];
        VyrFdPath(fdHold, achProc);
        iFd = osOpenat(AT_FDCWD, achProc, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        *pulRc = iFd < 0 ? VyrErrno(errno) : (APIRET)NO_ERROR;
    }
    osClose(fdHold);
    return iFd;
}

static int UnpackAll(const char *pszPackage, const char *pszTarget);

int VyrUnpack(const char *pszPackage, const char *pszTarget) {
    VyrBeginBulk(EV_PACKAGE, pszPackage, pszTarget);
    int iRc = UnpackAll(pszPackage, pszTarget);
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
    run.iFd = OpenPackage(pszPackage, &ulRc);
    if (run.iFd < 0) {
        char ach[96];
        snprintf(ach, sizeof ach, "cannot open the package: %s", CmdErrorText(ulRc));
        ReportPackage(&run, ach);
        return 1;
    }
    char chDrive = (char)toupper((unsigned char)run.strTarget[0]);
    if (!VyrDriveExists(chDrive)) {
        osClose(run.iFd);
        char ach[96];
        snprintf(ach, sizeof ach, "no drive %c: - %s", chDrive, CmdErrorText(ERROR_INVALID_DRIVE));
        ReportPackage(&run, ach);
        return 1;
    }
    run.fFlat = run.strTarget.size() > 2;
    run.setDirs.insert(FoldCase(run.strTarget.substr(0, 2)));
    ulRc = MkUnpackDir(&run, run.strTarget);
    if (ulRc != NO_ERROR) {
        osClose(run.iFd);
        char ach[96];
        snprintf(ach, sizeof ach, "cannot make the target directory %s - %s", run.strTarget.c_str(),
                 CmdErrorText(ulRc));
        ReportPackage(&run, ach);
        return 1;
    }
    run.vBuf.resize(kcbReadBuf);

    // Only formats and filters that read the package alone: no format that
    // names host files (mtree), no filter that runs an outside program.
    struct archive *pArc = archive_read_new();
    archive_read_support_format_tar(pArc);
    archive_read_support_format_zip(pArc);
    archive_read_support_format_7zip(pArc);
    archive_read_support_filter_gzip(pArc);
    archive_read_support_filter_bzip2(pArc);
    archive_read_support_filter_xz(pArc);
    archive_read_support_filter_lzma(pArc);
    archive_read_support_filter_zstd(pArc);
    archive_read_support_filter_lz4(pArc);
    archive_read_support_filter_compress(pArc);
    // A gzip package is inflated beside libarchive, which reads the
    // stream behind it as it reads a plain package, but for seeks.
    run.pGz = VyrGunzipOpen(run.iFd);
    archive_read_set_callback_data(pArc, &run);
    archive_read_set_read_callback(pArc, ReadPackage);
    if (!run.pGz) {
        archive_read_set_seek_callback(pArc, SeekPackage);
        archive_read_set_skip_callback(pArc, SkipPackage);
    }
    if (archive_read_open1(pArc) != ARCHIVE_OK) {
        const char *pszErr = archive_error_string(pArc);
        ReportPackage(&run, pszErr ? pszErr : "not a package");
    } else {
        int cFailed = 0;
        for (;;) {
            struct archive_entry *pEntry;
            int iRc = archive_read_next_header(pArc, &pEntry);
            if (iRc == ARCHIVE_EOF)
                break;
            if (iRc == ARCHIVE_FATAL || (iRc < ARCHIVE_WARN && ++cFailed > 100)) {
                const char *pszErr = archive_error_string(pArc);
                ReportPackage(&run, pszErr ? pszErr : "damaged package");
                break;
            }
            if (iRc < ARCHIVE_WARN) {
                const char *pszErr = archive_error_string(pArc);
                ReportEntry(&run, archive_entry_pathname(pEntry),
                            pszErr ? pszErr : "damaged entry");
                continue;
            }
            cFailed = 0;
            if (!UnpackEntry(&run, pArc, pEntry)) {
                ReportPackage(&run, "the package cannot be read to its end");
                break;
            }
        }
    }
    archive_read_free(pArc);
    if (run.pGz)
        VyrGunzipClose(run.pGz);
    osClose(run.iFd);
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
