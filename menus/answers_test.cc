// Unattended sessions from an answers file, through the real installer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

// All five protocols: the host name falls back to the adapter's NetBIOS
// name, and the IP address stays unset (the machines have no lan0).
const std::vector<std::string> kAllProtocols = {};
// Settings for the installer's environment. With ncacn_ip_tcp alone NetBIOS is not in use, so an
// unset hostname has no adapter name to fall back on and configure refuses it; the refusal cases
// below depend on that.
const std::vector<std::string> kTcpOnly = {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"};
// The opposite restriction: with only a NetBIOS protocol the checker refuses the cdslited-ip key,
// as kTcpOnly makes it refuse cdslited-netbios.
const std::vector<std::string> kNetBiosOnly = {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram"};
// These twelve hex digits, without the dashes, are the 02004C0A0BFF that Printed() expects for
// hostname and cdslited-netbios. Changing the address here means changing both lines there.
const char *const kAdapter = "adapter = 02-00-4C-0A-0B-FF\n";

const char *const kConfigSys =
    "LIBPATH=.;C:\\VURT\\DLL\r\n"
    "SET PATH=C:\\VURT\\BIN\r\n"
    "SET DPATH=C:\\VURT\r\n"
    "SET LANG=FR_FR\r\n";

// C: the hpfs boot drive with a CONFIG.SYS, D: a fat drive, E: the kit in
// E:\KIT, one or two files per package.
std::string MkAnswersMachine(void) {
    // D: has to stay a fat drive: the refusal of HPFS files is tested with "target = d".
    std::string strMachine = MkTestMachine("C D:fat E", kAdapter);
    WriteHostFile(strMachine + "/C/CONFIG.SYS", kConfigSys);
    mkdir((strMachine + "/E/KIT").c_str(), 0755);
    // Each package holds a file that no other package has, so a test can tell from one path which
    // packages were unpacked. The checker accepts a source directory only when it finds "base" in
    // it.
    const std::vector<std::pair<const char *, std::vector<PackageFile>>> vKit = {
        {"base",
         {{"opt/dcelocal/bin/rpcd", "rpcd\n", 0555},
          {"opt/dcelocal/nls/msg/en_us.asc/dcerpc.cat", "catalog\n", 0444}}},
        {"toolbase", {{"opt/dcelocal/bin/idl", "idl\n", 0555}}},
        {"toolhpfs", {{"opt/dcelocal/include/dce/rpc_binding_types.h", "long\n", 0444}}},
        {"toolfat", {{"opt/dcelocal/include/dce/rpcbndty.h", "short\n", 0444}}},
        {"samphpfs", {{"opt/dcelocal/examples/type_mgr/server_object_db.c", "hpfs\n", 0644}}},
        {"sampfat", {{"opt/dcelocal/examples.fat/type_mgr/srvobjdb.c", "fat\n", 0644}}},
    };
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    for (const auto &pkg : vKit)
        EXPECT_EQ(0, MkHostPackage(strMachine + "/E/KIT/" + pkg.first, pkg.second));
    return strMachine;
}

// A host path outside every machine for an answers file with strText.
std::string MkAnswersFile(const std::string &strText) {
    // The drive-less machine only lends its directory. Keeping the answers file there keeps it out
    // of the tree snapshots that tests take of the machine under test.
    std::string strFile = MkTestMachine("") + "/answers";
    WriteHostFile(strFile, strText);
    return strFile;
}

// Runs the installer with empty standard input, so a session that asked for a key would get none.
// The strOut of the result carries stderr too: the messages about bad lines are expected in it.
InstallerRun RunAnswers(const std::string &strMachine, const std::string &strFile,
                        const std::vector<std::string> &vEnv, bool fPrint = false) {
    std::vector<std::string> vArgs = {"--answers", strFile};
    if (fPrint)
        vArgs.push_back("--print-answers");
    return RunInstaller(strMachine, "", vEnv, nullptr, nullptr, vArgs);
}

// What --print-answers gives on MkAnswersMachine with every protocol, with
// the lines of vChanged (each "key = ..." or "# key =") in place of the
// lines of their keys.
std::string Printed(const std::vector<std::string> &vChanged = {}) {
    // The whole template in its printed order, since tests compare the complete output. A key line
    // behind "# " is one the session would not take from the file: the setting is unset, left to
    // start-up, or already follows from another key.
    std::vector<std::string> vLine = {
        "# Answers for kelvane-install --answers FILE: \"key = value\" lines, \"#\" starts",
        "# a comment. A key left out keeps what start-up found on the machine.",
        "",
        "# Install",
        "# source = .",
        "target = C",
        "runtime = yes",
        "fat-tools = no",
        "hpfs-tools = no",
        "fat-examples = no",
        "hpfs-examples = no",
        "",
        "# Configuration",
        "# cellname =",
        "hostname = 02004C0A0BFF",
        "# cdslited-ip =",
        "cdslited-netbios = 02004C0A0BFF",
        "cache = 4096",
        "adapter = 0",
        "# run-cdslited = no",
        "namespace = no",
        "",
        "# Actions, run in the order given, the first failure ending the session:",
        "# install configure start-rpcd start-cdslited remove unconfigure",
        "# actions =",
    };
    // Gives the key of a line whether or not it is commented out. For "# run-cdslited = no" off is
    // 2 and " =" is found at 14, so the result is the 12 characters "run-cdslited"; "run-cdslited
    // = no" gives the same, and either form can replace the other.
    auto Key = [](const std::string &s) {
        size_t off = s.rfind("# ", 0) == 0 ? 2 : 0;
        return s.substr(off, s.find(" =", off) - off);
    };
    for (const std::string &strChanged : vChanged) {
        bool fFound = false;
        for (std::string &s : vLine) {
            // Blank lines and plain comments have no " =" and are passed over. The first heading
            // does contain one, in "key = value", but its text up to there equals no real key, so
            // it is never replaced.
            if (s.find(" =") != std::string::npos && Key(s) == Key(strChanged)) {
                s = strChanged;
                fFound = true;
            }
        }
        // A key misspelt in a test's table would otherwise leave the template unchanged and blame
        // the installer for the difference.
        EXPECT_TRUE(fFound) << strChanged;
    }
    std::string strOut;
    for (const std::string &s : vLine)
        strOut += s + "\n";
    return strOut;
}

TEST(Answers, EachKeyAloneAndTogether) {
    // One machine serves every case, because --print-answers prints the settings in place of
    // running actions and so leaves nothing behind for the next case.
    std::string strMachine = MkAnswersMachine();
    // vChanged lists only the lines that differ from start-up's template; an empty list means the
    // answers changed nothing. "actions =" with no value still counts as given and is printed
    // without "# ". In the last case the "#" after blanks starts a comment while the one in
    // my#cell belongs to the value, and run-cdslited stays commented out because namespace = yes
    // already implies yes.
    struct {
        const char *pszWhat;
        std::string strAnswers;
        std::vector<std::string> vChanged;
    } aCase[] = {
        {"nothing: start-up's values", "", {}},
        {"comments and blank lines", "# a comment\n\n   \t\n  # indented\n", {}},
        {"source", "source = E:\\KIT\n", {"source = E:\\KIT"}},
        {"target in lower case", "target = d\n", {"target = D"}},
        {"target with its colon", "target = E:\n", {"target = E"}},
        {"runtime", "runtime = no\n", {"runtime = no"}},
        {"fat-tools", "fat-tools = yes\n", {"fat-tools = yes"}},
        {"hpfs-tools, in any case", "hpfs-tools = YES\n", {"hpfs-tools = yes"}},
        {"fat-examples", "fat-examples = yes\n", {"fat-examples = yes"}},
        {"hpfs-examples", "hpfs-examples = Yes\n", {"hpfs-examples = yes"}},
        {"cellname", "cellname = mycell\n", {"cellname = mycell"}},
        {"cellname typed as unset", "cellname = -none-\n", {}},
        {"hostname",
         "hostname = node7.mycell.example.com\n",
         {"hostname = node7.mycell.example.com"}},
        {"cdslited-ip", "cdslited-ip = 192.0.2.7\n", {"cdslited-ip = 192.0.2.7"}},
        {"cdslited-netbios, upper-cased",
         "cdslited-netbios = abcdef012345\n",
         {"cdslited-netbios = ABCDEF012345"}},
        {"cache", "cache = 0\n", {"cache = 0"}},
        {"adapter, no range check", "adapter = 12\n", {"adapter = 12"}},
        {"the largest number", "cache = 4294967295\n", {"cache = 4294967295"}},
        {"run-cdslited", "run-cdslited = yes\n", {"run-cdslited = yes"}},
        {"actions, blanks or commas",
         "actions = install,configure  start-rpcd\n",
         {"actions = install configure start-rpcd"}},
        {"no actions", "actions =\n", {"actions ="}},
        {"together, CR LF lines, a '#' inside a value",
         "source=E:\\KIT\r\ntarget = e   # the kit's drive\r\nruntime = no\r\n"
         "fat-tools = yes\r\nhpfs-tools = yes\r\nfat-examples = yes\r\nhpfs-examples = yes\r\n"
         "cellname = my#cell\r\nhostname = node7\r\ncdslited-ip = 192.0.2.7\r\n"
         "cdslited-netbios = 0123456789ab\r\ncache = 8192\r\nadapter = 1\r\n"
         "run-cdslited = yes\r\nnamespace = yes\r\nactions = remove\r\n",
         {"source = E:\\KIT", "target = E", "runtime = no", "fat-tools = yes", "hpfs-tools = yes",
          "fat-examples = yes", "hpfs-examples = yes", "cellname = my#cell", "hostname = node7",
          "cdslited-ip = 192.0.2.7", "cdslited-netbios = 0123456789AB", "cache = 8192",
          "adapter = 1", "# run-cdslited = yes", "namespace = yes", "actions = remove"}},
    };
    for (const auto &c : aCase) {
        InstallerRun run = RunAnswers(strMachine, MkAnswersFile(c.strAnswers), kAllProtocols, true);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(run.strOut, Printed(c.vChanged)) << c.pszWhat;
    }
}

// A namespace of yes also sets run-cdslited, but an explicit run-cdslited line wins wherever it
// stands, so the answers cannot simply be applied in file order. The printed line is commented out
// when its value is the one that namespace gives by itself, and live when it differs.
TEST(Answers, CouplingsAsTheKeysWouldApplyThem) {
    std::string strMachine = MkAnswersMachine();
    struct {
        const char *pszWhat;
        std::string strAnswers;
        std::vector<std::string> vChanged;
    } aCase[] = {
        {"a namespace turns cdslited on, and the template leaves that to it",
         "namespace = yes\n",
         {"namespace = yes", "# run-cdslited = yes"}},
        {"an explicit run-cdslited wins, after it",
         "namespace = yes\nrun-cdslited = no\n",
         {"namespace = yes", "run-cdslited = no"}},
        {"an explicit run-cdslited wins, before it",
         "run-cdslited = no\nnamespace = yes\n",
         {"namespace = yes", "run-cdslited = no"}},
        {"no namespace leaves cdslited alone",
         "namespace = no\nrun-cdslited = yes\n",
         {"run-cdslited = yes"}},
    };
    for (const auto &c : aCase) {
        InstallerRun run = RunAnswers(strMachine, MkAnswersFile(c.strAnswers), kAllProtocols, true);
        EXPECT_EQ(run.iStatus, 0) << c.pszWhat;
        EXPECT_EQ(run.strOut, Printed(c.vChanged)) << c.pszWhat;
    }

    // The tools flag follows either kind of tools code: with the runtime
    // off, the tools alone pass the install check and bring toolbase.
    struct {
        const char *pszTools;
        bool fIdl, fFatHeader, fHpfsHeader;
    } aTools[] = {
        {"fat-tools = yes\nhpfs-tools = no\n", true, true, false},
        {"fat-tools = no\nhpfs-tools = yes\n", true, false, true},
        {"fat-tools = yes\nhpfs-tools = yes\n", true, true, true},
    };
    for (const auto &t : aTools) {
        // A new machine for each case: files unpacked by the case before would satisfy the
        // HostExists checks.
        std::string strTools = MkAnswersMachine();
        InstallerRun run =
            RunAnswers(strTools,
                       MkAnswersFile(std::string("source = E:\\KIT\nruntime = no\n") + t.pszTools +
                                     "actions = install\n"),
                       kAllProtocols);
        EXPECT_EQ(run.iStatus, 0) << t.pszTools << run.strOut;
        std::string strDce = strTools + "/C/opt/dcelocal/";
        // rpcd comes from the base package alone, so its absence shows that runtime = no was
        // obeyed and that idl arrived through the tools flags.
        EXPECT_FALSE(HostExists(strDce + "bin/rpcd")) << t.pszTools;
        EXPECT_EQ(HostExists(strDce + "bin/idl"), t.fIdl) << t.pszTools;
        // The short-named header may end up in include/dce or in include/dce.fat; the test asks
        // only whether it was installed, not where.
        EXPECT_EQ(HostExists(strDce + "include/dce/rpcbndty.h") ||
                      HostExists(strDce + "include/dce.fat/rpcbndty.h"),
                  t.fFatHeader)
            << t.pszTools;
        EXPECT_EQ(HostExists(strDce + "include/dce/rpc_binding_types.h"), t.fHpfsHeader)
            << t.pszTools;
    }
}

TEST(Answers, BadFileChangesNothing) {
    std::string strMachine = MkAnswersMachine();
    // Gives the remove action something to delete, so that running it would show in the tree
    // comparison.
    WriteHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", "installed before\n");
    // Line 1 would install, configure and remove if the file were taken.
    const std::string kActions = "actions = install configure remove\n";
    struct {
        // A std::string, not a char pointer, because one case has a NUL inside. Its length of 18
        // is given by hand: 11 for "cellname = ", 2 for "my", 1 for the NUL and 4 for "cell"; a
        // plain literal would stop at "my".
        std::string strLine;  // line 2
        std::string strWhy;
        std::vector<std::string> vEnv = kAllProtocols;
    } aCase[] = {
        {"frobnicate = 1", "unknown key \"frobnicate\""},
        {"cellname", "key = value expected"},
        {"= mycell", "key = value expected"},
        {"actions = configure", "actions: given twice (first on line 1)"},
        {"runtime = maybe", "runtime: yes or no is needed"},
        {"namespace =", "namespace: a value is needed"},
        {"target = a", "target: a drive letter from c to z is needed"},
        {"target = B", "target: a drive letter from c to z is needed"},
        {"target = 1", "target: a drive letter from c to z is needed"},
        {"target = cd", "target: a drive letter from c to z is needed"},
        {"target = c:\\", "target: a drive letter from c to z is needed"},
        {"cache = 12abc", "cache: a number from 0 to 4294967295 is needed"},
        {"cache = -1", "cache: a number from 0 to 4294967295 is needed"},
        {"cache = +1", "cache: a number from 0 to 4294967295 is needed"},
        {"cache = 4294967296", "cache: a number from 0 to 4294967295 is needed"},
        {"adapter = 0x1", "adapter: a number from 0 to 4294967295 is needed"},
        {"cellname = my cell", "cellname: one word is needed"},
        {"cellname = \"my cell\"", "cellname: one word is needed"},
        {"cellname = \" my\\\"cell", "cellname: no closing quote"},
        {"cellname = \"my\"cell", "cellname: text after the closing quote"},
        {"cellname = \"my\"#cell", "cellname: text after the closing quote"},
        {"cellname = \"\"", "cellname: a value is needed"},
        {"cellname = \"my\x01\"", "cellname: control character in the value"},
        {"cellname = my\tcell", "cellname: control character in the value"},
        {"hostname = node\x01", "hostname: control character in the value"},
        {"hostname = node\x1b[A", "hostname: control character in the value"},
        {"cellname = cell\x7f", "cellname: control character in the value"},
        {"cellname = my\rcell", "cellname: control character in the value"},
        {std::string("cellname = my\0cell", 18), "NUL character"},
        {"cellname = " + std::string(256, 'c'), "cellname: longer than 255 characters"},
        {"source = E:\\NOKIT", "source: cannot use E:\\NOKIT: no base package there"},
        {"source = E:\\KIT\"", "source: cannot use E:\\KIT\": no base package there"},
        {"source = E:\\KIT\\base", "source: cannot use E:\\KIT\\base: no base package there"},
        {"cdslited-netbios = 0123456789ab", "cdslited-netbios: NetBIOS is not in use", kTcpOnly},
        {"cdslited-ip = 192.0.2.7", "cdslited-ip: the IP protocols are not in use", kNetBiosOnly},
    };
    // Taken once before all the cases and compared once after them, so a change made by any of the
    // runs is caught.
    std::map<std::string, std::string> mapBefore = HostTreeFiles(strMachine);
    for (const auto &c : aCase) {
        std::string strFile = MkAnswersFile(kActions + c.strLine + "\nrun-cdslited = yes\n");
        InstallerRun run = RunAnswers(strMachine, strFile, c.vEnv);
        EXPECT_EQ(run.iStatus, 2) << c.strLine;
        EXPECT_EQ(run.strOut, "kelvane-install: " + strFile + ":2: " + c.strWhy + "\n")
            << c.strLine;
    }
    EXPECT_EQ(HostTreeFiles(strMachine), mapBefore);

    // Every bad line is named, from standard input too; an unknown action,
    // and a key given again after a bad line of it.
    InstallerRun run = RunInstaller(strMachine,
                                    "actions = install frobnicate\n"
                                    "cache = lots\r\n"
                                    "# fine\n"
                                    "target = a\n"
                                    "cache = 1",
                                    kAllProtocols, nullptr, nullptr, {"--answers", "-"});
    EXPECT_EQ(run.iStatus, 2);
    EXPECT_EQ(run.strOut,
              "kelvane-install: (standard input):1: actions: unknown action \"frobnicate\"\n"
              "kelvane-install: (standard input):2: cache: a number from 0 to 4294967295 is "
              "needed\n"
              "kelvane-install: (standard input):4: target: a drive letter from c to z is "
              "needed\n"
              "kelvane-install: (standard input):5: cache: given twice (first on line 2)\n");

    // A file that cannot be read, or one far too large to be answers.
    std::string strDir = MkTestMachine("");
    // A good actions line followed by a comment of 1 << 20 = 1048576 characters: every line is
    // valid, so only the size can be refused.
    std::string strLarge = MkAnswersFile(kActions + std::string(1 << 20, '#'));
    // A missing file, a directory in place of a file, and the large file. The large one has to
    // stay last, because the check after the loop reads the run of the final pass.
    for (const std::string &strFile : {strDir + "/missing", strDir, strLarge}) {
        run = RunAnswers(strMachine, strFile, kAllProtocols);
        EXPECT_EQ(run.iStatus, 2) << strFile;
        // Only the start is compared, with no line number after the name, since the error belongs
        // to the file as a whole and its wording differs between the cases.
        EXPECT_EQ(run.strOut.rfind("kelvane-install: " + strFile + ": ", 0), 0u) << run.strOut;
    }
    EXPECT_EQ(run.strOut, "kelvane-install: " + strLarge + ": too large for an answers file\n");
    EXPECT_EQ(HostTreeFiles(strMachine), mapBefore);
}

// With --answers the menus must not fall back to reading keys, even when the file lists no
// actions. The session then just applies its one answer and ends with status 0 and no output.
TEST(Answers, KeysOnStandardInputAreNotRead) {
    std::string strMachine = MkAnswersMachine();
    WriteHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", "installed before\n");
    std::map<std::string, std::string> mapBefore = HostTreeFiles(strMachine);
    // Keys that would remove C:\opt, then install.
    InstallerRun run = RunInstaller(strMachine, "5cy1\r\x1b", kAllProtocols, nullptr, nullptr,
                                    {"--answers", MkAnswersFile("cellname = mycell\n")});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(HostTreeFiles(strMachine), mapBefore);
}

TEST(Answers, RefusalOrFailureEndsTheSession) {
    // Builds the line that closes a failed session: Failed("configure", "start-rpcd") gives
    // "kelvane-install: configure failed; skipped: start-rpcd". An empty second argument drops the
    // part from the semicolon on, for a failure of the last action.
    auto Failed = [](const char *pszAction, const char *pszSkipped) {
        return std::string("kelvane-install: ") + pszAction + " failed" +
               (*pszSkipped ? std::string("; skipped: ") + pszSkipped : "") + "\n";
    };
    // The first five cases are refused by a check before the action starts; the last two pass the
    // checks and fail while running. All of them end with status 1 and name the actions that were
    // not reached.
    struct {
        const char *pszWhat;
        std::string strAnswers;
        std::vector<std::string> vEnv;
        std::string strExpect;  // the whole output; empty: only the end
        std::string strEnd;
    } aCase[] = {
        {"configure without a cell name", "actions = configure start-rpcd\n", kTcpOnly,
         "\n\n***** Please specify a cellname.\n" + Failed("configure", "start-rpcd"), ""},
        {"configure without a host name", "cellname = mycell\nactions = configure\n", kTcpOnly,
         "\n\n***** Please specify a name for the local machine\n" + Failed("configure", ""), ""},
        {"configure without the cdslited address",
         "cellname = mycell\nhostname = node7\nactions = configure start-cdslited\n", kTcpOnly,
         "\n\n***** Please specify the ip address of the machine running cdslited.exe.\n" +
             Failed("configure", "start-cdslited"),
         ""},
        {"nothing to install", "runtime = no\nactions = install configure\n", kTcpOnly,
         "\n\n***** Please specify something to install.\n" + Failed("install", "configure"), ""},
        {"HPFS tools on a FAT drive",
         "source = E:\\KIT\ntarget = d\nhpfs-tools = yes\nactions = install\n", kTcpOnly,
         "\n\n***** Cannot install HPFS files on drive D:.\n"
         "\n***** Please choose a different drive, or do not specify HPFS files.\n" +
             Failed("install", ""),
         ""},
        {"a run that fails: no such drive",
         "cellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\ntarget = z\n"
         "actions = configure start-rpcd\n",
         kTcpOnly,
         "\nConfiguring Kelvane.\n"
         // The message ends without a line end; the session's output gets one.
         "\n***** Error - Could not create \\opt\\dcelocal\\dce_cf.db.\n" +
             Failed("configure", "start-rpcd"),
         ""},
        {"a daemon that cannot be started", "actions = start-cdslited start-rpcd\n", kTcpOnly, "",
         "\n***** Could not start CDSLITED.\n" + Failed("start-cdslited", "start-rpcd")},
    };
    for (const auto &c : aCase) {
        // Each case gets its own machine and its own snapshot, and the tree must come out equal:
        // neither a refused action nor these two failing runs may leave a file behind.
        std::string strMachine = MkAnswersMachine();
        std::map<std::string, std::string> mapBefore = MachineTreeFiles(strMachine);
        InstallerRun run = RunAnswers(strMachine, MkAnswersFile(c.strAnswers), c.vEnv);
        EXPECT_EQ(run.iStatus, 1) << c.pszWhat;
        if (!c.strExpect.empty()) {
            EXPECT_EQ(run.strOut, c.strExpect) << c.pszWhat;
        } else {
            // Without this check an output shorter than strEnd would make the unsigned subtraction
            // below wrap around, and substr would throw out_of_range instead of showing a test
            // failure.
            ASSERT_GE(run.strOut.size(), c.strEnd.size()) << c.pszWhat;
            EXPECT_EQ(run.strOut.substr(run.strOut.size() - c.strEnd.size()), c.strEnd)
                << c.pszWhat;
        }
        EXPECT_EQ(MachineTreeFiles(strMachine), mapBefore) << c.pszWhat;
    }
}

// One package that cannot be unpacked fails the install action as a whole, but does not keep the
// other packages from being unpacked. The next action is then skipped, as after any failure.
TEST(Answers, FailedUnpackFailsTheInstall) {
    std::string strMachine = MkAnswersMachine();
    // Only toolbase is spoilt. The base package stays good, because a source without it would be
    // rejected as a bad answers file, with status 2, before the install began.
    WriteHostFile(strMachine + "/E/KIT/toolbase", "not a package\n");
    InstallerRun run = RunAnswers(
        strMachine,
        MkAnswersFile("source = E:\\KIT\nfat-tools = yes\ncellname = mycell\nhostname = node7\n"
                      "cdslited-ip = 192.0.2.7\nactions = install configure\n"),
        kTcpOnly);
    EXPECT_EQ(run.iStatus, 1);
    // The other packages are still unpacked; the configuration is skipped.
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/include/dce/rpcbndty.h"));
    // The heading that configure prints when it runs must be absent, which shows that it was
    // skipped and not merely reported so.
    EXPECT_EQ(run.strOut.find("Configuring Kelvane"), std::string::npos) << run.strOut;
    const std::string kEnd = "kelvane-install: install failed; skipped: configure\n";
    ASSERT_GE(run.strOut.size(), kEnd.size());
    EXPECT_EQ(run.strOut.substr(run.strOut.size() - kEnd.size()), kEnd);
}

// An install whose every package unpacked still fails when the move of the
// FAT examples printed an error: the copy, or the removal of examples.fat.
TEST(Answers, ErrorOfTheExamplesMoveFailsTheInstall) {
    // With the runtime off and only the FAT examples chosen, the single package sampfat is
    // unpacked, and it is a good one. What fails the install can then only be the move from
    // examples.fat to examples.
    const std::string kAnswers =
        "source = E:\\KIT\nruntime = no\nfat-examples = yes\nactions = install start-rpcd\n";
    // Where sampfat puts its file before the move. The cleanup case holds this path open, so the
    // file cannot be deleted afterwards.
    const std::string kFatFile = "/C/opt/dcelocal/examples.fat/type_mgr/srvobjdb.c";
    struct {
        const char *pszWhat;
        const char *pszError;  // in the output
    } aCase[] = {
        {"the copy", "\n***** Error - Copying 'examples.fat' to 'examples' failed (status "},
        {"the cleanup", "Unable to delete C:\\opt\\dcelocal\\examples.fat\\type_mgr\\srvobjdb.c."},
    };
    for (const auto &c : aCase) {
        std::string strMachine = MkAnswersMachine();
        // A pid of 0 means that no process holds a file; only the cleanup case sets it, and only
        // then is there something to release below.
        int fdRelease = -1;
        pid_t pid = 0;
        // Compares pointers, not text. This works because c refers to the array's own elements, so
        // the first case holds the very pointer that aCase[0] has.
        if (c.pszWhat == aCase[0].pszWhat) {
            // A file where the examples directory goes: nothing can be copied in.
            WriteHostFile(strMachine + "/C/opt/dcelocal/examples", "in the way\n");
        } else {
            // An earlier examples.fat whose file another program holds.
            WriteHostFile(strMachine + kFatFile, "old\n");
            pid = LockHostFile(strMachine + kFatFile, &fdRelease);
            ASSERT_GT(pid, 0);
        }
        InstallerRun run = RunAnswers(strMachine, MkAnswersFile(kAnswers), kTcpOnly);
        // The holder is released before the checks, since a failed ASSERT leaves the test at once
        // and would leave that process waiting.
        if (pid > 0)
            UnlockHostFile(pid, fdRelease);
        EXPECT_EQ(run.iStatus, 1) << c.pszWhat << "\n" << run.strOut;
        EXPECT_NE(run.strOut.find(c.pszError), std::string::npos) << run.strOut;
        const std::string kEnd = "kelvane-install: install failed; skipped: start-rpcd\n";
        ASSERT_GE(run.strOut.size(), kEnd.size());
        EXPECT_EQ(run.strOut.substr(run.strOut.size() - kEnd.size()), kEnd);
    }
}

// A value is read back as it was printed: one that would read as a comment
// or a quote is printed in quotes; blanks around a value are never part of
// it; a byte-order mark before the first key is no part of it.
TEST(Answers, ValuesRoundTrip) {
    std::string strMachine = MkAnswersMachine();
    // A "#" or a quote at the start of a value makes the printer add quotes; further in, as in a#b
    // or x", it does not. Inside quotes a doubled backslash reads as one and "\c" keeps its
    // backslash, so "#a\\b\c" means #a\b\c and is printed with both backslashes doubled. The
    // byte-order mark is a literal of its own because the c of cellname would otherwise continue
    // the hex escape \xBF.
    struct {
        std::string strGiven;    // the cellname line as written
        std::string strPrinted;  // as --print-answers writes it back
    } aCase[] = {
        {"cellname = mycell", "cellname = mycell"},
        {"cellname =   mycell   ", "cellname = mycell"},
        {"cellname = \"  mycell \"  # quoted, with a comment", "cellname = mycell"},
        {"cellname = \"#x\"", "cellname = \"#x\""},
        {"cellname =#x", "cellname = \"#x\""},
        {"cellname = a#b", "cellname = a#b"},
        {"cellname = \"\\\"x\"", "cellname = \"\\\"x\""},
        {"cellname = x\"", "cellname = x\""},
        {"cellname = \"#a\\\\b\\c\"", "cellname = \"#a\\\\b\\\\c\""},
        {"cellname = E:\\x\\", "cellname = E:\\x\\"},
        {"\xEF\xBB\xBF"
         "cellname = bom",
         "cellname = bom"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.strGiven);
        InstallerRun run = RunAnswers(strMachine, MkAnswersFile(c.strGiven + "\n"), {}, true);
        EXPECT_EQ(run.iStatus, 0) << run.strOut;
        EXPECT_EQ(run.strOut, Printed({c.strPrinted}));
        // What was printed reads back as the same settings.
        InstallerRun runBack = RunAnswers(strMachine, MkAnswersFile(run.strOut), {}, true);
        EXPECT_EQ(runBack.iStatus, 0) << runBack.strOut;
        // The first output is itself used as an answers file, so equality here proves that quoting
        // and reading undo each other for the whole template, not just for the cellname line.
        EXPECT_EQ(runBack.strOut, run.strOut);
    }
    // The value reaches the cell file as it was meant.
    InstallerRun run =
        RunAnswers(strMachine,
                   MkAnswersFile("source = E:\\KIT\ncellname = \"#x\"\nhostname = node7\n"
                                 "cdslited-ip = 192.0.2.7\nactions = install configure\n"),
                   kTcpOnly);
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    // The quotes belong to the answers file only and must not reach the cell file. Configure adds
    // the "/.../" and "hosts/" prefixes and ends its lines with CR LF.
    EXPECT_EQ(ReadHostFile(strMachine + "/C/opt/dcelocal/dce_cf.db"),
              "cellname /.../#x\r\nhostname hosts/node7\r\n");
}

// The menus ask before they remove; in an unattended session the action in the file is the
// consent, and the target answer decides which drive loses its \opt.
TEST(Answers, RemoveTakesTheTargetDriveWithoutAQuestion) {
    std::string strMachine = MkAnswersMachine();
    // Both drives get a tree, so that removing from the wrong one, or from both, is noticed.
    WriteHostFile(strMachine + "/D/opt/dcelocal/bin/rpcd", "daemon\n");
    WriteHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", "daemon\n");
    InstallerRun run =
        RunAnswers(strMachine, MkAnswersFile("target = d\nactions = remove\n"), kTcpOnly);
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_EQ(run.strOut.find("ARE YOU SURE"), std::string::npos) << run.strOut;
    EXPECT_FALSE(HostExists(strMachine + "/D/opt"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));

    // Nothing to remove is no failure; a file in use that stays is one.
    run = RunAnswers(strMachine, MkAnswersFile("target = d\nactions = remove\n"), kTcpOnly);
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    int fdRelease = -1;
    // This run names no target, so it works on start-up's drive C:, where rpcd is still there from
    // the first part.
    pid_t pid = LockHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", &fdRelease);
    ASSERT_GT(pid, 0);
    run = RunAnswers(strMachine, MkAnswersFile("actions = remove start-rpcd\n"), kTcpOnly);
    UnlockHostFile(pid, fdRelease);
    EXPECT_EQ(run.iStatus, 1) << run.strOut;
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));
    const std::string kEnd = "kelvane-install: remove failed; skipped: start-rpcd\n";
    ASSERT_GE(run.strOut.size(), kEnd.size());
    EXPECT_EQ(run.strOut.substr(run.strOut.size() - kEnd.size()), kEnd);
}

