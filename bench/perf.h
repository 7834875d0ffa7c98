// Helpers of the benchmarks: scratch directories, timed runs of a program
// with its peak memory, and the result table.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    int iStatus;      // exit status, or 128 + signal; -1 when stopped at its time limit
    double dSeconds;  // wall time
    long lMaxRssKiB;  // peak resident set of the program and its waited-for children
};

// A run that takes longer is stopped and reported as over its time.
const double kPerfTimeLimit = 1200;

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
** given, is passed as argv[0] in place of the path. vLaunch are options
** of the launcher (bench/perf_launch.cc), which stands between this
** process and the program so that the peak memory is the program's own:
** a child forked straight from this process would carry its high-water
** mark across the exec.
*/
static inline PerfRun PerfRunProgram(const std::vector<std::string> &vArgv,
                                     const std::vector<std::string> &vEnv,
                                     const char *pszStdin = nullptr, const char *pszArgv0 = nullptr,
                                     const char *pszCwd = nullptr,
                                     const std::vector<std::string> &vLaunch = {}) {
    PerfRun run = {-1, 0, 0};
    std::vector<std::string> vAll = {KV_PERF_LAUNCH};
    vAll.insert(vAll.end(), vLaunch.begin(), vLaunch.end());
    if (pszArgv0) {
        vAll.push_back("--argv0");
        vAll.push_back(pszArgv0);
    }
    vAll.insert(vAll.end(), vArgv.begin(), vArgv.end());
    std::vector<char *> vpArgv, vpEnv;
    for (const std::string &s : vAll)
        vpArgv.push_back(const_cast<char *>(s.c_str()));
    vpArgv.push_back(nullptr);
    for (const std::string &s : vEnv)
        vpEnv.push_back(const_cast<char *>(s.c_str()));
    vpEnv.push_back(nullptr);
    int afdPeak[2];
    if (pipe(afdPeak) != 0)
        return run;
    fflush(stdout);
    double dStart = PerfNow();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // the launcher and its child stop together
        int fdIn = open(pszStdin ? pszStdin : "/dev/null", O_RDONLY);
        int fdNull = open("/dev/null", O_WRONLY);
        if (fdIn < 0 || fdNull < 0)
            _exit(126);
        dup2(fdIn, 0);
        dup2(fdNull, 1);
        dup2(fdNull, 2);
        dup2(afdPeak[1], 3);
        if (pszCwd && chdir(pszCwd) != 0)
            _exit(126);
        execve(KV_PERF_LAUNCH, vpArgv.data(), vpEnv.data());
        _exit(127);
    }
    close(afdPeak[1]);
    // The launcher writes the peak and closes the pipe as it ends.
    struct pollfd pfd = {afdPeak[0], POLLIN, 0};
    char ach[32] = "";
    ssize_t cb = 0;
    bool fStopped = false;
    for (;;) {
        int iLeft = (int)((kPerfTimeLimit - (PerfNow() - dStart)) * 1000);
        if (iLeft <= 0) {
            kill(-pid, SIGKILL);
            fStopped = true;
            break;
        }
        int n = poll(&pfd, 1, iLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            ssize_t cbNow = read(afdPeak[0], ach + cb, sizeof ach - 1 - (size_t)cb);
            if (cbNow > 0 && cb + cbNow < (ssize_t)sizeof ach - 1) {
                cb += cbNow;
                continue;
            }
        }
        if (n != 0)
            break;
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    run.dSeconds = PerfNow() - dStart;
    run.iStatus = fStopped             ? -1
                  : WIFEXITED(iStatus) ? WEXITSTATUS(iStatus)
                                       : 128 + WTERMSIG(iStatus);
    close(afdPeak[0]);
    run.lMaxRssKiB = cb > 0 ? atol(ach) : 0;
    return run;
}

/*
** This benchmark's own path, for a child that runs a part of it.
*/
static inline std::string PerfSelfExe(void) {
    char ach[4096];
    ssize_t cch = readlink("/proc/self/exe", ach, sizeof ach - 1);
    return cch > 0 ? std::string(ach, (size_t)cch) : std::string("/proc/self/exe");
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
    if (v.empty())
        return 0;
    size_t i = v.size() / 2;
    return v.size() % 2 ? v[i] : (v[i - 1] + v[i]) / 2;
}

// The installer as the benchmarks run it: argv[0] is the link in the kit
// directory, the environment only what the machine needs.
static inline PerfRun PerfRunInstaller(const std::string &strMachine, const std::string &strKeys,
                                       const std::string &strArgv0,
                                       const std::vector<std::string> &vLaunch = {}) {
    std::string strKeysFile = strMachine + "/keys";
    PerfWriteFile(strKeysFile, strKeys.data(), strKeys.size());
    return PerfRunProgram({KV_INSTALLER}, {"PATH=/usr/bin:/bin", "VYR_MACHINE=" + strMachine},
                          strKeysFile.c_str(), strArgv0.c_str(), nullptr, vLaunch);
}

/*
** Writes back every dirty page before a timed run, so that no run pays for
** the writes of the one before it or of the set-up.
*/
static inline void PerfSettle(void) {
    sync();
}

/*
** A figure against its target: "within" or "OVER". A ratio over its
** target is reported, never a failure of the run.
*/
static inline const char *PerfVerdict(bool fWithin) {
    return fWithin ? "within" : "OVER";
}

/*
** One line of a result table: the work, our time, the peer's name and
** time, the ratio against the target ratio (0: none), and our peak
** memory. Times of a failed run are shown as such.
*/
static inline void PerfPrintHeader(const char *pszTitle) {
    printf("\n%s\n", pszTitle);
    printf("%-44s %9s  %-16s %9s %6s %6s %-6s %8s\n", "work", "ours", "peer", "peer", "ratio",
           "target", "", "our peak");
}

static inline void PerfPrintRow(const char *pszWork, double dOurs, const char *pszPeer,
                                double dPeer, double dTarget, long lPeakKiB, bool fOk = true) {
    double dRatio = dPeer > 0 ? dOurs / dPeer : 0;
    char achTarget[16] = "-";
    if (dTarget > 0)
        snprintf(achTarget, sizeof achTarget, "%.2f", dTarget);
    printf("%-44s %8.3fs  %-16s %8.3fs %6.2f %6s %-6s %6.1fMB%s\n", pszWork, dOurs, pszPeer, dPeer,
           dRatio, achTarget, dTarget > 0 ? PerfVerdict(dRatio <= dTarget) : "",
           (double)lPeakKiB / 1024, fOk ? "" : "  (a run failed!)");
}
