#include "platform/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/cmd_test.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

struct Member {
    const char *pszName;
    mode_t type;          // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO; 0: a hard link
    std::string strData;  // a file's bytes, or a link's target
    mode_t perm;
};

/*
** Writes a package of the members to the host path strPath in the given
** format and filter.
*/
static void MkPackage(const std::string &strPath, const std::vector<Member> &vMember,
                      int iFormat = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                      int iFilter = ARCHIVE_FILTER_NONE) {
    WriteHostFile(strPath, "");
    struct archive *pArc = archive_write_new();
    ASSERT_EQ(archive_write_set_format(pArc, iFormat), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter(pArc, iFilter), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(pArc, strPath.c_str()), ARCHIVE_OK);
    for (const Member &m : vMember) {
        struct archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, m.pszName);
        archive_entry_set_mtime(pEntry, 1000000000, 0);
        if (m.type == 0) {
            archive_entry_set_filetype(pEntry, AE_IFREG);
            archive_entry_set_hardlink(pEntry, m.strData.c_str());
        } else {
            archive_entry_set_filetype(pEntry, m.type);
        }
        archive_entry_set_perm(pEntry, m.perm);
        if (m.type == AE_IFLNK)
            archive_entry_set_symlink(pEntry, m.strData.c_str());
        if (m.type == AE_IFCHR)
            archive_entry_set_rdev(pEntry, makedev(1, 3));
        archive_entry_set_size(pEntry, m.type == AE_IFREG ? (la_int64_t)m.strData.size() : 0);
        EXPECT_EQ(archive_write_header(pArc, pEntry), ARCHIVE_OK)
            << m.pszName << ": " << archive_error_string(pArc);
        if (m.type == AE_IFREG && !m.strData.empty()) {
            EXPECT_EQ(archive_write_data(pArc, m.strData.data(), m.strData.size()),
                      (la_ssize_t)m.strData.size());
        }
        archive_entry_free(pEntry);
    }
    ASSERT_EQ(archive_write_close(pArc), ARCHIVE_OK);
    archive_write_free(pArc);
}

// Every entry below strDir, as paths relative to it ("C/out/a").
static void ListTree(const std::string &strDir, const std::string &strRel,
                     std::set<std::string> *pset) {
    DIR *pDir = opendir(strDir.c_str());
    if (!pDir)
        return;
    while (struct dirent *pEnt = readdir(pDir)) {
        std::string strName = pEnt->d_name;
        if (strName == "." || strName == "..")
            continue;
        std::string strSub = strRel.empty() ? strName : strRel + "/" + strName;
        pset->insert(strSub);
        if (pEnt->d_type == DT_DIR)
            ListTree(strDir + "/" + strName, strSub, pset);
    }
    closedir(pDir);
}

static std::set<std::string> TreeOf(const std::string &strDir) {
    std::set<std::string> set;
    ListTree(strDir, "", &set);
    return set;
}

static ULONG GetAttr(const char *pszPath) {
    FILESTATUS3 fs;
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR)
        return 0xFFFFFFFF;
    return fs.attrFile;
}

static const std::vector<Member> kvBase = {
    {"opt/dcelocal/bin/rpcd", AE_IFREG, "#!/bin/sh\nexit 0\n", 0555},
    {"./opt/dcelocal/lib/Dce.DLL", AE_IFREG, std::string(200000, 'x'), 0644},
    {"opt/dcelocal/include/dce/rpc.h", AE_IFREG, "/* rpc */\n", 0444},
    {"opt/dcelocal/var/", AE_IFDIR, "", 0755},
    {"opt/dcelocal/empty", AE_IFREG, "", 0644},
};
static const char kszBaseOut[] =
    "C:\\opt\\dcelocal\\bin\\rpcd\n"
    "C:\\opt\\dcelocal\\lib\\Dce.DLL\n"
    "C:\\opt\\dcelocal\\include\\dce\\rpc.h\n"
    "C:\\opt\\dcelocal\\empty\n";

