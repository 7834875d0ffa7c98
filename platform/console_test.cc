#include "platform/console.h"
#include "platform/console_testing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Standard input replaced by a pipe that holds a script and then ends.
class ConsolePipe : public ::testing::Test {
protected:
    int fdSaved = -1;
    void SetUp() override {
        fdSaved = dup(0);
    }
    void TearDown() override {
        dup2(fdSaved, 0);
        close(fdSaved);
        ConReset();
    }
    void Feed(const std::string &strIn) {
        int afd[2];
        ASSERT_EQ(pipe(afd), 0);
        ASSERT_EQ(write(afd[1], strIn.data(), strIn.size()), (ssize_t)strIn.size());
        close(afd[1]);
        dup2(afd[0], 0);
        close(afd[0]);
        ConReset();
    }
};

TEST_F(ConsolePipe, Keys) {
    struct Case {
        const char *pszWhat;
        std::string strIn;
        std::vector<int> vKeys;  // then Esc for the end of input
    };
    const Case aCase[] = {
        {"plain keys and a high byte", "1a\xe9", {'1', 'a', 0xe9}},
        {"CR and CR LF are one Enter each, LF a key",
         "\rx\ny\r\nz\n\r",
         {13, 'x', 10, 'y', 13, 'z', 10, 13}},
        {"cursor keys", "\x1b[A\x1b[B\x1b[1;5C1", {'1'}},
        {"function keys", "\x1bOP\x1b[15~\x1b[[A\x1bO2Q2", {'2'}},
        {"Esc before another key", "\x1bx", {27, 'x'}},
        {"Esc before a sequence", "\x1b\x1b[A3", {27, '3'}},
        {"Esc at the end", "4\x1b", {'4', 27}},
        {"sequence cut by the end", "\x1b[1;", {}},
        {"a long parameter", "\x1b[9999999999999999~6", {'6'}},
        {"sequence cut by a line end", "\x1b[1\r5", {13, '5'}},
        {"nothing", "", {}},
    };
    for (const Case &c : aCase) {
        Feed(c.strIn);
        for (size_t i = 0; i < c.vKeys.size(); i++)
            EXPECT_EQ(_getch(), c.vKeys[i]) << c.pszWhat << ", key " << i;
        EXPECT_EQ(_getch(), KEY_ESC) << c.pszWhat;
        EXPECT_TRUE(ConAtEof()) << c.pszWhat;
        EXPECT_EQ(_getch(), KEY_ESC) << c.pszWhat;  // and it stays so
    }
}

TEST_F(ConsolePipe, Words) {
    struct Case {
        const char *pszWhat;
        std::string strIn;
        size_t cbBuf;
        int rc;
        std::string strWord;  // "keep" when unchanged
        int chNext;           // the key after the word
    };
    const Case aCase[] = {
        {"blanks and empty lines first", "  \n\n  hello world\nk", 256, 0, "hello", 'k'},
        {"LF, CR and CR LF end lines", "\n\r\r\n\rone\nk", 256, 0, "one", 'k'},
        {"cut to the buffer", "abcdefg rest\nk", 4, 0, "abc", 'k'},
        {"CR ends the line", "one\rk", 256, 0, "one", 'k'},
        {"CR LF ends the line", "one two\r\nk", 256, 0, "one", 'k'},
        {"word at the end", "tail", 256, 0, "tail", KEY_ESC},
        {"nothing", "", 256, -1, "keep", KEY_ESC},
        {"only blanks", "  \n \r\n", 256, -1, "keep", KEY_ESC},
        // A word with a control character is no answer, but is handed back.
        {"Esc alone", "\x1b\nk", 256, 1, "\x1b", 'k'},
        {"Esc inside a word",
         "my\x1b"
         "cell\nk",
         256, 1,
         "my\x1b"
         "cell",
         'k'},
        {"a cursor sequence", "mycel\x1b[Dl\r\nk", 256, 1, "mycel\x1b[Dl", 'k'},
        {"VT", "my\vcell\nk", 256, 1, "my\vcell", 'k'},
        {"FF first", "\fmycell\nk", 256, 1, "\fmycell", 'k'},
        {"DEL", "mycell\x7f\nk", 256, 1, "mycell\x7f", 'k'},
        {"cut after the control character",
         "a\x1b"
         "bcdef\nk",
         4, 1,
         "a\x1b"
         "b",
         'k'},
        {"one after the word goes with the rest", "mycell \x1b[A\nk", 256, 0, "mycell", 'k'},
    };
    for (const Case &c : aCase) {
        Feed(c.strIn);
        char ach[256] = "keep";
        EXPECT_EQ(ConGetWord(ach, c.cbBuf), c.rc) << c.pszWhat;
        EXPECT_EQ(std::string(ach), c.strWord) << c.pszWhat;
        EXPECT_EQ(_getch(), c.chNext) << c.pszWhat;
    }
    // A word at the end of input is taken; the next read meets the end.
    Feed("tail");
    char ach[16] = "keep";
    EXPECT_EQ(ConGetWord(ach, sizeof ach), 0);
    EXPECT_EQ(ConGetWord(ach, sizeof ach), -1);
    EXPECT_STREQ(ach, "tail");
    EXPECT_TRUE(ConAtEof());
}

