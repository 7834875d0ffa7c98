#include "platform/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/cmd_test.h"
#include "testing/harness.h"

// A program that notes its arguments, where its output goes and its
// session into the file named by its first argument, then ends.
static const char kszStub[] =
    "#!/bin/sh\n"
    "o=$(readlink /proc/$$/fd/1)\n"
    "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
    "printf '%s\\n%s\\n%s\\n' \"$*\" \"$o\" \"$s\" >\"$1.tmp\"\n"
    "mv \"$1.tmp\" \"$1\"\n";

static void MkProgram(const std::string &strPath, const char *pszText, mode_t mode) {
    WriteHostFile(strPath, pszText);
    chmod(strPath.c_str(), mode);
}

// The note of a started stub; the program runs on its own, so wait for it.
static std::string WaitForNote(const std::string &strPath) {
    for (int i = 0; i < 2000 && !HostExists(strPath); i++)
        usleep(10000);
    return ReadHostFile(strPath);
}

struct PathGuard {
    std::string strOld;
    PathGuard(const std::string &strDir) {
        const char *psz = getenv("PATH");
        strOld = psz ? psz : "";
        setenv("PATH", (strDir + ":" + strOld).c_str(), 1);
    }
    ~PathGuard() {
        setenv("PATH", strOld.c_str(), 1);
    }
};

TEST(CmdStart, StartsAProgramOnPathDetached) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    std::string strBin = strMachine + "/bin", strNote = strMachine + "/note";
    MkProgram(strBin + "/kvstub", kszStub, 0755);
    PathGuard guard(strBin);

    CmdRun run = RunCmd("start kvstub " + strNote + " two");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    std::string strWant = strNote + " two\n/dev/null\n";
    std::string strGot = WaitForNote(strNote);
    EXPECT_EQ(strGot.substr(0, strWant.size()), strWant);
    EXPECT_NE(strGot.substr(strWant.size()), std::to_string(getsid(0)) + "\n")
        << "a session of its own";

    // The options and the title of the start script are passed over.
    unlink(strNote.c_str());
    run = RunCmd("START /N /FS /B /MIN \"Stub Daemon\" kvstub " + strNote);
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(WaitForNote(strNote).substr(0, strNote.size() + 1), strNote + "\n");
}

TEST(CmdStart, FromTheCurrentDirectory) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    std::string strNote = strMachine + "/note";
    MkProgram(strMachine + "/C/kvhere", kszStub, 0755);
    char achCwd[4096];
    ASSERT_NE(getcwd(achCwd, sizeof achCwd), nullptr);
    ASSERT_EQ(chdir((strMachine + "/C").c_str()), 0);
    CmdRun run = RunCmd("start kvhere " + strNote);
    ASSERT_EQ(chdir(achCwd), 0);
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_NE(WaitForNote(strNote), "");

    // Outside every drive the current directory is the boot drive's root,
    // not the host's working directory.
    MkProgram(strMachine + "/kvhost", kszStub, 0755);
    MkProgram(strMachine + "/C/kvroot", kszStub, 0755);
    ASSERT_EQ(chdir(strMachine.c_str()), 0);
    CmdRun runHost = RunCmd("start kvhost " + strNote + ".host");
    run = RunCmd("start kvroot " + strNote + ".root");
    ASSERT_EQ(chdir(achCwd), 0);
    EXPECT_NE(runHost.iStatus, 0);
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_NE(WaitForNote(strNote + ".root"), "");
}

TEST(CmdStart, FailsWhenTheProgramCannotRun) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    std::string strBin = strMachine + "/bin";
    MkProgram(strBin + "/kvnoexec", "#!/bin/sh\n", 0644);
    MkProgram(strBin + "/kvgarbage", "not a program\n", 0755);
    PathGuard guard(strBin);
    const char *apszLine[] = {"start kvmissing", "start kvnoexec", "start kvgarbage", "start",
                              "start /N \"title only\""};
    for (const char *pszLine : apszLine) {
        CmdRun run = RunCmd(pszLine);
        EXPECT_NE(run.iStatus, 0) << pszLine;
        EXPECT_NE(run.strErr, "") << pszLine;
    }
}

// A link in a drive is a file entry, never the way to a program elsewhere:
// neither by its Vyr path nor from the current directory.
TEST(CmdStart, LinksInADriveAreNotRun) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    MkProgram(strMachine + "/kvout", kszStub, 0755);
    ASSERT_EQ(symlink((strMachine + "/kvout").c_str(), (strMachine + "/C/kvlink").c_str()), 0);
    char achCwd[4096];
    ASSERT_NE(getcwd(achCwd, sizeof achCwd), nullptr);
    ASSERT_EQ(chdir((strMachine + "/C").c_str()), 0);
    CmdRun runHere = RunCmd("start kvlink " + strMachine + "/note");
    ASSERT_EQ(chdir(achCwd), 0);
    CmdRun runVyr = RunCmd("start C:\\kvlink " + strMachine + "/note");
    EXPECT_EQ(runHere.strErr, "START: kvlink: program not found\n");
    EXPECT_EQ(runVyr.strErr, "START: C:\\kvlink: program not found\n");
    EXPECT_NE(runHere.iStatus, 0);
    EXPECT_NE(runVyr.iStatus, 0);
}