TEST(CmdUnpack, OntoADriveAndAgainAfterAttrib) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/base", kvBase);
    CmdRun run = RunCmd("unpack \"E:\\KIT\"\\base C:");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut, kszBaseOut);
    EXPECT_EQ(run.strErr, "");
    std::string strOpt = strMachine + "/C/opt/dcelocal";
    EXPECT_EQ(ReadHostFile(strOpt + "/bin/rpcd"), kvBase[0].strData);
    EXPECT_EQ(ReadHostFile(strOpt + "/lib/Dce.DLL"), kvBase[1].strData);
    EXPECT_EQ(ReadHostFile(strOpt + "/empty"), "");
    EXPECT_TRUE(HostExists(strOpt + "/var"));
    EXPECT_EQ(GetAttr("C:\\opt\\dcelocal\\bin\\rpcd"), (ULONG)FILE_READONLY);
    EXPECT_EQ(GetAttr("C:\\opt\\dcelocal\\include\\dce\\rpc.h"), (ULONG)FILE_READONLY);
    EXPECT_EQ(GetAttr("C:\\opt\\dcelocal\\lib\\dce.dll") & FILE_READONLY, 0u);
    struct stat st;
    ASSERT_EQ(stat((strOpt + "/bin/rpcd").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "programs stay executable";
    EXPECT_EQ(st.st_mtime, 1000000000);

    // Over an earlier install: read-only files are refused until attrib.
    run = RunCmd("unpack E:\\KIT\\base C:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_NE(run.strErr.find("UNPACK: E:\\KIT\\base: opt/dcelocal/bin/rpcd: access denied"),
              std::string::npos)
        << run.strErr;
    EXPECT_EQ(run.strOut, "C:\\opt\\dcelocal\\lib\\Dce.DLL\nC:\\opt\\dcelocal\\empty\n");
    EXPECT_EQ(RunCmd("attrib -r C:\\opt\\* /s >nul 2>&1").iStatus, 0);
    run = RunCmd("unpack E:\\KIT\\base C:");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut, kszBaseOut);
    EXPECT_EQ(TreeOf(strOpt),
              (std::set<std::string>{"bin", "bin/rpcd", "empty", "include", "include/dce",
                                     "include/dce/rpc.h", "lib", "lib/Dce.DLL", "var"}))
        << "replaced, not added beside";
}

TEST(CmdUnpack, IntoADirectoryAndInOtherFormats) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    // The files go into the directory by name; their drive paths are for
    // the drive form.
    MkPackage(strMachine + "/E/KIT/toolfat",
              {{"opt/dcelocal/include/dce/", AE_IFDIR, "", 0755},
               {"opt/dcelocal/include/dce/Rpc.h", AE_IFREG, "fat\n", 0444},
               {"./opt/dcelocal/include/dce/nbase.idl", AE_IFREG, "idl\n", 0444}});
    CmdRun run = RunCmd("unpack E:\\KIT\\toolfat C:\\opt\\dcelocal\\include\\dce.fat\\");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "C:\\opt\\dcelocal\\include\\dce.fat\\Rpc.h\n"
              "C:\\opt\\dcelocal\\include\\dce.fat\\nbase.idl\n");
    EXPECT_EQ(TreeOf(strMachine + "/C"),
              (std::set<std::string>{
                  "opt", "opt/dcelocal", "opt/dcelocal/include", "opt/dcelocal/include/dce.fat",
                  "opt/dcelocal/include/dce.fat/Rpc.h", "opt/dcelocal/include/dce.fat/nbase.idl"}));
    // Two files of one name would lose one of them there.
    MkPackage(strMachine + "/E/KIT/twice", {{"a/x.h", AE_IFREG, "a", 0644},
                                            {"b/X.H", AE_IFREG, "b", 0644},
                                            {"b/y.h", AE_IFREG, "y", 0644}});
    run = RunCmd("unpack E:\\KIT\\twice C:\\flat");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "C:\\flat\\x.h\nC:\\flat\\y.h\n");
    EXPECT_NE(run.strErr.find("UNPACK: E:\\KIT\\twice: b/X.H: "), std::string::npos) << run.strErr;
    EXPECT_EQ(ReadHostFile(strMachine + "/C/flat/x.h"), "a");

    struct {
        int iFormat, iFilter;
    } aCase[] = {
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP},
        {ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_XZ},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_BZIP2},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_ZSTD},
        {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
        {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
    };
    for (const auto &c : aCase) {
        std::string strDrive = MkTestMachine("C E");
        UseTestMachine(strDrive);
        MkPackage(strDrive + "/E/KIT/base", kvBase, c.iFormat, c.iFilter);
        run = RunCmd("unpack E:\\KIT\\base C:");
        EXPECT_EQ(run.iStatus, 0) << c.iFormat << " " << c.iFilter << ": " << run.strErr;
        EXPECT_EQ(run.strOut, kszBaseOut) << c.iFormat << " " << c.iFilter;
        EXPECT_EQ(ReadHostFile(strDrive + "/C/opt/dcelocal/lib/Dce.DLL"), kvBase[1].strData);
    }
}