// Action operands replace the file's actions line; without a file every
// value is start-up's.
TEST(Answers, ActionsAsOperands) {
    const std::string kConfigured =
        "cellname = mycell\nhostname = node7\ncdslited-ip = 192.0.2.7\n";
    // The outcome columns tell the cases apart. Without a file the target comes from DCELOCAL, so
    // only D:\opt goes. In the second case a surviving C:\opt shows that the file's remove was
    // dropped. In the third, configure runs first and remove then takes its dce_cf.db away with
    // C:\opt. In the last, configure has no cell name and is refused, so remove never runs.
    struct {
        const char *pszWhat;
        const char *pszAnswers;  // null: no --answers
        std::vector<std::string> vOperands;
        std::vector<std::string> vEnv;
        int iStatus;
        bool fCOpt, fDOpt, fConfigured;  // C:\opt, D:\opt and dce_cf.db after it
    } aCase[] = {
        {"start-up's target",
         nullptr,
         {"remove"},
         {"DCELOCAL=d:\\opt\\dcelocal"},
         0,
         true,
         false,
         false},
        {"in place of the file's line",
         "actions = remove\n",
         {"configure"},
         {},
         0,
         true,
         true,
         true},
        {"in any case, in their order", "", {"CONFIGURE", "Remove"}, {}, 0, false, true, false},
        {"start-up's values refused", nullptr, {"configure", "remove"}, {}, 1, true, true, false},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszWhat);
        std::string strMachine = MkAnswersMachine();
        WriteHostFile(strMachine + "/C/opt/dcelocal/bin/rpcd", "daemon\n");
        // No install runs before configure here, so the etc directory, where the full session
        // below leaves files such as dcelite.con, is made by hand.
        mkdir((strMachine + "/C/opt/dcelocal/etc").c_str(), 0755);
        WriteHostFile(strMachine + "/D/opt/dcelocal/bin/rpcd", "daemon\n");
        std::vector<std::string> vArgs;
        if (c.pszAnswers)
            vArgs = {"--answers", MkAnswersFile(kConfigured + c.pszAnswers)};
        vArgs.insert(vArgs.end(), c.vOperands.begin(), c.vOperands.end());
        std::vector<std::string> vEnv = kTcpOnly;
        vEnv.insert(vEnv.end(), c.vEnv.begin(), c.vEnv.end());
        InstallerRun run = RunInstaller(strMachine, "", vEnv, nullptr, nullptr, vArgs);
        EXPECT_EQ(run.iStatus, c.iStatus) << run.strOut;
        EXPECT_EQ(HostExists(strMachine + "/C/opt"), c.fCOpt) << run.strOut;
        EXPECT_EQ(HostExists(strMachine + "/D/opt"), c.fDOpt) << run.strOut;
        EXPECT_EQ(HostExists(strMachine + "/C/opt/dcelocal/dce_cf.db"), c.fConfigured);
    }

    // The printed answers list the operands as the file's line.
    InstallerRun run = RunInstaller(MkAnswersMachine(), "", {}, nullptr, nullptr,
                                    {"--print-answers", "start-rpcd", "REMOVE"});
    EXPECT_EQ(run.iStatus, 0);
    // Operands are accepted in any case but printed in lower case, in the order given, and the
    // actions line loses its "# " because the operands count as an answer.
    EXPECT_EQ(run.strOut, Printed({"actions = start-rpcd remove"}));
}

