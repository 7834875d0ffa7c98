// The three menus and their prompts, driven through the real installer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "menus/screens_test.h"
#include "testing/harness.h"

namespace {

// TCP only: the host name, the IP address and the NetBIOS name all stay
// unset, whatever the host's network.
const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
const char *const kAdapter = "adapter = 02-00-4C-0A-0B-FF\n";
const char *const kNbName = "02004C0A0BFF";

const char *const kHpfsRefused =
    "\n\n***** Cannot install HPFS files on drive E:.\n"
    "\n***** Please choose a different drive, or do not specify HPFS files.\n";
const char *const kNothingToInstall = "\n\n***** Please specify something to install.\n";
std::string CannotUse(const std::string &strPath) {
    return "\n\nCannot use: " + strPath + "\nPlease try again.\n";
}

InstallValues WithSource(const std::string &str) {
    InstallValues v;
    v.strSource = str;
    return v;
}

}  // namespace

TEST(Menus, ScreensIgnoredKeysAndEndOfInput) {
    std::string strMachine = MkTestMachine("C");
    const std::string M = MainScreen(), I = InstallScreen({}), C = ConfigScreen({});
    struct {
        const char *pszWhat;
        std::string strKeys;
        std::string strExpect;
    } aCase[] = {
        {"the three screens",
         "1\x1b"
         "2\x1b\x1b",
         M + I + M + C + M},
        {"ignored keys print nothing, LF among them",
         "x0\n6\ry1\n890x\x1b"
         "2x\n0\x1b\x1b",
         M + I + M + C + M},
        {"no input at all", "", M},
        {"end of input in the install menu", "1", M + I + M},
        {"end of input at the drive prompt", "12", M + I + DRIVE_QUESTION + I + M},
        {"end of input at a text prompt", "21", M + C + CELL_QUESTION + C + M},
        {"end of input at a number prompt", "26", M + C + CACHE_QUESTION + C + M},
    };
    for (const auto &c : aCase) {
        InstallerRun run = RunInstaller(strMachine, c.strKeys, kTcpOnly);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(run.strOut, c.strExpect) << c.pszWhat;
    }
}

