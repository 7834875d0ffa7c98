// The installer on a pseudo-terminal: keys are taken without Enter and
// without echo, key sequences do not leave the menu, a typed answer is
// edited on its line, and the terminal is given back as it was, at the
// end and on every signal that ends the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/harness.h"

class InstallerPty : public ::testing::Test {
protected:
    std::string strMachine;
    int fdMaster = -1, fdSlave = -1;
    pid_t pid = -1;
    int iStatus = 0;
    bool fExited = false;
    std::string strOut;
    struct termios tiosBefore;
    bool fWatchMode = false;  // Pump notes any moment out of key mode
    bool fLeftKeyMode = false;
    std::string strTypedFirst;  // typed by Start before the program runs

    void SetUp() override {
        strMachine = MkTestMachine("C");
    }

    void TearDown() override {
        Stop();
    }

    // Starts the installer (or the program and arguments vArgv) on a fresh
    // terminal, in a clean environment with each "NAME=value" of vEnv, in
    // pszCwd when given, with standard output to the host file strOutFile
    // when given.
    void Start(const std::vector<std::string> &vEnv = {},
               const std::vector<std::string> &vArgv = {}, const char *pszCwd = nullptr,
               const std::string &strOutFile = "") {
        Stop();
        strOut.clear();
        fExited = false;
        ASSERT_EQ(openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(fdSlave, &tiosBefore), 0);
        ASSERT_EQ(write(fdMaster, strTypedFirst.data(), strTypedFirst.size()),
                  (ssize_t)strTypedFirst.size());
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fdMaster);
            if (login_tty(fdSlave) != 0)
                _exit(126);
            // Signals must reach the installer whatever our runner ignores
            // or blocks, and a signal that dumps core leaves no file.
            for (int iSig = 1; iSig < NSIG; iSig++)
                signal(iSig, SIG_DFL);
            sigset_t set;
            sigemptyset(&set);
            sigprocmask(SIG_SETMASK, &set, nullptr);
            struct rlimit rl = {0, 0};
            setrlimit(RLIMIT_CORE, &rl);
            clearenv();
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("VYR_MACHINE", strMachine.c_str(), 1);
            for (const std::string &s : vEnv) {
                size_t eq = s.find('=');
                setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
            }
            if (pszCwd && chdir(pszCwd) != 0)
                _exit(126);
            if (!strOutFile.empty()) {
                int fd = open(strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, 1) < 0)
                    _exit(126);
                close(fd);
            }
            std::vector<char *> vpsz;
            std::vector<std::string> vArgs = vArgv;
            if (vArgs.empty())
                vArgs.push_back(InstallerPath());
            for (std::string &str : vArgs)
                vpsz.push_back(&str[0]);
            vpsz.push_back(nullptr);
            execv(vpsz[0], vpsz.data());
            _exit(127);
        }
    }

    void Stop() {
        if (pid > 0 && !fExited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (fdMaster >= 0)
            close(fdMaster);
        if (fdSlave >= 0)
            close(fdSlave);
        fdMaster = fdSlave = -1;
    }

    // Collects the installer's output until fDone holds; false when it
    // does not within a generous bound (a hung installer).
    bool Pump(const std::function<bool()> &fDone) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            struct pollfd pfd = {fdMaster, POLLIN, 0};
            while (poll(&pfd, 1, 5) > 0) {
                char ach[1024];
                ssize_t cb = read(fdMaster, ach, sizeof ach);
                if (cb <= 0)
                    break;
                strOut.append(ach, (size_t)cb);
            }
            if (fWatchMode && !InKeyMode())
                fLeftKeyMode = true;
            if (!fExited && waitpid(pid, &iStatus, WNOHANG) == pid)
                fExited = true;
            if (fDone())
                return true;
            if (std::chrono::steady_clock::now() > tEnd)
                return false;
        }
    }

    bool InKeyMode() {
        struct termios tios;
        return tcgetattr(fdSlave, &tios) == 0 && !(tios.c_lflag & ICANON);
    }

    // strText is on the screen after offFrom and the installer waits in a
    // mode without line buffering (a key, or the line editor).
    void WaitFor(const std::string &strText, size_t offFrom = 0) {
        ASSERT_TRUE(Pump([&] {
            return fExited || (strOut.find(strText, offFrom) != std::string::npos && InKeyMode());
        })) << strOut;
        ASSERT_FALSE(fExited) << strOut;
    }

    // The main screen is shown and the installer waits for a key.
    void WaitForMainMenu() {
        WaitFor("<ESC> to exit");
    }

    void WaitForExit() {
        ASSERT_TRUE(Pump([&] { return fExited; })) << strOut;
    }

    void Type(const std::string &str) {
        ASSERT_EQ(write(fdMaster, str.data(), str.size()), (ssize_t)str.size());
    }

    bool SameMode() {
        struct termios tios;
        return tcgetattr(fdSlave, &tios) == 0 && tios.c_iflag == tiosBefore.c_iflag &&
               tios.c_oflag == tiosBefore.c_oflag && tios.c_cflag == tiosBefore.c_cflag &&
               tios.c_lflag == tiosBefore.c_lflag &&
               memcmp(tios.c_cc, tiosBefore.c_cc, sizeof tios.c_cc) == 0;
    }

    // Bytes typed but never read by the installer.
    int Unread() {
        struct termios tios;
        tcgetattr(fdSlave, &tios);
        tios.c_lflag &= ~(tcflag_t)ICANON;  // count partial lines too
        tcsetattr(fdSlave, TCSANOW, &tios);
        int cb = -1;
        ioctl(fdSlave, FIONREAD, &cb);
        return cb;
    }
};

