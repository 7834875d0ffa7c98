// The record through the real installer: the log of every action, whole
// lines from sessions that wait for each other, the undo after the
// interactive removal, and the values read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp", "DCELOCAL"};
const char kConfigSys[] = "LIBPATH=.;C:\\VURT\\DLL\r\nSET PATH=C:\\VURT\\BIN\r\n";
const char kConfigure[] =
    "source = E:\\KIT\n"
    "fat-examples = yes\n"
    "cellname = mycell\n"
    "hostname = node7\n"
    "cdslited-ip = 192.0.2.7\n"
    "cache = 8192\n";

// C: the boot drive, E: the kit with the runtime (two files) and the FAT
// examples (one), which the install moves into examples.
std::string MkRecordMachine(void) {
    std::string strMachine = MkTestMachine("C E", "adapter = 02-00-4C-0A-0B-FF\n");
    WriteHostFile(strMachine + "/C/CONFIG.SYS", kConfigSys);
    mkdir((strMachine + "/E/KIT").c_str(), 0755);
    EXPECT_EQ(0, MkHostPackage(strMachine + "/E/KIT/base",
                               {{"opt/dcelocal/bin/rpcd", "rpcd\n", 0555},
                                {"opt/dcelocal/etc/cdsattr.txt", "attr\n", 0444}}));
    EXPECT_EQ(0, MkHostPackage(strMachine + "/E/KIT/sampfat",
                               {{"opt/dcelocal/examples.fat/type_mgr/srvobjdb.c", "fat\n", 0644}}));
    return strMachine;
}

InstallerRun RunWith(const std::string &strMachine, const std::string &strAnswers,
                     const std::vector<std::string> &vMore = {}) {
    std::string strFile = MkTestMachine("") + "/answers";
    WriteHostFile(strFile, strAnswers);
    std::vector<std::string> vArgs = {"--answers", strFile};
    vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
    return RunInstaller(strMachine, "", kTcpOnly, nullptr, nullptr, vArgs);
}

// The log's lines without their time and process.
std::vector<std::string> LogEvents(const std::string &strMachine) {
    static const std::regex reLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \d+ (\S+ .*)$)");
    std::vector<std::string> v;
    for (const std::string &strLine :
         SplitLines(ReadHostFile(strMachine + "/kelvane-install.log"))) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(strLine, m, reLine)) << strLine;
        v.push_back(m.size() > 1 ? m[1].str() : strLine);
    }
    return v;
}

bool Has(const std::vector<std::string> &v, const std::string &str) {
    for (const std::string &s : v)
        if (s == str)
            return true;
    return false;
}

TEST(Record, LogNamesEachFilePackageTreeAndResult) {
    std::string strMachine = MkRecordMachine();
    InstallerRun run =
        RunWith(strMachine, std::string(kConfigure) + "actions = install configure\n");
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    // A configuration that fails: no tree on drive E.
    run = RunWith(strMachine, std::string(kConfigure) + "target = e\nactions = configure\n");
    EXPECT_EQ(run.iStatus, 1);
    // A removal that fails on a file in use, then one that succeeds.
    int fdRelease;
    pid_t pid = LockHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", &fdRelease);
    ASSERT_GT(pid, 0);
    run = RunWith(strMachine, "actions = remove\n");
    UnlockHostFile(pid, fdRelease);
    EXPECT_EQ(run.iStatus, 1);
    run = RunWith(strMachine, "actions = remove\n");
    EXPECT_EQ(run.iStatus, 0) << run.strOut;

    std::vector<std::string> v = LogEvents(strMachine);
    for (const char *psz : {
             "install begin",
             "install made C:\\opt\\dcelocal\\bin",
             "install package E:\\KIT\\base into C:: 2 files, 0 directories, 0 failed",
             "install package E:\\KIT\\sampfat into C:: 1 files, 0 directories, 0 failed",
             "install copied C:\\opt\\dcelocal\\examples.fat\\* to "
             "C:\\opt\\dcelocal\\examples: 1 files, 3 directories, 0 failed",
             "install tree C:\\opt\\dcelocal\\examples.fat removed: 1 files, 15 directories, 0 "
             "failed",
             "install result 0",
             "configure begin",
             "configure created C:\\opt\\dcelocal\\dce_cf.db",
             "configure created C:\\opt\\dcelocal\\etc\\dcelite.con",
             "configure created C:\\opt\\dcelocal\\etc\\uuid.tkn",
             "configure created C:\\opt\\dcelocal\\bin\\dcestart.cmd",
             "configure created C:\\opt\\dcelocal\\etc\\nb_adap.dat",
             "configure created C:\\opt\\dcelocal\\etc\\config.bak",
             "configure replaced C:\\config.sys",
             "configure set C:\\config.sys LIBPATH=C:\\OPT\\DCELOCAL\\LIB",
             "configure set C:\\config.sys RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp",
             "configure result 0",
             "configure failed E:\\opt\\dcelocal\\dce_cf.db: Could not create "
             "\\opt\\dcelocal\\dce_cf.db. (error 3)",
             "configure result 1",
             "remove failed C:\\opt\\dcelocal\\bin\\rpcd: Unable to delete "
             "C:\\opt\\dcelocal\\bin\\rpcd. (error - 32)",
             "remove failed C:\\opt: Unable to remove [C:\\opt]. (error - 5)",
             // The file in use and each directory above it; the rest is gone.
             "remove tree C:\\opt removed: 8 files, 34 directories, 4 failed",
             "remove tree C:\\opt removed: 1 files, 3 directories, 0 failed",
             "remove result 1",
             "remove result 0",
         })
        EXPECT_TRUE(Has(v, psz)) << psz << "\n"
                                 << ReadHostFile(strMachine + "/kelvane-install.log");
}