// The install and configuration that the keys below make.
const char *const kFullAnswers =
    "source = E:\\KIT\n"
    "fat-tools = yes\n"
    "fat-examples = yes\n"
    "cellname = mycell\n"
    "hostname = node7\n"
    "cdslited-ip = 192.0.2.7\n"
    "cache = 8192\n"
    "adapter = 2\n"
    "namespace = yes\n"
    "actions = install configure\n";
const char *const kFullKeys =
    "1"
    "1E:\\KIT\n"
    "46\r"
    "2"
    "1mycell\n"
    "2node7\n"
    "3192.0.2.7\n"
    "68192\n"
    "72\n"
    "9\r"
    "\x1b";

// Two machines built alike, one driven by keys and one by answers, must end with the same files.
// This ties the unattended path to the interactive one without listing every expected file's
// content.
TEST(Answers, FullSessionMakesTheFilesOfTheSameKeys) {
    std::string strKeys = MkAnswersMachine(), strAnswers = MkAnswersMachine();
    InstallerRun runKeys = RunInstaller(strKeys, kFullKeys, kTcpOnly);
    EXPECT_EQ(runKeys.iStatus, 0);
    InstallerRun run = RunAnswers(strAnswers, MkAnswersFile(kFullAnswers), kTcpOnly);
    EXPECT_EQ(run.iStatus, 0) << run.strOut;
    EXPECT_NE(run.strOut.find("\nKelvane setup has been completed.\n"), std::string::npos)
        << run.strOut;
    std::map<std::string, std::string> mapKeys = MachineTreeFiles(strKeys);
    // Checks that the keys really installed and configured something; two sessions that both did
    // nothing would also compare equal.
    for (const char *psz :
         {"C/opt/dcelocal/dce_cf.db", "C/opt/dcelocal/etc/dcelite.con",
          "C/opt/dcelocal/etc/nb_adap.dat", "C/opt/dcelocal/bin/idl",
          "C/opt/dcelocal/examples/type_mgr/srvobjdb.c",
          "C/opt/dcelocal/var/dir/cds/lite/cdslited.dat", "C/opt/dcelocal/etc/config.bak"})
        EXPECT_EQ(mapKeys.count(psz), 1u) << psz;
    EXPECT_EQ(MachineTreeFiles(strAnswers), mapKeys);
}

