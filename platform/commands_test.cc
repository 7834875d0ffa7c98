/*
 * Runs whole command lines against a test machine and checks the exit status together with the
 * files and attributes left behind. Files are planted and read through host paths such as
 * strMachine + "/C/src/a.txt", while the commands name the same file as C:\src\a.txt. Each test
 * makes its machine and selects it with UseTestMachine before it touches attributes or runs a
 * command. Later steps in a test build on the state that earlier ones left, so their order
 * matters.
 */
#include "platform/commands.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cmd_test.h"
#include "platform/machine.h"
#include "testing/harness.h"

// Gives 0xFFFFFFFF when the path cannot be queried, which the XCOPY tests use to assert that a
// directory was not made.
static ULONG GetAttr(const char *pszPath) {
    FILESTATUS3 fs;
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR)
        return 0xFFFFFFFF;
    return fs.attrFile;
}

static void SetAttr(const char *pszPath, ULONG attr) {
    // The record is read first so that the write times go back unchanged with the new attributes.
    // attr replaces the whole set and is not added to it. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
    fs.attrFile = attr;
    ASSERT_EQ(DosSetPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU),
              (APIRET)NO_ERROR);
}

TEST(CmdDir, StatusSaysWhetherThePathNamesSomething) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/E/KIT/base", "package");
    WriteHostFile(strMachine + "/E/my kit/BASE", "package");
    // A pattern without matches is an empty list to ListDir, and DirOne turns that into an error.
    // In the last row the first path is listed, yet the missing second one alone makes the status
    // non-zero.
    struct {
        const char *pszLine;
        bool fFound;
    } aCase[] = {
        {"dir E:\\KIT\\base", true},
        {"dir e:\\kit\\BASE", true},
        {"dir \"E:\\KIT\"\\base", true},
        {"dir \"E:\\my kit\"\\base", true},
        {"dir E:\\KIT", true},
        {"dir E:\\", true},
        {"dir E:\\KIT\\b*", true},
        {"dir /w E:\\KIT\\base", true},
        {"dir E:\\KIT\\toolbase", false},
        {"dir E:\\NOKIT\\base", false},
        {"dir E:\\KIT\\x*", false},
        {"dir E:\\KIT\\base\\base", false},
        {"dir Q:\\KIT\\base", false},
        {"dir E:\\KIT\\base E:\\KIT\\nobase", false},
    };
    for (const auto &c : aCase) {
        CmdRun run = RunCmd(c.pszLine);
        EXPECT_EQ(run.iStatus == 0, c.fFound) << c.pszLine << "\n" << run.strErr;
        // No line of the table redirects descriptor 2, so a message must appear exactly when a
        // path is not found.
        EXPECT_EQ(run.strErr.empty(), c.fFound) << c.pszLine;
    }
    CmdRun run = RunCmd("dir E:\\KIT");
    EXPECT_NE(run.strOut.find(" base\n"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("7"), std::string::npos) << "the size is listed: " << run.strOut;
}

