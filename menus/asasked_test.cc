// --dry-run's "nothing to do": decided from the record of the machine, the
// values a session gives against those its actions last ran with, and the
// files those runs left against the machine as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
const char *const kAsked =
    "cellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\ncache = 8192\n";
const int kNothingToDo = 3;

// The sample machine, without a host interface so that nothing depends on
// this host's name or address; E:\KIT\INSTALL is the program.
std::string MkMachine(void) {
    std::string strMachine = MkSampleMachine();
    EXPECT_NE(strMachine, "");
    WriteHostFile(strMachine + "/machine.conf",
                  ReadHostFile(strMachine + "/machine.conf") + "lan0 = none\n");
    return strMachine;
}

// An unattended session of strAnswers from standard input; the daemons
// are found where the runtime is installed, as after the reboot.
InstallerRun Session(const std::string &strMachine, const std::string &strAnswers,
                     std::vector<std::string> vArgs = {}) {
    std::string strArgv0 = strMachine + "/E/KIT/INSTALL";
    std::vector<std::string> vEnv = kTcpOnly;
    vEnv.push_back("PATH=" + strMachine + "/C/opt/dcelocal/bin:/usr/bin:/bin");
    vArgs.insert(vArgs.begin(), {"--answers", "-"});
    return RunInstaller(strMachine, strAnswers, vEnv, strArgv0.c_str(), nullptr, vArgs);
}

// A host that refuses private mount namespaces has no dry run at all.
bool Refused(const InstallerRun &run) {
    return run.iStatus == 2 &&
           run.strOut.find("cannot keep the machine apart") != std::string::npos;
}