// Each hostile entry is refused and named; the good entry beside it is
// written; nothing appears outside the target directory.
TEST(CmdUnpack, HostileEntriesAreRefused) {
    const Member aBad[] = {
        {"/abs.txt", AE_IFREG, "x", 0644},
        {"\\abs2.txt", AE_IFREG, "x", 0644},
        {"../up.txt", AE_IFREG, "x", 0644},
        {"a/../../up.txt", AE_IFREG, "x", 0644},
        {"a/../../../../up.txt", AE_IFREG, "x", 0644},
        {"..\\up.txt", AE_IFREG, "x", 0644},
        {"a\\..\\..\\up.txt", AE_IFREG, "x", 0644},
        {"C:up.txt", AE_IFREG, "x", 0644},
        {"E:\\up.txt", AE_IFREG, "x", 0644},
        {"..", AE_IFDIR, "", 0755},
        {"sym", AE_IFLNK, "../../../up.txt", 0777},
        {"symdir", AE_IFLNK, "/", 0777},
        {"hard", 0, "ok.txt", 0644},
        {"hardout", 0, "../../machine.conf", 0644},
        {"dev", AE_IFCHR, "", 0644},
        {"fifo", AE_IFIFO, "", 0644},
        {"esc\x1b[2J.txt", AE_IFREG, "x", 0644},
    };
    struct {
        const char *pszTarget, *pszOut;
        std::set<std::string> setTree;
    } aTarget[] = {
        {"C:", "C:\\ok.txt\n", {"machine.conf", "C", "C/ok.txt", "E", "E/KIT", "E/KIT/bad"}},
        {"C:\\out\\",
         "C:\\out\\ok.txt\n",
         {"machine.conf", "C", "C/out", "C/out/ok.txt", "E", "E/KIT", "E/KIT/bad"}},
    };
    for (const auto &t : aTarget) {
        for (const Member &bad : aBad) {
            std::string strMachine = MkTestMachine("C E");
            UseTestMachine(strMachine);
            MkPackage(strMachine + "/E/KIT/bad", {{"ok.txt", AE_IFREG, "ok", 0644}, bad});
            CmdRun run = RunCmd(std::string("unpack E:\\KIT\\bad ") + t.pszTarget);
            EXPECT_NE(run.iStatus, 0) << bad.pszName;
            EXPECT_EQ(run.strOut, t.pszOut) << bad.pszName;
            EXPECT_NE(run.strErr.find("UNPACK: E:\\KIT\\bad: "), std::string::npos) << run.strErr;
            EXPECT_NE(run.strErr.find("refused"), std::string::npos) << run.strErr;
            EXPECT_EQ(run.strErr.find('\x1b'), std::string::npos) << "names are printed safely";
            EXPECT_EQ(TreeOf(strMachine), t.setTree) << t.pszTarget << " " << bad.pszName;
            EXPECT_FALSE(HostExists(strMachine + "/../up.txt")) << bad.pszName;
            EXPECT_FALSE(HostExists(strMachine + "/../../up.txt")) << bad.pszName;
        }
    }
}

