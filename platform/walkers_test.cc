// The walkers of the command processor (ATTRIB /s, XCOPY /s /e) with the
// directory they work in renamed away between two of its entries: nothing
// in the moved copy is changed once the rename is done, the failure is
// reported, and the rest of the walk goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

class WalkerTest : public MachineTest {};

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

}  // namespace