// The line a terminal shows after the output str, for the controls a line
// editor sends to a vt100: each character where the cursor is, CR, BS,
// and the CSI moves and erasures. Ends at the first line feed.
static std::string LineOnScreen(const std::string &str) {
    std::string strLine;
    size_t iCol = 0;
    for (size_t i = 0; i < str.size() && str[i] != '\n'; i++) {
        char ch = str[i];
        if (ch == '\r') {
            iCol = 0;
        } else if (ch == '\b') {
            iCol = iCol > 0 ? iCol - 1 : 0;
        } else if (ch == '\x1b' && i + 1 < str.size() && str[i + 1] == '[') {
            size_t iEnd = str.find_first_not_of("0123456789;?", i + 2);
            if (iEnd == std::string::npos)
                break;
            size_t n = iEnd > i + 2 ? (size_t)atoi(str.c_str() + i + 2) : 1;
            switch (str[iEnd]) {
                case 'C':
                    iCol += n;
                    break;
                case 'D':
                    iCol = iCol > n ? iCol - n : 0;
                    break;
                case 'G':
                    iCol = n - 1;
                    break;
                case 'K':
                    if (strLine.size() > iCol)
                        strLine.resize(iCol);
                    break;
                case 'P':
                    if (iCol < strLine.size())
                        strLine.erase(iCol, n);
                    break;
                case '@':
                    if (iCol < strLine.size())
                        strLine.insert(iCol, n, ' ');
                    break;
            }
            i = iEnd;
        } else if ((unsigned char)ch >= 0x20) {
            if (strLine.size() <= iCol)
                strLine.resize(iCol + 1, ' ');
            strLine[iCol++] = ch;
        }
    }
    while (!strLine.empty() && strLine.back() == ' ')
        strLine.pop_back();
    return strLine;
}

TEST_F(InstallerPty, KeysWithoutEnter) {
    Start();
    WaitForMainMenu();
    size_t offMenu = strOut.size();

    // Cursor and function keys, LF and an unknown key: the menu stays.
    Type("\x1b[A\x1bOP\n\x1b[15~x");
    ASSERT_TRUE(Pump([&] {
        int cb = -1;
        return fExited || (ioctl(fdSlave, FIONREAD, &cb) == 0 && cb == 0 && InKeyMode());
    }));
    EXPECT_FALSE(fExited) << strOut;
    EXPECT_EQ(strOut.find('x', offMenu), std::string::npos) << "key echoed";
    EXPECT_EQ(strOut.find("Kelvane", offMenu), std::string::npos) << "screen printed again";

    // Esc alone, without Enter, ends the installer.
    Type("\x1b");
    WaitForExit();
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    EXPECT_TRUE(SameMode());
    EXPECT_EQ(Unread(), 0);
}

