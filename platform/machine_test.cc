/*
 * These tests run the machine.conf parser directly on strings, then the drive, path and adapter
 * services on machine directories built for each case, and at the end the installer binary itself.
 * The services answer from one machine loaded for the whole process. A test therefore switches to
 * its own machine with UseTestMachine, or changes the environment and calls VyrMachineReset,
 * before it asks anything. The environment and the working directory are shared in the same way,
 * so tests that change them directly put them back.
 */
#include "platform/machine.h"
#include "platform/machine_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/capture.h"
#include "testing/harness.h"

namespace {

// One machine.conf text with the settings expected from it. An empty pszLan0 stands for LAN0_NONE,
// which must stay distinct from the null of a text that never mentions lan0.
struct ConfCase {
    const char *pszText;
    char chBoot;
    unsigned long flFat;
    int iAdapter;
    const char *pszLan0;  // null: not given
};

TEST(MachineConf, GoodSettings) {
    // Bit n of flFat is drive 'A' + n, so fat on d and E gives bits 3 and 4, 0x18. When a key
    // repeats, the later line wins: hpfs after fat clears bit 3 again. The last row also covers
    // tabs around the equals sign and a final line without a newline.
    const ConfCase aCases[] = {
        {"", 0, 0, ADAPTER_HOST, nullptr},
        {"# only a comment\n\n   \n", 0, 0, ADAPTER_HOST, nullptr},
        {"boot = d\n", 'D', 0, ADAPTER_HOST, nullptr},
        {"boot=E # trailing comment\r\n", 'E', 0, ADAPTER_HOST, nullptr},
        {"fs.d = fat\nfs.E = FAT\n", 0, (1UL << 3) | (1UL << 4), ADAPTER_HOST, nullptr},
        {"fs.d = fat\nfs.d = hpfs\n", 0, 0, ADAPTER_HOST, nullptr},
        {"adapter = none\n", 0, 0, ADAPTER_NONE, nullptr},
        {"adapter = host\n", 0, 0, ADAPTER_HOST, nullptr},
        {"adapter = 02-00-4C-0A-0B-FF\n", 0, 0, ADAPTER_FIXED, nullptr},
        {"lan0 = eth0\n", 0, 0, ADAPTER_HOST, "eth0"},
        {"\tlan0\t=\tnone", 0, 0, ADAPTER_HOST, ""},
    };
    for (const ConfCase &c : aCases) {
        SCOPED_TRACE(c.pszText);
        // Declared without an initializer in each round, so the expected defaults can only come
        // from the parser.
        VyrMachineConf conf;
        EXPECT_EQ(VyrParseMachineConf(c.pszText, strlen(c.pszText), "m.conf", &conf, nullptr), 0);
        EXPECT_EQ(conf.chBoot, c.chBoot);
        EXPECT_EQ(conf.flFat, c.flFat);
        EXPECT_EQ(conf.iAdapter, c.iAdapter);
        if (!c.pszLan0)
            EXPECT_EQ(conf.iLan0, LAN0_UNSET);
        else if (!*c.pszLan0)
            EXPECT_EQ(conf.iLan0, LAN0_NONE);
        else
            EXPECT_STREQ(conf.achLan0, c.pszLan0);
    }
    // The table checks only the kind of adapter, so the six bytes are compared here, with hex
    // digits in lower case: "4c" must give 0x4C.
    VyrMachineConf conf;
    const char *psz = "adapter = 02-00-4c-0a-0b-ff";
    ASSERT_EQ(VyrParseMachineConf(psz, strlen(psz), "m", &conf, nullptr), 0);
    const unsigned char abWant[6] = {0x02, 0x00, 0x4C, 0x0A, 0x0B, 0xFF};
    EXPECT_EQ(memcmp(conf.abAddr, abWant, 6), 0);
}

TEST(MachineConf, BadLinesAreNamed) {
    struct {
        const char *pszText;
        const char *pszWant;  // in the message
    } aCases[] = {
        {"boot = c\ncolour = red\n", "m.conf:2: unknown key \"colour\""},
        {"boot = cd\n", "m.conf:1: boot"},
        {"boot = 3\n", "m.conf:1: boot"},
        {"\n\nfs.1 = fat\n", "m.conf:3: fs."},
        {"fs.cd = fat\n", "m.conf:1: fs."},
        {"fs.c = ntfs\n", "m.conf:1: fs."},
        {"adapter = 02-00-4C-0A-0B\n", "m.conf:1: adapter"},
        {"adapter = 02-00-4C-0A-0B-FF-00\n", "m.conf:1: adapter"},
        {"adapter = 0x-00-4C-0A-0B-FF\n", "m.conf:1: adapter"},
        {"lan0 = a/b\n", "m.conf:1: lan0"},
        {"lan0 = averyveryverylongname\n", "m.conf:1: lan0"},
        {"# ok\njust some words\n", "m.conf:2: expected key = value"},
        {"= hpfs\n", "m.conf:1: expected key = value"},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszText);
        char *pchOut = nullptr;
        size_t cbOut = 0;
        FILE *pErr = open_memstream(&pchOut, &cbOut);
        VyrMachineConf conf;
        EXPECT_NE(VyrParseMachineConf(c.pszText, strlen(c.pszText), "m.conf", &conf, pErr), 0);
        // open_memstream sets pchOut and cbOut reliably only on a flush or close, so the stream is
        // closed before the text is searched. The buffer is then the caller's to free.
        fclose(pErr);
        EXPECT_NE(strstr(pchOut, c.pszWant), nullptr) << pchOut;
        free(pchOut);
    }
}

