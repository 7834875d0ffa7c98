// The proof's wake-up: files made one after another in a directory the
// run made read the watch queue once per batch, and a move of that
// directory by another thread, with no reading between, still stops the
// next file; with no wake-up (its instance refused) every proof reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/path.h"
#include "platform/machine_testing.h"
#include "platform/path_int.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

int gcReads;
ssize_t CountingRead(int fd, void *pv, size_t cb) {
    gcReads++;
    return SYSCALL_DEFAULT(OS_read, osRead)(fd, pv, cb);
}
// The wake-up's instance is the one opened blocking.
int NoWakeInstance(int fl) {
    if (!(fl & IN_NONBLOCK)) {
        errno = EMFILE;
        return -1;
    }
    return SYSCALL_DEFAULT(OS_inotify_init1, osInotifyInit1)(fl);
}

// What UNPACK does for a member: the path, the new file, the word of it.
APIRET MakeAsMember(const std::string &strVyr) {
    VyrPath path;
    APIRET ulErr = VyrResolve(strVyr.c_str(), TRUE, &path);
    if (ulErr)
        return ulErr;
    int fd = -1;
    if (!path.fExists) {
        fd = openat(path.fdParent, path.pszName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            VyrNoteMadeName(path.fdParent, path.pszName);
    }
    VyrReleasePath(&path);
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    close(fd);
    return NO_ERROR;
}

enum { PLAIN, NO_WAKE_UP, FOREIGN_SIGNAL };

class ProofWakeTest : public MachineTest {
protected:
    void MoveStopsTheNextFile(int iCase);
};

void ProofWakeTest::MoveStopsTheNextFile(int iCase) {
    VyrMachineReset();
    ScopedSyscall noWake(OS_inotify_init1, iCase == NO_WAKE_UP
                                               ? (VyrSyscallPtr)NoWakeInstance
                                               : aSyscall[OS_inotify_init1].pCurrent);
    const std::string strMoved = strMachine + "/moved" + std::to_string(iCase);
    ASSERT_EQ(DosCreateDir("C:\\made", nullptr), NO_ERROR);
    ASSERT_EQ(DosCreateDir("C:\\made\\sub", nullptr), NO_ERROR);
    ASSERT_EQ(MakeAsMember("C:\\made\\sub\\f0"), NO_ERROR);
    ASSERT_EQ(MakeAsMember("C:\\made\\sub\\f1"), NO_ERROR);
    if (iCase == FOREIGN_SIGNAL) {
        ASSERT_EQ(kill(getpid(), SIGIO), 0);  // costs a reading, nothing more
    }
    gcReads = 0;
    {
        ScopedSyscall counting(OS_read, (VyrSyscallPtr)CountingRead);
        for (int i = 2; i < 10; i++)
            ASSERT_EQ(MakeAsMember("C:\\made\\sub\\f" + std::to_string(i)), NO_ERROR) << i;
        EXPECT_EQ(gcReads >= 8, iCase == NO_WAKE_UP) << gcReads;
        gcReads = 0;
        std::thread([&] {
            ASSERT_EQ(rename((strC + "/made/sub").c_str(), strMoved.c_str()), 0);
        }).join();
        EXPECT_NE(MakeAsMember("C:\\made\\sub\\late"), (APIRET)NO_ERROR);
    }
    EXPECT_EQ(HostNames(strMoved).size(), 10u);
    // The path made again is the new directory's.
    ASSERT_EQ(DosCreateDir("C:\\made\\sub", nullptr), NO_ERROR);
    EXPECT_EQ(MakeAsMember("C:\\made\\sub\\again"), NO_ERROR);
    EXPECT_EQ(HostNames(strC + "/made/sub"), std::vector<std::string>{"again"});
    RmHostTree(strMoved);
    RmHostTree(strC + "/made");
}

TEST_F(ProofWakeTest, AMoveStopsTheNextFileWithNoReadingBetween) {
    for (int iCase : {PLAIN, NO_WAKE_UP, FOREIGN_SIGNAL}) {
        SCOPED_TRACE(iCase);
        if (iCase != FOREIGN_SIGNAL) {
            MoveStopsTheNextFile(iCase);
            continue;
        }
        // In a process of its own: an earlier test of this program may have
        // put in, before the proof's handler, one that ends the program on
        // the signal, as the console's does on a terminal.
        std::string strStyle = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                MoveStopsTheNextFile(iCase);
                exit(HasFailure() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
        GTEST_FLAG_SET(death_test_style, strStyle);
    }
}

}  // namespace

namespace {

// Emptied, removed and made again by another thread while its handle is
// held (its removal itself tells no watch): the file after goes to the new
// directory, with no reading of the queue between the two files.
TEST_F(ProofWakeTest, ARemovalAndRemakeSendsTheNextFileToTheNewDirectory) {
    const std::string strSub = strC + "/made/sub";
    ASSERT_EQ(DosCreateDir("C:\\made", nullptr), NO_ERROR);
    ASSERT_EQ(DosCreateDir("C:\\made\\sub", nullptr), NO_ERROR);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(MakeAsMember("C:\\made\\sub\\f" + std::to_string(i)), NO_ERROR) << i;
    std::thread([&] {
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(unlink((strSub + "/f" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(rmdir(strSub.c_str()), 0);
        ASSERT_EQ(mkdir(strSub.c_str(), 0777), 0);
    }).join();
    EXPECT_EQ(MakeAsMember("C:\\made\\sub\\late"), NO_ERROR);
    EXPECT_EQ(HostNames(strSub), std::vector<std::string>{"late"});
}

}  // namespace
