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

#include "platform/commands.h"
#include "platform/machine.h"
#include "platform/syscall.h"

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
    bool fFail;
};

typedef int (*OpenFn)(const char *, int, mode_t);
typedef int (*CloseFn)(int);
typedef ssize_t (*ReadFn)(int, void *, size_t);
typedef ssize_t (*WriteFn)(int, const void *, size_t);
typedef int (*UnlinkFn)(const char *);

/*
** The host error number for an errno of a file operation.
*/
static APIRET ErrnoToError(int iErr) {
    switch (iErr) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
            return ERROR_ACCESS_DENIED;
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EIO:
            return ERROR_WRITE_FAULT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// A member name made fit to print: control characters become '?'.
static std::string PrintableName(const char *psz) {
    std::string str = psz ? psz : "(no name)";
    for (char &ch : str)
        if ((unsigned char)ch < 0x20 || ch == 0x7f)
            ch = '?';
    return str;
}

static void ReportEntry(UnpackRun *pRun, const char *pszMember, const char *pszReason) {
    fflush(stdout);
    fprintf(stderr, "UNPACK: %s: %s: %s\n", pRun->pszPackage, PrintableName(pszMember).c_str(),
            pszReason);
    pRun->fFail = true;
}

static void ReportPackage(UnpackRun *pRun, const char *pszReason) {
    fflush(stdout);
    fprintf(stderr, "UNPACK: %s: %s\n", pRun->pszPackage, pszReason);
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
        if ((unsigned char)*pch < 0x20 || *pch == 0x7f)
            return "control character in name refused";
        if (*pch == ':')
            return "drive or colon in name refused";
    }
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
** directories above it (up to the drive) as needed. Each directory is
** looked at once per run. Returns NO_ERROR or the host error.
*/
static APIRET MkUnpackDir(UnpackRun *pRun, const std::string &strDir) {
    std::string strKey = FoldCase(strDir);
    if (pRun->setDirs.count(strKey))
        return NO_ERROR;
    size_t iSep = strDir.rfind('\\');
    if (iSep == std::string::npos || iSep < 2)
        return ERROR_PATH_NOT_FOUND;
    APIRET ulRc = MkUnpackDir(pRun, strDir.substr(0, iSep));
    if (ulRc != NO_ERROR)
        return ulRc;
    ulRc = DosCreateDir(strDir.c_str(), nullptr);
    if (ulRc != NO_ERROR) {
        FILESTATUS3 fs;
        if (DosQueryPathInfo(strDir.c_str(), FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
            !(fs.attrFile & FILE_DIRECTORY))
            return ulRc;
    }
    if (pRun->setDirs.size() >= kcKnownDirs) {
        // A directory forgotten is only looked at again.
        pRun->setDirs.clear();
        pRun->setDirs.insert(FoldCase(pRun->strTarget.substr(0, 2)));
    }
    pRun->setDirs.insert(strKey);
    return NO_ERROR;
}

/*
** Writes the data of the current entry to host descriptor iFd. Returns
** NO_ERROR; or the host error of a write, with *pfArchive false; or
** ERROR_READ_FAULT with *pfArchive true when the package failed.
*/
static APIRET CopyData(struct archive *pArc, struct archive_entry *pEntry, int iFd,
                       bool *pfArchive) {
    WriteFn xWrite = VYR_SYS(write, WriteFn);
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
            if (iOffset < iPos || lseek(iFd, iOffset, SEEK_SET) < 0)
                return ErrnoToError(errno);
            iPos = iOffset;
        }
        const char *pch = (const char *)pv;
        while (cb > 0) {
            ssize_t n = xWrite(iFd, pch, cb);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0 ? (APIRET)ERROR_DISK_FULL : ErrnoToError(errno);
            pch += n;
            cb -= (size_t)n;
            iPos += n;
        }
    }
    // A sparse file may end in a hole.
    if (archive_entry_size_is_set(pEntry) && archive_entry_size(pEntry) > iPos &&
        ftruncate(iFd, archive_entry_size(pEntry)) != 0)
        return ErrnoToError(errno);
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
    char achHost[4096];
    APIRET ulRc = NO_ERROR;
    size_t iSep = strPath.rfind('\\');
    ulRc = MkUnpackDir(pRun, strPath.substr(0, iSep));
    if (ulRc == NO_ERROR)
        ulRc = VyrHostPath(strPath.c_str(), achHost, sizeof achHost, TRUE);
    mode_t modeMember = archive_entry_perm(pEntry);
    mode_t mode = 0666 | (modeMember & 0111 ? 0111 : 0);
    OpenFn xOpen = VYR_SYS(open, OpenFn);
    int iFd = -1;
    if (ulRc == NO_ERROR) {
        const int fOpen = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        iFd = xOpen(achHost, fOpen, mode);
        if (iFd < 0 && errno == EEXIST) {
            ulRc = DosDelete(strPath.c_str());
            if (ulRc == NO_ERROR)
                iFd = xOpen(achHost, fOpen, mode);
        }
        if (iFd < 0 && ulRc == NO_ERROR)
            ulRc = ErrnoToError(errno);
    }
    if (ulRc != NO_ERROR) {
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
        futimens(iFd, ats);
    }
    if (ulRc == NO_ERROR && !(modeMember & S_IWUSR) && fchmod(iFd, mode & 0555) != 0)
        ulRc = ErrnoToError(errno);
    if (VYR_SYS(close, CloseFn)(iFd) != 0 && ulRc == NO_ERROR)
        ulRc = ErrnoToError(errno);
    if (ulRc != NO_ERROR) {
        VYR_SYS(unlink, UnlinkFn)(achHost);
        if (fArchive) {
            const char *pszErr = archive_error_string(pArc);
            ReportEntry(pRun, pszMember, pszErr ? pszErr : "damaged package");
            return false;
        }
        ReportEntry(pRun, pszMember, CmdErrorText(ulRc));
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }
    printf("%s\n", strPath.c_str());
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
    if (type == AE_IFDIR) {
        APIRET ulRc = MkUnpackDir(pRun, strPath);
        if (ulRc != NO_ERROR)
            ReportEntry(pRun, pszName, CmdErrorText(ulRc));
        return archive_read_data_skip(pArc) == ARCHIVE_OK;
    }
    return WriteEntry(pRun, pArc, pEntry, pszName, strPath);
}

