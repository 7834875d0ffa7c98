// The install run through the install menu of the installer, on test
// machines with small kits.
#include "install/install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/harness.h"

namespace {

struct Member {
    const char *pszName;
    int iMode;
};

struct Package {
    const char *pszName;
    std::vector<Member> vMembers;
};

// Every package of the kit. Read-only members show why the attributes are
// cleared before a second install unpacks over the first.
const std::vector<Package> kKit = {
    {"base",
     {{"opt/dcelocal/bin/rpcd", 0555},
      {"opt/dcelocal/nls/msg/en_us.asc/dcerpc.cat", 0444},
      {"opt/dcelocal/etc/zoneinfo/GMT", 0644}}},
    {"toolbase", {{"opt/dcelocal/bin/idl", 0555}, {"opt/dcelocal/include/dce/rpc.h", 0444}}},
    {"toolhpfs", {{"opt/dcelocal/include/dce/rpc_binding_types.h", 0444}}},
    {"toolfat", {{"opt/dcelocal/include/dce/rpcbndty.h", 0444}}},
    {"samphpfs",
     {{"opt/dcelocal/examples/type_mgr/server_object_db.c", 0644},
      {"opt/dcelocal/examples/pubs/greet/greet_cds/greet_cds_server.c", 0644}}},
    {"sampfat",
     {{"opt/dcelocal/examples.fat/type_mgr/srvobjdb.c", 0644},
      {"opt/dcelocal/examples.fat/pubs/greet/greetcds/greecdss.c", 0444},
      {"opt/dcelocal/examples.fat/common.fat/vyr/makefile.vyr", 0644}}},
};

// The content of a member in one version of the kit.
std::string MemberData(const char *pszName, const std::string &strVersion) {
    return std::string(pszName) + " " + strVersion + "\n";
}

void MkPackage(const std::string &strPath, const Package &pkg, const std::string &strVersion) {
    std::vector<PackageFile> vFiles;
    for (const Member &m : pkg.vMembers)
        vFiles.push_back({m.pszName, MemberData(m.pszName, strVersion), m.iMode});
    ASSERT_EQ(0, MkHostPackage(strPath, vFiles)) << strPath;
}

// Writes every package into strDir (a host directory).
void MkKit(const std::string &strDir, const std::string &strVersion = "v1") {
    mkdir(strDir.c_str(), 0755);
    for (const Package &pkg : kKit)
        MkPackage(strDir + "/" + pkg.pszName, pkg, strVersion);
}

const Package &FindPackage(const char *pszName) {
    for (const Package &pkg : kKit)
        if (strcmp(pkg.pszName, pszName) == 0)
            return pkg;
    abort();
}

// Host path of a member unpacked at its own path on drive strDrive.
std::string HostMember(const std::string &strMachine, const char *pszDrive, const char *pszName) {
    return strMachine + "/" + pszDrive + "/" + pszName;
}

// What the install run printed: from the end of the last install menu
// screen to the next main menu screen.
std::string RunOutput(const std::string &strOut) {
    const std::string strMenuEnd = "<Esc> to return to Main menu.\n";
    size_t iStart = strOut.rfind(strMenuEnd);
    if (iStart == std::string::npos)
        return "";
    iStart += strMenuEnd.size();
    size_t iEnd = strOut.find("\n\n\nKelvane Install/Config Options:", iStart);
    return strOut.substr(iStart, iEnd == std::string::npos ? std::string::npos : iEnd - iStart);
}

// The bracketed lines of a run, in order.
std::vector<std::string> DirLines(const std::string &strRun) {
    std::vector<std::string> v;
    for (const std::string &s : SplitLines(strRun))
        if (!s.empty() && s[0] == '[')
            v.push_back(s);
    return v;
}

// The lines of a run that are neither bracketed nor UNPACK's file lines.
std::vector<std::string> MessageLines(const std::string &strRun) {
    std::vector<std::string> v;
    for (const std::string &s : SplitLines(strRun))
        if (!s.empty() && s[0] != '[' && s.find(":\\opt\\") == std::string::npos)
            v.push_back(s);
    return v;
}

// The fixed directory lists, for drive C:.
const std::vector<std::string> kDirBase = {"[C:\\opt]", "[C:\\opt\\dcelocal]"};
const std::vector<std::string> kDirCommon = {
    "[C:\\opt\\dcelocal\\bin]", "[C:\\opt\\dcelocal\\lib]", "[C:\\opt\\dcelocal\\nls]",
    "[C:\\opt\\dcelocal\\nls\\msg]", "[C:\\opt\\dcelocal\\nls\\msg\\en_us.asc]"};
const std::vector<std::string> kDirRuntime = {
    "[C:\\opt\\dcelocal\\etc]",
    "[C:\\opt\\dcelocal\\etc\\zoneinfo]",
    "[C:\\opt\\dcelocal\\var]",
    "[C:\\opt\\dcelocal\\var\\rpc]",
    "[C:\\opt\\dcelocal\\var\\dir]",
    "[C:\\opt\\dcelocal\\var\\dir\\cds]",
    "[C:\\opt\\dcelocal\\var\\dir\\cds\\adm]",
    "[C:\\opt\\dcelocal\\var\\dir\\cds\\lite]",
    "[C:\\opt\\dcelocal\\var\\dir\\adm]",
    "[C:\\opt\\dcelocal\\var\\adm]",
    "[C:\\opt\\dcelocal\\var\\adm\\dir]",
    "[C:\\opt\\dcelocal\\var\\adm\\dir\\cds]",
};
const std::vector<std::string> kDirInclude = {"[C:\\opt\\dcelocal\\include]",
                                              "[C:\\opt\\dcelocal\\include\\dce]"};
const std::vector<std::string> kDirIncludeFat = {"[C:\\opt\\dcelocal\\include\\dce.fat]"};
const std::vector<std::string> kDirHPFSEx = {
    "[C:\\opt\\dcelocal\\examples]",
    "[C:\\opt\\dcelocal\\examples\\type_mgr]",
    "[C:\\opt\\dcelocal\\examples\\bank]",
    "[C:\\opt\\dcelocal\\examples\\bank\\pm]",
    "[C:\\opt\\dcelocal\\examples\\common]",
    "[C:\\opt\\dcelocal\\examples\\common\\vyr]",
    "[C:\\opt\\dcelocal\\examples\\timop]",
    "[C:\\opt\\dcelocal\\examples\\pubs]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\binop]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\dts]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\prime]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\strtree]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\greet]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\greet\\greet_ep]",
    "[C:\\opt\\dcelocal\\examples\\pubs\\greet\\greet_cds]",
};
const std::vector<std::string> kDirFATEx = {
    "[C:\\opt\\dcelocal\\examples.fat]",
    "[C:\\opt\\dcelocal\\examples.fat\\type_mgr]",
    "[C:\\opt\\dcelocal\\examples.fat\\bank]",
    "[C:\\opt\\dcelocal\\examples.fat\\bank\\pm]",
    "[C:\\opt\\dcelocal\\examples.fat\\common.fat]",
    "[C:\\opt\\dcelocal\\examples.fat\\common.fat\\vyr]",
    "[C:\\opt\\dcelocal\\examples.fat\\timop]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\binop]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\dts]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\prime]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\strtree]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\greet]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\greet\\greet_ep]",
    "[C:\\opt\\dcelocal\\examples.fat\\pubs\\greet\\greetcds]",
};

std::vector<std::string> Join(std::initializer_list<const std::vector<std::string> *> il) {
    std::vector<std::string> v;
    for (const std::vector<std::string> *p : il)
        v.insert(v.end(), p->begin(), p->end());
    return v;
}

// The UNPACK lines of one package expanded at its own paths on drive C:.
std::string UnpackLines(const char *pszPackage) {
    std::string s;
    for (const Member &m : FindPackage(pszPackage).vMembers) {
        std::string strPath = std::string("C:\\") + m.pszName;
        for (char &ch : strPath)
            if (ch == '/')
                ch = '\\';
        s += strPath + "\n";
    }
    return s;
}

// Host path of toolfat's header unpacked into include\dce.fat. Its members
// carry their drive paths (opt/dcelocal/include/dce/...), right for the
// drive form; the directory form puts the files in the directory by name.
std::string FatDirHeader(const std::string &strMachine) {
    return strMachine + "/C/opt/dcelocal/include/dce.fat/rpcbndty.h";
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        strMachine = MkTestMachine("C D:fat E");
        MkKit(strMachine + "/E/KIT");
        strArgv0 = strMachine + "/E/KIT/INSTALL";
    }
    // Opens the install menu, presses the keys, then Enter, then Esc.
    InstallerRun Install(const std::string &strKeys) {
        return RunInstaller(strMachine, "1" + strKeys + "\r\x1b", {}, strArgv0.c_str());
    }
    std::string Host(const char *pszRel) {
        return strMachine + "/" + pszRel;
    }
    std::string strMachine, strArgv0;
};

