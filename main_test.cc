// The command line: the options, the operands it refuses, and the session
// it runs without either.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

struct ArgsRun {
    int iStatus;
    std::string strOut;
    std::string strErr;
};

std::string ReadFd(int fd) {
    std::string str;
    char ach[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, ach, sizeof ach)) > 0)
        str.append(ach, (size_t)n);
    close(fd);
    return str;
}

int MkTempFd(void) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strName = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvmain.XXXXXX";
    int fd = mkstemp(&strName[0]);
    if (fd < 0)
        abort();
    unlink(strName.c_str());
    return fd;
}

// Runs the installer with the arguments and empty standard input, its two
// output streams kept apart; pszOut names a file for standard output,
// pszProgram another path to the program (a link).
ArgsRun RunArgs(const std::string &strMachine, const std::vector<std::string> &vArgs,
                const char *pszOut = nullptr, const char *pszProgram = nullptr) {
    if (!pszProgram)
        pszProgram = InstallerPath();
    int fdOut = pszOut ? open(pszOut, O_WRONLY) : MkTempFd();
    int fdErr = MkTempFd();
    if (fdOut < 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open("/dev/null", O_RDONLY);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        std::vector<char *> vArgv = {const_cast<char *>(pszProgram)};
        for (const std::string &s : vArgs)
            vArgv.push_back(const_cast<char *>(s.c_str()));
        vArgv.push_back(nullptr);
        execv(pszProgram, vArgv.data());
        _exit(127);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    ArgsRun run;
    run.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    if (pszOut)
        close(fdOut);
    else
        run.strOut = ReadFd(fdOut);
    run.strErr = ReadFd(fdErr);
    return run;
}

std::string Refusal(const std::string &strMessage) {
    return "kelvane-install: " + strMessage +
           "\nTry 'kelvane-install --help' for more information.\n";
}

// The version, then the copyright and licence lines, as GNU tools give them.
const std::string kVersion = std::string("kelvane-install ") + KV_VERSION + "\nCopyright (C) " +
                             KV_YEAR +
                             " the authors of the Kelvane installer.\n"
                             "License MIT: <https://opensource.org/licenses/MIT>.\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n";
const char kMainMenu[] = "Kelvane Install/Config Options:";

}  // namespace

// Each option and refusal: its exact streams and status. None of them
// loads the machine, which here has a machine.conf that would stop a run.
TEST(CommandLine, OptionsAndRefusals) {
    std::string strMachine = MkTestMachine("C", "no such key = 1\n");
    struct Case {
        std::vector<std::string> vArgs;
        std::string strOut;  // "Usage: ..." is a prefix
        std::string strErr;
        int iStatus;
    };
    const Case aCases[] = {
        {{"--help"}, "Usage: kelvane-install [OPTION]... [ACTION]...\n", "", 0},
        {{"--he"}, "Usage: kelvane-install [OPTION]... [ACTION]...\n", "", 0},
        {{"--version"}, kVersion, "", 0},
        {{"--vers"}, kVersion, "", 0},
        {{"--version", "extra"}, kVersion, "", 0},
        {{"--bogus"}, "", Refusal("unrecognized option '--bogus'"), 2},
        {{"--bogus=1"}, "", Refusal("unrecognized option '--bogus=1'"), 2},
        {{"-x"}, "", Refusal("invalid option -- 'x'"), 2},
        {{"-"}, "", Refusal("extra operand '-'"), 2},
        {{"--help=yes"}, "", Refusal("option '--help' doesn't allow an argument"), 2},
        {{"--version=2"}, "", Refusal("option '--version' doesn't allow an argument"), 2},
        {{"instal"}, "", Refusal("extra operand 'instal'"), 2},
        {{"install", "configure", "bogus"}, "", Refusal("extra operand 'bogus'"), 2},
        {{"install", "--bogus"}, "", Refusal("unrecognized option '--bogus'"), 2},
        {{"--", "--help"}, "", Refusal("extra operand '--help'"), 2},
    };
    for (const Case &c : aCases) {
        std::string strArgs;
        for (const std::string &s : c.vArgs)
            strArgs += " " + s;
        SCOPED_TRACE("kelvane-install" + strArgs);
        ArgsRun run = RunArgs(strMachine, c.vArgs);
        EXPECT_EQ(run.iStatus, c.iStatus);
        EXPECT_EQ(run.strErr, c.strErr);
        if (c.strOut.rfind("Usage:", 0) == 0)
            EXPECT_EQ(run.strOut.rfind(c.strOut, 0), 0u) << run.strOut;
        else
            EXPECT_EQ(run.strOut, c.strOut);
    }
}

