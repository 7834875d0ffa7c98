// Tree removal and the force-writable retry, in-process on a test machine
// and through the main menu of the installer.
#include "install/deltree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/capture.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

// Index of the line, or -1.
int LineAt(const std::vector<std::string> &v, const std::string &s) {
    auto it = std::find(v.begin(), v.end(), s);
    return it == v.end() ? -1 : (int)(it - v.begin());
}

std::vector<std::string> FailureLines(const std::vector<std::string> &v) {
    std::vector<std::string> vOut;
    for (const std::string &s : v)
        if (s.rfind("Unable to ", 0) == 0)
            vOut.push_back(s);
    return vOut;
}

ULONG GetAttr(const std::string &strVyr) {
    FILESTATUS3 fs = {};
    EXPECT_EQ(0u, DosQueryPathInfo(strVyr.c_str(), FIL_STANDARD, &fs, sizeof fs)) << strVyr;
    return fs.attrFile;
}

std::string CaptureDelTree(const char *pszDir, BOOL fDisplay, USHORT *pusResult = nullptr) {
    CapturedOutput capture;
    USHORT us = DelTree(pszDir, fDisplay);
    fflush(stdout);
    if (pusResult)
        *pusResult = us;
    return capture.Text();
}

// A child process that holds an exclusive lock on a host file until the
// object goes away: the file is in use by another program.
struct FileLock {
    pid_t pid = -1;
    int fdRelease = -1;
    explicit FileLock(const std::string &strPath) {
        pid = LockHostFile(strPath, &fdRelease);
        if (pid < 0)
            ADD_FAILURE() << "no lock on " << strPath;
    }
    ~FileLock() {
        if (pid > 0)
            UnlockHostFile(pid, fdRelease);
    }
};

class DelTreeTest : public MachineTest {
protected:
    void MkHostDir(const std::string &strRel) {
        ASSERT_EQ(0, mkdir((strC + "/" + strRel).c_str(), 0755)) << strRel;
    }
};

TEST_F(DelTreeTest, MissingOrEmptyDirectory) {
    USHORT us = 1;
    EXPECT_EQ("", CaptureDelTree("C:\\opt", TRUE, &us));
    EXPECT_EQ(0, us);
    EXPECT_EQ("", CaptureDelTree("Q:\\opt", TRUE, &us));
    EXPECT_EQ(0, us);

    MkHostDir("opt");
    EXPECT_EQ("[C:\\opt]\n", CaptureDelTree("C:\\opt", TRUE, &us));
    EXPECT_EQ(0, us);
    EXPECT_FALSE(HostExists(strC + "/opt"));

    MkHostDir("opt");
    EXPECT_EQ("", CaptureDelTree("C:\\opt", FALSE));
    EXPECT_FALSE(HostExists(strC + "/opt"));
}

