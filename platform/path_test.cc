#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_testing.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"
#include "platform/path_int.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

class PathTest : public MachineTest {
protected:
    PathTest() : MachineTest("C D:fat") {}
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_NE(getcwd(achCwd, sizeof achCwd), nullptr);
    }
    void TearDown() override {
        MachineTest::TearDown();
        ASSERT_EQ(chdir(achCwd), 0);
    }
    std::string Host(const char *pszVyr, BOOL fCreate = FALSE) {
        char ach[4096];
        APIRET ulErr = VyrHostPath(pszVyr, ach, sizeof ach, fCreate);
        return ulErr ? "error " + std::to_string(ulErr) : std::string(ach);
    }
    char achCwd[4096];
};

TEST_F(PathTest, NamesMatchWithoutRegardToCase) {
    WriteHostFile(strC + "/CONFIG.SYS", "x");
    WriteHostFile(strC + "/opt/DceLocal/bin/rpcd", "x");
    EXPECT_EQ(Host("C:\\config.sys"), strC + "/CONFIG.SYS");
    EXPECT_EQ(Host("c:/Config.Sys"), strC + "/CONFIG.SYS");
    EXPECT_EQ(Host("C:\\OPT\\dcelocal\\BIN\\RPCD"), strC + "/opt/DceLocal/bin/rpcd");
    EXPECT_EQ(Host("C:\\OPT\\\\dcelocal\\.\\bin\\"), strC + "/opt/DceLocal/bin");
    // A new name keeps its case; the directories on the way are matched.
    EXPECT_EQ(Host("C:\\OPT\\DCELOCAL\\NewFile.Txt", TRUE), strC + "/opt/DceLocal/NewFile.Txt");
    EXPECT_EQ(Host("C:\\"), strC);
    EXPECT_EQ(Host("C:\\nodir\\file", TRUE), "error 3");
    EXPECT_EQ(Host("C:\\CONFIG.SYS\\file", TRUE), "error 3");
    EXPECT_EQ(Host("Q:\\file"), "error 15");
    EXPECT_EQ(Host(""), "error 3");

    FILE *pf = VyrFopen("C:\\config.sys", "r");
    ASSERT_NE(pf, nullptr);
    fclose(pf);
}

TEST_F(PathTest, NamesMadeByOthersAreFoundAfterALookup) {
    // The first miss reads the directory; later changes must be seen too.
    WriteHostFile(strC + "/dir/Alpha", "x");
    EXPECT_EQ(Host("C:\\dir\\ALPHA"), strC + "/dir/Alpha");
    EXPECT_EQ(Host("C:\\dir\\BETA", TRUE), strC + "/dir/BETA");
    WriteHostFile(strC + "/dir/beta", "x");
    EXPECT_EQ(Host("C:\\dir\\BETA"), strC + "/dir/beta");
    ASSERT_EQ(unlink((strC + "/dir/Alpha").c_str()), 0);
    WriteHostFile(strC + "/dir/aLPHA", "x");
    EXPECT_EQ(Host("C:\\dir\\ALPHA"), strC + "/dir/aLPHA");
    ASSERT_EQ(rename((strC + "/dir/aLPHA").c_str(), (strC + "/dir/gamma").c_str()), 0);
    EXPECT_EQ(Host("C:\\dir\\ALPHA", TRUE), strC + "/dir/ALPHA");
    EXPECT_EQ(Host("C:\\dir\\GAMMA"), strC + "/dir/gamma");
    // A directory removed and made again under the same name.
    RmHostTree(strC + "/dir");
    WriteHostFile(strC + "/dir/Delta", "x");
    EXPECT_EQ(Host("C:\\dir\\DELTA"), strC + "/dir/Delta");
}

