// Streams on Vyr paths: ordinary FILEs (fopencookie) whose bytes go
// through the host call table, with the CR LF line ends of text mode.
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fd.h"
#include "platform/path.h"
#include "platform/syscall.h"

// The state behind one stream.
struct StreamCookie {
    int fd;
    BOOL fText;
    BOOL fCR;       // text read: a CR was read last and waits for its next byte
    int iWriteErr;  // errno of the first failed write; every later write fails too
    BOOL fWriteBehind;
    size_t cbUnkicked;  // written since the write-out was last started
    size_t iRaw, nRaw;
    char achRaw[65536];  // text read: bytes as read from the file
};

// A stream to be synced starts the write-out of what it wrote each time
// this much more has gone in, so that the disk works while the writer
// does and the sync waits for little more than the last piece.
enum { CB_WRITE_BEHIND = 8 << 20 };

// Open streams and their cookies, for VyrFsync.
struct StreamEntry {
    FILE *pFile;
    StreamCookie *pCookie;
};
static std::vector<StreamEntry> gvStreams;

/*
** Reads into pch from the file, through the table, retrying after signals.
*/
static ssize_t ReadRaw(int fd, char *pch, size_t cb) {
    for (;;) {
        ssize_t n = osRead(fd, pch, cb);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

/*
** The read function of a stream. Text mode turns each CR LF into LF; a CR
** that ends one read waits for the next byte before it is decided.
*/
static ssize_t CookieRead(void *pv, char *pchBuf, size_t cbBuf) {
    StreamCookie *pc = (StreamCookie *)pv;
    if (!pc->fText)
        return ReadRaw(pc->fd, pchBuf, cbBuf);
    size_t nOut = 0;
    while (nOut == 0) {
        if (pc->iRaw >= pc->nRaw) {
            ssize_t n = ReadRaw(pc->fd, pc->achRaw, sizeof pc->achRaw);
            if (n < 0)
                return -1;
            if (n == 0) {
                if (pc->fCR) {
                    pc->fCR = FALSE;
                    pchBuf[nOut++] = '\r';
                }
                return (ssize_t)nOut;
            }
            pc->iRaw = 0;
            pc->nRaw = (size_t)n;
        }
        while (pc->iRaw < pc->nRaw && nOut < cbBuf) {
            if (pc->fCR) {
                pc->fCR = FALSE;
                if (pc->achRaw[pc->iRaw] == '\n') {
                    pc->iRaw++;
                    pchBuf[nOut++] = '\n';
                } else {
                    pchBuf[nOut++] = '\r';  // a lone CR; the byte is looked at next
                }
                continue;
            }
            // Up to the next CR the bytes go through as they are.
            const char *pchSrc = pc->achRaw + pc->iRaw;
            size_t cbAvail = pc->nRaw - pc->iRaw;
            if (cbAvail > cbBuf - nOut)
                cbAvail = cbBuf - nOut;
            const char *pchCR = (const char *)memchr(pchSrc, '\r', cbAvail);
            size_t cbRun = pchCR ? (size_t)(pchCR - pchSrc) : cbAvail;
            memcpy(pchBuf + nOut, pchSrc, cbRun);
            nOut += cbRun;
            pc->iRaw += cbRun;
            if (pchCR) {
                pc->iRaw++;
                pc->fCR = TRUE;
            }
        }
    }
    return (ssize_t)nOut;
}

/*
** Writes cb bytes to fd through the table, whatever the size of each write;
** see textfile.h.
*/
int VyrWriteAll(int fd, const void *pv, size_t cb) {
    const char *pch = (const char *)pv;
    while (cb > 0) {
        ssize_t n = osWrite(fd, pch, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A file that takes nothing more has no room left.
            errno = n < 0 ? errno : ENOSPC;
            return errno;
        }
        pch += n;
        cb -= (size_t)n;
    }
    return 0;
}

/*
** Writes cb bytes through the table. Returns FALSE with the error noted in
** the cookie (and errno) on failure.
*/
static BOOL WriteRaw(StreamCookie *pc, const char *pch, size_t cb) {
    int iErr = VyrWriteAll(pc->fd, pch, cb);
    if (iErr == 0) {
        pc->cbUnkicked += cb;
        if (pc->fWriteBehind && pc->cbUnkicked >= CB_WRITE_BEHIND) {
            // Only a start: the sync that makes the file durable tells
            // of any failure.
            osSyncFileRange(pc->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            pc->cbUnkicked = 0;
        }
        return TRUE;
    }
    pc->iWriteErr = iErr;
    errno = iErr;
    return FALSE;
}

/*
** The write function of a stream; text mode stores each LF as CR LF. A
** failed write returns 0, so that the stream's error indicator is set, and
** every later write and the close fail as well.
*/
static ssize_t CookieWrite(void *pv, const char *pchBuf, size_t cbBuf) {
    StreamCookie *pc = (StreamCookie *)pv;
    if (pc->iWriteErr) {
        errno = pc->iWriteErr;
        return 0;
    }
    if (!pc->fText)
        return WriteRaw(pc, pchBuf, cbBuf) ? (ssize_t)cbBuf : 0;
    char achOut[16384];
    size_t nOut = 0;
    size_t i = 0;
    while (i < cbBuf) {
        // A run up to and with the next LF, whose CR goes in front of it.
        const char *pchLF = (const char *)memchr(pchBuf + i, '\n', cbBuf - i);
        size_t cbRun = pchLF ? (size_t)(pchLF - pchBuf) - i : cbBuf - i;
        if (cbRun > sizeof achOut - 2)
            cbRun = sizeof achOut - 2;
        BOOL fLF = pchLF && pchBuf + i + cbRun == pchLF;
        if (nOut + cbRun + 2 > sizeof achOut) {
            if (!WriteRaw(pc, achOut, nOut))
                return 0;
            nOut = 0;
        }
        memcpy(achOut + nOut, pchBuf + i, cbRun);
        nOut += cbRun;
        i += cbRun;
        if (fLF) {
            achOut[nOut++] = '\r';
            achOut[nOut++] = '\n';
            i++;
        }
    }
    if (nOut && !WriteRaw(pc, achOut, nOut))
        return 0;
    return (ssize_t)cbBuf;
}

/*
** The seek function of a stream. In text mode positions are those of the
** bytes in the file, as they are on Vyr.
*/
static int CookieSeek(void *pv, off64_t *pOff, int iWhence) {
    StreamCookie *pc = (StreamCookie *)pv;
    off64_t off = *pOff;
    if (pc->fText && iWhence == SEEK_CUR) {
        off64_t offNow = osLseek(pc->fd, 0, SEEK_CUR);
        if (offNow < 0)
            return -1;
        off += offNow - (off64_t)(pc->nRaw - pc->iRaw) - (pc->fCR ? 1 : 0);
        iWhence = SEEK_SET;
    }
    off64_t offNew = osLseek(pc->fd, off, iWhence);
    if (offNew < 0)
        return -1;
    pc->iRaw = pc->nRaw = 0;
    pc->fCR = FALSE;
    *pOff = offNew;
    return 0;
}

/*
** The close function of a stream: fails when the close fails or when any
** write of the stream failed.
*/
static int CookieClose(void *pv) {
    StreamCookie *pc = (StreamCookie *)pv;
    for (size_t i = 0; i < gvStreams.size(); i++) {
        if (gvStreams[i].pCookie == pc) {
            gvStreams.erase(gvStreams.begin() + (long)i);
            break;
        }
    }
    int iRc = osClose(pc->fd);
    int iErr = errno;
    if (pc->iWriteErr) {
        iRc = -1;
        iErr = pc->iWriteErr;
    }
    free(pc);
    errno = iErr;
    return iRc;
}

/*
** The rest of VyrFopen, on the entry looked up.
*/
static FILE *OpenFound(const VyrPath *pPath, char chMode, int flOpen, const char *pszCookieMode,
                       BOOL fBinary, APIRET *pulError) {
    if (chMode == 'r' && !pPath->fExists) {
        *pulError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (pPath->fExists) {
        // Only regular files are opened: a fifo or a device could hang or
        // act on its opening.
        BOOL fLink = S_ISLNK(pPath->st.st_mode);
        if ((!S_ISREG(pPath->st.st_mode) && !(fLink && chMode != 'r')) ||
            (S_ISREG(pPath->st.st_mode) && chMode != 'r' && !(pPath->st.st_mode & S_IWUSR))) {
            *pulError = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (chMode != 'r' && S_ISLNK(pPath->st.st_mode) &&
            osUnlinkat(pPath->fdParent, pPath->pszName, 0) != 0) {
            *pulError = VyrErrno(errno);
            return nullptr;
        }
    }
    // Without waiting: a fifo swapped in since the lookup is refused below.
    // Nor truncated yet: only the entry that the descriptor proves to be a
    // writable regular file, and the one looked up when there was one, is.
    VyrFd fdOwned(osOpenat(pPath->fdParent, pPath->pszName,
                           (flOpen & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                           0666));
    int fd = fdOwned.Get();
    if (fd < 0) {
        *pulError = VyrErrno(errno);
        return nullptr;
    }
    struct stat stOpen;
    BOOL fOk = osFstat(fd, &stOpen) == 0 && S_ISREG(stOpen.st_mode);
    if (fOk && pPath->fExists && S_ISREG(pPath->st.st_mode))
        fOk = stOpen.st_dev == pPath->st.st_dev && stOpen.st_ino == pPath->st.st_ino;
    if (fOk && chMode != 'r')
        fOk = (stOpen.st_mode & S_IWUSR) != 0;
    if (!fOk || osFcntl(fd, F_SETFL, flOpen & O_APPEND) != 0) {
        *pulError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if ((flOpen & O_TRUNC) && stOpen.st_size != 0 && osFtruncate(fd, 0) != 0) {
        *pulError = VyrErrno(errno);
        return nullptr;
    }
    FILE *pFile = VyrFdStream(fd, pszCookieMode, fBinary);
    if (!pFile) {
        *pulError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    fdOwned.Release();  // the stream's now, closed with it
    *pulError = NO_ERROR;
    return pFile;
}

/*
** Opens a stream on a Vyr path; see textfile.h. A link is an entry of its
** own: reading it fails, writing replaces it with a file.
*/
FILE *VyrFopen(const char *pszPath, const char *pszMode, APIRET *pulError) {
    APIRET ulDummy;
    if (!pulError)
        pulError = &ulDummy;
    *pulError = ERROR_INVALID_PARAMETER;
    if (!pszPath || !pszMode)
        return nullptr;
    char chMode = pszMode[0];
    BOOL fBinary = FALSE;
    for (const char *pch = pszMode + 1; *pch; pch++) {
        if (*pch == 'b')
            fBinary = TRUE;
        else if (*pch != 't')
            return nullptr;
    }
    int flOpen;
    const char *pszCookieMode;
    if (chMode == 'r') {
        flOpen = O_RDONLY;
        pszCookieMode = "r";
    } else if (chMode == 'w') {
        flOpen = O_WRONLY | O_CREAT | O_TRUNC;
        pszCookieMode = "w";
    } else if (chMode == 'a') {
        flOpen = O_WRONLY | O_CREAT | O_APPEND;
        pszCookieMode = "a";
    } else {
        return nullptr;
    }

    VyrPath path;
    *pulError = VyrResolve(pszPath, chMode != 'r', &path);
    FILE *pFile =
        *pulError ? nullptr : OpenFound(&path, chMode, flOpen, pszCookieMode, fBinary, pulError);
    return pFile;
}

/*
** A stream on an open descriptor; see textfile.h.
*/
FILE *VyrFdStream(int fd, const char *pszMode, BOOL fBinary) {
    StreamCookie *pc = (StreamCookie *)calloc(1, sizeof(StreamCookie));
    cookie_io_functions_t fns = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE *pFile = pc ? fopencookie(pc, pszMode, fns) : nullptr;
    if (!pFile) {
        free(pc);
        return nullptr;
    }
    pc->fd = fd;
    pc->fText = !fBinary;
    gvStreams.push_back({pFile, pc});
    return pFile;
}

/*
** Has the written bytes of a stream put out as it goes; see textfile.h.
*/
void VyrWriteBehind(FILE *pFile, BOOL fOn) {
    for (const StreamEntry &e : gvStreams)
        if (e.pFile == pFile)
            e.pCookie->fWriteBehind = fOn;
}

/*
** Flushes a stream and makes its bytes durable; see textfile.h.
*/
APIRET VyrFsync(FILE *pFile) {
    StreamCookie *pc = nullptr;
    for (const StreamEntry &e : gvStreams)
        if (e.pFile == pFile)
            pc = e.pCookie;
    if (!pc)
        return ERROR_INVALID_HANDLE;
    if (fflush(pFile) != 0 || pc->iWriteErr) {
        return VyrWriteError(pc->iWriteErr ? pc->iWriteErr : errno);
    }
    if (osFsync(pc->fd) != 0)
        return VyrWriteError(errno);
    return NO_ERROR;
}

APIRET VyrWriteError(int iErrno) {
    return iErrno == ENOSPC || iErrno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}