// Links already in the drive are entries, never ways out of it.
TEST(CmdUnpack, LinksInTheDriveAreNotFollowed) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    WriteHostFile(strMachine + "/outside.txt", "secret");
    WriteHostFile(strMachine + "/outdir/keep", "k");
    ASSERT_EQ(symlink((strMachine + "/outside.txt").c_str(), (strMachine + "/C/lnk").c_str()), 0);
    ASSERT_EQ(symlink((strMachine + "/outdir").c_str(), (strMachine + "/C/ldir").c_str()), 0);
    MkPackage(strMachine + "/E/KIT/pkg", {{"lnk", AE_IFREG, "new", 0644},
                                          {"ldir/x", AE_IFREG, "x", 0644},
                                          {"ldir/sub/y", AE_IFREG, "y", 0644}});
    CmdRun run = RunCmd("unpack E:\\KIT\\pkg C:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "C:\\lnk\n");
    EXPECT_EQ(ReadHostFile(strMachine + "/outside.txt"), "secret");
    EXPECT_EQ(ReadHostFile(strMachine + "/C/lnk"), "new");
    struct stat st;
    ASSERT_EQ(lstat((strMachine + "/C/lnk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the file";
    EXPECT_EQ(TreeOf(strMachine + "/outdir"), (std::set<std::string>{"keep"}));
}

TEST(CmdUnpack, BadPackagesAndTargets) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/full", {{"first.txt", AE_IFREG, "1", 0644},
                                           {"big.bin", AE_IFREG, std::string(300000, 'b'), 0644}});
    std::string strFull = ReadHostFile(strMachine + "/E/KIT/full");
    WriteHostFile(strMachine + "/E/KIT/cut", strFull.substr(0, 100000));
    WriteHostFile(strMachine + "/E/KIT/junk", std::string(5000, '\x5a'));
    WriteHostFile(strMachine + "/E/KIT/empty", "");
    std::string strBadZip = "PK\x03\x04" + std::string(40, '\xff');
    WriteHostFile(strMachine + "/E/KIT/badzip", strBadZip);
    // A link in the kit is an entry of its own, never a way to a package elsewhere.
    WriteHostFile(strMachine + "/full", strFull);
    ASSERT_EQ(symlink((strMachine + "/full").c_str(), (strMachine + "/E/KIT/lnk").c_str()), 0);

    CmdRun run = RunCmd("unpack E:\\KIT\\cut C:\\cut\\");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "C:\\cut\\first.txt\n");
    EXPECT_NE(run.strErr.find("UNPACK: E:\\KIT\\cut: big.bin: "), std::string::npos) << run.strErr;
    EXPECT_FALSE(HostExists(strMachine + "/C/cut/big.bin")) << "no partial file is left";

    struct {
        const char *pszLine, *pszErr;
    } aCase[] = {
        {"unpack E:\\KIT\\junk C:", "UNPACK: E:\\KIT\\junk: "},
        {"unpack E:\\KIT\\empty C:", "UNPACK: E:\\KIT\\empty: "},
        {"unpack E:\\KIT\\badzip C:", "UNPACK: E:\\KIT\\badzip: "},
        {"unpack E:\\KIT\\none C:", "UNPACK: E:\\KIT\\none: cannot open the package"},
        {"unpack E:\\NOKIT\\full C:", "UNPACK: E:\\NOKIT\\full: cannot open the package"},
        {"unpack E:\\KIT C:", "UNPACK: E:\\KIT: cannot open the package"},
        {"unpack E:\\KIT\\lnk C:", "UNPACK: E:\\KIT\\lnk: cannot open the package"},
        {"unpack E:\\KIT\\full Q:", "UNPACK: E:\\KIT\\full: no drive Q:"},
        {"unpack E:\\KIT\\full C", "UNPACK: E:\\KIT\\full: the target must be"},
        {"unpack E:\\KIT\\full \\opt", "UNPACK: E:\\KIT\\full: the target must be"},
        {"unpack E:\\KIT\\full", "UNPACK: usage"},
        {"unpack E:\\KIT\\full C: D:", "UNPACK: usage"},
    };
    for (const auto &c : aCase) {
        run = RunCmd(c.pszLine);
        EXPECT_NE(run.iStatus, 0) << c.pszLine;
        EXPECT_EQ(run.strErr.find(c.pszErr), 0u) << c.pszLine << "\n" << run.strErr;
    }
    EXPECT_EQ(TreeOf(strMachine + "/C"), (std::set<std::string>{"cut", "cut/first.txt"}));
}

