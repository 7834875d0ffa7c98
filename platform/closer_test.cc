#include "platform/closer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/syscall.h"

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

int gcRanges;
int CountingCloseRange(unsigned uFirst, unsigned uLast, int fFlags) {
    gcRanges++;
    return close_range(uFirst, uLast, fFlags);
}

int NoCloseRange(unsigned, unsigned, int) {
    errno = ENOSYS;
    return -1;
}

// Every descriptor handed over is closed, more than the ring holds, runs
// of them in one call or one by one where the host has none; one between
// them that was never handed over stays open.
TEST(Closer, ClosesEveryHandedDescriptorAndNoOther) {
    for (bool fRanges : {true, false}) {
        SCOPED_TRACE(fRanges ? "runs closed at once" : "no call for a run");
        gcRanges = 0;
        VyrSetSyscall("close_range",
                      fRanges ? (VyrSyscallPtr)CountingCloseRange : (VyrSyscallPtr)NoCloseRange);
        std::vector<int> vHanded, vKept;
        for (int i = 0; i < 300; i++) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            (i % 7 == 3 ? vKept : vHanded).push_back(fd);
        }
        for (int fd : vHanded)
            VyrCloseLater(fd);
        VyrClosesDone();
        VyrResetSyscalls();
        for (int fd : vHanded)
            EXPECT_FALSE(IsOpen(fd)) << fd;
        for (int fd : vKept) {
            EXPECT_TRUE(IsOpen(fd)) << fd;
            close(fd);
        }
        if (fRanges) {
            EXPECT_GT(gcRanges, 0);
        }
    }
}

}  // namespace
