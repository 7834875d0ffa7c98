// Undo of the recorded configuration runs: the drives as before, others'
// changes kept, and nothing written where a line stands in the way.
#include "config/unconfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_testing.h"
#include "configsys/diff.h"
#include "configsys/configsys_testing.h"
#include "install/deltree.h"
#include "platform/record.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/harness.h"

namespace {

class UnconfigTest : public ConfigMachineTest {
protected:
    void SetUp() override {
        ConfigMachineTest::SetUp();
        strSys = strC + "/CONFIG.SYS";
        VyrRecordStart(nullptr);
    }
    void TearDown() override {
        VyrRecordStop();
        ConfigMachineTest::TearDown();
    }
    // Each runs the action and returns what it printed, its status in *pi.
    std::string RunConfig(ULONG *pul = nullptr) {
        CapturedOutput out;
        ULONG ul = Config();
        if (pul)
            *pul = ul;
        return out.Text();
    }
    std::string RunUnconfig(int *pi) {
        CapturedOutput out;
        *pi = Unconfig();
        return out.Text();
    }
    // Every drive of the machine, the record left out.
    std::map<std::string, std::string> Drives(void) {
        return MachineTreeFiles(strMachine);
    }
    std::string strSys;
};

TEST_F(UnconfigTest, NothingRecordedChangesNothing) {
    auto mapBefore = Drives();
    int i;
    EXPECT_EQ(RunUnconfig(&i),
              "\nNo configuration is recorded on this machine; nothing to take back.\n");
    EXPECT_EQ(i, 0);
    EXPECT_EQ(Drives(), mapBefore);
}

// Over random start-up files: one or two configurations, then undo, give
// back every drive byte for byte; with lines of others put in between the
// runs and after the run's own lines at the very end, those lines are
// kept and the rest is the original.
TEST_F(UnconfigTest, TakesBackEveryRunOverRandomFiles) {
    std::mt19937 rng(2026);
    for (int iFile = 0; iFile < 30; iFile++) {
        SCOPED_TRACE(iFile);
        GenFile gen = MkRandomConfigSys(rng);
        int iKind = (int)(rng() % 3);  // once; twice; twice with others' lines
        if (iKind == 2 && (gen.strText.empty() || gen.strText.back() != '\n'))
            gen.strText += "\r\n";  // their lines begin lines of their own
        WriteHostFile(strSys, gen.strText);
        WriteHostFile(strC + "/opt/dcelocal/var/rpc/rpcdep.dat", "endpoints\r\n");
        fHPFS = rng() % 2;
        fInitNS = rng() % 2;
        auto mapBefore = Drives();
        ULONG ul;
        RunConfig(&ul);
        ASSERT_EQ(ul, 0u);
        std::string strOther = "SET KV_OTHER=1\r\n", strLast = "SET KV_LAST=1\r\n";
        if (iKind == 2) {
            std::vector<std::string> v = DiffSplitLines(ReadHostFile(strSys));
            v.insert(v.begin() + (long)(rng() % (v.size() + 1)), strOther);
            std::string str;
            for (const std::string &s : v)
                str += s;
            WriteHostFile(strSys, str);
        }
        if (iKind >= 1) {
            RunConfig(&ul);
            ASSERT_EQ(ul, 0u);
        }
        if (iKind == 2)
            WriteHostFile(strSys, ReadHostFile(strSys) + strLast);
        int iStatus;
        std::string strOut = RunUnconfig(&iStatus);
        ASSERT_EQ(iStatus, 0) << strOut << gen.strText;
        if (iKind < 2) {
            EXPECT_EQ(Drives(), mapBefore);
            continue;
        }
        std::string strNow = ReadHostFile(strSys);
        ASSERT_GE(strNow.size(), strLast.size());
        EXPECT_EQ(strNow.substr(strNow.size() - strLast.size()), strLast);
        size_t i = strNow.find(strOther);
        ASSERT_NE(i, std::string::npos) << strNow;
        strNow.erase(i, strOther.size());
        strNow.erase(strNow.size() - strLast.size());
        EXPECT_EQ(strNow, gen.strText);
    }
}

// A line that a run changed and others changed too: nothing is written
// anywhere, the status is 1 and the line is named.
TEST_F(UnconfigTest, LineChangedByBothStopsEverything) {
    std::mt19937 rng(7);
    for (int iFile = 0; iFile < 30; iFile++) {
        SCOPED_TRACE(iFile);
        GenFile gen = MkRandomConfigSys(rng);
        WriteHostFile(strSys, gen.strText);
        ULONG ul;
        RunConfig(&ul);
        ASSERT_EQ(ul, 0u);
        // A line of the run's own, changed once more.
        std::vector<std::string> vBefore = DiffSplitLines(gen.strText);
        std::vector<std::string> vAfter = DiffSplitLines(ReadHostFile(strSys));
        std::vector<size_t> vOwn;
        for (size_t i = 0; i < vAfter.size(); i++)
            if (std::find(vBefore.begin(), vBefore.end(), vAfter[i]) == vBefore.end())
                vOwn.push_back(i);
        ASSERT_FALSE(vOwn.empty());
        size_t iLine = vOwn[rng() % vOwn.size()];
        std::string strOwn = vAfter[iLine], strTheirs = strOwn;
        strTheirs.insert(strTheirs.find_first_of("\r\n"), "C:\\THEIRS;");
        vAfter[iLine] = strTheirs;
        std::string str;
        for (const std::string &s : vAfter)
            str += s;
        WriteHostFile(strSys, str);
        auto mapBefore = Drives();
        int iStatus;
        std::string strOut = RunUnconfig(&iStatus);
        EXPECT_EQ(iStatus, 1);
        EXPECT_EQ(Drives(), mapBefore);
        // Named as it was, its line end cut and no control character shown.
        strOwn.erase(strOwn.find_last_not_of("\r\n") + 1);
        for (char &ch : strOwn)
            if ((unsigned char)ch < 0x20)
                ch = '?';
        EXPECT_NE(strOut.find("C:\\config.sys: line " + std::to_string(iLine + 1) +
                              " (as configured) was changed since: " + strOwn + "\n"),
                  std::string::npos)
            << strOut;
        EXPECT_NE(strOut.find("\nNothing was taken back.\n"), std::string::npos) << strOut;
        // The record stays: once the line is as the run left it, undo works.
        vAfter[iLine].erase(vAfter[iLine].find("C:\\THEIRS;"), 10);
        str.clear();
        for (const std::string &s : vAfter)
            str += s;
        WriteHostFile(strSys, str);
        RunUnconfig(&iStatus);
        EXPECT_EQ(iStatus, 0);
        EXPECT_EQ(ReadHostFile(strSys), gen.strText);
    }
}

// The tree removal takes the backup with it; the record is not on a drive.
TEST_F(UnconfigTest, WorksAfterTheTreeIsRemoved) {
    WriteHostFile(strC + "/opt/dcelocal/var/rpc/rpcdep.dat", "endpoints\r\n");
    RunConfig();
    RunConfig();
    {
        CapturedOutput out;
        DelTree("C:\\opt", TRUE);
    }
    int iStatus;
    std::string strOut = RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 0) << strOut;
    EXPECT_EQ(ReadHostFile(strSys), kConfigSys);
    // What went with the tree stays gone; nothing is made for it.
    EXPECT_FALSE(HostExists(strC + "/opt"));
}

