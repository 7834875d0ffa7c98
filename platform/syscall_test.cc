/*
 * Checks that the names, the indexes and the accessors of the host call table agree, then nests
 * two overrides of one entry to see each scope put back what it found.
 */
#include "platform/syscall.h"

#include <gtest/gtest.h>

#include "testing/syscall_override.h"

namespace {

ssize_t NoWrite(int, const void *, size_t) {
    return -1;
}

// Each accessor reaches the entry of its name, and a scoped override puts
// the entry back however its scope ends.
TEST(SyscallTable, EntriesAreInTheirPlaceAndOverridesEnd) {
// Expands the same list into bare names, so a table entry out of step with its index fails here.
#define VYR_SYSCALL_NAME(name, acc, ret, params, def) #name,
    static const char *const kapszName[] = {VYR_SYSCALL_LIST(VYR_SYSCALL_NAME)};
#undef VYR_SYSCALL_NAME
    for (int i = 0; i < OS_COUNT; i++) {
        EXPECT_STREQ(aSyscall[i].zName, kapszName[i]);
        EXPECT_EQ(VyrGetSyscall(kapszName[i]), aSyscall[i].pCurrent);
        EXPECT_NE(aSyscall[i].pDefault, nullptr) << kapszName[i];
    }
    EXPECT_EQ(VyrSetSyscall("no such call", nullptr), (APIRET)ERROR_INVALID_PARAMETER);

    VyrSyscallPtr pBefore = aSyscall[OS_write].pCurrent;
    {
        SCOPED_SYSCALL(outer, OS_write, osWrite, NoWrite);
        EXPECT_EQ(osWrite(1, "", 0), -1);
        {
            // The inner scope installs the default over NoWrite, so its end must bring back
            // NoWrite, not the default.
            SCOPED_SYSCALL(inner, OS_write, osWrite, SYSCALL_DEFAULT(OS_write, osWrite));
            EXPECT_EQ(aSyscall[OS_write].pCurrent, aSyscall[OS_write].pDefault);
        }
        EXPECT_EQ(aSyscall[OS_write].pCurrent, (VyrSyscallPtr)NoWrite);
    }
    EXPECT_EQ(aSyscall[OS_write].pCurrent, pBefore);
}

}  // namespace