TEST_F(PathTest, FatDrivesTakeOnlyShortNames) {
    WriteHostFile(strMachine + "/D/long_existing_name", "x");
    struct {
        const char *pszName;
        APIRET ulWant;
    } aCases[] = {
        {"dce_hpfs$", ERROR_FILENAME_EXCED_RANGE},
        {"greet_cds", ERROR_FILENAME_EXCED_RANGE},
        {"examples.fat", NO_ERROR},
        {"ABCDEFGH.IJK", NO_ERROR},
        {"a.b.c", ERROR_FILENAME_EXCED_RANGE},
        {"file.html", ERROR_FILENAME_EXCED_RANGE},
        {".profile", ERROR_FILENAME_EXCED_RANGE},
        {"name.", ERROR_FILENAME_EXCED_RANGE},
        {"a+b", ERROR_INVALID_NAME},
        {"a\x7f"
         "b",
         ERROR_INVALID_NAME},  // DEL is a control character too
        {"x", NO_ERROR},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string strFat = std::string("D:\\") + c.pszName;
        EXPECT_EQ(DosCreateDir(strFat.c_str(), nullptr), c.ulWant);
        EXPECT_EQ(HostExists(strMachine + "/D/" + c.pszName), c.ulWant == NO_ERROR);
        APIRET ulErr;
        FILE *pf = VyrFopen((strFat + "\\f").c_str(), "w", &ulErr);
        EXPECT_EQ(ulErr, c.ulWant == NO_ERROR ? (APIRET)NO_ERROR : (APIRET)ERROR_PATH_NOT_FOUND);
        if (pf)
            fclose(pf);
    }
    // Long names are fine on hpfs, and an existing long name on fat is found.
    EXPECT_EQ(DosCreateDir("C:\\dce_hpfs$", nullptr), (APIRET)NO_ERROR);
    EXPECT_EQ(DosCreateDir("C:\\greet_cds", nullptr), (APIRET)NO_ERROR);
    EXPECT_EQ(Host("D:\\LONG_EXISTING_NAME"), strMachine + "/D/long_existing_name");
    APIRET ulErr;
    FILE *pf = VyrFopen("D:\\longer_name.txt", "w", &ulErr);
    EXPECT_EQ(pf, nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(DosCopy("C:\\dce_hpfs$", "D:\\x", 1), (APIRET)ERROR_ACCESS_DENIED);
    WriteHostFile(strC + "/src", "x");
    EXPECT_EQ(DosCopy("C:\\src", "D:\\toolong_name", 1), (APIRET)ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PathTest, DotDotStaysOnTheDrive) {
    EXPECT_EQ(Host("C:\\..\\..\\passwd", TRUE), strC + "/passwd");
    EXPECT_EQ(Host("C:\\a\\..\\..\\..\\b", TRUE), strC + "/b");
    EXPECT_EQ(Host("C:..", TRUE), strC);
    EXPECT_EQ(DosCreateDir("C:\\..\\escaped", nullptr), (APIRET)NO_ERROR);
    EXPECT_TRUE(HostExists(strC + "/escaped"));
    EXPECT_FALSE(HostExists(strMachine + "/escaped"));
    FILE *pf = VyrFopen("C:\\..\\..\\machine.conf", "w");
    ASSERT_NE(pf, nullptr);
    fclose(pf);
    EXPECT_NE(ReadHostFile(strMachine + "/machine.conf"), "");
}

TEST_F(PathTest, RelativePathsStartAtTheCurrentDirectory) {
    WriteHostFile(strC + "/sub/deeper/f", "x");
    ASSERT_EQ(chdir((strC + "/sub/deeper").c_str()), 0);
    EXPECT_EQ(Host("F"), strC + "/sub/deeper/f");
    EXPECT_EQ(Host("..\\..\\..\\..\\x", TRUE), strC + "/x");
    EXPECT_EQ(Host("\\x", TRUE), strC + "/x");
    EXPECT_EQ(Host("C:f"), strC + "/sub/deeper/f");
    EXPECT_EQ(Host("D:x", TRUE), strMachine + "/D/x");  // another drive: its root
    // Outside every drive, relative paths start at the boot drive's root.
    ASSERT_EQ(chdir(strMachine.c_str()), 0);
    EXPECT_EQ(Host("sub", FALSE), strC + "/sub");
}

TEST_F(PathTest, LinksInsideADriveAreNeverFollowed) {
    std::string strOutside = MkTestMachine("");
    WriteHostFile(strOutside + "/keep/file", "outside");
    ASSERT_EQ(symlink((strOutside + "/keep").c_str(), (strC + "/link").c_str()), 0);
    ASSERT_EQ(symlink((strOutside + "/keep/file").c_str(), (strC + "/flink").c_str()), 0);

    // A path through the link does not lead anywhere.
    EXPECT_EQ(Host("C:\\link\\file"), "error 3");
    EXPECT_EQ(Host("C:\\LINK\\new", TRUE), "error 3");
    EXPECT_EQ(DosCreateDir("C:\\link\\new", nullptr), (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDelete("C:\\link\\file"), (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(VyrFopen("C:\\link\\file", "w"), nullptr);
    EXPECT_EQ(VyrFopen("C:\\link\\file", "r"), nullptr);
    HDIR hDir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    EXPECT_NE(
        DosFindFirst("C:\\link\\*.*", &hDir, FILE_ATTR_ALL, &ffb, sizeof ffb, &c, FIL_STANDARD),
        (APIRET)NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\link"), (APIRET)ERROR_PATH_NOT_FOUND);

    // The link is an entry of its own: it is a file, not a directory.
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\link", FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    EXPECT_EQ(fs.attrFile & FILE_DIRECTORY, 0u);
    fs.attrFile = FILE_READONLY;
    DosSetPathInfo("C:\\flink", FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU);
    struct stat st;
    ASSERT_EQ(stat((strOutside + "/keep/file").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);

    // Writing the file link replaces the link; the file outside stays.
    FILE *pf = VyrFopen("C:\\flink", "w");
    ASSERT_NE(pf, nullptr);
    fputs("inside\n", pf);
    EXPECT_EQ(fclose(pf), 0);
    EXPECT_EQ(ReadHostFile(strOutside + "/keep/file"), "outside");
    EXPECT_EQ(ReadHostFile(strC + "/flink"), "inside\r\n");

    // Deleting the directory link removes the link only.
    EXPECT_EQ(DosDelete("C:\\link"), (APIRET)NO_ERROR);
    EXPECT_FALSE(HostExists(strC + "/link"));
    EXPECT_EQ(ReadHostFile(strOutside + "/keep/file"), "outside");
}

TEST_F(PathTest, LongPathsAreRefused) {
    WriteHostFile(strC + "/dir/file", "x");
    char ach[64];
    memset(ach, '#', sizeof ach);
    size_t cbFit = strC.size() + strlen("/dir/file") + 1;
    EXPECT_EQ(VyrHostPath("C:\\dir\\file", ach, cbFit - 1, FALSE),
              (APIRET)ERROR_FILENAME_EXCED_RANGE);
    for (size_t i = cbFit - 1; i < sizeof ach; i++)
        EXPECT_EQ(ach[i], '#');
    char achBig[4096];
    EXPECT_EQ(VyrHostPath("C:\\dir\\file", achBig, cbFit, FALSE), (APIRET)NO_ERROR);

    std::string strLong = "C:\\" + std::string(300, 'n');
    EXPECT_EQ(Host(strLong.c_str(), TRUE), "error 206");
    std::string strDeep = "C:";
    while (strDeep.size() < 5000)
        strDeep += "\\abcdefgh";
    EXPECT_EQ(Host(strDeep.c_str(), TRUE), "error 206");
    EXPECT_EQ(DosCreateDir(strDeep.c_str(), nullptr), (APIRET)ERROR_FILENAME_EXCED_RANGE);
}

int CountOpenFds(void) {
    int c = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (pDir && readdir(pDir))
        c++;
    if (pDir)
        closedir(pDir);
    return c;
}

// A path keeps the directory it was looked up in, whatever is looked up
// or renamed before it is released, also when more paths are held than
// handles are kept; the handles left open do not grow with the number of
// paths released, nor with failed lookups.
TEST_F(PathTest, APathHoldsItsDirectoryUntilReleased) {
    // More than the handles kept, so that some are let go.
    const int cDirs = VyrDirSlotCount() + 20;
    auto HoldAll = [&](const std::string &strPrefix) {
        static std::vector<VyrPath> aPath(cDirs);
        for (int i = 0; i < cDirs; i++) {
            std::string strVyr = "C:\\" + strPrefix + std::to_string(i) + "\\F";
            ASSERT_EQ(VyrResolve(strVyr.c_str(), FALSE, &aPath[i]), (APIRET)NO_ERROR) << i;
            ASSERT_TRUE(aPath[i].fExists) << i;
        }
        std::string strMoved = "C:\\" + strPrefix + "moved";
        std::string strFrom = "C:\\" + strPrefix + "5";
        EXPECT_EQ(VyrRename(strFrom.c_str(), strMoved.c_str()), (APIRET)NO_ERROR);
        for (int i = 0; i < cDirs; i++) {
            struct stat stHeld, stDir;
            std::string strDir = strC + "/" + strPrefix + (i == 5 ? "moved" : std::to_string(i));
            ASSERT_EQ(fstat(aPath[i].fdParent, &stHeld), 0) << i;
            ASSERT_EQ(stat(strDir.c_str(), &stDir), 0) << i;
            EXPECT_EQ(stHeld.st_ino, stDir.st_ino) << i;
            char ach[8] = "";
            int fd = VyrOpenEntry(&aPath[i], O_RDONLY);
            ASSERT_GE(fd, 0) << i;
            EXPECT_EQ(read(fd, ach, sizeof ach - 1), (ssize_t)std::to_string(i).size());
            close(fd);
            EXPECT_EQ(std::string(ach), std::to_string(i));
        }
        for (int i = 0; i < cDirs; i++) {
            VyrReleasePath(&aPath[i]);
            VyrReleasePath(&aPath[i]);  // a second release does nothing
        }
    };
    for (const char *pszPrefix : {"d", "e", "f"})
        for (int i = 0; i < cDirs; i++)
            WriteHostFile(strC + "/" + pszPrefix + std::to_string(i) + "/f", std::to_string(i));
    HoldAll("d");
    int cFds = CountOpenFds();
    HoldAll("e");
    HoldAll("f");
    EXPECT_LE(CountOpenFds(), cFds);

    VyrPath path;
    for (int i = 0; i < cDirs; i++) {
        std::string strVyr = "C:\\d" + std::to_string(i) + "\\nodir\\x";
        EXPECT_EQ(VyrResolve(strVyr.c_str(), FALSE, &path), (APIRET)ERROR_PATH_NOT_FOUND);
        VyrReleasePath(&path);
    }
    EXPECT_LE(CountOpenFds(), cFds);

    // The kept handles of a directory renamed, and of those inside it, are
    // no longer found by their old paths.
    WriteHostFile(strC + "/x/sub/f", "x");
    EXPECT_EQ(Host("C:\\x\\sub\\f"), strC + "/x/sub/f");
    EXPECT_EQ(VyrRename("C:\\x", "C:\\y"), (APIRET)NO_ERROR);
    EXPECT_EQ(Host("C:\\x\\sub\\f"), "error 3");
    EXPECT_EQ(Host("C:\\y\\sub\\f"), strC + "/y/sub/f");
}

int gcWatchesLeft;
int FewWatches(int fd, const char *psz, uint32_t ul) {
    if (gcWatchesLeft-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return SYSCALL_DEFAULT(OS_inotify_add_watch, osInotifyAddWatch)(fd, psz, ul);
}

// Each directory is found again by its key, also after its handle was
// let go and its slot reused, and whatever the descriptors allow (a few
// at a limit of 64, the most at the host's, with the host's watches or
// few of them); a directory replaced behind the run's back is never read
// through its old handle; and the handles kept stay within the limit.
TEST_F(PathTest, KeptHandlesAreFoundByTheirPathAfterAnyReuse) {
    struct {
        rlim_t cLimit;  // 0: the host's
        bool fFewWatches;
    } aCase[] = {{64, false}, {0, false}, {0, true}};
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.cLimit + c.fFewWatches);
        rlim_t cLimit = c.cLimit;
        auto Run = [&]() {
            struct rlimit rl = {cLimit, cLimit};
            if (cLimit)
                setrlimit(RLIMIT_NOFILE, &rl);
            VyrMachineReset();
            gcWatchesLeft = 40;
            ScopedSyscall few(OS_inotify_add_watch, c.fFewWatches
                                                        ? (VyrSyscallPtr)FewWatches
                                                        : aSyscall[OS_inotify_add_watch].pCurrent);
            int cSlots = VyrDirSlotCount();
            struct rlimit rlNow;
            ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rlNow), 0);
            EXPECT_EQ(cSlots, (int)std::min<rlim_t>(std::max<rlim_t>(rlNow.rlim_cur / 2, 8),
                                                    kcDirSlotsMax));
            // Three times the slots: every slot is let go and taken again.
            int cDirs = cSlots * 3;
            for (int i = 0; i < cDirs; i++)
                WriteHostFile(strC + "/dir" + std::to_string(i) + "/f", std::to_string(i));
            auto ReadAll = [&](int iReplaced) {
                for (int i = 0; i < cDirs; i++) {
                    VyrPath path;
                    std::string strVyr = "C:\\DIR" + std::to_string(i) + "\\F";
                    ASSERT_EQ(VyrResolve(strVyr.c_str(), FALSE, &path), (APIRET)NO_ERROR) << i;
                    char ach[16] = "";
                    int fd = VyrOpenEntry(&path, O_RDONLY);
                    ASSERT_GE(fd, 0) << i;
                    EXPECT_GT(read(fd, ach, sizeof ach - 1), 0);
                    close(fd);
                    EXPECT_EQ(std::string(ach), (i == iReplaced ? "new " : "") + std::to_string(i));
                }
            };
            for (int iPass = 0; iPass < 3; iPass++)
                ReadAll(-1);
            int iReplaced = cDirs / 2;
            std::string strDir = strC + "/dir" + std::to_string(iReplaced);
            ASSERT_EQ(rename(strDir.c_str(), (strDir + "x").c_str()), 0);
            WriteHostFile(strDir + "/f", "new " + std::to_string(iReplaced));
            ReadAll(iReplaced);
            if (cLimit) {
                EXPECT_LT(CountOpenFds(), (int)cLimit);
            }
            exit(::testing::Test::HasFailure() ? 1 : 0);
        };
        EXPECT_EXIT(Run(), ::testing::ExitedWithCode(0), "");
    }
}

// A directory kept from an earlier call and then moved away by another
// program (out of the machine, elsewhere on the drive, or with a link to
// it left in its place) is never acted in again: each change after the
// move reaches the directory that the path names now, and the moved copy
// stays byte for byte as it was, whether a removal or a name to be made
// is the first to meet the kept handle.
int NoInotify(int) {
    errno = EMFILE;
    return -1;
}

TEST_F(PathTest, KeptDirectoriesAreProvenBeforeAChange) {
    enum { OUT_OF_MACHINE, ON_THE_DRIVE, LINK_LEFT };
    // By the watches, and by the lookup where inotify cannot be had.
    for (int iCase = 0; iCase < 12; iCase++) {
        SCOPED_TRACE(iCase);
        const bool fMakeFirst = iCase >= 6;
        VyrMachineReset();
        ScopedSyscall noWatch(OS_inotify_init1, iCase % 6 >= 3
                                                    ? (VyrSyscallPtr)NoInotify
                                                    : aSyscall[OS_inotify_init1].pCurrent);
        const std::string strEtc = strC + "/opt/dcelocal/etc";
        const std::string strMoved = iCase % 3 == ON_THE_DRIVE
                                         ? strC + "/elsewhere" + std::to_string(iCase)
                                         : strMachine + "/OUT" + std::to_string(iCase);
        WriteHostFile(strEtc + "/a.txt", "old a");
        WriteHostFile(strEtc + "/b.txt", "old b");
        // Used often enough to be proven by its watches from then on.
        for (int i = 0; i < 8; i++) {
            FILESTATUS3 fs;
            ASSERT_EQ(
                DosQueryPathInfo("C:\\opt\\dcelocal\\etc\\a.txt", FIL_STANDARD, &fs, sizeof fs),
                (APIRET)NO_ERROR);
        }
        ASSERT_EQ(rename(strEtc.c_str(), strMoved.c_str()), 0);
        if (iCase % 3 == LINK_LEFT) {
            ASSERT_EQ(symlink(strMoved.c_str(), strEtc.c_str()), 0);
        } else {
            WriteHostFile(strEtc + "/a.txt", "new a");
        }
        auto mMoved = HostTreeFiles(strMoved);

        APIRET ulDel = ERROR_GEN_FAILURE, ulMk = ERROR_GEN_FAILURE;
        if (fMakeFirst)
            ulMk = DosCreateDir("C:\\opt\\dcelocal\\etc\\sub", nullptr);
        ulDel = DosDelete("C:\\opt\\dcelocal\\etc\\a.txt");
        if (!fMakeFirst)
            ulMk = DosCreateDir("C:\\opt\\dcelocal\\etc\\sub", nullptr);
        APIRET ulWrite = ERROR_OPEN_FAILED;
        if (FILE *pFile = VyrTempOpen("C:\\opt\\dcelocal\\etc\\b.txt", "wb", &ulWrite)) {
            fputs("new b", pFile);
            ulWrite = VyrTempCommit(pFile);
        }
        EXPECT_EQ(HostTreeFiles(strMoved), mMoved);
        if (iCase % 3 == LINK_LEFT) {
            EXPECT_EQ(ulDel, (APIRET)ERROR_PATH_NOT_FOUND);
            EXPECT_EQ(ulMk, (APIRET)ERROR_PATH_NOT_FOUND);
            EXPECT_NE(ulWrite, (APIRET)NO_ERROR);
            ASSERT_EQ(unlink(strEtc.c_str()), 0);
        } else {
            EXPECT_EQ(ulDel, (APIRET)NO_ERROR);
            EXPECT_EQ(ulMk, (APIRET)NO_ERROR);
            EXPECT_EQ(ulWrite, (APIRET)NO_ERROR);
            EXPECT_EQ(HostNames(strEtc), (std::vector<std::string>{"b.txt", "sub"}));
            EXPECT_EQ(ReadHostFile(strEtc + "/b.txt"), "new b");
            RmHostTree(strEtc);
        }
        RmHostTree(strMoved);
    }
}

// A kept directory whose parent another program moves away keeps its own
// change time, so only its watches or a lookup of its path tell: a name
// made after the move, the directory's names already read, lands in the
// directory the path names now.
TEST_F(PathTest, AMoveAboveAKeptDirectoryIsSeenBeforeANameIsMade) {
    for (bool fInotify : {true, false}) {
        SCOPED_TRACE(fInotify);
        VyrMachineReset();
        ScopedSyscall noWatch(OS_inotify_init1, fInotify ? aSyscall[OS_inotify_init1].pCurrent
                                                         : (VyrSyscallPtr)NoInotify);
        const std::string strEtc = strC + "/opt/dcelocal/etc";
        WriteHostFile(strEtc + "/a.txt", "a");
        // Names made there before: its names are read and kept.
        for (int i = 0; i < 8; i++) {
            std::string strDir = "C:\\opt\\dcelocal\\etc\\d" + std::to_string(i);
            ASSERT_EQ(DosCreateDir(strDir.c_str(), nullptr), (APIRET)NO_ERROR);
        }
        const std::string strMoved = strC + "/opt/moved";
        ASSERT_EQ(rename((strC + "/opt/dcelocal").c_str(), strMoved.c_str()), 0);
        WriteHostFile(strEtc + "/a.txt", "new a");
        auto mMoved = HostTreeFiles(strMoved);
        auto vMovedNames = HostNames(strMoved + "/etc");

        EXPECT_EQ(DosCreateDir("C:\\opt\\dcelocal\\etc\\sub", nullptr), (APIRET)NO_ERROR);
        EXPECT_EQ(HostTreeFiles(strMoved), mMoved);
        EXPECT_EQ(HostNames(strMoved + "/etc"), vMovedNames);
        EXPECT_EQ(HostNames(strEtc), (std::vector<std::string>{"a.txt", "sub"}));
        RmHostTree(strC + "/opt");
    }
}

// A reset while a path still holds its directory is a fault of the caller:
// a test build stops there, before the handle can become another file's.
TEST_F(PathTest, AResetWhileAPathIsHeldStops) {
    WriteHostFile(strC + "/held/f", "x");
    EXPECT_DEATH(
        {
            VyrPath path;
            if (VyrResolve("C:\\held\\f", FALSE, &path) == NO_ERROR)
                VyrMachineReset();
        },
        "path reset while a path holds held");
    {
        VyrPath path;
        ASSERT_EQ(VyrResolve("C:\\held\\f", FALSE, &path), (APIRET)NO_ERROR);
    }
    VyrMachineReset();  // nothing held: no stop
}

// One map from host errors to Vyr codes, and every service gives its code.
TEST(ErrnoMap, OneCodePerHostError) {
    const struct {
        int iErrno;
        APIRET ulErr;
    } aCase[] = {
        {0, NO_ERROR},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {ELOOP, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ACCESS_DENIED},
        {ESTALE, ERROR_ACCESS_DENIED},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EROFS, ERROR_WRITE_PROTECT},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_DISK_FULL},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EIO, ERROR_GEN_FAILURE},
        {EPROTO, ERROR_GEN_FAILURE},
    };
    for (const auto &c : aCase)
        EXPECT_EQ(VyrErrno(c.iErrno), c.ulErr) << strerror(c.iErrno);

    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/C/f", "x");
    WriteHostFile(strMachine + "/C/d/g", "x");
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\f", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);  // drive open
    for (int iErrno : {EROFS, EIO, ENOENT}) {
        SCOPED_TRACE(strerror(iErrno));
        static int giErrno;
        giErrno = iErrno;
        auto Fail = [](int, const char *, int, mode_t) {
            errno = giErrno;
            return -1;
        };
        SCOPED_SYSCALL(openat, OS_openat, osOpenat, Fail);
        SCOPED_SYSCALL(mkdirat, OS_mkdirat, osMkdirat, [](int, const char *, mode_t) {
            errno = giErrno;
            return -1;
        });
        SCOPED_SYSCALL(unlinkat, OS_unlinkat, osUnlinkat, [](int, const char *, int) {
            errno = giErrno;
            return -1;
        });
        APIRET ulErr;
        EXPECT_EQ(VyrFopen("C:\\new", "w", &ulErr), nullptr);
        EXPECT_EQ(ulErr, VyrErrno(iErrno)) << "VyrFopen";
        EXPECT_EQ(DosCreateDir("C:\\e", nullptr), VyrErrno(iErrno)) << "DosCreateDir";
        EXPECT_EQ(DosDelete("C:\\f"), VyrErrno(iErrno)) << "DosDelete";
        EXPECT_EQ(DosCopy("C:\\f", "C:\\h", DCPY_EXISTING), VyrErrno(iErrno)) << "DosCopy";
    }
}

TEST_F(PathTest, NamesStayExactAcrossManyDirectories) {
    // More directories than the names kept at once, visited in turn twice,
    // with changes by others in between.
    const int cDirs = 4200;
    auto Dir = [](int i) { return "d" + std::to_string(i); };
    for (int i = 0; i < cDirs; i++)
        WriteHostFile(strC + "/many/" + Dir(i) + "/Name", "x");
    for (int iPass = 0; iPass < 2; iPass++) {
        for (int i = 0; i < cDirs; i++) {
            std::string strVyr = "C:\\many\\" + Dir(i) + "\\NAME";
            ASSERT_EQ(Host(strVyr.c_str()), strC + "/many/" + Dir(i) + "/Name");
        }
        std::string strOther = "Other" + std::to_string(iPass);
        WriteHostFile(strC + "/many/d0/" + strOther, "x");
        EXPECT_EQ(Host(("C:\\many\\d0\\OTHER" + std::to_string(iPass)).c_str()),
                  strC + "/many/d0/" + strOther);
        std::string strLast = Dir(cDirs - 1 - iPass);
        ASSERT_EQ(unlink((strC + "/many/" + strLast + "/Name").c_str()), 0);
        EXPECT_EQ(Host(("C:\\many\\" + strLast + "\\NAME").c_str(), TRUE),
                  strC + "/many/" + strLast + "/NAME");
        WriteHostFile(strC + "/many/" + strLast + "/Name", "x");
    }
}

TEST_F(PathTest, NamesOfALargeDirectoryStayExact) {
    // More names in one directory than are kept with their spelling.
    const int cNames = 30000;
    std::string strPad(90, 'p'), strUpper(90, 'P');
    for (int i = 0; i < cNames; i++)
        WriteHostFile(strC + "/big/" + strPad + std::to_string(i), "");
    EXPECT_EQ(Host(("C:\\big\\NEW" + strUpper).c_str(), TRUE), strC + "/big/NEW" + strUpper);
    for (int i : {0, cNames / 2, cNames - 1})
        EXPECT_EQ(Host(("C:\\big\\" + strUpper + std::to_string(i)).c_str()),
                  strC + "/big/" + strPad + std::to_string(i));
    WriteHostFile(strC + "/big/Late", "x");
    EXPECT_EQ(Host("C:\\big\\LATE"), strC + "/big/Late");
    ASSERT_EQ(unlink((strC + "/big/Late").c_str()), 0);
    EXPECT_EQ(Host("C:\\big\\LATE", TRUE), strC + "/big/LATE");
    ASSERT_EQ(unlink((strC + "/big/" + strPad + "7").c_str()), 0);
    EXPECT_EQ(Host(("C:\\big\\" + strUpper + "7").c_str(), TRUE), strC + "/big/" + strUpper + "7");
}

}  // namespace

