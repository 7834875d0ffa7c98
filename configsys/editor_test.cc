/*
 * Exercises ModConfigSysPathVar, the edit of one variable in CONFIG.SYS, on a test machine whose
 * drive C is a host directory. A test writes the start-up file through the host, runs the edit by
 * the drive path and compares the bytes that come back, so strFile and kConfigSys have to mean the
 * same file. Tables cover merge and replace, further tests long input and the edges of read
 * blocks, and the last ones host calls that fail or a SIGTERM in mid-edit. Those last ones change
 * process-wide call tables, which are reset before the result is read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/configsys.h"
#include "platform/machine_testing.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "testing/faults.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

// The merge takes the same directory on another drive as an older copy of the value: kLib merged
// into D:\OPT\DCELOCAL\LIB;C:\VURT\DLL gives C:\OPT\DCELOCAL\LIB;C:\VURT\DLL.
static const char kBin[] = "C:\\OPT\\DCELOCAL\\BIN";
static const char kLib[] = "C:\\OPT\\DCELOCAL\\LIB";
// The anchor of a merge: the new directory goes in front of the first list entry with this
// directory, such as C:\VURT\DLL, or to the end of the list when there is none.
static const char kVurt[] = "\\VURT";
// Spelled in lower case while the file on disk is CONFIG.SYS, so the edits here also depend on a
// lookup that ignores case.
static const char kConfigSys[] = "C:\\config.sys";

class EditorTest : public MachineTest {
protected:
    void SetUp() override {
        // The base goes first, since strFile is built from the strMachine it prepares.
        MachineTest::SetUp();
        strFile = strMachine + "/C/CONFIG.SYS";
    }
    // Writes the file, runs one edit and returns the file's new bytes.
    std::string Edit(const std::string &strIn, const char *pszVar, const char *pszValue,
                     const char *pszPrereq, BOOL fInsert, BOOL fVarOnly, ULONG ulWant = 0) {
        WriteHostFile(strFile, strIn);
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // After a wrong return code the caller still compares the bytes.
        EXPECT_EQ(ModConfigSysPathVar(pszVar, pszValue, pszPrereq, kConfigSys, fInsert, fVarOnly),
                  ulWant);
        return ReadHostFile(strFile);
    }
    std::string strFile;
};

// The documented merge examples, and the same lines in replace mode.
TEST_F(EditorTest, MergeAndReplaceExamples) {
    // Each input is edited twice, and the replaced line is the same for all rows. In
    // .;D:\OPT\DCELOCAL\LIB;C:\TOOLS\DLL the D: copy is taken out and the new entry is appended,
    // so it ends up behind C:\TOOLS\DLL. An appended entry gets a closing semicolon, while one put
    // before an anchor leaves the end of the line as it was.
    struct Row {
        const char *pszIn, *pszMerged;
    } aRows[] = {
        {"LIBPATH=.;C:\\TOOLS\\DLL", "LIBPATH=.;C:\\TOOLS\\DLL;C:\\OPT\\DCELOCAL\\LIB;"},
        {"LIBPATH=.;C:\\TOOLS\\DLL;", "LIBPATH=.;C:\\TOOLS\\DLL;C:\\OPT\\DCELOCAL\\LIB;"},
        {"LIBPATH=", "LIBPATH=C:\\OPT\\DCELOCAL\\LIB;"},
        {"LIBPATH=.;C:\\TOOLS\\DLL;C:\\VURT\\DLL;C:\\NET\\DLL",
         "LIBPATH=.;C:\\TOOLS\\DLL;C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;C:\\NET\\DLL"},
        {"LIBPATH=C:\\VURT\\DLL;.", "LIBPATH=C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;."},
        {"LIBPATH=.;D:\\OPT\\DCELOCAL\\LIB;C:\\TOOLS\\DLL",
         "LIBPATH=.;C:\\TOOLS\\DLL;C:\\OPT\\DCELOCAL\\LIB;"},
        {"LIBPATH=D:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL",
         "LIBPATH=C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL"},
        {"libpath=.;c:\\opt\\dcelocal\\lib;C:\\VURT\\DLL",
         "libpath=.;C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL"},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszIn);
        // The neighbours on both sides show that the edited line keeps its place and that nothing
        // around it moves.
        std::string strIn = std::string("BUFFERS=90\r\n") + r.pszIn + "\r\nCLOCK=YES\r\n";
        EXPECT_EQ(Edit(strIn, "LIBPATH", kLib, kVurt, TRUE, TRUE),
                  std::string("BUFFERS=90\r\n") + r.pszMerged + "\r\nCLOCK=YES\r\n");
        // Replace drops the whole old list and writes the name as passed in, so even the libpath
        // row comes back in upper case, and without a closing semicolon.
        EXPECT_EQ(Edit(strIn, "LIBPATH", kLib, kVurt, FALSE, TRUE),
                  "BUFFERS=90\r\nLIBPATH=C:\\OPT\\DCELOCAL\\LIB\r\nCLOCK=YES\r\n");
    }
}

TEST_F(EditorTest, EdgeCases) {
    // Two rows show how older copies are found. C:\X\OPT\DCELOCAL\BIN counts as one, because the
    // value without its drive matches up to the end of the entry. In
    // D:\OPT\DCELOCAL\BIN2;C:\OPT\DCELOCAL\BIN the first hit runs on into a 2, which ends the
    // search, so the copy behind it stays and a second one is appended.
    struct Row {
        const char *pszName;
        const char *pszVar, *pszValue;
        // fInsert chooses merge over replace, and fVarOnly leaves out the SET in front of the
        // name. A variable without an assignment gets a new line at the end of the file in both
        // modes, without a semicolon even for a merge.
        BOOL fInsert, fVarOnly;
        // These are std::string because one input holds a NUL. That row passes its length, 14, as
        // the literal would otherwise end at the NUL. Of several Ctrl-Zs the first in the file
        // cuts its line and the later ones are plain bytes: A=1\x1A becomes A=1, but B=2\x1A3
        // stays whole.
        std::string strIn, strOut;
    } aRows[] = {
        {"empty file, merge", "PATH", kBin, TRUE, FALSE, "", "SET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"empty file, replace", "LANG", "EN_US.ASC", FALSE, FALSE, "", "SET LANG=EN_US.ASC\r\n"},
        {"no assignment, merge: no semicolon", "PATH", kBin, TRUE, FALSE,
         "BUFFERS=90\r\nSET HELP=C:\\VURT\\HELP\r\n",
         "BUFFERS=90\r\nSET HELP=C:\\VURT\\HELP\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"no assignment, replace", "LANG", "EN_US.ASC", FALSE, FALSE, "BUFFERS=90\r\n",
         "BUFFERS=90\r\nSET LANG=EN_US.ASC\r\n"},
        {"no assignment, without the prefix", "LIBPATH", kLib, TRUE, TRUE, "BUFFERS=90\r\n",
         "BUFFERS=90\r\nLIBPATH=C:\\OPT\\DCELOCAL\\LIB\r\n"},
        {"last line without line end", "PATH", kBin, TRUE, FALSE, "BUFFERS=90",
         "BUFFERS=90\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"two assignments, merge", "PATH", kBin, TRUE, FALSE,
         "SET PATH=C:\\A\r\nREM\r\nset path=D:\\OPT\\DCELOCAL\\BIN;C:\\VURT\r\n",
         "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\nREM\r\n"
         "set path=C:\\OPT\\DCELOCAL\\BIN;C:\\VURT\r\n"},
        {"two assignments, replace", "LANG", "EN_US.ASC", FALSE, FALSE,
         "SET LANG=fr\r\nX=1\r\nLANG=de\r\n",
         "SET LANG=EN_US.ASC\r\nX=1\r\nSET LANG=EN_US.ASC\r\n"},
        {"a remark only", "PATH", kBin, TRUE, FALSE, "REM SET PATH=C:\\A\r\n",
         "REM SET PATH=C:\\A\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"lower case, replace", "LANG", "EN_US.ASC", FALSE, FALSE, "set lang=fr\r\n",
         "SET LANG=EN_US.ASC\r\n"},
        {"name as third token", "PATH", kBin, TRUE, FALSE, "SET X PATH=C:\\A\r\n",
         "SET X PATH=C:\\A\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"blanks, tabs and case around the name", "PATH", kBin, TRUE, FALSE,
         "  set\tPath = C:\\A\r\n", "  set\tPath = C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"older copy on another drive", "PATH", kBin, TRUE, FALSE,
         "SET PATH=e:\\opt\\dcelocal\\bin;C:\\A\r\n", "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"older copy as the last entry", "PATH", kBin, TRUE, FALSE,
         "SET PATH=C:\\A;D:\\OPT\\DCELOCAL\\BIN\r\n", "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"an entry ending in the directory counts", "PATH", kBin, TRUE, FALSE,
         "SET PATH=C:\\X\\OPT\\DCELOCAL\\BIN;C:\\A\r\n",
         "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"BIN2 ends the search", "PATH", kBin, TRUE, FALSE,
         "SET PATH=D:\\OPT\\DCELOCAL\\BIN2;C:\\OPT\\DCELOCAL\\BIN\r\n",
         "SET PATH=D:\\OPT\\DCELOCAL\\BIN2;C:\\OPT\\DCELOCAL\\BIN;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"several older copies", "PATH", kBin, TRUE, FALSE,
         "SET "
         "PATH=C:\\OPT\\DCELOCAL\\BIN;C:\\A;D:\\OPT\\DCELOCAL\\BIN;C:\\VURT;E:\\OPT\\DCELOCAL\\BIN"
         "\r\n",
         "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;C:\\VURT;\r\n"},
        {"older copy before a lone CR takes the CR along", "PATH", kBin, TRUE, FALSE,
         "SET PATH=C:\\A;D:\\OPT\\DCELOCAL\\BIN\r\r\n",
         "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"older copy without a list in front stays", "PATH", kBin, TRUE, FALSE,
         "SET PATH D:\\OPT\\DCELOCAL\\BIN\r\n",
         "SET PATH D:\\OPT\\DCELOCAL\\BIN;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"anchor without a list in front: appended", "PATH", kBin, TRUE, FALSE,
         "SET PATH C:\\VURT\r\n", "SET PATH C:\\VURT;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"first of two anchors", "PATH", kBin, TRUE, FALSE, "SET PATH=C:\\VURT\\A;C:\\VURT\\B\r\n",
         "SET PATH=C:\\OPT\\DCELOCAL\\BIN;C:\\VURT\\A;C:\\VURT\\B\r\n"},
        {"no older copies nor anchor outside the path lists", "HELP", kBin, TRUE, FALSE,
         "SET HELP=D:\\OPT\\DCELOCAL\\BIN;C:\\VURT\r\n",
         "SET HELP=D:\\OPT\\DCELOCAL\\BIN;C:\\VURT;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"Ctrl-Z at the end", "PATH", kBin, TRUE, FALSE, "BUFFERS=90\r\n\x1A",
         "BUFFERS=90\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"Ctrl-Z inside a line", "PATH", kBin, TRUE, FALSE,
         "REM a\x1A b\r\nSET PATH=C:\\A\x1A;C:\\B\r\n",
         "REM a\r\nSET PATH=C:\\A\x1A;C:\\B;C:\\OPT\\DCELOCAL\\BIN;\r\n"},
        {"only the first Ctrl-Z ends a line", "LANG", "EN_US.ASC", FALSE, FALSE,
         "A=1\x1A\r\nB=2\x1A"
         "3\r\n",
         "A=1\r\nB=2\x1A"
         "3\r\nSET LANG=EN_US.ASC\r\n"},
        {"NUL ends a line's text", "LANG", "EN_US.ASC", FALSE, FALSE,
         std::string("REM a\0b\r\nC=1\r\n", 14), "REM a\r\nC=1\r\nSET LANG=EN_US.ASC\r\n"},
        {"blank and blank-only lines", "PATH", kBin, TRUE, FALSE,
         "\r\n  \r\n\t\r\nSET PATH=C:\\A\r\n\r\n\r\n",
         "\r\n  \r\n\t\r\nSET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n\r\n\r\n"},
        {"empty lines after a replaced line", "LANG", "EN_US.ASC", FALSE, FALSE,
         "SET LANG=fr\r\n\r\n\r\nX=1", "SET LANG=EN_US.ASC\r\n\r\n\r\nX=1"},
        {"replaced last line without line end", "LANG", "EN_US.ASC", FALSE, FALSE,
         "X=1\r\nset lang=fr", "X=1\r\nSET LANG=EN_US.ASC\r\n"},
        {"lone CR with merge", "PATH", kBin, TRUE, FALSE, "SET PATH=C:\\A\rB\r\n",
         "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\rB\r\n"},
        {"lone CRs elsewhere stay", "PATH", kBin, TRUE, FALSE, "REM a\rb\r\nX=1\r",
         "REM a\rb\r\nX=1\r\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
        {"LF and CR LF on disk", "PATH", kBin, TRUE, FALSE, "A=1\nB=2\r\n\nC=3\n",
         "A=1\r\nB=2\r\n\r\nC=3\r\nSET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        // The anchor is passed for the replace rows too, and their expected lines show no effect
        // of it.
        EXPECT_EQ(Edit(r.strIn, r.pszVar, r.pszValue, kVurt, r.fInsert, r.fVarOnly), r.strOut);
    }
}

// Neither the file's size nor a line's length is bounded; a line of many
// entries with many older copies is edited like a short one.
TEST_F(EditorTest, LongLinesAndFilesComeBackWhole) {
    // At 100006 bytes this one line is longer than a 64 KiB block, so it has to be joined from
    // more than one read.
    std::string strLong = "REM " + std::string(100000, 'x') + "\r\n";
    // The other shape: a long first line followed by 2000 short ones, together still below 64 KiB.
    std::string strMany = "SET DOCPATH=" + std::string(30000, 'y') + "\r\n";
    for (int i = 0; i < 2000; i++)
        strMany += "SET X" + std::to_string(i) + "=1\r\n";
    for (const std::string &strBody : {strLong, strMany}) {
        // Neither body assigns LANG, so the whole body must come back in front of the added line,
        // and a byte lost or doubled anywhere shows.
        EXPECT_EQ(Edit(strBody, "LANG", "EN_US.ASC", nullptr, FALSE, FALSE),
                  strBody + "SET LANG=EN_US.ASC\r\n");
    }

    // strIn becomes one line of 50000 entries, and strKept collects those that have to survive the
    // merge, in their order.
    std::string strIn = "SET PATH=", strKept;
    for (int i = 0; i < 50000; i++) {
        // One entry in 50 is an older copy, 1000 in all, and its drive letter follows i % 3: entry
        // 7 is on D, entry 57 on C and entry 107 on E.
        std::string strEntry = i % 50 == 7
                                   ? std::string(1, (char)('C' + i % 3)) + ":\\OPT\\DCELOCAL\\BIN"
                                   : "C:\\D" + std::to_string(i);
        // The last entry gets no semicolon in the input, so the merge has to add one before it
        // appends. Entry 49999 is no older copy (49999 % 50 is 49), so it stays in the list, and
        // strKept already has the semicolon behind it.
        strIn += strEntry + (i + 1 < 50000 ? ";" : "");
        if (i % 50 != 7)
            strKept += strEntry + ";";
    }
    // With a null anchor the new directory can go nowhere but to the end of the list.
    EXPECT_EQ(Edit(strIn + "\r\n", "PATH", kBin, nullptr, TRUE, FALSE),
              "SET PATH=" + strKept + kBin + ";\r\n");
}

// The file as the text-mode reader gives it and its writer stores it: a
// CR LF is one line end, a lone LF becomes CR LF, a lone CR stays.
static std::string TextRoundTrip(const std::string &s) {
    std::string strLines, strOut;
    // A CR is dropped only when an LF follows directly. Of "\r\r\n" the first CR stays and the
    // second goes, and the loop below turns the LF back into CR LF, so the three bytes come out
    // unchanged.
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            strLines += s[i];
    for (char ch : strLines)
        strOut += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return strOut;
}

// The file is read in blocks of 64 KiB: a line end, a lone CR or an
// assignment at every place around a block's edge comes out as text mode
// reads and writes it. A CR is no token's end: "SET LANG\r" sets nothing.
TEST_F(EditorTest, LineEndsAtABlockEdge) {
    // The tail ends without a line end. An added variable therefore has to close "REM last" first,
    // whereas a replaced SET LANG leaves the tail just as it is.
    const std::string strTail = "REM tail\r\nREM last";
    for (const char *pszEnd : {"\r\n", "\n", "\r", "\r\r\n"}) {
        for (int iShift = -3; iShift <= 3; iShift++) {
            // The line end begins iShift bytes from the second block's start.
            std::string strHead = "REM " + std::string((size_t)(65536 - 14 + iShift), 'h') + "\r\n";
            // Both lines must be 8 bytes long. The head has 4 + (65536 - 14 + iShift) + 2 bytes,
            // so head and line together make 65536 + iShift, which is where the line end starts. A
            // line of another length needs another number than 14.
            for (const char *pszLine : {"REM LANG", "SET LANG"}) {
                SCOPED_TRACE(testing::Message()
                             << pszLine << " " << iShift << " " << strlen(pszEnd));
                std::string strIn = strHead + pszLine + pszEnd + strTail;
                // SET LANG counts as an assignment even without an equals sign, provided a real
                // line end follows. With "\r" or "\r\r\n" the CR becomes part of the name, nothing
                // matches, and the variable is added at the end of the file instead.
                bool fTaken =
                    pszLine[0] == 'S' && (strcmp(pszEnd, "\r\n") == 0 || strcmp(pszEnd, "\n") == 0);
                std::string strWant = fTaken ? TextRoundTrip(strHead) + "SET LANG=NEW\r\n" + strTail
                                             : TextRoundTrip(strIn) + "\r\nSET LANG=NEW\r\n";
                EXPECT_EQ(Edit(strIn, "LANG", "NEW", nullptr, FALSE, FALSE), strWant);
            }
        }
    }
}

TEST_F(EditorTest, RefusalsLeaveTheFileAlone) {
    // Missing: nothing is created.
    EXPECT_EQ(ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE), 1u);
    // The return code alone would not show an empty file left behind by a failed open.
    EXPECT_FALSE(HostExists(strFile));

    // Read-only: not replaced, still read-only.
    const std::string strIn = "SET PATH=C:\\A\r\n";
    WriteHostFile(strFile, strIn);
    FILESTATUS3 fs;
    // The query fills the whole structure, because DosSetPathInfo takes all of it: the times go
    // back as they were and just the attributes differ.
    ASSERT_EQ(DosQueryPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    fs.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU), NO_ERROR);
    EXPECT_EQ(ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE), 1u);
    EXPECT_EQ(ReadHostFile(strFile), strIn);
    // Asked again, since fs still holds the value this test put there, and the next check would
    // otherwise compare that with itself.
    ASSERT_EQ(DosQueryPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(fs.attrFile & FILE_READONLY, (ULONG)FILE_READONLY);
    // The directory listing shows that the refused edit left no temporary file beside CONFIG.SYS.
    EXPECT_EQ(HostNames(strMachine + "/C"), std::vector<std::string>{"CONFIG.SYS"});
}

// The file keeps its name, its case and its attributes, also on a FAT
// drive, and nothing else is left in its directory.
TEST_F(EditorTest, FileKeepsNameAndAttributes) {
    for (const char *pszDrives : {"C", "C:fat"}) {
        SCOPED_TRACE(pszDrives);
        // This machine takes the place of the one from SetUp. It has to be put in use before the
        // first Dos call, and strFile must be rebuilt, or the host side would still look at the
        // earlier directory.
        strMachine = MkTestMachine(pszDrives);
        UseTestMachine(strMachine);
        strFile = strMachine + "/C/CONFIG.SYS";
        WriteHostFile(strFile, "SET PATH=C:\\A\r\n");
        FILESTATUS3 fs;
        ASSERT_EQ(DosQueryPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
        fs.attrFile = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
        ASSERT_EQ(DosSetPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU), NO_ERROR);

        EXPECT_EQ(ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE), 0u);
        EXPECT_EQ(ReadHostFile(strFile), "SET PATH=C:\\A;C:\\OPT\\DCELOCAL\\BIN;\r\n");
        ASSERT_EQ(DosQueryPathInfo(kConfigSys, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
        // An exact comparison: an edit that swaps in a new file has to carry the attributes over,
        // neither losing the hidden and system bits nor adding others.
        EXPECT_EQ(fs.attrFile, (ULONG)(FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED));

        // HDIR_CREATE asks DosFindFirst for a search handle of its own, which comes back in hdir
        // and is closed after the loop.
        HDIR hdir = HDIR_CREATE;
        FILEFINDBUF3 ffb;
        // In and out: the number of entries wanted, then the number found. With 1 each call
        // delivers a single name, so the loop need not walk a buffer.
        ULONG ulCount = 1;
        std::string strNames;
        APIRET rc =
            DosFindFirst("C:\\*.*", &hdir, FILE_ATTR_ALL, &ffb, sizeof ffb, &ulCount, FIL_STANDARD);
        while (rc == NO_ERROR) {
            if (strcmp(ffb.achName, ".") != 0 && strcmp(ffb.achName, "..") != 0)
                strNames += std::string(ffb.achName) + " ";
            rc = DosFindNext(hdir, &ffb, sizeof ffb, &ulCount);
        }
        DosFindClose(hdir);
        // The listing goes through the drive's own calls, so it shows the name in the case a
        // program on the machine sees, not just the host's name.
        EXPECT_EQ(strNames, "CONFIG.SYS ");
    }
}

// Host calls that fail at once; BudgetWrite of the harness stops after a
// budget of bytes, with the errno of the test at hand.
static int FailingFsync(int) {
    errno = EIO;
    return -1;
}

// The descriptor is really closed through the default entry before the error is reported, so the
// runs under this override do not leak descriptors.
static int FailingClose(int fd) {
    ((int (*)(int))aSyscall[OS_close].pDefault)(fd);
    errno = EIO;
    return -1;
}

static int FailingRenameat(int, const char *, int, const char *) {
    errno = EIO;
    return -1;
}

// O_EXCL tells the creation of the temporary file from other opens. Those go through, so the edit
// still gets to read CONFIG.SYS before it fails.
static int FailingTempOpenat(int fdDir, const char *pszName, int fl, mode_t mode) {
    if (fl & O_EXCL) {
        errno = EACCES;
        return -1;
    }
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fdDir, pszName, fl, mode);
}

static ssize_t FailingRead(int, void *, size_t) {
    errno = EIO;
    return -1;
}

// Every way the writing can fail leaves CONFIG.SYS byte for byte as it was
// and no temporary file behind, and returns 1.
TEST_F(EditorTest, WriteFaultsLeaveTheFileAsItWas) {
    std::string strIn = "BUFFERS=90\r\nSET PATH=C:\\VURT;D:\\OPT\\DCELOCAL\\BIN\r\n";
    for (int i = 0; i < 300; i++)
        strIn += "REM line " + std::to_string(i) + "\r\n";
    // An undisturbed edit supplies the wanted result. It must differ from the input, or the checks
    // below could not tell a refused edit from a completed one.
    std::string strOut = Edit(strIn, "PATH", kBin, kVurt, TRUE, FALSE);
    ASSERT_NE(strOut, strIn);
    size_t cbWritten = strOut.size();

    // The caller installs its override first, and Check removes it before it looks at the result.
    // Hence each use below sets its override anew.
    auto Check = [&](const char *pszWhat, ULONG ulWant) {
        SCOPED_TRACE(pszWhat);
        WriteHostFile(strFile, strIn);
        EXPECT_EQ(ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE), ulWant);
        VyrResetSyscalls();
        EXPECT_EQ(ReadHostFile(strFile), ulWant ? strIn : strOut);
        EXPECT_EQ(HostNames(strMachine + "/C"), std::vector<std::string>{"CONFIG.SYS"});
    };
    for (int iErrno : {EIO, ENOSPC}) {
        giBudgetErrno = iErrno;
        // Budgets from 0 to 64 are tried one by one, then in steps of 97 (161, 258 and so on), so
        // failures fall close together at the start of the file and spread over the rest.
        for (size_t cb = 0; cb < cbWritten; cb += cb < 64 ? 1 : 97) {
            SCOPED_TRACE(cb);
            gcbBudget = cb;
            VyrSetSyscall("write", (VyrSyscallPtr)BudgetWrite);
            Check("write", 1);
        }
        // The counterpart: a budget of exactly the new file's size is enough. This shows that the
        // loop above stopped short of the full size in each case and that the edit writes no bytes
        // beyond the file.
        gcbBudget = cbWritten;
        VyrSetSyscall("write", (VyrSyscallPtr)BudgetWrite);
        Check("write of every byte", 0);
    }
    VyrSetSyscall("fsync", (VyrSyscallPtr)FailingFsync);
    Check("fsync", 1);
    VyrSetSyscall("close", (VyrSyscallPtr)FailingClose);
    Check("close", 1);
    VyrSetSyscall("renameat", (VyrSyscallPtr)FailingRenameat);
    Check("rename", 1);
    VyrSetSyscall("openat", (VyrSyscallPtr)FailingTempOpenat);
    Check("open of the temporary file", 1);
    VyrSetSyscall("read", (VyrSyscallPtr)FailingRead);
    Check("read", 1);
}

static int giTermAt;
// Runs inside the edit with the number of the host call. A number that is not reached raises
// nothing, and the child then exits normally, which the test reports as a failure.
static void TermAt(int iCall) {
    if (iCall == giTermAt)
        raise(SIGTERM);
}

// SIGTERM at many moments of a large edit, each in a child of its own:
// CONFIG.SYS is the old file or the new one, and nothing is left beside it.
TEST_F(EditorTest, TerminatedDuringALargeEdit) {
    std::string strIn = "SET PATH=C:\\VURT;D:\\OPT\\DCELOCAL\\BIN\r\n";
    for (int i = 0; i < 20000; i++)
        strIn += "REM line " + std::to_string(i) + " of a large file\r\n";
    WriteHostFile(strFile, strIn);
    // No faults are asked for: this run just counts the host calls of a complete edit, so that the
    // moments to interrupt can be spread over them.
    SetFaults(nullptr, 0);
    ASSERT_EQ(ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE), 0u);
    VyrResetSyscalls();
    int cCalls = giFaultCalls;
    std::string strOut = ReadHostFile(strFile);
    ASSERT_NE(strOut, strIn);
    ASSERT_GT(cCalls, 40);

    std::vector<int> vAt;
    // Dense at both ends, sparse between. With 100 calls the step is 6: 1 to 10 one by one, then
    // 16, 22 and so on to 88, then one by one to 100. The last calls matter most, as the new file
    // takes the old one's place near the end.
    for (int i = 1; i <= cCalls; i += i < 10 || i > cCalls - 15 ? 1 : cCalls / 15)
        vAt.push_back(i);
    for (int iAt : vAt) {
        SCOPED_TRACE(iAt);
        WriteHostFile(strFile, strIn);
        VyrMachineReset();  // the child's caches are its own
        // Output still buffered would be copied into the child and could appear twice.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the parent's own calls cannot raise the signal.
            giTermAt = iAt;
            gpfnAtCall = TermAt;
            SetFaults(nullptr, 0);
            ModConfigSysPathVar("PATH", kBin, kVurt, kConfigSys, TRUE, FALSE);
            // Reached only when no signal came. _exit keeps the child out of the test framework's
            // remaining work, and its normal end fails the check for SIGTERM below.
            _exit(0);
        }
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGTERM) << iStatus;
        std::string strNow = ReadHostFile(strFile);
        // Which of the two it is depends on whether the signal came before or after the
        // replacement. A mixture or a shortened file would match neither.
        EXPECT_TRUE(strNow == strIn || strNow == strOut);
        EXPECT_EQ(HostNames(strMachine + "/C"), std::vector<std::string>{"CONFIG.SYS"});
    }
    // The loop reset the machine state for each child, so the parent takes up its machine again
    // before TearDown runs.
    UseTestMachine(strMachine);
}
