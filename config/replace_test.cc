// The files of a configuration are always whole: with stale temporary
// names beside them, when a run is killed at any host call, and when
// several runs are started at once on one machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_testing.h"
#include "platform/machine_testing.h"
#include "platform/syscall.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/faults.h"
#include "testing/harness.h"
#include "testing/syscall_override.h"

namespace {

const char kBanner[] = "\nConfiguring Kelvane.\n";
const char kWaiting[] = "\nWaiting for another installer on this machine.\n";

// Every file a configuration run replaces, below the machine directory. The
// node token is random digits on a machine without an adapter, so it is
// read as "(token)" when it is one.
const char *const kapszFiles[] = {
    "C/CONFIG.SYS",
    "C/opt/dcelocal/dce_cf.db",
    "C/opt/dcelocal/etc/dcelite.con",
    "C/opt/dcelocal/etc/uuid.tkn",
    "C/opt/dcelocal/etc/nb_adap.dat",
    "C/opt/dcelocal/etc/config.bak",
    "C/opt/dcelocal/bin/dcestart.cmd",
    "C/opt/dcelocal/var/dir/cds/lite/cdslited.dat",
    "C/opt/dcelocal/var/dir/cds/lite/cdslited.bak",
};
// The directories that hold them.
const char *const kapszDirs[] = {
    "C",
    "C/opt/dcelocal",
    "C/opt/dcelocal/etc",
    "C/opt/dcelocal/bin",
    "C/opt/dcelocal/var/dir/cds/lite",
};

typedef std::map<std::string, std::string> Files;

Files ReadFiles(const std::string &strMachine) {
    Files m;
    for (const char *psz : kapszFiles)
        m[psz] =
            HostExists(strMachine + "/" + psz) ? ReadHostFile(strMachine + "/" + psz) : "(missing)";
    // Random digits on a machine without an adapter.
    std::string &strToken = m["C/opt/dcelocal/etc/uuid.tkn"];
    if (strToken.size() == 12 &&
        strToken.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        strToken = "(token)";
    return m;
}

void WriteFiles(const std::string &strMachine, const Files &m) {
    for (const auto &e : m)
        WriteHostFile(strMachine + "/" + e.first,
                      e.second == "(token)" ? "0123456789AB" : e.second);
}

// Settings A: the first runs; settings B: the run that is killed. They
// differ in every file.
void SetSettingsA(void) {
    SetConfigSettings();
    SetFlag(&fInitNS, achInitNS, TRUE);
}
void SetSettingsB(void) {
    SetConfigSettings();
    strcpy(achCellname, "othercell");
    strcpy(achHostname, "node8");
    strcpy(achNB, "02004C0A0B01");
    ulAdaptor = 5;
    strcpy(achRSPS, "ncacn_ip_tcp");
    SetFlag(&fCdslited, achCdslited, TRUE);
    SetFlag(&fInitNS, achInitNS, TRUE);
    SetFlag(&fHPFS, achHPFS, TRUE);
}

void QuietConfig(void) {
    CapturedOutput capture;
    Config();
    capture.Text();
}

// The states CONFIG.SYS passes through: recorded after each rename onto it.
std::string gstrMachine;
std::vector<std::string> gvStates;
int RecordingRenameat(int fdOld, const char *pszOld, int fdNew, const char *pszNew) {
    int iRc = ((int (*)(int, const char *, int, const char *))aSyscall[OS_renameat].pDefault)(
        fdOld, pszOld, fdNew, pszNew);
    if (iRc == 0 && strcmp(pszNew, "CONFIG.SYS") == 0)
        gvStates.push_back(ReadHostFile(gstrMachine + "/C/CONFIG.SYS"));
    return iRc;
}

int giKillAt;
int giKillSignal;
void KillAt(int iCall) {
    if (iCall == giKillAt)
        raise(giKillSignal);
}

// The names beside the files that are none of them: leftovers.
std::vector<std::string> Leftovers(const std::string &strMachine) {
    std::set<std::string> setKnown;
    for (const char *psz : kapszFiles)
        setKnown.insert(strMachine + "/" + psz);
    std::vector<std::string> v;
    for (const char *pszDir : kapszDirs) {
        std::string strDir = strMachine + "/" + pszDir;
        for (const std::string &strName : HostNames(strDir)) {
            std::string str = strDir + "/" + strName;
            struct stat st;
            if (!setKnown.count(str) && strName != ".keep" && lstat(str.c_str(), &st) == 0 &&
                !S_ISDIR(st.st_mode))
                v.push_back(str);
        }
    }
    return v;
}

// Stale entries of the temporary names beside every target, of each kind
// in turn: the run goes through, and each entry is as it was.
int giStaleKind;
std::vector<std::pair<int, std::string>> gvPlanted;  // kind, host path
int PlantingOpenat(int fdDir, const char *pszName, int fl, mode_t mode) {
    typedef int (*OpenatFn)(int, const char *, int, mode_t);
    OpenatFn xOpenat = (OpenatFn)aSyscall[OS_openat].pDefault;
    static bool fPlanted;  // the next try, under another name, goes through
    fPlanted = !fPlanted && (fl & O_EXCL);
    if (fPlanted) {
        char achProc[64], achDir[4096];
        snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", fdDir);
        ssize_t cch = readlink(achProc, achDir, sizeof achDir - 1);
        achDir[cch > 0 ? cch : 0] = 0;
        int iKind = giStaleKind++ % 3;
        gvPlanted.push_back({iKind, std::string(achDir) + "/" + pszName});
        if (iKind == 2) {
            mkdirat(fdDir, pszName, 0755);
        } else {
            int fd = xOpenat(fdDir, pszName, O_WRONLY | O_CREAT, iKind == 1 ? 0444 : 0644);
            if (fd < 0 || write(fd, "stale", 5) != 5)
                abort();
            close(fd);
        }
    }
    return xOpenat(fdDir, pszName, fl, mode);
}

TEST(ConfigReplace, StaleNamesBesideEveryTarget) {
    std::string strMachine = MkConfigMachine();
    std::string strTree = strMachine + "/C/opt/dcelocal/";
    SetSettingsA();
    QuietConfig();
    // The names the editor and the copy once used, too.
    WriteHostFile(strMachine + "/C/CONFIG.$$$", "unrelated");
    WriteHostFile(strMachine + "/C/CONFIG.$$1/x", "");
    WriteHostFile(strTree + "etc/.vyrcopy.1.1", "old copy");
    chmod((strTree + "etc/.vyrcopy.1.1").c_str(), 0444);
    Files mBefore = ReadFiles(strMachine);

    SetSettingsB();
    giStaleKind = 0;
    gvPlanted.clear();
    std::string strOut;
    {
        SCOPED_SYSCALL(planting, OS_openat, osOpenat, PlantingOpenat);
        CapturedOutput capture;
        Config();
        strOut = capture.Text();
    }
    EXPECT_EQ(strOut.find("*****"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Kelvane setup has been completed."), std::string::npos);

    Files mAfter = ReadFiles(strMachine);
    for (const char *psz : kapszFiles) {
        if (strcmp(psz, "C/opt/dcelocal/var/dir/cds/lite/cdslited.bak") != 0 &&
            strcmp(psz, "C/opt/dcelocal/etc/config.bak") != 0 &&
            strcmp(psz, "C/opt/dcelocal/etc/uuid.tkn") != 0) {
            EXPECT_NE(mAfter[psz], mBefore[psz]) << psz;
        }
    }
    EXPECT_EQ(mAfter["C/opt/dcelocal/etc/config.bak"], mBefore["C/CONFIG.SYS"]);
    EXPECT_EQ(mAfter["C/opt/dcelocal/var/dir/cds/lite/cdslited.bak"],
              mBefore["C/opt/dcelocal/var/dir/cds/lite/cdslited.dat"]);
    // Every target of the run had one beside it; CONFIG.SYS is one target,
    // replaced once for the whole plan.
    EXPECT_GE(gvPlanted.size(), 9u);
    for (const auto &e : gvPlanted) {
        struct stat st;
        ASSERT_EQ(lstat(e.second.c_str(), &st), 0) << e.second;
        if (e.first == 2) {
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.second;
            EXPECT_EQ(HostNames(e.second), std::vector<std::string>{}) << e.second;
        } else {
            EXPECT_EQ(ReadHostFile(e.second), "stale") << e.second;
            EXPECT_EQ(st.st_mode & 0777, e.first == 1 ? 0444u : 0644u) << e.second;
        }
    }
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.$$$"), "unrelated");
    EXPECT_EQ(HostNames(strMachine + "/C/CONFIG.$$1"), std::vector<std::string>{"x"});
    EXPECT_EQ(ReadHostFile(strTree + "etc/.vyrcopy.1.1"), "old copy");
}

// A second configuration run killed at each of its host calls: every file
// is the first run's or the second's (CONFIG.SYS too: the plan replaces it
// once, whole), never empty or missing; what a kill leaves beside them is an
// ordinary file, and the next run that goes through removes it, but never
// a user's file of such a name, nor one that a killed run was about to make
// but never saw made (that one it names).
TEST(ConfigReplace, SecondRunKilledAtEveryHostCall) {
    std::string strMachine = MkConfigMachine();
    gstrMachine = strMachine;
    SetSettingsA();
    QuietConfig();
    QuietConfig();  // so that both backups exist
    Files mFirst = ReadFiles(strMachine);
    for (const auto &e : mFirst)
        ASSERT_NE(e.second, "(missing)") << e.first;
    const std::string strUser = strMachine + "/C/opt/dcelocal/etc/KVUSER01.$$$";
    WriteHostFile(strUser, "the user's");

    // The second run as it goes through, and the states of CONFIG.SYS.
    SetSettingsB();
    gvStates = {mFirst["C/CONFIG.SYS"]};
    {
        SCOPED_SYSCALL(recording, OS_renameat, osRenameat, RecordingRenameat);
        QuietConfig();
    }
    Files mSecond = ReadFiles(strMachine);
    std::set<std::string> setConfigSys(gvStates.begin(), gvStates.end());
    ASSERT_EQ(setConfigSys.size(), 2u);
    WriteFiles(strMachine, mFirst);
    VyrMachineReset();  // counted as each child makes them, machine load included
    {
        ScopedFaults faults(nullptr, 0);
        QuietConfig();
    }
    int cCalls = giFaultCalls;
    ASSERT_GT(cCalls, 100);
    ASSERT_EQ(ReadFiles(strMachine), mSecond);

    // What the children say on stderr: the names they keep.
    std::string strTmp = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string strErrPath = strTmp + "/kvkilled.XXXXXX";
    std::vector<char> vErr(strErrPath.begin(), strErrPath.end());
    vErr.push_back(0);
    int fdErr = mkstemp(vErr.data());
    ASSERT_GE(fdErr, 0);
    unlink(vErr.data());

    std::set<std::string> setLeft;
    for (int iAt = 1; iAt <= cCalls + 1; iAt++) {
        SCOPED_TRACE(iAt);
        WriteFiles(strMachine, mFirst);
        VyrMachineReset();  // the child's caches are its own
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            int fdNull = open("/dev/null", O_WRONLY);
            dup2(fdNull, 1);
            dup2(fdErr, 2);
            // Sweeping what earlier kills left makes more calls: the last
            // run is never killed.
            giKillAt = iAt <= cCalls ? iAt : 0;
            giKillSignal = SIGKILL;
            gpfnAtCall = KillAt;
            SetFaults(nullptr, 0);
            Config();
            fflush(stdout);
            _exit(0);
        }
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        if (iAt > cCalls) {
            ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
        }
        Files mNow = ReadFiles(strMachine);
        for (const auto &e : mNow) {
            if (e.first == "C/CONFIG.SYS")
                EXPECT_TRUE(setConfigSys.count(e.second)) << e.second;
            else
                EXPECT_TRUE(e.second == mFirst[e.first] || e.second == mSecond[e.first])
                    << e.first << ": " << e.second;
        }
        if (iAt > cCalls)
            break;
        for (const std::string &str : Leftovers(strMachine)) {
            if (str == strUser || setLeft.count(str))
                continue;
            setLeft.insert(str);
            struct stat st;
            ASSERT_EQ(lstat(str.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << str;
            std::string strName = str.substr(str.rfind('/') + 1);
            EXPECT_EQ(strName.substr(0, 2) + strName.substr(8), "KV.$$$") << str;
        }
    }
    ASSERT_FALSE(setLeft.empty());

    // After the run that went through, only the user's file and those the
    // runs named are left, anywhere on the machine.
    std::string strErr;
    lseek(fdErr, 0, SEEK_SET);
    ReadRest(fdErr, &strErr);
    close(fdErr);
    EXPECT_EQ(ReadHostFile(strUser), "the user's");
    for (const auto &e : HostTreeFiles(strMachine + "/C")) {
        const std::string &strRel = e.first;
        if (strRel.find(".$$$") == std::string::npos || strMachine + "/C/" + strRel == strUser)
            continue;
        std::string strVyr = "C:\\" + strRel;
        for (char &ch : strVyr)
            if (ch == '/')
                ch = '\\';
        EXPECT_NE(strErr.find("Kept " + strVyr + ":"), std::string::npos) << strRel << strErr;
    }
}

// Several configuration runs started at once: one after another, as the
// lock makes them, so CONFIG.SYS is what the same runs make in a row and
// config.bak a whole earlier CONFIG.SYS.
TEST(ConfigReplace, RunsStartedAtOnce) {
    const int kcRuns = 6;
    const std::string strKeys = "21mycell\n2node7\n310.1.2.3\n9\r\x1b";
    std::string strRef = MkConfigMachine();
    std::vector<std::string> vStates = {ReadHostFile(strRef + "/C/CONFIG.SYS")};
    for (int i = 0; i < kcRuns; i++) {
        InstallerRun run = RunInstaller(strRef, strKeys);
        ASSERT_NE(run.strOut.find("Kelvane setup has been completed."), std::string::npos);
        vStates.push_back(ReadHostFile(strRef + "/C/CONFIG.SYS"));
    }

    std::string strMachine = MkConfigMachine();
    std::string strOutDir = MkTestMachine("");
    int aiGo[2];
    ASSERT_EQ(pipe(aiGo), 0);
    fflush(stdout);
    std::vector<pid_t> vPids;
    for (int i = 0; i < kcRuns; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(aiGo[1]);
            char ch;
            if (read(aiGo[0], &ch, 1) != 0)
                _exit(2);
            InstallerRun run = RunInstaller(strMachine, strKeys);
            WriteHostFile(strOutDir + "/out" + std::to_string(i), run.strOut);
            _exit(run.iStatus);
        }
        vPids.push_back(pid);
    }
    close(aiGo[0]);
    close(aiGo[1]);  // all start
    for (pid_t pid : vPids) {
        int iStatus;
        ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    }
    for (int i = 0; i < kcRuns; i++) {
        std::string strOut = ReadHostFile(strOutDir + "/out" + std::to_string(i));
        EXPECT_NE(strOut.find("Kelvane setup has been completed."), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find("*****"), std::string::npos) << strOut;
    }
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), vStates[kcRuns]);
    std::string strBak = ReadHostFile(strMachine + "/C/opt/dcelocal/etc/config.bak");
    EXPECT_NE(std::find(vStates.begin(), vStates.end() - 1, strBak), vStates.end() - 1) << strBak;
}

// A run waits for the installer that holds the machine, saying so once,
// and then runs; a holder that died holds nothing.
TEST(MachineLock, SecondRunWaitsThenRuns) {
    std::string strMachine = MkConfigMachine();
    SetConfigSettings();
    int fdRelease;
    pid_t pidHolder = LockHostFile(strMachine, &fdRelease);
    ASSERT_GT(pidHolder, 0);
    int aiOut[2];
    ASSERT_EQ(pipe(aiOut), 0);
    VyrMachineReset();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fdRelease);  // the holder must see its release alone
        close(aiOut[0]);
        dup2(aiOut[1], 1);
        Config();
        fflush(stdout);
        _exit(0);
    }
    close(aiOut[1]);
    std::string strOut;
    ASSERT_TRUE(ReadUntil(aiOut[0], kWaiting, &strOut)) << strOut;
    // It waits before it changes anything.
    EXPECT_EQ(strOut, kWaiting);
    EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), kConfigSys);
    EXPECT_FALSE(HostExists(strMachine + "/C/opt/dcelocal/dce_cf.db"));
    UnlockHostFile(pidHolder, fdRelease);
    ReadRest(aiOut[0], &strOut);
    close(aiOut[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(strOut.find(std::string(kWaiting) + kBanner), 0u) << strOut;
    EXPECT_NE(strOut.find("Kelvane setup has been completed."), std::string::npos) << strOut;

    // A holder killed with the lock held: the kernel has let it go.
    pidHolder = LockHostFile(strMachine, &fdRelease);
    ASSERT_GT(pidHolder, 0);
    kill(pidHolder, SIGKILL);
    UnlockHostFile(pidHolder, fdRelease);
    UseTestMachine(strMachine);
    CapturedOutput capture;
    Config();
    strOut = capture.Text();
    EXPECT_EQ(strOut.find(kBanner), 0u) << strOut;
}

// A lock that cannot be had: the error, and nothing changed.
TEST(MachineLock, FaultsStopTheRunBeforeItChangesAnything) {
    for (const char *pszCall : {"openat", "flock"}) {
        SCOPED_TRACE(pszCall);
        std::string strMachine = MkConfigMachine();
        SetConfigSettings();
        giFaultErrno = strcmp(pszCall, "flock") == 0 ? ENOLCK : EACCES;
        ASSERT_EQ(VyrMachineLoad(), 0);  // so that the lock's own open is the first
        std::string strOut;
        {
            ScopedFaults faults(pszCall, 1);
            CapturedOutput capture;
            Config();
            strOut = capture.Text();
        }
        giFaultErrno = EIO;
        EXPECT_EQ(strOut, strcmp(pszCall, "flock") == 0
                              ? "\n***** Error - Could not lock this machine for the installer. "
                                "(error - 33)\n"
                              : "\n***** Error - Could not lock this machine for the installer. "
                                "(error - 5)\n");
        EXPECT_EQ(ReadHostFile(strMachine + "/C/CONFIG.SYS"), kConfigSys);
        EXPECT_FALSE(HostExists(strMachine + "/C/opt/dcelocal/dce_cf.db"));
    }
}

}  // namespace