namespace {

int gcDirReads;
DIR *CountingFdopendir(int fd) {
    gcDirReads++;
    return SYSCALL_DEFAULT(OS_fdopendir, osFdopendir)(fd);
}

int gcWatches;  // of names for the cache; the proof's own watch moves too
int CountingAddWatch(int fd, const char *psz, uint32_t ul) {
    if ((ul & IN_CREATE) && !(ul & IN_MOVE_SELF))
        gcWatches++;
    return SYSCALL_DEFAULT(OS_inotify_add_watch, osInotifyAddWatch)(fd, psz, ul);
}

// With inotify and without it: the names that others make, rename and
// remove are found, in a directory the host made and in one the run
// made; a directory the run made is neither read nor watched for the
// names the run puts there.
TEST_F(PathTest, NamesStayExactWithAndWithoutInotify) {
    for (bool fInotify : {true, false}) {
        SCOPED_TRACE(fInotify ? "inotify" : "no inotify");
        VyrMachineReset();
        if (!fInotify)
            VyrSetSyscall("inotify_init1", (VyrSyscallPtr)NoInotify);
        RmHostTree(strC + "/host");
        RmHostTree(strC + "/run");
        WriteHostFile(strC + "/host/Alpha", "x");
        ASSERT_EQ(DosCreateDir("C:\\run", nullptr), NO_ERROR);
        for (const char *pszDir : {"host", "run"}) {
            SCOPED_TRACE(pszDir);
            std::string strDir = strC + "/" + pszDir, strVyr = std::string("C:\\") + pszDir;
            EXPECT_EQ(Host((strVyr + "\\BETA").c_str(), TRUE), strDir + "/BETA");
            WriteHostFile(strDir + "/beta", "x");
            EXPECT_EQ(Host((strVyr + "\\BETA").c_str(), TRUE), strDir + "/beta");
            // Later than a tick of the file system's clock, as well.
            usleep(20000);
            WriteHostFile(strDir + "/gAMMA", "x");
            EXPECT_EQ(Host((strVyr + "\\GAMMA").c_str(), TRUE), strDir + "/gAMMA");
            ASSERT_EQ(rename((strDir + "/gAMMA").c_str(), (strDir + "/delta").c_str()), 0);
            EXPECT_EQ(Host((strVyr + "\\GAMMA").c_str(), TRUE), strDir + "/GAMMA");
            EXPECT_EQ(Host((strVyr + "\\DELTA").c_str(), TRUE), strDir + "/delta");
            ASSERT_EQ(unlink((strDir + "/beta").c_str()), 0);
            EXPECT_EQ(Host((strVyr + "\\BETA").c_str(), TRUE), strDir + "/BETA");
        }

        // The run's own directories, one in another, each made after a
        // lookup of its name: no directory is read, none watched.
        RmHostTree(strC + "/own");
        ASSERT_EQ(DosCreateDir("C:\\own", nullptr), NO_ERROR);
        gcDirReads = gcWatches = 0;
        VyrSetSyscall("fdopendir", (VyrSyscallPtr)CountingFdopendir);
        VyrSetSyscall("inotify_add_watch", (VyrSyscallPtr)CountingAddWatch);
        std::string strVyr = "C:\\own";
        for (int i = 0; i < 300; i++) {
            std::string strSub = strVyr + "\\sub" + std::to_string(i % 30);
            if (i >= 30)
                strSub += "\\n" + std::to_string(i);
            ASSERT_EQ(DosCreateDir(strSub.c_str(), nullptr), NO_ERROR) << strSub;
        }
        EXPECT_EQ(gcDirReads, 0);
        EXPECT_EQ(gcWatches, 0);
        VyrSetSyscall("fdopendir", nullptr);
        VyrSetSyscall("inotify_add_watch", nullptr);
        // And one that another process adds there a tick of the clock
        // later is found all the same.
        usleep(20000);
        WriteHostFile(strC + "/own/sub7/Late", "x");
        EXPECT_EQ(Host("C:\\own\\SUB7\\LATE", TRUE), strC + "/own/sub7/Late");
        VyrResetSyscalls();
    }
}

}  // namespace