// A file changed since the last run is kept and named; the rest goes
// back. Once it is as the run left it again, undo finishes.
TEST_F(UnconfigTest, FileChangedSinceIsKept) {
    RunConfig();
    std::string strCell = strC + "/opt/dcelocal/dce_cf.db";
    std::string strRun = ReadHostFile(strCell);
    WriteHostFile(strCell, "cellname /.../theirs\r\n");
    int iStatus;
    std::string strOut = RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 1);
    EXPECT_NE(strOut.find("C:\\opt\\dcelocal\\dce_cf.db changed since the configuration; it is "
                          "kept."),
              std::string::npos)
        << strOut;
    EXPECT_EQ(ReadHostFile(strCell), "cellname /.../theirs\r\n");
    EXPECT_EQ(ReadHostFile(strSys), kConfigSys);
    EXPECT_FALSE(HostExists(strC + "/opt/dcelocal/etc/dcelite.con"));
    WriteHostFile(strCell, strRun);
    RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 0);
    EXPECT_FALSE(HostExists(strCell));
}

// A file that cannot be written back (a read-only CONFIG.SYS) fails the
// undo and keeps the record; once it can be, the next undo finishes what
// the first left, without taking anything back twice.
TEST_F(UnconfigTest, FailedWriteKeepsTheRecordForTheNextUndo) {
    RunConfig();
    SetReadOnly("C:\\CONFIG.SYS");
    int iStatus;
    std::string strOut = RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 1);
    EXPECT_NE(strOut.find("Could not write C:\\config.sys. (error - 5)"), std::string::npos)
        << strOut;
    EXPECT_FALSE(HostExists(strC + "/opt/dcelocal/dce_cf.db"));
    chmod(strSys.c_str(), 0644);
    RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(ReadHostFile(strSys), kConfigSys);
}

