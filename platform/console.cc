// The text console over standard input. Keys, words and numbers come from
// one buffer of our own, so that a script of keys and answers is taken in
// order. On a terminal the key mode (no echo, no line editing) lasts only
// while one key is read; the terminal is otherwise as the user left it.
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    // How long to wait for a byte that may belong to the one before it (the
    // rest of a key sequence after Esc, the LF of a CR LF). From a script
    // the bytes are normally there already.
    CON_ESC_WAIT_MS = 100,
    CON_SEQ_MAX = 16,  // longest parameter run of a key sequence we swallow
};

static unsigned char gachIn[4096];
static size_t giIn, gcIn;  // next byte and end of the buffered input
static BOOL gfEof;
static int giTty = -1;  // -1 not yet probed, 0 no terminal, 1 terminal
static struct termios gtiosSaved, gtiosKey;
static volatile sig_atomic_t gfKeyMode;
static BOOL gfHandlers;

static const int aiRestoreSig[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

const int *ConEndSignals(size_t *pcSignals) {
    *pcSignals = sizeof aiRestoreSig / sizeof aiRestoreSig[0];
    return aiRestoreSig;
}

/*
** Learns once whether standard input is a terminal, keeps its mode as the
** one to give back, and prepares the key mode: no echo, no line editing,
** CR as it comes, one byte at a time. Signals stay on, so that Ctrl-C
** still ends the program.
*/
static void ConProbe(void) {
    if (giTty >= 0)
        return;
    giTty = isatty(0) && tcgetattr(0, &gtiosSaved) == 0 ? 1 : 0;
    if (giTty == 1) {
        gtiosKey = gtiosSaved;
        gtiosKey.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
        gtiosKey.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | ISTRIP);
        gtiosKey.c_cc[VMIN] = 1;
        gtiosKey.c_cc[VTIME] = 0;
    }
}

/*
** Gives the terminal back as it was. Safe inside a signal handler.
*/
static void ConRestoreTerm(void) {
    if (giTty == 1) {
        tcsetattr(0, TCSANOW, &gtiosSaved);
        gfKeyMode = 0;
    }
}

/*
** Puts the terminal into key mode.
*/
static void ConKeyTerm(void) {
    if (giTty == 1) {
        gfKeyMode = 1;
        tcsetattr(0, TCSANOW, &gtiosKey);
    }
}

/*
** Typed answers are read in the normal, echoing mode even when the
** terminal was handed to us in another one.
*/
static BOOL ConCookedTerm(void) {
    if (giTty != 1)
        return FALSE;
    struct termios tios = gtiosSaved;
    tios.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
    tios.c_iflag |= ICRNL;
    if (tios.c_lflag == gtiosSaved.c_lflag && tios.c_iflag == gtiosSaved.c_iflag)
        return FALSE;
    tcsetattr(0, TCSANOW, &tios);
    return TRUE;
}

static void ConAtExit(void) {
    ConRestoreTerm();
}

/*
** Fatal signals: give the terminal back, then die of the signal as if we
** had never caught it.
*/
static void ConOnSignal(int iSig) {
    ConRestoreTerm();
    signal(iSig, SIG_DFL);
    raise(iSig);
}

/*
** Ctrl-Z: the shell gets its terminal back while we are stopped, and the
** key mode returns when we are continued in the middle of a key.
*/
static void ConOnStop(int iSig) {
    int fWasKey = gfKeyMode;
    int iErrno = errno;
    ConRestoreTerm();
    signal(iSig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, iSig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(iSig);
    // Continued.
    signal(iSig, ConOnStop);
    if (fWasKey)
        ConKeyTerm();
    errno = iErrno;
}

/*
** Installs pfnHandler for iSig unless the signal is ignored (nohup, a
** background job), which it must stay.
*/
static void ConCatch(int iSig, void (*pfnHandler)(int)) {
    struct sigaction sa, saOld;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pfnHandler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(iSig, nullptr, &saOld) == 0 && saOld.sa_handler == SIG_IGN)
        return;
    sigaction(iSig, &sa, nullptr);
}

