// A directory that another program moves while a session is open is never
// changed where it went: the removal and the configuration that come after
// the move act on the tree that the machine's path names now.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

const char kMenuEnd[] = "<ESC> to exit";
const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
const char kInstall[] = "14567\r";  // every package, onto C:
const char kConfigure[] = "21cell1\n2node7\n310.1.2.3\n\r";

void Move(const std::string &strFrom, const std::string &strTo) {
    ASSERT_EQ(rename(strFrom.c_str(), strTo.c_str()), 0) << strFrom;
}

// Install, then C:\opt moved out of the machine and an empty tree of its
// name made, then the removal of \opt: the moved copy is as it was, the
// removal lists and removes only the machine's own tree.
TEST(SessionMoves, RemovalAfterTheTreeMovedOut) {
    for (int iRun = 0; iRun < 5; iRun++) {
        SCOPED_TRACE(iRun);
        std::string strMachine = MkSampleMachine();
        ASSERT_NE(strMachine, "");
        std::string strArgv0 = strMachine + "/E/KIT/INSTALL";
        InstallerSession session(strMachine, kTcpOnly, strArgv0.c_str());
        session.Send(kInstall);
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 2)) << session.strOut;
        ASSERT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));

        ASSERT_EQ(mkdir((strMachine + "/OUT").c_str(), 0755), 0);
        Move(strMachine + "/C/opt", strMachine + "/OUT/opt.moved");
        ASSERT_EQ(mkdir((strMachine + "/C/opt").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((strMachine + "/C/opt/dcelocal").c_str(), 0755), 0);
        auto mMoved = HostTreeFiles(strMachine + "/OUT/opt.moved");
        size_t offRemoval = session.strOut.size();

        session.Send("5cy");
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 3)) << session.strOut;
        session.Send("\x1b");
        EXPECT_EQ(session.End(), 0);
        std::string strRemoval = session.strOut.substr(offRemoval);
        EXPECT_EQ(HostTreeFiles(strMachine + "/OUT/opt.moved"), mMoved);
        EXPECT_FALSE(HostExists(strMachine + "/C/opt")) << strRemoval;
        EXPECT_EQ(strRemoval.find("Unable"), std::string::npos) << strRemoval;
        EXPECT_EQ(strRemoval.find("rpcd"), std::string::npos) << strRemoval;
        EXPECT_NE(strRemoval.find("[C:\\opt\\dcelocal]\n[C:\\opt]\n"), std::string::npos)
            << strRemoval;
    }
}

// Configure, then etc moved (out of the machine, or elsewhere on the drive)
// and an empty etc made, then Configure again: the moved copy is as it was
// and the machine's own etc holds the files of the second run.
TEST(SessionMoves, ConfigurationAfterEtcMoved) {
    for (int iRun = 0; iRun < 6; iRun++) {
        bool fOut = iRun % 2 == 0;
        SCOPED_TRACE(std::to_string(iRun) + (fOut ? " out of the machine" : " on the drive"));
        std::string strMachine = MkSampleMachine();
        ASSERT_NE(strMachine, "");
        std::string strArgv0 = strMachine + "/E/KIT/INSTALL";
        ASSERT_EQ(
            RunInstaller(strMachine, std::string(kInstall) + "\x1b", kTcpOnly, strArgv0.c_str())
                .iStatus,
            0);
        InstallerSession session(strMachine, kTcpOnly, strArgv0.c_str());
        session.Send(kConfigure);
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 2)) << session.strOut;
        const std::string strEtc = strMachine + "/C/opt/dcelocal/etc";
        ASSERT_TRUE(HostExists(strEtc + "/dcelite.con"));

        std::string strMoved = fOut ? strMachine + "/etc.moved" : strMachine + "/C/etc.moved";
        Move(strEtc, strMoved);
        ASSERT_EQ(mkdir(strEtc.c_str(), 0755), 0);
        auto mMoved = HostTreeFiles(strMoved);
        size_t offSecond = session.strOut.size();

        session.Send("2\r");
        ASSERT_TRUE(session.WaitFor(kMenuEnd, 3)) << session.strOut;
        session.Send("\x1b");
        EXPECT_EQ(session.End(), 0);
        std::string strSecond = session.strOut.substr(offSecond);
        EXPECT_EQ(HostTreeFiles(strMoved), mMoved);
        EXPECT_NE(strSecond.find("Kelvane setup has been completed."), std::string::npos)
            << strSecond;
        for (const char *psz : {"dcelite.con", "nb_adap.dat", "uuid.tkn", "config.bak"})
            EXPECT_TRUE(HostExists(strEtc + "/" + psz)) << psz << strSecond;
    }
}

}  // namespace