TEST(MachineConf, InitReportsTheFileAndLine) {
    std::string strMachine = MkTestMachine("C", "boot = c\nfs.x = dos\n");
    UseTestMachine(strMachine);
    // The message goes to stderr, descriptor 2, so the capture has to be in place before
    // VyrMachineInit runs.
    CapturedOutput capture(2);
    EXPECT_NE(VyrMachineInit(), 0);
    std::string strErr = capture.Text();
    EXPECT_NE(strErr.find(strMachine + "/machine.conf:4:"), std::string::npos) << strErr;
    // The services refuse to work on a machine that is not configured.
    char ach[512];
    EXPECT_NE(VyrHostPath("C:\\x", ach, sizeof ach, TRUE), (APIRET)NO_ERROR);
}

TEST(Machine, DrivesAndDefaults) {
    std::string strMachine = MkTestMachine("C D:fat");
    ASSERT_EQ(mkdir((strMachine + "/e").c_str(), 0755), 0);  // a lower-case drive directory
    std::string strOutside = MkTestMachine("");
    ASSERT_EQ(symlink(strOutside.c_str(), (strMachine + "/F").c_str()), 0);  // a mounted volume
    UseTestMachine(strMachine);
    EXPECT_EQ(VyrMachineInit(), 0);
    EXPECT_EQ(VyrMachineDir(), strMachine);
    EXPECT_EQ(VyrBootDrive(), 'C');
    EXPECT_TRUE(VyrDriveExists('C'));
    EXPECT_TRUE(VyrDriveExists('e'));
    EXPECT_TRUE(VyrDriveExists('F'));
    EXPECT_FALSE(VyrDriveExists('G'));
    EXPECT_TRUE(VyrDriveIsFat('D'));
    EXPECT_FALSE(VyrDriveIsFat('C'));
    EXPECT_EQ(VyrLan0(), nullptr);
    unsigned char abAddr[6];
    // The parser's default is ADAPTER_HOST, so this result comes from a setting that MkTestMachine
    // writes.
    EXPECT_EQ(VyrAdapter(abAddr), ADAPTER_NONE);

    char ach[512];
    EXPECT_EQ(VyrHostPath("e:\\x", ach, sizeof ach, TRUE), (APIRET)NO_ERROR);
    // The directory keeps the case it has on the host, and x is appended although it does not
    // exist.
    EXPECT_EQ(std::string(ach), strMachine + "/e/x");
    EXPECT_EQ(VyrHostPath("F:\\x", ach, sizeof ach, TRUE), (APIRET)NO_ERROR);
    EXPECT_EQ(DosCreateDir("F:\\onvolume", nullptr), (APIRET)NO_ERROR);
    EXPECT_TRUE(HostExists(strOutside + "/onvolume"));
    EXPECT_EQ(VyrHostPath("G:\\x", ach, sizeof ach, TRUE), (APIRET)ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosCreateDir("G:\\x", nullptr), (APIRET)ERROR_INVALID_DRIVE);

    // Without drive C and without boot there is no boot drive.
    UseTestMachine(MkTestMachine("D"));
    // No VyrMachineInit is needed after the switch: the service loads the new machine itself.
    EXPECT_EQ(VyrBootDrive(), 0);
    UseTestMachine(MkTestMachine("D", "boot = d\n"));
    EXPECT_EQ(VyrBootDrive(), 'D');
}

