// The text console over standard input. Keys and answers come from one
// buffer of our own, so that a script of keys and answers is taken in
// order. On a terminal one key mode (no echo, no line editing, CR as it
// comes) lasts the whole session, so that keys typed ahead at any moment
// arrive as a pipe would give them; a typed answer is edited by libedit
// in that same mode, through our key reader, in the characters of the
// environment's locale, while the rest of the program stays in C.
#include "platform/console.h"
#include "platform/console_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <histedit.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/chars.h"
#include "platform/fd.h"
#include "platform/syscall.h"

enum {
    // How long to wait for a byte that may belong to the one before it (the
    // rest of a key sequence after Esc, the LF of a CR LF). From a script
    // the bytes are normally there already.
    CON_ESC_WAIT_MS = 100,
    CON_SEQ_MAX = 16,  // longest parameter run of a key sequence we take
};

// The keys of sequences that the answer line knows; above every byte.
enum { CODE_LEFT = 0x100, CODE_RIGHT, CODE_HOME, CODE_END, CODE_DELETE, CODE_OTHER };

// A byte that is no character of the editor's locale travels through the
// line editor as one of these, which it inserts like any character, and
// comes out as itself, marked.
enum { WC_BYTE_BASE = 0xDC00, WC_BYTE_LAST = 0xDCFF };

static unsigned char gachIn[4096];
static size_t giIn, gcIn;  // next byte and end of the buffered input
static BOOL gfEof;
static int giTty = -1;     // -1 not yet probed, 0 no terminal, 1 terminal
static int gcTypedCooked;  // keys queued before key mode, under the saved mode
static struct termios gtiosSaved, gtiosKey;
static volatile sig_atomic_t gfKeyMode;  // the terminal is ours, in key mode
static BOOL gfHandlers;
static void (*volatile gpfnCleanup)(void);
static EditLine *gpel;          // made with the key mode, on a terminal
static FILE *gpfEcho;           // where the editor echoes, when not stdout
static locale_t glocEdit;       // the environment's character type
static BOOL gfOutIsTerm;        // standard output is the terminal of input
static void (*gpfnShow)(void);  // what the screen shows while a read waits
static volatile sig_atomic_t gfEditing, gfLineEmpty;
static volatile sig_atomic_t gfContinued;
static int gafdWake[2] = {-1, -1};   // a continue wakes the waiting read
static int gaiPend[2 * MB_LEN_MAX];  // keys taken back by the decoder
static int gcPend;

static EditLine *ConMkEditor(void);

/*
** TRUE when descriptors 0 and 1 are the same terminal device.
*/
static BOOL ConSameTerminal(void) {
    struct stat st0, st1;
    return osIsatty(1) && osFstat(0, &st0) == 0 && osFstat(1, &st1) == 0 && S_ISCHR(st0.st_mode) &&
           S_ISCHR(st1.st_mode) && st0.st_rdev == st1.st_rdev;
}

/*
** Puts the terminal into key mode.
*/
static void ConKeyTerm(void) {
    if (giTty == 1) {
        gfKeyMode = 1;
        osTcsetattr(0, TCSANOW, &gtiosKey);
    }
}