// Read-only, hidden and system files and directories go like ordinary ones,
// each listed after everything below it, without an error line.
TEST_F(DelTreeTest, RemovesEveryKindOfEntryAndListsDeepestFirst) {
    WriteHostFile(strC + "/opt/readme.txt", "plain\n");
    WriteHostFile(strC + "/opt/ro.txt", "read-only\n");
    WriteHostFile(strC + "/opt/hidden.sys", "hidden and system\n");
    WriteHostFile(strC + "/opt/rodir/ro.dat", "read-only in a read-only directory\n");
    WriteHostFile(strC + "/opt/hsdir/sub/deep.txt", "deep\n");
    WriteHostFile(strC + "/opt/hsdir/sub/.dot", "dot file\n");
    ASSERT_EQ(SetAttr("C:\\opt\\ro.txt", FILE_READONLY), 0u);
    ASSERT_EQ(SetAttr("C:\\opt\\hidden.sys", FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED), 0u);
    ASSERT_EQ(SetAttr("C:\\opt\\rodir\\ro.dat", FILE_READONLY | FILE_HIDDEN), 0u);
    ASSERT_EQ(SetAttr("C:\\opt\\rodir", FILE_READONLY), 0u);
    ASSERT_EQ(SetAttr("C:\\opt\\hsdir", FILE_HIDDEN | FILE_SYSTEM), 0u);
    ASSERT_EQ(SetAttr("C:\\opt\\hsdir\\sub", FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM), 0u);
    ASSERT_EQ((ULONG)FILE_READONLY, GetAttr("C:\\opt\\ro.txt") & FILE_READONLY);

    std::vector<std::string> v = SplitLines(CaptureDelTree("C:\\opt", TRUE));
    std::vector<std::string> vSorted = v;
    std::sort(vSorted.begin(), vSorted.end());
    std::vector<std::string> vWant = {
        "C:\\opt\\hidden.sys",
        "C:\\opt\\hsdir\\sub\\.dot",
        "C:\\opt\\hsdir\\sub\\deep.txt",
        "C:\\opt\\readme.txt",
        "C:\\opt\\rodir\\ro.dat",
        "C:\\opt\\ro.txt",
        "[C:\\opt\\hsdir\\sub]",
        "[C:\\opt\\hsdir]",
        "[C:\\opt\\rodir]",
        "[C:\\opt]",
    };
    std::sort(vWant.begin(), vWant.end());
    EXPECT_EQ(vWant, vSorted);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ("[C:\\opt]", v.back());
    EXPECT_LT(LineAt(v, "C:\\opt\\hsdir\\sub\\deep.txt"), LineAt(v, "[C:\\opt\\hsdir\\sub]"));
    EXPECT_LT(LineAt(v, "[C:\\opt\\hsdir\\sub]"), LineAt(v, "[C:\\opt\\hsdir]"));
    EXPECT_LT(LineAt(v, "C:\\opt\\rodir\\ro.dat"), LineAt(v, "[C:\\opt\\rodir]"));
    EXPECT_FALSE(HostExists(strC + "/opt"));
}

// A busy file three levels down: its delete line, then one removal line per
// directory from its own up to the root of the walk; everything else goes.
// With the listing off only those lines are printed.
TEST_F(DelTreeTest, FileInUseLeavesOnlyItsPath) {
    for (BOOL fDisplay : {TRUE, FALSE}) {
        SCOPED_TRACE(fDisplay ? "listing on" : "listing off");
        WriteHostFile(strC + "/opt/z.txt", "z\n");
        WriteHostFile(strC + "/opt/a/y.txt", "y\n");
        WriteHostFile(strC + "/opt/a/side/x.txt", "x\n");
        WriteHostFile(strC + "/opt/a/b/w.txt", "w\n");
        WriteHostFile(strC + "/opt/a/b/c/free.txt", "free\n");
        WriteHostFile(strC + "/opt/a/b/c/busy.dat", "busy\n");
        WriteHostFile(strC + "/opt/q/r.txt", "r\n");
        std::vector<std::string> v;
        {
            FileLock lock(strC + "/opt/a/b/c/busy.dat");
            v = SplitLines(CaptureDelTree("C:\\opt", fDisplay));
        }
        std::vector<std::string> vFail = FailureLines(v);
        ASSERT_EQ(5u, vFail.size()) << testing::PrintToString(v);
        EXPECT_EQ("Unable to delete C:\\opt\\a\\b\\c\\busy.dat. (error - 32)", vFail[0]);
        const char *apszDirs[] = {"C:\\opt\\a\\b\\c", "C:\\opt\\a\\b", "C:\\opt\\a", "C:\\opt"};
        for (int i = 0; i < 4; i++) {
            std::string strPrefix =
                std::string("Unable to remove [") + apszDirs[i] + "]. (error - ";
            EXPECT_EQ(0u, vFail[i + 1].rfind(strPrefix, 0)) << vFail[i + 1];
            EXPECT_EQ(')', vFail[i + 1].back());
        }
        if (fDisplay) {
            EXPECT_EQ(vFail.back(), v.back());
            for (const char *psz :
                 {"C:\\opt\\z.txt", "C:\\opt\\a\\side\\x.txt", "C:\\opt\\a\\b\\c\\free.txt",
                  "[C:\\opt\\a\\side]", "[C:\\opt\\q]"})
                EXPECT_NE(-1, LineAt(v, psz)) << psz;
            EXPECT_EQ(-1, LineAt(v, "C:\\opt\\a\\b\\c\\busy.dat"));
        } else {
            EXPECT_EQ(vFail, v);
        }
        // Only the busy file and the directories above it are left.
        EXPECT_TRUE(HostExists(strC + "/opt/a/b/c/busy.dat"));
        for (const char *psz : {"/opt/z.txt", "/opt/a/y.txt", "/opt/a/side", "/opt/a/b/w.txt",
                                "/opt/a/b/c/free.txt", "/opt/q"})
            EXPECT_FALSE(HostExists(strC + psz)) << psz;
        RmHostTree(strC + "/opt");
    }
}