TEST_F(ConsolePipe, Numbers) {
    const ULONG ulKeep = 77;
    struct Case {
        const char *pszWhat;
        std::string strIn;
        int rc;
        ULONG ul;
        int chNext;
    };
    const Case aCase[] = {
        {"number", "42\nk", 0, 42, 'k'},
        {"zero", "0\n", 0, 0, KEY_ESC},
        {"blanks and lines first, rest of line dropped", "  \n 7 junk\nk", 0, 7, 'k'},
        {"digits then letters", "12abc\nk", 0, 12, 'k'},
        {"plus sign", "+3\n", 0, 3, KEY_ESC},
        {"largest", "4294967295\n", 0, 4294967295u, KEY_ESC},
        {"too large", "4294967296\nk", 1, ulKeep, 'k'},
        {"letters", "abc def\nk", 1, ulKeep, 'k'},
        {"minus sign", "-5\nk", 1, ulKeep, 'k'},
        {"lone plus", "+\nk", 1, ulKeep, 'k'},
        {"nothing", " \n", -1, ulKeep, KEY_ESC},
        {"Esc inside",
         "4\x1b"
         "2\nk",
         1, ulKeep, 'k'},
        {"a cursor sequence after the digits", "42\x1b[D\nk", 1, ulKeep, 'k'},
        {"FF first", "\f42\nk", 1, ulKeep, 'k'},
        {"DEL", "42\x7f\nk", 1, ulKeep, 'k'},
        {"CR ends the line", "42\rk", 0, 42, 'k'},
    };
    for (const Case &c : aCase) {
        Feed(c.strIn);
        ULONG ul = ulKeep;
        EXPECT_EQ(ConGetNumber(&ul), c.rc) << c.pszWhat;
        EXPECT_EQ(ul, c.ul) << c.pszWhat;
        EXPECT_EQ(_getch(), c.chNext) << c.pszWhat;
    }
}

