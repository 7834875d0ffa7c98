// The move of the FAT examples (a copy of examples.fat into examples, then
// the removal of examples.fat) with a directory of either tree renamed
// away while the move is inside it: nothing in the moved copy is changed
// once the rename is done, nothing of the examples is lost, and the rest
// of the move goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "install/install.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

const int kcFiles = 10;
const char kszExamples[] = "/opt/dcelocal/examples";
const char kszFat[] = "/opt/dcelocal/examples.fat";

std::string FileData(int i) {
    return "example " + std::to_string(i) + "\n";
}

// The host path a descriptor stands for.
std::string FdPath(int fd) {
    char achProc[64], ach[4096];
    snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", fd);
    ssize_t cch = readlink(achProc, ach, sizeof ach - 1);
    return std::string(ach, cch > 0 ? (size_t)cch : 0);
}

std::string gstrWhen, gstrFrom, gstrTo;  // once a change lands in gstrWhen

void RenameOnce(const std::string &strDir) {
    if (!gstrFrom.empty() && strDir == gstrWhen) {
        if (rename(gstrFrom.c_str(), gstrTo.c_str()) != 0)
            abort();
        gstrFrom.clear();
    }
}

// After the first copy put in place in the directory.
int RenamingRenameat(int fdOld, const char *pszOld, int fdNew, const char *pszNew) {
    int iRc = SYSCALL_DEFAULT(OS_renameat, osRenameat)(fdOld, pszOld, fdNew, pszNew);
    if (iRc == 0)
        RenameOnce(FdPath(fdNew));
    return iRc;
}

// After the first file removed from the directory.
int RenamingUnlinkat(int fd, const char *psz, int fl) {
    int iRc = SYSCALL_DEFAULT(OS_unlinkat, osUnlinkat)(fd, psz, fl);
    if (iRc == 0 && fl == 0)
        RenameOnce(FdPath(fd));
    return iRc;
}

class MoveTest : public MachineTest {
protected:
    MoveTest() : MachineTest("C E") {}
    void SetUp() override {
        MachineTest::SetUp();
        strOut = strMachine + "/OUT";
        ASSERT_EQ(mkdir(strOut.c_str(), 0755), 0);
        std::vector<PackageFile> vFiles;
        for (int i = 0; i < kcFiles; i++)
            vFiles.push_back(
                {std::string(kszFat + 1) + "/pubs/greet/f" + std::to_string(i), FileData(i), 0644});
        vFiles.push_back({std::string(kszFat + 1) + "/zz/rest", "rest\n", 0644});
        ASSERT_EQ(mkdir((strMachine + "/E/KIT").c_str(), 0755), 0);
        ASSERT_EQ(MkHostPackage(strMachine + "/E/KIT/sampfat", vFiles), 0);
        fRuntime = fTools = fHPFS = fFAT = fHPFSExamples = FALSE;
        fFATExamples = TRUE;
    }
    // Unpacks sampfat and moves it, with the output caught.
    std::string Move() {
        RmHostTree(strC + "/opt");
        RmHostTree(strOut + "/greet");
        CapturedOutput out, err(2);
        dceunpack("E:\\KIT", 'C');
        fflush(stdout);
        return out.Text() + err.Text();
    }
    // Which of the files f0.. a host directory holds, each whole.
    std::vector<int> FilesIn(const std::string &strDir) {
        std::vector<int> v;
        for (const std::string &str : HostNames(strDir)) {
            int i = atoi(str.c_str() + 1);
            EXPECT_EQ(ReadHostFile(strDir + "/" + str), FileData(i)) << strDir << "/" << str;
            v.push_back(i);
        }
        return v;
    }
    std::string strOut;
};