// The help names every option, every variable the program reads, and the
// manual.
TEST(CommandLine, HelpNamesWhatItShould) {
    ArgsRun run = RunArgs(MkTestMachine("C"), {"--help"});
    ASSERT_EQ(run.iStatus, 0);
    for (const char *psz : {"--help ", "--version ", "--dry-run ", "VYR_MACHINE ", "DCELOCAL ",
                            "RPC_SUPPORTED_PROTSEQS ", "HOSTNAME ", "LANG ", "PATH ", "Esc"})
        EXPECT_NE(run.strOut.find(psz), std::string::npos) << psz;
    const std::string strEnd = "\nFull documentation: man kelvane-install\n";
    ASSERT_GT(run.strOut.size(), strEnd.size());
    EXPECT_EQ(run.strOut.substr(run.strOut.size() - strEnd.size()), strEnd);
    EXPECT_EQ(run.strOut.find(kMainMenu), std::string::npos);

    // Each action it lists is one an operand may name, and all are listed.
    size_t iActions = run.strOut.find("\nActions given as operands");
    size_t iOptions = run.strOut.find("\nOptions:\n");
    ASSERT_LT(iActions, iOptions);
    std::string strListed;
    for (const std::string &strLine :
         SplitLines(run.strOut.substr(iActions, iOptions - iActions))) {
        if (strLine.rfind("  ", 0) != 0)
            continue;
        std::string strName = strLine.substr(2, strLine.find(' ', 2) - 2);
        strListed += " " + strName;
        ArgsRun runAction = RunArgs(MkTestMachine("C"), {"--print-answers", strName});
        EXPECT_EQ(runAction.iStatus, 0) << strName << runAction.strErr;
        EXPECT_NE(runAction.strOut.find("\nactions = " + strName + "\n"), std::string::npos);
    }
    EXPECT_EQ(strListed, " install configure start-rpcd start-cdslited remove unconfigure");
}

// Output that cannot be written is an error, not a silent success; it is
// named once, at the end, and an unattended session's actions still run.
TEST(CommandLine, WriteErrorFails) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string strMachine = MkTestMachine("C E");
    WriteHostFile(strMachine + "/E/KIT/base", "");
    ASSERT_EQ(
        0, MkHostPackage(strMachine + "/E/KIT/base", {{"opt/dcelocal/bin/rpcd", "rpcd\n", 0555}}));
    std::string strAnswers = strMachine + "/answers";
    WriteHostFile(strAnswers, "source = E:\\KIT\nactions = install\n");
    const std::vector<std::string> aArgs[] = {
        {"--help"},
        {"--version"},
        {"--print-answers"},
        {"--answers", strAnswers, "--print-answers"},
        {"--answers", strAnswers},
    };
    for (const std::vector<std::string> &vArgs : aArgs) {
        SCOPED_TRACE(vArgs.back());
        ArgsRun run = RunArgs(strMachine, vArgs, "/dev/full");
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strErr, "kelvane-install: write error: No space left on device\n");
    }
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));
}

// A closed pipe ends the program by SIGPIPE, as it ends cat; where SIGPIPE
// is ignored, the write error is named and the status is 1.
TEST(CommandLine, ClosedPipe) {
    std::string strMachine = MkTestMachine("C");
    for (bool fIgnore : {false, true}) {
        SCOPED_TRACE(fIgnore ? "SIGPIPE ignored" : "SIGPIPE default");
        int afd[2];
        ASSERT_EQ(pipe(afd), 0);
        close(afd[0]);
        std::string strPipe = "/proc/self/fd/" + std::to_string(afd[1]);
        struct sigaction sa = {}, saOld;
        sa.sa_handler = fIgnore ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &sa, &saOld);
        ArgsRun run = RunArgs(strMachine, {"--print-answers"}, strPipe.c_str());
        sigaction(SIGPIPE, &saOld, nullptr);
        close(afd[1]);
        if (fIgnore) {
            EXPECT_EQ(run.iStatus, 1);
            EXPECT_EQ(run.strErr, "kelvane-install: write error: Broken pipe\n");
        } else {
            EXPECT_EQ(run.iStatus, 128 + SIGPIPE);
            EXPECT_EQ(run.strErr, "");
        }
    }
}