TEST(Machine, HomeDirectoryByDefault) {
    std::string strHome = MkTestMachine("");
    ASSERT_EQ(mkdir((strHome + "/.vyr").c_str(), 0755), 0);
    const char *pszOldHome = getenv("HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    std::string strOldHome = pszOldHome ? pszOldHome : "";
    std::string strOldMachine = getenv("VYR_MACHINE") ? getenv("VYR_MACHINE") : "";
    setenv("HOME", strHome.c_str(), 1);
    unsetenv("VYR_MACHINE");
    VyrMachineReset();
    // EXPECT_EQ does not leave the test on failure, so the environment is still restored.
    EXPECT_EQ(VyrMachineDir(), strHome + "/.vyr");
    setenv("HOME", strOldHome.c_str(), 1);
    setenv("VYR_MACHINE", strOldMachine.c_str(), 1);
    VyrMachineReset();
}

TEST(Machine, ProgramPath) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/E/KIT/REAL", "x");
    std::string strBuild = MkTestMachine("");
    WriteHostFile(strBuild + "/kelvane-install", "x");
    ASSERT_EQ(
        symlink((strBuild + "/kelvane-install").c_str(), (strMachine + "/E/KIT/INSTALL").c_str()),
        0);

    char ach[512];
    EXPECT_EQ(VyrProgramPath((strMachine + "/E/KIT/INSTALL").c_str(), ach, sizeof ach), 0);
    // INSTALL is a link to a file outside every drive. The answer must keep the path as spelled,
    // since resolving the link would lose the drive.
    EXPECT_STREQ(ach, "E:\\KIT\\INSTALL");
    EXPECT_EQ(VyrProgramPath((strMachine + "/E/KIT/../KIT/./REAL").c_str(), ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "E:\\KIT\\REAL");
    EXPECT_EQ(VyrProgramPath((strBuild + "/kelvane-install").c_str(), ach, sizeof ach), 0);
    EXPECT_EQ(std::string(ach), strBuild + "/kelvane-install");
    // "E:\KIT\INSTALL" needs 15 bytes with its terminator, so 10 must be refused.
    EXPECT_NE(VyrProgramPath((strMachine + "/E/KIT/INSTALL").c_str(), ach, 10), 0);

    // Relative to the working directory, which getcwd gives resolved.
    char achCwd[4096];
    ASSERT_NE(getcwd(achCwd, sizeof achCwd), nullptr);
    ASSERT_EQ(chdir((strMachine + "/E/KIT").c_str()), 0);
    EXPECT_EQ(VyrProgramPath("./INSTALL", ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "E:\\KIT\\INSTALL");
    ASSERT_EQ(chdir(strBuild.c_str()), 0);
    EXPECT_EQ(VyrProgramPath("./kelvane-install", ach, sizeof ach), 0);
    EXPECT_STREQ(ach, "./kelvane-install");
    ASSERT_EQ(chdir(achCwd), 0);
}

// Through the real binary: a machine directory that does not exist is named
// with how to make one, status 2; a program started by a bare name through
// PATH takes the kit beside it as its default source, through the link.
TEST(Machine, MissingMachineAndProgramOnPath) {
    std::string strGone = MkTestMachine("") + "/gone";
    InstallerRun run = RunInstaller(strGone, "\x1b");
    EXPECT_EQ(run.iStatus, 2);
    EXPECT_NE(run.strOut.find("no machine directory " + strGone + ";"), std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("mkdir -p " + strGone + "/C"), std::string::npos) << run.strOut;

    std::string strMachine = MkTestMachine("C E");
    WriteHostFile(strMachine + "/E/KIT/base", "package");
    ASSERT_EQ(symlink(InstallerPath(), (strMachine + "/E/KIT/INSTALL").c_str()), 0);
    // C comes before the kit on PATH, so a search that ignored the execute bit would stop at this
    // file and never report E:\KIT.
    WriteHostFile(strMachine + "/C/INSTALL", "not this one: no execute bit");
    std::string strPath = "PATH=" + strMachine + "/C:" + strMachine + "/E/KIT:/usr/bin:/bin";
    run = RunInstaller(strMachine, "1\x1b\x1b", {strPath}, "INSTALL", (strMachine + "/C").c_str());
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_NE(run.strOut.find("E:\\KIT"), std::string::npos) << run.strOut;
}

}  // namespace
