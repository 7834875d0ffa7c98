// The reader of dce_cf.db.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "testing/harness.h"

// The field starts as "-none-", so a case that expects this text proves that getcell left it
// alone. Five characters of the second word are skipped unseen: "xxxxxnode7" gives node7, while
// "/.../" has nothing left and changes nothing.
TEST(Getcell, FirstLineSecondWordLessPrefix) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    const std::string strFile = strMachine + "/C/opt/dcelocal/dce_cf.db";
    // Longer than the 255 characters that fit the field beside the terminating zero.
    std::string strLong(400, 'n');
    struct {
        const char *pszWhat;
        bool fFile;
        std::string strData;
        std::string strExpect;
    } aCase[] = {
        {"missing file", false, "", "-none-"},
        {"empty file", true, "", "-none-"},
        {"the file as written", true, "cellname /.../mycell\r\nhostname hosts/node7\r\n", "mycell"},
        {"a single word", true, "cellname\r\nhostname hosts/node7\r\n", "-none-"},
        {"blank first line: the host line is never read", true, "\r\nhostname hosts/node7\r\n",
         "-none-"},
        {"spaces and tabs between the words", true, "cellname  \t \t/.../abc\r\n", "abc"},
        {"leading blanks, no line end", true, "  \tcellname /.../abc", "abc"},
        {"neither the key nor the prefix is compared", true, "key xxxxxnode7\r\n", "node7"},
        {"nothing after the prefix", true, "cellname /.../\r\n", "-none-"},
        {"a word shorter than the prefix", true, "cellname /..\r\n", "-none-"},
        {"a name longer than the field is cut", true, "cellname /.../" + strLong + "\r\n",
         std::string(255, 'n')},
        {"a first line longer than the buffer", true,
         "cellname /.../" + std::string(2000, 'q') + " x\r\n", std::string(255, 'q')},
    };
    for (const auto &c : aCase) {
        // Removes the file of the case before, so that a case without one really finds none.
        RmHostTree(strMachine + "/C/opt");
        if (c.fFile)
            WriteHostFile(strFile, c.strData);
        // The field is 256 bytes; the 44 behind it keep the fill byte and show a write past the
        // end.
        char achCell[300];
        memset(achCell, 0x5a, sizeof achCell);
        strcpy(achCell, "-none-");
        getcell('C', achCell);
        EXPECT_EQ(std::string(achCell), c.strExpect) << c.pszWhat;
        for (size_t i = 256; i < sizeof achCell; i++)
            ASSERT_EQ(achCell[i], 0x5a) << c.pszWhat << ": written past the field at " << i;
    }
}

TEST(Getcell, DriveWithoutTheFile) {
    // The machine has drive C alone, so opening the file on Q fails and the text must stay.
    UseTestMachine(MkTestMachine("C"));
    char achCell[256] = "kept";
    getcell('Q', achCell);  // no such drive
    EXPECT_STREQ(achCell, "kept");
}