namespace {

int gcStatuses;
int CountingFstat(int fd, struct stat *pst) {
    gcStatuses++;
    return SYSCALL_DEFAULT(OS_fstat, osFstat)(fd, pst);
}
int CountingFstatat(int fd, const char *psz, struct stat *pst, int fl) {
    gcStatuses++;
    return SYSCALL_DEFAULT(OS_fstatat, osFstatat)(fd, psz, pst, fl);
}

// A directory that the run made and uses again and again is proven by its
// watch, which keeps its names as well: a new name there costs no look at
// the directory, and what others make, rename or remove there, the
// directory's own removal included, is seen at the next lookup.
TEST_F(PathTest, NamesKeptByTheProofsWatchStayExact) {
    const std::string strDir = strC + "/kept";
    auto Make = [](const std::string &strName) {
        FILE *pf = VyrFopen(("C:\\kept\\" + strName).c_str(), "w");
        return pf && fclose(pf) == 0;
    };
    ASSERT_EQ(DosCreateDir("C:\\kept", nullptr), NO_ERROR);
    for (int i = 0; i < 8; i++)
        ASSERT_TRUE(Make("f" + std::to_string(i)));
    gcStatuses = 0;
    VyrSetSyscall("fstat", (VyrSyscallPtr)CountingFstat);
    VyrSetSyscall("fstatat", (VyrSyscallPtr)CountingFstatat);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Host(("C:\\kept\\NEW" + std::to_string(i)).c_str(), TRUE),
                  strDir + "/NEW" + std::to_string(i));
    EXPECT_EQ(Host("C:\\kept\\F3", TRUE), strDir + "/f3");
    EXPECT_EQ(gcStatuses, 1);  // f3's own
    VyrResetSyscalls();

