#include "platform/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <atomic>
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
                      int iFilter = ARCHIVE_FILTER_NONE, const char *pszOptions = nullptr) {
    WriteHostFile(strPath, "");
    struct archive *pArc = archive_write_new();
    ASSERT_EQ(archive_write_set_format(pArc, iFormat), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter(pArc, iFilter), ARCHIVE_OK);
    if (pszOptions) {
        ASSERT_EQ(archive_write_set_options(pArc, pszOptions), ARCHIVE_OK) << pszOptions;
    }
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

// The base package went in whole: every member named, the large one whole.
static void ExpectBaseInstalled(const CmdRun &run, const std::string &strMachine) {
    EXPECT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut, kszBaseOut);
    EXPECT_EQ(ReadHostFile(strMachine + "/C/opt/dcelocal/lib/Dce.DLL"), kvBase[1].strData);
}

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

static std::atomic<int> giWrites;  // writes come from a thread of UNPACK's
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

// Writes to the file named gstrFailName take 100 bytes, then fail as on a
// full disk.
static std::string gstrFailName;
static ssize_t FailNamedWrite(int iFd, const void *pv, size_t cb) {
    char achProc[64], ach[4096];
    snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", iFd);
    ssize_t cch = readlink(achProc, ach, sizeof ach - 1);
    std::string strPath(ach, cch > 0 ? (size_t)cch : 0), strEnd = "/" + gstrFailName;
    struct stat st;
    if (strPath.size() > strEnd.size() &&
        strPath.compare(strPath.size() - strEnd.size(), strEnd.size(), strEnd) == 0) {
        if (fstat(iFd, &st) != 0 || st.st_size > 0) {
            errno = ENOSPC;
            return -1;
        }
        cb = cb < 100 ? cb : 100;
    }
    return write(iFd, pv, cb);
}

// A member whose write fails, wherever it comes among the new files of a
// package (small ones finished beside the run, a large one written as it
// is read), is reported at its place among the lines of the others and
// leaves no partial file; every other member arrives whole.
TEST(CmdUnpack, AFailedWriteIsReportedInItsPlace) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    std::vector<std::string> vNames;
    std::vector<Member> vMembers;
    for (int i = 0; i < 8; i++)
        vNames.push_back(std::string(i < 4 ? "a" : "b") + "/f" + std::to_string(i));
    for (int i = 0; i < 8; i++)
        vMembers.push_back({vNames[i].c_str(), AE_IFREG,
                            std::string(i == 3 ? 300000 : 3000 + i, (char)('a' + i)), 0644});
    MkPackage(strMachine + "/E/KIT/base", vMembers);
    for (int iFail : {0, 3, 5, 7}) {
        SCOPED_TRACE(iFail);
        RmHostTree(strMachine + "/C/a");
        RmHostTree(strMachine + "/C/b");
        gstrFailName = "f" + std::to_string(iFail);
        std::string strExpected;
        for (int i = 0; i < 8; i++) {
            std::string strVyr = vNames[i];
            strVyr[1] = '\\';
            strExpected += i == iFail
                               ? "UNPACK: E:\\KIT\\base: " + vNames[i] + ": disk full (error 112)\n"
                               : "C:\\" + strVyr + "\n";
        }
        // Both streams in one, as on a console.
        fflush(stdout);
        fflush(stderr);
        int iOut = memfd_create("out", 0), iSavedOut = dup(1), iSavedErr = dup(2);
        dup2(iOut, 1);
        dup2(iOut, 2);
        int iStatus;
        {
            SCOPED_SYSCALL(fail, OS_write, osWrite, FailNamedWrite);
            iStatus = VyrSystem("unpack E:\\KIT\\base C:");
        }
        fflush(stdout);
        dup2(iSavedOut, 1);
        dup2(iSavedErr, 2);
        close(iSavedOut);
        close(iSavedErr);
        EXPECT_NE(iStatus, 0);
        EXPECT_EQ(ReadMemFd(iOut), strExpected);
        for (int i = 0; i < 8; i++) {
            std::string strHost = strMachine + "/C/" + vNames[i];
            if (i == iFail)
                EXPECT_FALSE(HostExists(strHost)) << strHost;
            else
                EXPECT_EQ(ReadHostFile(strHost), vMembers[i].strData) << strHost;
        }
    }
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

// Another process puts a file at a member's name between the lookup and
// the making of the member's own.
static bool EndsInRace(const char *psz) {
    size_t cch = strlen(psz);
    return cch >= 4 && strcmp(psz + cch - 4, "race") == 0;
}
static void PutOthersFile(int fd, const char *psz) {
    int iFd = openat(fd, psz, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (iFd >= 0) {
        EXPECT_EQ(write(iFd, "other", 5), 5);
        close(iFd);
    }
}
static int OthersFileFirst(int fd, const char *psz, int fl, mode_t mode) {
    if ((fl & O_CREAT) && EndsInRace(psz))
        PutOthersFile(fd, psz);
    return SYSCALL_DEFAULT(OS_openat, osOpenat)(fd, psz, fl, mode);
}
static long OthersFileFirst2(int fd, const char *psz, struct open_how *pHow, size_t cb) {
    if ((pHow->flags & O_CREAT) && EndsInRace(psz))
        PutOthersFile(fd, psz);
    return SYSCALL_DEFAULT(OS_openat2, osOpenat2)(fd, psz, pHow, cb);
}

// A small member's file is made beside the run, after the members that
// follow it are looked up: what they meet, and what is printed, is what
// they meet where the first member is too large for that and is made at
// once.
TEST(CmdUnpack, FilesMadeBesideTheRunAreThereForWhatFollows) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    const struct {
        const char *pszFirst, *pszThen;
    } aCase[] = {
        {"d/A", "d/a"},     // a case variant replaces it
        {"d/f", "D/F"},     // and one of its directory
        {"d/f", "d/f/g"},   // a file below it is refused
        {"d/f", "d/f/"},    // as is a directory in its place
        {"d/race", "d/g"},  // another's file at its name is replaced
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(std::string(c.pszFirst) + " then " + c.pszThen);
        std::string astrSeen[2];
        for (int iLarge = 0; iLarge < 2; iLarge++) {
            RmHostTree(strMachine + "/C/d");
            std::string strFirst(iLarge ? 300000 : 3, 'x');
            bool fDir = c.pszThen[strlen(c.pszThen) - 1] == '/';
            MkPackage(strMachine + "/E/p.tar",
                      {{c.pszFirst, AE_IFREG, strFirst, 0644},
                       {c.pszThen, fDir ? AE_IFDIR : AE_IFREG, fDir ? "" : "then", 0755}});
            CmdRun run;
            {
                SCOPED_SYSCALL(hook, OS_openat, osOpenat, OthersFileFirst);
                SCOPED_SYSCALL(hook2, OS_openat2, osOpenat2, OthersFileFirst2);
                run = RunCmd("unpack E:\\p.tar C:");
            }
            std::string &str = astrSeen[iLarge];
            str = "status " + std::to_string(run.iStatus) + "\n" + run.strOut + run.strErr;
            for (const std::string &strRel : TreeOf(strMachine + "/C/d")) {
                std::string strHost = strMachine + "/C/d/" + strRel;
                struct stat st;
                std::string strData = stat(strHost.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                          ? "(dir)"
                                          : ReadHostFile(strHost);
                str += strRel + ": " + (strData == strFirst ? "(first)" : strData) + "\n";
            }
        }
        EXPECT_EQ(astrSeen[0], astrSeen[1]);
        EXPECT_EQ(astrSeen[0].find("other"), std::string::npos) << astrSeen[0];
    }
}

/*
** Runs a host program (found on PATH) with the arguments, standard error
** to /dev/null, standard input from the host path strIn and standard
** output to strOut when they are given (else /dev/null for output).
** Returns its exit status, or -1.
*/
static int RunHost(const std::vector<std::string> &vArg, const std::string &strIn = "",
                   const std::string &strOut = "") {
    std::vector<char *> vArgv;
    for (const std::string &str : vArg)
        vArgv.push_back(const_cast<char *>(str.c_str()));
    vArgv.push_back(nullptr);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int fdNull = open("/dev/null", O_WRONLY);
        int fdIn = strIn.empty() ? 0 : open(strIn.c_str(), O_RDONLY);
        int fdOut =
            strOut.empty() ? fdNull : open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || fdNull < 0)
            _exit(126);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdNull, 2);
        execvp(vArgv[0], vArgv.data());
        _exit(127);
    }
    int iStatus = -1;
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