/*
** Saves the terminal and arranges that it is given back at exit and on
** the signals that end or stop the program. Without a terminal on
** standard input there is nothing to give back, and nothing is changed.
*/
void ConInit(void) {
    ConProbe();
    if (giTty != 1 || gfHandlers)
        return;
    gfHandlers = TRUE;
    atexit(ConAtExit);
    for (int iSig : aiRestoreSig)
        ConCatch(iSig, ConOnSignal);
    ConCatch(SIGTSTP, ConOnStop);
}

/*
** Forgets buffered input and what is known about standard input, for a
** caller that has put another file on descriptor 0.
*/
void ConReset(void) {
    giIn = gcIn = 0;
    gfEof = FALSE;
    giTty = -1;
}

/*
** Makes sure a byte is buffered. msWait < 0 waits as long as it takes;
** otherwise at most msWait milliseconds. Returns 1 when a byte is there,
** 0 at the end of input or when the wait ran out. A read error counts as
** the end of input.
*/
static int ConFill(int msWait) {
    if (giIn < gcIn)
        return 1;
    if (gfEof)
        return 0;
    // A terminal in key mode is read byte by byte, so that type-ahead
    // stays with the terminal and is echoed if it is read as an answer.
    size_t cbWant = giTty == 1 && gfKeyMode ? 1 : sizeof gachIn;
    for (;;) {
        if (msWait >= 0) {
            struct pollfd pfd = {0, POLLIN, 0};
            int n = poll(&pfd, 1, msWait);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return 0;
        }
        ssize_t cb = read(0, gachIn, cbWant);
        if (cb > 0) {
            giIn = 0;
            gcIn = (size_t)cb;
            return 1;
        }
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for it as for any other.
            struct pollfd pfd = {0, POLLIN, 0};
            if (poll(&pfd, 1, msWait) == 0)
                return 0;
            continue;
        }
        gfEof = TRUE;
        return 0;
    }
}

// Only after a ConFill that returned 1.
static int ConPeek(void) {
    return gachIn[giIn];
}

static int ConTake(void) {
    return gachIn[giIn++];
}

/*
** Skips the rest of a key sequence whose introducer ("ESC [" when fCsi,
** else "ESC O") has been read: parameter bytes, then one final byte. A
** byte that cannot belong to a sequence is left for the next read. fCsi
** also takes the "ESC [ [ x" form of the Linux console's function keys.
*/
static void ConSkipSeq(BOOL fCsi) {
    if (!ConFill(CON_ESC_WAIT_MS))
        return;
    if (fCsi && ConPeek() == '[') {
        ConTake();
        if (ConFill(CON_ESC_WAIT_MS) && ConPeek() >= 0x40 && ConPeek() <= 0x7E)
            ConTake();
        return;
    }
    int chLow = fCsi ? 0x20 : 0x30;  // CSI also has intermediate bytes
    for (int i = 0; i <= CON_SEQ_MAX; i++) {
        if (!ConFill(CON_ESC_WAIT_MS))
            return;
        int ch = ConPeek();
        if (ch >= 0x40 && ch <= 0x7E) {
            ConTake();
            return;
        }
        if (ch < chLow || ch > 0x3F)
            return;
        ConTake();
    }
}

/*
** After a CR: takes an LF that directly follows it, so that CR LF counts
** once. A terminal in key mode sends CR alone for Enter, so nothing is
** awaited there.
*/
static void ConTakeLfAfterCr(void) {
    if (ConFill(giTty == 1 ? 0 : CON_ESC_WAIT_MS) && ConPeek() == '\n')
        ConTake();
}

/*
** Reads one key from the buffered input, swallowing escape sequences.
*/
static int ConReadKey(void) {
    for (;;) {
        if (!ConFill(-1))
            return KEY_ESC;
        int ch = ConTake();
        if (ch == '\r') {
            if (giTty != 1)
                ConTakeLfAfterCr();
            return KEY_ENTER;
        }
        if (ch == '\n')
            return KEY_ENTER;
        if (ch != KEY_ESC)
            return ch;
        if (!ConFill(CON_ESC_WAIT_MS))
            return KEY_ESC;
        if (ConPeek() == '[') {
            ConTake();
            ConSkipSeq(TRUE);
        } else if (ConPeek() == 'O') {
            ConTake();
            ConSkipSeq(FALSE);
        } else {
            return KEY_ESC;
        }
    }
}

