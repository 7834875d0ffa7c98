/*
 * Queries system values, sleeps and maps case on test machines built for the purpose, with the
 * clock and the wait replaced through the host call table so that results are exact and no time
 * passes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os.h"
#include "platform/syscall.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

ULONG FakeMsCount(void) {
    return 123456;
}

ULONG gulSlept;
void FakeSleep(ULONG ulMs) {
    gulSlept += ulMs;
}

TEST(SysInfo, BootDrive) {
    struct {
        const char *pszDrives, *pszConf;
        APIRET ulErr;
        // Drives count from A as 1, so C gives 3. A boot line wins even for a drive not listed,
        // and with neither that line nor a C the query fails and leaves ul at 0.
        ULONG ulDrive;
    } aCases[] = {
        {"C D", "", NO_ERROR, 3},
        {"C D", "boot = d\n", NO_ERROR, 4},
        {"E", "boot = A\n", NO_ERROR, 1},
        {"D E", "", ERROR_INVALID_DRIVE, 0},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszConf);
        UseTestMachine(MkTestMachine(c.pszDrives, c.pszConf));
        ULONG ul = 0;
        EXPECT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ul, sizeof ul), c.ulErr);
        EXPECT_EQ(ul, c.ulDrive);
    }
}

TEST(SysInfo, ValuesGoThroughTheTable) {
    UseTestMachine(MkTestMachine("C"));
    ULONG ul = 0;
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ul, 4), (APIRET)NO_ERROR);
    {
        SCOPED_SYSCALL(msCount, OS_ms_count, osMsCount, FakeMsCount);
        EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ul, 4), (APIRET)NO_ERROR);
        EXPECT_EQ(ul, 123456u);
        SCOPED_SYSCALL(sleep, OS_sleep, osSleep, FakeSleep);
        gulSlept = 0;
        EXPECT_EQ(DosSleep(2500), (APIRET)NO_ERROR);
        EXPECT_EQ(gulSlept, 2500u);
    }

    // Three bytes hold no whole ULONG, and one is needed.
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ul, 3), (APIRET)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQuerySysInfo(14, 5, &ul, 4), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(0, 0, &ul, 4), (APIRET)ERROR_INVALID_PARAMETER);
    ULONG aul[2];
    // Range and buffer are both valid here, so the error comes from a value the host does not
    // keep.
    EXPECT_EQ(DosQuerySysInfo(4, 5, aul, sizeof aul), (APIRET)ERROR_INVALID_PARAMETER);
}

TEST(SysInfo, MapCaseChangesOnlyAsciiLetters) {
    char ach[] = "libpath=c:\\Opt;\xe9t\xe9 z";
    COUNTRYCODE cc = {0, 0};
    // The count stops one byte short, so the final z must stay lower case.
    EXPECT_EQ(DosMapCase((ULONG)strlen(ach) - 1, &cc, ach), (APIRET)NO_ERROR);
    EXPECT_STREQ(ach, "LIBPATH=C:\\OPT;\xe9T\xe9 z");
}

}  // namespace
