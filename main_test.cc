// The command line: the options, the operands it refuses, and the session
// it runs without either.
#include <fcntl.h>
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
// output streams kept apart; pszOut names a file for standard output.
ArgsRun RunArgs(const std::string &strMachine, const std::vector<std::string> &vArgs,
                const char *pszOut = nullptr) {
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
        std::vector<char *> vArgv = {const_cast<char *>(InstallerPath())};
        for (const std::string &s : vArgs)
            vArgv.push_back(const_cast<char *>(s.c_str()));
        vArgv.push_back(nullptr);
        execv(InstallerPath(), vArgv.data());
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

const std::string kVersion = std::string("kelvane-install ") + KV_VERSION + "\n";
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

// Output that cannot be written is an error, not a silent success.
TEST(CommandLine, WriteErrorFails) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string strMachine = MkTestMachine("C");
    for (const char *pszOption : {"--help", "--version"}) {
        SCOPED_TRACE(pszOption);
        ArgsRun run = RunArgs(strMachine, {pszOption}, "/dev/full");
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strErr, "kelvane-install: write error: No space left on device\n");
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