// Zips that only a hand can make: Python's zipfile writes them, and the
// kinds that must be wrong are patched after.
static const char kszMkZip[] = R"(
import sys, zipfile
kind, out = sys.argv[1], sys.argv[2]
big = kind == 'toomuch-deflate'
method = zipfile.ZIP_DEFLATED if big else zipfile.ZIP_STORED
with zipfile.ZipFile(out, 'w', method) as z:
    if kind == 'names':
        z.writestr('café.txt', 'c')
        z.writestr('日本語/名前.txt', 'j')
    elif kind == 'empty':
        pass
    else:
        z.writestr('good.txt', 'good')
        z.writestr('bad.txt', 'x' * (262150 if big else 20))
data = bytearray(open(out, 'rb').read())
if kind == 'badcrc':
    data[data.index(b'x' * 20) + 7] ^= 1
if kind.startswith('toomuch'):
    # bad.txt's uncompressed size, in its local and its central header
    for sig, off, name in ((b'PK\x03\x04', 22, 30), (b'PK\x01\x02', 24, 46)):
        i = data.index(sig)
        while data[i + name:i + name + 7] != b'bad.txt':
            i = data.index(sig, i + 1)
        data[i + off:i + off + 4] = (10).to_bytes(4, 'little')
open(out, 'wb').write(data)
)";

static void MkZip(const std::string &strPath, const char *pszKind) {
    WriteHostFile(strPath, "");
    ASSERT_EQ(RunHost({"python3", "-c", kszMkZip, pszKind, strPath}), 0) << pszKind;
}

// A tar whose bad.txt follows a pax header that libarchive warns of.
static const char kszMkWarnTar[] = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:
    for name, data, kind in (('good.txt', b'good', tarfile.REGTYPE),
                             ('pax', b'9 nothing\n', tarfile.XHDTYPE),
                             ('bad.txt', b'x' * 20, tarfile.REGTYPE)):
        i = tarfile.TarInfo(name)
        i.type = kind
        i.size = len(data)
        t.addfile(i, io.BytesIO(data))
)";

// The members that the damaged packages of the next test hold.
static const std::vector<Member> kvGoodAndBad = {
    {"good.txt", AE_IFREG, "good", 0644},
    {"bad.txt", AE_IFREG, std::string(20, 'x'), 0644},
};

// Flips one byte of bad.txt's data in the host file strPath.
static void DamageMember(const std::string &strPath) {
    std::string str = ReadHostFile(strPath);
    size_t i = str.find(std::string(20, 'x'));
    ASSERT_NE(i, std::string::npos);
    str[i + 7] ^= 1;
    WriteHostFile(strPath, str);
}

// A member that libarchive warns of is not installed, whatever the
// warning: it is named with the reason, the status is 1, the good member
// beside it is installed, and a file it would have replaced stays as it
// was, with nothing left beside it.
TEST(CmdUnpack, DamagedMembersAreNotInstalled) {
    struct {
        const char *pszCase, *pszReason;
    } aCase[] = {
        {"zip bad CRC", "ZIP bad CRC: "},
        {"7z bad CRC", "7-Zip bad CRC: "},
        {"zip too much", "more data than its header declares (10 bytes)\n"},
        {"zip too much deflated", "more data than its header declares (10 bytes)\n"},
        {"pax header warning", "Ignoring malformed pax extended attribute\n"},
    };
    for (const auto &c : aCase) {
        for (bool fOld : {false, true}) {
            std::string strMachine = MkTestMachine("C E");
            UseTestMachine(strMachine);
            std::string strPkg = strMachine + "/E/KIT/base";
            std::string strCase = c.pszCase;
            if (strCase == "zip bad CRC") {
                MkZip(strPkg, "badcrc");
            } else if (strCase == "zip too much") {
                MkZip(strPkg, "toomuch");
            } else if (strCase == "zip too much deflated") {
                MkZip(strPkg, "toomuch-deflate");
            } else if (strCase == "pax header warning") {
                WriteHostFile(strPkg, "");
                ASSERT_EQ(RunHost({"python3", "-c", kszMkWarnTar, strPkg}), 0);
            } else {
                MkPackage(strPkg, kvGoodAndBad, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE,
                          "7zip:compression=store");
            }
            if (strCase == "7z bad CRC")
                DamageMember(strPkg);
            if (fOld)
                WriteHostFile(strMachine + "/C/bad.txt", "old");
            CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
            EXPECT_EQ(run.iStatus, 1) << c.pszCase;
            EXPECT_EQ(run.strOut, "C:\\good.txt\n") << c.pszCase;
            EXPECT_EQ(
                run.strErr.find(std::string("UNPACK: E:\\KIT\\base: bad.txt: ") + c.pszReason), 0u)
                << c.pszCase << "\n"
                << run.strErr;
            EXPECT_EQ(SplitLines(run.strErr).size(), 1u) << run.strErr;
            EXPECT_EQ(ReadHostFile(strMachine + "/C/good.txt"), "good") << c.pszCase;
            std::set<std::string> setWant = {"good.txt"};
            if (fOld)
                setWant.insert("bad.txt");
            EXPECT_EQ(TreeOf(strMachine + "/C"), setWant) << c.pszCase;
            EXPECT_EQ(ReadHostFile(strMachine + "/C/bad.txt"), fOld ? "old" : "") << c.pszCase;
        }
    }
}

