// Standard output and the program's own messages. An unattended session
// has no one to watch its screens, so output that is lost must show in the
// exit status, once, and the output must end with a whole line.
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/syscall.h"

const char achProgram[] = "kelvane-install";

static FILE *gpOut;          // the stream that stands for stdout, or null
static int giOutErrno;       // of the first write that failed, 0 while none
static BOOL gfAside;         // descriptor 1 is a command's redirection
static char gchLast = '\n';  // the last byte the reader got; none yet is a line end
static unsigned gcErrorLines;

/*
** The stream's write: all of the bytes, across interruptions, partial
** writes and a non-blocking descriptor. A failure is remembered and the
** bytes dropped, so that the stream never holds on to them and the run
** goes on; what goes to a command's redirection counts for nothing.
*/
static ssize_t OutWrite(void *pvCookie, const char *pch, size_t cb) {
    (void)pvCookie;
    size_t off = 0;
    while (off < cb && !(giOutErrno != 0 && !gfAside)) {
        ssize_t n = osWrite(1, pch + off, cb - off);
        if (n > 0) {
            off += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {1, POLLOUT, 0};
            osPoll(&pfd, 1, -1);
            continue;
        }
        if (!gfAside)
            giOutErrno = n < 0 ? errno : EIO;
        break;
    }
    if (!gfAside && off == cb && cb > 0)
        gchLast = pch[cb - 1];
    return (ssize_t)cb;
}

void ConOutInit(void) {
    if (gpOut)
        return;
    fflush(stdout);
    cookie_io_functions_t io = {nullptr, OutWrite, nullptr, nullptr};
    FILE *pOut = fopencookie(nullptr, "w", io);
    if (!pOut)
        return;
    // A terminal sees each line as it is made, as before.
    setvbuf(pOut, nullptr, osIsatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = pOut;
    gpOut = pOut;
}

void ConOutAside(BOOL fAside) {
    gfAside = fAside;
}

void ConOutEndLine(void) {
    if (!gpOut)
        return;
    fflush(stdout);
    if (gchLast != '\n' && giOutErrno == 0) {
        fputc('\n', stdout);
        fflush(stdout);
    }
}

int ConOutClose(int iStatus) {
    ConOutEndLine();
    if (fflush(stdout) != 0 && giOutErrno == 0)
        giOutErrno = errno != 0 ? errno : EIO;
    if (giOutErrno == 0)
        return iStatus;
    ConWarn("write error: %s", strerror(giOutErrno));
    return iStatus == 2 ? 2 : 1;
}

void ConWarn(const char *pszFormat, ...) {
    ConOutEndLine();
    fflush(stdout);
    va_list args;
    va_start(args, pszFormat);
    fprintf(stderr, "%s: ", achProgram);
    vfprintf(stderr, pszFormat, args);
    fputc('\n', stderr);
    va_end(args);
    fflush(stderr);
}

void ConError(const char *pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    vprintf(pszFormat, args);
    va_end(args);
    gcErrorLines++;
}

unsigned ConErrorCount(void) {
    return gcErrorLines;
}