// The default choice, runtime only: its directories, then the runtime
// banner and the files of base at their own paths; nothing else.
TEST_F(InstallTest, DefaultInstallsTheRuntime) {
    InstallerRun run = Install("");
    std::string strWant;
    for (const std::string &s : Join({&kDirBase, &kDirCommon, &kDirRuntime}))
        strWant += s + "\n";
    strWant += "\nKelvane Runtime Code...\n" + UnpackLines("base");
    EXPECT_EQ(strWant, RunOutput(run.strOut)) << run.strOut;
    for (const Member &m : FindPackage("base").vMembers)
        EXPECT_EQ(MemberData(m.pszName, "v1"),
                  ReadHostFile(HostMember(strMachine, "C", m.pszName)));
    EXPECT_TRUE(HostExists(Host("C/opt/dcelocal/var/dir/cds/lite")));
    EXPECT_FALSE(HostExists(Host("C/opt/dcelocal/include")));
    EXPECT_FALSE(HostExists(Host("C/opt/dcelocal/examples")));
}

// The tool choices (runtime off): which include directories are made, and
// where the FAT tools go.
TEST_F(InstallTest, ToolChoices) {
    struct Case {
        const char *pszName;
        const char *pszKeys;
        std::vector<std::string> vDirs;
        std::vector<const char *> vPackages;  // in the order unpacked
        const char *pszFatHeader;             // toolfat's header below the drive, or null
    } aCase[] = {
        {"FAT tools only",
         "34",
         Join({&kDirBase, &kDirCommon, &kDirInclude}),
         {"toolbase", "toolfat"},
         "C/opt/dcelocal/include/dce/rpcbndty.h"},
        {"HPFS tools only",
         "35",
         Join({&kDirBase, &kDirCommon, &kDirInclude}),
         {"toolbase", "toolhpfs"},
         nullptr},
        {"both tools",
         "345",
         Join({&kDirBase, &kDirCommon, &kDirInclude, &kDirIncludeFat}),
         {"toolbase", "toolhpfs", "toolfat"},
         "C/opt/dcelocal/include/dce.fat/rpcbndty.h"},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(Host("C/opt"));
        InstallerRun run = Install(c.pszKeys);
        std::string strRun = RunOutput(run.strOut);
        EXPECT_EQ(c.vDirs, DirLines(strRun)) << run.strOut;
        EXPECT_EQ(std::vector<std::string>{"Kelvane Tools Code..."}, MessageLines(strRun));
        for (const char *pszPackage : c.vPackages) {
            if (strcmp(pszPackage, "toolfat") == 0)
                continue;
            EXPECT_NE(std::string::npos, strRun.find(UnpackLines(pszPackage))) << strRun;
            for (const Member &m : FindPackage(pszPackage).vMembers)
                EXPECT_TRUE(HostExists(HostMember(strMachine, "C", m.pszName))) << m.pszName;
        }
        if (c.pszFatHeader) {
            EXPECT_EQ(MemberData("opt/dcelocal/include/dce/rpcbndty.h", "v1"),
                      ReadHostFile(Host(c.pszFatHeader)));
            std::string strLine = std::string("C:") + (c.pszFatHeader + 1) + "\n";
            for (char &ch : strLine)
                if (ch == '/')
                    ch = '\\';
            EXPECT_NE(std::string::npos, strRun.find(strLine)) << strRun;
        }
        if (!c.pszFatHeader || strstr(c.pszFatHeader, "dce.fat")) {
            EXPECT_FALSE(HostExists(Host("C/opt/dcelocal/include/dce/rpcbndty.h")));
        }
        bool fBoth = c.vPackages.size() == 3;
        EXPECT_EQ(fBoth, HostExists(Host("C/opt/dcelocal/include/dce.fat")));
        // The tools leave the runtime's own tree alone.
        EXPECT_FALSE(HostExists(Host("C/opt/dcelocal/etc")));
        EXPECT_FALSE(HostExists(Host("C/opt/dcelocal/nls/msg/en_us.asc/dcerpc.cat")));
    }
}

