// The walkers of the command processor (ATTRIB /s, XCOPY /s /e, and UNPACK
// in the directories it makes) with the directory they work in renamed
// away between two of its entries: nothing
// in the moved copy is changed once the rename is done, the failure is
// reported, and the rest of the walk goes on.
#include <fcntl.h>
#include <linux/openat2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cmd_test.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

std::string gstrFrom, gstrTo;  // the rename to make once, then cleared

// The host path a descriptor stands for.
std::string FdPath(int fd) {
    char achProc[64], ach[4096];
    snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", fd);
    ssize_t cch = readlink(achProc, ach, sizeof ach - 1);
    return std::string(ach, cch > 0 ? (size_t)cch : 0);
}

void RenameOnce(const std::string &strDone) {
    // Files are made on the writers' threads too.
    static std::mutex mRename;
    std::lock_guard<std::mutex> lock(mRename);
    if (!gstrFrom.empty() && strDone.rfind(gstrFrom + "/", 0) == 0) {
        if (rename(gstrFrom.c_str(), gstrTo.c_str()) != 0)
            abort();
        gstrFrom.clear();
    }
}

// After the first attribute change of a file in the directory.
int RenamingFchmodat(int fd, const char *psz, mode_t mode, int fl) {
    std::string strDone = fd == AT_FDCWD && strncmp(psz, "/proc/self/fd/", 14) == 0
                              ? FdPath(atoi(psz + 14))
                              : std::string();
    int iRc = SYSCALL_DEFAULT(OS_fchmodat, osFchmodat)(fd, psz, mode, fl);
    if (iRc == 0)
        RenameOnce(strDone);
    return iRc;
}

// After the first copy put in place in the directory.
int RenamingRenameat(int fdOld, const char *pszOld, int fdNew, const char *pszNew) {
    int iRc = SYSCALL_DEFAULT(OS_renameat, osRenameat)(fdOld, pszOld, fdNew, pszNew);
    if (iRc == 0)
        RenameOnce(FdPath(fdNew) + "/" + pszNew);
    return iRc;
}

// After the first copy swapped with the file it replaces.
int RenamingRenameat2(int fdOld, const char *pszOld, int fdNew, const char *pszNew, unsigned fl) {
    int iRc = SYSCALL_DEFAULT(OS_renameat2, osRenameat2)(fdOld, pszOld, fdNew, pszNew, fl);
    if (iRc == 0)
        RenameOnce(FdPath(fdNew) + "/" + pszNew);
    return iRc;
}

// After the first member file of the directory is made (its data may
// follow from a thread of its own, through its descriptor).
int RenamingCreate(int fd, const char *psz, int fl, mode_t mode) {
    int iFd = SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, psz, fl, mode);
    if (iFd >= 0 && (fl & O_CREAT))
        RenameOnce(FdPath(iFd));
    return iFd;
}

// The same where the file is made by a walk from the drive.
long RenamingCreate2(int fd, const char *psz, struct open_how *pHow, size_t cb) {
    long lFd = SYSCALL_DEFAULT(OS_openat2, osOpenat2)(fd, psz, pHow, cb);
    if (lFd >= 0 && (pHow->flags & O_CREAT))
        RenameOnce(FdPath((int)lFd));
    return lFd;
}

