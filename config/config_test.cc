/*
 * Checks the configuration run at three levels: single writers called directly, whole calls of
 * Config on a machine with one thing broken, and the real installer driven by menu keys. Each test
 * builds a machine as a host directory, lets the code work on Vyr paths such as C:\opt, and reads
 * the results back through host paths below strMachine. Machine and settings have to be in place
 * before the code under test is called, because the writers take their protocol choices from
 * global settings. Messages and most file contents are compared whole, so a change of wording,
 * line ends or step order in the run has to be matched here.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config_testing.h"
#include "platform/syscall.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/harness.h"

static const char kBanner[] = "\nConfiguring Kelvane.\n";
// A format string: the %c takes the target drive, so a literal percent sign added to this text
// would have to be doubled.
static const char kCompleted[] =
    "\nKelvane setup has been completed.\n"
    "\nModifications have been made to your config.sys file.\n"
    "A backup copy of config.sys was made prior to any changes.\n"
    "It was copied to %c:\\OPT\\DCELOCAL\\ETC\\CONFIG.BAK\n"
    "\nYou must reboot your system before you start Kelvane.\n";

// Gives the completion message for one drive. A text grown past 511 characters would be cut here,
// and the comparisons with the run's output would then fail.
static std::string Completed(char chDrive) {
    char ach[512];
    snprintf(ach, sizeof ach, kCompleted, chDrive);
    return ach;
}

class ConfigTest : public ConfigMachineTest {
protected:
    void SetUp() override {
        ConfigMachineTest::SetUp();
        // The base class sets strMachine, so its SetUp must run first. The closing slash lets
        // tests append relative names directly.
        strTree = strMachine + "/C/opt/dcelocal/";
    }
    std::string strTree;
};

TEST_F(ConfigTest, CellFileReplacesAnEarlierOne) {
    // The old file has 46 bytes and the new one 44, so a writer that failed to truncate would
    // leave two old bytes at the end and fail the comparison.
    WriteHostFile(strTree + "dce_cf.db", "cellname /.../an-older-and-longer-cell\r\nmore\r\n");
    CapturedOutput capture;
    EXPECT_EQ(Mkdcecfdb('C', "mycell", "node7"), 0u);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(ReadHostFile(strTree + "dce_cf.db"),
              "cellname /.../mycell\r\nhostname hosts/node7\r\n");
}

// Each flag adds one binding line after the cache size. The IP lines carry pszIP, the NetBIOS
// lines the adapter address, and the unix line no address. The second case shows that an address
// of "-none-" does not reach the file while both IP protocols are off, the third that a cache size
// of 0 still gets its line.
TEST_F(ConfigTest, BindingFileHoldsOneLinePerProtocolInUse) {
    struct Case {
        const char *pszName;
        BOOL fCN, fDG, fNBCN, fNBDG, fUNIX;
        ULONG ulCache;
        const char *pszIP;
        const char *pszFile;
    } aCases[] = {
        {"all", TRUE, TRUE, TRUE, TRUE, TRUE, 4096, "10.1.2.3",
         "cdscache.size: 4096\r\n"
         "cdslited.binding: ncacn_ip_tcp:10.1.2.3[]\r\n"
         "cdslited.binding: ncadg_ip_udp:10.1.2.3[]\r\n"
         "cdslited.binding: ncacn_nb_stream:02004C0A0BFF[]\r\n"
         "cdslited.binding: ncadg_nb_dgram:02004C0A0BFF[]\r\n"
         "cdslited.binding: ncacn_unix_stream:[]\r\n"},
        {"netbios only", FALSE, FALSE, TRUE, TRUE, FALSE, 4096, "-none-",
         "cdscache.size: 4096\r\n"
         "cdslited.binding: ncacn_nb_stream:02004C0A0BFF[]\r\n"
         "cdslited.binding: ncadg_nb_dgram:02004C0A0BFF[]\r\n"},
        {"cache off", TRUE, FALSE, FALSE, FALSE, FALSE, 0, "10.1.2.3",
         "cdscache.size: 0\r\n"
         "cdslited.binding: ncacn_ip_tcp:10.1.2.3[]\r\n"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Mkdcelitecon receives only the drive and the addresses; the protocols and the cache size
        // reach it through these globals. Every case sets all six, so nothing carries over from
        // the case before.
        fCN = c.fCN;
        fDG = c.fDG;
        fNBCN = c.fNBCN;
        fNBDG = c.fNBDG;
        fUNIX = c.fUNIX;
        ulCache = c.ulCache;
        CapturedOutput capture;
        EXPECT_EQ(Mkdcelitecon('C', c.pszIP, "02004C0A0BFF"), 0);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(ReadHostFile(strTree + "etc/dcelite.con"), c.pszFile);
    }
}

TEST_F(ConfigTest, AdapterFileIsTheNumberAlone) {
    // The old number is longer on purpose: written over without truncation, the file would read
    // "32345" and a line end. The new content has no line end at all.
    WriteHostFile(strTree + "etc/nb_adap.dat", "12345\r\n");
    EXPECT_EQ(Mknbadap('C', 3), 0);
    EXPECT_EQ(ReadHostFile(strTree + "etc/nb_adap.dat"), "3");
}

TEST_F(ConfigTest, OldEndpointMapGoesSilentlyReadOnlyOrMissing) {
    WriteHostFile(strTree + "var/rpc/rpcdep.dat", "endpoints");
    // SetReadOnly goes through the Vyr file calls and so needs the Vyr path; it is the same file
    // that the line above made by its host path.
    SetReadOnly("C:\\opt\\dcelocal\\var\\rpc\\rpcdep.dat");
    CapturedOutput capture;
    EXPECT_EQ(DelOldFiles('C'), 0);
    EXPECT_FALSE(HostExists(strTree + "var/rpc/rpcdep.dat"));
    // The second call finds no file, which counts as success just as the deletion did. The empty
    // capture below covers both calls.
    EXPECT_EQ(DelOldFiles('C'), 0);
    EXPECT_EQ(capture.Text(), "");
}

// A full disk must never pass for a written file: each writer reports it
// and returns its failure code, so that the run stops.
TEST_F(ConfigTest, FullDiskIsReportedByEveryWriter) {
    // The expected failure code belongs to the writer: 6 for dcelite.con and cdslited.dat, 1 for
    // the other three. Messages are compared to the last character, and those for dce_cf.db and
    // dcestart.cmd end without a line break.
    struct Writer {
        const char *pszName;
        std::function<int(void)> fnWrite;
        int iFailure;
        const char *pszMessage;
    } aWriters[] = {
        {"dce_cf.db", [] { return (int)Mkdcecfdb('C', "mycell", "node7"); }, 1,
         "\n***** Error - Could not write \\opt\\dcelocal\\dce_cf.db."},
        {"dcelite.con", [] { return Mkdcelitecon('C', "10.1.2.3", "02004C0A0BFF"); }, 6,
         "\n***** Error - Could write to dcelite.con file.\n"},
        {"nb_adap.dat", [] { return Mknbadap('C', 3); }, 1,
         "\n***** Error - Could not write \\opt\\dcelocal\\etc\\nb_adap.dat.\n"},
        {"dcestart.cmd", [] { return Mkdcestart('C'); }, 1,
         "\n***** Error - Could not write \\opt\\dcelocal\\bin\\dcestart.cmd."},
        {"cdslited.dat", [] { return Mkcdslite("lite\\cdslited.dat", 'C', "mycell", "node7"); }, 6,
         "\n***** Error - Could write to cdslite file.\n"},
    };
    // The two faults reach different checks. With "write" no byte gets out; with "close" the
    // writes succeed and only the final close fails, so a writer that ignored the result of
    // closing would report success.
    struct Fault {
        const char *pszCall;
        VyrSyscallPtr pFn;
    } aFaults[] = {
        {"write", (VyrSyscallPtr)FullDiskWrite},
        {"close", (VyrSyscallPtr)FullDiskClose},
    };
    for (const Writer &w : aWriters) {
        for (const Fault &f : aFaults) {
            SCOPED_TRACE(std::string(w.pszName) + " " + f.pszCall);
            // Replaces the host call in a table shared by the whole process, so the fault stays in
            // force until VyrResetSyscalls.
            ASSERT_EQ(VyrSetSyscall(f.pszCall, f.pFn), NO_ERROR);
            CapturedOutput capture;
            int iRC = w.fnWrite();
            std::string strOut = capture.Text();
            // Restored before the checks, so that neither a failed check nor the next round runs
            // with the fault still in place. Result and text were taken beforehand.
            VyrResetSyscalls();
            EXPECT_EQ(iRC, w.iFailure);
            EXPECT_EQ(strOut, w.pszMessage);
        }
    }
}

// Every way the run can stop, with what it must leave behind: the failing
// step's message last, nothing of the later steps, no completion message
// and CONFIG.SYS as it was. The first row is the run that goes through.
TEST(ConfigStop, EachFailureEndsTheRun) {
    // The vAbsent lists pin the order of the steps: dcelite.con, uuid.tkn, dcestart.cmd, the
    // namespace, nb_adap.dat, config.bak and last CONFIG.SYS. A step moved forward would leave its
    // file behind in a row that stops earlier. The first letter of pszDrives is the target drive,
    // and a null pszTail marks the run that succeeds.
    struct Row {
        const char *pszName;
        const char *pszDrives;
        BOOL fInitNS;
        std::function<void(const std::string &strDrive)> fnBreak;
        const char *pszTail;                // printed after the banner
        std::vector<const char *> vAbsent;  // below the drive's \opt\dcelocal
    } aRows[] = {
        {"nothing wrong", "C", TRUE, [](const std::string &) {}, nullptr, {}},
        {"no tree",
         "C",
         FALSE,
         [](const std::string &d) { RmHostTree(d + "/opt"); },
         "\n***** Error - Could not create \\opt\\dcelocal\\dce_cf.db.",
         {"dce_cf.db"}},
        {"no bin",
         "C",
         TRUE,
         [](const std::string &d) { RmHostTree(d + "/opt/dcelocal/bin"); },
         "\n***** Error - Could not create \\opt\\dcelocal\\bin\\dcestart.cmd.",
         {"var/dir/cds/lite/cdslited.dat", "etc/nb_adap.dat", "etc/config.bak"}},
        {"dcelite.con read-only",
         "C",
         FALSE,
         [](const std::string &d) {
             // The sample machine has no dcelite.con, so an empty one is made first to carry the
             // read-only attribute.
             WriteHostFile(d + "/opt/dcelocal/etc/dcelite.con", "");
             SetReadOnly("C:\\opt\\dcelocal\\etc\\dcelite.con");
         },
         "\n***** Error - Could not open dcelite.con file.\n",
         {"etc/uuid.tkn"}},
        {"uuid.tkn read-only",
         "C",
         FALSE,
         [](const std::string &d) {
             WriteHostFile(d + "/opt/dcelocal/etc/uuid.tkn", "");
             SetReadOnly("C:\\opt\\dcelocal\\etc\\uuid.tkn");
         },
         "\n***** Error - Could not open uuid.tkn file.\n",
         {"bin/dcestart.cmd"}},
        {"namespace read-only",
         "C",
         TRUE,
         [](const std::string &d) {
             // The content must not be empty: the last check of the loop compares the old
             // namespace only when there was some text in it.
             WriteHostFile(d + "/opt/dcelocal/var/dir/cds/lite/cdslited.dat", "old namespace");
             SetReadOnly("C:\\opt\\dcelocal\\var\\dir\\cds\\lite\\cdslited.dat");
         },
         "\n***** Error - Could not open cdslite file.\n",
         {"etc/nb_adap.dat"}},
        {"namespace cannot be backed up",
         "C",
         TRUE,
         [](const std::string &d) {
             WriteHostFile(d + "/opt/dcelocal/var/dir/cds/lite/cdslited.dat", "old namespace");
             // A copy never goes into a directory of that name.
             WriteHostFile(d + "/opt/dcelocal/var/dir/cds/lite/cdslited.bak/x", "");
         },
         "\n***** Error - Could not make a backup copy of the cdslite file.\n",
         {"etc/nb_adap.dat", "var/dir/cds/lite/cdslited.bak/cdslited.dat"}},
        {"config.bak is a directory",
         "C",
         FALSE,
         [](const std::string &d) { WriteHostFile(d + "/opt/dcelocal/etc/config.bak/x", ""); },
         "\n***** Error - Could not make a backup copy of config.sys\n",
         {"etc/config.bak/CONFIG.SYS", "etc/config.bak/config.sys"}},
        {"nb_adap.dat read-only",
         "C",
         FALSE,
         [](const std::string &d) {
             WriteHostFile(d + "/opt/dcelocal/etc/nb_adap.dat", "7");
             SetReadOnly("C:\\opt\\dcelocal\\etc\\nb_adap.dat");
         },
         "\n***** Error - Could not create \\opt\\dcelocal\\etc\\nb_adap.dat.\n",
         {"etc/config.bak"}},
        {"CONFIG.SYS read-only",
         "C",
         FALSE,
         [](const std::string &) { SetReadOnly("C:\\CONFIG.SYS"); },
         "",
         {}},
        {"CONFIG.SYS missing",
         "C",
         FALSE,
         [](const std::string &d) { RmHostTree(d + "/CONFIG.SYS"); },
         "\n***** Error - Could not make a backup copy of config.sys\n",
         {"etc/config.bak"}},
        {"boot drive unknown",
         "D",
         FALSE,
         [](const std::string &) {},
         "\n***** Error - Could not make a backup copy of config.sys\n",
         {"etc/config.bak"}},
    };
    for (const Row &r : aRows) {
        SCOPED_TRACE(r.pszName);
        char chDrive = r.pszDrives[0];
        // Each row gets a fresh machine, since a stopped run leaves the files of its earlier
        // steps. The tree goes on chDrive but CONFIG.SYS only on drive C, so the row for drive D
        // has none.
        std::string strMachine = MkConfigMachine(r.pszDrives, chDrive);
        std::string strDrive = strMachine + "/" + chDrive;
        // Resets all settings and sets the boot drive to C, so the target drive, the boot drive
        // and the namespace choice must be set after it.
        SetConfigSettings();
        chTarget = chDrive;
        if (chDrive != 'C')
            chBootDrv = 0;
        SetFlag(&fInitNS, achInitNS, r.fInitNS);
        // Runs after the machine is selected, because SetReadOnly works through Vyr paths, and
        // before the namespace is read, because some rows put the old one there.
        r.fnBreak(strDrive);
        std::string strNamespace =
            ReadHostFile(strDrive + "/opt/dcelocal/var/dir/cds/lite/cdslited.dat");

        CapturedOutput capture;
        Config();
        std::string strOut = capture.Text();

        // Null and "" differ: a read-only CONFIG.SYS has the tail "", which means that the run
        // stops after the banner without a message.
        if (r.pszTail == nullptr) {
            EXPECT_EQ(strOut, kBanner + Completed(chDrive));
            // Here it is enough that CONFIG.SYS changed; the menu test below compares the edited
            // text in full.
            EXPECT_NE(ReadHostFile(strMachine + "/C/CONFIG.SYS"), kConfigSys);
            continue;
        }
        EXPECT_EQ(strOut, kBanner + std::string(r.pszTail));
        // Two rows have no CONFIG.SYS to compare: the one that removes it and the one whose
        // machine has only drive D.
        if (chDrive == 'C' && HostExists(strMachine + "/C/CONFIG.SYS")) {
            EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), kConfigSys);
        }
        for (const char *pszAbsent : r.vAbsent)
            EXPECT_FALSE(HostExists(strDrive + "/opt/dcelocal/" + pszAbsent)) << pszAbsent;
        // A namespace that could not be replaced is still there.
        if (!strNamespace.empty()) {
            EXPECT_EQ(ReadHostFile(strDrive + "/opt/dcelocal/var/dir/cds/lite/cdslited.dat"),
                      strNamespace);
        }
    }
}

// The run as a user makes it: the configuration menu's keys on a machine
// with an adapter, then a second run on the machine the first one left.
TEST(ConfigRun, ThroughTheMenusTwice) {
    std::string strMachine = MkConfigMachine("C", 'C', "adapter = 02-00-4C-0A-0B-FF\n");
    std::string strTree = strMachine + "/C/opt/dcelocal/";
    WriteHostFile(strTree + "var/rpc/rpcdep.dat", "endpoints");

    // Cell, host, cdslited address, the namespace (which turns cdslited on).
    InstallerRun run = RunInstaller(strMachine, "21mycell\n2node7\n310.1.2.3\n9\r\x1b");
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_NE(run.strOut.find(kBanner + Completed('C')), std::string::npos) << run.strOut;
    // The error texts expected in these tests begin with five asterisks, so this one search rules
    // them all out.
    EXPECT_EQ(run.strOut.find("*****"), std::string::npos) << run.strOut;

    EXPECT_FALSE(HostExists(strTree + "var/rpc/rpcdep.dat"));
    EXPECT_EQ(ReadHostFile(strTree + "dce_cf.db"),
              "cellname /.../mycell\r\nhostname hosts/node7\r\n");
    EXPECT_EQ(ReadHostFile(strTree + "etc/dcelite.con"),
              "cdscache.size: 4096\r\n"
              "cdslited.binding: ncacn_ip_tcp:10.1.2.3[]\r\n"
              "cdslited.binding: ncadg_ip_udp:10.1.2.3[]\r\n"
              "cdslited.binding: ncacn_nb_stream:02004C0A0BFF[]\r\n"
              "cdslited.binding: ncadg_nb_dgram:02004C0A0BFF[]\r\n"
              "cdslited.binding: ncacn_unix_stream:[]\r\n");
    // The adapter address from the machine's configuration, 02-00-4C-0A-0B-FF, with its dashes
    // removed.
    EXPECT_EQ(ReadHostFile(strTree + "etc/uuid.tkn"), "02004C0A0BFF");
    EXPECT_EQ(ReadHostFile(strTree + "etc/nb_adap.dat"), "0");
    std::string strScript = ReadHostFile(strTree + "bin/dcestart.cmd");
    EXPECT_NE(strScript.find("\r\nCDSLITE_DAEMON=1\r\n"), std::string::npos);
    std::string strNamespace = ReadHostFile(strTree + "var/dir/cds/lite/cdslited.dat");
    // The first line end plus 2 is the start of the second line, so the cell's record must
    // directly follow the root's. If neither text were found, npos would be compared with npos +
    // 2, which wraps to 1, and the check would still fail.
    EXPECT_EQ(strNamespace.find("/.../mycell\tCDS_DirectoryVersion\t070200000300\r\n"),
              strNamespace.find("\r\n") + 2);
    EXPECT_FALSE(HostExists(strTree + "var/dir/cds/lite/cdslited.bak"));
    EXPECT_EQ(ReadHostFile(strTree + "etc/config.bak"), kConfigSys);
    // The four lines of kConfigSys become seven. The DCELOCAL directories go in behind the first
    // entry of each path list, the LANG line is replaced where it stood, and the three missing
    // variables are added at the end.
    const char *pszEdited =
        "LIBPATH=.;C:\\OPT\\DCELOCAL\\LIB;C:\\VURT\\DLL;C:\\SYS\\DLL\r\n"
        "SET PATH=C:\\SYS;C:\\OPT\\DCELOCAL\\BIN;C:\\VURT\\BIN\r\n"
        "SET DPATH=C:\\SYS;C:\\OPT\\DCELOCAL\\ETC;\r\n"
        "SET LANG=EN_US.ASC\r\n"
        "SET DCELOCAL=C:\\OPT\\DCELOCAL\r\n"
        "SET NLSPATH=C:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N\r\n"
        "SET IEEE=C:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR\r\n";
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), pszEdited);

    // After the reboot DCELOCAL is set, and start-up takes the cell from
    // dce_cf.db; the namespace choice starts off and is turned on again, so
    // the first namespace becomes the backup.
    run = RunInstaller(strMachine, "22node7\n310.1.2.3\n9\r\x1b", {"DCELOCAL=C:\\OPT\\DCELOCAL"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_NE(run.strOut.find("Cellname..................: mycell\n"), std::string::npos);
    EXPECT_NE(run.strOut.find(kBanner + Completed('C')), std::string::npos) << run.strOut;
    EXPECT_EQ(ReadHostFile(strTree + "bin/dcestart.cmd"), strScript);
    EXPECT_EQ(ReadHostFile(strTree + "var/dir/cds/lite/cdslited.bak"), strNamespace);
    // Cell and host are the same as in the first run, and the namespace depends on nothing else,
    // so the new file equals its backup.
    EXPECT_EQ(ReadHostFile(strTree + "var/dir/cds/lite/cdslited.dat"), strNamespace);
    // The second run backs up what it found, so config.bak now holds the first run's edited text
    // and no longer the original.
    EXPECT_EQ(ReadHostFile(strTree + "etc/config.bak"), pszEdited);
    // The one line the first run had to add to the file gains a semicolon.
    std::string strTwice = pszEdited;
    // Replaces the two characters "%N" by three and leaves the line end alone. Searching with the
    // line end picks the end of the NLSPATH line.
    strTwice.replace(strTwice.find("%N\r\n"), 2, "%N;");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), strTwice);
}

// The protocols named by a list, as start-up splits it, in lower case.
static std::set<std::string> ProtocolsOfList(std::string strList) {
    std::set<std::string> set;
    // The cast keeps a char with a negative value from reaching tolower, for which that is
    // undefined.
    for (char &ch : strList)
        ch = (char)tolower((unsigned char)ch);
    size_t off = 0;
    while ((off = strList.find_first_not_of(" :\t", off)) != std::string::npos) {
        // The last word may have no separator after it. In "\tncacn_ip_tcp ncadg_ip_udp" the first
        // word runs from 1 to 13; the second starts at 14 and offEnd is npos, so substr takes the
        // rest and the next search from npos ends the loop.
        size_t offEnd = strList.find_first_of(" :\t", off);
        set.insert(strList.substr(off, offEnd - off));
        off = offEnd;
    }
    return set;
}

// After the reboot start-up reads the list that the run put into
// CONFIG.SYS: it must name the protocols that dcelite.con has bindings
// for, whatever separates them.
TEST(ConfigRun, ConfigSysNamesTheProtocolsOfTheBindings) {
    // Between them the lists have a tab, a blank and a colon as separators, some at the very start
    // or end, and one name in upper case.
    for (const char *pszList : {"ncacn_ip_tcp\tncadg_ip_udp", "\tncacn_ip_tcp ncadg_ip_udp",
                                " ncacn_unix_stream:\tNCACN_IP_TCP\t"}) {
        SCOPED_TRACE(pszList);
        std::string strMachine = MkConfigMachine("C");
        InstallerRun run = RunInstaller(strMachine, "21mycell\r2node7\r310.1.2.3\r\r\x1b",
                                        {std::string("RPC_SUPPORTED_PROTSEQS=") + pszList});
        EXPECT_NE(run.strOut.find(kBanner + Completed('C')), std::string::npos) << run.strOut;

        std::set<std::string> setBound;
        for (const std::string &strLine :
             SplitLines(ReadHostFile(strMachine + "/C/opt/dcelocal/etc/dcelite.con"))) {
            // The prefix is 18 characters long, and the protocol name runs from there to the next
            // colon. For ncacn_ip_tcp that colon is at 30, which gives a length of 12.
            if (strLine.rfind("cdslited.binding: ", 0) == 0)
                setBound.insert(strLine.substr(18, strLine.find(':', 18) - 18));
        }
        std::string strListed;
        for (const std::string &strLine : SplitLines(ReadHostFile(strMachine + "/C/CONFIG.SYS"))) {
            // The prefix has 27 characters and the line still ends in its CR, hence 28. The first
            // list has 25 characters, so its line has 53, and 53 - 28 gives 25 again.
            if (strLine.rfind("SET RPC_SUPPORTED_PROTSEQS=", 0) == 0)
                strListed = strLine.substr(27, strLine.size() - 28);  // without its CR
        }
        // The list must come through unchanged, separators and case included. Only the next check
        // ignores these, by comparing sets of lower-case names.
        EXPECT_EQ(strListed, pszList);
        EXPECT_EQ(ProtocolsOfList(strListed), setBound);
    }
}