// A link is an entry of its own: removed, never walked into.
TEST_F(DelTreeTest, LinksAreRemovedNotFollowed) {
    std::string strOutside = MkTestMachine("") + "/outside";
    WriteHostFile(strOutside + "/keep.txt", "keep\n");
    WriteHostFile(strOutside + "/sub/keep2.txt", "keep too\n");
    WriteHostFile(strC + "/opt/file.txt", "f\n");
    ASSERT_EQ(0, symlink(strOutside.c_str(), (strC + "/opt/dirlink").c_str()));
    ASSERT_EQ(0, symlink((strOutside + "/keep.txt").c_str(), (strC + "/opt/filelink").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/dangling", (strC + "/opt/dangling").c_str()));

    std::vector<std::string> v = SplitLines(CaptureDelTree("C:\\opt", TRUE));
    std::sort(v.begin(), v.end());
    std::vector<std::string> vWant = {"C:\\opt\\dangling", "C:\\opt\\dirlink", "C:\\opt\\file.txt",
                                      "C:\\opt\\filelink", "[C:\\opt]"};
    EXPECT_EQ(vWant, v);
    EXPECT_FALSE(HostExists(strC + "/opt"));
    EXPECT_EQ("keep\n", ReadHostFile(strOutside + "/keep.txt"));
    EXPECT_EQ("keep too\n", ReadHostFile(strOutside + "/sub/keep2.txt"));
}

// Paths longer than the path buffer are reported, not written past; the
// rest of the tree still goes.
TEST_F(DelTreeTest, PathsTooLongForTheBufferAreRefused) {
    std::string strD(200, 'd'), strE(60, 'e'), strF(70, 'f');
    WriteHostFile(strC + "/opt/" + strD + "/" + strE + "/inner.txt", "inner\n");
    WriteHostFile(strC + "/opt/" + strD + "/" + strF + ".txt", "long name\n");
    WriteHostFile(strC + "/opt/" + strD + "/short.txt", "short\n");
    std::string strDir = "C:\\opt\\" + strD;

    std::vector<std::string> v = SplitLines(CaptureDelTree("C:\\opt", FALSE));
    std::vector<std::string> vWant = {
        "Unable to delete " + strDir + "\\" + strF + ".txt. (error - 206)",
        "Unable to remove [" + strDir + "\\" + strE + "]. (error - 206)",
    };
    ASSERT_EQ(4u, v.size()) << testing::PrintToString(v);
    std::vector<std::string> vFirst(v.begin(), v.begin() + 2);
    std::sort(vFirst.begin(), vFirst.end());
    EXPECT_EQ(vWant, vFirst);
    EXPECT_EQ(0u, v[2].rfind("Unable to remove [" + strDir + "]. (error - ", 0)) << v[2];
    EXPECT_EQ(0u, v[3].rfind("Unable to remove [C:\\opt]. (error - ", 0)) << v[3];
    EXPECT_FALSE(HostExists(strC + "/opt/" + strD + "/short.txt"));
    EXPECT_TRUE(HostExists(strC + "/opt/" + strD + "/" + strE + "/inner.txt"));
}

// The retry clears the target's attributes and runs the operation once
// more; a failure that no attribute explains stays a failure.
TEST_F(DelTreeTest, ForceWritableRetry) {
    struct Case {
        const char *pszName;
        int iOp;
        ULONG ulAttr;  // given to the target first; FILE_DIRECTORY: make a directory
        bool fTargetExists;
        bool fSourceExists;
        bool fSuccess;
    } aCase[] = {
        {"delete read-only file", RETRY_DELETE, FILE_READONLY, true, false, true},
        {"delete hidden system file", RETRY_DELETE, FILE_HIDDEN | FILE_SYSTEM, true, false, true},
        {"delete missing file", RETRY_DELETE, 0, false, false, false},
        {"remove read-only directory", RETRY_DELETEDIR, FILE_DIRECTORY | FILE_READONLY, true, false,
         true},
        {"copy onto read-only file", RETRY_COPY, FILE_READONLY, true, true, true},
        {"copy onto hidden read-only file", RETRY_COPY, FILE_READONLY | FILE_HIDDEN, true, true,
         true},
        {"copy from missing file", RETRY_COPY, FILE_READONLY, true, false, false},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(strC + "/t");
        MkHostDir("t");
        if (c.fSourceExists)
            WriteHostFile(strC + "/t/src.txt", "new\n");
        if (c.fTargetExists) {
            if (c.ulAttr & FILE_DIRECTORY)
                MkHostDir("t/target");
            else
                WriteHostFile(strC + "/t/target", "old\n");
            ASSERT_EQ(SetAttr("C:\\t\\target", c.ulAttr & ~(ULONG)FILE_DIRECTORY), 0u);
        }
        APIRET rc = ForceWritableRetry(c.iOp, "C:\\t\\target", "C:\\t\\src.txt");
        EXPECT_EQ(c.fSuccess, rc == NO_ERROR) << rc;
        if (!c.fSuccess)
            continue;
        if (c.iOp == RETRY_COPY) {
            EXPECT_EQ("new\n", ReadHostFile(strC + "/t/target"));
            EXPECT_EQ("new\n", ReadHostFile(strC + "/t/src.txt"));
        } else {
            EXPECT_FALSE(HostExists(strC + "/t/target"));
        }
    }
}

// The main menu's removal of a drive's \opt tree runs the walk with the
// listing on, on the drive chosen.
TEST(DelOptMenu, RemovesTheTreeOfTheChosenDrive) {
    std::string strMachine = MkTestMachine("C D");
    WriteHostFile(strMachine + "/D/opt/dcelocal/bin/rpcd", "rpcd\n");
    WriteHostFile(strMachine + "/C/opt/keep.txt", "other drive\n");
    chmod((strMachine + "/D/opt/dcelocal/bin/rpcd").c_str(), 0444);
    InstallerRun run = RunInstaller(strMachine, "5dy\x1b");
    const std::string strWant =
        "About to delete D:\\opt tree!\n\nARE YOU SURE? (y/n)\n"
        "D:\\opt\\dcelocal\\bin\\rpcd\n[D:\\opt\\dcelocal\\bin]\n[D:\\opt\\dcelocal]\n[D:\\opt]\n";
    EXPECT_NE(std::string::npos, run.strOut.find(strWant)) << run.strOut;
    EXPECT_FALSE(HostExists(strMachine + "/D/opt"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/keep.txt"));
}

// The directory the walk is in, renamed away between two of its entries:
// nothing in it is changed once the rename is done, the walk reports it as
// a directory it could not remove, and goes on with the rest of the tree.
// Deterministically, at the delete after its first entry, and by another
// process racing the walk.
std::string gstrRenameFrom, gstrRenameTo;
int RenamingUnlinkat(int fd, const char *psz, int fl) {
    int iRc = SYSCALL_DEFAULT(OS_unlinkat, osUnlinkat)(fd, psz, fl);
    if (iRc == 0 && !gstrRenameFrom.empty() && strncmp(psz, "f", 1) == 0) {
        if (rename(gstrRenameFrom.c_str(), gstrRenameTo.c_str()) != 0)
            abort();
        gstrRenameFrom.clear();
    }
    return iRc;
}

TEST_F(DelTreeTest, ADirectoryRenamedAwayDuringTheWalkIsLeft) {
    const std::string strOut = strMachine + "/OUT";
    ASSERT_EQ(mkdir(strOut.c_str(), 0755), 0);
    for (int iRun = 0; iRun < 21; iRun++) {
        bool fRace = iRun > 0;
        SCOPED_TRACE(iRun);
        RmHostTree(strC + "/opt");
        RmHostTree(strOut + "/sub");
        for (int i = 0; i < 40; i++)
            WriteHostFile(strC + "/opt/in/sub/f" + std::to_string(i), "data " + std::to_string(i));
        WriteHostFile(strC + "/opt/zz/rest", "rest");
        gstrRenameFrom = strC + "/opt/in/sub";
        gstrRenameTo = strOut + "/sub";
        std::string strText;
        if (!fRace) {
            SCOPED_SYSCALL(renaming, OS_unlinkat, osUnlinkat, RenamingUnlinkat);
            strText = CaptureDelTree("C:\\opt", TRUE);
        } else {
            gstrRenameFrom.clear();
            pid_t pid = fork();
            if (pid == 0) {
                usleep((useconds_t)(iRun * 150));
                _exit(rename((strC + "/opt/in/sub").c_str(), (strOut + "/sub").c_str()) == 0 ? 0
                                                                                             : 1);
            }
            strText = CaptureDelTree("C:\\opt", TRUE);
            int iStatus;
            ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
            if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
                continue;  // the walk was through first
        }
        // What the moved copy holds is what was there: only files the walk
        // deleted before the rename are missing, and each one left is whole.
        std::vector<std::string> vLeft = HostNames(strOut + "/sub");
        for (const std::string &str : vLeft)
            EXPECT_EQ(ReadHostFile(strOut + "/sub/" + str), "data " + str.substr(1)) << str;
        for (const std::string &str : vLeft)
            EXPECT_EQ(strText.find("C:\\opt\\in\\sub\\" + str + "\n"), std::string::npos)
                << str << " listed as removed";
        if (!fRace) {
            EXPECT_EQ(vLeft.size(), 39u);
            EXPECT_NE(strText.find("Unable to remove [C:\\opt\\in\\sub]"), std::string::npos)
                << strText;
        }
        EXPECT_FALSE(HostExists(strC + "/opt/zz")) << strText;
        EXPECT_NE(strText.find("C:\\opt\\zz\\rest\n"), std::string::npos) << strText;
    }
}

}  // namespace

namespace {

// The host's lock table as it stood at one moment, written to gstrStill
// and opened there. Other processes' locks come and go, and a table that
// moves between two readings is rightly not trusted: a test of what the
// table shows needs one that holds still.
std::string gstrStill;
int OpenStillLockTable(int fd, int fl, mode_t mode) {
    std::string str = ReadHostFile("/proc/locks"), strAgain;
    for (int i = 0; i < 100 && (strAgain = ReadHostFile("/proc/locks")) != str; i++)
        str = strAgain;
    WriteHostFile(gstrStill, str);
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, gstrStill.c_str(), fl, mode);
}

// The host's lock table as a test has it: as it stood, missing, or a file
// of lines that say nothing understood.
int giLockTable;  // 0 as it stood, 1 missing, 2 not understood
std::string gstrGarbled;
int gcFlocks;

int LockTableOpenat(int fd, const char *pszName, int fl, mode_t mode) {
    if (strcmp(pszName, "/proc/locks") != 0)
        return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, pszName, fl, mode);
    if (giLockTable == 1) {
        errno = ENOENT;
        return -1;
    }
    if (giLockTable == 0)
        return OpenStillLockTable(fd, fl, mode);
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, gstrGarbled.c_str(), fl, mode);
}

int CountingFlock(int fd, int iOp) {
    gcFlocks++;
    return SYSCALL_DEFAULT(OS_flock, osFlock)(fd, iOp);
}

}  // namespace