    // A file the run replaces is swapped in: its exchange is the run's own
    // and the set stays kept, with no reading of the directory. Another's
    // rename over a name and back, which queues the very events of an
    // exchange, queued right after it, is not taken for one.
    auto Replace = [](const char *pszVyr) {
        APIRET ulErr;
        FILE *pf = VyrTempOpen(pszVyr, "wb", &ulErr);
        if (!pf)
            return false;
        VyrTempNoSync(pf);
        return fputs("y", pf) >= 0 && VyrTempCommit(pf) == NO_ERROR;
    };
    gcDirReads = 0;
    VyrSetSyscall("fdopendir", (VyrSyscallPtr)CountingFdopendir);
    ASSERT_TRUE(Replace("C:\\kept\\f1"));
    EXPECT_EQ(Host("C:\\kept\\NEW8", TRUE), strDir + "/NEW8");
    EXPECT_EQ(Host("C:\\kept\\F1", TRUE), strDir + "/f1");
    EXPECT_EQ(gcDirReads, 0);
    ASSERT_TRUE(Replace("C:\\kept\\f2"));
    ASSERT_EQ(rename((strDir + "/f2").c_str(), (strDir + "/f4").c_str()), 0);
    ASSERT_EQ(rename((strDir + "/f4").c_str(), (strDir + "/f2").c_str()), 0);
    EXPECT_EQ(Host("C:\\kept\\F4", TRUE), strDir + "/F4");
    EXPECT_EQ(Host("C:\\kept\\F2", TRUE), strDir + "/f2");
    VyrResetSyscalls();

