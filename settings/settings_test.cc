// Start-up: what the installer finds before the main menu is first shown.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "menus/screens_test.h"
#include "testing/harness.h"

namespace {

// The adapter address that the first test gives its machine, 02-00-4C-0A-0B-FF, without the
// dashes. Cases with a NetBIOS protocol on expect it twice: as the NetBIOS name, and as the host
// name, because initialize falls back to achNB when TCP/IP yields no host name.
const char *const kNbName = "02004C0A0BFF";

// One run of the installer: the environment and program path it starts with, and the values its
// menus must then show. The rows are filled by position, so a new field changes what every row
// means.
struct StartCase {
    const char *pszWhat;
    std::vector<std::string> vEnv;
    // An empty text reaches RunInstaller as a null pointer, not as an empty path.
    std::string strArgv0;  // "@" stands for the machine directory; empty: the binary
    std::string strCwd;    // the same
    // Expected:
    std::string strSource;
    // Kept in the case DCELOCAL has it, since initialize copies the first character as it stands:
    // "d:\opt\dcelocal" gives 'd'.
    char chDrive;
    std::string strCell, strHost, strNB;
    // True in the rows where TCP or UDP is on; in the others the key must leave no trace in the
    // output.
    bool fIPKey;  // "3" in the configuration menu asks for the IP address
};

// Replaces only a leading "@": "@/E/KIT/DCE" becomes the machine directory followed by
// "/E/KIT/DCE", while "INSTALL.EXE" and the empty text come back unchanged.
std::string InMachine(const std::string &str, const std::string &strMachine) {
    return !str.empty() && str[0] == '@' ? strMachine + str.substr(1) : str;
}

}  // namespace