/*
** Learns once whether standard input is a terminal, keeps its mode as the
** one to give back, makes the line editor while the terminal is still in
** that mode (so that it takes the user's signal keys), and enters key
** mode: no echo, no line editing, CR as it comes, no flow control, one
** byte at a time. Output processing stays, so a line feed still starts a
** line, and the signal keys still send their signals.
*/
static void ConProbe(void) {
    if (giTty >= 0)
        return;
    giTty = osIsatty(0) && osTcgetattr(0, &gtiosSaved) == 0 ? 1 : 0;
    if (giTty != 1)
        return;
    gtiosKey = gtiosSaved;
    gtiosKey.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    gtiosKey.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
    gtiosKey.c_cc[VMIN] = 1;
    gtiosKey.c_cc[VTIME] = 0;
    gfOutIsTerm = ConSameTerminal();
    if (gafdWake[0] < 0 && osPipe2(gafdWake, O_CLOEXEC | O_NONBLOCK) != 0)
        gafdWake[0] = gafdWake[1] = -1;
    gpel = ConMkEditor();
    ConKeyTerm();
    // Keys typed before key mode came in under the saved mode, whose CR to
    // LF made each Enter an LF: those are read as the keys they were.
    int cb = 0;
    if ((gtiosSaved.c_lflag & ICANON) && (gtiosSaved.c_iflag & ICRNL) &&
        !(gtiosSaved.c_iflag & IGNCR) && ioctl(0, FIONREAD, &cb) == 0 && cb > 0)
        gcTypedCooked = cb;
}

/*
** Gives the terminal back as it was. Safe inside a signal handler.
*/
static void ConRestoreTerm(void) {
    if (giTty == 1) {
        osTcsetattr(0, TCSANOW, &gtiosSaved);
        gfKeyMode = 0;
    }
}