    // An exchange queues what two renames would; both names still stand.
    ASSERT_EQ(renameat2(AT_FDCWD, (strDir + "/f6").c_str(), AT_FDCWD, (strDir + "/f7").c_str(),
                        RENAME_EXCHANGE),
              0);
    EXPECT_EQ(Host("C:\\kept\\F7", TRUE), strDir + "/f7");
    EXPECT_EQ(Host("C:\\kept\\F6", TRUE), strDir + "/f6");

    WriteHostFile(strDir + "/Late", "x");
    EXPECT_EQ(Host("C:\\kept\\LATE", TRUE), strDir + "/Late");
    ASSERT_EQ(rename((strDir + "/Late").c_str(), (strDir + "/Later").c_str()), 0);
    EXPECT_EQ(Host("C:\\kept\\LATE", TRUE), strDir + "/LATE");
    EXPECT_EQ(Host("C:\\kept\\LATER", TRUE), strDir + "/Later");
    ASSERT_EQ(unlink((strDir + "/f5").c_str()), 0);
    EXPECT_EQ(Host("C:\\kept\\F5", TRUE), strDir + "/F5");
    // Removed while its handle is held (which no event tells) and made
    // again: what the run makes goes to the new directory.
    for (const std::string &strName : HostNames(strDir))
        ASSERT_EQ(unlink((strDir + "/" + strName).c_str()), 0);
    ASSERT_EQ(rmdir(strDir.c_str()), 0);
    WriteHostFile(strDir + "/Again", "x");
    EXPECT_EQ(Host("C:\\kept\\AGAIN", TRUE), strDir + "/Again");
    EXPECT_TRUE(Make("new.txt"));
    EXPECT_EQ(HostNames(strDir), (std::vector<std::string>{"Again", "new.txt"}));
}

}  // namespace