// A file in use is found whatever the host's lock table shows: one that
// the table lists is probed, the others need no probe; where the table
// cannot be read or understood, every file is probed.
TEST_F(DelTreeTest, InUseThroughTheLockTable) {
    gstrGarbled = strMachine + "/garbled";
    gstrStill = strMachine + "/locks";
    WriteHostFile(gstrGarbled, "1: FLOCK  ADVISORY  WRITE 99 not-a-device 0 EOF\n");
    struct Row {
        const char *pszName;
        int iTable;
        int cFlocks;  // the busy file's twice: the retry probes again
    } aRows[] = {{"table as it is", 0, 2}, {"no table", 1, 22}, {"table not understood", 2, 22}};
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        for (int i = 0; i < 20; i++)
            WriteHostFile(strC + "/opt/d" + std::to_string(i % 2) + "/f" + std::to_string(i), "x");
        WriteHostFile(strC + "/opt/d1/busy.dat", "busy");
        giLockTable = r.iTable;
        gcFlocks = 0;
        std::vector<std::string> v;
        {
            FileLock lock(strC + "/opt/d1/busy.dat");
            VyrSetSyscall("openat", (VyrSyscallPtr)LockTableOpenat);
            VyrSetSyscall("flock", (VyrSyscallPtr)CountingFlock);
            v = FailureLines(SplitLines(CaptureDelTree("C:\\opt", FALSE)));
            VyrResetSyscalls();
        }
        ASSERT_EQ(3u, v.size()) << testing::PrintToString(v);
        EXPECT_EQ("Unable to delete C:\\opt\\d1\\busy.dat. (error - 32)", v[0]);
        EXPECT_EQ(r.cFlocks, gcFlocks);
        EXPECT_TRUE(HostExists(strC + "/opt/d1/busy.dat"));
        EXPECT_FALSE(HostExists(strC + "/opt/d0"));
        EXPECT_EQ(std::vector<std::string>{"busy.dat"}, HostNames(strC + "/opt/d1"));
        RmHostTree(strC + "/opt");
    }
}

