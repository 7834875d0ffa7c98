// What a hostile host can put in a drive: names that no Vyr name can be,
// and a directory swapped with a link to the outside while a run works.
// Every walker leaves everything outside its tree byte for byte as it was.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "install/deltree.h"
#include "platform/cmd_test.h"
#include "platform/unpack.h"
#include "testing/harness.h"

namespace {

// One host entry as the checks compare it: type and mode, times, bytes or
// link target, and the stored attributes.
struct HostEntry {
    mode_t mode;
    long long llMtime;
    std::string strData;
    std::string strAttr;
    bool operator==(const HostEntry &o) const {
        return mode == o.mode && llMtime == o.llMtime && strData == o.strData &&
               strAttr == o.strAttr;
    }
};
typedef std::map<std::string, HostEntry> HostTree;

HostTree *gpTree;
size_t gcchRoot;
std::vector<std::string> gvSkip;

int AddEntry(const char *psz, const struct stat *pst, int, struct FTW *) {
    std::string strRel = std::string(psz).substr(gcchRoot);
    for (const std::string &strSkip : gvSkip)
        if (strRel == strSkip || strRel.rfind(strSkip + "/", 0) == 0)
            return 0;
    // A directory's time changes with what is made beside the tree.
    long long llMtime = (long long)pst->st_mtim.tv_sec * 1000000000 + pst->st_mtim.tv_nsec;
    HostEntry e = {pst->st_mode, S_ISDIR(pst->st_mode) ? 0 : llMtime, "", ""};
    if (S_ISREG(pst->st_mode)) {
        e.strData = ReadHostFile(psz);
    } else if (S_ISLNK(pst->st_mode)) {
        char ach[4096];
        ssize_t n = readlink(psz, ach, sizeof ach);
        e.strData.assign(ach, n > 0 ? (size_t)n : 0);
    }
    char achAttr[64];
    ssize_t n = lgetxattr(psz, "user.vyr.attr", achAttr, sizeof achAttr);
    if (n > 0)
        e.strAttr.assign(achAttr, (size_t)n);
    (*gpTree)[strRel] = e;
    return 0;
}

// Every entry below strRoot but those below the relative paths vSkip.
HostTree Snapshot(const std::string &strRoot, const std::vector<std::string> &vSkip) {
    HostTree tree;
    gpTree = &tree;
    gcchRoot = strRoot.size();
    gvSkip = vSkip;
    nftw(strRoot.c_str(), AddEntry, 32, FTW_PHYS);
    return tree;
}

// Runs fn with standard output caught; returns what it printed.
template <class Fn>
std::string CaptureOut(Fn fn) {
    fflush(stdout);
    int iOut = memfd_create("out", 0), iSaved = dup(1);
    dup2(iOut, 1);
    fn();
    fflush(stdout);
    dup2(iSaved, 1);
    close(iSaved);
    return ReadMemFd(iOut);
}

// No byte of a control character but the line feed.
bool IsPrintable(const std::string &str) {
    for (unsigned char ch : str)
        if ((ch < 0x20 && ch != '\n') || ch == 0x7f)
            return false;
    return true;
}

void SetVyrAttr(const std::string &strHost, const char *pszAttr) {
    ASSERT_EQ(lsetxattr(strHost.c_str(), "user.vyr.attr", pszAttr, strlen(pszAttr), 0), 0);
}

// Drive C with the outside a hostile name would reach: C:\VURT (read-only
// and hidden entries) and the boot drive's CONFIG.SYS.
void MkOutside(const std::string &strC) {
    WriteHostFile(strC + "/VURT/PROG.EXE", "program");
    WriteHostFile(strC + "/VURT/SUB/DATA", "data");
    WriteHostFile(strC + "/CONFIG.SYS", "BUFFERS=90\r\n");
    SetVyrAttr(strC + "/VURT/PROG.EXE", "0x02");
    SetVyrAttr(strC + "/VURT/SUB", "0x01");
    chmod((strC + "/VURT/PROG.EXE").c_str(), 0444);
    chmod((strC + "/CONFIG.SYS").c_str(), 0444);
}

const char *const kapszHostile[] = {
    "..\\VURT",
    "..\\CONFIG.SYS",
    "..\\..\\VURT",
    "a:b",
    "*",
    "?",
    "q\"q",
    "<",
    ">",
    "|",
    "x\nUnable to delete C:\\VURT\\PROG.EXE. (error - 5)",
    "esc\x1b[2J",
    "del\x7f",
};

// A directory and a file of every hostile name, at two depths, beside
// ordinary entries; each hostile directory holds what the outside holds.
void MkHostileTree(const std::string &strC) {
    for (const char *pszDir : {"/opt", "/opt/dcelocal/examples.fat/deep"}) {
        std::string strDir = strC + pszDir;
        WriteHostFile(strDir + "/plain.txt", "plain");
        for (const char *pszName : kapszHostile) {
            WriteHostFile(strDir + "/" + pszName + "/PROG.EXE", "inside");
            WriteHostFile(strDir + "/" + pszName + "/SUB/DATA", "inside");
            WriteHostFile(strDir + "/f" + pszName, "inside");
            chmod((strDir + "/f" + pszName).c_str(), 0444);
        }
    }
}

TEST(HostileNames, NoWalkerReachesOutsideItsTree) {
    struct Walker {
        const char *pszName;
        std::string (*fnRun)(void);
    } aWalkers[] = {
        {"tree removal", [] { return CaptureOut([] { DelTree("C:\\opt", TRUE); }); }},
        {"attrib -r /s", [] { return RunCmd("attrib -r C:\\opt\\* /s").strOut; }},
        {"attrib +r +h /s", [] { return RunCmd("attrib +r +h C:\\opt\\* /s").strOut; }},
        {"attrib -h /s /d", [] { return RunCmd("attrib -h C:\\opt\\* /s /d").strOut; }},
        {"xcopy", [] { return RunCmd("xcopy C:\\opt\\* C:\\copy /s /e").strOut; }},
        {"dir",
         [] {
             return RunCmd("dir C:\\opt\\*").strOut +
                    RunCmd("dir C:\\opt\\dcelocal\\examples.fat\\deep").strOut;
         }},
        {"move of the FAT examples",
         [] {
             std::string strOut = RunCmd(
                                      "echo y | xcopy C:\\opt\\dcelocal\\examples.fat\\* "
                                      "C:\\opt\\dcelocal\\examples /s /e")
                                      .strOut;
             return strOut + CaptureOut([] { DelTree("C:\\opt\\dcelocal\\examples.fat", FALSE); });
         }},
    };
    for (const Walker &w : aWalkers) {
        SCOPED_TRACE(w.pszName);
        std::string strMachine = MkTestMachine("C");
        UseTestMachine(strMachine);
        std::string strC = strMachine + "/C";
        MkOutside(strC);
        MkHostileTree(strC);
        HostTree before = Snapshot(strMachine, {"/C/opt", "/C/copy"});
        std::string strOut = w.fnRun();
        EXPECT_TRUE(Snapshot(strMachine, {"/C/opt", "/C/copy"}) == before);
        EXPECT_TRUE(IsPrintable(strOut)) << strOut;
        // Every hostile entry is left as it was, inside the tree too.
        for (const char *pszName : kapszHostile)
            EXPECT_EQ(ReadHostFile(strC + "/opt/" + pszName + "/PROG.EXE"), "inside");
        if (std::string(w.pszName) == "tree removal") {
            EXPECT_NE(strOut.find("\nUnable to remove [C:\\opt]. (error - 5)\n"), std::string::npos)
                << strOut;
            EXPECT_FALSE(HostExists(strC + "/opt/plain.txt"));
        }
    }

    // UNPACK refuses such names in a package before it makes anything.
    std::string strMachine = MkTestMachine("C E");
    UseTestMachine(strMachine);
    MkOutside(strMachine + "/C");
    std::vector<PackageFile> vFiles;
    for (const char *pszName : kapszHostile)
        vFiles.push_back({std::string("opt/") + pszName + "/PROG.EXE", "package", 0644});
    ASSERT_EQ(MkHostPackage(strMachine + "/E/base", vFiles), 0);
    HostTree before = Snapshot(strMachine, {"/C/opt"});
    CmdRun run = RunCmd("unpack E:\\base C:");
    EXPECT_NE(run.iStatus, 0);
    EXPECT_TRUE(IsPrintable(run.strOut + run.strErr)) << run.strErr;
    HostTree after = Snapshot(strMachine, {"/C/opt"});
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(HostExists(strMachine + "/C/opt"));
}

// A helper process that exchanges the directory strDir with the link
// strLink, over and over, until it is killed.
pid_t StartSwapper(const std::string &strDir, const std::string &strLink) {
    pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            renameat2(AT_FDCWD, strDir.c_str(), AT_FDCWD, strLink.c_str(), RENAME_EXCHANGE);
    }
    return pid;
}