static int NoExchange(int, const char *, int, const char *, unsigned) {
    errno = EINVAL;  // as on a file system that cannot swap two names
    return -1;
}

// A replaced file is the new one once its member is whole, with the
// member's bits, whether the file system swaps names or only renames; one
// in use is refused and kept.
TEST(CmdUnpack, ReplacesWholeFilesAndKeepsOnesInUse) {
    for (bool fSwap : {true, false}) {
        SCOPED_SYSCALL(swap, OS_renameat2, osRenameat2,
                       fSwap ? SYSCALL_DEFAULT(OS_renameat2, osRenameat2) : NoExchange);
        std::string strMachine = MkTestMachine("C E");
        UseTestMachine(strMachine);
        MkPackage(strMachine + "/E/KIT/base", {{"bin/prog", AE_IFREG, "new prog", 0755},
                                               {"etc/ro.txt", AE_IFREG, "new ro", 0444},
                                               {"busy.dll", AE_IFREG, "new dll", 0644}});
        WriteHostFile(strMachine + "/C/bin/prog", "old prog, longer than the new one");
        WriteHostFile(strMachine + "/C/etc/ro.txt", "old ro");
        WriteHostFile(strMachine + "/C/busy.dll", "old dll");
        int fdRelease = -1;
        pid_t pid = LockHostFile(strMachine + "/C/busy.dll", &fdRelease);
        ASSERT_GT(pid, 0);
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        UnlockHostFile(pid, fdRelease);
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strOut, "C:\\bin\\prog\nC:\\etc\\ro.txt\n");
        EXPECT_EQ(run.strErr, "UNPACK: E:\\KIT\\base: busy.dll: file in use (error 32)\n");
        EXPECT_EQ(ReadHostFile(strMachine + "/C/bin/prog"), "new prog");
        EXPECT_EQ(ReadHostFile(strMachine + "/C/etc/ro.txt"), "new ro");
        EXPECT_EQ(ReadHostFile(strMachine + "/C/busy.dll"), "old dll");
        struct stat st;
        ASSERT_EQ(stat((strMachine + "/C/bin/prog").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_EQ(GetAttr("C:\\etc\\ro.txt"), (ULONG)FILE_READONLY);
        EXPECT_EQ(TreeOf(strMachine + "/C"),
                  (std::set<std::string>{"bin", "bin/prog", "busy.dll", "etc", "etc/ro.txt"}));
    }
}

// Names beyond ASCII install under their UTF-8 bytes from a zip, a 7z and
// a pax tar, whatever locale the process is in; a name that is no UTF-8 is
// refused and shown by its bytes.
TEST(CmdUnpack, NamesAreUtf8InAnyLocale) {
    const std::vector<Member> vNames = {{"café.txt", AE_IFREG, "c", 0644},
                                        {"日本語/名前.txt", AE_IFREG, "j", 0644}};
    const char *apszLocale[] = {"C", "C.UTF-8"};
    for (const char *pszLocale : apszLocale) {
        locale_t loc = newlocale(LC_ALL_MASK, pszLocale, (locale_t)0);
        ASSERT_NE(loc, (locale_t)0) << pszLocale;
        locale_t locOld = uselocale(loc);
        for (int iFormat :
             {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}) {
            std::string strMachine = MkTestMachine("C E");
            UseTestMachine(strMachine);
            if (iFormat == ARCHIVE_FORMAT_ZIP) {
                MkZip(strMachine + "/E/KIT/names", "names");
            } else {
                // Written under UTF-8 so that the writer can store the names.
                locale_t locUtf8 = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
                uselocale(locUtf8);
                MkPackage(strMachine + "/E/KIT/names", vNames, iFormat);
                uselocale(loc);
                freelocale(locUtf8);
            }
            CmdRun run = RunCmd("unpack E:\\KIT\\names C:");
            EXPECT_EQ(run.iStatus, 0) << pszLocale << " " << iFormat << ": " << run.strErr;
            EXPECT_EQ(run.strOut, "C:\\café.txt\nC:\\日本語\\名前.txt\n")
                << pszLocale << " " << iFormat;
            EXPECT_EQ(ReadHostFile(strMachine + "/C/café.txt"), "c");
            EXPECT_EQ(ReadHostFile(strMachine + "/C/日本語/名前.txt"), "j");
        }
        uselocale(locOld);
        freelocale(loc);
    }

    // A ustar stores the bytes as they are, and a pax tar may say so
    // (hdrcharset=BINARY): Latin-1 is no UTF-8.
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/latin1",
              {{"caf\xe9.txt", AE_IFREG, "l", 0644}, {"ok.txt", AE_IFREG, "ok", 0644}},
              ARCHIVE_FORMAT_TAR_USTAR);
    static const char kszPax[] = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT, errors='surrogateescape') as t:
    for n in ['caf\udce9.txt', 'ok.txt']:
        i = tarfile.TarInfo(n)
        i.size = 1
        t.addfile(i, io.BytesIO(b'x'))
)";
    ASSERT_EQ(RunHost({"python3", "-c", kszPax, strMachine + "/E/KIT/binary"}), 0);
    for (const char *pszPackage : {"latin1", "binary"}) {
        CmdRun run = RunCmd(std::string("unpack E:\\KIT\\") + pszPackage + " C:");
        EXPECT_EQ(run.iStatus, 1) << pszPackage;
        EXPECT_EQ(run.strOut, "C:\\ok.txt\n") << pszPackage;
        EXPECT_EQ(run.strErr, std::string("UNPACK: E:\\KIT\\") + pszPackage +
                                  ": caf\\xE9.txt: name that is not UTF-8 refused\n");
        EXPECT_EQ(TreeOf(strMachine + "/C"), (std::set<std::string>{"ok.txt"})) << pszPackage;
    }
}

// The installer run the way a user starts it, with LANG unset and set: the
// names install alike.
TEST(CmdUnpack, NamesAreUtf8WhateverLangSays) {
    for (const char *pszLang : {"LANG", "LANG=C.UTF-8"}) {
        std::string strMachine = MkTestMachine("C E");
        MkZip(strMachine + "/E/KIT/base", "names");
        InstallerRun run =
            RunInstaller(strMachine, "1\r\x1b", {pszLang}, (strMachine + "/E/KIT/INSTALL").c_str());
        EXPECT_NE(run.strOut.find("C:\\café.txt\nC:\\日本語\\名前.txt\n"), std::string::npos)
            << pszLang << "\n"
            << run.strOut;
        EXPECT_EQ(ReadHostFile(strMachine + "/C/café.txt"), "c") << pszLang;
        EXPECT_EQ(ReadHostFile(strMachine + "/C/日本語/名前.txt"), "j") << pszLang;
    }
}

