/*
 * Checks that outside values are quoted into one argument or refused, and that command lines run
 * just what the grammar allows. The tests of whole lines first make a test machine and put it to
 * use, so that drive paths lead into a scratch tree. RunCmd then gives back the exit status and
 * what reached descriptors 1 and 2, and the tests compare these and look in the tree for files
 * that should or should not be there.
 */
#include "platform/cmd.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cmd_test.h"
#include "testing/harness.h"

TEST(CmdQuoteArg, QuotesOrRefuses) {
    char ach[16];
    EXPECT_EQ(VyrQuoteArg("E:\\KIT", ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "\"E:\\KIT\"");
    EXPECT_EQ(VyrQuoteArg("a&b|c>d<e%f^", ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "\"a&b|c>d<e%f^\"");
    // An empty value still yields a word, so the argument does not vanish from the line.
    EXPECT_EQ(VyrQuoteArg("", ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "\"\"");
    EXPECT_EQ(VyrQuoteArg("0123456789012", ach, sizeof ach), 0);  // 13 + 2 quotes + NUL
    // The last value has 14 characters and needs 14 + 3 = 17 bytes, one more than ach holds; the
    // others fail on a quote or a control character.
    const char *apszBad[] = {"x\"y", "x\ny", "x\ry", "x\x1b[2J", "x\x7fy", "01234567890123"};
    for (const char *psz : apszBad) {
        EXPECT_NE(VyrQuoteArg(psz, ach, sizeof ach), 0) << psz;
        // The buffer still held the result of an earlier call, so an empty string shows that a
        // refusal clears it.
        EXPECT_STREQ(ach, "") << "nothing usable is left behind: " << psz;
    }
    EXPECT_NE(VyrQuoteArg(nullptr, ach, sizeof ach), 0);
}

TEST(CmdSystem, RedirectionsAndDescriptorsGiveBack) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    struct {
        const char *pszLine;
        bool fOut, fErr;  // the message of the missing path shows on stdout / stderr
    } aCase[] = {
        {"dir C:\\missing", false, true},
        {"dir C:\\missing >nul", false, true},
        {"dir C:\\missing 2>nul", false, false},
        {"dir C:\\missing 2>&1", true, false},
        {"dir C:\\missing >nul 2>&1", false, false},
        {"dir C:\\missing 2>&1 >nul", true, false},  // in order: stderr to the old stdout
    };
    for (const auto &c : aCase) {
        CmdRun run = RunCmd(c.pszLine);
        // Redirection changes where the message goes, not the status: the path is missing in each
        // case.
        EXPECT_NE(run.iStatus, 0) << c.pszLine;
        EXPECT_EQ(run.strOut.find("missing") != std::string::npos, c.fOut) << c.pszLine;
        EXPECT_EQ(run.strErr.find("missing") != std::string::npos, c.fErr) << c.pszLine;
    }
    CmdRun run = RunCmd("echo hidden >nul");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "");
    // After the command our own output is where it was.
    fflush(stdout);
    // Unquoted blanks only separate words, so echo prints its two arguments with one blank between
    // them. The capitals show that command names match in any case.
    run = RunCmd("ECHO  shown   twice");
    EXPECT_EQ(run.strOut, "shown twice\n");
}

TEST(CmdSystem, PipeFeedsTheRightSide) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/C/src/a.txt", "A");
    // The redirections stand after the '|' and so belong to xcopy alone; echo's output still goes
    // into the pipe.
    CmdRun run = RunCmd("echo y | xcopy C:\\src\\* C:\\dst /s /e >nul 2>&1");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut + run.strErr, "");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/a.txt"), "A");
    run = RunCmd("echo y | dir C:\\nothing");
    EXPECT_NE(run.iStatus, 0) << "the status is the right side's";
    EXPECT_EQ(run.strOut.find('y'), std::string::npos) << "echo's output went into the pipe";
}

// Whatever an outside value holds, quoted it is one argument, and raw it
// runs only the intended command or nothing.
TEST(CmdSystem, HostileValuesRunNothingElse) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    const char *apszName[] = {"x&echo PWNED", "x|echo PWNED", "x>y", "x>nul", "x%PATH%"};
    for (const char *pszName : apszName) {
        WriteHostFile(strMachine + "/E/" + pszName + "/base", "pkg");
        std::string strValue = std::string("E:\\") + pszName;
        const char *pszValue = strValue.c_str();
        char achQuoted[256];
        ASSERT_EQ(VyrQuoteArg(pszValue, achQuoted, sizeof achQuoted), 0);
        // The closing quote does not end the word: \base follows without a blank and joins it,
        // giving one argument such as E:\x>y\base.
        CmdRun run = RunCmd(std::string("dir ") + achQuoted + "\\base >nul 2>&1");
        EXPECT_EQ(run.iStatus, 0) << "quoted, the value names the directory: " << pszValue;
        EXPECT_EQ(run.strOut + run.strErr, "") << pszValue;

        // No status is expected here, since the raw values differ: x%PATH% is a plain word and dir
        // runs with it, while the '&' in x&echo PWNED gets the line refused.
        run = RunCmd(std::string("dir ") + pszValue + "\\base >nul 2>&1");
        EXPECT_EQ(run.strOut.find("PWNED"), std::string::npos) << pszValue;
        EXPECT_FALSE(HostExists(strMachine + "/E/y")) << pszValue;
    }
    // A raw value with a quote cannot end the quoting of the line.
    CmdRun run = RunCmd("dir \"E:\\x\"&echo PWNED\"\\base >nul 2>&1");
    // The quote after E:\x closes the quoted part, so the '&' behind it stands outside quotes and
    // the whole line is refused before dir runs.
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "");
}

TEST(CmdSystem, RefusedLinesRunNothing) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    // Most lines break the grammar; those that start with sh, cmd and echo.exe parse, but name no
    // known command.
    const char *apszLine[] = {
        "echo PWNED & echo x",   "echo PWNED && echo x", "echo PWNED | echo x | echo y",
        "dir C:\\ | echo PWNED", "echo PWNED > C:\\out", "echo PWNED < C:\\in",
        "echo \"PWNED",          "sh -c \"echo PWNED\"", "echo PWNED\necho x",
        "cmd /c echo PWNED",     "echo.exe PWNED",
    };
    for (const char *pszLine : apszLine) {
        CmdRun run = RunCmd(pszLine);
        EXPECT_NE(run.iStatus, 0) << pszLine;
        // Even where a valid echo comes first it prints nothing, as the whole line is checked
        // before its first command runs.
        EXPECT_EQ(run.strOut, "") << pszLine;
        EXPECT_NE(run.strErr, "") << "a refusal is reported: " << pszLine;
    }
    EXPECT_FALSE(HostExists(strMachine + "/C/out"));
    EXPECT_NE(VyrSystem(nullptr), 0);
}
