// The dry run, through the real installer: the machine stays as it was,
// times and attributes included, and what it shows is what the real run
// then does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "configsys/configsys_testing.h"
#include "configsys/diff.h"
#include "testing/harness.h"

namespace {

const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
const char *const kConfigure =
    "source = E:\\KIT\ncellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\n";

// The sample machine without a host interface, with machine.conf lines
// added (a later line wins).
std::string MkPreviewMachine(const std::string &strConf = "") {
    std::string strMachine = MkSampleMachine();
    EXPECT_NE(strMachine, "");
    WriteHostFile(strMachine + "/machine.conf",
                  ReadHostFile(strMachine + "/machine.conf") + "lan0 = none\n" + strConf);
    return strMachine;
}

std::string MkAnswers(const std::string &strText) {
    std::string strFile = MkTestMachine("") + "/answers";
    WriteHostFile(strFile, strText);
    return strFile;
}

InstallerRun RunWith(const std::string &strMachine, const std::vector<std::string> &vArgs,
                     const std::vector<std::string> &vEnv = kTcpOnly) {
    return RunInstaller(strMachine, "", vEnv, nullptr, nullptr, vArgs);
}

// What a host that refuses private mount namespaces says to a dry run.
bool Refused(const InstallerRun &run) {
    return run.iStatus == 2 &&
           run.strOut.find("--dry-run: cannot keep the machine apart") != std::string::npos;
}

// The diff of one file in a preview: from its "--- " line to the next.
std::string DiffOf(const std::string &strOut, const std::string &strVyr) {
    size_t i = strOut.find("--- " + strVyr + "\n");
    if (i == std::string::npos)
        return "";
    size_t j = strOut.find("\n--- ", i + 1);
    return strOut.substr(i, j == std::string::npos ? std::string::npos : j + 1 - i);
}

// Over the generator of the plan's differential tests: install and
// configure previewed leave every entry of the machine as it was, and the
// CONFIG.SYS diff shown is the one the real run then makes.
TEST(DryRun, ChangesNothingAndShowsWhatTheRunMakes) {
    std::mt19937 rng(20261226);
    for (int iFile = 0; iFile < 6; iFile++) {
        SCOPED_TRACE(iFile);
        GenFile gen = MkRandomConfigSys(rng);
        std::string strMachine = MkPreviewMachine();
        WriteHostFile(strMachine + "/C/CONFIG.SYS", gen.strText);
        std::string strAnswers =
            MkAnswers(std::string(kConfigure) + (iFile % 2 ? "hpfs-tools = yes\n" : ""));
        std::map<std::string, std::string> mapBefore = HostTreeStats(strMachine);

        InstallerRun run =
            RunWith(strMachine, {"--dry-run", "--answers", strAnswers, "install", "configure"});
        if (Refused(run))
            GTEST_SKIP() << run.strOut;
        ASSERT_EQ(run.iStatus, 0) << run.strOut;
        EXPECT_EQ(HostTreeStats(strMachine), mapBefore);
        EXPECT_EQ(run.strOut.rfind("install:\n  make directory C:\\opt\n", 0), 0u) << run.strOut;
        EXPECT_NE(run.strOut.find("\n  unpack E:\\KIT\\base onto C: ("), std::string::npos);
        EXPECT_NE(run.strOut.find("\nconfigure:\n"), std::string::npos);
        EXPECT_NE(run.strOut.find("\n  create C:\\opt\\dcelocal\\dce_cf.db\n"), std::string::npos);
        EXPECT_EQ(run.strOut.find("Kelvane setup has been completed"), std::string::npos);
        std::string strShown = DiffOf(run.strOut, "C:\\config.sys");
        // CONFIG.SYS is the first of the diffs.
        EXPECT_EQ(run.strOut.find("\n--- "), run.strOut.find("\n--- C:\\config.sys\n"));

        run = RunWith(strMachine, {"--answers", strAnswers, "install", "configure"});
        ASSERT_EQ(run.iStatus, 0) << run.strOut;
        std::string strMade;
        ASSERT_EQ(
            DiffUnified(gen.strText, "C:\\config.sys", ReadHostFile(strMachine + "/C/CONFIG.SYS"),
                        "C:\\config.sys", 3, &strMade),
            0);
        EXPECT_EQ(strShown, strMade) << gen.strText;
    }
}

// Each kind of action shows what it would do, with the real run's status;
// nothing is changed, started, logged or recorded.
TEST(DryRun, EachActionAndItsStatus) {
    std::string strBin = MkTestMachine("") + "/bin";
    std::string strMark = strBin + "/ran";
    WriteHostFile(strBin + "/rpcd", "#!/bin/sh\necho ran >" + strMark + "\n");
    chmod((strBin + "/rpcd").c_str(), 0755);
    struct {
        const char *pszWhat;
        bool fInstalled;  // a real install and configuration first
        const char *pszAnswers;
        std::vector<std::string> vArgs;
        std::vector<std::string> vEnv;
        int iStatus;
        std::vector<std::string> vShown;
        const char *pszInUse = nullptr;  // a file of the machine another program holds
    } aCase[] = {
        {"a refused check shows why",
         false,
         nullptr,
         {"configure", "start-rpcd"},
         kTcpOnly,
         1,
         {"configure:", "\n\n***** Please specify a cellname.\n",
          "kelvane-install: configure failed; skipped: start-rpcd\n"}},
        {"a bad file", false, "cellname = a b\n", {"configure"}, kTcpOnly, 2, {"cellname: "}},
        {"the removal's tree with its counts",
         true,
         nullptr,
         {"remove"},
         kTcpOnly,
         0,
         {"remove:\n  remove tree C:\\opt (", " files, ", " directories)\n"}},
        {"the program a start finds, not run",
         false,
         nullptr,
         {"start-rpcd"},
         {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp", "PATH=" + strBin + ":/usr/bin:/bin"},
         0,
         {"start-rpcd:\n  start rpcd\n"}},
        // Another cache size: with the same values there is nothing to do.
        {"a second configuration replaces the files",
         true,
         "source = E:\\KIT\ncellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\n"
         "cache = 1234\n",
         {"configure"},
         kTcpOnly,
         0,
         {"\n  replace C:\\opt\\dcelocal\\dce_cf.db (same content)\n",
          "\n  replace C:\\config.sys\n"}},
        {"an undo, from the record it leaves as it is",
         true,
         nullptr,
         {"unconfigure"},
         kTcpOnly,
         0,
         {"unconfigure:\n", "\n  delete C:\\opt\\dcelocal\\dce_cf.db\n",
          "\n  replace C:\\config.sys\n"}},
        {"a file in use stops the removal as it would",
         true,
         nullptr,
         {"remove"},
         kTcpOnly,
         1,
         {"remove:\n", "  remove tree C:\\opt (", " failed)\n",
          "\n  fail: C:\\opt\\dcelocal\\bin\\rpcd: "},
         "C/opt/dcelocal/bin/rpcd"},
        {"random digits are marked",
         false,
         kConfigure,
         {"install", "configure"},
         {},
         0,
         {"\n  create C:\\opt\\dcelocal\\etc\\uuid.tkn (random digits "}},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszWhat);
        std::string strMachine = MkPreviewMachine("adapter = none\n");
        if (c.fInstalled) {
            InstallerRun run =
                RunWith(strMachine, {"--answers", MkAnswers(kConfigure), "install", "configure"});
            ASSERT_EQ(run.iStatus, 0) << run.strOut;
            ASSERT_TRUE(HostExists(strMachine + "/kelvane-install.log"));
        }
        std::map<std::string, std::string> mapBefore = HostTreeStats(strMachine);
        std::vector<std::string> vArgs = {"--dry-run"};
        if (c.pszAnswers)
            vArgs.insert(vArgs.end(), {"--answers", MkAnswers(c.pszAnswers)});
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        int fdRelease = -1;
        pid_t pidLock = c.pszInUse ? LockHostFile(strMachine + "/" + c.pszInUse, &fdRelease) : 0;
        ASSERT_GE(pidLock, 0);
        InstallerRun run = RunWith(strMachine, vArgs, c.vEnv);
        if (pidLock > 0)
            UnlockHostFile(pidLock, fdRelease);
        if (Refused(run))
            GTEST_SKIP() << run.strOut;
        EXPECT_EQ(run.iStatus, c.iStatus) << run.strOut;
        for (const std::string &str : c.vShown)
            EXPECT_NE(run.strOut.find(str), std::string::npos) << str << "\n" << run.strOut;
        EXPECT_EQ(HostTreeStats(strMachine), mapBefore);
        EXPECT_FALSE(HostExists(strMark));
    }
}

// A dry run waits for another installer as a real run does, so that it
// shows what the real run after that one makes.
TEST(DryRun, WaitsForTheMachineLock) {
    std::string strMachine = MkPreviewMachine();
    std::string strAnswers = MkAnswers(kConfigure);
    int fdRelease = -1;
    pid_t pidLock = LockHostFile(strMachine, &fdRelease);
    ASSERT_GT(pidLock, 0);
    int aiOut[2];
    ASSERT_EQ(pipe(aiOut), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, 0);
        dup2(aiOut[1], 1);
        dup2(aiOut[1], 2);
        close(aiOut[0]);
        close(fdRelease);  // the holder lets go when the test closes it
        std::string strEnv = "VYR_MACHINE=" + strMachine;
        const char *apszEnv[] = {"PATH=/usr/bin:/bin", "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp",
                                 strEnv.c_str(), nullptr};
        execle(InstallerPath(), InstallerPath(), "--dry-run", "--answers", strAnswers.c_str(),
               "install", (char *)nullptr, apszEnv);
        _exit(127);
    }
    close(aiOut[1]);
    std::string strOut;
    bool fWaiting =
        ReadUntil(aiOut[0], "\nWaiting for another installer on this machine.\n", &strOut);
    int iStatus = -1;
    bool fEnded = waitpid(pid, &iStatus, WNOHANG) == pid;
    UnlockHostFile(pidLock, fdRelease);
    ReadRest(aiOut[0], &strOut);
    close(aiOut[0]);
    if (!fEnded)
        waitpid(pid, &iStatus, 0);
    InstallerRun run = {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128, strOut};
    if (Refused(run))
        GTEST_SKIP() << run.strOut;
    EXPECT_TRUE(fWaiting) << strOut;
    EXPECT_FALSE(fEnded) << strOut;
    EXPECT_EQ(run.iStatus, 0) << strOut;
    EXPECT_NE(strOut.find("\ninstall:\n  make directory C:\\opt\n"), std::string::npos) << strOut;
}