// A cell name typed with slips and put right with the editing keys: the
// word on the screen is the word in the cell file.
TEST_F(InstallerPty, EditedAnswerIsTheWordOnTheScreen) {
    std::string strTree = strMachine + "/C/opt/dcelocal/";
    for (const char *pszDir : {"bin", "etc", "var/rpc", "var/dir/cds/lite"})
        WriteHostFile(strTree + pszDir + "/.keep", "");
    WriteHostFile(strMachine + "/C/CONFIG.SYS", "SET PATH=C:\\VURT\r\n");
    Start({"TERM=vt100", "RPC_SUPPORTED_PROTSEQS=ncacn_unix_stream"});
    WaitForMainMenu();
    Type("21");
    const std::string strAsked = "For example 'mycell'\r\n";
    WaitFor(strAsked);
    size_t offLine = strOut.find(strAsked) + strAsked.size();
    // Ctrl-U drops "junk"; Home, Delete, End, Backspace and Left mend the
    // rest; Up and F5 change nothing.
    Type("junk\x15xycel\x1b[H\x1b[3~m\x1b[Fz\x7f\x1b[Dl\x1b[A\x1b[15~\r");
    WaitFor("Cellname..................: mycell\r\n", offLine);
    EXPECT_EQ(LineOnScreen(strOut.substr(offLine)), "mycell");

    Type("2node7\r");
    WaitFor("Local Hostname............: node7\r\n", offLine);
    size_t offRun = strOut.size();
    Type("\r");
    WaitFor("<ESC> to exit", offRun);
    EXPECT_EQ(ReadHostFile(strTree + "dce_cf.db"),
              "cellname /.../mycell\r\nhostname hosts/node7\r\n");
    Type("\x1b");
    WaitForExit();
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus << strOut;
    EXPECT_TRUE(SameMode());
    EXPECT_EQ(Unread(), 0);
}

// A sample machine that depends on no host interface.
static std::string MkKitMachine(void) {
    std::string str = MkSampleMachine();
    if (!str.empty())
        WriteHostFile(str + "/machine.conf", ReadHostFile(str + "/machine.conf") + "lan0 = none\n");
    return str;
}

// Keys typed ahead at any moment are the bytes a pipe would give: a whole
// install-then-configure session typed before the first screen, and a
// configuration pasted at the cell-name prompt, make the files of a pipe;
// nothing typed ahead is echoed before a prompt reads it.
TEST_F(InstallerPty, KeysTypedAheadAreTheKeysOfAPipe) {
    const std::string strPaste = "mycell\r2node7\r31.2.3.4\r60\r\r";
    const std::string strKeys = "1\r21" + strPaste + "\x1b";
    std::string strPipe = MkKitMachine();
    ASSERT_FALSE(strPipe.empty());
    InstallerRun run = RunInstaller(strPipe, strKeys, {}, (strPipe + "/E/KIT/INSTALL").c_str(),
                                    (strPipe + "/E/KIT").c_str());
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    std::map<std::string, std::string> mapPipe = HostTreeFiles(strPipe + "/C");
    ASSERT_EQ(mapPipe["opt/dcelocal/dce_cf.db"],
              "644 cellname /.../mycell\r\nhostname hosts/node7\r\n")
        << run.strOut;

    strMachine = MkKitMachine();
    Start({}, {strMachine + "/E/KIT/INSTALL"}, (strMachine + "/E/KIT").c_str());
    ASSERT_TRUE(Pump([&] { return fExited || InKeyMode(); })) << strOut;
    Type(strKeys);
    WaitForExit();
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus << strOut;
    EXPECT_EQ(HostTreeFiles(strMachine + "/C"), mapPipe) << strOut;
    EXPECT_NE(strOut.find("<ESC> to exit\r\n\r\n\r\n\r\nKelvane Install Options"),
              std::string::npos)
        << "a menu key echoed:\n"
        << strOut;
    EXPECT_GT(strOut.find("mycell"), strOut.find("What is the cellname?")) << strOut;
    EXPECT_TRUE(SameMode());
    EXPECT_EQ(Unread(), 0);

    strMachine = MkKitMachine();
    Start({}, {strMachine + "/E/KIT/INSTALL"}, (strMachine + "/E/KIT").c_str());
    WaitForMainMenu();
    fWatchMode = true;  // through the install, the prompt and the configuration
    size_t off = strOut.size();
    Type("1\r");
    WaitFor("<ESC> to exit", off);
    Type("21");
    WaitFor("For example 'mycell'\r\n");
    off = strOut.size();
    Type(strPaste);
    WaitFor("<ESC> to exit", off);
    fWatchMode = false;
    EXPECT_FALSE(fLeftKeyMode) << "the terminal left key mode between two reads";
    Type("\x1b");
    WaitForExit();
    EXPECT_EQ(HostTreeFiles(strMachine + "/C"), mapPipe) << strOut;
}

