// Configuration runs of the real installer killed where they stand: what a
// kill leaves beside the files it replaces is removed by the next run that
// goes through, and a user's file of such a name is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

const char kMenuEnd[] = "<ESC> to exit";
const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
const char kInstall[] = "14567\r";

// A configuration of its own for each run, so that every run replaces
// its files.
std::string ConfigureKeys(int iRun) {
    return "21cell" + std::to_string(iRun % 7) + "\n2node" + std::to_string(iRun) +
           "\n310.1.2.3\n\r";
}

// Whether a host name is one of the temporary names of a replacement.
bool IsTempName(const std::string &strName) {
    return strName.size() == 12 && strName.compare(0, 2, "KV") == 0 &&
           strName.compare(8, 4, ".$$$") == 0;
}

// The temporary names on every drive of the machine, as host paths below it.
std::vector<std::string> TempNames(const std::string &strMachine) {
    std::vector<std::string> v;
    for (const auto &e : MachineTreeFiles(strMachine)) {
        size_t iSlash = e.first.rfind('/');
        if (IsTempName(e.first.substr(iSlash == std::string::npos ? 0 : iSlash + 1)))
            v.push_back(e.first);
    }
    return v;
}

double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(KilledRuns, TheNextCompleteRunRemovesWhatTheyLeft) {
    std::string strMachine = MkSampleMachine();
    ASSERT_NE(strMachine, "");
    std::string strArgv0 = strMachine + "/E/KIT/INSTALL";
    ASSERT_EQ(RunInstaller(strMachine, std::string(kInstall) + "\x1b", kTcpOnly, strArgv0.c_str())
                  .iStatus,
              0);
    // The first run makes every file that the later ones replace; its
    // length spaces the kills.
    double dRun;
    {
        InstallerSession session(strMachine, kTcpOnly, strArgv0.c_str());
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 1)) << session.strOut;
        double dStart = Now();
        session.Send(ConfigureKeys(0));
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 2)) << session.strOut;
        dRun = Now() - dStart;
        session.Send("\x1b");
        ASSERT_EQ(session.End(), 0) << session.strOut;
    }
    const std::vector<std::string> vUser = {strMachine + "/C/KVUSER01.$$$",
                                            strMachine + "/C/opt/dcelocal/etc/KVUSER02.$$$"};
    for (const std::string &str : vUser)
        WriteHostFile(str, "the user's");

    const int kcKills = 30;
    int cLeft = 0;
    std::string strOut;
    for (int iRun = 1; iRun <= kcKills; iRun++) {
        SCOPED_TRACE(iRun);
        InstallerSession session(strMachine, kTcpOnly, strArgv0.c_str());
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 1)) << session.strOut;
        session.Send(ConfigureKeys(iRun));
        usleep((useconds_t)(dRun * 1e6 * iRun / kcKills));
        session.Kill(SIGKILL);
        session.End();
        strOut += session.strOut;
        cLeft += TempNames(strMachine).size() > vUser.size();
    }
    InstallerRun last =
        RunInstaller(strMachine, ConfigureKeys(kcKills + 1) + "\x1b", kTcpOnly, strArgv0.c_str());
    ASSERT_EQ(last.iStatus, 0) << last.strOut;
    EXPECT_NE(last.strOut.find("Kelvane setup has been completed."), std::string::npos)
        << last.strOut;
    EXPECT_GT(cLeft, 0) << "no kill left a temporary file";

    // Only the user's files are left, and those that a run named as kept
    // (a killed run was about to make them and never saw them made).
    for (const std::string &str : vUser)
        EXPECT_EQ(ReadHostFile(str), "the user's") << str;
    for (const std::string &strRel : TempNames(strMachine)) {
        if (strMachine + "/" + strRel == vUser[0] || strMachine + "/" + strRel == vUser[1])
            continue;
        std::string strVyr = strRel.substr(0, 1) + ":\\" + strRel.substr(2);
        for (char &ch : strVyr)
            if (ch == '/')
                ch = '\\';
        EXPECT_NE((strOut + last.strOut).find("Kept " + strVyr + ":"), std::string::npos) << strRel;
    }
}

}  // namespace