/*
** Writes a gzip stream of strData to strPath, its header naming
** strName (none when empty).
*/
static void MkGzip(const std::string &strPath, const std::string &strData,
                   const std::string &strName = "") {
    std::string strGz = GzipBytes(strData, strName);
    ASSERT_FALSE(strGz.empty());
    WriteHostFile(strPath, strGz);
}

// A bzip2 of the ISO image argv[1] whose directories are 16 GiB on, in a
// volume that says it is that large, followed by bzip2 streams of 45 MiB
// of zeros each: under 1 MiB that a reader that follows the directories
// would have decoded for minutes.
static const char kszMkFarIso[] = R"(
import bz2, struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
for vd in range(16 * 2048, 20 * 2048, 2048):
    if d[vd + 1:vd + 6] == b'CD001' and d[vd] in (1, 2):
        for at, n in ((vd + 80, 16 << 20), (vd + 158, 8 << 20)):
            d[at:at + 8] = struct.pack('<I', n) + struct.pack('>I', n)
zeros = bz2.compress(bytes(45 << 20), 9)
open(sys.argv[2], 'wb').write(bz2.compress(bytes(d), 9) + zeros * 12000)
)";

// What is no package is refused as one and named, with status 1 and
// nothing made: another format, a package without a member, one whose
// first block ends it, a gzip inside a gzip (whose inner header's name
// would have libarchive read on without end), a gzip header beyond its
// bound, a filter that no package has, and an ISO image in a filter whose
// reader would have the filter decode on for minutes to name it.
TEST(CmdUnpack, WhatIsNoPackageIsRefused) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    std::string strKit = strMachine + "/E/KIT/";
    MkPackage(strKit + "iso", {{"A.TXT", AE_IFREG, "a", 0644}}, ARCHIVE_FORMAT_ISO9660);
    MkPackage(strKit + "cpio.gz", {{"a.txt", AE_IFREG, "a", 0644}}, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC,
              ARCHIVE_FILTER_GZIP);
    MkPackage(strKit + "notar", {}, ARCHIVE_FORMAT_TAR_USTAR);
    MkZip(strKit + "nozip", "empty");
    WriteHostFile(strKit + "zeros", std::string(20 * 512, '\0'));
    MkPackage(strMachine + "/full.tar", {{"a.txt", AE_IFREG, "a", 0644}});
    WriteHostFile(strKit + "zerofirst",
                  std::string(1024, '\0') + ReadHostFile(strMachine + "/full.tar"));
    WriteHostFile(strKit + "empty", "");
    WriteHostFile(strKit + "junk", std::string(5000, '\x5a'));
    WriteHostFile(strKit + "lzop", std::string("\x89LZO\0\r\n\x1a\n", 9) + std::string(100, 'x'));
    MkPackage(strMachine + "/inner.tgz", kvBase, ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP);
    MkGzip(strKit + "gzgz", ReadHostFile(strMachine + "/inner.tgz"));
    // A gzip header whose name runs on through 64 MiB of its stream.
    std::string strInner = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    MkGzip(strKit + "gzname", strInner + std::string(64 << 20, 'n'));
    MkGzip(strKit + "longname", ReadHostFile(strMachine + "/full.tar"), std::string(5000, 'n'));
    ASSERT_EQ(RunHost({"python3", "-c", kszMkFarIso, strKit + "iso", strKit + "isobz2"}), 0);
    MkPackage(strMachine + "/inner.tbz", kvBase, ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_BZIP2);
    MkPackage(strKit + "bz2bz2", {{"x", AE_IFREG, ReadHostFile(strMachine + "/inner.tbz"), 0644}},
              ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2);
    struct {
        const char *pszPackage, *pszSeen;
    } aCase[] = {
        {"iso", "ISO9660 with Rockridge extensions"},
        {"cpio.gz", "ASCII cpio (SVR4 with no CRC) in gzip"},
        {"notar", "tar without a member"},
        {"nozip", "ZIP without a member"},
        {"zeros", "tar without a member"},
        {"zerofirst", "tar without a member"},
        {"empty", "Empty file"},
        {"junk", "Unrecognized archive format"},
        {"lzop", "lzop"},
        {"gzgz", "gzip in gzip"},
        {"gzname", "gzip in gzip"},
        {"longname", "gzip header field too long"},
        {"bz2bz2", "bzip2 in bzip2"},
        {"isobz2", "ISO9660 in bzip2"},
    };
    for (const auto &c : aCase) {
        CmdRun run = RunCmd(std::string("unpack E:\\KIT\\") + c.pszPackage + " C:");
        EXPECT_EQ(run.iStatus, 1) << c.pszPackage;
        EXPECT_EQ(run.strOut, "") << c.pszPackage;
        EXPECT_EQ(run.strErr, std::string("UNPACK: E:\\KIT\\") + c.pszPackage +
                                  ": not a package (" + c.pszSeen + ")\n")
            << c.pszPackage;
    }
    EXPECT_EQ(TreeOf(strMachine + "/C"), std::set<std::string>{});
}

static int giGzipWarn;
static int SetupAsAnOutsideProgram(struct archive *pArc, int iCode) {
    if (iCode == ARCHIVE_FILTER_GZIP) {
        giGzipWarn++;
        return ARCHIVE_WARN;
    }
    return SYSCALL_DEFAULT(OS_archive_filter, osArchiveFilter)(pArc, iCode);
}
static int FormatSetupFails(struct archive *, int) {
    return ARCHIVE_FATAL;
}

// A filter that libarchive could run only through an outside program, or
// a setup that fails, refuses the package before anything is read.
TEST(CmdUnpack, SetupsThatFailRefuseThePackage) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/E/KIT/tgz", kvBase, ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP);
    MkPackage(strMachine + "/E/KIT/txz", kvBase, ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ);
    CmdRun run;
    {
        SCOPED_SYSCALL(warn, OS_archive_filter, osArchiveFilter, SetupAsAnOutsideProgram);
        run = RunCmd("unpack E:\\KIT\\tgz C:");
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strErr,
                  "UNPACK: E:\\KIT\\tgz: gzip filter refused: libarchive would run an "
                  "outside program for it\n");
        EXPECT_EQ(giGzipWarn, 1);
        EXPECT_EQ(TreeOf(strMachine + "/C"), std::set<std::string>{});
        run = RunCmd("unpack E:\\KIT\\txz C:");
        EXPECT_EQ(run.iStatus, 0) << run.strErr;
        EXPECT_EQ(run.strOut, kszBaseOut);
    }
    {
        SCOPED_SYSCALL(fail, OS_archive_format, osArchiveFormat, FormatSetupFails);
        run = RunCmd("unpack E:\\KIT\\txz C:");
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strErr,
                  "UNPACK: E:\\KIT\\txz: tar format refused: libarchive cannot read it\n");
        EXPECT_EQ(run.strOut, "");
    }
}