namespace {

int gcWalks;
long CountingOpenat2(int fd, const char *psz, struct open_how *pHow, size_t cb) {
    gcWalks++;
    return SYSCALL_DEFAULT(OS_openat2, osOpenat2)(fd, psz, pHow, cb);
}

// A directory the run makes below one its watches prove is kept and
// watched at once: the files made in it take no walk from the drive, and
// a move of it is seen all the same, so nothing more goes to the moved copy.
TEST_F(PathTest, ADirectoryTheRunMadeIsKeptAtOnce) {
    ASSERT_EQ(DosCreateDir("C:\\made", nullptr), NO_ERROR);
    ASSERT_EQ(DosCreateDir("C:\\made\\sub", nullptr), NO_ERROR);
    gcWalks = 0;
    VyrSetSyscall("openat2", (VyrSyscallPtr)CountingOpenat2);
    for (int i = 0; i < 6; i++) {
        FILE *pf = VyrFopen(("C:\\made\\sub\\f" + std::to_string(i)).c_str(), "w");
        ASSERT_TRUE(pf != nullptr) << i;
        ASSERT_EQ(fclose(pf), 0);
    }
    EXPECT_EQ(gcWalks, 0);
    VyrResetSyscalls();
    const std::string strMoved = strMachine + "/moved";
    ASSERT_EQ(rename((strC + "/made/sub").c_str(), strMoved.c_str()), 0);
    EXPECT_EQ(VyrFopen("C:\\made\\sub\\late", "w"), nullptr);
    EXPECT_EQ(HostNames(strMoved).size(), 6u);
    ASSERT_EQ(DosCreateDir("C:\\made\\sub", nullptr), NO_ERROR);
    FILE *pf = VyrFopen("C:\\made\\sub\\again", "w");
    ASSERT_TRUE(pf != nullptr);
    ASSERT_EQ(fclose(pf), 0);
    EXPECT_EQ(HostNames(strC + "/made/sub"), std::vector<std::string>{"again"});
    EXPECT_EQ(HostNames(strMoved).size(), 6u);
    RmHostTree(strMoved);
}

}  // namespace
