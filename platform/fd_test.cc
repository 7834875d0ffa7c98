#include "platform/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

int OpenNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

// Each way an owner gives up its descriptor closes it once: at its end, on
// Reset, and when another is moved into it; a move hands it on unclosed.
TEST(Fd, ClosesWhatItOwnsOnce) {
    int fdA = OpenNull(), fdB = OpenNull();
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    {
        VyrFd a(fdA);
        VyrFd b(std::move(a));
        EXPECT_EQ(a.Get(), -1);
        EXPECT_TRUE(IsOpen(fdA));
        b = VyrFd(fdB);
        EXPECT_FALSE(IsOpen(fdA));
        EXPECT_TRUE(IsOpen(fdB));
    }
    EXPECT_FALSE(IsOpen(fdB));

    int fdC = OpenNull();
    VyrFd c(fdC);
    EXPECT_EQ(c.Release(), fdC);
    c.Reset();
    EXPECT_TRUE(IsOpen(fdC));
    close(fdC);
}

int gcCloses;
int FailingClose(int fd) {
    gcCloses++;
    close(fd);
    errno = EIO;
    return -1;
}

// A service returns -1 with its errno and its owners close after: the
// errno it set is the one its caller sees, even when a close fails.
TEST(Fd, ClosingKeepsErrno) {
    gcCloses = 0;
    VyrSetSyscall("close", (VyrSyscallPtr)FailingClose);
    {
        VyrFd fd(OpenNull());
        errno = ENOENT;
    }
    int iErr = errno;
    VyrResetSyscalls();
    EXPECT_EQ(gcCloses, 1);
    EXPECT_EQ(iErr, ENOENT);
}

}  // namespace