// Against bsdtar -xf, over a package of every accepted format and filter:
// the same files, bytes and modes, and the one member that the rules
// refuse (a link) named instead.
TEST(CmdUnpack, InstallsWhatBsdtarExtracts) {
    const std::vector<Member> vMember = {
        {"opt/dcelocal/bin/rpcd", AE_IFREG, "#!/bin/sh\nexit 0\n", 0755},
        {"opt/dcelocal/lib/dce.dll", AE_IFREG, std::string(300000, 'd') + "end", 0644},
        {"opt/dcelocal/include/dce/rpc.h", AE_IFREG, "/* rpc */\n", 0444},
        {"opt/dcelocal/bin/tool", AE_IFREG, "tool", 0555},
        {"opt/dcelocal/var/", AE_IFDIR, "", 0755},
        {"opt/dcelocal/empty", AE_IFREG, "", 0644},
        {"opt/dcelocal/nls/café/日本語.msg", AE_IFREG, "msg", 0644},
        {"opt/dcelocal/lnk", AE_IFLNK, "bin/rpcd", 0777},
    };
    struct {
        int iFormat, iFilter;
        const char *pszOptions;
    } aCase[] = {
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_NONE, nullptr},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP, nullptr},
        {ARCHIVE_FORMAT_TAR_GNUTAR, ARCHIVE_FILTER_BZIP2, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZMA, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZIP, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_ZSTD, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZ4, nullptr},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_COMPRESS, nullptr},
        {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, nullptr},
        {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"},
        {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, nullptr},
        {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "7zip:compression=bzip2"},
        {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "7zip:compression=store"},
    };
    mode_t umaskOld = umask(022);
    locale_t locUtf8 = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    for (const auto &c : aCase) {
        std::string strCase = std::to_string(c.iFormat) + "/" + std::to_string(c.iFilter) + " " +
                              (c.pszOptions ? c.pszOptions : "");
        std::string strMachine = MkTestMachine("C E");
        UseTestMachine(strMachine);
        locale_t locOld = uselocale(locUtf8);
        MkPackage(strMachine + "/E/KIT/base", vMember, c.iFormat, c.iFilter, c.pszOptions);
        uselocale(locOld);
        ASSERT_EQ(mkdir((strMachine + "/bsdtar").c_str(), 0755), 0);
        ASSERT_EQ(
            RunHost({"bsdtar", "-xf", strMachine + "/E/KIT/base", "-C", strMachine + "/bsdtar"}), 0)
            << strCase;
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        EXPECT_EQ(run.iStatus, 1) << strCase;
        EXPECT_EQ(run.strErr, "UNPACK: E:\\KIT\\base: opt/dcelocal/lnk: symbolic link refused\n")
            << strCase;
        std::map<std::string, std::string> mapWant = HostTreeFiles(strMachine + "/bsdtar");
        EXPECT_EQ(mapWant.erase("opt/dcelocal/lnk"), 1u) << strCase;
        EXPECT_EQ(HostTreeFiles(strMachine + "/C"), mapWant) << strCase;
        EXPECT_EQ(mapWant.size(), 15u) << strCase;
    }
    freelocale(locUtf8);
    umask(umaskOld);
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
    // A header read over several inflate calls keeps its flags to the end.
    std::string strNamed = GzipBytes(strTar.substr(3000), std::string(1 << 20, 'n'));
    strNamed[3] |= 0x10;  // FCOMMENT, after the name
    strNamed.insert(10 + (1 << 20) + 1, std::string("by hand\0", 8));
    struct {
        const char *pszName;
        std::string strPackage;
        bool fWhole;
        const char *pszErr;  // in the messages when not whole
    } aCase[] = {
        {"one member", strGz, true, nullptr},
        {"two members", strTwo, true, nullptr},
        // ISA-L passes over a later member's header as it reads it
        {"a later name of 1 MiB",
         GzipMember(strTar.substr(0, 3000)) +
             GzipBytes(strTar.substr(3000), std::string(1 << 20, 'n')),
         true, nullptr},
        {"a later name of 1 MiB, then a comment", GzipMember(strTar.substr(0, 3000)) + strNamed,
         true, nullptr},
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
            ExpectBaseInstalled(run, strMachine);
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

// A package whose decoder would hold a dictionary or window over 32 MiB
// is refused by its first header, before anything is decoded; one at the
// bound or below installs. The packages are made by xz, zstd and lz4 (its
// legacy frame) from a pipe, so that no tool shrinks its window to the
// input; the headers that alone decide, by hand.
TEST(CmdUnpack, DictionariesAndWindowsAreBounded) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    std::string strTar = strMachine + "/base.tar";
    MkPackage(strTar, kvBase);
    std::string strPad(64, '\0');
    struct {
        const char *pszName;
        std::vector<std::string> vTool;  // makes the package from the tar
        std::string strHeader;           // or: the package's bytes
        const char *pszRefused;          // what it is, or null: installed
    } aCase[] = {
        {"xz -6", {"xz", "-6"}, "", nullptr},
        {"xz at the bound", {"xz", "--lzma2=dict=32MiB"}, "", nullptr},
        {"xz -9", {"xz", "-9"}, "", "xz with a dictionary of 64 MiB"},
        {"xz after delta",
         {"xz", "--delta=dist=4", "--lzma2=dict=48MiB"},
         "",
         "xz with a dictionary of 48 MiB"},
        {"xz after x86 in blocks",
         {"xz", "-T2", "--block-size=4096", "--x86", "--lzma2=dict=64MiB"},
         "",
         "xz with a dictionary of 64 MiB"},
        {"lzma -6", {"xz", "--format=lzma", "-6"}, "", nullptr},
        {"lzma -9", {"xz", "--format=lzma", "-9"}, "", "lzma with a dictionary of 64 MiB"},
        {"lzip", {}, std::string("LZIP\x01\x1a", 6) + strPad, "lzip with a dictionary of 64 MiB"},
        {"lzip fraction",
         {},
         std::string("LZIP\x01\x9a", 6) + strPad,
         "lzip with a dictionary of 48 MiB"},
        {"zstd", {"zstd"}, "", nullptr},
        {"zstd -19", {"zstd", "-19"}, "", nullptr},
        {"lz4 legacy frame", {"lz4", "-l"}, "", nullptr},
        {"zstd --long", {"zstd", "--long=31"}, "", "zstd with a window of 2048 MiB"},
        {"zstd one segment",
         {},
         std::string("\x28\xb5\x2f\xfd\xa0\0\0\x80\x02", 9) + strPad,
         "zstd with a window of 40 MiB"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        RmHostTree(strMachine + "/C/opt");
        std::string strPackage = strMachine + "/E/KIT/base";
        if (c.vTool.empty()) {
            WriteHostFile(strPackage, c.strHeader);
        } else {
            WriteHostFile(strPackage, "");
            std::vector<std::string> vArg = c.vTool;
            vArg.push_back("-c");
            ASSERT_EQ(RunHost(vArg, strTar, strPackage), 0);
        }
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        if (!c.pszRefused) {
            ExpectBaseInstalled(run, strMachine);
            continue;
        }
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strOut, "");
        EXPECT_EQ(run.strErr, std::string("UNPACK: E:\\KIT\\base: not a package (") + c.pszRefused +
                                  ", over the 32 MiB UNPACK reads)\n");
        EXPECT_EQ(TreeOf(strMachine + "/C"), std::set<std::string>{});
    }
}

