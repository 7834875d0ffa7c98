// Every change made by name acts on the entry that was checked: an entry
// swapped in between the check and the change (through a host call that
// comes between) is never truncated, deleted or replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/os.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

// What the hooked call does once, before it passes the call on.
std::function<void()> gfnSwap;
void SwapOnce(void) {
    // The action is moved out of gfnSwap before it runs, so a second hooked call, even one made
    // from within fn, finds nothing to do. The empty gfnSwap is also how the test knows afterwards
    // that the swap took place.
    if (gfnSwap) {
        std::function<void()> fn;
        fn.swap(gfnSwap);
        fn();
    }
}
int SwappingOpenat(int fd, const char *psz, int fl, mode_t mode) {
    // Opens of any other name pass straight through, so the swap waits for an open of the target
    // itself.
    if (strcmp(psz, "target.txt") == 0)
        SwapOnce();
    // The real call follows the swap and so meets the changed directory.
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, psz, fl, mode);
}
int SwappingFlock(int fd, int iOp) {
    // flock and fsync get a descriptor and no name, so the first such call swaps, whatever file it
    // is for.
    SwapOnce();
    return SYSCALL_DEFAULT(OS_flock, osFlock)(fd, iOp);
}
int SwappingFsync(int fd) {
    SwapOnce();
    return SYSCALL_DEFAULT(OS_fsync, osFsync)(fd);
}

class CheckedTest : public MachineTest {};

TEST_F(CheckedTest, OnlyTheEntryCheckedIsChanged) {
    const std::string strDir = strC + "/d", strTarget = strDir + "/target.txt";
    // The entry that was checked leaves the name, another takes it.
    auto Swap = [&] {
        // The rename keeps the checked file alive under a second name, where its content can still
        // be compared after the action.
        ASSERT_EQ(rename(strTarget.c_str(), (strDir + "/checked.txt").c_str()), 0);
        WriteHostFile(strTarget, "swapped in");
    };
    auto Write = [](const char *pszMode) {
        APIRET ulErr = ERROR_OPEN_FAILED;
        if (FILE *pFile = VyrFopen("C:\\d\\target.txt", pszMode, &ulErr)) {
            fputs("written", pFile);
            fclose(pFile);
        }
        return ulErr;
    };
    auto Replace = [] {
        APIRET ulErr = ERROR_OPEN_FAILED;
        if (FILE *pFile = VyrTempOpen("C:\\d\\target.txt", "wb", &ulErr)) {
            fputs("written", pFile);
            // Once the temporary file is open, the result is that of the commit; if the open
            // fails, it is the error of the open.
            ulErr = VyrTempCommit(pFile);
        }
        return ulErr;
    };
    struct Case {
        const char *pszName;
        int iEntry;  // the call that swaps, once
        int iWhen;   // 0: the swap above; 1: the target made read-only;
                     // 2: its directory moved away, a new one made
        std::function<APIRET()> fnAct;
    };
    const Case kaCases[] = {
        {"open for writing, swapped before the open", OS_openat, 0, [&] { return Write("w"); }},
        {"delete, swapped before the in-use check", OS_openat, 0,
         [] { return DosDelete("C:\\d\\target.txt"); }},
        {"delete, swapped after the in-use check", OS_flock, 0,
         [] { return DosDelete("C:\\d\\target.txt"); }},
        {"replace, target made read-only", OS_fsync, 1, Replace},
        {"replace, directory moved away", OS_fsync, 2, Replace},
    };
    for (const Case &c : kaCases) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(strDir);
        // The moved directory lies outside strDir and needs a removal of its own, or the rename of
        // a later run would find its target taken.
        RmHostTree(strMachine + "/moved");
        WriteHostFile(strTarget, "checked");
        if (c.iWhen == 0)
            gfnSwap = Swap;
        else if (c.iWhen == 1)
            gfnSwap = [&] { chmod(strTarget.c_str(), 0444); };
        else
            gfnSwap = [&] {
                ASSERT_EQ(rename(strDir.c_str(), (strMachine + "/moved").c_str()), 0);
                ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
            };
        APIRET ulErr;
        {
            // The hook lasts for this block only, so that the host calls of the setup and of the
            // checks below go through unhooked.
            ScopedSyscall hook(c.iEntry, c.iEntry == OS_openat  ? (VyrSyscallPtr)SwappingOpenat
                                         : c.iEntry == OS_flock ? (VyrSyscallPtr)SwappingFlock
                                                                : (VyrSyscallPtr)SwappingFsync);
            ulErr = c.fnAct();
        }
        // Without this a case whose hooked call is never reached could pass without having tested
        // a swap.
        EXPECT_FALSE(gfnSwap) << "the swap never came";
        EXPECT_NE(ulErr, (APIRET)NO_ERROR);
        if (c.iWhen == 0) {
            // Both files must be whole: the checked one under its new name, and the stranger under
            // the target's name, neither truncated nor deleted nor written to.
            EXPECT_EQ(ReadHostFile(strDir + "/checked.txt"), "checked");
            EXPECT_EQ(ReadHostFile(strTarget), "swapped in");
        } else if (c.iWhen == 1) {
            EXPECT_EQ(ReadHostFile(strTarget), "checked");
        } else {
            // The old target stays as it was in the directory that moved, and the new directory of
            // the same name gets nothing at all, neither the replacement nor a temporary file.
            EXPECT_EQ(ReadHostFile(strMachine + "/moved/target.txt"), "checked");
            EXPECT_EQ(HostNames(strDir), std::vector<std::string>{});
        }
        // A failed replace must not leave its temporary file behind. For the moved directory the
        // search goes to its new place, since the new one was just seen to be empty.
        std::vector<std::string> vNames = HostNames(c.iWhen == 2 ? strMachine + "/moved" : strDir);
        for (const std::string &str : vNames)
            EXPECT_EQ(str.find(".$$$"), std::string::npos) << str;
    }
}

}  // namespace