// FAT examples alone move into examples, unless long-name examples are on
// the drive already; with both sets each stays where it was unpacked.
TEST_F(InstallTest, ExampleChoices) {
    const std::string strMove = "Moving 'examples.fat' directory to 'examples'...";
    const std::string strStay =
        "HPFS examples already installed, 'examples.fat' directory will remain.";
    struct Case {
        const char *pszName;
        const char *pszKeys;
        bool fProbeFileFirst;
        std::vector<std::string> vMessages;
        bool fFatMoved;  // examples.fat gone, its files in examples
    } aCase[] = {
        {"FAT examples, fresh drive", "36", false, {"Kelvane Example Code...", strMove}, true},
        {"FAT examples over long-name ones",
         "36",
         true,
         {"Kelvane Example Code...", strStay},
         false},
        {"both example sets", "367", false, {"Kelvane Example Code..."}, false},
    };
    for (const Case &c : aCase) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(Host("C/opt"));
        const char *pszProbe = "C/opt/dcelocal/examples/type_mgr/server_object_db.c";
        if (c.fProbeFileFirst)
            WriteHostFile(Host(pszProbe), "earlier install\n");
        InstallerRun run = Install(c.pszKeys);
        std::string strRun = RunOutput(run.strOut);
        EXPECT_EQ(Join({&kDirBase, &kDirHPFSEx, &kDirFATEx}), DirLines(strRun)) << run.strOut;
        EXPECT_EQ(c.vMessages, MessageLines(strRun)) << strRun;
        bool fHPFS = std::string(c.pszKeys).find('7') != std::string::npos;
        if (fHPFS) {
            size_t iHPFS = strRun.find(UnpackLines("samphpfs"));
            size_t iFAT = strRun.find(UnpackLines("sampfat"));
            EXPECT_NE(std::string::npos, iHPFS);
            EXPECT_LT(iHPFS, iFAT);
            EXPECT_NE(std::string::npos, iFAT);
        }
        EXPECT_EQ(!c.fFatMoved, HostExists(Host("C/opt/dcelocal/examples.fat")));
        for (const char *psz : {"type_mgr/srvobjdb.c", "pubs/greet/greetcds/greecdss.c",
                                "common.fat/vyr/makefile.vyr"}) {
            std::string strMember = std::string("opt/dcelocal/examples.fat/") + psz;
            std::string strMoved = std::string("C/opt/dcelocal/examples/") + psz;
            if (c.fFatMoved) {
                EXPECT_EQ(MemberData(strMember.c_str(), "v1"),
                          ReadHostFile(Host(strMoved.c_str())));
            } else {
                EXPECT_FALSE(HostExists(Host(strMoved.c_str()))) << strMoved;
            }
        }
        if (c.fProbeFileFirst) {
            EXPECT_EQ("earlier install\n", ReadHostFile(Host(pszProbe)));
        }
    }
}