TEST(InstallMenu, ToolsCouplingAndHpfsProbe) {
    std::string strMachine = MkTestMachine("C E:fat");
    InstallValues v;
    std::string strExpect = MainScreen() + InstallScreen(v);
    v.pszRuntime = "No";  // "3": nothing but tools or examples left
    strExpect += InstallScreen(v);
    v.pszFAT = "Yes";  // "4"
    strExpect += InstallScreen(v);
    v.pszHPFS = "Yes";  // "5"
    strExpect += InstallScreen(v);
    v.pszFAT = "No";  // "4" again: the HPFS tools keep the tools on
    strExpect += InstallScreen(v);
    v.chDrive = 'E';  // "2", "e"
    strExpect += DRIVE_QUESTION + InstallScreen(v);
    strExpect += kHpfsRefused + InstallScreen(v);  // Enter: past the second check
    v.pszHPFS = "No";                              // "5" again: the tools go off
    strExpect += InstallScreen(v);
    strExpect += kNothingToInstall + InstallScreen(v);  // Enter
    v.pszHPFSExamples = "Yes";                          // "7"
    strExpect += InstallScreen(v);
    strExpect += kHpfsRefused + InstallScreen(v);  // Enter: examples probe too
    strExpect += MainScreen();

    InstallerRun run = RunInstaller(strMachine,
                                    "13454"
                                    "2e"
                                    "\r5\r7\r\x1b\x1b",
                                    kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
    EXPECT_FALSE(HostExists(strMachine + "/E/opt"));
}

TEST(InstallMenu, EnterRunsTheInstallOnceTheChecksPass) {
    std::string strMachine = MkTestMachine("C E:fat");
    struct {
        const char *pszWhat;
        std::string strKeys;
        std::string strMenu;  // the last install screen before Enter
    } aCase[] = {
        {"HPFS tools on an HPFS drive: the probe passes", "15\r",
         [] {
             InstallValues v;
             v.pszHPFS = "Yes";
             return InstallScreen(v);
         }()},
        {"FAT tools on a FAT drive: no probe", "142e\r",
         [] {
             InstallValues v;
             v.pszFAT = "Yes";
             v.chDrive = 'E';
             return InstallScreen(v);
         }()},
    };
    for (const auto &c : aCase) {
        InstallerRun run = RunInstaller(strMachine, c.strKeys + "\x1b", kTcpOnly);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        size_t off = run.strOut.find(c.strMenu);
        ASSERT_NE(off, std::string::npos) << c.pszWhat << "\n" << run.strOut;
        std::string strAfter = run.strOut.substr(off + c.strMenu.size());
        // The install run speaks for itself; then the main menu, not the
        // install menu, comes back.
        EXPECT_NE(strAfter.find("\nKelvane Runtime Code...\n"), std::string::npos) << c.pszWhat;
        EXPECT_EQ(strAfter.find("Cannot install HPFS"), std::string::npos) << c.pszWhat;
        EXPECT_EQ(strAfter.find("Kelvane Install Options"), std::string::npos) << c.pszWhat;
        ASSERT_GE(strAfter.size(), MainScreen().size());
        EXPECT_EQ(strAfter.substr(strAfter.size() - MainScreen().size()), MainScreen());
    }
    EXPECT_FALSE(HostExists(strMachine + "/C/dce_hpfs$"));
}

TEST(InstallMenu, SourceCheckComesFirst) {
    // A source typed as "-none-" counts as no source, even with nothing
    // chosen to install.
    std::string strMachine = MkTestMachine("C");
    WriteHostFile(strMachine + "/C/-none-/BASE", "package");
    InstallValues v;
    v.pszRuntime = "No";
    InstallValues vNone = v;
    vNone.strSource = "-none-";
    std::string strExpect = MainScreen() + InstallScreen({}) + InstallScreen(v) + SOURCE_QUESTION +
                            InstallScreen(vNone) + "\n\n***** Please specify a source path.\n" +
                            InstallScreen(vNone) + MainScreen();
    InstallerRun run =
        RunInstaller(strMachine, "131-none-\n\r\x1b\x1b", kTcpOnly, nullptr, strMachine.c_str());
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
}

TEST(InstallMenu, SourcePromptRetriesUntilTheBasePackageIsThere) {
    std::string strMachine = MkTestMachine("C E");
    WriteHostFile(strMachine + "/E/KIT/base", "package");
    // The test command must fit in 255 characters: a path of 234 fits,
    // one of 235 is refused even where it holds the package.
    std::string strFits(231, 'f'), strTooLong(232, 'l');
    WriteHostFile(strMachine + "/E/" + strFits + "/base", "package");
    WriteHostFile(strMachine + "/E/" + strTooLong + "/base", "package");
    std::string strFitsPath = "E:\\" + strFits, strLongPath = "E:\\" + strTooLong;

    struct {
        const char *pszWhat;
        std::string strAnswers;
        std::string strExpect;
    } aCase[] = {
        {"a missing package, then one that is there", "nosuch\nE:\\KIT\n",
         CannotUse("nosuch") + InstallScreen(WithSource("E:\\KIT"))},
        {"a quote cannot reach the command", "E:\\KIT\"\nE:\\KIT\n",
         CannotUse("E:\\KIT\"") + InstallScreen(WithSource("E:\\KIT"))},
        {"the longest path that fits", strFitsPath + "\n", InstallScreen(WithSource(strFitsPath))},
        {"a path too long for the command", strLongPath + "\nE:\\KIT\n",
         CannotUse(strLongPath) + InstallScreen(WithSource("E:\\KIT"))},
        {"end of input ends the retries", "nosuch\n",
         CannotUse("nosuch") + InstallScreen(WithSource("nosuch"))},
    };
    for (const auto &c : aCase) {
        // After an accepted answer, Esc twice leaves; the last case ends
        // the input instead.
        bool fEof = c.strExpect.find(InstallScreen(WithSource("nosuch"))) != std::string::npos;
        InstallerRun run =
            RunInstaller(strMachine, "11" + c.strAnswers + (fEof ? "" : "\x1b\x1b"), kTcpOnly);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(run.strOut,
                  MainScreen() + InstallScreen({}) + SOURCE_QUESTION + c.strExpect + MainScreen())
            << c.pszWhat;
    }
}

TEST(Prompts, DriveLetter) {
    std::string strMachine = MkTestMachine("C");
    InstallValues vD;
    vD.chDrive = 'D';
    ConfigValues cD, cZ;
    cD.chDrive = 'D';
    cZ.chDrive = 'Z';
    // "a", "b", digits, punctuation, Enter, LF and codes above 127 are
    // ignored without a word; "d" is stored as "D"; Esc keeps the drive.
    std::string strExpect = MainScreen() + InstallScreen({}) + DRIVE_QUESTION + InstallScreen(vD) +
                            DRIVE_QUESTION + InstallScreen(vD) + MainScreen() + ConfigScreen(cD) +
                            DRIVE_QUESTION + ConfigScreen(cZ) + MainScreen();
    InstallerRun run = RunInstaller(strMachine,
                                    "12abAB19#\xe4\r\n"
                                    "d2\x1b\x1b"
                                    "25z\x1b\x1b",
                                    kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
}

TEST(Prompts, TextAndNumberAnswers) {
    std::string strMachine = MkTestMachine("C");
    std::string strLong(300, 'h');
    ConfigValues v;
    std::string strExpect = MainScreen() + ConfigScreen(v);
    v.strCell = "cell1";  // the rest of the line is not an answer
    strExpect += CELL_QUESTION + ConfigScreen(v);
    v.strHost = std::string(255, 'h');  // cut to the field
    strExpect += HOST_QUESTION + ConfigScreen(v);
    v.ulCache = 0;
    strExpect += CACHE_QUESTION + ConfigScreen(v);
    v.ulAdaptor = 12;  // no range check
    strExpect += ADAPTOR_QUESTION + ConfigScreen(v);
    strExpect += CACHE_QUESTION + ConfigScreen(v);  // no number: unchanged
    v.strIP = "10.1.2.3";
    strExpect += IP_QUESTION + ConfigScreen(v);
    strExpect += MainScreen();

    InstallerRun run = RunInstaller(
        strMachine, "21cell1 extra words\n2" + strLong + "\n60\n712\n6abc\n310.1.2.3\n4\x1b\x1b",
        kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);  // "4": NetBIOS is not in use
}

// Blanks, tabs and empty lines before a word are skipped and a blank or a
// tab ends it, as "%s" and "%lu" read: the next line is the next answer.
TEST(Prompts, BlanksAndTabsAroundTheWord) {
    std::string strMachine = MkTestMachine("C E");
    WriteHostFile(strMachine + "/E/KIT/base", "package");
    ConfigValues v;
    std::string strExpect = MainScreen() + ConfigScreen(v);
    v.strCell = "mycell";
    strExpect += CELL_QUESTION + ConfigScreen(v);
    v.strHost = "node7";
    strExpect += HOST_QUESTION + ConfigScreen(v);
    v.strIP = "my";
    strExpect += IP_QUESTION + ConfigScreen(v);
    v.ulCache = 5;
    strExpect += CACHE_QUESTION + ConfigScreen(v);
    v.ulAdaptor = 4;
    strExpect += ADAPTOR_QUESTION + ConfigScreen(v) + MainScreen();
    InstallerRun run = RunInstaller(strMachine,
                                    "21\n \n\t mycell\n2node7\n3my\tcell\n6\t5\t\n7 4\t2\n\x1b"
                                    "11\t E:\\KIT\t\n\x1b\x1b",
                                    kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect + InstallScreen({}) + SOURCE_QUESTION +
                              InstallScreen(WithSource("E:\\KIT")) + MainScreen());
}

TEST(Prompts, NetBiosNameIsUpperCased) {
    std::string strMachine = MkTestMachine("C", kAdapter);
    ConfigValues v;
    v.strHost = v.strNB = kNbName;
    std::string strExpect = MainScreen() + ConfigScreen(v);
    v.strNB = "ABCDEF012345";
    strExpect += NB_QUESTION + ConfigScreen(v) + MainScreen();
    // "3": the IP protocols are not in use.
    InstallerRun run = RunInstaller(strMachine, "24abcdef012345\n3\x1b\x1b",
                                    {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
}

TEST(ConfigMenu, ProtocolKeysIgnoredWhileTheirProtocolsAreOff) {
    std::string strMachine = MkTestMachine("C");
    InstallerRun run =
        RunInstaller(strMachine, "234\x1b\x1b", {"RPC_SUPPORTED_PROTSEQS=ncacn_unix_stream"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, MainScreen() + ConfigScreen({}) + MainScreen());
}

TEST(ConfigMenu, NamespaceAndCdslitedCoupling) {
    std::string strMachine = MkTestMachine("C");
    auto Screen = [](const char *pszCdslited, const char *pszInitNS) {
        ConfigValues v;
        v.pszCdslited = pszCdslited;
        v.pszInitNS = pszInitNS;
        return ConfigScreen(v);
    };
    std::string strExpect = MainScreen() + Screen("No", "No") +
                            Screen("Yes", "Yes") +  // "9": both on
                            Screen("Yes", "No") +   // "9": only the namespace off
                            Screen("No", "No") +    // "8"
                            Screen("Yes", "Yes") +  // "9"
                            Screen("No", "Yes") +   // "8": the namespace stays
                            MainScreen();
    InstallerRun run = RunInstaller(strMachine, "299898\x1b\x1b", kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
}

TEST(ConfigMenu, EnterChecksInOrder) {
    std::string strMachine = MkTestMachine("C");
    const char *pszNoCell = "\n\n***** Please specify a cellname.\n";
    const char *pszNoHost = "\n\n***** Please specify a name for the local machine\n";
    const char *pszNoIP =
        "\n\n***** Please specify the ip address of the machine running cdslited.exe.\n";
    ConfigValues v;
    std::string strExpect = MainScreen() + ConfigScreen(v) + pszNoCell + ConfigScreen(v);
    v.strCell = "-none-";  // typed: still no cell name
    strExpect += CELL_QUESTION + ConfigScreen(v) + pszNoCell + ConfigScreen(v);
    v.strCell = "mycell";
    strExpect += CELL_QUESTION + ConfigScreen(v) + pszNoHost + ConfigScreen(v);
    v.strHost = "node7";
    strExpect += HOST_QUESTION + ConfigScreen(v) + pszNoIP + ConfigScreen(v) + MainScreen();
    InstallerRun run =
        RunInstaller(strMachine, "2\r1-none-\n\r1mycell\n\r2node7\n\r\x1b\x1b", kTcpOnly);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strExpect);
}

TEST(ConfigMenu, EnterRunsTheConfigurationOnceTheChecksPass) {
    // NetBIOS only: the IP address is not asked for, and the NetBIOS name
    // stands in for the host name.
    std::string strMachine = MkTestMachine("C", kAdapter);
    ConfigValues v;
    v.strCell = "mycell";
    v.strHost = v.strNB = kNbName;
    InstallerRun run =
        RunInstaller(strMachine, "21mycell\n\r\x1b", {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram"});
    EXPECT_EQ(run.iStatus, 0);
    std::string strMenu = CELL_QUESTION + ConfigScreen(v);
    size_t off = run.strOut.find(strMenu);
    ASSERT_NE(off, std::string::npos) << run.strOut;
    std::string strAfter = run.strOut.substr(off + strMenu.size());
    EXPECT_EQ(strAfter.rfind("\nConfiguring Kelvane.\n", 0), 0u) << strAfter;
    EXPECT_EQ(strAfter.find("Kelvane Base Config Options"), std::string::npos);
    ASSERT_GE(strAfter.size(), MainScreen().size());
    EXPECT_EQ(strAfter.substr(strAfter.size() - MainScreen().size()), MainScreen());
}

TEST(MainMenu, TreeRemovalAsksForDriveAndConfirmation) {
    const std::string kAsk = "About to delete E:\\opt tree!\n\nARE YOU SURE? (y/n)\n";
    InstallValues vE;
    vE.chDrive = 'E';
    struct {
        const char *pszWhat;
        std::string strKeys;
        bool fRemoved;
        std::string strExpect;  // empty: only the start is checked
    } aCase[] = {
        {"Esc at the drive prompt: no question", "5\x1b\x1b", false,
         MainScreen() + DRIVE_QUESTION + MainScreen()},
        {"refused: the drive stays the target",
         "5ex\n\x1bn"
         "1\x1b\x1b",
         false,
         MainScreen() + DRIVE_QUESTION + kAsk + MainScreen() + InstallScreen(vE) + MainScreen()},
        {"end of input at the question", "5e", false,
         MainScreen() + DRIVE_QUESTION + kAsk + MainScreen()},
        {"confirmed", "5eq\r\nY\x1b", true, ""},
    };
    for (const auto &c : aCase) {
        std::string strMachine = MkTestMachine("C E");
        WriteHostFile(strMachine + "/E/opt/dcelocal/bin/rpcd", "daemon");
        InstallerRun run = RunInstaller(strMachine, c.strKeys, kTcpOnly);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(HostExists(strMachine + "/E/opt"), !c.fRemoved) << c.pszWhat;
        if (!c.strExpect.empty()) {
            EXPECT_EQ(run.strOut, c.strExpect) << c.pszWhat;
        } else {
            EXPECT_EQ(run.strOut.rfind(MainScreen() + DRIVE_QUESTION + kAsk, 0), 0u) << c.pszWhat;
        }
    }
}

TEST(MainMenu, DaemonStarters) {
    std::string strMachine = MkTestMachine("C");
    std::string strBin = strMachine + "/hostbin", strMark = strMachine + "/rpcd.started";
    // The mark appears whole, so that a reader never sees it half-written.
    WriteHostFile(strBin + "/rpcd", "#!/bin/sh\necho up > '" + strMark + ".new' && mv '" + strMark +
                                        ".new' '" + strMark + "'\n");
    chmod((strBin + "/rpcd").c_str(), 0755);
    // Nothing installed or configured: rpcd starts, cdslited cannot.
    InstallerRun run =
        RunInstaller(strMachine, "34\x1b",
                     {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp", "PATH=" + strBin + ":/usr/bin:/bin"});
    EXPECT_EQ(run.iStatus, 0);
    // Between the last two lines the command processor may say why.
    std::string strHead =
        MainScreen() + "\nStarting RPCD...\n" + MainScreen() + "\nStarting CDSLITED...\n";
    std::string strTail = "\n***** Could not start CDSLITED.\n" + MainScreen();
    EXPECT_EQ(run.strOut.rfind(strHead, 0), 0u) << run.strOut;
    ASSERT_GE(run.strOut.size(), strHead.size() + strTail.size());
    EXPECT_EQ(run.strOut.substr(run.strOut.size() - strTail.size()), strTail);
    EXPECT_EQ(run.strOut.find("Could not start RPCD"), std::string::npos);
    // The daemon runs on its own; give it a moment to leave its mark.
    for (int i = 0; i < 400 && !HostExists(strMark); i++)
        usleep(50 * 1000);
    EXPECT_EQ(ReadHostFile(strMark), "up\n");
}

// Enter is CR: "echo 1 | INSTALL" and "echo 2 | INSTALL" open a menu and
// start nothing; CR LF is one Enter.
TEST(Menus, OnlyCrIsEnter) {
    std::string strMachine = MkTestMachine("C", kAdapter);
    // A configured machine: cell, host and NetBIOS name are all known, so
    // an Enter in the configuration menu would configure.
    std::string strTree = strMachine + "/C/opt/dcelocal/";
    WriteHostFile(strTree + "dce_cf.db", "cellname /.../mycell\r\nhostname hosts/node7\r\n");
    for (const char *pszDir : {"bin", "etc", "var/rpc", "var/dir/cds/lite"})
        WriteHostFile(strTree + pszDir + "/.keep", "");
    const std::vector<std::string> vEnv = {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram",
                                           "DCELOCAL=C:\\OPT\\DCELOCAL"};
    ConfigValues v;
    v.strCell = "mycell";
    v.strHost = v.strNB = kNbName;

    InstallerRun run = RunInstaller(strMachine, "1\n", vEnv);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, MainScreen() + InstallScreen({}) + MainScreen());
    run = RunInstaller(strMachine, "2\n", vEnv);
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, MainScreen() + ConfigScreen(v) + MainScreen());
    EXPECT_FALSE(HostExists(strTree + "etc/dcelite.con"));

    // CR LF is one Enter: the install runs once, and the main menu comes
    // back once, at the end of input.
    run = RunInstaller(strMachine, "1\r\n", vEnv);
    EXPECT_EQ(run.iStatus, 0);
    std::string strStart = MainScreen() + InstallScreen({});
    EXPECT_EQ(run.strOut.rfind(strStart, 0), 0u) << run.strOut;
    std::string strAfter = run.strOut.substr(strStart.size());
    size_t off = strAfter.find("\nKelvane Runtime Code...\n");
    EXPECT_NE(off, std::string::npos) << strAfter;
    EXPECT_EQ(strAfter.find("\nKelvane Runtime Code...\n", off + 1), std::string::npos) << strAfter;
    ASSERT_GE(strAfter.size(), MainScreen().size());
    EXPECT_EQ(strAfter.substr(strAfter.size() - MainScreen().size()), MainScreen());
    EXPECT_EQ(strAfter.find(MainScreen()), strAfter.size() - MainScreen().size());
}

// A typed word with a control character is not an answer: a text prompt
// reads again, the source prompt names it and reads again, a number
// prompt keeps its value. Nothing of it is stored.
TEST(Prompts, ControlCharactersAreNoAnswer) {
    std::string strMachine = MkTestMachine("C E");
    WriteHostFile(strMachine + "/E/KIT/base", "package");
    struct {
        const char *pszWhat;
        std::string strWord, strShown, strNumber;
    } aCase[] = {
        {"Esc alone", "\x1b", "?", "\x1b"},
        {"Esc inside a word",
         "my\x1b"
         "cell",
         "my?cell",
         "4\x1b"
         "2"},
        {"a cursor sequence", "mycel\x1b[Dl", "mycel?[Dl", "42\x1b[D"},
        {"VT", "my\vcell", "my?cell", "4\v2"},
        {"a leading FF", "\fmycell", "?mycell", "\f42"},
        {"DEL", "mycell\x7f", "mycell?", "42\x7f"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszWhat);
        ConfigValues v;
        v.strCell = "good";
        InstallerRun run = RunInstaller(
            strMachine, "21" + c.strWord + "\rgood\r6" + c.strNumber + "\r\x1b\x1b", kTcpOnly);
        EXPECT_EQ(run.strOut, MainScreen() + ConfigScreen({}) + CELL_QUESTION + ConfigScreen(v) +
                                  CACHE_QUESTION + ConfigScreen(v) + MainScreen());

        run = RunInstaller(strMachine, "11" + c.strWord + "\rE:\\KIT\r\x1b\x1b", kTcpOnly);
        EXPECT_EQ(run.strOut, MainScreen() + InstallScreen({}) + SOURCE_QUESTION +
                                  CannotUse(c.strShown) + InstallScreen(WithSource("E:\\KIT")) +
                                  MainScreen());
    }
}