/*
** One key without echo and without Enter: Enter (CR, LF or CR LF) is 13,
** a lone Esc 27; the sequences of cursor and function keys are swallowed
** whole. At the end of input: Esc. Standard output is flushed first.
*/
int _getch(void) {
    fflush(stdout);
    ConProbe();
    ConKeyTerm();
    int ch = ConReadKey();
    ConRestoreTerm();
    return ch;
}

static BOOL ConIsSpace(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

static BOOL ConIsDigit(int ch) {
    return ch >= '0' && ch <= '9';
}

/*
** Skips blanks and line ends. Returns 1 at the next other byte, 0 at the
** end of input.
*/
static int ConSkipSpace(void) {
    while (ConFill(-1)) {
        if (!ConIsSpace(ConPeek()))
            return 1;
        ConTake();
    }
    return 0;
}

/*
** Discards the input up to and including the end of the current line (LF,
** CR or CR LF), so that what is left of an answer is never taken as keys.
*/
static void ConSkipLine(void) {
    while (ConFill(-1)) {
        int ch = ConTake();
        if (ch == '\n')
            return;
        if (ch == '\r') {
            ConTakeLfAfterCr();
            return;
        }
    }
}

/*
** Starts a typed answer: output on the screen, the terminal echoing.
** Returns TRUE when the terminal's mode has to be given back afterwards.
*/
static BOOL ConBeginAnswer(void) {
    fflush(stdout);
    ConProbe();
    return ConCookedTerm();
}

static void ConEndAnswer(BOOL fRestore) {
    if (fRestore)
        ConRestoreTerm();
}

/*
** Reads one word: leading blanks and empty lines skipped, then up to the
** next blank or line end, cut to cbBuf - 1 bytes. The rest of its line is
** discarded. Returns 0, or -1 at the end of input with pszBuf unchanged.
*/
int ConGetWord(char *pszBuf, size_t cbBuf) {
    BOOL fRestore = ConBeginAnswer();
    if (!ConSkipSpace()) {
        ConEndAnswer(fRestore);
        return -1;
    }
    size_t cch = 0;
    while (ConFill(-1) && !ConIsSpace(ConPeek())) {
        int ch = ConTake();
        if (cch + 1 < cbBuf)
            pszBuf[cch++] = (char)ch;
    }
    if (cbBuf > 0)
        pszBuf[cch] = 0;
    ConSkipLine();
    ConEndAnswer(fRestore);
    return 0;
}

/*
** Reads one unsigned decimal number as "%lu" does (blanks and line ends
** skipped, an optional "+", digits), and discards the rest of its line. A
** sign "-" or a value beyond 32 bits is not a number. Returns 0; 1 when
** there was no number (*pul unchanged); -1 at the end of input.
*/
int ConGetNumber(ULONG *pul) {
    BOOL fRestore = ConBeginAnswer();
    if (!ConSkipSpace()) {
        ConEndAnswer(fRestore);
        return -1;
    }
    if (ConPeek() == '+')
        ConTake();
    if (!ConFill(-1) || !ConIsDigit(ConPeek())) {
        ConSkipLine();
        ConEndAnswer(fRestore);
        return 1;
    }
    ULONG ul = 0;
    BOOL fOverflow = FALSE;
    while (ConFill(-1) && ConIsDigit(ConPeek())) {
        ULONG ulDigit = (ULONG)(ConTake() - '0');
        if (ul > (0xFFFFFFFFu - ulDigit) / 10)
            fOverflow = TRUE;
        else
            ul = ul * 10 + ulDigit;
    }
    ConSkipLine();
    ConEndAnswer(fRestore);
    if (fOverflow)
        return 1;
    *pul = ul;
    return 0;
}

/*
** TRUE once the end of input has been met.
*/
BOOL ConAtEof(void) {
    return gfEof;
}