TEST(AsAsked, DryRunAfterAnInstallAndConfiguration) {
    struct Case {
        const char *pszWhat;
        std::function<void(const std::string &)> fnBetween;  // after the first run
        std::string strAnswers;                              // of the dry run
        int iStatus;
    };
    auto fnNothing = [](const std::string &) {};
    const std::string kBoth = std::string(kAsked) + "actions = install configure\n";
    const Case aCase[] = {
        {"the same answers", fnNothing, kBoth, kNothingToDo},
        {"the same values spelled otherwise", fnNothing,
         "CellName = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\ncache = 08192\n"
         "target = c:\nruntime = YES\nactions = Install,configure\n",
         kNothingToDo},
        // start-up's 4096 would be used, but only given keys are compared
        {"a key left out", fnNothing,
         "cellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\nactions = configure\n",
         kNothingToDo},
        {"a key of the install only, to a configuration", fnNothing,
         std::string(kAsked) + "fat-examples = yes\nactions = configure\n", kNothingToDo},
        {"no action, only the answers checked", fnNothing, "cellname = mycell\n", 0},
        {"another cell", fnNothing,
         "cellname = other\nhostname = node7\ncdslited-ip = 192.0.2.7\nactions = configure\n", 0},
        {"another package choice", fnNothing,
         std::string(kAsked) + "fat-examples = yes\nactions = install\n", 0},
        {"another target drive", fnNothing,
         std::string(kAsked) + "target = d\n" + "actions = install configure\n", 0},
        {"a start", fnNothing, std::string(kAsked) + "actions = configure start-rpcd\n", 0},
        {"CONFIG.SYS edited by hand",
         [](const std::string &strMachine) {
             std::string strFile = strMachine + "/C/CONFIG.SYS";
             WriteHostFile(strFile, ReadHostFile(strFile) + "SET TZ=CET\r\n");
         },
         kBoth, 0},
        {"dce_cf.db deleted by hand",
         [](const std::string &strMachine) {
             RmHostTree(strMachine + "/C/opt/dcelocal/dce_cf.db");
         },
         kBoth, 0},
        {"a file only an earlier configuration wrote, deleted by hand",
         [](const std::string &strMachine) {
             for (const char *psz : {"yes", "no"})
                 EXPECT_EQ(Session(strMachine, std::string(kAsked) + "namespace = " + psz +
                                                   "\nactions = configure\n")
                               .iStatus,
                           0);
             RmHostTree(strMachine + "/C/opt/dcelocal/var/dir/cds/lite/cdslited.dat");
         },
         std::string(kAsked) + "namespace = no\nactions = configure\n", 0},
        {"the tree removed, then installed and configured",
         [](const std::string &strMachine) { RmHostTree(strMachine + "/C/opt"); }, kBoth, 0},
        {"the tree removed, then installed",
         [](const std::string &strMachine) {
             EXPECT_EQ(Session(strMachine, "actions = remove\n").iStatus, 0);
         },
         std::string(kAsked) + "actions = install\n", 0},
        {"the tree removed, then removed",
         [](const std::string &strMachine) {
             EXPECT_EQ(Session(strMachine, "actions = remove\n").iStatus, 0);
         },
         "actions = remove\n", kNothingToDo},
        {"a removal of a tree there", fnNothing, "actions = remove\n", 0},
        // Each ran again with the same values and failed, the cause then
        // put right: the record must not take the half-done run for done.
        {"the configuration failed since",
         [](const std::string &strMachine) {
             std::string strToken = strMachine + "/C/opt/dcelocal/etc/uuid.tkn";
             chmod(strToken.c_str(), 0444);
             EXPECT_EQ(Session(strMachine, std::string(kAsked) + "actions = configure\n").iStatus,
                       1);
             chmod(strToken.c_str(), 0644);
         },
         kBoth, 0},
        {"the install failed since",
         [&kBoth](const std::string &strMachine) {
             std::string strBase = strMachine + "/E/KIT/base";
             std::string strPackage = ReadHostFile(strBase);
             WriteHostFile(strBase, "not a package\n");
             EXPECT_EQ(Session(strMachine, kBoth).iStatus, 1);
             WriteHostFile(strBase, strPackage);
         },
         kBoth, 0},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.pszWhat);
        std::string strMachine = MkMachine();
        InstallerRun run = Session(strMachine, kBoth);
        ASSERT_EQ(run.iStatus, 0) << run.strOut;
        c.fnBetween(strMachine);
        std::map<std::string, std::string> mapBefore = HostTreeFiles(strMachine);

        run = Session(strMachine, c.strAnswers, {"--dry-run"});
        if (Refused(run))
            GTEST_SKIP() << run.strOut;
        EXPECT_EQ(run.iStatus, c.iStatus) << run.strOut;
        if (c.iStatus == kNothingToDo) {
            EXPECT_EQ(run.strOut, "Nothing to do: the machine is already as asked.\n");
        }
        EXPECT_EQ(HostTreeFiles(strMachine), mapBefore);
    }
}

// Without a record every session has something to do, and a real run is
// never "nothing to do": it runs as it always has.
TEST(AsAsked, OnlyTheDryRunLooksAtTheRecord) {
    std::string strMachine = MkMachine();
    const std::string kBoth = std::string(kAsked) + "actions = install configure\n";
    const std::string kConfigure = std::string(kAsked) + "actions = configure\n";
    InstallerRun run = Session(strMachine, kBoth, {"--dry-run"});
    if (Refused(run))
        GTEST_SKIP() << run.strOut;
    EXPECT_EQ(run.iStatus, 0);
    ASSERT_EQ(Session(strMachine, kBoth).iStatus, 0);
    std::string strConfigSys = ReadHostFile(strMachine + "/C/CONFIG.SYS");
    run = Session(strMachine, kConfigure);
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_NE(run.strOut.find("\nKelvane setup has been completed.\n"), std::string::npos);
    // A second run edits CONFIG.SYS again.
    EXPECT_NE(ReadHostFile(strMachine + "/C/CONFIG.SYS"), strConfigSys);
    EXPECT_EQ(Session(strMachine, kConfigure, {"--dry-run"}).iStatus, kNothingToDo);
}

}  // namespace