void StopSwapper(pid_t pid) {
    kill(pid, SIGKILL);
    int iStatus;
    waitpid(pid, &iStatus, 0);
}

// The outside directory: read-only files, a read-only directory, a
// subdirectory, all of which a redirected run would change.
void MkOutsideDir(const std::string &strOut) {
    for (int i = 0; i < 50; i++) {
        std::string strFile = strOut + "/f" + std::to_string(i);
        WriteHostFile(strFile, "outside");
        chmod(strFile.c_str(), 0444);
    }
    WriteHostFile(strOut + "/sub/deep/g", "outside");
    SetVyrAttr(strOut + "/sub", "0x01");
}

TEST(SwapRace, NoRunIsLedOutsideByALinkSwappedIn) {
    enum { kcRuns = 12, kcFiles = 300 };
    std::vector<PackageFile> vFiles;
    for (int i = 0; i < kcFiles; i++)
        vFiles.push_back({"opt/dcelocal/bin/sub/p" + std::to_string(i), "package", 0444});
    for (int iRun = 0; iRun < kcRuns; iRun++) {
        SCOPED_TRACE(iRun);
        std::string strMachine = MkTestMachine("C E");
        UseTestMachine(strMachine);
        std::string strBin = strMachine + "/C/opt/dcelocal/bin";
        std::string strLink = strMachine + "/C/opt/dcelocal/lnk";
        MkOutsideDir(strMachine + "/OUT");
        ASSERT_EQ(MkHostPackage(strMachine + "/E/base", vFiles), 0);
        HostTree before = Snapshot(strMachine + "/OUT", {});

        // An install while bin is swapped with a link to the outside.
        WriteHostFile(strBin + "/sub/p0", "old");
        ASSERT_EQ(symlink((strMachine + "/OUT").c_str(), strLink.c_str()), 0);
        pid_t pid = StartSwapper(strBin + "/sub", strLink);
        RunCmd("unpack E:\\base C:");
        StopSwapper(pid);
        EXPECT_TRUE(Snapshot(strMachine + "/OUT", {}) == before) << "install";

        // A removal of the tree, read-only files and all, while the same.
        RmHostTree(strMachine + "/C/opt");
        for (int i = 0; i < kcFiles; i++) {
            std::string strFile = strBin + "/sub/r" + std::to_string(i);
            WriteHostFile(strFile, "tree");
            chmod(strFile.c_str(), 0444);
        }
        WriteHostFile(strBin + "/sub/d/e/f", "tree");
        ASSERT_EQ(symlink((strMachine + "/OUT").c_str(), strLink.c_str()), 0);
        pid = StartSwapper(strBin + "/sub", strLink);
        CaptureOut([] { DelTree("C:\\opt", TRUE); });
        StopSwapper(pid);
        EXPECT_TRUE(Snapshot(strMachine + "/OUT", {}) == before) << "removal";
        EXPECT_TRUE(HostExists(strMachine + "/OUT/sub/deep/g"));
    }
}

}  // namespace