// Keys typed before the installer runs come in under the shell's mode of
// the terminal, which turns Enter into a line feed: Enter is still Enter.
TEST_F(InstallerPty, EnterTypedBeforeTheStartIsEnter) {
    strMachine = MkKitMachine();
    ASSERT_FALSE(strMachine.empty());
    strTypedFirst = "1\r\x1b\x1b";
    Start({}, {strMachine + "/E/KIT/INSTALL"}, (strMachine + "/E/KIT").c_str());
    WaitForExit();
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus << strOut;
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd")) << strOut;
    EXPECT_TRUE(SameMode());
}

// Under a UTF-8 locale the editor takes characters: "é" is echoed whole,
// one Backspace erases it whole, and the answer is the bytes typed.
TEST_F(InstallerPty, AnswersInTheCharactersOfTheLocale) {
    Start({"TERM=vt100", "LANG=C.UTF-8"});
    WaitForMainMenu();
    Type("21");
    const std::string strAsked = "For example 'mycell'\r\n";
    WaitFor(strAsked);
    size_t offLine = strOut.find(strAsked) + strAsked.size();
    Type("caf\xc3\xa9");
    WaitFor("caf\xc3\xa9", offLine);
    Type(
        "\x7f"
        "e\r");
    WaitFor("Cellname..................: cafe\r\n", offLine);
    EXPECT_EQ(strOut.find("\\U+", offLine), std::string::npos) << strOut.substr(offLine);
    size_t off = strOut.size();
    Type("1caf\xc3\xa9\r");
    WaitFor("Cellname..................: caf\xc3\xa9\r\n", off);
    Type("\x1b\x1b");
    WaitForExit();
    EXPECT_TRUE(SameMode());
}

// Standard input a terminal, standard output a file: the answer is still
// edited and echoed on the terminal, the screens go to the file, and a
// signal adds nothing to it.
TEST_F(InstallerPty, EditingWhenOutputGoesToAFile) {
    std::string strFile = strMachine + "/screens.out";
    Start({"TERM=vt100"}, {}, nullptr, strFile);
    auto WaitInFile = [&](const std::string &strText) {
        ASSERT_TRUE(Pump([&] {
            return fExited ||
                   (ReadHostFile(strFile).find(strText) != std::string::npos && InKeyMode());
        })) << ReadHostFile(strFile);
        ASSERT_FALSE(fExited) << ReadHostFile(strFile);
    };
    WaitInFile("<ESC> to exit\n");
    Type("21");
    WaitInFile("For example 'mycell'\n");
    // "ycell", Home, "m", End, Left, Left, Backspace, "e".
    Type(
        "ycell\x1b[Hm\x1b[F\x1b[D\x1b[D\x7f"
        "e\r");
    WaitInFile("Cellname..................: mycell\n");
    EXPECT_EQ(LineOnScreen(strOut), "mycell");
    EXPECT_EQ(strOut.find("Kelvane"), std::string::npos) << "a screen on the terminal";

    Type("1my");
    ASSERT_TRUE(
        Pump([&] { return strOut.find("my", strOut.find("mycell") + 6) != std::string::npos; }));
    std::string strBefore = ReadHostFile(strFile);
    kill(pid, SIGTERM);
    WaitForExit();
    EXPECT_EQ(ReadHostFile(strFile), strBefore);
    EXPECT_TRUE(SameMode());
}