class WalkerTest : public MachineTest {
protected:
    // A package of t\in\sub\f0..f19 and t\zz\rest, as C:\pkg.
    void MkPackage() {
        std::vector<PackageFile> vFiles;
        for (int i = 0; i < 20; i++)
            vFiles.push_back({"t/in/sub/f" + std::to_string(i), "data " + std::to_string(i), 0644});
        vFiles.push_back({"t/zz/rest", "rest", 0644});
        ASSERT_EQ(MkHostPackage(strC + "/pkg", vFiles), 0);
    }
    // The names in a directory, each file whole.
    std::vector<std::string> WholeFilesIn(const std::string &strDir) {
        std::vector<std::string> v = HostNames(strDir);
        for (const std::string &str : v)
            EXPECT_EQ(ReadHostFile(strDir + "/" + str), "data " + str.substr(1)) << str;
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(WalkerTest, ADirectoryRenamedAwayMidWalkIsLeftAsItWas) {
    struct Case {
        const char *pszName;
        const char *pszLine;
        const char *pszTree;  // below C: the tree the walk changes
        int iEntry;
        VyrSyscallPtr pfnHook;
    };
    const Case kaCases[] = {
        {"ATTRIB +r /s", "ATTRIB +r C:\\t\\* /s", "t", OS_fchmodat,
         (VyrSyscallPtr)RenamingFchmodat},
        {"XCOPY /s /e", "XCOPY C:\\src\\* C:\\t /s /e", "t", OS_renameat,
         (VyrSyscallPtr)RenamingRenameat},
        // Copies over existing files are swapped into place.
        {"XCOPY /s /e over a copy", "XCOPY C:\\src\\* C:\\t /s /e", "t", OS_renameat2,
         (VyrSyscallPtr)RenamingRenameat2},
    };
    for (const Case &c : kaCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strTree = strC + "/" + c.pszTree, strMoved = strMachine + "/moved";
        RmHostTree(strTree);
        RmHostTree(strC + "/src");
        RmHostTree(strMoved);
        bool fCopy = c.iEntry != OS_fchmodat;
        const std::string strFilled = fCopy ? strC + "/src" : strTree;
        for (int i = 0; i < 20; i++)
            WriteHostFile(strFilled + "/in/sub/f" + std::to_string(i), "data");
        WriteHostFile(strFilled + "/zz/rest", "rest");
        if (c.iEntry == OS_renameat2) {
            // The target tree as an earlier copy left it.
            for (int i = 0; i < 20; i++)
                WriteHostFile(strTree + "/in/sub/f" + std::to_string(i), "old");
        }
        gstrFrom = strTree + "/in/sub";
        gstrTo = strMoved;
        auto mBefore = HostTreeFiles(strTree + "/in/sub");
        CmdRun run;
        {
            ScopedSyscall hook(c.iEntry, c.pfnHook);
            run = RunCmd(c.pszLine);
        }
        ASSERT_TRUE(gstrFrom.empty()) << "the rename never came";
        EXPECT_NE(run.iStatus, 0) << run.strOut << run.strErr;
        // One file was changed (or, in a fresh copy, made) before the
        // rename; every other is as it was.
        auto mMoved = HostTreeFiles(strMoved);
        int cChanged = 0;
        for (const auto &e : mBefore)
            cChanged += mMoved[e.first] != e.second;
        if (mBefore.empty()) {
            EXPECT_EQ(mMoved.size(), 1u) << run.strErr;
        } else {
            EXPECT_EQ(cChanged, 1) << run.strErr;
            EXPECT_EQ(mMoved.size(), mBefore.size());
        }
        // The rest of the walk went on.
        if (fCopy)
            EXPECT_EQ(ReadHostFile(strTree + "/zz/rest"), "rest");
        else
            EXPECT_EQ(AttrOf("C:\\t\\zz\\rest") & FILE_READONLY, (ULONG)FILE_READONLY);
    }
}

// UNPACK makes the directories of a package as it goes and writes each
// member into the one it made: a directory renamed away between two
// members takes no member after the rename; those are reported, and the
// rest of the package is unpacked.
TEST_F(WalkerTest, UnpackIntoADirectoryRenamedAwayWritesNoMoreInIt) {
    MkPackage();
    const std::string strMoved = strMachine + "/moved";
    gstrFrom = strC + "/t/in/sub";
    gstrTo = strMoved;
    CmdRun run;
    {
        ScopedSyscall hook(OS_openat, (VyrSyscallPtr)RenamingCreate);
        ScopedSyscall hook2(OS_openat2, (VyrSyscallPtr)RenamingCreate2);
        run = RunCmd("unpack C:\\pkg C:");
    }
    ASSERT_TRUE(gstrFrom.empty()) << "the rename never came";
    EXPECT_NE(run.iStatus, 0) << run.strOut << run.strErr;
    EXPECT_EQ(WholeFilesIn(strMoved), std::vector<std::string>{"f0"}) << run.strErr;
    for (int i = 1; i < 20; i++)
        EXPECT_NE(run.strErr.find("f" + std::to_string(i) + ":"), std::string::npos)
            << "f" << i << " not reported\n"
            << run.strErr;
    EXPECT_EQ(ReadHostFile(strC + "/t/zz/rest"), "rest");
}

// The same with another process renaming the directory at a time of its
// own, over many runs: what the moved copy holds once UNPACK is done is
// what it held just after the rename, but for the one member whose proof
// came just before the rename (the window of one call that any check
// leaves): the member next after those it held.
TEST_F(WalkerTest, UnpackRacingARenameWritesNoMoreInTheMovedCopy) {
    MkPackage();
    const std::string strMoved = strMachine + "/moved";
    int cRaced = 0;
    for (int iRun = 0; iRun < 20; iRun++) {
        SCOPED_TRACE(iRun);
        RmHostTree(strC + "/t");
        RmHostTree(strMoved);
        int afd[2];
        ASSERT_EQ(pipe(afd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(afd[0]);
            std::string strSub = strC + "/t/in/sub";
            for (int i = 0; i < 5000 && access(strSub.c_str(), F_OK) != 0; i++)
                usleep(20);
            usleep((useconds_t)(iRun * 100));
            if (rename(strSub.c_str(), strMoved.c_str()) != 0)
                _exit(1);
            // What the moved copy holds just after the rename.
            std::string strSeen;
            for (const std::string &str : HostNames(strMoved))
                strSeen += str + "\n";
            _exit(write(afd[1], strSeen.data(), strSeen.size()) == (ssize_t)strSeen.size() ? 0 : 1);
        }
        close(afd[1]);
        CmdRun run = RunCmd("unpack C:\\pkg C:");
        std::string strSeen;
        ReadRest(afd[0], &strSeen);
        close(afd[0]);
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
            continue;  // UNPACK was through first
        cRaced++;
        std::vector<std::string> vSeen = SplitLines(strSeen);
        std::vector<std::string> vWithNext = vSeen;
        vWithNext.push_back("f" + std::to_string(vSeen.size()));
        std::sort(vSeen.begin(), vSeen.end());
        std::sort(vWithNext.begin(), vWithNext.end());
        std::vector<std::string> vNow = WholeFilesIn(strMoved);
        EXPECT_TRUE(vNow == vSeen || vNow == vWithNext)
            << testing::PrintToString(vNow) << " after " << testing::PrintToString(vSeen) << "\n"
            << run.strErr;
        EXPECT_EQ(ReadHostFile(strC + "/t/zz/rest"), "rest");
    }
    EXPECT_GT(cRaced, 0);
}

}  // namespace