TEST(CmdAttrib, ClearsAndSetsBelowADirectory) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    // The order counts: the loop after the /s run checks the first three, which lie below C:\opt,
    // and the last is the one that must stay untouched.
    const char *apszFile[] = {"C:\\opt\\a.h", "C:\\opt\\sub\\b.h", "C:\\opt\\sub\\deep\\c",
                              "C:\\other.h"};
    WriteHostFile(strMachine + "/C/opt/a.h", "a");
    WriteHostFile(strMachine + "/C/opt/sub/b.h", "b");
    WriteHostFile(strMachine + "/C/opt/sub/deep/c", "c");
    WriteHostFile(strMachine + "/C/other.h", "o");
    for (const char *psz : apszFile)
        SetAttr(psz, FILE_READONLY);

    CmdRun run = RunCmd("attrib -r C:\\opt\\* >nul 2>&1");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(GetAttr("C:\\opt\\a.h"), (ULONG)FILE_NORMAL);
    EXPECT_EQ(GetAttr("C:\\opt\\sub\\b.h"), (ULONG)FILE_READONLY) << "no /s: top level only";

    // a.h is already clear from the run before. AttribOne counts it as a match and returns without
    // writing, so an unchanged file is no failure.
    run = RunCmd("attrib -r C:\\opt\\* /s >nul 2>&1");
    EXPECT_EQ(run.iStatus, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(GetAttr(apszFile[i]), (ULONG)FILE_NORMAL) << apszFile[i];
    EXPECT_EQ(GetAttr("C:\\other.h"), (ULONG)FILE_READONLY) << "outside the pattern";

    // The directories sub and deep do not match *.h; AttribWalk still reaches them because it
    // lists "*" separately to find the subdirectories.
    run = RunCmd("ATTRIB +R +h C:\\opt\\*.h /S");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(GetAttr("C:\\opt\\sub\\b.h"), (ULONG)(FILE_READONLY | FILE_HIDDEN));
    EXPECT_EQ(GetAttr("C:\\opt\\sub\\deep\\c"), (ULONG)FILE_NORMAL) << "not *.h";
    run = RunCmd("attrib C:\\opt\\sub\\b.h");
    EXPECT_EQ(run.iStatus, 0);
    // The listing prints S, H and R in adjacent columns, so hidden with read-only shows as HR.
    EXPECT_NE(run.strOut.find("HR"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("C:\\opt\\sub\\b.h"), std::string::npos) << run.strOut;

    EXPECT_NE(RunCmd("attrib -r C:\\none\\* /s").iStatus, 0);
    // A wrong attribute letter or switch ends CmdAttrib while it is still reading its arguments,
    // before a file is changed.
    EXPECT_NE(RunCmd("attrib -x C:\\opt\\*").iStatus, 0);
    EXPECT_NE(RunCmd("attrib -r C:\\opt\\* /z").iStatus, 0);
}

// The tree of XcopyCase: files at two levels, a hidden file, an empty
// directory and a directory that holds only an empty one.
static std::string MkXcopySource(void) {
    std::string strMachine = MkTestMachine("C");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/C/src/a.txt", "A");
    WriteHostFile(strMachine + "/C/src/sub/b.txt", "B");
    WriteHostFile(strMachine + "/C/src/Hid.txt", "H");
    SetAttr("C:\\src\\Hid.txt", FILE_HIDDEN);
    EXPECT_EQ(DosCreateDir("C:\\src\\empty", nullptr), (APIRET)NO_ERROR);
    // DosCreateDir makes one level at a time, so outer has to come before inner.
    EXPECT_EQ(DosCreateDir("C:\\src\\sub\\outer", nullptr), (APIRET)NO_ERROR);
    EXPECT_EQ(DosCreateDir("C:\\src\\sub\\outer\\inner", nullptr), (APIRET)NO_ERROR);
    return strMachine;
}

TEST(CmdXcopy, CopiesTheTreeWithEmptyDirectories) {
    std::string strMachine = MkXcopySource();
    // CmdXcopy does not read the piped y: it replaces existing files without asking.
    CmdRun run = RunCmd("echo y | xcopy C:\\src\\* C:\\dst /s /e >nul 2>&1");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/a.txt"), "A");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/sub/b.txt"), "B");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/Hid.txt"), "H") << "hidden files are not lost";
    EXPECT_EQ(GetAttr("C:\\dst\\empty"), (ULONG)FILE_DIRECTORY);
    EXPECT_EQ(GetAttr("C:\\dst\\sub\\outer\\inner"), (ULONG)FILE_DIRECTORY);

    // Again over the copy: files are replaced.
    WriteHostFile(strMachine + "/C/src/a.txt", "A2");
    run = RunCmd("xcopy C:\\src\\* C:\\dst /s /e");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/a.txt"), "A2");
    // The three are a.txt, Hid.txt and sub\b.txt; directories are not counted.
    EXPECT_NE(run.strOut.find("3 file(s) copied"), std::string::npos) << run.strOut;
}

TEST(CmdXcopy, WithoutEOnlyDirectoriesWithFiles) {
    std::string strMachine = MkXcopySource();
    // C:\new does not exist either; MkDirChain makes the missing parent and then dst.
    EXPECT_EQ(RunCmd("xcopy C:\\src\\* C:\\new\\dst /s").iStatus, 0);
    EXPECT_EQ(ReadHostFile(strMachine + "/C/new/dst/sub/b.txt"), "B");
    EXPECT_EQ(GetAttr("C:\\new\\dst\\empty"), 0xFFFFFFFF);
    // Without /e a subdirectory is made only when its first file is about to go in, and outer
    // holds no file at any depth.
    EXPECT_EQ(GetAttr("C:\\new\\dst\\sub\\outer"), 0xFFFFFFFF);
    EXPECT_EQ(RunCmd("xcopy C:\\src\\* C:\\flat").iStatus, 0);
    EXPECT_EQ(ReadHostFile(strMachine + "/C/flat/a.txt"), "A");
    EXPECT_EQ(GetAttr("C:\\flat\\sub"), 0xFFFFFFFF);
}

// A later step deletes the source when the copy says it succeeded.
TEST(CmdXcopy, FailureIsReported) {
    std::string strMachine = MkXcopySource();
    WriteHostFile(strMachine + "/C/dst/sub/b.txt", "old");
    // The read-only target makes the copy of this one file fail. XcopyWalk notes the failure and
    // continues, and CmdXcopy then returns 5.
    SetAttr("C:\\dst\\sub\\b.txt", FILE_READONLY);
    CmdRun run = RunCmd("echo y | xcopy C:\\src\\* C:\\dst /s /e");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_NE(run.strErr.find("b.txt"), std::string::npos) << run.strErr;
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/sub/b.txt"), "old");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/dst/a.txt"), "A") << "the rest is still copied";

    EXPECT_NE(RunCmd("xcopy C:\\nosrc\\* C:\\dst2 /s /e").iStatus, 0);
    EXPECT_NE(RunCmd("xcopy C:\\src\\* C:\\src\\sub\\copy /s /e").iStatus, 0);
    // The target itself is made before the check for a cyclic copy, so the test looks for sub
    // below it, which only a started walk would create.
    EXPECT_EQ(GetAttr("C:\\src\\sub\\copy\\sub"), 0xFFFFFFFF) << "no copy into itself";
    EXPECT_NE(RunCmd("xcopy C:\\src\\*").iStatus, 0);
    EXPECT_NE(RunCmd("xcopy C:\\src\\* C:\\dst3 /r").iStatus, 0);
    // A plain file in the place of the target directory: the creation fails and IsDir stays false,
    // so CmdXcopy stops before copying.
    WriteHostFile(strMachine + "/C/afile", "f");
    EXPECT_NE(RunCmd("xcopy C:\\src\\* C:\\afile /s /e").iStatus, 0);
}
