// The private overlay of a dry run: the services' changes are seen by the
// process that made them and by nothing else; a host that refuses it
// changes nothing. Each case runs in a child, which the namespace would
// otherwise outlive.
#include "platform/overlay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/os.h"
#include "platform/syscall.h"
#include "platform/textfile.h"
#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

enum { CHILD_OK = 0, CHILD_REFUSED = 99 };

// Runs pfn in a child; its result is the child's exit status.
int InChild(const std::function<int(void)> &fn) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int iStatus = -1;
    waitpid(pid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

std::string ReadVyr(const char *pszPath) {
    std::string str;
    FILE *pf = VyrFopen(pszPath, "rb");
    if (!pf)
        return "(none)";
    char ach[256];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof ach, pf)) > 0)
        str.append(ach, cb);
    fclose(pf);
    return str;
}

int WriteVyr(const char *pszPath, const char *pszText) {
    FILE *pf = VyrFopen(pszPath, "w");
    if (!pf)
        return 1;
    fputs(pszText, pf);
    return fclose(pf) != 0;
}

// C: inside the machine, D: a link to a directory outside it.
class OverlayTest : public MachineTest {
protected:
    OverlayTest() : MachineTest("C") {}
    void SetUp() override {
        MachineTest::SetUp();
        strOutside = MkTestMachine("") + "/volume";
        WriteHostFile(strOutside + "/data.txt", "outside\n");
        ASSERT_EQ(symlink(strOutside.c_str(), (strMachine + "/D").c_str()), 0);
        WriteHostFile(strC + "/CONFIG.SYS", "SET PATH=C:\\VURT\r\n");
        WriteHostFile(strC + "/old.txt", "old\n");
        ASSERT_EQ(mkdir((strC + "/ro").c_str(), 0755), 0);
        UseTestMachine(strMachine);
    }
    std::string strOutside;
};

TEST_F(OverlayTest, ChangesStayInTheProcess) {
    std::map<std::string, std::string> mapMachine = HostTreeStats(strMachine);
    std::map<std::string, std::string> mapOutside = HostTreeStats(strOutside);
    std::string strStray = MkTestMachine("") + "/stray";
    int iChild = InChild([&] {
        const char *pszStep;
        int iErr = VyrOverlayMachine(&pszStep);
        if (iErr == EPERM || iErr == ENOSYS || iErr == EINVAL)
            return (int)CHILD_REFUSED;
        if (iErr || !VyrIsOverlaid())
            return 1;
        // Each change is seen by the later reads of the same process.
        if (WriteVyr("C:\\CONFIG.SYS", "SET PATH=C:\\OPT\n") ||
            ReadVyr("C:\\CONFIG.SYS") != "SET PATH=C:\\OPT\r\n")
            return 2;
        if (DosCreateDir("C:\\opt", nullptr) || DosCreateDir("C:\\opt\\dcelocal", nullptr) ||
            WriteVyr("C:\\opt\\dcelocal\\dce_cf.db", "cellname x\n"))
            return 3;
        if (DosDelete("C:\\old.txt") || ReadVyr("C:\\old.txt") != "(none)")
            return 4;
        if (WriteVyr("D:\\data.txt", "changed\n") || ReadVyr("D:\\data.txt") != "changed\r\n")
            return 5;
        FILESTATUS3 fs;
        if (DosQueryPathInfo("C:\\ro", FIL_STANDARD, &fs, sizeof fs))
            return 6;
        fs.attrFile = FILE_READONLY | FILE_HIDDEN;
        if (DosSetPathInfo("C:\\ro", FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU))
            return 6;
        // Nothing else of the host can be written either.
        int fd = open(strStray.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0 || errno != EROFS)
            return 7;
        return (int)CHILD_OK;
    });
    if (iChild == CHILD_REFUSED)
        GTEST_SKIP() << "this host refuses private mount namespaces";
    EXPECT_EQ(iChild, CHILD_OK);
    EXPECT_EQ(HostTreeStats(strMachine), mapMachine);
    EXPECT_EQ(HostTreeStats(strOutside), mapOutside);
    EXPECT_FALSE(HostExists(strStray));
}

int RefuseUnshare(int) {
    errno = EPERM;
    return -1;
}

// Every mount but the overlays themselves.
int RefuseOverlay(const char *pszSource, const char *pszTarget, const char *pszType,
                  unsigned long ulFlags, const void *pvData) {
    if (pszType && strcmp(pszType, "overlay") == 0) {
        errno = EINVAL;
        return -1;
    }
    return mount(pszSource, pszTarget, pszType, ulFlags, pvData);
}

// Where the host refuses a step, the caller is told which, and nothing of
// the machine has changed.
TEST_F(OverlayTest, RefusedStepIsNamed) {
    std::map<std::string, std::string> mapMachine = HostTreeStats(strMachine);
    struct {
        const char *pszEntry;
        VyrSyscallPtr pfn;
        const char *pszStep;
    } aCase[] = {
        {"unshare", (VyrSyscallPtr)RefuseUnshare, "unshare"},
        {"mount", (VyrSyscallPtr)RefuseOverlay, "overlay"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszEntry);
        int iChild = InChild([&] {
            VyrSetSyscall(c.pszEntry, c.pfn);
            const char *pszStep = "";
            int iErr = VyrOverlayMachine(&pszStep);
            if (iErr == 0 || VyrIsOverlaid())
                return 1;
            if (strcmp(pszStep, c.pszStep) != 0)
                return strcmp(pszStep, "unshare") == 0 ? (int)CHILD_REFUSED : 2;
            return (int)CHILD_OK;
        });
        if (iChild == CHILD_REFUSED)
            continue;  // the host itself refused before the step
        EXPECT_EQ(iChild, CHILD_OK);
        EXPECT_EQ(HostTreeStats(strMachine), mapMachine);
    }
}

// A volume mounted below a drive is not seen through its parent's overlay:
// it gets one of its own, so a write there stays private too; one mounted
// read-only stays read-only, as the real run would find it.
TEST_F(OverlayTest, VolumeMountedBelowADriveIsCovered) {
    std::string strVolume = strC + "/vol", strReadOnly = strC + "/rovol";
    ASSERT_EQ(mkdir(strVolume.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(strReadOnly.c_str(), 0755), 0);
    int iChild = InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("kvtest", strVolume.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
            mount("kvtest", strReadOnly.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return (int)CHILD_REFUSED;
        WriteHostFile(strVolume + "/mark", "as mounted\n");
        WriteHostFile(strReadOnly + "/mark", "read-only\n");
        if (mount(nullptr, strReadOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 5;
        std::map<std::string, std::string> mapVolume = HostTreeStats(strVolume);
        int iGrandchild = InChild([&] {
            const char *pszStep;
            if (VyrOverlayMachine(&pszStep) != 0)
                return 1;
            if (ReadVyr("C:\\vol\\mark") != "as mounted\n" ||
                ReadVyr("C:\\rovol\\mark") != "read-only\n")
                return 2;
            if (WriteVyr("C:\\rovol\\mark", "changed\n") == 0)
                return 4;
            return WriteVyr("C:\\vol\\mark", "changed\n") ? 3 : (int)CHILD_OK;
        });
        if (iGrandchild != CHILD_OK)
            return 10 + iGrandchild;
        return HostTreeStats(strVolume) == mapVolume ? (int)CHILD_OK : 4;
    });
    if (iChild == CHILD_REFUSED)
        GTEST_SKIP() << "this host refuses private mount namespaces";
    EXPECT_EQ(iChild, CHILD_OK);
}

}  // namespace