TEST(Startup, SettingsAsTheMenusShowThem) {
    // The adapter address makes the NetBIOS name known; "lan0 = none" and
    // no HOSTNAME leave TCP/IP without a host name.
    std::string strMachine = MkTestMachine("C D E F", "adapter = 02-00-4C-0A-0B-FF\n");
    // Drive C is the default target, so its cell name must stay out of the rows without DCELOCAL;
    // if "ccell" showed up there, the file would have been read without being asked for.
    WriteHostFile(strMachine + "/C/opt/dcelocal/dce_cf.db", "cellname /.../ccell\r\n");
    // The hostname line is there to be ignored: the row for drive d expects "mycell" but still
    // "-none-" as host name.
    WriteHostFile(strMachine + "/D/opt/dcelocal/dce_cf.db",
                  "cellname /.../mycell\r\nhostname hosts/node7\r\n");
    // An upper-case path and mixed blanks before the value: the file must still be found through
    // "F:" and give plain "abc".
    WriteHostFile(strMachine + "/F/OPT/DCELOCAL/DCE_CF.DB", "cellname \t  \t/.../abc\r\n");
    // Drive E gets a program but no dce_cf.db, which the row for a drive without a cell file
    // depends on.
    WriteHostFile(strMachine + "/E/KIT/DCE/INSTALL.EXE", "");

    // Used by the rows about drives and paths: with TCP alone no adapter is asked, so host and
    // NetBIOS names both stay "-none-".
    const std::string kTcp = "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp";
    const std::string N = "-none-", NB = kNbName;
    // Keywords must match in full length, so "ncacn_ip_tcpx" turns nothing on. For the program
    // paths, CutToDirectory keeps a colon and drops a backslash: in "E:\INSTALL.EXE" both put the
    // cut at 2, which leaves "E:".
    StartCase aCase[] = {
        // The protocol list.
        {"no protocol list: every protocol", {}, "", "", ".", 'C', N, NB, NB, true},
        {"TCP and UDP",
         {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp:ncadg_ip_udp"},
         "",
         "",
         ".",
         'C',
         N,
         N,
         N,
         true},
        {"blank between keywords of any case",
         {"RPC_SUPPORTED_PROTSEQS=NCACN_IP_TCP ncadg_ip_udp"},
         "",
         "",
         ".",
         'C',
         N,
         N,
         N,
         true},
        {"tab between keywords",
         {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp\tNCADG_NB_DGRAM"},
         "",
         "",
         ".",
         'C',
         N,
         NB,
         NB,
         true},
        {"no known keyword: nothing in use",
         {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcpx:bogus"},
         "",
         "",
         ".",
         'C',
         N,
         N,
         N,
         false},
        {"NetBIOS datagrams only",
         {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram"},
         "",
         "",
         ".",
         'C',
         N,
         NB,
         NB,
         false},
        {"NetBIOS streams only",
         {"RPC_SUPPORTED_PROTSEQS=NCACN_NB_STREAM"},
         "",
         "",
         ".",
         'C',
         N,
         NB,
         NB,
         false},
        {"nothing after a line break counts",
         {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp\nncadg_nb_dgram"},
         "",
         "",
         ".",
         'C',
         N,
         N,
         N,
         true},
        // DCELOCAL and the cell file.
        {"DCELOCAL in lower case",
         {kTcp, "DCELOCAL=d:\\opt\\dcelocal"},
         "",
         "",
         ".",
         'd',
         "mycell",
         N,
         N,
         true},
        {"DCELOCAL on a drive without a cell file",
         {kTcp, "DCELOCAL=E:\\opt\\dcelocal"},
         "",
         "",
         ".",
         'E',
         N,
         N,
         N,
         true},
        {"no DCELOCAL: no cell file is read", {kTcp}, "", "", ".", 'C', N, N, N, true},
        {"empty DCELOCAL counts as unset", {kTcp, "DCELOCAL="}, "", "", ".", 'C', N, N, N, true},
        {"DCELOCAL beginning with a control character",
         {kTcp, "DCELOCAL=\x01:\\opt"},
         "",
         "",
         ".",
         'C',
         N,
         N,
         N,
         true},
        {"blanks and tabs in the cell file",
         {kTcp, "DCELOCAL=F:"},
         "",
         "",
         ".",
         'F',
         "abc",
         N,
         N,
         true},
        // The program path.
        {"program in a directory",
         {kTcp},
         "@/E/KIT/DCE/INSTALL.EXE",
         "",
         "E:\\KIT\\DCE",
         'C',
         N,
         N,
         N,
         true},
        {"program at the root of a drive", {kTcp}, "@/E/INSTALL.EXE", "", "E:", 'C', N, N, N, true},
        {"program named from the directory of a drive",
         {kTcp},
         "INSTALL.EXE",
         "@/E/KIT/DCE",
         "E:\\KIT\\DCE",
         'C',
         N,
         N,
         N,
         true},
        {"program without a directory", {kTcp}, "INSTALL.EXE", "@", ".", 'C', N, N, N, true},
    };
    for (const StartCase &c : aCase) {
        std::string strArgv0 = InMachine(c.strArgv0, strMachine);
        std::string strCwd = InMachine(c.strCwd, strMachine);
        // The keys open the install screen, leave it with Esc, open the configuration screen and
        // press "3" there. The literal is split because a hex escape takes every hex digit that
        // follows, so "\x1b23" would be read as a single character.
        InstallerRun run = RunInstaller(strMachine,
                                        "1\x1b"
                                        "23",
                                        c.vEnv, strArgv0.empty() ? nullptr : strArgv0.c_str(),
                                        strCwd.empty() ? nullptr : strCwd.c_str());
        InstallValues vi;
        vi.strSource = c.strSource;
        vi.chDrive = c.chDrive;
        ConfigValues vc;
        vc.strCell = c.strCell;
        vc.strHost = c.strHost;
        vc.strNB = c.strNB;
        vc.chDrive = c.chDrive;
        // The screens in the order the keys bring them up. The whole output is compared, so
        // anything start-up itself printed would fail the row too.
        std::string strExpect = MainScreen() + InstallScreen(vi) + MainScreen() + ConfigScreen(vc);
        if (c.fIPKey)
            strExpect += IP_QUESTION + ConfigScreen(vc);
        // The keys run out in the configuration menu, and the main menu is expected once more
        // before the program ends with status 0.
        strExpect += MainScreen();
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(run.strOut, strExpect) << c.pszWhat;
    }
}

// The protocol list as kept for CONFIG.SYS, and the flags it turns on,
// also those the menus do not show.
TEST(Startup, ProtocolListKeptAsFoundAndEnvironmentUntouched) {
    // From here on initialize runs inside the test process, so the environment and the globals are
    // the test's own and must be set up and cleared by hand.
    UseTestMachine(MkTestMachine("C", "boot = C\n"));
    unsetenv("HOSTNAME");
    unsetenv("DCELOCAL");
    // Static because gargv is a global that still points here after the test returns.
    static char achArgv0[] = "INSTALL.EXE";
    static char *apszArgv[] = {achArgv0, nullptr};
    gargv = apszArgv;

    // The prefix with its colon is 13 characters and the filler 497, so the second colon is
    // character 511, the last that fits in achRSPS beside its terminator. The UDP keyword falls
    // away whole, and only fCN comes on.
    std::string strLong = "ncacn_ip_tcp:" + std::string(497, 'x') + ":ncadg_ip_udp";
    struct {
        const char *pszWhat;
        bool fSet;
        std::string strValue;
        std::string strKept;
        // This order must match that of afGot below, and it differs from the order in which
        // settings.h declares the flags.
        BOOL afFlags[5];  // fCN, fDG, fUNIX, fNBCN, fNBDG
    } aCase[] = {
        {"not set", false, "", "", {1, 1, 1, 1, 1}},
        {"kept in its own case",
         true,
         "ncacn_ip_tcp:ncadg_ip_udp",
         "ncacn_ip_tcp:ncadg_ip_udp",
         {1, 1, 0, 0, 0}},
        {"local streams", true, "ncacn_unix_stream", "ncacn_unix_stream", {0, 0, 1, 0, 0}},
        {"NetBIOS in mixed case",
         true,
         "Ncacn_Nb_Stream:NCADG_NB_DGRAM",
         "Ncacn_Nb_Stream:NCADG_NB_DGRAM",
         {0, 0, 0, 1, 1}},
        {"a tab is kept", true, "\tncadg_ip_udp", "\tncadg_ip_udp", {0, 1, 0, 0, 0}},
        {"cut at a line break",
         true,
         "ncacn_ip_tcp\r\nDEVICE=X.SYS:ncadg_ip_udp",
         "ncacn_ip_tcp",
         {1, 0, 0, 0, 0}},
        {"cut at another control character",
         true,
         "ncacn_ip_tcp\x1b[2J:ncadg_ip_udp",
         "ncacn_ip_tcp",
         {1, 0, 0, 0, 0}},
        {"cut to 511 characters", true, strLong, strLong.substr(0, 511), {1, 0, 0, 0, 0}},
    };
    for (const auto &c : aCase) {
        // Unset and empty are different inputs: without the variable every protocol is turned on,
        // while an empty value turns on none.
        if (c.fSet)
            setenv("RPC_SUPPORTED_PROTSEQS", c.strValue.c_str(), 1);
        else
            unsetenv("RPC_SUPPORTED_PROTSEQS");
        fCN = fDG = fUNIX = fNBCN = fNBDG = FALSE;
        initialize();
        // The list keeps its own case because SetProtocols upper-cases a separate copy.
        EXPECT_EQ(std::string(achRSPS), c.strKept) << c.pszWhat;
        BOOL afGot[5] = {fCN, fDG, fUNIX, fNBCN, fNBDG};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(afGot[i], c.afFlags[i]) << c.pszWhat << " " << i;
        // Start-up works on the text getenv returned, so upper-casing or cutting it in place would
        // show here.
        const char *pszEnv = getenv("RPC_SUPPORTED_PROTSEQS");
        if (c.fSet) {
            // Stops the test on null, because building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(pszEnv, nullptr);
            EXPECT_EQ(std::string(pszEnv), c.strValue) << c.pszWhat;
        } else {
            EXPECT_EQ(pszEnv, nullptr);
        }
    }
    unsetenv("RPC_SUPPORTED_PROTSEQS");
}

TEST(Startup, BootDrive) {
    unsetenv("RPC_SUPPORTED_PROTSEQS");
    // The empty value leaves all five flags off, so initialize calls neither gethostinfo nor
    // getaddr; an unset variable would turn them all on.
    setenv("RPC_SUPPORTED_PROTSEQS", "", 1);  // no discovery
    static char achArgv0[] = "INSTALL.EXE";
    static char *apszArgv[] = {achArgv0, nullptr};
    gargv = apszArgv;

    UseTestMachine(MkTestMachine("C D", "boot = D\n"));
    // Start values that no successful query gives, so a write, or the lack of one, can be seen.
    ULONG ulDrive = 99;
    char chDrive = '?';
    EXPECT_EQ(boot_drv(&ulDrive, &chDrive), 0u);
    // Drives count from 1 for A, so D is 4, and its letter is character 64 + 4 = 68, 'D'.
    EXPECT_EQ(ulDrive, 4u);
    EXPECT_EQ(chDrive, 'D');
    initialize();
    EXPECT_EQ(ulBootDrv, 4u);
    EXPECT_EQ(chBootDrv, 'D');

    // No drive C and no boot key: the query fails and writes nothing.
    UseTestMachine(MkTestMachine("D"));
    ulDrive = 99;
    chDrive = '?';
    EXPECT_NE(boot_drv(&ulDrive, &chDrive), 0u);
    EXPECT_EQ(ulDrive, 99u);
    EXPECT_EQ(chDrive, '?');
    // initialize goes on although the query fails. The zeros come from ResetSettings, which must
    // clear the 4 and 'D' left by the earlier call, as boot_drv writes nothing on failure.
    initialize();
    EXPECT_EQ(ulBootDrv, 0u);
    EXPECT_EQ(chBootDrv, 0);
    unsetenv("RPC_SUPPORTED_PROTSEQS");
}
