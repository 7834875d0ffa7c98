// The text console over standard input. Keys and answers come from one
// buffer of our own, so that a script of keys and answers is taken in
// order. On a terminal the key mode (no echo, no line editing) lasts only
// while one key is read, and a typed answer is read on a line that
// libedit edits; the terminal is otherwise as the user left it.
#include "platform/console.h"
#include "platform/console_testing.h"

#include <errno.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/chars.h"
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

static unsigned char gachIn[4096];
static size_t giIn, gcIn;  // next byte and end of the buffered input
static BOOL gfEof;
static int giTty = -1;  // -1 not yet probed, 0 no terminal, 1 terminal
static struct termios gtiosSaved, gtiosKey;
static volatile sig_atomic_t gfKeyMode;
static BOOL gfHandlers;
static void (*volatile gpfnCleanup)(void);
static EditLine *gpel;  // made at the first answer on a terminal

/*
** Learns once whether standard input is a terminal, keeps its mode as the
** one to give back, and prepares the key mode: no echo, no line editing,
** CR as it comes, one byte at a time. Signals stay on, so that Ctrl-C
** still ends the program.
*/
static void ConProbe(void) {
    if (giTty >= 0)
        return;
    giTty = osIsatty(0) && osTcgetattr(0, &gtiosSaved) == 0 ? 1 : 0;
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
        osTcsetattr(0, TCSANOW, &gtiosSaved);
        gfKeyMode = 0;
    }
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
** Typed answers are read in the normal, echoing mode even when the
** terminal was handed to us in another one; the line editor starts from
** it too.
*/
static void ConCookedTerm(void) {
    struct termios tios = gtiosSaved;
    tios.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
    tios.c_iflag |= ICRNL;
    osTcsetattr(0, TCSANOW, &tios);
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
** Signals that end the program: clean up, give the terminal back, then
** die of the signal as if we had never caught it.
*/
static void ConOnSignal(int iSig) {
    void (*pfnCleanup)(void) = gpfnCleanup;
    if (pfnCleanup)
        pfnCleanup();
    ConRestoreTerm();
    ConSetHandler(iSig, SIG_DFL);
    osRaise(iSig);
}

/*
** Ctrl-Z: the shell gets its terminal back while we are stopped, and the
** mode we were in (keys, or the line editor's) returns when we are
** continued.
*/
static void ConOnStop(int iSig) {
    int iErrno = errno;
    struct termios tiosNow;
    BOOL fNow = giTty == 1 && osTcgetattr(0, &tiosNow) == 0;
    if (giTty == 1)
        osTcsetattr(0, TCSANOW, &gtiosSaved);
    ConSetHandler(iSig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, iSig);
    osSigprocmask(SIG_UNBLOCK, &set, nullptr);
    osRaise(iSig);
    // Continued.
    ConSetHandler(iSig, ConOnStop);
    if (fNow)
        osTcsetattr(0, TCSANOW, &tiosNow);
    errno = iErrno;
}

/*
** Installs pfnHandler for iSig while the signal has its default action.
** An ignored one (nohup, a background job) must stay ignored, and one that
** the host program already handles (a fuzzer's timer, a sanitizer's fault
** report) does not end the program, so it is not ours to take.
*/
static void ConCatch(int iSig, void (*pfnHandler)(int)) {
    struct sigaction sa, saOld;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pfnHandler;
    sigemptyset(&sa.sa_mask);
    if (osSigaction(iSig, nullptr, &saOld) != 0 || (saOld.sa_flags & SA_SIGINFO) ||
        saOld.sa_handler != SIG_DFL)
        return;
    osSigaction(iSig, &sa, nullptr);
}

/*
** Catches, once, every signal whose default action ends the program
** (SIGKILL cannot be caught), and Ctrl-Z.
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
}

/*
** Saves the terminal and arranges that it is given back at exit and on
** the signals that end or stop the program. Without a terminal on
** standard input there is nothing to give back, and nothing is changed.
*/
void ConInit(void) {
    ConProbe();
    if (giTty == 1)
        ConCatchSignals();
}

void ConSetCleanup(void (*pfnCleanup)(void)) {
    ConProbe();
    gpfnCleanup = pfnCleanup;
    if (pfnCleanup)
        ConCatchSignals();
}

/*
** Forgets buffered input and what is known about standard input, for a
** caller that has put another file on descriptor 0. The line editor of
** the old one goes without touching the new one.
*/
void ConReset(void) {
    giIn = gcIn = 0;
    gfEof = FALSE;
    giTty = -1;
    if (gpel) {
        el_wset(gpel, EL_EDITMODE, 0);
        el_end(gpel);
        gpel = nullptr;
    }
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
            int n = osPoll(&pfd, 1, msWait);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return 0;
        }
        ssize_t cb = osRead(0, gachIn, cbWant);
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
** once. A terminal in key mode sends CR alone for Enter, so nothing is
** awaited there.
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
    ConKeyTerm();
    int ch;
    for (;;) {
        ch = ConReadCode();
        if (ch < 0) {
            ch = KEY_ESC;
            break;
        }
        if (ch == '\r') {
            if (giTty != 1)
                ConTakeLfAfterCr();
            ch = KEY_ENTER;
            break;
        }
        if (ch < CODE_LEFT)
            break;
    }
    ConRestoreTerm();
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
** Takes one byte of an answer's line, its line end excepted.
*/
static void ConScan(ConAnswer *pa, int ch) {
    if (ch == ' ') {
        if (pa->iState == ANS_WORD)
            pa->iState = ANS_AFTER;
        return;
    }
    if (pa->iState == ANS_AFTER)
        return;
    pa->iState = ANS_WORD;
    if (VyrIsCtrl(ch))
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
** The line editor's keys. The sequence reader hands it the cursor keys
** as the control characters bound here; Delete never ends the input, and
** a lone Esc stays in the line, which then is no answer.
*/
static int ConEditGetc(EditLine *pel, wchar_t *pwc) {
    (void)pel;
    for (;;) {
        int iCode = ConReadCode();
        switch (iCode) {
            case -1:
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
                // One byte, one character: the answer keeps its bytes,
                // whatever the locale.
                *pwc = (wchar_t)iCode;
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
** Makes the line editor for standard input: emacs keys over our own key
** reader, no prompt of its own, no signal handling of its own, and every
** byte above 127 a character to insert. Null when it cannot be made.
*/
static EditLine *ConMkEditor(void) {
    static const wchar_t *const aapwszBind[][2] = {
        {L"^A", L"ed-move-to-beg"},      {L"^B", L"ed-prev-char"},  {L"^D", L"ed-delete-next-char"},
        {L"^E", L"ed-move-to-end"},      {L"^F", L"ed-next-char"},  {L"^H", L"em-delete-prev-char"},
        {L"^?", L"em-delete-prev-char"}, {L"^U", L"em-kill-line"},  {L"^J", L"ed-newline"},
        {L"^M", L"ed-newline"},          {L"^[", L"ed-insert"},     {L"^X", L"ed-unassigned"},
        {L"^R", L"ed-unassigned"},       {L"^P", L"ed-unassigned"}, {L"^N", L"ed-unassigned"},
    };
    EditLine *pel = el_init("kelvane-install", stdin, stdout, stderr);
    if (!pel)
        return nullptr;
    el_wset(pel, EL_EDITOR, L"emacs");
    el_wset(pel, EL_SIGNAL, 0);
    el_wset(pel, EL_PROMPT, ConNoPrompt);
    el_wset(pel, EL_GETCFN, ConEditGetc);
    for (const auto &apwsz : aapwszBind)
        el_wset(pel, EL_BIND, apwsz[0], apwsz[1], nullptr);
    for (wchar_t wc = 0x80; wc <= 0xFF; wc++) {
        wchar_t awKey[2] = {wc, 0};
        el_wset(pel, EL_BIND, awKey, L"ed-insert", nullptr);
    }
    return pel;
}

/*
** Reads one line of an answer on the terminal, through the line editor.
** Returns 0 with the line taken, 1 when there is no editor, -1 at the
** end of input.
*/
static int ConEditLine(ConAnswer *pa) {
    if (!gpel)
        gpel = ConMkEditor();
    if (!gpel)
        return 1;
    int cwc = 0;
    const wchar_t *pwc = el_wgets(gpel, &cwc);
    if (!pwc || cwc <= 0) {
        gfEof = TRUE;
        return -1;
    }
    for (int i = 0; i < cwc && pwc[i] != '\n' && pwc[i] != '\r'; i++)
        ConScan(pa, pwc[i] < 0x100 ? (int)pwc[i] : 0x7F);  // nothing else reaches it
    return 0;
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
        ConScan(pa, ch);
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
    if (giTty == 1)
        ConCookedTerm();
    int rc = 0;
    while (rc == 0 && pa->iState == ANS_BEFORE) {
        rc = giTty == 1 ? ConEditLine(pa) : 1;
        if (rc == 1)
            rc = ConPlainLine(pa);
    }
    ConRestoreTerm();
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
