// The install run and the tree removal wait while another installer holds
// the machine, and change nothing until it lets go.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "install/install.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/lock.h"
#include "platform/machine_testing.h"
#include "settings/settings.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

const char kWaiting[] = "\nWaiting for another installer on this machine.\n";

struct Step {
    const char *pszName;
    void (*pfnRun)(void);
    const char *pszKeys;  // on standard input
    bool fTreeBefore;     // \opt exists before the step
};

void RunInstall(void) {
    chTarget = 'C';
    Install();
}

// TRUE while some descriptor holds the flock on the machine directory: a
// descriptor of its own cannot take it then, in this process or another.
bool MachineHeld(const std::string &strMachine) {
    int fd = open(strMachine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool fHeld = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return fHeld;
}

int gcCloses;
int CountingClose(int fd) {
    gcCloses++;
    return SYSCALL_DEFAULT(OS_close, osClose)(fd);
}

// A nested lock only counts, and the lock goes with the last unlock; an
// unlock that has no lock to give back changes nothing.
TEST(MachineLock, NestedCallsCountAndAnExtraUnlockDoesNothing) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    ASSERT_EQ(VyrLockMachine(), (APIRET)NO_ERROR);
    ASSERT_EQ(VyrLockMachine(), (APIRET)NO_ERROR);
    EXPECT_TRUE(MachineHeld(strMachine));
    VyrUnlockMachine();
    EXPECT_TRUE(MachineHeld(strMachine)) << "the outer lock is still held";
    VyrUnlockMachine();
    EXPECT_FALSE(MachineHeld(strMachine));

    {
        // With no lock held: no descriptor is closed, none is given back.
        gcCloses = 0;
        SCOPED_SYSCALL(counting, OS_close, osClose, CountingClose);
        VyrUnlockMachine();
        EXPECT_EQ(gcCloses, 0);
    }
    ASSERT_EQ(VyrLockMachine(), (APIRET)NO_ERROR);
    EXPECT_TRUE(MachineHeld(strMachine));
    VyrUnlockMachine();
    EXPECT_FALSE(MachineHeld(strMachine)) << "one unlock still ends one lock";
}

TEST(MachineLock, InstallAndRemovalWaitForTheHolder) {
    const Step aSteps[] = {
        {"install run", RunInstall, "", false},
        {"tree removal", DelOpt, "cy", true},
    };
    for (const Step &s : aSteps) {
        SCOPED_TRACE(s.pszName);
        std::string strMachine = MkTestMachine("C");
        UseTestMachine(strMachine);
        if (s.fTreeBefore)
            WriteHostFile(strMachine + "/C/opt/dcelocal/x", "x");
        int fdRelease;
        pid_t pidHolder = LockHostFile(strMachine, &fdRelease);
        ASSERT_GT(pidHolder, 0);
        int aiIn[2], aiOut[2];
        ASSERT_EQ(pipe(aiIn), 0);
        ASSERT_EQ(pipe(aiOut), 0);
        VyrMachineReset();
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            close(fdRelease);
            close(aiIn[1]);
            close(aiOut[0]);
            dup2(aiIn[0], 0);
            dup2(aiOut[1], 1);
            dup2(aiOut[1], 2);
            ConReset();
            s.pfnRun();
            fflush(stdout);
            _exit(0);
        }
        close(aiIn[0]);
        close(aiOut[1]);
        ASSERT_EQ(write(aiIn[1], s.pszKeys, strlen(s.pszKeys)), (ssize_t)strlen(s.pszKeys));
        close(aiIn[1]);
        std::string strOut;
        ASSERT_TRUE(ReadUntil(aiOut[0], kWaiting, &strOut)) << strOut;
        EXPECT_EQ(HostExists(strMachine + "/C/opt"), s.fTreeBefore) << strOut;
        if (s.fTreeBefore) {
            EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/x"));
        }
        UnlockHostFile(pidHolder, fdRelease);
        ReadRest(aiOut[0], &strOut);
        close(aiOut[0]);
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
        EXPECT_EQ(strOut.find(kWaiting), strOut.rfind(kWaiting)) << strOut;  // said once
        EXPECT_EQ(HostExists(strMachine + "/C/opt"), !s.fTreeBefore) << strOut;
    }
}

}  // namespace