namespace {

// A lock table that comes in pieces, one read each, as the host's does once
// it is over a page: each reading is a list of pieces, the last one given
// again for every reading after.
std::vector<std::vector<std::string>> gvvPieces;
int gfdPieces = -1;
size_t giReading, giPiece;

int PiecesOpenat(int fd, const char *pszName, int fl, mode_t mode) {
    if (strcmp(pszName, "/proc/locks") != 0)
        return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, pszName, fl, mode);
    gfdPieces = SYSCALL_DEFAULT(OS_openat, osOpenat)(AT_FDCWD, "/dev/null", fl, 0);
    giReading++;
    giPiece = 0;
    return gfdPieces;
}

ssize_t PiecesRead(int fd, void *pv, size_t cb) {
    if (fd != gfdPieces || gfdPieces < 0)
        return SYSCALL_DEFAULT(OS_read, osRead)(fd, pv, cb);
    const std::vector<std::string> &v = gvvPieces[std::min(giReading, gvvPieces.size()) - 1];
    if (giPiece == v.size())
        return 0;
    const std::string &str = v[giPiece++];
    memcpy(pv, str.data(), std::min(cb, str.size()));
    return (ssize_t)std::min(cb, str.size());
}

}  // namespace

// A table read in pieces may miss a lock held all along, when another
// process gives back one listed before it between two reads: it is trusted
// only when two readings in a row agree, and else every file is probed.
TEST_F(DelTreeTest, ALockTableInPiecesIsTrustedOnlyWhenTwoReadingsAgree) {
    // The busy file's line, for the inode it will have.
    WriteHostFile(strC + "/opt/d/busy.dat", "busy");
    struct stat st;
    ASSERT_EQ(0, stat((strC + "/opt/d/busy.dat").c_str(), &st));
    char achBusy[128];
    snprintf(achBusy, sizeof achBusy, "3: FLOCK  ADVISORY  WRITE 77 %02x:%02x:%llu 0 EOF\n",
             major(st.st_dev), minor(st.st_dev), (unsigned long long)st.st_ino);
    const std::string strA = "1: FLOCK  ADVISORY  WRITE 70 00:1f:12 0 EOF\n";
    const std::string strB = "2: FLOCK  ADVISORY  WRITE 71 00:1f:13 0 EOF\n";
    struct Row {
        const char *pszName;
        std::vector<std::vector<std::string>> vvPieces;
        size_t cReadings;
    } aRows[] = {
        {"one piece", {{strA + strB + achBusy}}, 1},
        {"the first reading misses it", {{strA, strB}, {strA, strB + achBusy}}, 3},
        {"readings never alike", {{strA, strB}, {strB, strA}, {strA, achBusy}, {strB, strA}}, 4},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        for (int i = 0; i < 6; i++)
            WriteHostFile(strC + "/opt/d/f" + std::to_string(i), "x");
        gvvPieces = r.vvPieces;
        giReading = 0;
        std::vector<std::string> v;
        {
            FileLock lock(strC + "/opt/d/busy.dat");
            SCOPED_SYSCALL(open, OS_openat, osOpenat, PiecesOpenat);
            SCOPED_SYSCALL(read, OS_read, osRead, PiecesRead);
            v = FailureLines(SplitLines(CaptureDelTree("C:\\opt", FALSE)));
        }
        gfdPieces = -1;
        EXPECT_EQ(r.cReadings, giReading);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ("Unable to delete C:\\opt\\d\\busy.dat. (error - 32)", v[0]);
        EXPECT_EQ(std::vector<std::string>{"busy.dat"}, HostNames(strC + "/opt/d"));
    }
}