// str as one stream of the filter, written by libarchive.
static std::string FilterBytes(const std::string &strMachine, const std::string &str, int iFilter) {
    std::string strPath = strMachine + "/part";
    MkPackage(strPath, {{"part", AE_IFREG, str, 0644}}, ARCHIVE_FORMAT_RAW, iFilter);
    return ReadHostFile(strPath);
}

// 7z packages for the next test, from one that libarchive's writer made
// (argv[1]): each coder's properties set as the kind says, the header
// packed with LZMA when it asks for it, the CRCs made good again.
static const char kszMk7z[] = R"(
import lzma, struct, sys, zlib
kind, path = sys.argv[1], sys.argv[2]
def num(n):
    for k in range(9):
        if k == 8 or n < 1 << (8 * k + 7 - k):
            high = n >> (8 * k) if k < 8 else 0
            return bytes([(0xff00 >> k) & 0xff | high]) + (n & ((1 << 8 * k) - 1)).to_bytes(k, 'little')
d = bytearray(open(path, 'rb').read())
if kind == 'bcj2 40':
    # BCJ2 after three LZMA coders, the one feeding its call stream declared
    # at 40 MiB; the packed streams are never decoded
    coder = b'\x23\x03\x01\x01\x05\x5d\x00\x00\x10\x00'
    h = (b'\x01\x04\x06\x00\x04\x09' + b'\x10' * 4 + b'\x00\x07\x0b\x01\x00\x04'
         b'\x14\x03\x03\x01\x1b\x04\x01' + coder * 3 + b'\x00\x01\x01\x02\x02\x03'
         b'\x03\x04\x05\x06\x0c' + num(100) + num(100) + num(40 << 20) + num(4) +
         b'\x00\x00\x00')
    d = d[:32] + bytearray(64) + h
    d[12:32] = struct.pack('<QQI', 64, len(h), zlib.crc32(h))
    d[8:12] = struct.pack('<I', zlib.crc32(d[12:32]))
    open(path, 'wb').write(d)
    sys.exit(0)
off, size = struct.unpack('<QQ', d[12:28])
h = bytearray(d[32 + off:32 + off + size])
def getnum(b, i):
    first, n, mask = b[i], 0, 0x80
    i += 1
    for k in range(8):
        if not first & mask:
            return n | (first & (mask - 1)) << (8 * k), i
        n |= b[i] << (8 * k)
        i, mask = i + 1, mask >> 1
    return n, i
if h[0] == 0x17:
    # libarchive packs a longer header as it packs the data: unpacked first
    pos, i = getnum(h, 2)
    packed, i = getnum(h, i + 2)
    i = h.index(b'\x0b\x01\x00\x01', i) + 4
    idlen = h[i] & 15
    lzma2 = h[i + 1:i + 1 + idlen] == b'\x21'
    i += 1 + idlen + 1
    n = 1 if lzma2 else 5
    f = lzma._decode_filter_properties(lzma.FILTER_LZMA2 if lzma2 else lzma.FILTER_LZMA1,
                                       bytes(h[i:i + n]))
    unpacked, _ = getnum(h, i + n + 1)
    h = bytearray(lzma.decompress(bytes(d[32 + pos:32 + pos + packed]), lzma.FORMAT_RAW,
                                  filters=[f])[:unpacked])
    off = pos
def lzma1(dict_size):
    return b'\x5d' + struct.pack('<I', dict_size)
for old, new in ((b'\x21\x21\x01\x16', {'lzma2 32': b'\x21\x21\x01\x1a',
                                        'lzma2 64': b'\x21\x21\x01\x1c'}),
                 (b'\x23\x03\x01\x01\x05' + lzma1(8 << 20),
                  {'lzma 64': b'\x23\x03\x01\x01\x05' + lzma1(64 << 20)}),
                 (b'\x23\x03\x04\x01\x05\x06\x00\x00\x00\x01',
                  {'ppmd 64': b'\x23\x03\x04\x01\x05\x06\x00\x00\x00\x04'})):
    for k, v in new.items():
        if kind.endswith(k):
            assert old in h, kind
            h = h.replace(old, v)
if kind.startswith('packed'):
    # the header as a packed stream after the data, and a header that
    # says where it is and how it is packed
    props = lzma1((64 if kind == 'packed by 64' else 1) << 20)
    packed = lzma.compress(bytes(h), format=lzma.FORMAT_RAW,
                           filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20}])
    def num(n):
        assert n < 0x4000
        return bytes([n]) if n < 0x80 else bytes([0x80 | n >> 8, n & 0xff])
    enc = (b'\x17\x06' + num(off) + b'\x01\x09' + num(len(packed)) + b'\x00'
           b'\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05' + props + b'\x0c' + num(len(h)) +
           b'\x0a\x01' + struct.pack('<I', zlib.crc32(h)) + b'\x00\x00')
    d[32 + off:] = packed
    off, h = off + len(packed), bytearray(enc)
d[32 + off:] = h
size = len(h) if kind != 'header 5' else 5 << 20
d[12:32] = struct.pack('<QQI', off, size, zlib.crc32(h))
d[8:12] = struct.pack('<I', zlib.crc32(d[12:32]))
open(path, 'wb').write(d)
)";