TEST(Answers, PrintedAnswersFedBackChangeNothing) {
    std::string strMachine = MkSampleMachine();
    // An empty name means the sample machine could not be made; going on would write to paths at
    // the root of the host.
    ASSERT_NE(strMachine, "");
    // No host interface: nothing depends on this host's name or address.
    WriteHostFile(strMachine + "/machine.conf",
                  ReadHostFile(strMachine + "/machine.conf") + "lan0 = none\n");
    // Start-up derives the source from the directory the program was started in, so running it as
    // E:\KIT\INSTALL makes the template print a live source line.
    std::string strArgv0 = strMachine + "/E/KIT/INSTALL";

    InstallerRun run =
        RunInstaller(strMachine, "", {}, strArgv0.c_str(), nullptr, {"--print-answers"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_NE(run.strOut.find("\nsource = E:\\KIT\n"), std::string::npos) << run.strOut;
    // Kept apart because run is overwritten by the two sessions that follow, and the last of them
    // must print this same text again.
    std::string strPrinted = run.strOut;
    std::string strFile = MkAnswersFile(strPrinted);
    std::map<std::string, std::string> mapBefore = HostTreeFiles(strMachine);

    run = RunInstaller(strMachine, "", {}, strArgv0.c_str(), nullptr, {"--answers", strFile});
    EXPECT_EQ(run.iStatus, 0);
    // The printed template has its actions line commented out, so taking it as answers runs
    // nothing and prints nothing.
    EXPECT_EQ(run.strOut, "");
    run = RunInstaller(strMachine, "", {}, strArgv0.c_str(), nullptr,
                       {"--answers", strFile, "--print-answers"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut, strPrinted);
    EXPECT_EQ(HostTreeFiles(strMachine), mapBefore);
}

// Sessions that overlap in time must not disturb one another through anything shared on the host.
// Each works on its own machine, all read one answers file, and each tree must equal the one that
// a lone session makes.
TEST(Answers, TwentyMachinesSideBySide) {
    const int kMachines = 20;
    std::string strFile = MkAnswersFile(kFullAnswers);
    std::string strSingle = MkAnswersMachine();
    InstallerRun run = RunAnswers(strSingle, strFile, kTcpOnly);
    ASSERT_EQ(run.iStatus, 0) << run.strOut;
    std::map<std::string, std::string> mapSingle = MachineTreeFiles(strSingle);

    // All started before the first is waited for, as xargs -P would.
    std::string strLogs = MkTestMachine("");
    std::vector<std::string> vMachine;
    std::vector<pid_t> vPid;
    for (int i = 0; i < kMachines; i++)
        vMachine.push_back(MkAnswersMachine());
    // The machines were all built in the loop before, so the sessions start close together and
    // really overlap. Each writes to a log of its own, which is shown if it fails.
    for (int i = 0; i < kMachines; i++) {
        std::string strLog = strLogs + "/" + std::to_string(i) + ".log";
        pid_t pid = fork();
        // The child leaves by _exit, not exit, when it cannot go on: exit would run the test
        // program's own handlers and flush its copied buffers a second time. Both 126 and 127
        // count as failures in the parent.
        if (pid == 0) {
            int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int fdNull = open("/dev/null", O_RDONLY);
            if (fd < 0 || fdNull < 0)
                _exit(126);
            dup2(fdNull, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            // The whole environment of the child, so nothing set for the test run leaks in. The
            // third slot is filled once strEnv exists, and the null after it ends the list; strEnv
            // has to stay alive until execle.
            const char *apszEnv[] = {"PATH=/usr/bin:/bin", "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp",
                                     nullptr, nullptr};
            std::string strEnv = "VYR_MACHINE=" + vMachine[i];
            apszEnv[2] = strEnv.c_str();
            execle(InstallerPath(), InstallerPath(), "--answers", strFile.c_str(), (char *)nullptr,
                   apszEnv);
            _exit(127);
        }
        vPid.push_back(pid);
    }
    for (int i = 0; i < kMachines; i++) {
        // Starts at -1 so that a waitpid that fails and stores nothing is not mistaken for a clean
        // exit: on Linux WIFEXITED is false for that value.
        int iStatus = -1;
        waitpid(vPid[i], &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
            << i << ": " << ReadHostFile(strLogs + "/" + std::to_string(i) + ".log");
        // Equality with the lone session also means that no machine's own host path may be written
        // into its files.
        EXPECT_EQ(MachineTreeFiles(vMachine[i]), mapSingle) << i;
    }
}

}  // namespace