namespace {

// The walk's clock, and what happens at its first removal of an "f" file:
// every file left in that directory is locked (by this process, through
// handles of its own, which the walk's probe meets), and the clock moves.
ULONG gulNowMs, gulStepMs;
int gcTableReadings;
std::string gstrLockDir;
std::vector<int> gvfdLocks;

ULONG FakeMsCount(void) {
    return gulNowMs;
}

// A reading repeated at once (a table of several pieces that changed
// meanwhile) is one reading: nothing was removed between.
int gcUnlinks;
int CountingTableOpenat(int fd, const char *pszName, int fl, mode_t mode) {
    static int cUnlinksThen;
    if (strcmp(pszName, "/proc/locks") == 0 &&
        (gcTableReadings == 0 || cUnlinksThen != gcUnlinks)) {
        gcTableReadings++;
        cUnlinksThen = gcUnlinks;
    }
    if (strcmp(pszName, "/proc/locks") == 0)
        return OpenStillLockTable(fd, fl, mode);
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, pszName, fl, mode);
}

int LockingUnlinkat(int fd, const char *pszName, int fl) {
    int iRet = SYSCALL_DEFAULT(OS_unlinkat, osUnlinkat)(fd, pszName, fl);
    gcUnlinks++;
    if (gvfdLocks.empty() && iRet == 0 && pszName[0] == 'f') {
        for (const std::string &str : HostNames(gstrLockDir)) {
            int fdLock = open((gstrLockDir + "/" + str).c_str(), O_RDONLY | O_CLOEXEC);
            if (fdLock >= 0 && flock(fdLock, LOCK_EX | LOCK_NB) == 0)
                gvfdLocks.push_back(fdLock);
        }
        gulNowMs += gulStepMs;
    }
    return iRet;
}

}  // namespace