TEST(CmdUnpack, FatDriveRefusesLongNames) {
    std::string strMachine = MkTestMachine("D:fat E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/sampfat",
              {{"opt/dcelocal/examples.fat/type_mgr/typemgr.h", AE_IFREG, "short", 0644},
               {"opt/dcelocal/examples.fat/type_mgr/server_object_db.c", AE_IFREG, "long", 0644},
               {"opt/dcelocal/examples.fat/greet_cds/greet.c", AE_IFREG, "long dir", 0644}});
    CmdRun run = RunCmd("unpack E:\\KIT\\sampfat D:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "D:\\opt\\dcelocal\\examples.fat\\type_mgr\\typemgr.h\n");
    EXPECT_NE(run.strErr.find("server_object_db.c: "), std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find("greet_cds/greet.c: "), std::string::npos) << run.strErr;
}

static int giWrites;
static ssize_t FullDiskWrite(int iFd, const void *pv, size_t cb) {
    if (++giWrites > 1) {
        errno = ENOSPC;
        return -1;
    }
    return write(iFd, pv, cb < 4096 ? cb : 4096);
}

TEST(CmdUnpack, FullDiskRemovesThePartialFile) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/base", {{"big.bin", AE_IFREG, std::string(100000, 'b'), 0644}});
    giWrites = 0;
    CmdRun run;
    {
        SCOPED_SYSCALL(full, OS_write, osWrite, FullDiskWrite);
        run = RunCmd("unpack E:\\KIT\\base C:");
    }
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "");
    EXPECT_NE(run.strErr.find("UNPACK: E:\\KIT\\base: big.bin: disk full"), std::string::npos)
        << run.strErr;
    EXPECT_FALSE(HostExists(strMachine + "/C/big.bin"));
}