// Every message of the program's own on standard error begins with its
// name, also when it runs as E:\KIT\INSTALL; only the line that points to
// --help follows a refusal of the command line, and a Vyr command names
// itself.
TEST(CommandLine, EveryMessageNamesTheProgram) {
    std::string strMachine = MkTestMachine("C E");
    std::string strKit = strMachine + "/E/KIT";
    WriteHostFile(strKit + "/answers", "actions = start-rpcd\ncellname = \"x\ny = 1\n");
    WriteHostFile(strKit + "/failing", "actions = start-rpcd\n");
    ASSERT_EQ(symlink(InstallerPath(), (strKit + "/INSTALL").c_str()), 0);
    std::string strFile = MkTestMachine("") + "/file";
    WriteHostFile(strFile, "");
    std::string strBadConf = MkTestMachine("C", "colour = red\n");
    std::string strDirConf = MkTestMachine("C");
    ASSERT_EQ(unlink((strDirConf + "/machine.conf").c_str()), 0);
    ASSERT_EQ(mkdir((strDirConf + "/machine.conf").c_str(), 0755), 0);
    struct {
        std::string strMachine;
        std::vector<std::string> vArgs;
        int iStatus;
        const char *pszWhat;  // in the message
    } aCase[] = {
        {strMachine, {"--bogus"}, 2, "unrecognized option"},
        {strMachine + "/gone", {}, 2, "there is no machine directory"},
        {strFile, {}, 2, " is not a directory"},
        {strBadConf, {}, 2, "machine.conf:3: unknown key"},
        {strDirConf, {}, 2, "machine.conf: Is a directory"},
        {strMachine, {"--answers", strKit + "/missing"}, 2, "No such file or directory"},
        {strMachine, {"--answers", strKit + "/answers"}, 2, "answers:2: cellname: no closing"},
        {strMachine, {"--answers", strKit + "/failing"}, 1, "start-rpcd failed"},
    };
    for (const auto &c : aCase) {
        for (const char *pszProgram : {InstallerPath(), (const char *)nullptr}) {
            std::string strInstall = strKit + "/INSTALL";
            SCOPED_TRACE(std::string(c.pszWhat) + (pszProgram ? "" : " as INSTALL"));
            ArgsRun run = RunArgs(c.strMachine, c.vArgs, nullptr,
                                  pszProgram ? pszProgram : strInstall.c_str());
            EXPECT_EQ(run.iStatus, c.iStatus);
            EXPECT_NE(run.strErr.find(c.pszWhat), std::string::npos) << run.strErr;
            std::vector<std::string> vLines = SplitLines(run.strErr);
            EXPECT_FALSE(vLines.empty());
            for (const std::string &strLine : vLines) {
                // The Vyr command's own message keeps the command's name.
                if (strLine != "Try 'kelvane-install --help' for more information." &&
                    strLine.rfind("START: ", 0) != 0) {
                    EXPECT_EQ(strLine.rfind("kelvane-install: ", 0), 0u) << strLine;
                }
            }
        }
    }
}

// Without arguments (or with only "--") the session runs as it always has:
// the main menu, Esc at the end of input, status 0; a bad machine still
// stops it with 2.
TEST(CommandLine, NoArgumentRunsTheSession) {
    std::string strMachine = MkTestMachine("C");
    for (const std::vector<std::string> &vArgs :
         {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
        ArgsRun run = RunArgs(strMachine, vArgs);
        EXPECT_EQ(run.iStatus, 0);
        EXPECT_EQ(run.strErr, "");
        EXPECT_NE(run.strOut.find(kMainMenu), std::string::npos) << run.strOut;
    }
    ArgsRun run = RunArgs(MkTestMachine("C", "no such key = 1\n"), {});
    EXPECT_EQ(run.iStatus, 2);
    EXPECT_NE(run.strErr.find("machine.conf:"), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strOut, "");
}

// A dry run is unattended even with nothing to run: no menu, no key read.
TEST(CommandLine, DryRunAloneRunsNothing) {
    ArgsRun run = RunArgs(MkTestMachine("C"), {"--dry-run"});
    if (run.iStatus == 2 && run.strErr.find("cannot keep the machine apart") != std::string::npos)
        GTEST_SKIP() << "this host refuses private mount namespaces";
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(run.strErr, "");
}