// Zips whose members are compressed by a method that sizes its decoder by
// the data's first bytes (zstd: each frame's), written by hand: big.txt
// as the kind says after small.txt.
static const char kszMkSizedZip[] = R"(
import lzma, struct, subprocess, sys, zlib
kind, path = sys.argv[1], sys.argv[2]
data = b'big ' * 5000
def xz(dict_code):
    x = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                                filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 1 << 20}]))
    n = (x[12] + 1) * 4
    assert x[12 + 2:12 + 5] == b'\x21\x01\x10'
    x[12 + 4] = dict_code
    x[12 + n - 4:12 + n] = struct.pack('<I', zlib.crc32(x[12:12 + n - 4]))
    return 95, bytes(x)
def zipped_lzma(dict_size):
    c = lzma.LZMACompressor(lzma.FORMAT_RAW,
                            filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20}])
    body = c.compress(data) + c.flush()
    return 14, b'\x09\x14\x05\x00\x5d' + struct.pack('<I', dict_size) + body
def zstd(window_byte, frames=1):
    zs = []
    for i in range(frames):
        part = data[i * len(data) // frames:(i + 1) * len(data) // frames]
        zs.append(bytearray(subprocess.run(['zstd', '-c'], input=part, capture_output=True,
                                           check=True).stdout))
    z = zs[-1]
    assert not z[4] & 0x20
    z[5] = window_byte
    return 93, b''.join(zs)
method, body = {
    'lzma 8': lambda: zipped_lzma(8 << 20),
    'lzma 32': lambda: zipped_lzma(32 << 20),
    'lzma 64': lambda: zipped_lzma(64 << 20),
    'xz 32': lambda: xz(26),
    'xz 64': lambda: xz(28),
    'zstd 64': lambda: zstd(16 << 3),
    'zstd frames 32': lambda: zstd(15 << 3, 3),
    'zstd frames 64': lambda: zstd(16 << 3, 3),
    'ppmd 64': lambda: (98, struct.pack('<H', (63 << 4) | 5) + b'\x00' * 64),
}[kind]()
members = [('small.txt', 0, b'small', b'small'), ('big.txt', method, body, data)]
out, central = bytearray(), bytearray()
for name, m, stored, plain in members:
    fixed = struct.pack('<HHHHHIIIHH', 63, 0, m, 0, 0x21, zlib.crc32(plain), len(stored),
                        len(plain), len(name), 0)
    central += (b'PK\x01\x02\x3f\x03' + fixed + struct.pack('<HHHII', 0, 0, 0, 0o100644 << 16,
                len(out)) + name.encode())
    out += b'PK\x03\x04' + fixed + name.encode() + stored
out += central + b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 2, 2, len(central),
                                            len(out), 0)
open(path, 'wb').write(out)
)";

// A 7z or zip whose coders or members would hold more than 32 MiB is
// refused by its headers, before anything is decoded or installed,
// whether the 7z header is plain or itself packed; a header over 4 MiB
// too. Only a tar takes a filter.
TEST(CmdUnpack, CodersAndMembersAreBounded) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    const std::vector<Member> vSmall = {{"small.txt", AE_IFREG, "small", 0644},
                                        {"big.txt", AE_IFREG, std::string(20000, 'b'), 0644}};
    std::string strPackage = strMachine + "/E/KIT/base";
    struct {
        const char *pszName;
        const char *pszFormat;  // "7z", "zip", "zip.gz"
        const char *pszOptions;
        const char *pszRefused;  // or null: installed
    } aCase[] = {
        {"lzma2 as written", "7z", "7zip:compression=lzma2", nullptr},
        {"lzma2 32", "7z", "7zip:compression=lzma2", nullptr},
        {"lzma2 64", "7z", "7zip:compression=lzma2", "7z with a dictionary of 64 MiB"},
        {"lzma 64", "7z", "7zip:compression=lzma1", "7z with a dictionary of 64 MiB"},
        {"ppmd as written", "7z", "7zip:compression=ppmd", nullptr},
        {"ppmd 64", "7z", "7zip:compression=ppmd", "7z with a PPMd model of 64 MiB"},
        {"packed", "7z", "7zip:compression=lzma2", nullptr},
        {"packed lzma2 64", "7z", "7zip:compression=lzma2", "7z with a dictionary of 64 MiB"},
        {"packed by 64", "7z", "7zip:compression=lzma2", "7z with a dictionary of 64 MiB"},
        {"header 5", "7z", "7zip:compression=lzma2", "7z with a header of 5 MiB"},
        {"bcj2 40", "7z", "7zip:compression=lzma2", "7z with a BCJ2 stream of 40 MiB"},
        {"lzma 8", "zip", nullptr, nullptr},
        {"lzma 32", "zip", nullptr, nullptr},
        {"lzma 64", "zip", nullptr, "zip member big.txt with a dictionary of 64 MiB"},
        {"xz 32", "zip", nullptr, nullptr},
        {"xz 64", "zip", nullptr, "zip member big.txt with a dictionary of 64 MiB"},
        {"zstd 64", "zip", nullptr, "zip member big.txt with a window of 64 MiB"},
        {"zstd frames 32", "zip", nullptr, nullptr},
        {"zstd frames 64", "zip", nullptr, "zip member big.txt with a window of 64 MiB"},
        {"ppmd 64", "zip", nullptr, "zip member big.txt with a PPMd model of 64 MiB"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(std::string(c.pszFormat) + " " + c.pszName);
        RmHostTree(strMachine + "/C/small.txt");
        RmHostTree(strMachine + "/C/big.txt");
        if (strcmp(c.pszFormat, "7z") == 0) {
            MkPackage(strPackage, vSmall, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, c.pszOptions);
            ASSERT_EQ(RunHost({"python3", "-c", kszMk7z, c.pszName, strPackage}), 0);
        } else {
            ASSERT_EQ(RunHost({"python3", "-c", kszMkSizedZip, c.pszName, strPackage}), 0);
        }
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        if (!c.pszRefused) {
            EXPECT_EQ(run.iStatus, 0) << run.strErr;
            EXPECT_EQ(run.strOut, "C:\\small.txt\nC:\\big.txt\n");
            std::string strBig = ReadHostFile(strMachine + "/C/big.txt");
            EXPECT_TRUE(strBig == vSmall[1].strData || strBig.substr(0, 8) == "big big ");
            continue;
        }
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strOut, "");
        EXPECT_EQ(run.strErr, std::string("UNPACK: E:\\KIT\\base: not a package (") + c.pszRefused +
                                  ", over the " + (strstr(c.pszRefused, "header") ? "4" : "32") +
                                  " MiB UNPACK reads)\n");
        EXPECT_EQ(TreeOf(strMachine + "/C"), std::set<std::string>{});
    }
    // A zip or a 7z in a filter would be streamed, past the headers that
    // bound it.
    ASSERT_EQ(RunHost({"python3", "-c", kszMkSizedZip, "lzma 8", strMachine + "/in.zip"}), 0);
    MkGzip(strMachine + "/E/KIT/zip.gz", ReadHostFile(strMachine + "/in.zip"));
    MkPackage(strMachine + "/in.7z", vSmall, ARCHIVE_FORMAT_7ZIP);
    WriteHostFile(strMachine + "/E/KIT/7z.xz",
                  FilterBytes(strMachine, ReadHostFile(strMachine + "/in.7z"), ARCHIVE_FILTER_XZ));
    for (const char *psz : {"zip.gz:ZIP 6.3 (uncompressed) in gzip", "7z.xz:7-Zip in xz"}) {
        std::string strPkg(psz, strchr(psz, ':') - psz);
        CmdRun run = RunCmd("unpack E:\\KIT\\" + strPkg + " C:");
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strErr, "UNPACK: E:\\KIT\\" + strPkg + ": not a package (" +
                                  (strchr(psz, ':') + 1) + ")\n");
        EXPECT_EQ(TreeOf(strMachine + "/C"), std::set<std::string>{});
    }
}

