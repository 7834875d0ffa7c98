// Whole host files read into memory.
#include "platform/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fd.h"
#include "platform/syscall.h"

/*
** Reads a host file or standard input; see hostfile.h. A pipe or a FIFO is
** read to its end, so that a generated file can be given as one.
*/
int VyrReadHostFile(const char *pszPath, size_t cbMax, char **ppch, size_t *pcb) {
    int fStdin = strcmp(pszPath, "-") == 0;
    // Standard input is the process's: only a file opened here is closed.
    VyrFd fdOwned(fStdin ? -1 : osOpenat(AT_FDCWD, pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0));
    int fd = fStdin ? 0 : fdOwned.Get();
    if (fd < 0)
        return errno;
    struct stat st;
    int iErr = osFstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (iErr != 0)
        return iErr;
    size_t cb = 0, cbAlloc = 4096;
    char *pch = (char *)malloc(cbAlloc + 1);
    iErr = pch ? 0 : ENOMEM;
    while (iErr == 0) {
        if (cb == cbAlloc) {
            if (cbAlloc > cbMax) {
                iErr = EFBIG;
                break;
            }
            char *pchNew = (char *)realloc(pch, cbAlloc * 2 + 1);
            if (!pchNew) {
                iErr = ENOMEM;
                break;
            }
            pch = pchNew;
            cbAlloc *= 2;
        }
        ssize_t n = osRead(fd, pch + cb, cbAlloc - cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            iErr = errno;
        else if (n == 0)
            break;
        else
            cb += (size_t)n;
    }
    if (iErr == 0 && cb > cbMax)
        iErr = EFBIG;
    if (iErr != 0) {
        free(pch);
        return iErr;
    }
    pch[cb] = 0;
    *ppch = pch;
    *pcb = cb;
    return 0;
}