/*
** Sets the action of iSig as signal() would (restarting calls), through
** the host call table; safe inside a signal handler.
*/
static void ConSetHandler(int iSig, void (*pfnHandler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pfnHandler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    osSigaction(iSig, &sa, nullptr);
}

static void ConAtExit(void) {
    ConRestoreTerm();
}

/*
** Signals that end the program: clean up, end the line of an answer being
** typed (so that the shell's prompt starts a line of its own), give the
** terminal back, then die of the signal as if we had never caught it.
*/
static void ConOnSignal(int iSig) {
    void (*pfnCleanup)(void) = gpfnCleanup;
    if (pfnCleanup)
        pfnCleanup();
    if (gfKeyMode && gfOutIsTerm && gfEditing && !gfLineEmpty)
        (void)!osWrite(1, "\n", 1);
    ConRestoreTerm();
    ConSetHandler(iSig, SIG_DFL);
    osRaise(iSig);
}

/*
** Continued (fg, or SIGCONT after any stop): key mode again, and the
** waiting read shows its screen again.
*/
static void ConOnCont(int iSig) {
    (void)iSig;
    int iErrno = errno;
    if (giTty == 1 && gfKeyMode)
        osTcsetattr(0, TCSANOW, &gtiosKey);
    gfContinued = 1;
    if (gafdWake[1] >= 0)
        (void)!osWrite(gafdWake[1], "c", 1);
    errno = iErrno;
}

/*
** Ctrl-Z: the shell gets its terminal back, as it was, while we are
** stopped; ConOnCont takes it again.
*/
static void ConOnStop(int iSig) {
    int iErrno = errno;
    BOOL fOurs = giTty == 1 && gfKeyMode;
    if (fOurs)
        osTcsetattr(0, TCSANOW, &gtiosSaved);
    ConSetHandler(iSig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, iSig);
    osSigprocmask(SIG_UNBLOCK, &set, nullptr);
    osRaise(iSig);
    // Continued.
    ConSetHandler(iSig, ConOnStop);
    if (fOurs)
        osTcsetattr(0, TCSANOW, &gtiosKey);
    errno = iErrno;
}

/*
** Installs pfnHandler for iSig while the signal has its default action.
** An ignored one (nohup, a background job) must stay ignored, and one that
** the host program already handles (a fuzzer's timer, a sanitizer's fault
** report) does not end the program, so it is not ours to take. Calls
** interrupted by a handler that returns are restarted.
*/
static void ConCatch(int iSig, void (*pfnHandler)(int)) {
    struct sigaction sa, saOld;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pfnHandler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (osSigaction(iSig, nullptr, &saOld) != 0 || (saOld.sa_flags & SA_SIGINFO) ||
        saOld.sa_handler != SIG_DFL)
        return;
    osSigaction(iSig, &sa, nullptr);
}

/*
** Catches, once, every signal whose default action ends the program
** (SIGKILL cannot be caught), Ctrl-Z and the continue after a stop.
*/
static void ConCatchSignals(void) {
    static const int aiEnding[] = {
        SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
        SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
        SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    if (gfHandlers)
        return;
    gfHandlers = TRUE;
    atexit(ConAtExit);
    for (int iSig : aiEnding)
        ConCatch(iSig, ConOnSignal);
    for (int iSig = SIGRTMIN; iSig <= SIGRTMAX; iSig++)
        ConCatch(iSig, ConOnSignal);
    ConCatch(SIGTSTP, ConOnStop);
    ConCatch(SIGCONT, ConOnCont);
}

/*
** On a terminal: enters key mode and arranges that the terminal is given
** back at exit and on the signals that end or stop the program. Without a
** terminal on standard input there is nothing to give back, and nothing
** is changed.
*/
void ConInit(void) {
    ConProbe();
    if (giTty == 1)
        ConCatchSignals();
}

void ConSetCleanup(void (*pfnCleanup)(void)) {
    gpfnCleanup = pfnCleanup;
    if (pfnCleanup)
        ConCatchSignals();
}

void ConSetScreen(void (*pfnShow)(void)) {
    gpfnShow = pfnShow;
}

/*
** Forgets buffered input and what is known about standard input, for a
** caller that has put another file on descriptor 0; a terminal that was
** ours is given back first. The line editor of the old one goes without
** touching the new one.
*/
void ConReset(void) {
    if (gfKeyMode)
        ConRestoreTerm();
    giIn = gcIn = 0;
    gfEof = FALSE;
    giTty = -1;
    gcPend = 0;
    if (gpel) {
        el_wset(gpel, EL_EDITMODE, 0);
        el_end(gpel);
        gpel = nullptr;
    }
    if (gpfEcho) {
        fclose(gpfEcho);
        gpfEcho = nullptr;
    }
    if (glocEdit) {
        freelocale(glocEdit);
        glocEdit = (locale_t)0;
    }
}

/*
** Empties the pipe that wakes a waiting read after a continue.
*/
static void ConDrainWake(void) {
    char ach[16];
    while (gafdWake[0] >= 0 && osRead(gafdWake[0], ach, sizeof ach) > 0)
        ;
}

/*
** After a continue: the screen of the waiting read, and the answer being
** edited, are shown again, where standard output is the terminal.
*/
static void ConRedraw(void) {
    gfContinued = 0;  // first: a continue from now on is shown again
    ConDrainWake();
    if (!gfOutIsTerm)
        return;
    if (gpfnShow)
        gpfnShow();
    fflush(stdout);
    if (gfEditing && gpel)
        el_wset(gpel, EL_REFRESH);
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
    // A terminal is read byte by byte, so that keys not yet read stay with
    // it, for the shell after us. Its wait also wakes for a continue.
    BOOL fTerm = giTty == 1 && gfKeyMode;
    size_t cbWant = fTerm ? 1 : sizeof gachIn;
    for (;;) {
        if (fTerm && gfContinued) {
            ConRedraw();
            continue;
        }
        if (fTerm || msWait >= 0) {
            struct pollfd apfd[2] = {{0, POLLIN, 0}, {gafdWake[0], POLLIN, 0}};
            int n = osPoll(apfd, fTerm && gafdWake[0] >= 0 ? 2 : 1, msWait);
            if (fTerm && gfContinued)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return 0;
            if (fTerm && n > 0 && apfd[0].revents == 0) {
                ConDrainWake();  // a continue already shown
                continue;
            }
        }
        ssize_t cb = osRead(0, gachIn, cbWant);
        if (cb > 0) {
            giIn = 0;
            gcIn = (size_t)cb;
            if (fTerm && gcTypedCooked > 0) {
                gcTypedCooked--;
                if (gachIn[0] == '\n')
                    gachIn[0] = '\r';
            }
            return 1;
        }
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for it as for any other.
            struct pollfd pfd = {0, POLLIN, 0};
            if (osPoll(&pfd, 1, msWait) == 0)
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
** The key that a sequence with the final byte chFinal and the first
** parameter iParam names, as xterm and the Linux console send them.
*/
static int ConSeqKey(int chFinal, int iParam) {
    switch (chFinal) {
        case 'C':
            return CODE_RIGHT;
        case 'D':
            return CODE_LEFT;
        case 'H':
            return CODE_HOME;
        case 'F':
            return CODE_END;
        case '~':
            if (iParam == 1 || iParam == 7)
                return CODE_HOME;
            if (iParam == 4 || iParam == 8)
                return CODE_END;
            if (iParam == 3)
                return CODE_DELETE;
            break;
    }
    return CODE_OTHER;
}

/*
** Takes the rest of a key sequence whose introducer ("ESC [" when fCsi,
** else "ESC O") has been read: parameter bytes, then one final byte, and
** returns its key. A byte that cannot belong to a sequence is left for
** the next read. fCsi also takes the "ESC [ [ x" form of the Linux
** console's function keys.
*/
static int ConReadSeq(BOOL fCsi) {
    if (!ConFill(CON_ESC_WAIT_MS))
        return CODE_OTHER;
    if (fCsi && ConPeek() == '[') {
        ConTake();
        if (ConFill(CON_ESC_WAIT_MS) && ConPeek() >= 0x40 && ConPeek() <= 0x7E)
            ConTake();
        return CODE_OTHER;
    }
    int chLow = fCsi ? 0x20 : 0x30;  // CSI also has intermediate bytes
    int iParam = 0;
    BOOL fFirst = TRUE;  // still in the first parameter
    for (int i = 0; i <= CON_SEQ_MAX; i++) {
        if (!ConFill(CON_ESC_WAIT_MS))
            return CODE_OTHER;
        int ch = ConPeek();
        if (ch >= 0x40 && ch <= 0x7E) {
            ConTake();
            return ConSeqKey(ch, iParam);
        }
        if (ch < chLow || ch > 0x3F)
            return CODE_OTHER;
        ConTake();
        if (fFirst && ch >= '0' && ch <= '9')
            iParam = iParam < 1000 ? iParam * 10 + (ch - '0') : 1000;  // no key is that high
        else
            fFirst = FALSE;
    }
    return CODE_OTHER;
}

/*
** Reads one key from the buffered input: a byte, or the CODE_ of a
** cursor or function key sequence. A lone Esc is 27. Returns -1 at the
** end of input.
*/
static int ConReadCode(void) {
    if (!ConFill(-1))
        return -1;
    int ch = ConTake();
    if (ch != KEY_ESC)
        return ch;
    if (!ConFill(CON_ESC_WAIT_MS))
        return KEY_ESC;
    if (ConPeek() == '[' || ConPeek() == 'O')
        return ConReadSeq(ConTake() == '[');
    return KEY_ESC;
}

/*
** After a CR: takes an LF that directly follows it, so that CR LF counts
** once. A terminal sends CR alone for Enter, so there only an LF already
** typed is taken.
*/
static void ConTakeLfAfterCr(void) {
    if (ConFill(giTty == 1 ? 0 : CON_ESC_WAIT_MS) && ConPeek() == '\n')
        ConTake();
}

/*
** One key without echo and without Enter: Enter is CR or CR LF, 13; LF
** alone is 10, a key like any other; a lone Esc is 27; the sequences of
** cursor and function keys are swallowed whole. At the end of input: Esc.
** Standard output is flushed first.
*/
int _getch(void) {
    fflush(stdout);
    ConProbe();
    gfContinued = 0;  // a continue before the read: its screen is fresh
    int ch;
    for (;;) {
        ch = ConReadCode();
        if (ch < 0) {
            ch = KEY_ESC;
            break;
        }
        if (ch == '\r') {
            ConTakeLfAfterCr();
            ch = KEY_ENTER;
            break;
        }
        if (ch < CODE_LEFT)
            break;
    }
    gpfnShow = nullptr;
    return ch;
}

/*
** One typed answer as its line goes by: the first word, cut to its
** buffer, whether that word holds a control character, and the number
** that "%lu" reads from its start.
*/
enum { ANS_BEFORE, ANS_WORD, ANS_AFTER };
enum { NUM_START, NUM_SIGN, NUM_DIGITS, NUM_DONE, NUM_NONE };
struct ConAnswer {
    char *pszBuf;
    size_t cbBuf, cch;
    int iState;
    BOOL fCtrl;
    int iNum;
    ULONG ul;
    BOOL fOverflow;
};

/*
** Takes one byte of an answer's line, its line end excepted. Blanks and
** tabs separate words, as for "%s"; fBad marks a byte that is no
** character, which makes a word no answer as a control character does.
*/
static void ConScan(ConAnswer *pa, int ch, BOOL fBad) {
    if (ch == ' ' || ch == '\t') {
        if (pa->iState == ANS_WORD)
            pa->iState = ANS_AFTER;
        return;
    }
    if (pa->iState == ANS_AFTER)
        return;
    pa->iState = ANS_WORD;
    if (fBad || VyrIsCtrl(ch))
        pa->fCtrl = TRUE;
    if (pa->cch + 1 < pa->cbBuf)
        pa->pszBuf[pa->cch++] = (char)ch;
    BOOL fDigit = ch >= '0' && ch <= '9';
    if (pa->iNum == NUM_START && ch == '+') {
        pa->iNum = NUM_SIGN;
    } else if (fDigit && pa->iNum != NUM_DONE && pa->iNum != NUM_NONE) {
        ULONG ulDigit = (ULONG)(ch - '0');
        if (pa->ul > (0xFFFFFFFFu - ulDigit) / 10)
            pa->fOverflow = TRUE;
        else
            pa->ul = pa->ul * 10 + ulDigit;
        pa->iNum = NUM_DIGITS;
    } else if (pa->iNum == NUM_DIGITS) {
        pa->iNum = NUM_DONE;
    } else if (pa->iNum != NUM_DONE) {
        pa->iNum = NUM_NONE;
    }
}

/*
** The next key for the line editor: one taken back by the decoder, or
** one from the key reader.
*/
static int ConEditCode(void) {
    if (gcPend == 0)
        return ConReadCode();
    int iCode = gaiPend[0];
    memmove(gaiPend, gaiPend + 1, (size_t)--gcPend * sizeof gaiPend[0]);
    return iCode;
}

/*
** Gives back cb bytes of pch, and then the key iCode unless it is below
** -1, to be read again before anything else.
*/
static void ConTakeBack(const unsigned char *pch, int cb, int iCode) {
    int cAdd = cb + (iCode >= -1 ? 1 : 0);
    if (gcPend + cAdd > (int)(sizeof gaiPend / sizeof gaiPend[0]))
        return;  // cannot happen: we never take back more than one character
    memmove(gaiPend + cAdd, gaiPend, (size_t)gcPend * sizeof gaiPend[0]);
    for (int i = 0; i < cb; i++)
        gaiPend[i] = pch[i];
    if (iCode >= -1)
        gaiPend[cb] = iCode;
    gcPend += cAdd;
}

/*
** Decodes the character that begins with the byte chFirst in the editor's
** locale, which is current. A byte that begins no character comes out as
** itself, marked, and what followed it is read again.
*/
static wchar_t ConDecode(int chFirst) {
    unsigned char ach[MB_LEN_MAX];
    int cb = 0;
    ach[cb++] = (unsigned char)chFirst;
    for (;;) {
        mbstate_t st;
        memset(&st, 0, sizeof st);
        wchar_t wc = 0;
        size_t r = mbrtowc(&wc, (const char *)ach, (size_t)cb, &st);
        if (r != (size_t)-1 && r != (size_t)-2 && r != 0)
            return wc;
        int iNext = -2;  // nothing more taken
        if (r == (size_t)-2 && cb < (int)sizeof ach) {
            iNext = ConEditCode();
            if (iNext >= 0 && iNext <= 0xFF) {
                ach[cb++] = (unsigned char)iNext;
                continue;
            }
        }
        ConTakeBack(ach + 1, cb - 1, iNext);
        return (wchar_t)(WC_BYTE_BASE + ach[0]);
    }
}

/*
** The line editor's keys. The sequence reader hands it the cursor keys
** as the control characters bound to their moves; every other byte is a
** character of the locale, or a byte marked as none. At the end of input
** a line with text is ended first, so that it is taken as on a pipe.
*/
static int ConEditGetc(EditLine *pel, wchar_t *pwc) {
    const LineInfoW *pli = el_wline(pel);
    gfLineEmpty = pli->lastchar == pli->buffer;
    for (;;) {
        int iCode = ConEditCode();
        switch (iCode) {
            case -1:
                if (!gfLineEmpty) {
                    gfLineEmpty = TRUE;
                    *pwc = '\n';
                    return 1;
                }
                *pwc = 0;
                return 0;
            case CODE_LEFT:
                *pwc = 'B' & 0x1F;
                return 1;
            case CODE_RIGHT:
                *pwc = 'F' & 0x1F;
                return 1;
            case CODE_HOME:
                *pwc = 'A' & 0x1F;
                return 1;
            case CODE_END:
                *pwc = 'E' & 0x1F;
                return 1;
            case CODE_DELETE:
                *pwc = 'D' & 0x1F;
                return 1;
            case CODE_OTHER:
                continue;
            default:
                if (iCode == 0)
                    *pwc = WC_BYTE_BASE;  // the editor would drop a NUL
                else if (iCode < 0x20 || iCode == 0x7F)
                    *pwc = (wchar_t)iCode;
                else
                    *pwc = ConDecode(iCode);
                return 1;
        }
    }
}

static wchar_t *ConNoPrompt(EditLine *pel) {
    (void)pel;
    static wchar_t awNone[1] = L"";
    return awNone;
}

/*
** Makes the editor's locale current; gives back the one that was.
*/
static locale_t ConEnterLocale(void) {
    return glocEdit ? uselocale(glocEdit) : uselocale((locale_t)0);
}

/*
** The control key ch in the "^X" form of editline's bindings.
*/
static void ConCtrlName(int ch, wchar_t awName[3]) {
    awName[0] = L'^';
    awName[1] = ch == 0x7F ? L'?' : (wchar_t)(ch + '@');
    awName[2] = 0;
}

/*
** Sets one tty character of the editor's modes (-d edit, -x after a
** read) to its value in the terminal as we found it.
*/
static void ConEditorChar(EditLine *pel, const wchar_t *pwszMode, const char *pszName, int iIndex) {
    wchar_t awArg[32];
    int ch = gtiosSaved.c_cc[iIndex];
    if (ch == _POSIX_VDISABLE)
        swprintf(awArg, 32, L"%s=", pszName);
    else if (ch < 0x20 || ch == 0x7F)
        swprintf(awArg, 32, L"%s=^%lc", pszName, ch == 0x7F ? L'?' : (wchar_t)(ch + '@'));
    else
        swprintf(awArg, 32, L"%s=\\%03o", pszName, ch);
    el_wset(pel, EL_SETTY, pwszMode, awArg, nullptr);
}

/*
** Makes the line editor for standard input, in the environment's
** character type, echoing on the terminal even when standard output goes
** elsewhere: emacs keys over our own key reader, no prompt of its own, no
** signal handling of its own, and the terminal in key mode while it edits
** and after (its own modes would turn CR into LF, echo and buffer lines).
** Only the keys the README lists edit; Tab and every other control
** character go into the line as they are, as from a pipe, and every byte
** above 127 is a character to insert. Null when it cannot be made.
*/
static EditLine *ConMkEditor(void) {
    static const wchar_t *const aapwszBind[][2] = {
        {L"^A", L"ed-move-to-beg"},      {L"^B", L"ed-prev-char"}, {L"^D", L"ed-delete-next-char"},
        {L"^E", L"ed-move-to-end"},      {L"^F", L"ed-next-char"}, {L"^H", L"em-delete-prev-char"},
        {L"^?", L"em-delete-prev-char"}, {L"^U", L"em-kill-line"}, {L"^J", L"ed-newline"},
        {L"^M", L"ed-newline"},
    };
    // Key mode in both of the editor's sets, the edit one and the one it
    // leaves after a read; output processing and the rest as they were.
    static const wchar_t *const apwszKeyMode[] = {
        L"-icanon", L"-echo", L"-echonl", L"-iexten", L"-icrnl", L"-inlcr", L"-igncr",
        L"-istrip", L"-ixon", L"-ixoff",  L"+isig",   L"opost",  L"onlcr",  L"onlret",
        L"echoe",   L"echok", L"echoctl", L"min=^A",  L"time=",
    };
    FILE *pfEcho = stdout;
    if (!gfOutIsTerm) {
        // Our own descriptor on the terminal of input, for writing.
        VyrFd fd((osFcntl(0, F_GETFL, 0) & O_ACCMODE) == O_RDWR
                     ? osFcntl(0, F_DUPFD_CLOEXEC, 3)
                     : osOpenat(AT_FDCWD, "/proc/self/fd/0", O_WRONLY | O_NOCTTY | O_CLOEXEC, 0));
        gpfEcho = fd.Get() >= 0 ? fdopen(fd.Get(), "w") : nullptr;
        if (!gpfEcho)
            return nullptr;
        fd.Release();  // the stream's now, kept for the session
        pfEcho = gpfEcho;
    }
    glocEdit = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    locale_t locOld = ConEnterLocale();
    EditLine *pel = el_init_fd("kelvane-install", stdin, pfEcho, stderr, 0, fileno(pfEcho), 2);
    if (pel) {
        el_wset(pel, EL_EDITOR, L"emacs");
        el_wset(pel, EL_SIGNAL, 0);
        el_wset(pel, EL_PROMPT, ConNoPrompt);
        el_wset(pel, EL_GETCFN, ConEditGetc);
        for (const wchar_t *pwszMode : {L"-d", L"-x"}) {
            for (const wchar_t *pwszArg : apwszKeyMode)
                el_wset(pel, EL_SETTY, pwszMode, pwszArg, nullptr);
            ConEditorChar(pel, pwszMode, "intr", VINTR);
            ConEditorChar(pel, pwszMode, "quit", VQUIT);
            ConEditorChar(pel, pwszMode, "susp", VSUSP);
        }
        for (int ch = 0; ch < 0x20; ch++) {
            wchar_t awName[3];
            ConCtrlName(ch, awName);
            el_wset(pel, EL_BIND, awName, L"ed-insert", nullptr);
        }
        el_wset(pel, EL_BIND, L"^?", L"ed-insert", nullptr);
        for (const auto &apwsz : aapwszBind)
            el_wset(pel, EL_BIND, apwsz[0], apwsz[1], nullptr);
        for (wchar_t wc = 0x80; wc <= 0xFF; wc++) {
            wchar_t awKey[2] = {wc, 0};
            el_wset(pel, EL_BIND, awKey, L"ed-insert", nullptr);
        }
    }
    uselocale(locOld);
    return pel;
}

/*
** Hands the bytes of the character wc, as the editor's locale writes it,
** to the answer.
*/
static void ConScanChar(ConAnswer *pa, wchar_t wc) {
    if (wc >= WC_BYTE_BASE && wc <= WC_BYTE_LAST) {
        ConScan(pa, (int)(wc - WC_BYTE_BASE), TRUE);
        return;
    }
    if (wc >= 0 && wc < 0x80) {
        ConScan(pa, (int)wc, FALSE);
        return;
    }
    char ach[MB_LEN_MAX];
    mbstate_t st;
    memset(&st, 0, sizeof st);
    size_t cb = wcrtomb(ach, wc, &st);
    if (cb == (size_t)-1) {
        ConScan(pa, 0x7F, TRUE);  // nothing else reaches it
        return;
    }
    for (size_t i = 0; i < cb; i++)
        ConScan(pa, (unsigned char)ach[i], FALSE);
}

/*
** Reads one line of an answer on the terminal, through the line editor,
** with its locale current. Returns 0 with the line taken, 1 when there is
** no editor, -1 at the end of input.
*/
static int ConEditLine(ConAnswer *pa) {
    if (!gpel)
        return 1;
    locale_t locOld = ConEnterLocale();
    int cwc = 0;
    gfLineEmpty = TRUE;
    gfEditing = TRUE;
    const wchar_t *pwc = el_wgets(gpel, &cwc);
    gfEditing = FALSE;
    ConKeyTerm();  // exactly, whatever the editor left
    int rc = 0;
    if (!pwc || cwc <= 0) {
        gfEof = TRUE;
        rc = -1;
    } else {
        for (int i = 0; i < cwc && pwc[i] != '\n' && pwc[i] != '\r'; i++)
            ConScanChar(pa, pwc[i]);
    }
    uselocale(locOld);
    return rc;
}

/*
** Reads one line of an answer from the buffered input, up to CR, LF or
** CR LF. Returns 0, or -1 when the input ended before any byte of it.
*/
static int ConPlainLine(ConAnswer *pa) {
    if (!ConFill(-1))
        return -1;
    while (ConFill(-1)) {
        int ch = ConTake();
        if (ch == '\n')
            break;
        if (ch == '\r') {
            ConTakeLfAfterCr();
            break;
        }
        ConScan(pa, ch, FALSE);
    }
    return 0;
}

/*
** Reads lines until one holds a word: empty and blank lines are skipped,
** as "%s" and "%lu" skip them. Returns 0, or -1 at the end of input
** before a word.
*/
static int ConReadAnswer(ConAnswer *pa) {
    fflush(stdout);
    ConProbe();
    gfContinued = 0;  // a continue before the read: its screen is fresh
    int rc = 0;
    while (rc == 0 && pa->iState == ANS_BEFORE) {
        rc = giTty == 1 ? ConEditLine(pa) : 1;
        if (rc == 1)
            rc = ConPlainLine(pa);
    }
    gpfnShow = nullptr;
    if (pa->iState != ANS_BEFORE)
        return 0;
    return -1;
}

int ConGetWord(char *pszBuf, size_t cbBuf) {
    ConAnswer a;
    memset(&a, 0, sizeof a);
    a.pszBuf = pszBuf;  // written only once a word has begun
    a.cbBuf = cbBuf;
    if (ConReadAnswer(&a) != 0)
        return -1;
    if (cbBuf > 0)
        pszBuf[a.cch] = 0;
    return a.fCtrl ? 1 : 0;
}

int ConGetNumber(ULONG *pul) {
    char achWord[2];
    ConAnswer a;
    memset(&a, 0, sizeof a);
    a.pszBuf = achWord;
    a.cbBuf = sizeof achWord;
    if (ConReadAnswer(&a) != 0)
        return -1;
    if (a.fCtrl || a.fOverflow || (a.iNum != NUM_DIGITS && a.iNum != NUM_DONE))
        return 1;
    *pul = a.ul;
    return 0;
}

/*
** TRUE once the end of input has been met.
*/
BOOL ConAtEof(void) {
    return gfEof;
}