// Keys and answers from one script, as a session reads them.
TEST_F(ConsolePipe, ScriptOfKeysAndAnswers) {
    Feed("21mycell extra words\n6 4096\n\r\x1b[A\x1b");
    char ach[256] = "";
    ULONG ul = 0;
    EXPECT_EQ(_getch(), '2');
    EXPECT_EQ(_getch(), '1');
    EXPECT_EQ(ConGetWord(ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "mycell");
    EXPECT_EQ(_getch(), '6');
    EXPECT_EQ(ConGetNumber(&ul), 0);
    EXPECT_EQ(ul, 4096u);
    EXPECT_EQ(_getch(), KEY_ENTER);
    EXPECT_FALSE(ConAtEof());
    EXPECT_EQ(_getch(), KEY_ESC);
    EXPECT_TRUE(ConAtEof());
}

// Standard input on a pseudo-terminal, driven from a second thread that
// types only once the console has put the terminal into the mode it waits
// for.
class ConsolePty : public ::testing::Test {
protected:
    int fdSaved = -1, fdMaster = -1, fdSlave = -1;
    struct termios tiosBefore;
    void SetUp() override {
        ASSERT_EQ(openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr), 0);
        fdSaved = dup(0);
        dup2(fdSlave, 0);
        ConReset();
        ASSERT_EQ(tcgetattr(fdSlave, &tiosBefore), 0);
    }
    void TearDown() override {
        dup2(fdSaved, 0);
        close(fdSaved);
        close(fdMaster);
        close(fdSlave);
        ConReset();
    }
    // Types strKeys once fTest holds for the terminal's mode; records that
    // mode in *ptios.
    std::thread TypeWhen(bool (*fTest)(const struct termios &), std::string strKeys,
                         struct termios *ptios) {
        return std::thread([=] {
            auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < tEnd) {
                if (tcgetattr(fdSlave, ptios) == 0 && fTest(*ptios))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (write(fdMaster, strKeys.data(), strKeys.size()) < 0)
                return;
        });
    }
    std::string Screen() {
        std::string str;
        char ach[256];
        struct pollfd pfd = {fdMaster, POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t cb = read(fdMaster, ach, sizeof ach);
            if (cb <= 0)
                break;
            str.append(ach, (size_t)cb);
        }
        return str;
    }
    bool SameMode(const struct termios &tios) {
        return tios.c_iflag == tiosBefore.c_iflag && tios.c_oflag == tiosBefore.c_oflag &&
               tios.c_cflag == tiosBefore.c_cflag && tios.c_lflag == tiosBefore.c_lflag &&
               memcmp(tios.c_cc, tiosBefore.c_cc, sizeof tios.c_cc) == 0;
    }
    bool ModeNow() {
        struct termios tios;
        return tcgetattr(fdSlave, &tios) == 0 && SameMode(tios);
    }
};

// Every flag of key mode, not canonical mode alone: while the line editor
// is made, the terminal passes through its settings one flag at a time.
static bool KeyMode(const struct termios &tios) {
    return !(tios.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN)) &&
           !(tios.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF)) &&
           (tios.c_lflag & ISIG);
}

// The terminal's key mode: bytes as they are typed, none echoed, the
// signal keys still on, output as it was.
static void ExpectKeyMode(const struct termios &tios, const struct termios &tiosBefore) {
    EXPECT_FALSE(tios.c_lflag & (ICANON | ECHO | ECHONL | IEXTEN));
    EXPECT_FALSE(tios.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF));
    EXPECT_TRUE(tios.c_lflag & ISIG);  // Ctrl-C still ends the program
    EXPECT_EQ(tios.c_oflag, tiosBefore.c_oflag);
    EXPECT_EQ(tios.c_cc[VINTR], tiosBefore.c_cc[VINTR]);
    EXPECT_EQ(tios.c_cc[VSUSP], tiosBefore.c_cc[VSUSP]);
    EXPECT_EQ(tios.c_cc[VMIN], 1);
    EXPECT_EQ(tios.c_cc[VTIME], 0);
}

TEST_F(ConsolePty, KeysWithoutEchoOrEnter) {
    struct termios tiosKey;
    std::thread t = TypeWhen(KeyMode, "\x1b[A\x1bOPk", &tiosKey);
    EXPECT_EQ(_getch(), 'k');
    t.join();
    ExpectKeyMode(tiosKey, tiosBefore);
    EXPECT_EQ(Screen().find('k'), std::string::npos);

    // The mode stays between keys, so keys typed ahead come as typed: CR
    // is Enter, and a lone Esc is told by its silence.
    struct termios tiosBetween;
    ASSERT_EQ(tcgetattr(fdSlave, &tiosBetween), 0);
    ExpectKeyMode(tiosBetween, tiosBefore);
    ASSERT_EQ(write(fdMaster, "\r\r\n5", 4), 4);
    EXPECT_EQ(_getch(), KEY_ENTER);
    EXPECT_EQ(_getch(), KEY_ENTER);  // CR LF typed ahead is one Enter
    EXPECT_EQ(_getch(), '5');
    t = TypeWhen(KeyMode, "\x1b", &tiosKey);
    EXPECT_EQ(_getch(), KEY_ESC);
    t.join();
    EXPECT_EQ(Screen(), "");
    EXPECT_FALSE(ConAtEof());
    ConReset();
    EXPECT_TRUE(ModeNow());
}