// A copy that fails leaves examples.fat whole and says so.
TEST_F(InstallTest, FailedMoveKeepsTheFATExamples) {
    // A file where the copy needs a directory.
    WriteHostFile(Host("C/opt/dcelocal/examples/common.fat"), "in the way\n");
    InstallerRun run = Install("36");
    std::string strRun = RunOutput(run.strOut);
    std::vector<std::string> vMessages = MessageLines(strRun);
    ASSERT_EQ(3u, vMessages.size()) << strRun;
    EXPECT_EQ("Moving 'examples.fat' directory to 'examples'...", vMessages[1]);
    EXPECT_EQ(0u, vMessages[2].rfind("***** Error - ", 0)) << vMessages[2];
    for (const Member &m : FindPackage("sampfat").vMembers)
        EXPECT_EQ(MemberData(m.pszName, "v1"),
                  ReadHostFile(HostMember(strMachine, "C", m.pszName)));
}

// HPFS choices on a FAT drive: the probe fails, both messages, nothing is
// installed and the install menu comes back.
TEST_F(InstallTest, HPFSChoicesOnAFATDriveInstallNothing) {
    for (const char *pszKeys : {"2d35", "2d37"}) {
        SCOPED_TRACE(pszKeys);
        InstallerRun run = RunInstaller(strMachine, std::string("1") + pszKeys + "\r\x1b\x1b", {},
                                        strArgv0.c_str());
        const std::string strWant =
            "\n\n***** Cannot install HPFS files on drive D:.\n"
            "\n***** Please choose a different drive, or do not specify HPFS files.\n"
            "\n\n\nKelvane Install Options:\n";
        EXPECT_NE(std::string::npos, run.strOut.find(strWant)) << run.strOut;
        EXPECT_EQ(std::string::npos, run.strOut.find("[D:\\opt]"));
        EXPECT_FALSE(HostExists(Host("D/opt")));
        EXPECT_FALSE(HostExists(Host("D/dce_hpfs$")));
    }
}

