#include "platform/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

class StateDirTest : public MachineTest {};

// Made on demand, private to its owner, and the same handle while the name
// stands for it; a directory moved away is replaced by a new one, never
// followed to where it went.
TEST_F(StateDirTest, IsMadeOnceAndFollowsItsName) {
    const std::string strState = strMachine + "/" VYR_STATE_DIR;
    ASSERT_FALSE(HostExists(strState));
    int fd = VyrGetStateDir();
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(lstat(strState.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(VyrGetStateDir(), fd);

    ASSERT_EQ(rename(strState.c_str(), (strMachine + "/moved").c_str()), 0);
    int fdNew = VyrGetStateDir();
    ASSERT_GE(fdNew, 0);
    ASSERT_EQ(mkdirat(fdNew, "mark", 0700), 0);
    EXPECT_TRUE(HostExists(strState + "/mark"));
    EXPECT_FALSE(HostExists(strMachine + "/moved/mark"));
}

// A link or a file in its place is refused, and what the link names is
// left alone.
TEST_F(StateDirTest, RefusesALinkOrAFileInItsPlace) {
    const std::string strState = strMachine + "/" VYR_STATE_DIR;
    const std::string strOut = strMachine + "/outside";
    ASSERT_EQ(mkdir(strOut.c_str(), 0755), 0);
    for (bool fLink : {true, false}) {
        SCOPED_TRACE(fLink ? "link" : "file");
        if (fLink)
            ASSERT_EQ(symlink(strOut.c_str(), strState.c_str()), 0);
        else
            WriteHostFile(strState, "x");
        VyrStateReset();
        errno = 0;
        EXPECT_EQ(VyrGetStateDir(), -1);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_TRUE(HostNames(strOut).empty());
        ASSERT_EQ(unlink(strState.c_str()), 0);
    }
}

}  // namespace
