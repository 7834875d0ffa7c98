// Test helpers: temporary Vyr machines, host files, and runs of the real
// installer binary driven by a script of keys.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/machine_testing.h"
#include "platform/syscall.h"

// Makes a fresh machine directory under TMPDIR. pszDrives lists the drives
// as "C D:fat E"; every drive is hpfs unless ":fat" follows its letter.
// machine.conf gets "adapter = none" and "lan0 = none" (so that no test
// depends on the host's network) followed by pszConf, which may override
// them. Returns the machine directory. The directory is removed at exit.
std::string MkTestMachine(const char *pszDrives, const std::string &strConf = "");

// Points the in-process platform at a machine (VYR_MACHINE, then a reset).
void UseTestMachine(const std::string &strMachine);

// Host file helpers; paths are host paths. WriteHostFile makes parents.
void WriteHostFile(const std::string &strPath, const std::string &strData);
std::string ReadHostFile(const std::string &strPath);
bool HostExists(const std::string &strPath);
void RmHostTree(const std::string &strPath);

// Every entry below the host directory strDir, by its path relative to it:
// a file as its permission bits in octal, a blank and its data; a directory
// as "dir". Links are not followed. Two runs that made the same files give
// equal maps.
std::map<std::string, std::string> HostTreeFiles(const std::string &strDir);
// The same for a machine directory without the installer's record of what
// it did there (its log and state), which holds times and process ids.
std::map<std::string, std::string> MachineTreeFiles(const std::string &strMachine);

// Every entry below the host directory strDir and strDir itself ("."): its
// inode as lstat shows it (mode, owner, size, links, number, modification
// and change times; not the access time), its extended attributes and a
// file's data. Equal maps: nothing was touched.
std::map<std::string, std::string> HostTreeStats(const std::string &strDir);

// The names in the host directory strDir, "." and ".." left out, sorted.
std::vector<std::string> HostNames(const std::string &strDir);

// Reads fd into *pstrOut until it holds strText; FALSE when the input ends
// first. For a child whose output says when it has reached a point.
bool ReadUntil(int fd, const std::string &strText, std::string *pstrOut);
// Reads the rest of fd, to its end, into *pstrOut.
void ReadRest(int fd, std::string *pstrOut);

// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string &strText);

// Starts a child that holds an exclusive flock on the host file strPath, as
// another program that has the file in use. Returns the child's pid once the
// lock is held, with the pipe that lets it go in *pfdRelease; -1 when no
// lock could be taken. UnlockHostFile ends the child.
pid_t LockHostFile(const std::string &strPath, int *pfdRelease);
void UnlockHostFile(pid_t pid, int fdRelease);

// A regular file of a package that MkHostPackage writes.
struct PackageFile {
    std::string strName;  // its path within the package
    std::string strData;
    int iMode;
};

// strData as one gzip member, its header naming strName when one is given.
// Returns the bytes, or an empty string when zlib refused.
std::string GzipBytes(const std::string &strData, const std::string &strName = "");

// Writes a package (a restricted pax tar) of the files to the host path
// strPath. Returns 0, or 1 when it could not be written.
int MkHostPackage(const std::string &strPath, const std::vector<PackageFile> &vFiles);

struct InstallerRun {
    int iStatus;         // exit status, or 128 + signal
    std::string strOut;  // standard output and standard error, interleaved
};

// Runs build/kelvane-install with standard input from strKeys, in a clean
// environment: VYR_MACHINE, PATH=/usr/bin:/bin, and each "NAME=value" of
// vEnv ("NAME" alone removes it). pszArgv0 is the program path to pass
// (default: the binary's own path), pszCwd the working directory, vArgs the
// arguments after the program path.
InstallerRun RunInstaller(const std::string &strMachine, const std::string &strKeys,
                          const std::vector<std::string> &vEnv = {}, const char *pszArgv0 = nullptr,
                          const char *pszCwd = nullptr, const std::vector<std::string> &vArgs = {});

// A run of build/kelvane-install kept open on a pipe, as RunInstaller
// starts it, so that a test can change the machine between two menu
// choices of one session. The run is ended (its input closed, then waited
// for) when the session ends.
class InstallerSession {
public:
    InstallerSession(const std::string &strMachine, const std::vector<std::string> &vEnv = {},
                     const char *pszArgv0 = nullptr);
    ~InstallerSession();
    InstallerSession(const InstallerSession &) = delete;
    InstallerSession &operator=(const InstallerSession &) = delete;

    // Sends keys and typed answers.
    void Send(const std::string &strKeys);
    // Reads the output until strText has appeared cTimes in all of it;
    // FALSE when the output ends first.
    bool WaitFor(const std::string &strText, int cTimes);
    // Closes the input and waits for the end; the exit status, or 128 +
    // signal.
    int End(void);
    // Sends the run a signal (SIGKILL: a run killed where it stands).
    void Kill(int iSignal);
    // All output so far, standard error included.
    std::string strOut;

private:
    pid_t pid_;
    int fdIn_, fdOut_;
};

// Lays out the repository's sample machine (sample/mkmachine.sh) in a fresh
// temporary directory, its kit built from sample/kit. Returns the machine
// directory, or "" when the script failed; E:\KIT\INSTALL is the program.
std::string MkSampleMachine(void);

// The installer binary and the source tree.
const char *InstallerPath(void);
const char *SourceDir(void);

// The machine directory of a fuzz target, and its removal at exit.
inline char *FuzzMachineDir(void) {
    static char achMachine[4096];
    return achMachine;
}
inline int RmFuzzEntry(const char *psz, const struct stat *, int, struct FTW *) {
    return remove(psz);
}
inline void RmFuzzMachine(void) {
    nftw(FuzzMachineDir(), RmFuzzEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// For fuzz targets, which link no test library, so defined here: makes a
// machine of the one drive C under TMPDIR once per process, points the
// platform at it and removes it again at exit. Returns 1 on the call that
// made it, 0 on every later one.
inline int MkFuzzMachine(void) {
    char *pszMachine = FuzzMachineDir();
    if (pszMachine[0] != '\0')
        return 0;
    const char *pszTmp = getenv("TMPDIR");
    snprintf(pszMachine, 4096, "%s/kvfuzz.XXXXXX", pszTmp && *pszTmp ? pszTmp : "/tmp");
    if (!mkdtemp(pszMachine))
        abort();
    mkdir((std::string(pszMachine) + "/C").c_str(), 0755);
    atexit(RmFuzzMachine);
    setenv("VYR_MACHINE", pszMachine, 1);
    VyrMachineReset();
    return 1;
}

// A host write that fails with giBudgetErrno once gcbBudget bytes are
// spent: a disk that fills up part way. Set both, then put it in place with
// VyrSetSyscall("write", ...). Defined here for the fuzz targets too.
inline size_t gcbBudget;
inline int giBudgetErrno = ENOSPC;
inline ssize_t BudgetWrite(int fd, const void *pv, size_t cb) {
    if (gcbBudget == 0) {
        errno = giBudgetErrno;
        return -1;
    }
    size_t cbNow = cb < gcbBudget ? cb : gcbBudget;
    ssize_t n = ((ssize_t(*)(int, const void *, size_t))aSyscall[OS_write].pDefault)(fd, pv, cbNow);
    if (n > 0)
        gcbBudget -= (size_t)n;
    return n;
}