// A member of any depth is refused before anything is made for it, and a
// package that is no regular file is refused without waiting on it or
// opening it.
TEST(CmdUnpack, DeepMembersAndSpecialPackagesAreRefused) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    std::string strDeep;
    for (int i = 0; i < 60000; i++)
        strDeep += "a/";
    std::string strEdge = "opt/" + std::string(252, 'e');  // C:\opt\e...: 259 characters
    MkPackage(strMachine + "/E/KIT/deep",
              {{strDeep.c_str(), AE_IFDIR, "", 0755},
               {(strDeep + "f").c_str(), AE_IFREG, "x", 0644},
               {strEdge.c_str(), AE_IFREG, "edge", 0644},
               {(strEdge + "x").c_str(), AE_IFREG, "over", 0644}},
              ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP);
    CmdRun run = RunCmd("unpack E:\\KIT\\deep C:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strOut, "C:\\" + std::string("opt\\") + std::string(252, 'e') + "\n");
    // Each refused name is cut to 200 characters.
    const std::string strRefused = ": path longer than a Vyr path can be refused\n";
    EXPECT_EQ(run.strErr, "UNPACK: E:\\KIT\\deep: " + strDeep.substr(0, 200) + "..." + strRefused +
                              "UNPACK: E:\\KIT\\deep: " + strDeep.substr(0, 200) + "..." +
                              strRefused + "UNPACK: E:\\KIT\\deep: " + strEdge.substr(0, 200) +
                              "..." + strRefused);
    EXPECT_NE(run.strErr.find("path longer than a Vyr path can be refused"), std::string::npos);
    for (const std::string &strLine : SplitLines(run.strErr))
        EXPECT_LT(strLine.size(), 400u) << "a refused name is shown short";
    EXPECT_EQ(TreeOf(strMachine + "/C"),
              (std::set<std::string>{"opt", "opt/" + strEdge.substr(4)}));

    ASSERT_EQ(mkfifo((strMachine + "/E/KIT/fifo").c_str(), 0644), 0);
    run = RunCmd("unpack E:\\KIT\\fifo C:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_EQ(run.strErr,
              "UNPACK: E:\\KIT\\fifo: cannot open the package: access denied (error 5)\n");
    if (mknod((strMachine + "/E/KIT/dev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) {
        run = RunCmd("unpack E:\\KIT\\dev C:");
        EXPECT_NE(run.iStatus, 0);
        EXPECT_EQ(run.strErr,
                  "UNPACK: E:\\KIT\\dev: cannot open the package: access denied (error 5)\n");
    }
    EXPECT_EQ(TreeOf(strMachine + "/C"),
              (std::set<std::string>{"opt", "opt/" + strEdge.substr(4)}));
}

TEST(CmdUnpack, ManyDirectoriesInAnyOrder) {
    // More directories than a run keeps in mind, each met twice, the second
    // time spelled in another case.
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    const int cDirs = 4200;
    std::vector<std::string> vName;
    for (int iPass = 0; iPass < 2; iPass++)
        for (int i = 0; i < cDirs; i++)
            vName.push_back((iPass ? "MANY/D" : "many/d") + std::to_string(i) +
                            (iPass ? "/b" : "/a"));
    std::vector<Member> vMember;
    for (const std::string &str : vName)
        vMember.push_back({str.c_str(), AE_IFREG, "x", 0644});
    MkPackage(strMachine + "/E/many.tar", vMember);
    CmdRun run = RunCmd("unpack E:\\many.tar C: >nul");
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
    std::set<std::string> set = TreeOf(strMachine + "/C");
    EXPECT_EQ(set.size(), 1u + 3u * cDirs);
    for (int i : {0, cDirs / 2, cDirs - 1})
        for (const char *psz : {"", "/a", "/b"})
            EXPECT_EQ(set.count("many/d" + std::to_string(i) + psz), 1u) << i << psz;
}

/*
** The bytes of str as one gzip member, made with ISA-L's deflate.
*/
static std::string GzipMember(const std::string &str) {
    std::string strOut(str.size() + str.size() / 2 + 1024, '\0');
    struct isal_zstream zs;
    isal_deflate_init(&zs);
    zs.gzip_flag = IGZIP_GZIP;
    zs.end_of_stream = 1;
    zs.next_in = (uint8_t *)const_cast<char *>(str.data());
    zs.avail_in = (uint32_t)str.size();
    zs.next_out = (uint8_t *)&strOut[0];
    zs.avail_out = (uint32_t)strOut.size();
    EXPECT_EQ(isal_deflate(&zs), COMP_OK);
    EXPECT_EQ(zs.internal_state.state, ZSTATE_END);
    strOut.resize(strOut.size() - zs.avail_out);
    return strOut;
}

// A gzip package: several members as gzip writes them make one stream; a
// damaged member, a wrong CRC and a cut stream fail the run, and no file
// is left half written.
TEST(CmdUnpack, GzipPackagesWholeOrRefused) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/plain", kvBase);
    std::string strTar = ReadHostFile(strMachine + "/E/KIT/plain");
    std::string strGz = GzipMember(strTar);
    std::string strTwo = GzipMember(strTar.substr(0, 3000)) + GzipMember(strTar.substr(3000));
    std::string strDamaged = strGz, strBadCrc = strGz;
    strDamaged[strGz.size() / 2] ^= 0x55;
    strBadCrc[strGz.size() - 6] ^= 0x01;
    struct {
        const char *pszName;
        std::string strPackage;
        bool fWhole;
        const char *pszErr;  // in the messages when not whole
    } aCase[] = {
        {"one member", strGz, true, nullptr},
        {"two members", strTwo, true, nullptr},
        {"damaged data", strDamaged, false, "gzip"},
        {"wrong CRC", strBadCrc, false, "CRC"},
        {"cut", strGz.substr(0, strGz.size() / 2), false, "gzip"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(strMachine + "/C/opt");
        WriteHostFile(strMachine + "/E/KIT/base", c.strPackage);
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        if (c.fWhole) {
            EXPECT_EQ(run.iStatus, 0) << run.strErr;
            EXPECT_EQ(run.strOut, kszBaseOut);
            EXPECT_EQ(ReadHostFile(strMachine + "/C/opt/dcelocal/lib/Dce.DLL"), kvBase[1].strData);
            continue;
        }
        EXPECT_NE(run.iStatus, 0);
        EXPECT_NE(run.strErr.find(c.pszErr), std::string::npos) << run.strErr;
        std::string strDll = strMachine + "/C/opt/dcelocal/lib/Dce.DLL";
        if (HostExists(strDll)) {
            EXPECT_EQ(ReadHostFile(strDll), kvBase[1].strData);
        }
    }
}