// After an undo the record starts afresh: the next undo goes back to the
// file the next configuration found.
TEST_F(UnconfigTest, RecordStartsAfreshAfterUndo) {
    RunConfig();
    int iStatus;
    RunUnconfig(&iStatus);
    ASSERT_EQ(iStatus, 0);
    std::string strSecond = std::string(kConfigSys) + "SET MINE=1\r\n";
    WriteHostFile(strSys, strSecond);
    RunConfig();
    RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 0);
    EXPECT_EQ(ReadHostFile(strSys), strSecond);
    EXPECT_EQ(RunUnconfig(&iStatus),
              "\nNo configuration is recorded on this machine; nothing to take back.\n");
}

// The question a fleet tool asks before it runs anything: is the machine
// as the last configuration left it, and with which values?
TEST_F(UnconfigTest, RecordTellsWhetherTheMachineIsAsLeft) {
    std::string strValues;
    EXPECT_FALSE(VyrRecordUnchanged(&strValues));
    VyrRecordStart([](const char *pszAction, std::string *pstr) { *pstr = pszAction; });
    RunConfig();
    EXPECT_TRUE(VyrRecordUnchanged(&strValues));
    EXPECT_EQ(strValues, "configure");
    std::string strCell = strC + "/opt/dcelocal/dce_cf.db";
    std::string strRun = ReadHostFile(strCell);
    WriteHostFile(strCell, strRun + "x");
    EXPECT_FALSE(VyrRecordUnchanged(nullptr));
    WriteHostFile(strCell, strRun);
    RmHostTree(strC + "/opt/dcelocal/etc/config.bak");
    EXPECT_FALSE(VyrRecordUnchanged(nullptr));
}

// A run whose record was never finished (killed, or a write that failed)
// leaves it marked, and undo changes nothing on it.
TEST_F(UnconfigTest, IncompleteRecordIsRefused) {
    RunConfig();
    std::string strState = strMachine + "/" RECORD_STATE_NAME;
    // All but the log, which gains its lines.
    auto Machine = [&] {
        auto map = HostTreeFiles(strMachine);
        map.erase(RECORD_LOG_NAME);
        return map;
    };
    ASSERT_EQ(rename((strState + "/config.1").c_str(), (strState + "/config.1.new").c_str()), 0);
    auto mapBefore = Machine();
    int iStatus;
    std::string strOut = RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 1);
    EXPECT_NE(strOut.find("The record of a configuration is incomplete; nothing was taken back."),
              std::string::npos)
        << strOut;
    EXPECT_EQ(Machine(), mapBefore);

    // So is a list of files that names a copy outside its run.
    ASSERT_EQ(rename((strState + "/config.1.new").c_str(), (strState + "/config.1").c_str()), 0);
    std::string strFiles = ReadHostFile(strState + "/config.1/files");
    WriteHostFile(strState + "/config.1/files", "../x" + strFiles.substr(strFiles.find(' ')));
    mapBefore = Machine();
    strOut = RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 1);
    EXPECT_NE(strOut.find("incomplete"), std::string::npos) << strOut;
    EXPECT_EQ(Machine(), mapBefore);
}

// A record that cannot be written changes nothing else: the run prints
// and does what it would, and one line on stderr says what was not kept.
TEST_F(UnconfigTest, RecordThatCannotBeWrittenChangesNothingElse) {
    std::string strPlain = RunConfig();
    auto mapPlain = Drives();
    WriteHostFile(strSys, kConfigSys);
    RmHostTree(strC + "/opt/dcelocal/dce_cf.db");
    RmHostTree(strMachine + "/" RECORD_STATE_NAME);
    RmHostTree(strMachine + "/" RECORD_LOG_NAME);
    // In the record's places: a file where its directory goes, and the
    // other way round.
    WriteHostFile(strMachine + "/" RECORD_STATE_NAME, "");
    WriteHostFile(strMachine + "/" RECORD_LOG_NAME "/x", "");
    CapturedOutput err(2);
    ULONG ul;
    EXPECT_EQ(RunConfig(&ul), strPlain);
    EXPECT_EQ(ul, 0u);
    std::string strErr = err.Text();
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
    EXPECT_NE(strErr.find("kelvane-install: could not record"), std::string::npos) << strErr;
    // The same but for the node token's random digits (no adapter here).
    auto mapNow = Drives();
    for (auto *pmap : {&mapNow, &mapPlain}) {
        pmap->erase(RECORD_LOG_NAME "/x");
        pmap->erase("C/opt/dcelocal/etc/uuid.tkn");
    }
    EXPECT_EQ(mapNow, mapPlain);
    // With no record to read, undo changes nothing.
    mapNow = Drives();
    int iStatus;
    RunUnconfig(&iStatus);
    EXPECT_EQ(iStatus, 1);
    EXPECT_EQ(Drives(), mapNow);
}

}  // namespace