/*
** Sets the dictionary of the LZMA2 filter of the xz block header at
** str[iBlock] to 64 MiB, its CRC made good again, unless only fNext;
** returns the offset of the block after it (its header holds its size,
** as xz -T writes it).
*/
static size_t SetXzBlockDict(std::string *pstr, size_t iBlock, bool fNext = false) {
    unsigned char *pb = (unsigned char *)&(*pstr)[iBlock];
    size_t cbHeader = (pb[0] + 1) * 4, i = 2;
    uint64_t aul[2] = {0, 0};
    for (int j = 0; j < 2; j++) {
        if (!(pb[1] & (0x40 << j)))
            continue;
        for (int iShift = 0;; iShift += 7) {
            aul[j] |= (uint64_t)(pb[i] & 0x7f) << iShift;
            if (!(pb[i++] & 0x80))
                break;
        }
    }
    EXPECT_EQ(std::string((char *)pb + i, 2), std::string("\x21\x01", 2));
    if (!fNext)
        pb[i + 2] = 28;
    uLong ulCrc = crc32(0, pb, (uInt)(cbHeader - 4));
    for (int j = 0; j < 4; j++)
        pb[cbHeader - 4 + j] = (unsigned char)(ulCrc >> (8 * j));
    return iBlock + cbHeader + ((aul[0] + 3) & ~(uint64_t)3) + 8;  // padding, CRC64
}

// A block or frame after the first is known only while the stream is
// decoded: one whose decoder would hold more than 32 MiB fails there,
// before its dictionary or window is taken, as a cut stream fails; what
// came before it is installed, the member it falls in is not. A filter
// inside one UNPACK decodes itself is no package.
TEST(CmdUnpack, LaterBlocksAndFramesAreBounded) {
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkPackage(strMachine + "/base.tar", kvBase);
    std::string strTar = ReadHostFile(strMachine + "/base.tar");
    std::string strHead = strTar.substr(0, 3000), strTail = strTar.substr(3000);
    std::string strXzBlocks = strMachine + "/blocks.txz";
    WriteHostFile(strXzBlocks, "");
    ASSERT_EQ(RunHost({"xz", "-T2", "--block-size=4096", "--lzma2=dict=1MiB", "-c"},
                      strMachine + "/base.tar", strXzBlocks),
              0);
    struct {
        const char *pszName;
        int iFilter;
        const char *pszOver;  // the reason the second part fails, or null
    } aCase[] = {
        {"xz streams", ARCHIVE_FILTER_XZ, nullptr},
        {"xz streams", ARCHIVE_FILTER_XZ, "xz: a block needs 64 MiB"},
        {"xz blocks", ARCHIVE_FILTER_XZ, "xz: a block needs 64 MiB"},
        {"lzip members", ARCHIVE_FILTER_LZIP, nullptr},
        {"lzip members", ARCHIVE_FILTER_LZIP, "lzip: a block needs 64 MiB"},
        {"zstd frames", ARCHIVE_FILTER_ZSTD, nullptr},
        {"zstd frames", ARCHIVE_FILTER_ZSTD, "zstd: a frame needs a window"},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(std::string(c.pszName) + (c.pszOver ? " over" : ""));
        RmHostTree(strMachine + "/C/opt");
        std::string strHeadPart = FilterBytes(strMachine, strHead, c.iFilter);
        std::string strTailPart = FilterBytes(strMachine, strTail, c.iFilter);
        std::string strPackage;
        if (strcmp(c.pszName, "xz blocks") == 0) {
            strPackage = ReadHostFile(strXzBlocks);
            SetXzBlockDict(&strPackage, SetXzBlockDict(&strPackage, 12, true));
        } else if (c.pszOver && c.iFilter == ARCHIVE_FILTER_XZ) {
            SetXzBlockDict(&strTailPart, 12);
        } else if (c.pszOver && c.iFilter == ARCHIVE_FILTER_LZIP) {
            strTailPart[5] = 0x1a;
        } else if (c.pszOver) {
            ASSERT_FALSE(strTailPart[4] & 0x20);  // a window descriptor
            strTailPart[5] = (char)(16 << 3);
        }
        if (strPackage.empty())
            strPackage = strHeadPart + strTailPart;
        WriteHostFile(strMachine + "/E/KIT/base", strPackage);
        CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
        if (!c.pszOver) {
            ExpectBaseInstalled(run, strMachine);
            continue;
        }
        EXPECT_EQ(run.iStatus, 1);
        EXPECT_EQ(run.strOut, "C:\\opt\\dcelocal\\bin\\rpcd\n");
        EXPECT_EQ(run.strErr, std::string("UNPACK: E:\\KIT\\base: ./opt/dcelocal/lib/Dce.DLL: ") +
                                  c.pszOver + (c.iFilter == ARCHIVE_FILTER_ZSTD ? "" : ",") +
                                  " over the 32 MiB UNPACK reads\n"
                                  "UNPACK: E:\\KIT\\base: the package cannot be read to its end\n");
        EXPECT_FALSE(HostExists(strMachine + "/C/opt/dcelocal/lib/Dce.DLL"));
    }
    // A filter inside one decoded here.
    std::string strInner = FilterBytes(strMachine, strTar, ARCHIVE_FILTER_XZ);
    WriteHostFile(strMachine + "/E/KIT/base", FilterBytes(strMachine, strInner, ARCHIVE_FILTER_XZ));
    CmdRun run = RunCmd("unpack E:\\KIT\\base C:");
    EXPECT_EQ(run.iStatus, 1);
    EXPECT_EQ(run.strErr, "UNPACK: E:\\KIT\\base: not a package (xz in xz)\n");
}