// Ctrl-Z, then fg from a shell: the screen waiting for input, a menu's or a
// prompt's with the answer typed so far, is shown again.
TEST_F(InstallerPty, StopAndContinue) {
    Start({"TERM=vt100", "PS1=kv$ "}, {"/bin/bash", "--norc", "--noprofile", "-i"});
    auto WaitForShell = [&](size_t off) {
        ASSERT_TRUE(Pump([&] { return fExited || strOut.find("kv$ ", off) != std::string::npos; }))
            << strOut;
    };
    WaitForShell(0);
    Type(std::string(InstallerPath()) + "\r");
    WaitForMainMenu();
    size_t off = strOut.size();
    Type("\x1a");
    WaitForShell(off);
    off = strOut.size();
    Type("fg\r");
    WaitFor("<ESC> to exit", off);

    Type("21my");
    WaitFor("For example 'mycell'\r\nmy");
    off = strOut.size();
    Type("\x1a");
    WaitForShell(off);
    off = strOut.size();
    Type("fg\r");
    const std::string strAsked = "What is the cellname?\r\nFor example 'mycell'\r\n";
    ASSERT_TRUE(Pump([&] {
        size_t offAsked = strOut.find(strAsked, off);
        return offAsked != std::string::npos &&
               LineOnScreen(strOut.substr(offAsked + strAsked.size())) == "my";
    })) << strOut.substr(off);
    Type("cell\r");
    WaitFor("Cellname..................: mycell\r\n", off);
    off = strOut.size();
    Type("\x1b\x1b");
    WaitForShell(off);
    Type("exit\r");
    WaitForExit();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN_BUILD 1
#endif

// Under AddressSanitizer its own handler reports the fault signals, so the
// program leaves them to it.
static bool SanitizerOwns(int iSig) {
#ifdef KV_ASAN_BUILD
    return iSig == SIGSEGV || iSig == SIGBUS || iSig == SIGFPE;
#else
    (void)iSig;
    return false;
#endif
}

// Every signal whose default action ends the program gives the terminal
// back first, and the program still dies of it: in key mode, and on the
// edited line.
TEST_F(InstallerPty, SignalsGiveTheTerminalBack) {
    // Ctrl-C is typed, as a user would; the others come from outside.
    // The screen ends with strEnd: a line end after an answer begun, none
    // after a screen that ends its line.
    auto SignalAndCheck = [this](int iSig, const std::string &strEnd) {
        if (iSig == SIGINT)
            Type("\x03");
        else
            kill(pid, iSig);
        WaitForExit();
        EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == iSig) << iStatus;
        EXPECT_TRUE(SameMode());
        ASSERT_GE(strOut.size(), strEnd.size());
        EXPECT_EQ(strOut.substr(strOut.size() - strEnd.size()), strEnd);
    };
    const int aiSig[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGABRT, SIGUSR1,  SIGUSR2,
                         SIGALRM, SIGXCPU, SIGSEGV, SIGBUS,  SIGPIPE, SIGXFSZ,  SIGVTALRM,
                         SIGPROF, SIGSYS,  SIGFPE,  SIGILL,  SIGTRAP, SIGRTMIN, SIGRTMAX};
    for (int iSig : aiSig) {
        if (SanitizerOwns(iSig))
            continue;
        SCOPED_TRACE(strsignal(iSig));
        Start();
        WaitForMainMenu();
        SignalAndCheck(iSig, "\n<ESC> to exit\r\n");
    }
    for (int iSig : {SIGINT, SIGTERM, SIGSEGV}) {
        if (SanitizerOwns(iSig))
            continue;
        SCOPED_TRACE(std::string(strsignal(iSig)) + " at a prompt");
        Start({"TERM=vt100"});
        WaitForMainMenu();
        Type("21my");
        WaitFor("For example 'mycell'\r\nmy");
        SignalAndCheck(iSig, "my\r\n");
    }
}