// FAT choices go onto a FAT drive without a probe; the long example names
// that the drive refuses are listed all the same.
TEST_F(InstallTest, FATChoicesOnAFATDrive) {
    InstallerRun run = Install("2d46");
    std::string strRun = RunOutput(run.strOut);
    std::vector<std::string> vDirs = DirLines(strRun);
    EXPECT_NE(vDirs.end(), std::find(vDirs.begin(), vDirs.end(),
                                     "[D:\\opt\\dcelocal\\examples\\pubs\\greet\\greet_cds]"));
    EXPECT_TRUE(HostExists(Host("D/opt/dcelocal/bin/rpcd")));
    EXPECT_TRUE(HostExists(Host("D/opt/dcelocal/include/dce/rpcbndty.h")));
    EXPECT_TRUE(HostExists(Host("D/opt/dcelocal/examples/pubs/greet/greetcds/greecdss.c")));
    EXPECT_FALSE(HostExists(Host("D/opt/dcelocal/examples.fat")));
}

// A second install over the first, read-only files and all: every
// directory is listed again and every file takes the new content.
TEST_F(InstallTest, InstallingTwiceReplacesReadOnlyFiles) {
    InstallerRun run1 = Install("45");
    MkKit(Host("E/KIT"), "v2");
    InstallerRun run2 = Install("45");
    std::string strRun1 = RunOutput(run1.strOut), strRun2 = RunOutput(run2.strOut);
    EXPECT_EQ(DirLines(strRun1), DirLines(strRun2));
    EXPECT_EQ(std::string::npos, strRun2.find("rror")) << strRun2;
    for (const char *pszPackage : {"base", "toolbase", "toolhpfs"})
        for (const Member &m : FindPackage(pszPackage).vMembers)
            EXPECT_EQ(MemberData(m.pszName, "v2"),
                      ReadHostFile(HostMember(strMachine, "C", m.pszName)));
    EXPECT_EQ(MemberData("opt/dcelocal/include/dce/rpcbndty.h", "v2"),
              ReadHostFile(FatDirHeader(strMachine)));
}