TEST_F(MoveTest, ADirectoryRenamedAwayMidMoveIsLeftAsItWas) {
    struct Case {
        const char *pszName;
        int iEntry;
        VyrSyscallPtr pfnHook;
        const char *pszWhen;  // the directory of the change after which
        const char *pszFrom;  // this one is renamed into OUT/greet
        bool fCopied;         // the copy went through
        size_t cOut;          // files left in the moved copy
        size_t cExamples;     // files in examples\pubs\greet
    };
    const Case kaCases[] = {
        {"the source, during the copy", OS_renameat, (VyrSyscallPtr)RenamingRenameat, kszExamples,
         kszFat, false, kcFiles, 1},
        {"the target, during the copy", OS_renameat, (VyrSyscallPtr)RenamingRenameat, kszExamples,
         kszExamples, false, 1, 0},
        {"the source, during its removal", OS_unlinkat, (VyrSyscallPtr)RenamingUnlinkat, kszFat,
         kszFat, true, kcFiles - 1, kcFiles},
    };
    for (const Case &c : kaCases) {
        SCOPED_TRACE(c.pszName);
        gstrWhen = strC + c.pszWhen + "/pubs/greet";
        gstrFrom = strC + c.pszFrom + "/pubs/greet";
        gstrTo = strOut + "/greet";
        std::string strText;
        {
            ScopedSyscall hook(c.iEntry, c.pfnHook);
            strText = Move();
        }
        ASSERT_TRUE(gstrFrom.empty()) << "the rename never came\n" << strText;
        gstrFrom.clear();
        EXPECT_EQ(FilesIn(strOut + "/greet").size(), c.cOut) << strText;
        EXPECT_EQ(FilesIn(strC + kszExamples + "/pubs/greet").size(), c.cExamples) << strText;
        bool fFailed = strText.find("***** Error - Copying 'examples.fat'") != std::string::npos;
        EXPECT_EQ(fFailed, !c.fCopied) << strText;
        // The rest of the move went on; examples.fat stays whole when the
        // copy failed.
        EXPECT_EQ(ReadHostFile(strC + kszExamples + "/zz/rest"), "rest\n") << strText;
        EXPECT_EQ(HostExists(strC + kszFat + "/zz"), !c.fCopied) << strText;
        if (c.fCopied) {
            EXPECT_NE(
                strText.find("Unable to remove [C:\\opt\\dcelocal\\examples.fat\\pubs\\greet]"),
                std::string::npos)
                << strText;
        }
    }
}

// Another process renames a directory of examples.fat at a time of its
// own: whenever it comes, every example is still in the moved copy or in
// examples, whole.
TEST_F(MoveTest, ARacingRenameLosesNoExample) {
    int cRaced = 0;
    for (int iRun = 0; iRun < 20; iRun++) {
        SCOPED_TRACE(iRun);
        RmHostTree(strC + "/opt");
        RmHostTree(strOut + "/greet");
        pid_t pid = fork();
        if (pid == 0) {
            // Until the unpacking has made it, then after a delay of its own.
            std::string strFrom = strC + kszFat + "/pubs/greet/f" + std::to_string(kcFiles - 1);
            for (int i = 0; i < 5000 && access(strFrom.c_str(), F_OK) != 0; i++)
                usleep(20);
            usleep((useconds_t)(iRun * 200));
            _exit(rename((strC + kszFat + "/pubs/greet").c_str(), (strOut + "/greet").c_str()) == 0
                      ? 0
                      : 1);
        }
        std::string strText;
        {
            CapturedOutput out, err(2);
            dceunpack("E:\\KIT", 'C');
            fflush(stdout);
            strText = out.Text() + err.Text();
        }
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
            continue;  // the move was through first
        cRaced++;
        std::vector<bool> vFound(kcFiles);
        for (int i : FilesIn(strOut + "/greet"))
            vFound[i] = true;
        for (int i : FilesIn(strC + kszExamples + "/pubs/greet"))
            vFound[i] = true;
        for (int i = 0; i < kcFiles; i++)
            EXPECT_TRUE(vFound[i]) << "f" << i << " lost\n" << strText;
    }
    EXPECT_GT(cRaced, 0);
}

}  // namespace
