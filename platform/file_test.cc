#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/attr.h"
#include "platform/file_testing.h"
#include "platform/holdrule.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

class FileTest : public MachineTest {
protected:
    FileTest() : MachineTest("C D") {}
};

TEST_F(FileTest, ReadOnlyFilesAreGuardedEvenForRoot) {
    WriteHostFile(strC + "/ro.txt", "keep");
    WriteHostFile(strC + "/other.txt", "other");
    ASSERT_EQ(SetAttr("C:\\RO.TXT", FILE_READONLY), (APIRET)NO_ERROR);
    EXPECT_EQ(AttrOf("C:\\ro.txt"), (ULONG)FILE_READONLY);
    struct stat st;
    ASSERT_EQ(stat((strC + "/ro.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IWUSR);  // as the FAT driver shows it

    EXPECT_EQ(DosDelete("C:\\ro.txt"), (APIRET)ERROR_ACCESS_DENIED);
    APIRET ulErr = 0;
    EXPECT_EQ(VyrFopen("C:\\ro.txt", "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosCopy("C:\\other.txt", "C:\\ro.txt", DCPY_EXISTING), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(VyrRename("C:\\other.txt", "C:\\ro.txt"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(strC + "/ro.txt"), "keep");
    FILE *pf = VyrFopen("C:\\ro.txt", "r");  // reading is fine
    ASSERT_NE(pf, nullptr);
    fclose(pf);

    ASSERT_EQ(SetAttr("C:\\ro.txt", FILE_NORMAL), (APIRET)NO_ERROR);
    EXPECT_EQ(DosDelete("C:\\ro.txt"), (APIRET)NO_ERROR);
    EXPECT_FALSE(HostExists(strC + "/ro.txt"));
}

TEST_F(FileTest, ReadOnlyDirectoryStopsOnlyItsOwnRemoval) {
    ASSERT_EQ(DosCreateDir("C:\\Dir", nullptr), (APIRET)NO_ERROR);
    struct stat stBefore, stAfter;
    ASSERT_EQ(stat((strC + "/Dir").c_str(), &stBefore), 0);
    ASSERT_EQ(SetAttr("C:\\dir", FILE_READONLY | FILE_HIDDEN), (APIRET)NO_ERROR);
    EXPECT_EQ(AttrOf("C:\\dir"), (ULONG)(FILE_DIRECTORY | FILE_READONLY | FILE_HIDDEN));
    ASSERT_EQ(stat((strC + "/Dir").c_str(), &stAfter), 0);
    EXPECT_EQ(stAfter.st_mode, stBefore.st_mode);

    EXPECT_EQ(DosCreateDir("C:\\dir\\sub", nullptr), (APIRET)NO_ERROR);
    FILE *pf = VyrFopen("C:\\dir\\file", "w");
    ASSERT_NE(pf, nullptr);
    fclose(pf);
    EXPECT_EQ(DosDelete("C:\\dir\\file"), (APIRET)NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\dir\\sub"), (APIRET)NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\dir"), (APIRET)ERROR_ACCESS_DENIED);
    ASSERT_EQ(SetAttr("C:\\dir", FILE_NORMAL), (APIRET)NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\dir"), (APIRET)NO_ERROR);
}

TEST_F(FileTest, AttributesRoundTrip) {
    WriteHostFile(strC + "/f", "12345");
    const ULONG aulAttr[] = {FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED,
                             FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED,
                             FILE_NORMAL};
    for (ULONG ul : aulAttr) {
        EXPECT_EQ(SetAttr("C:\\F", ul), (APIRET)NO_ERROR);
        EXPECT_EQ(AttrOf("C:\\f"), ul);
    }
    // Kept where standard tools keep them, and gone when normal.
    ASSERT_EQ(SetAttr("C:\\F", FILE_HIDDEN | FILE_ARCHIVED), (APIRET)NO_ERROR);
    char ach[16];
    EXPECT_GT(getxattr((strC + "/f").c_str(), "user.vyr.attr", ach, sizeof ach), 0);
    ASSERT_EQ(SetAttr("C:\\F", FILE_NORMAL), (APIRET)NO_ERROR);
    EXPECT_LT(getxattr((strC + "/f").c_str(), "user.vyr.attr", ach, sizeof ach), 0);

    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\f", FIL_STANDARD, &fs, 24), (APIRET)NO_ERROR);
    EXPECT_EQ(fs.cbFile, 5u);
    EXPECT_EQ(DosQueryPathInfo("C:\\f", FIL_STANDARD, &fs, 23), (APIRET)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryPathInfo("C:\\f", 2, &fs, 24), (APIRET)ERROR_INVALID_LEVEL);
    EXPECT_EQ(DosQueryPathInfo("C:\\missing", FIL_STANDARD, &fs, 24), (APIRET)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(AttrOf("C:\\"), (ULONG)FILE_DIRECTORY);
}

TEST_F(FileTest, DatesArePackedAsFatDoes) {
    WriteHostFile(strC + "/dated", "x");
    struct tm tm = {};
    tm.tm_year = 2001 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    struct timespec ats[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (strC + "/dated").c_str(), ats, 0), 0);
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\dated", FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    EXPECT_EQ(fs.fdateLastWrite.usDate, (21 << 9) | (2 << 5) | 3);
    EXPECT_EQ(fs.ftimeLastWrite.usTime, (4 << 11) | (5 << 5) | 3);
    // Writing the record back unchanged leaves the time as it was.
    fs.attrFile = FILE_ARCHIVED;
    ASSERT_EQ(DosSetPathInfo("C:\\dated", FIL_STANDARD, &fs, sizeof fs, 0), (APIRET)NO_ERROR);
    struct stat st;
    ASSERT_EQ(stat((strC + "/dated").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&tm));
    // A changed date is written.
    fs.fdateLastWrite.usDate = (30 << 9) | (6 << 5) | 15;
    ASSERT_EQ(DosSetPathInfo("C:\\dated", FIL_STANDARD, &fs, sizeof fs, 0), (APIRET)NO_ERROR);
    ASSERT_EQ(DosQueryPathInfo("C:\\dated", FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    EXPECT_EQ(fs.fdateLastWrite.usDate, (30 << 9) | (6 << 5) | 15);
}

TEST_F(FileTest, LockedFilesAreInUse) {
    WriteHostFile(strC + "/busy.dll", "x");
    int fdRelease = -1;
    pid_t pid = LockHostFile(strC + "/busy.dll", &fdRelease);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(DosDelete("C:\\BUSY.DLL"), (APIRET)ERROR_SHARING_VIOLATION);
    // Only deletion is refused.
    FILE *pf = VyrFopen("C:\\busy.dll", "r");
    ASSERT_NE(pf, nullptr);
    fclose(pf);
    UnlockHostFile(pid, fdRelease);
    EXPECT_EQ(DosDelete("C:\\busy.dll"), (APIRET)NO_ERROR);

    // Another open file description of this very process counts as well.
    WriteHostFile(strC + "/self", "x");
    int fd = open((strC + "/self").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(DosDelete("C:\\self"), (APIRET)ERROR_SHARING_VIOLATION);
    close(fd);

    // A probe that cannot be opened for want of handles proves nothing.
    {
        SCOPED_SYSCALL(noHandles, OS_openat, osOpenat,
                       [](int fdDir, const char *pszName, int fl, mode_t mode) {
                           if (strcmp(pszName, "self") == 0 && (fl & O_NONBLOCK)) {
                               errno = EMFILE;
                               return -1;
                           }
                           return SYSCALL_DEFAULT(OS_openat, osOpenat)(fdDir, pszName, fl, mode);
                       });
        EXPECT_EQ(DosDelete("C:\\self"), (APIRET)ERROR_TOO_MANY_OPEN_FILES);
        EXPECT_TRUE(HostExists(strC + "/self"));
    }
    EXPECT_EQ(DosDelete("C:\\self"), (APIRET)NO_ERROR);
}

// A delete takes the entry that a search has just returned as the search
// saw it; it must never act on a view that is no longer that entry's.
TEST_F(FileTest, DeleteAfterASearchSeesTheEntryAsItIs) {
    struct Case {
        const char *pszWhat;
        void (*pfnBetween)(const std::string &strDrive);
        APIRET ulDelete;
        bool fGone;
        bool fTempBefore = false;  // pfTemp opened before the search
    };
    static FILE *pfTemp;  // a replacement opened before the search
    static const Case kaCases[] = {
        {"nothing between", [](const std::string &) {}, NO_ERROR, true},
        {"replaced by a read-only file",
         [](const std::string &) {
             VyrTempLike(pfTemp, 0444, FILE_READONLY, nullptr);
             VyrTempCommit(pfTemp);
             pfTemp = nullptr;
         },
         ERROR_ACCESS_DENIED, false, true},
        {"read-only after a lookup of another entry",
         [](const std::string &strDrive) {
             FILESTATUS3 fs;
             DosQueryPathInfo("C:\\dir\\other", FIL_STANDARD, &fs, sizeof fs);
             chmod((strDrive + "/dir/f").c_str(), 0444);
         },
         ERROR_ACCESS_DENIED, false},
        {"read-only through a handle",
         [](const std::string &strDrive) {
             int fd = open((strDrive + "/dir/f").c_str(), O_RDONLY);
             struct stat st;
             fstat(fd, &st);
             VyrSetAttrFd(fd, &st, FILE_READONLY);
             close(fd);
         },
         ERROR_ACCESS_DENIED, false},
        {"its directory replaced by one with a read-only file",
         [](const std::string &strDrive) {
             rename((strDrive + "/dir").c_str(), (strDrive + "/old").c_str());
             WriteHostFile(strDrive + "/dir/f", "new");
             chmod((strDrive + "/dir/f").c_str(), 0444);
         },
         ERROR_ACCESS_DENIED, false},
    };
    for (const Case &c : kaCases) {
        RmHostTree(strC + "/dir");
        RmHostTree(strC + "/old");
        WriteHostFile(strC + "/dir/f", "x");
        WriteHostFile(strC + "/dir/other", "x");
        VyrForgetParent();  // the delete opens the directory as it is then
        if (c.fTempBefore) {
            pfTemp = VyrTempOpen("C:\\dir\\f", "w");
            ASSERT_NE(pfTemp, nullptr);
        }
        HDIR hDir = HDIR_CREATE;
        FILEFINDBUF3 ffb;
        ULONG cFound = 1;
        ASSERT_EQ(
            DosFindFirst("C:\\dir\\f", &hDir, FILE_NORMAL, &ffb, sizeof ffb, &cFound, FIL_STANDARD),
            (APIRET)NO_ERROR)
            << c.pszWhat;
        c.pfnBetween(strC);
        EXPECT_EQ(DosDelete("C:\\dir\\f"), c.ulDelete) << c.pszWhat;
        EXPECT_EQ(!HostExists(strC + "/dir/f"), c.fGone) << c.pszWhat;
        DosFindClose(hDir);
    }
}

TEST_F(FileTest, DeleteAndRemoveDirectory) {
    WriteHostFile(strC + "/dir/file", "x");
    EXPECT_EQ(DosDeleteDir("C:\\dir"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete("C:\\dir"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDeleteDir("C:\\dir\\file"), (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDelete("C:\\dir\\missing"), (APIRET)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDeleteDir("C:\\missing"), (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDeleteDir("C:\\"), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosCreateDir("C:\\dir", nullptr), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete("C:\\DIR\\FILE"), (APIRET)NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\DIR"), (APIRET)NO_ERROR);
    EXPECT_FALSE(HostExists(strC + "/dir"));
    // A directory made again under a name just removed is a new directory.
    EXPECT_EQ(DosCreateDir("C:\\dir", nullptr), (APIRET)NO_ERROR);
    WriteHostFile(strC + "/dir/again", "x");
    EXPECT_EQ(DosDelete("C:\\dir\\again"), (APIRET)NO_ERROR);

    // Failures of the host calls reach the caller.
    WriteHostFile(strC + "/f", "x");
    {
        SCOPED_SYSCALL(failing, OS_unlinkat, osUnlinkat, [](int, const char *, int) {
            errno = EIO;
            return -1;
        });
        EXPECT_NE(DosDelete("C:\\f"), (APIRET)NO_ERROR);
        EXPECT_NE(DosDeleteDir("C:\\dir"), (APIRET)NO_ERROR);
    }
    EXPECT_TRUE(HostExists(strC + "/f"));
    EXPECT_TRUE(HostExists(strC + "/dir"));
    {
        SCOPED_SYSCALL(failing, OS_mkdirat, osMkdirat, [](int, const char *, mode_t) {
            errno = ENOSPC;
            return -1;
        });
        EXPECT_EQ(DosCreateDir("C:\\new", nullptr), (APIRET)ERROR_DISK_FULL);
    }
}

// A test drive whose freeing of a file costs the thread that frees it,
// and who freed what: the walk's thread, or another one.
struct FreeDrive {
    int iCost;          // 0: a free on the walk waits; 1: every unlink waits
    bool fNoLockTable;  // so that every file is probed
    pthread_t thWalk;
    std::mutex m;
    std::map<int, std::pair<dev_t, ino_t>> mapFd;  // open regular files
    std::map<std::pair<dev_t, ino_t>, int> mapOpen;
    int cFreedOnWalk, cFreedBeside;
};
FreeDrive *gpDrive;
const useconds_t kusWait = 2000;

void NoteFreed(void) {
    bool fOnWalk = pthread_equal(pthread_self(), gpDrive->thWalk);
    (fOnWalk ? gpDrive->cFreedOnWalk : gpDrive->cFreedBeside)++;
    if (fOnWalk && gpDrive->iCost == 0)
        usleep(kusWait);
}

int DriveOpenat(int fdDir, const char *pszName, int fl, mode_t mode) {
    if (gpDrive->fNoLockTable && strcmp(pszName, "/proc/locks") == 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = SYSCALL_DEFAULT(OS_openat, osOpenat)(fdDir, pszName, fl, mode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> lock(gpDrive->m);
        gpDrive->mapFd[fd] = {st.st_dev, st.st_ino};
        gpDrive->mapOpen[{st.st_dev, st.st_ino}]++;
    }
    return fd;
}

int DriveClose(int fd) {
    bool fFrees = false;
    {
        std::lock_guard<std::mutex> lock(gpDrive->m);
        auto it = gpDrive->mapFd.find(fd);
        struct stat st;
        if (it != gpDrive->mapFd.end()) {
            fFrees = --gpDrive->mapOpen[it->second] == 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
            gpDrive->mapFd.erase(it);
        }
        if (fFrees)
            (pthread_equal(pthread_self(), gpDrive->thWalk) ? gpDrive->cFreedOnWalk
                                                            : gpDrive->cFreedBeside)++;
    }
    if (fFrees && gpDrive->iCost == 0 && pthread_equal(pthread_self(), gpDrive->thWalk))
        usleep(kusWait);
    return SYSCALL_DEFAULT(OS_close, osClose)(fd);
}

// A run closed in one call frees as its closes one by one would.
int DriveCloseRange(unsigned uFirst, unsigned uLast, int) {
    for (unsigned u = uFirst; u <= uLast; u++)
        DriveClose((int)u);
    return 0;
}

int DriveUnlinkat(int fdDir, const char *pszName, int fl) {
    struct stat st;
    bool fFile = !(fl & AT_REMOVEDIR) && fstatat(fdDir, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISREG(st.st_mode);
    int iRc = SYSCALL_DEFAULT(OS_unlinkat, osUnlinkat)(fdDir, pszName, fl);
    if (iRc == 0 && fFile) {
        bool fFrees;
        {
            std::lock_guard<std::mutex> lock(gpDrive->m);
            fFrees = gpDrive->mapOpen[{st.st_dev, st.st_ino}] == 0;
        }
        if (fFrees)
            NoteFreed();
        if (gpDrive->iCost == 1)
            usleep(kusWait);
    }
    return iRc;
}

// Deletes the files of a directory as a walk does, each as its search
// returns it.
void DeleteAsAWalk(const std::string &strDir) {
    HDIR hDir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG cFound = 1;
    APIRET ulRc = DosFindFirst((strDir + "\\*").c_str(), &hDir, FILE_ARCHIVED, &ffb, sizeof ffb,
                               &cFound, FIL_STANDARD);
    while (ulRc == NO_ERROR) {
        EXPECT_EQ((APIRET)NO_ERROR, DosDelete((strDir + "\\" + ffb.achName).c_str()));
        cFound = 1;
        ulRc = DosFindNext(hDir, &ffb, sizeof ffb, &cFound);
    }
    DosFindClose(hDir);
}

// A deleted file's last handle is held past its name, and closed beside
// the walk, only where freeing the file costs the walk more than the hold
// does: after a sample of each way, a drive that waits at each free gets
// the hold, one whose waits are the same either way does not. The waits
// are far from the decision's lines, so that a busy host cannot move it.
TEST_F(FileTest, AWalkHoldsDeletedFilesWhereThatPays) {
    struct Row {
        const char *pszName;
        int iCost;
        bool fNoLockTable;
        bool fHold;
    } aRows[] = {{"the free waits, lock table", 0, false, true},
                 {"the free waits, per-file probe", 0, true, true},
                 {"every unlink waits, lock table", 1, false, false},
                 {"every unlink waits, per-file probe", 1, true, false}};
    // Fewer held files than the closer's ring takes (128): a busy host
    // that starves its threads must not send one back to the walk.
    const int cFiles = 120, cSample = 16;
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        for (int i = 0; i < cFiles; i++)
            WriteHostFile(strC + "/d/f" + std::to_string(i), "some bytes");
        VyrForgetHoldRules();
        FreeDrive drive = {};
        drive.iCost = r.iCost;
        drive.fNoLockTable = r.fNoLockTable;
        drive.thWalk = pthread_self();
        gpDrive = &drive;
        int cHeldAfter = 0;
        {
            SCOPED_SYSCALL(open, OS_openat, osOpenat, DriveOpenat);
            SCOPED_SYSCALL(close, OS_close, osClose, DriveClose);
            SCOPED_SYSCALL(closeRange, OS_close_range, osCloseRange, DriveCloseRange);
            SCOPED_SYSCALL(unlink, OS_unlinkat, osUnlinkat, DriveUnlinkat);
            DeleteAsAWalk("C:\\d");
            std::lock_guard<std::mutex> lock(drive.m);
            for (const auto &fdIno : drive.mapFd) {
                struct stat st;
                cHeldAfter += fstat(fdIno.first, &st) == 0 && st.st_nlink == 0;
            }
        }
        EXPECT_EQ(0, cHeldAfter);
        EXPECT_EQ(cFiles, drive.cFreedOnWalk + drive.cFreedBeside);
        EXPECT_LE(r.fHold ? drive.cFreedOnWalk : drive.cFreedBeside, cSample);
        EXPECT_EQ(std::vector<std::string>{}, HostNames(strC + "/d"));
        RmHostTree(strC + "/d");
    }
}

// The answer for a device is looked at again after a while, so that one
// whose behaviour changes, or one first met on a cold cache, is followed;
// another device has an answer of its own.
TEST_F(FileTest, TheHoldIsDecidedAgainAndForEachDevice) {
    VyrForgetHoldRules();
    // Feeds a device's samples at these costs (us) until it decides;
    // the number of files that took.
    auto Decide = [](dev_t dev, int64_t llPlainUs, int64_t llHeldUs) {
        int cFiles = 0;
        BOOL fSample = FALSE;
        do {
            BOOL fHold = VyrHoldNext(dev, &fSample);
            if (fSample)
                VyrNoteHoldCost(dev, fHold, (fHold ? llHeldUs : llPlainUs) * 1000);
            cFiles++;
        } while (fSample && cFiles < 1000);
        return cFiles;
    };
    BOOL fSample;
    EXPECT_LE(Decide(1, 120, 15), 34);  // a drive that discards
    EXPECT_TRUE(VyrHoldNext(1, &fSample));
    EXPECT_FALSE(fSample);
    EXPECT_LE(Decide(2, 25, 22), 34);  // one that does not
    EXPECT_FALSE(VyrHoldNext(2, &fSample));
    // Device 1 goes on holding until it is sampled again, within some
    // thousands of files; then it follows what it does now.
    int cUntilSample = 0;
    while (VyrHoldNext(1, &fSample) && !fSample && cUntilSample < 100000)
        cUntilSample++;
    EXPECT_TRUE(fSample);
    EXPECT_GE(cUntilSample, 1000);
    EXPECT_LE(cUntilSample, 10000);
    Decide(1, 7, 18);  // as on memory
    EXPECT_FALSE(VyrHoldNext(1, &fSample));
    EXPECT_FALSE(VyrHoldNext(2, &fSample));
    VyrForgetHoldRules();
}

ssize_t FullDiskWrite(int, const void *, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(FileTest, CopyReplacesAndKeepsAttributes) {
    WriteHostFile(strC + "/CONFIG.SYS", "new content");
    WriteHostFile(strC + "/opt/config.bak", "old");
    ASSERT_EQ(SetAttr("C:\\config.sys", FILE_HIDDEN | FILE_ARCHIVED), (APIRET)NO_ERROR);
    EXPECT_EQ(DosCopy("C:\\config.sys", "C:\\opt\\config.bak", 0), (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(strC + "/opt/config.bak"), "old");
    EXPECT_EQ(DosCopy("C:\\config.sys", "C:\\OPT\\CONFIG.BAK", DCPY_EXISTING), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadHostFile(strC + "/opt/config.bak"), "new content");
    EXPECT_EQ(AttrOf("C:\\opt\\config.bak"), (ULONG)(FILE_HIDDEN | FILE_ARCHIVED));
    EXPECT_FALSE(HostExists(strC + "/opt/CONFIG.BAK"));

    // Onto a directory it fails, and nothing goes into it; onto another
    // drive it works.
    WriteHostFile(strC + "/opt/sub/keep", "keep");
    EXPECT_EQ(DosCopy("C:\\config.sys", "C:\\opt\\sub", DCPY_EXISTING),
              (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(strC + "/opt/sub/keep"), "keep");
    EXPECT_FALSE(HostExists(strC + "/opt/sub/CONFIG.SYS"));
    RmHostTree(strC + "/opt/sub");
    EXPECT_EQ(DosCopy("C:\\config.sys", "C:\\opt\\CONFIG.SYS", DCPY_EXISTING), (APIRET)NO_ERROR);
    EXPECT_EQ(DosCopy("C:\\config.sys", "D:\\copy", 0), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadHostFile(strMachine + "/D/copy"), "new content");

    EXPECT_EQ(DosCopy("C:\\missing", "C:\\opt\\x", DCPY_EXISTING), (APIRET)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosCopy("C:\\config.sys", "C:\\nodir\\x", DCPY_EXISTING),
              (APIRET)ERROR_PATH_NOT_FOUND);

    // A full disk leaves the old target whole and no partial copy behind.
    VyrSetSyscall("write", (VyrSyscallPtr)FullDiskWrite);
    EXPECT_EQ(DosCopy("C:\\opt\\config.sys", "C:\\opt\\config.bak", DCPY_EXISTING),
              (APIRET)ERROR_DISK_FULL);
    VyrResetSyscalls();
    EXPECT_EQ(ReadHostFile(strC + "/opt/config.bak"), "new content");
    DIR *pDir = opendir((strC + "/opt").c_str());
    ASSERT_NE(pDir, nullptr);
    int cEntries = 0;
    while (readdir(pDir))
        cEntries++;
    closedir(pDir);
    EXPECT_EQ(cEntries, 4);  // ".", "..", config.bak, CONFIG.SYS
}

TEST_F(FileTest, RenameReplaces) {
    WriteHostFile(strC + "/cdslited.dat", "new");
    WriteHostFile(strC + "/cdslited.bak", "old");
    EXPECT_EQ(VyrRename("C:\\CDSLITED.DAT", "C:\\cdslited.bak"), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadHostFile(strC + "/cdslited.bak"), "new");
    EXPECT_FALSE(HostExists(strC + "/cdslited.dat"));
    // A change of case only keeps the new case.
    EXPECT_EQ(VyrRename("C:\\cdslited.bak", "C:\\CdsLited.Bak"), (APIRET)NO_ERROR);
    EXPECT_EQ(ReadHostFile(strC + "/CdsLited.Bak"), "new");
    EXPECT_FALSE(HostExists(strC + "/cdslited.bak"));

    EXPECT_EQ(VyrRename("C:\\missing", "C:\\x"), (APIRET)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(VyrRename("C:\\CdsLited.Bak", "D:\\x"), (APIRET)ERROR_NOT_SAME_DEVICE);
    SCOPED_SYSCALL(failing, OS_renameat, osRenameat, [](int, const char *, int, const char *) {
        errno = EIO;
        return -1;
    });
    EXPECT_NE(VyrRename("C:\\CdsLited.Bak", "C:\\y"), (APIRET)NO_ERROR);
    EXPECT_TRUE(HostExists(strC + "/CdsLited.Bak"));
}

}  // namespace
