// Helpers of the benchmarks: scratch directories, timed runs of a program
// with its peak memory, and the result table.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct PerfRun {
    int iStatus;      // exit status, or 128 + signal
    double dSeconds;  // wall time
    long lMaxRssKiB;  // peak resident set of the process and its waited-for children
};

/*
** Makes a fresh directory under TMPDIR and returns its path.
*/
static inline std::string PerfMkTempDir(const char *pszTag) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/" + pszTag + ".XXXXXX";
    std::vector<char> v(strTemplate.begin(), strTemplate.end());
    v.push_back(0);
    if (!mkdtemp(v.data())) {
        perror("mkdtemp");
        exit(2);
    }
    return v.data();
}

static inline double PerfNow(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/*
** Runs argv[0] (a path) with the arguments, standard input from pszStdin
** (or /dev/null), standard output and error to /dev/null, in pszCwd (or
** here), with only the environment vEnv ("NAME=value"). pszArgv0, when
** given, is passed as argv[0] in place of the path.
*/
static inline PerfRun PerfRunProgram(const std::vector<std::string> &vArgv,
                                     const std::vector<std::string> &vEnv,
                                     const char *pszStdin = nullptr, const char *pszArgv0 = nullptr,
                                     const char *pszCwd = nullptr) {
    PerfRun run = {-1, 0, 0};
    std::vector<char *> vpArgv, vpEnv;
    for (const std::string &s : vArgv)
        vpArgv.push_back(const_cast<char *>(s.c_str()));
    vpArgv.push_back(nullptr);
    if (pszArgv0)
        vpArgv[0] = const_cast<char *>(pszArgv0);
    for (const std::string &s : vEnv)
        vpEnv.push_back(const_cast<char *>(s.c_str()));
    vpEnv.push_back(nullptr);
    fflush(stdout);
    double dStart = PerfNow();
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open(pszStdin ? pszStdin : "/dev/null", O_RDONLY);
        int fdNull = open("/dev/null", O_WRONLY);
        if (fdIn < 0 || fdNull < 0)
            _exit(126);
        dup2(fdIn, 0);
        dup2(fdNull, 1);
        dup2(fdNull, 2);
        if (pszCwd && chdir(pszCwd) != 0)
            _exit(126);
        execve(vArgv[0].c_str(), vpArgv.data(), vpEnv.data());
        _exit(127);
    }
    int iStatus = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    wait4(pid, &iStatus, 0, &ru);
    run.dSeconds = PerfNow() - dStart;
    run.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    run.lMaxRssKiB = ru.ru_maxrss;
    return run;
}

/*
** Removes a host tree (not timed), read-only entries included.
*/
static inline void PerfRmTree(const std::string &strPath) {
    if (strPath.empty() || strPath == "/")
        return;
    PerfRunProgram(
        {"/bin/sh", "-c", "chmod -R u+rwx \"$1\" 2>/dev/null; rm -rf \"$1\"", "sh", strPath},
        {"PATH=/usr/bin:/bin"});
}

static inline void PerfWriteFile(const std::string &strPath, const void *pv, size_t cb) {
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, pv, cb) != (ssize_t)cb) {
        perror(strPath.c_str());
        exit(2);
    }
    close(fd);
}

static inline void PerfMkdir(const std::string &strPath) {
    if (mkdir(strPath.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(strPath.c_str());
        exit(2);
    }
}

/*
** Lays out cTop x 10 directories of 100 small files each under strDir
** (made here), so that every directory holds at most 100 entries.
** Returns the number of files.
*/
static inline int PerfMkTree(const std::string &strDir, int cTop) {
    int cFiles = 0;
    PerfMkdir(strDir);
    for (int i = 0; i < cTop; i++) {
        std::string strTop = strDir + "/top" + std::to_string(i);
        PerfMkdir(strTop);
        for (int j = 0; j < 10; j++) {
            std::string strSub = strTop + "/sub" + std::to_string(j);
            PerfMkdir(strSub);
            for (int k = 0; k < 100; k++) {
                std::string strFile = strSub + "/file" + std::to_string(k) + ".dat";
                PerfWriteFile(strFile, strFile.data(), 16);
                cFiles++;
            }
        }
    }
    return cFiles;
}

static inline double PerfMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The installer as the benchmarks run it: argv[0] is the link in the kit
// directory, the environment only what the machine needs.
static inline PerfRun PerfRunInstaller(const std::string &strMachine, const std::string &strKeys,
                                       const std::string &strArgv0) {
    std::string strKeysFile = strMachine + "/keys";
    PerfWriteFile(strKeysFile, strKeys.data(), strKeys.size());
    return PerfRunProgram({KV_INSTALLER}, {"PATH=/usr/bin:/bin", "VYR_MACHINE=" + strMachine},
                          strKeysFile.c_str(), strArgv0.c_str());
}

/*
** Writes back every dirty page before a timed run, so that no run pays for
** the writes of the one before it or of the set-up.
*/
static inline void PerfSettle(void) {
    sync();
}

static inline const char *PerfVerdict(bool fPass, int *pcFail) {
    if (!fPass)
        ++*pcFail;
    return fPass ? "PASS" : "FAIL";
}
