// The list of a recorded run's files: what undo takes from it, and what it
// refuses because undo would act on it.
#include "platform/record_testing.h"

#include <gtest/gtest.h>

TEST(RecordList, TakesOnlyNumberedCopiesOfVyrPaths) {
    struct Case {
        const char *pszList;
        int iRc;
        const char *pszPath;  // of the first entry
    } aCases[] = {
        {"0 - 0212768c C:\\opt\\dcelocal\\dce_cf.db\n", 0, "C:\\opt\\dcelocal\\dce_cf.db"},
        {"12 6dee 8d57 C:\\with blanks\\in it", 0, "C:\\with blanks\\in it"},
        {"", 0, nullptr},
        {"../x - 0212 C:\\f\n", -1, nullptr},
        {"0x1 - 0212 C:\\f\n", -1, nullptr},
        {"1234567 - 0212 C:\\f\n", -1, nullptr},
        {"0 - 0212\n", -1, nullptr},
        {"0 - 0212 f\n", -1, nullptr},
        {"0 - 0212 /etc/passwd\n", -1, nullptr},
        {"0 - 0212 C:\\a\rb\n", -1, nullptr},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszList);
        std::vector<RecordListEntry> v;
        EXPECT_EQ(RecordParseList(c.pszList, &v), c.iRc);
        if (c.pszPath) {
            ASSERT_FALSE(v.empty());
            EXPECT_EQ(v[0].strPath, c.pszPath);
        }
    }
    std::vector<RecordListEntry> v;
    ASSERT_EQ(RecordParseList("3 - ab C:\\x\n4 cd - C:\\y\n", &v), 0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].strK, "3");
    EXPECT_FALSE(v[0].fBefore);
    EXPECT_TRUE(v[0].fAfter);
    EXPECT_TRUE(v[1].fBefore);
    EXPECT_FALSE(v[1].fAfter);
}