// Two sessions on one machine wait for each other: every line whole, and
// no line of one inside an action of the other.
TEST(Record, SessionsThatWaitLeaveWholeLines) {
    std::string strMachine = MkRecordMachine();
    std::string strFile = MkTestMachine("") + "/answers";
    WriteHostFile(strFile, std::string(kConfigure) + "actions = install configure install\n");
    std::vector<pid_t> vPid;
    for (int i = 0; i < 2; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            int fdNull = open("/dev/null", O_RDWR);
            dup2(fdNull, 0);
            dup2(fdNull, 1);
            dup2(fdNull, 2);
            std::string strEnv = "VYR_MACHINE=" + strMachine;
            const char *apszEnv[] = {"PATH=/usr/bin:/bin", "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp",
                                     strEnv.c_str(), nullptr};
            execle(InstallerPath(), InstallerPath(), "--answers", strFile.c_str(), (char *)nullptr,
                   apszEnv);
            _exit(127);
        }
        vPid.push_back(pid);
    }
    for (pid_t pid : vPid) {
        int iStatus = -1;
        waitpid(pid, &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    }
    static const std::regex reLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (\d+) (\S+) (.*)$)");
    std::string strOpen;  // the process inside an action
    size_t cBegin = 0;
    for (const std::string &strLine :
         SplitLines(ReadHostFile(strMachine + "/kelvane-install.log"))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(strLine, m, reLine)) << strLine;
        if (m[3] == "begin") {
            EXPECT_EQ(strOpen, "") << strLine;
            strOpen = m[1];
            cBegin++;
        } else {
            EXPECT_EQ(strOpen, m[1].str()) << strLine;
        }
        if (m[3].str().rfind("result ", 0) == 0)
            strOpen.clear();
    }
    EXPECT_EQ(cBegin, 6u);
}

// Configure, the interactive removal of the tree (its backup with it),
// then undo: CONFIG.SYS is the original.
TEST(Record, UndoAfterTheInteractiveRemoval) {
    std::string strMachine = MkRecordMachine();
    InstallerRun run =
        RunWith(strMachine, std::string(kConfigure) + "actions = install configure\n");
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    run = RunInstaller(strMachine, "5cY\x1b", kTcpOnly);
    ASSERT_FALSE(HostExists(strMachine + "/C/opt")) << run.strOut;
    run = RunWith(strMachine, "actions = unconfigure\n");
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), kConfigSys);
    EXPECT_FALSE(HostExists(strMachine + "/C/opt"));
    // Nothing left to take back: said so, status 0.
    run = RunWith(strMachine, "actions = unconfigure\n");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_NE(run.strOut.find("nothing to take back"), std::string::npos) << run.strOut;
}

// Without DCELOCAL start-up knows no cell; the record knows what the
// machine was configured with.
TEST(Record, PrintAnswersReadsTheConfigurationBack) {
    std::string strMachine = MkRecordMachine();
    InstallerRun run =
        RunWith(strMachine, std::string(kConfigure) + "actions = install configure\n");
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    run = RunInstaller(strMachine, "", kTcpOnly, nullptr, nullptr, {"--print-answers"});
    EXPECT_EQ(run.iStatus, 0);
    for (const char *psz :
         {"\ncellname = mycell\n", "\nhostname = node7\n", "\ncdslited-ip = 192.0.2.7\n",
          "\ncache = 8192\n", "\nfat-examples = yes\n", "\n# run-cdslited = no\n"})
        EXPECT_NE(run.strOut.find(psz), std::string::npos) << psz << run.strOut;
    // Each install's choices are kept; the last one's read back.
    run = RunWith(strMachine, "source = E:\\KIT\nactions = install\n");
    std::string strInstalls = ReadHostFile(strMachine + "/kelvane-install.d/installs");
    EXPECT_EQ(std::count(strInstalls.begin(), strInstalls.end(), '#'), 2) << strInstalls;
    EXPECT_NE(strInstalls.find("fat-examples = yes\n"), std::string::npos) << strInstalls;
    const std::string kLast = "fat-examples = no\nhpfs-examples = no\n";
    ASSERT_GE(strInstalls.size(), kLast.size());
    EXPECT_EQ(strInstalls.substr(strInstalls.size() - kLast.size()), kLast);
    run = RunInstaller(strMachine, "", kTcpOnly, nullptr, nullptr, {"--print-answers"});
    EXPECT_NE(run.strOut.find("\nfat-examples = no\n"), std::string::npos) << run.strOut;
    // After an undo the machine is not configured: start-up's again.
    run = RunWith(strMachine, "actions = unconfigure\n");
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    run = RunInstaller(strMachine, "", kTcpOnly, nullptr, nullptr, {"--print-answers"});
    EXPECT_NE(run.strOut.find("\n# cellname =\n"), std::string::npos) << run.strOut;
}

}  // namespace