// The lock table is read once when the walk begins, not per directory (a
// reading waits for the kernel), and again once it is a second old: a lock
// taken after the reading goes unseen for at most that second.
TEST_F(DelTreeTest, TheLockTableIsReadAgainOnceASecondOld) {
    struct Row {
        const char *pszName;
        ULONG ulStepMs;
        int cReadings;
        size_t cLeft;  // of the 10 files locked after the first removal
    } aRows[] = {{"within the second", 999, 1, 0}, {"a second on", 1000, 2, 10}};
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        for (int i = 0; i < 11; i++)
            WriteHostFile(strC + "/opt/d/f" + std::to_string(i), "x");
        for (int i = 0; i < 5; i++)
            WriteHostFile(strC + "/opt/e" + std::to_string(i) + "/g", "x");
        gstrLockDir = strC + "/opt/d";
        gstrStill = strMachine + "/locks";
        gulNowMs = 5000;
        gulStepMs = r.ulStepMs;
        gcTableReadings = 0;
        std::string strText;
        {
            SCOPED_SYSCALL(ms, OS_ms_count, osMsCount, FakeMsCount);
            SCOPED_SYSCALL(open, OS_openat, osOpenat, CountingTableOpenat);
            SCOPED_SYSCALL(unlink, OS_unlinkat, osUnlinkat, LockingUnlinkat);
            strText = CaptureDelTree("C:\\opt", FALSE);
        }
        std::vector<std::string> vLeft = HostNames(strC + "/opt/d");
        for (int fd : gvfdLocks)
            close(fd);
        gvfdLocks.clear();
        EXPECT_EQ(r.cReadings, gcTableReadings);
        EXPECT_EQ(r.cLeft, vLeft.size()) << strText;
        for (const std::string &str : vLeft)
            EXPECT_NE(strText.find("Unable to delete C:\\opt\\d\\" + str + ". (error - 32)"),
                      std::string::npos)
                << strText;
        EXPECT_FALSE(HostExists(strC + "/opt/e0")) << strText;
        RmHostTree(strC + "/opt");
    }
}

