#include "platform/syscall.h"

#include <gtest/gtest.h>

static int FailingSockInit(void) {
    return 1;
}

TEST(Syscall, SetGetReset) {
    VyrSyscallPtr pDefault = VyrGetSyscall("sock_init");
    ASSERT_NE(pDefault, nullptr);
    EXPECT_EQ(VyrSetSyscall("sock_init", (VyrSyscallPtr)FailingSockInit), NO_ERROR);
    EXPECT_EQ(VyrGetSyscall("sock_init"), (VyrSyscallPtr)FailingSockInit);
    EXPECT_EQ(VyrSetSyscall("no_such_call", nullptr), (APIRET)ERROR_INVALID_PARAMETER);
    VyrResetSyscalls();
    EXPECT_EQ(VyrGetSyscall("sock_init"), pDefault);
    EXPECT_EQ(VyrGetSyscall("no_such_call"), nullptr);
}
