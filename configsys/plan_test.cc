/*
 * Runs ModConfigSys, which backs up CONFIG.SYS and then sets a fixed list of variables in one
 * pass, on a test machine with drives C and D. The plan reads global settings and LANG from the
 * environment, so PlanTest clears both and a test sets what it needs before Run. Small files are
 * compared with written-out results, generated ones with a second run or with the same entries
 * applied one at a time. The fault tests make host calls fail for the new CONFIG.SYS and let those
 * for the backup through.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "configsys/configsys.h"
#include "configsys/configsys_testing.h"
#include "install/deltree.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/fixture.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

// The full output of a failed backup. A failed edit prints nothing, so comparing the output also
// tells which of the two steps went wrong.
static const char kBackupMessage[] = "\n***** Error - Could not make a backup copy of config.sys\n";

// A start-up file with a line of each kind the plan meets.
static const char kTypical[] =
    "IFS=C:\\VURT\\HPFS.IFS /CACHE:2048\r\n"
    "LIBPATH=.;C:\\VURT\\DLL;C:\\TCPIP\\DLL;\r\n"
    "SET PATH=C:\\VURT;C:\\VURT\\SYSTEM;C:\\TCPIP\\BIN;\r\n"
    "SET DPATH=C:\\VURT;C:\\TCPIP\\ETC;\r\n"
    "SET LANG=en_US\r\n"
    "SET INCLUDE=C:\\VURT\\TOOLKIT\\H;\r\n"
    "SET LIB=C:\\VURT\\TOOLKIT\\LIB;\r\n"
    "BUFFERS=90\r\n";

class PlanTest : public MachineTest {
protected:
    // Two drives, so that the target drive can differ from the boot drive.
    PlanTest() : MachineTest("C D") {}
    void SetUp() override {
        MachineTest::SetUp();
        // Writing a file creates the etc directory on both drives. The backup goes there, and
        // without the directory the plan ends before it edits anything.
        for (const char *pszDrive : {"C", "D"})
            WriteHostFile(strMachine + "/" + pszDrive + "/opt/dcelocal/etc/.keep", "");
        strFile = strMachine + "/C/CONFIG.SYS";
        ResetSettings();
        // The value is copied into strLang, since the pointer from getenv need not survive a later
        // setenv. fHadLang keeps an unset LANG apart from an empty one, so that TearDown can
        // restore either.
        const char *pszLang = getenv("LANG");
        fHadLang = pszLang != nullptr;
        if (fHadLang)
            strLang = pszLang;
        // Without LANG the plan falls back to EN_US.ASC, which makes the results independent of
        // the environment the tests run in.
        unsetenv("LANG");
    }
    void TearDown() override {
        MachineTest::TearDown();
        if (fHadLang)
            setenv("LANG", strLang.c_str(), 1);
        else
            unsetenv("LANG");
    }
    // Runs the plan and returns what it printed.
    std::string Run(char chDrive, char chBoot, ULONG *pulRC) {
        // The capture has to start before the plan runs. The return code goes out through pulRC
        // because the function's own result is the printed text.
        CapturedOutput capture;
        *pulRC = ModConfigSys(chDrive, chBoot);
        return capture.Text();
    }
    std::string Bak(char chDrive) {
        return ReadHostFile(strMachine + "/" + chDrive + "/opt/dcelocal/etc/config.bak");
    }
    std::string strFile;
    bool fHadLang;
    std::string strLang;
};

TEST_F(PlanTest, EveryEntryOnTheBootDrive) {
    WriteHostFile(strFile, kTypical);
    strcpy(achRSPS, "ncacn_ip_tcp:ncadg_ip_udp");
    // One of the two settings that switch on the tools entries: INCLUDE twice, LIB and NIDLDIR.
    fHPFS = TRUE;
    setenv("LANG", "de_DE", 1);
    ULONG ulRC;
    EXPECT_EQ(Run('C', 'C', &ulRC), "");
    EXPECT_EQ(ulRC, 0u);
    // The backup holds the text from before the edit, which shows that it was copied first.
    EXPECT_EQ(Bak('C'), kTypical);
    // Both INCLUDE entries go in front of the same C:\VURT entry, so the second lands behind the
    // first and the list reads INCLUDE;INCLUDE\DCE. Variables the file did not assign follow at
    // its end in the order of the plan.
    EXPECT_EQ(ReadHostFile(strFile),
              "IFS=C:\\VURT\\HPFS.IFS /CACHE:2048\r\n"
              "LIBPATH=.;C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;C:\\TCPIP\\DLL;\r\n"
              "SET PATH=C:\\OPT\\DCELOCAL\\BIN;C:\\VURT;C:\\VURT\\SYSTEM;C:\\TCPIP\\BIN;\r\n"
              "SET DPATH=C:\\OPT\\DCELOCAL\\ETC;C:\\VURT;C:\\TCPIP\\ETC;\r\n"
              "SET LANG=de_DE\r\n"
              "SET INCLUDE=C:\\OPT\\DCELOCAL\\INCLUDE;C:\\OPT\\DCELOCAL\\INCLUDE\\DCE;"
              "C:\\VURT\\TOOLKIT\\H;\r\n"
              "SET LIB=C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\TOOLKIT\\LIB;\r\n"
              "BUFFERS=90\r\n"
              "SET DCELOCAL=C:\\OPT\\DCELOCAL\r\n"
              "SET NLSPATH=C:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N\r\n"
              "SET IEEE=C:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR\r\n"
              "SET RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp:ncadg_ip_udp\r\n"
              "SET NIDLDIR=C:\\OPT\\DCELOCAL\\INCLUDE\r\n");
}

// Target D, boot C; no protocol list and no tools: their lines stay.
TEST_F(PlanTest, TargetDriveOtherThanBootDrive) {
    // The file of an earlier installation on C. Merged lists lose their C: copy and gain the one
    // on D, and replaced variables are rewritten. Four lines keep naming C or the old protocols'
    // value, because the empty protocol list and the missing tools setting skip their entries.
    const char *pszIn =
        "LIBPATH=.;C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;\r\n"
        "SET PATH=C:\\VURT;C:\\OPT\\DCELOCAL\\BIN\r\n"
        "SET DPATH=C:\\OPT\\DCELOCAL\\ETC;C:\\VURT;\r\n"
        "SET DCELOCAL=C:\\OPT\\DCELOCAL\r\n"
        "SET NLSPATH=C:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N;\r\n"
        "SET LANG=en_US\r\n"
        "SET IEEE=C:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR\r\n"
        "SET RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp\r\n"
        "SET INCLUDE=C:\\VURT\\H;C:\\OPT\\DCELOCAL\\INCLUDE\r\n"
        "SET LIB=C:\\OPT\\DCELOCAL\\LIB\r\n"
        "SET NIDLDIR=C:\\OPT\\DCELOCAL\\INCLUDE\r\n";
    WriteHostFile(strFile, pszIn);
    ULONG ulRC;
    EXPECT_EQ(Run('D', 'C', &ulRC), "");
    EXPECT_EQ(ulRC, 0u);
    EXPECT_EQ(Bak('D'), pszIn);
    // The backup belongs on the target drive, not on the drive CONFIG.SYS came from.
    EXPECT_FALSE(HostExists(strMachine + "/C/opt/dcelocal/etc/config.bak"));
    EXPECT_EQ(ReadHostFile(strFile),
              "LIBPATH=.;D:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;\r\n"
              "SET PATH=D:\\OPT\\DCELOCAL\\BIN;C:\\VURT;\r\n"
              "SET DPATH=D:\\OPT\\DCELOCAL\\ETC;C:\\VURT;\r\n"
              "SET DCELOCAL=D:\\OPT\\DCELOCAL\r\n"
              "SET NLSPATH=D:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N;\r\n"
              "SET LANG=EN_US.ASC\r\n"
              "SET IEEE=D:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR\r\n"
              "SET RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp\r\n"
              "SET INCLUDE=C:\\VURT\\H;C:\\OPT\\DCELOCAL\\INCLUDE\r\n"
              "SET LIB=C:\\OPT\\DCELOCAL\\LIB\r\n"
              "SET NIDLDIR=C:\\OPT\\DCELOCAL\\INCLUDE\r\n");
}

// The values that come from outside stay on their one line.
TEST_F(PlanTest, OutsideValuesStayOnOneLine) {
    // Both values are cut at the first line break or Ctrl-Z, so text behind it cannot become a
    // line of its own in CONFIG.SYS. What is left may be empty: LANG is then still written, as SET
    // LANG=, while an empty protocol list skips its entry and the old line stays.
    struct Row {
        const char *pszName;
        const char *pszLang;  // null: not set
        const char *pszRSPS;
        std::string strLangLine, strRSPSLine;
    } aRows[] = {
        {"LANG unset", nullptr, "", "SET LANG=EN_US.ASC", "SET RPC_SUPPORTED_PROTSEQS=old"},
        {"LANG empty", "", "", "SET LANG=", "SET RPC_SUPPORTED_PROTSEQS=old"},
        {"line breaks", "fr_FR\r\nSET PATH=C:\\EVIL", "ncacn_ip_tcp\nSET X=1", "SET LANG=fr_FR",
         "SET RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"},
        {"Ctrl-Z, and tabs between protocols", "fr\x1A_FR", "ncacn_ip_tcp\tx\t", "SET LANG=fr",
         "SET RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp\tx\t"},
        {"a leading tab", "\tfr", "\tncadg_ip_udp", "SET LANG=\tfr",
         "SET RPC_SUPPORTED_PROTSEQS=\tncadg_ip_udp"},
        {"nothing before the break", "\nX", "\nncacn_ip_tcp",
         "SET LANG=", "SET RPC_SUPPORTED_PROTSEQS=old"},
        {"LANG too long", "", "", "SET LANG=" + std::string(255, 'L'),
         "SET RPC_SUPPORTED_PROTSEQS=old"},
    };
    // The plan's buffer holds 256 bytes with the closing NUL, so 255 of these 300 characters
    // arrive. The string must outlive the loop, as the row just points to it, and that row has to
    // stay the last one.
    std::string strLong(300, 'L');
    aRows[std::size(aRows) - 1].pszLang = strLong.c_str();  // "LANG too long"
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        // Both lines exist beforehand, so they are changed in place at the top, and the other
        // variables follow as new lines.
        WriteHostFile(strFile, "SET LANG=en_US\r\nSET RPC_SUPPORTED_PROTSEQS=old\r\n");
        if (r.pszLang)
            setenv("LANG", r.pszLang, 1);
        else
            unsetenv("LANG");
        strcpy(achRSPS, r.pszRSPS);
        ULONG ulRC;
        EXPECT_EQ(Run('C', 'C', &ulRC), "");
        EXPECT_EQ(ulRC, 0u);
        EXPECT_EQ(ReadHostFile(strFile), r.strLangLine + "\r\n" + r.strRSPSLine +
                                             "\r\n"
                                             "LIBPATH=C:\\OPT\\DCELOCAL\\LIB\r\n"
                                             "SET PATH=C:\\OPT\\DCELOCAL\\BIN\r\n"
                                             "SET DPATH=C:\\OPT\\DCELOCAL\\ETC\r\n"
                                             "SET DCELOCAL=C:\\OPT\\DCELOCAL\r\n"
                                             "SET NLSPATH=C:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N\r\n"
                                             "SET IEEE=C:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR\r\n");
    }
}

// The backup comes first: a read-only one is replaced through the retry;
// without one nothing is edited.
TEST_F(PlanTest, Backup) {
    const std::string strBak = strMachine + "/C/opt/dcelocal/etc/config.bak";
    const char *pszIn = "SET PATH=C:\\VURT\r\n";
    WriteHostFile(strFile, pszIn);
    WriteHostFile(strBak, "an older backup");
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\opt\\dcelocal\\etc\\config.bak", FIL_STANDARD, &fs, sizeof fs),
              NO_ERROR);
    // With the read-only bit the first copy over the old backup fails, and the backup is replaced
    // only if the retry clears the attributes.
    fs.attrFile = FILE_READONLY | FILE_HIDDEN;
    ASSERT_EQ(DosSetPathInfo("C:\\opt\\dcelocal\\etc\\config.bak", FIL_STANDARD, &fs, sizeof fs,
                             DSPI_WRTTHRU),
              NO_ERROR);
    ULONG ulRC;
    EXPECT_EQ(Run('C', 'C', &ulRC), "");
    EXPECT_EQ(ulRC, 0u);
    EXPECT_EQ(Bak('C'), pszIn);
    EXPECT_NE(ReadHostFile(strFile), pszIn);

    // With a chBoot of 0 the "%c" writes a NUL as the first character, so the path of CONFIG.SYS
    // is empty and the copy finds no source. The other rows take away the source file or the
    // target directory.
    struct Row {
        const char *pszName;
        char chDrive, chBoot;
        const char *pszRemove;  // host path below the machine
    } aRows[] = {
        {"boot drive unknown", 'C', 0, nullptr},
        {"no CONFIG.SYS", 'C', 'C', "/C/CONFIG.SYS"},
        {"no tree on the target", 'D', 'C', "/D/opt"},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        // Written anew in each round, which also brings the file back after the row that deletes
        // it.
        WriteHostFile(strFile, pszIn);
        if (r.pszRemove)
            RmHostTree(strMachine + r.pszRemove);
        EXPECT_EQ(Run(r.chDrive, r.chBoot, &ulRC), kBackupMessage);
        EXPECT_NE(ulRC, 0u);
        // One row has removed the file, so there is nothing to compare there.
        if (HostExists(strFile)) {
            EXPECT_EQ(ReadHostFile(strFile), pszIn);
        }
    }
}

// Writes and syncs of the new CONFIG.SYS fail once gcbRootBudget bytes have
// gone into it; those of the backup, below the drive's root, go through.
static std::string gstrRootDir;
// Bytes that may still go into files in the root directory. RootWriteFails counts it down, so it
// has to be set before each run.
static size_t gcbRootBudget;
static int giRenames;

// Finds the file behind a descriptor through its /proc link and compares the directory part alone.
// The new CONFIG.SYS lies directly in gstrRootDir, while config.bak lies in opt/dcelocal/etc and
// so does not match.
static bool IsInRoot(int fd) {
    char achLink[4096];
    ssize_t cch =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), achLink, sizeof achLink - 1);
    if (cch <= 0)
        return false;
    // readlink writes no closing NUL, so the length it returns has to bound the string.
    std::string strPath(achLink, (size_t)cch);
    return strPath.substr(0, strPath.rfind('/')) == gstrRootDir;
}

static ssize_t RootWriteFails(int fd, const void *pv, size_t cb) {
    if (IsInRoot(fd)) {
        if (gcbRootBudget == 0) {
            errno = ENOSPC;
            return -1;
        }
        // The write that crosses the budget is shortened, not refused: with 20000 left, a block of
        // 65536 bytes is cut to 20000, and the next call gets ENOSPC. The writer thus meets a
        // short write as well as an error.
        cb = cb < gcbRootBudget ? cb : gcbRootBudget;
        gcbRootBudget -= cb;
    }
    return SYSCALL_DEFAULT(OS_write, osWrite)(fd, pv, cb);
}

static int RootFsyncFails(int fd) {
    if (IsInRoot(fd)) {
        errno = EIO;
        return -1;
    }
    return SYSCALL_DEFAULT(OS_fsync, osFsync)(fd);
}

static int RenameFails(int fdOld, const char *pszOld, int fdNew, const char *pszNew) {
    // Matched by the target's name, in the case it has on disk, although the plan opens it as
    // config.sys. Renames to other names go through.
    if (strcmp(pszNew, "CONFIG.SYS") == 0) {
        ++giRenames;
        errno = EIO;
        return -1;
    }
    return SYSCALL_DEFAULT(OS_renameat, osRenameat)(fdOld, pszOld, fdNew, pszNew);
}

// A failing edit ends the plan silently with 1, and CONFIG.SYS is as it
// was before the plan, whatever step of the writing failed: never half
// planned. The backup is made all the same.
TEST_F(PlanTest, FailingEditLeavesTheFileAsItWas) {
    // About 92000 bytes, so that the budget of 20000 really runs out in the middle of the file.
    std::string strIn = kTypical;
    for (int i = 0; i < 3000; i++)
        strIn += "REM line " + std::to_string(i) + " of a large file\r\n";
    gstrRootDir = strMachine + "/C";
    fHPFS = TRUE;
    // cbBudget matters to the write rows alone. The rename row has to stay last, because the count
    // checked after the loop is that of the last round.
    struct Row {
        const char *pszName, *pszCall;
        VyrSyscallPtr pFn;
        size_t cbBudget;
    } aRows[] = {
        {"first write", "write", (VyrSyscallPtr)RootWriteFails, 0},
        {"write in the middle", "write", (VyrSyscallPtr)RootWriteFails, 20000},
        {"sync", "fsync", (VyrSyscallPtr)RootFsyncFails, 0},
        {"rename", "renameat", (VyrSyscallPtr)RenameFails, 0},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        WriteHostFile(strFile, strIn);
        gcbRootBudget = r.cbBudget;
        giRenames = 0;
        VyrSetSyscall(r.pszCall, r.pFn);
        ULONG ulRC;
        EXPECT_EQ(Run('C', 'C', &ulRC), "");
        // Taken out before the checks, so that reading the files back is not subject to the fault.
        VyrResetSyscalls();
        EXPECT_EQ(ulRC, 1u);
        EXPECT_EQ(ReadHostFile(strFile), strIn);
        EXPECT_EQ(Bak('C'), strIn);
        // opt comes from SetUp. Any further name would be a temporary file that the failed edit
        // left behind.
        EXPECT_EQ(HostNames(strMachine + "/C"), (std::vector<std::string>{"CONFIG.SYS", "opt"}));
    }
    EXPECT_EQ(giRenames, 1);  // one rename for the whole plan

    // A read-only start-up file: backed up, not edited, 1.
    WriteHostFile(strFile, kTypical);
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\CONFIG.SYS", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    fs.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo("C:\\CONFIG.SYS", FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU),
              NO_ERROR);
    ULONG ulRC;
    EXPECT_EQ(Run('C', 'C', &ulRC), "");
    EXPECT_EQ(ulRC, 1u);
    EXPECT_EQ(ReadHostFile(strFile), kTypical);
    // The edit is refused, but the backup was already made by then.
    EXPECT_EQ(Bak('C'), kTypical);
}

// Splits a file at its CR LF line ends.
static std::vector<std::string> GetLines(const std::string &s) {
    std::vector<std::string> v;
    size_t i = 0, j;
    while ((j = s.find("\r\n", i)) != std::string::npos) {
        v.push_back(s.substr(i, j - i));
        i = j + 2;
    }
    // What follows the last CR LF is added too, as an empty string when the file ends with a line
    // end. A missing final line end thus still shows in the comparison of two lists.
    v.push_back(s.substr(i));
    return v;
}

// The plan run twice leaves what it leaves once, but for the semicolon
// that a merged value gains in the second run on the line the first run
// had to add.
TEST_F(PlanTest, SecondRunChangesNothing) {
    // A fixed seed, so that a failing iFile comes up again with the same file and settings.
    std::mt19937 rng(20240601);
    setenv("LANG", "fr_FR", 1);
    for (int iFile = 0; iFile < 40; iFile++) {
        SCOPED_TRACE(iFile);
        GenFile gen = MkRandomConfigSys(rng);
        char chDrive = rng() % 2 ? 'C' : 'D';
        fHPFS = rng() % 2;
        strcpy(achRSPS, rng() % 2 ? "ncacn_ip_tcp" : "");
        WriteHostFile(strFile, gen.strText);
        ULONG ulRC;
        EXPECT_EQ(Run(chDrive, 'C', &ulRC), "");
        ASSERT_EQ(ulRC, 0u);
        std::string strOnce = ReadHostFile(strFile);
        EXPECT_EQ(Run(chDrive, 'C', &ulRC), "");
        ASSERT_EQ(ulRC, 0u);
        std::string strTwice = ReadHostFile(strFile);

        // The lines that the first run had to add for merged variables, worked out from the
        // generated file. They were written without a semicolon. The second run takes the entry
        // out as an older copy and appends it again, this time with one.
        std::set<std::string> setAdded;
        std::string strD(1, chDrive);
        // INCLUDE is left out because its two entries meet in the first run already: the second
        // merges into the line the first added and closes it with a semicolon. Variables that are
        // replaced come out the same each time.
        for (std::string strVar : {"LIBPATH", "PATH", "DPATH", "NLSPATH", "LIB"}) {
            // A variable the file already assigned was merged into its line and has its final
            // form, and LIB belongs to the plan only with the tools setting.
            if (gen.setAssigned.count(strVar) || (strVar == "LIB" && !fHPFS))
                continue;
            std::string strDir = strVar == "PATH"      ? "BIN"
                                 : strVar == "DPATH"   ? "ETC"
                                 : strVar == "NLSPATH" ? "NLS\\MSG\\%L\\%N"
                                                       : "LIB";
            setAdded.insert((strVar == "LIBPATH" ? "" : "SET ") + strVar + "=" + strD +
                            ":\\OPT\\DCELOCAL\\" + strDir);
        }
        std::vector<std::string> vWant = GetLines(strOnce);
        size_t cAdded = 0;
        for (std::string &s : vWant)
            if (setAdded.count(s)) {
                s += ";";
                cAdded++;
            }
        // Each predicted line must turn up exactly once, or the comparison below would rest on a
        // wrong idea of what the first run added.
        EXPECT_EQ(cAdded, setAdded.size()) << strOnce;
        EXPECT_EQ(GetLines(strTwice), vWant) << gen.strText;
    }
}

// The plan as one read-edit-write cycle of the editor per entry, in its
// order, on the host file strPath: what the single pass must equal.
static void RunPlanByEntry(const std::string &strVyrPath, char chDrive, const char *pszLang,
                           const char *pszRSPS, bool fToolsCode) {
    std::string d(1, chDrive);
    // Repeats the plan's table by hand, so an entry added, moved or changed there needs the same
    // change here. Order counts: the first INCLUDE entry may create the line that the second one
    // merges into.
    struct Entry {
        std::string strVar, strValue;
        const char *pszPrereq;
        BOOL fInsert, fVarOnly;
        bool fWhen;
    } aEntries[] = {
        {"LIBPATH", d + ":\\OPT\\DCELOCAL\\LIB", "\\VURT", TRUE, TRUE, true},
        {"PATH", d + ":\\OPT\\DCELOCAL\\BIN", "\\VURT", TRUE, FALSE, true},
        {"DPATH", d + ":\\OPT\\DCELOCAL\\ETC", "\\VURT", TRUE, FALSE, true},
        {"DCELOCAL", d + ":\\OPT\\DCELOCAL", nullptr, FALSE, FALSE, true},
        {"NLSPATH", d + ":\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N", nullptr, TRUE, FALSE, true},
        {"LANG", pszLang ? pszLang : "EN_US.ASC", nullptr, FALSE, FALSE, true},
        {"IEEE", d + ":\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR", nullptr, FALSE, FALSE, true},
        {"RPC_SUPPORTED_PROTSEQS", pszRSPS, nullptr, FALSE, FALSE, *pszRSPS != 0},
        {"INCLUDE", d + ":\\OPT\\DCELOCAL\\INCLUDE", "\\VURT", TRUE, FALSE, fToolsCode},
        {"INCLUDE", d + ":\\OPT\\DCELOCAL\\INCLUDE\\DCE", "\\VURT", TRUE, FALSE, fToolsCode},
        {"LIB", d + ":\\OPT\\DCELOCAL\\LIB", "\\VURT", TRUE, FALSE, fToolsCode},
        {"NIDLDIR", d + ":\\OPT\\DCELOCAL\\INCLUDE", nullptr, FALSE, FALSE, fToolsCode},
    };
    for (const Entry &e : aEntries) {
        if (e.fWhen) {
            // A fatal assertion leaves this helper but not the test that called it, which then
            // goes on to compare the half-edited reference file.
            ASSERT_EQ(ModConfigSysPathVar(e.strVar.c_str(), e.strValue.c_str(), e.pszPrereq,
                                          strVyrPath.c_str(), e.fInsert, e.fVarOnly),
                      0u);
        }
    }
}

// The single pass gives byte for byte what one editor cycle per entry
// gives: on random start-up files with stray Ctrl-Zs and NULs, lines
// without an end, and variables that one entry adds and a later one meets.
TEST_F(PlanTest, OnePassEqualsOneCyclePerEntry) {
    std::mt19937 rng(20261226);
    // Unset, empty, plain, and a value with an equals sign and a blank, which must not be taken
    // apart when a later entry looks at the line.
    static const char *const apszLang[] = {nullptr, "", "de_DE", "x=y z"};
    std::vector<std::string> vFiles = {
        "",
        "SET INCLUDE=C:\\VURT\\H",
        "A=1\x1A\r\nSET PATH=C:\\A\x1A;C:\\B\r\nLIBPATH=.\x1A",
        std::string("SET LANG=fr\0 x\r\nREM \x1A\x1A\r\n\r\n", 24),
        "REM a\rb\r\nSET PATH C:\\VURT\r",
    };
    for (int i = 0; i < 60; i++) {
        std::string s = MkRandomConfigSys(rng).strText;
        // Puts in up to two stray bytes, each a Ctrl-Z or a NUL, at random places. The NUL needs
        // the string constructor with a count, since a literal would come out empty.
        for (int iCut = (int)(rng() % 3); iCut > 0 && !s.empty(); iCut--)
            s.insert(rng() % s.size(), rng() % 2 ? "\x1A" : std::string(1, '\0'));
        // About a third of the files that end in CR LF lose it, so that the first added variable
        // has to close the last line itself.
        if (rng() % 3 == 0 && s.size() > 2 && s.compare(s.size() - 2, 2, "\r\n") == 0)
            s.resize(s.size() - 2);
        vFiles.push_back(s);
    }
    // The reference copy lies beside CONFIG.SYS and starts with the same bytes. The plan edits one
    // and RunPlanByEntry the other.
    const std::string strRef = strMachine + "/C/REF.SYS";
    for (size_t i = 0; i < vFiles.size(); i++) {
        SCOPED_TRACE(i);
        char chDrive = rng() % 2 ? 'C' : 'D';
        const char *pszLang = apszLang[rng() % 4];
        if (pszLang)
            setenv("LANG", pszLang, 1);
        else
            unsetenv("LANG");
        strcpy(achRSPS, rng() % 2 ? "ncacn_ip_tcp" : "");
        fHPFS = rng() % 2;
        WriteHostFile(strFile, vFiles[i]);
        WriteHostFile(strRef, vFiles[i]);
        ULONG ulRC;
        EXPECT_EQ(Run(chDrive, 'C', &ulRC), "");
        ASSERT_EQ(ulRC, 0u);
        // Gets the same drive, language, protocols and tools setting as the plan just did, so the
        // two files may differ only through the way of editing.
        RunPlanByEntry("C:\\REF.SYS", chDrive, pszLang, achRSPS, fHPFS);
        EXPECT_EQ(ReadHostFile(strFile), ReadHostFile(strRef)) << vFiles[i];
    }
}