// A user who is not root gets a user namespace of its own for the overlay,
// and gives up its capabilities there: the preview is the same, and the
// machine stays as it was.
TEST(DryRun, AsAUserWhoIsNotRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const uid_t uid = 65534;
    const gid_t gid = 65534;
    std::string strMachine = MkPreviewMachine();
    std::string strRoot = strMachine.substr(0, strMachine.rfind('/'));
    std::string strAnswers = MkAnswers(kConfigure);
    for (const std::string &strTop : {strRoot, strAnswers.substr(0, strAnswers.rfind('/'))}) {
        std::string strCmd = "chown -R 65534:65534 '" + strTop + "'";
        ASSERT_EQ(system(strCmd.c_str()), 0);
    }
    std::map<std::string, std::string> mapBefore = HostTreeStats(strMachine);
    std::string strOut = strRoot + "/out";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fdNull = open("/dev/null", O_RDONLY);
        if (fd < 0 || fdNull < 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
            setuid(uid) != 0)
            _exit(126);
        // A tree under a directory that only root may enter (a clone in a
        // private home or mktemp -d) has no installer for that user.
        if (access(InstallerPath(), X_OK) != 0)
            _exit(125);
        dup2(fdNull, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        std::string strEnv = "VYR_MACHINE=" + strMachine;
        const char *apszEnv[] = {"PATH=/usr/bin:/bin", "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp",
                                 strEnv.c_str(), nullptr};
        execle(InstallerPath(), InstallerPath(), "--dry-run", "--answers", strAnswers.c_str(),
               "install", "configure", (char *)nullptr, apszEnv);
        _exit(127);
    }
    int iStatus = -1;
    waitpid(pid, &iStatus, 0);
    InstallerRun run = {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128, ReadHostFile(strOut)};
    if (run.iStatus == 125)
        GTEST_SKIP() << "user " << uid << " cannot reach " << InstallerPath();
    if (Refused(run))
        GTEST_SKIP() << run.strOut;
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_NE(run.strOut.find("\n  replace C:\\config.sys\n"), std::string::npos) << run.strOut;
    EXPECT_EQ(HostTreeStats(strMachine), mapBefore);
}

}  // namespace