TEST_F(ConsolePty, AnswersAreEchoedByTheEditorInKeyMode) {
    // Handed over without echo, the answer is still shown as typed, the
    // terminal stays in key mode meanwhile, and is given back without echo.
    struct termios tios = tiosBefore;
    tios.c_lflag &= ~(tcflag_t)ECHO;
    ASSERT_EQ(tcsetattr(fdSlave, TCSANOW, &tios), 0);
    tiosBefore = tios;
    ConReset();

    struct termios tiosAnswer;
    std::thread t = TypeWhen(KeyMode, "kv-cell rest\r", &tiosAnswer);
    char ach[256] = "";
    EXPECT_EQ(ConGetWord(ach, sizeof ach), 0);
    t.join();
    EXPECT_STREQ(ach, "kv-cell");
    EXPECT_NE(Screen().find("kv-cell rest"), std::string::npos);
    ASSERT_EQ(tcgetattr(fdSlave, &tiosAnswer), 0);
    ExpectKeyMode(tiosAnswer, tiosBefore);

    // An answer and the key after it, typed ahead in one go.
    ASSERT_EQ(write(fdMaster, "512\r7", 5), 5);
    ULONG ul = 0;
    EXPECT_EQ(ConGetNumber(&ul), 0);
    EXPECT_EQ(ul, 512u);
    EXPECT_EQ(_getch(), '7');
    ConReset();
    EXPECT_TRUE(ModeNow());
}

// Typed answers with blanks and tabs around and inside the word, as "%s"
// and "%lu" take them, and words that are no answer: on a pipe and on a
// terminal alike.
struct BlankCase {
    const char *pszWhat;
    std::string strIn;  // the lines of one answer
    int rcWord;
    std::string strWord;
    int rcNumber;
    ULONG ul;  // 77 when kept
};
static const BlankCase aBlankCase[] = {
    {"blanks, tabs and empty lines first", "\r \r\t mycell\r", 0, "mycell", 1, 77},
    {"a tab ends the word", "my\tcell\r", 0, "my", 1, 77},
    {"a blank ends the word", "my cell\r", 0, "my", 1, 77},
    {"tabs around a number", "\t5\t\r", 0, "5", 0, 5},
    {"a tab inside a number", "4\t2\r", 0, "4", 0, 4},
    {"blanks and tabs, then the rest", " \t 7\t x\r", 0, "7", 0, 7},
    {"VT is no blank", "\v5\r", 1, "\v5", 1, 77},
    {"FF inside", "my\fcell\r", 1, "my\fcell", 1, 77},
    {"Esc inside",
     "my\x1b"
     "cell\r",
     1,
     "my\x1b"
     "cell",
     1, 77},
};

TEST_F(ConsolePipe, BlanksAndTabs) {
    for (const BlankCase &c : aBlankCase) {
        Feed(c.strIn + "k");
        char ach[256] = "keep";
        EXPECT_EQ(ConGetWord(ach, sizeof ach), c.rcWord) << c.pszWhat;
        EXPECT_EQ(std::string(ach), c.strWord) << c.pszWhat;
        EXPECT_EQ(_getch(), 'k') << c.pszWhat;
        Feed(c.strIn + "k");
        ULONG ul = 77;
        EXPECT_EQ(ConGetNumber(&ul), c.rcNumber) << c.pszWhat;
        EXPECT_EQ(ul, c.ul) << c.pszWhat;
        EXPECT_EQ(_getch(), 'k') << c.pszWhat;
    }
}