static la_ssize_t ReadPackage(struct archive *, void *pvRun, const void **ppv) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    ReadFn xRead = VYR_SYS(read, ReadFn);
    ssize_t n;
    while ((n = xRead(pRun->iFd, pRun->vBuf.data(), pRun->vBuf.size())) < 0 && errno == EINTR) {
    }
    *ppv = pRun->vBuf.data();
    return n;
}

static la_int64_t SeekPackage(struct archive *, void *pvRun, la_int64_t iOffset, int iWhence) {
    off_t iPos = lseek(((UnpackRun *)pvRun)->iFd, (off_t)iOffset, iWhence);
    return iPos < 0 ? ARCHIVE_FATAL : iPos;
}

static la_int64_t SkipPackage(struct archive *, void *pvRun, la_int64_t cb) {
    UnpackRun *pRun = (UnpackRun *)pvRun;
    if (lseek(pRun->iFd, (off_t)cb, SEEK_CUR) < 0)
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
** elsewhere. Returns the descriptor, or -1 with the host error in *pulRc.
*/
static int OpenPackage(const char *pszPackage, APIRET *pulRc) {
    char achHost[4096];
    *pulRc = VyrHostPath(pszPackage, achHost, sizeof achHost, FALSE);
    if (*pulRc != NO_ERROR)
        return -1;
    int iFd = VYR_SYS(open, OpenFn)(achHost, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (iFd < 0) {
        *pulRc = errno == ENOENT  ? (APIRET)ERROR_FILE_NOT_FOUND
                 : errno == ELOOP ? (APIRET)ERROR_ACCESS_DENIED
                                  : ErrnoToError(errno);
        return -1;
    }
    struct stat st;
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        VYR_SYS(close, CloseFn)(iFd);
        *pulRc = ERROR_ACCESS_DENIED;
        return -1;
    }
    return iFd;
}

int VyrUnpack(const char *pszPackage, const char *pszTarget) {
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
        VYR_SYS(close, CloseFn)(run.iFd);
        char ach[96];
        snprintf(ach, sizeof ach, "no drive %c: - %s", chDrive, CmdErrorText(ERROR_INVALID_DRIVE));
        ReportPackage(&run, ach);
        return 1;
    }
    run.fFlat = run.strTarget.size() > 2;
    run.setDirs.insert(FoldCase(run.strTarget.substr(0, 2)));
    ulRc = MkUnpackDir(&run, run.strTarget);
    if (ulRc != NO_ERROR) {
        VYR_SYS(close, CloseFn)(run.iFd);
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
    archive_read_set_callback_data(pArc, &run);
    archive_read_set_read_callback(pArc, ReadPackage);
    archive_read_set_seek_callback(pArc, SeekPackage);
    archive_read_set_skip_callback(pArc, SkipPackage);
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
    VYR_SYS(close, CloseFn)(run.iFd);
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