// Source paths that no command line can carry: the package is skipped with
// a message, nothing is written past the command buffer, and packages whose
// lines fit still go.
TEST(InstallSource, UnusableSourcePathsSkipThePackage) {
    std::string strMachine = MkTestMachine("C E");
    // 208 characters: the base line fits, the toolfat line with its
    // directory does not.
    std::string strDir = "E:\\" + std::string(100, 'k') + "\\" + std::string(100, 'i') + "\\kit";
    std::string strHostDir =
        strMachine + "/E/" + std::string(100, 'k') + "/" + std::string(100, 'i') + "/kit";
    WriteHostFile(strHostDir + "/.keep", "");
    MkKit(strHostDir);
    UseTestMachine(strMachine);
    SetFlag(&fRuntime, achRuntime, TRUE);
    SetFlag(&fFAT, achFAT, TRUE);
    SetFlag(&fHPFS, achHPFS, TRUE);
    fTools = TRUE;
    SetFlag(&fFATExamples, achFATExamples, FALSE);
    SetFlag(&fHPFSExamples, achHPFSExamples, FALSE);

    CapturedOutput capture;
    dcemktree('C');
    int iStatus = dceunpack(strDir.c_str(), 'C');
    std::string strOut = capture.Text();
    EXPECT_NE(0, iStatus);
    EXPECT_NE(std::string::npos,
              strOut.find("\n***** Error - The source path is too long; package 'toolfat' not "
                          "installed.\n"))
        << strOut;
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/include/dce/rpc_binding_types.h"));
    EXPECT_FALSE(HostExists(FatDirHeader(strMachine)));

    // A quote would end the argument early: refused for every package.
    for (const char *pszSrc : {"E:\\kit\" x", "E:\\kit\n"}) {
        CapturedOutput out;
        iStatus = dceunpack(pszSrc, 'C');
        strOut = out.Text();
        EXPECT_NE(0, iStatus);
        for (const char *pszPackage : {"base", "toolbase", "toolhpfs", "toolfat"})
            EXPECT_NE(std::string::npos,
                      strOut.find(std::string("\n***** Error - The source path cannot be used in "
                                              "a command; package '") +
                                  pszPackage + "' not installed.\n"))
                << strOut;
    }
}

// The sample kit of the repository installs cleanly, every package of it,
// onto the HPFS boot drive and, in its 8.3 parts, onto the FAT drive.
TEST(SampleKit, InstallsWithoutAnError) {
    std::string strMachine = MkSampleMachine();
    ASSERT_NE(strMachine, "");
    std::string strArgv0 = strMachine + "/E/KIT/INSTALL";

    InstallerRun run = RunInstaller(strMachine, "14567\r\x1b", {}, strArgv0.c_str());
    std::string strRun = RunOutput(run.strOut);
    EXPECT_EQ(std::string::npos, strRun.find("UNPACK")) << strRun;
    EXPECT_EQ(std::string::npos, strRun.find("*****")) << strRun;
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/bin/rpcd"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/include/dce.fat/dceerror.h"));
    EXPECT_TRUE(HostExists(strMachine + "/C/opt/dcelocal/examples/type_mgr/server_object_db.c"));

    run = RunInstaller(strMachine, "12d46\r\x1b", {}, strArgv0.c_str());
    strRun = RunOutput(run.strOut);
    EXPECT_EQ(std::string::npos, strRun.find("UNPACK")) << strRun;
    EXPECT_EQ(std::string::npos, strRun.find("*****")) << strRun;
    EXPECT_NE(std::string::npos, strRun.find("Moving 'examples.fat' directory to 'examples'..."));
    EXPECT_TRUE(HostExists(strMachine + "/D/opt/dcelocal/include/dce/dceerror.h"));
    EXPECT_TRUE(HostExists(strMachine + "/D/opt/dcelocal/examples/type_mgr/srvobjdb.c"));
    EXPECT_FALSE(HostExists(strMachine + "/D/opt/dcelocal/examples.fat"));
}

}  // namespace