TEST_F(ConsolePty, BlanksAndTabs) {
    for (const BlankCase &c : aBlankCase) {
        struct termios tios;
        ConReset();
        std::thread t = TypeWhen(KeyMode, c.strIn + "k", &tios);
        char ach[256] = "keep";
        EXPECT_EQ(ConGetWord(ach, sizeof ach), c.rcWord) << c.pszWhat;
        t.join();
        EXPECT_EQ(std::string(ach), c.strWord) << c.pszWhat;
        EXPECT_EQ(_getch(), 'k') << c.pszWhat;
        ASSERT_EQ(write(fdMaster, (c.strIn + "k").data(), c.strIn.size() + 1),
                  (ssize_t)c.strIn.size() + 1);
        ULONG ul = 77;
        EXPECT_EQ(ConGetNumber(&ul), c.rcNumber) << c.pszWhat;
        EXPECT_EQ(ul, c.ul) << c.pszWhat;
        EXPECT_EQ(_getch(), 'k') << c.pszWhat;
        // Tab is whitespace on the line, never a completion: no bell.
        EXPECT_EQ(Screen().find('\a'), std::string::npos) << c.pszWhat;
    }
}

// The editor takes characters of the environment's locale, and the
// answer is exactly their bytes; a byte that is none makes no answer.
TEST_F(ConsolePty, CharactersOfTheLocale) {
    struct {
        const char *pszWhat;
        const char *pszLocale;
        std::string strIn;
        int rc;
        std::string strWord, strShown;  // strShown on the line, if not empty
                                        // (a byte that is none is shown as a code)
    } aCase[] = {
        {"Backspace erases a character whole", "C.UTF-8",
         "caf\xc3\xa9\x7f"
         "e\r",
         0, "cafe", ""},
        {"a character is echoed whole", "C.UTF-8", "caf\xc3\xa9\r", 0, "caf\xc3\xa9",
         "caf\xc3\xa9"},
        {"Left moves over it whole", "C.UTF-8", "\xc3\xa9t\x1b[D\x1b[Dl\r", 0, "l\xc3\xa9t", ""},
        {"a byte that is no character", "C.UTF-8",
         "ab\xff"
         "c\r",
         1,
         "ab\xff"
         "c",
         ""},
        {"a character cut short", "C.UTF-8", "ab\xc3 x\r", 1, "ab\xc3", ""},
        {"NUL", "C.UTF-8", std::string("a\0b\r", 4), 1, "a", ""},
        {"above 127 in the C locale", "C", "caf\xc3\xa9\r", 1, "caf\xc3\xa9", ""},
    };
    const char *pszSaved = getenv("LC_ALL");
    std::string strSaved = pszSaved ? pszSaved : "";
    for (const auto &c : aCase) {
        setenv("LC_ALL", c.pszLocale, 1);
        ConReset();
        Screen();
        struct termios tios;
        std::thread t = TypeWhen(KeyMode, c.strIn, &tios);
        char ach[256] = "keep";
        EXPECT_EQ(ConGetWord(ach, sizeof ach), c.rc) << c.pszWhat;
        t.join();
        EXPECT_EQ(std::string(ach), c.strWord) << c.pszWhat;
        std::string strScreen = Screen();
        if (!c.strShown.empty()) {
            EXPECT_NE(strScreen.find(c.strShown), std::string::npos) << c.pszWhat << strScreen;
        }
        if (c.rc == 0) {
            EXPECT_EQ(strScreen.find("\\U+"), std::string::npos) << c.pszWhat << strScreen;
        }
    }
    if (pszSaved)
        setenv("LC_ALL", strSaved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ConReset();
    // The rest of the program stays in the C locale.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(MB_CUR_MAX, 1u);
}

// A signal the program already handles (a fuzzer's timer) stays with its
// handler and runs no cleanup; one with its default action runs the
// cleanup and still ends the program.
static int gfdSignalLog = -1;
static void LogHandled(int) {
    (void)!write(gfdSignalLog, "H", 1);
}
static void LogCleanup(void) {
    (void)!write(gfdSignalLog, "C", 1);
}

TEST(ConsoleSignals, HandledSignalsStayWithTheirHandler) {
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(afd[0]);
        gfdSignalLog = afd[1];
        signal(SIGUSR1, LogHandled);
        ConSetCleanup(LogCleanup);
        raise(SIGUSR1);
        raise(SIGTERM);
        _exit(0);
    }
    close(afd[1]);
    int iStatus = 0;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    char ach[8] = {0};
    ssize_t n = read(afd[0], ach, sizeof ach - 1);
    close(afd[0]);
    EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGTERM) << iStatus;
    EXPECT_EQ(std::string(ach, n > 0 ? (size_t)n : 0), "HC");
}