namespace {

// Files deleted whose last handle this process still holds.
int CountHeldDeletedFiles(void) {
    int c = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (struct dirent *pde = pDir ? readdir(pDir) : nullptr) {
        struct stat st;
        std::string strFd = std::string("/proc/self/fd/") + pde->d_name;
        if (pde->d_name[0] != '.' && stat(strFd.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 0)
            c++;
    }
    if (pDir)
        closedir(pDir);
    return c;
}

// A last close that waits, as one does on a drive that discards.
int SlowClose(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
        usleep(2000);
    return SYSCALL_DEFAULT(OS_close, osClose)(fd);
}

}  // namespace

// The walk may leave the freeing of its files to other threads, but not
// past its end: once DelTree returns (or a lone delete), nothing deleted
// is held, with the lock table and with the per-file probe alike.
TEST_F(DelTreeTest, DeletedFilesAreFreedByTheEnd) {
    struct Row {
        const char *pszName;
        int iTable;  // as for InUseThroughTheLockTable
        bool fAlone;
    } aRows[] = {
        {"walk, lock table", 0, false}, {"walk, per-file probe", 1, false}, {"one file", 0, true}};
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        for (int i = 0; i < 40; i++)
            WriteHostFile(strC + "/opt/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                          "some bytes");
        giLockTable = r.iTable;
        gstrStill = strMachine + "/locks";
        std::string strText;
        int cHeld;
        {
            SCOPED_SYSCALL(open, OS_openat, osOpenat, LockTableOpenat);
            SCOPED_SYSCALL(close, OS_close, osClose, SlowClose);
            if (r.fAlone)
                EXPECT_EQ((APIRET)NO_ERROR, DosDelete("C:\\opt\\d1\\f1"));
            else
                strText = CaptureDelTree("C:\\opt", FALSE);
            cHeld = CountHeldDeletedFiles();
        }
        EXPECT_EQ(0, cHeld);
        EXPECT_EQ(r.fAlone, HostExists(strC + "/opt")) << strText;
        RmHostTree(strC + "/opt");
    }
}
