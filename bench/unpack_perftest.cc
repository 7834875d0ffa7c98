// UNPACK against bsdtar -xf: a kit of about 200 MB in 10,000 files, as
// a plain tar, expanded into an empty directory, best of three runs each.
// Fails when UNPACK takes more than 1.25 times bsdtar's time, or more than
// 64 MB of memory at its peak.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cmd.h"
#include "platform/machine.h"

extern char **environ;

enum { kcFiles = 10000, kcDirs = 400, kcbTotal = 200 << 20 };

static int RmEntry(const char *pszPath, const struct stat *, int, struct FTW *) {
    return remove(pszPath);
}

static void RmTree(const std::string &strDir) {
    nftw(strDir.c_str(), RmEntry, 32, FTW_DEPTH | FTW_PHYS);
}

static double NowSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/*
** Writes the kit: kcFiles files of varied sizes that add up to about
** kcbTotal, spread over kcDirs directories three levels deep.
*/
static int MkKit(const std::string &strPath) {
    struct archive *pArc = archive_write_new();
    archive_write_set_format_pax_restricted(pArc);
    if (archive_write_open_filename(pArc, strPath.c_str()) != ARCHIVE_OK)
        return 1;
    std::vector<char> vData((1 << 20) + 4096);
    unsigned uSeed = 12345;
    for (char &ch : vData)
        ch = (char)((uSeed = uSeed * 1103515245 + 12345) >> 16);
    size_t cbAverage = kcbTotal / kcFiles;
    for (int i = 0; i < kcFiles; i++) {
        int iDir = i % kcDirs;
        char achName[128];
        snprintf(achName, sizeof achName, "opt/dcelocal/d%02d/s%02d/t%03d/file%05d.dat", iDir % 7,
                 iDir % 13, iDir, i);
        size_t cb = (i % 10 == 0) ? cbAverage * 8 : cbAverage * 2 / 9 + (size_t)(i % 97) * 64;
        struct archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, achName);
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, i % 5 == 0 ? 0444 : 0644);
        archive_entry_set_size(pEntry, (la_int64_t)cb);
        archive_entry_set_mtime(pEntry, 1000000000, 0);
        if (archive_write_header(pArc, pEntry) != ARCHIVE_OK)
            return 1;
        for (size_t off = 0; off < cb;) {
            size_t cbPart = cb - off < (1u << 20) ? cb - off : (1u << 20);
            if (archive_write_data(pArc, vData.data() + (off + i) % 4096, cbPart) < 0)
                return 1;
            off += cbPart;
        }
        archive_entry_free(pEntry);
    }
    int iRc = archive_write_close(pArc) == ARCHIVE_OK ? 0 : 1;
    archive_write_free(pArc);
    return iRc;
}

struct Timing {
    double dSeconds;
    long cKbPeak;
    int iStatus;
};

static Timing WaitTimed(pid_t pid, double dStart) {
    int iStatus = 0;
    struct rusage ru;
    wait4(pid, &iStatus, 0, &ru);
    Timing t = {NowSeconds() - dStart, ru.ru_maxrss, WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 1};
    return t;
}

static Timing RunUnpack(const std::string &strMachine, int iRound) {
    double dStart = NowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        VyrMachineReset();
        char achLine[128];
        snprintf(achLine, sizeof achLine, "unpack C:\\kit.tar C:\\ours%d\\ >nul", iRound);
        _exit(VyrSystem(achLine));
    }
    return WaitTimed(pid, dStart);
}

static Timing RunBsdtar(const std::string &strMachine, int iRound) {
    std::string strDir = strMachine + "/C/bsdtar" + std::to_string(iRound);
    mkdir(strDir.c_str(), 0755);
    std::string strKit = strMachine + "/C/kit.tar";
    const char *apszArgv[] = {"bsdtar", "-xf", strKit.c_str(), "-C", strDir.c_str(), nullptr};
    double dStart = NowSeconds();
    pid_t pid;
    if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, (char **)apszArgv, environ) != 0) {
        Timing t = {0, 0, 127};
        return t;
    }
    return WaitTimed(pid, dStart);
}

int main(void) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvunpackperf.XXXXXX";
    std::vector<char> vName(strTemplate.begin(), strTemplate.end());
    vName.push_back(0);
    if (!mkdtemp(vName.data()))
        return 1;
    std::string strMachine = vName.data();
    mkdir((strMachine + "/C").c_str(), 0755);
    FILE *pConf = fopen((strMachine + "/machine.conf").c_str(), "w");
    if (!pConf)
        return 1;
    fputs("adapter = none\nlan0 = none\n", pConf);
    fclose(pConf);
    if (MkKit(strMachine + "/C/kit.tar") != 0) {
        fprintf(stderr, "unpack_perftest: cannot write the kit\n");
        RmTree(strMachine);
        return 1;
    }

    Timing tOurs = {1e9, 0, 0}, tTar = {1e9, 0, 0};
    long cKbPeak = 0;
    int iFail = 0;
    for (int iRound = 0; iRound < 3; iRound++) {
        Timing t = RunBsdtar(strMachine, iRound);
        iFail |= t.iStatus;
        if (t.dSeconds < tTar.dSeconds)
            tTar = t;
        RmTree(strMachine + "/C/bsdtar" + std::to_string(iRound));
        sync();
        t = RunUnpack(strMachine, iRound);
        iFail |= t.iStatus;
        if (t.dSeconds < tOurs.dSeconds)
            tOurs = t;
        if (t.cKbPeak > cKbPeak)
            cKbPeak = t.cKbPeak;
        RmTree(strMachine + "/C/ours" + std::to_string(iRound));
        sync();
    }
    RmTree(strMachine);

    double dRatio = tOurs.dSeconds / tTar.dSeconds;
    printf(
        "unpack_perftest: %d files, %d MB: UNPACK %.3f s, bsdtar -xf %.3f s, ratio %.2f; "
        "UNPACK peak memory %ld MB\n",
        kcFiles, kcbTotal >> 20, tOurs.dSeconds, tTar.dSeconds, dRatio, cKbPeak / 1024);
    if (iFail) {
        fprintf(stderr, "unpack_perftest: a run failed\n");
        return 1;
    }
    if (dRatio > 1.25 || cKbPeak > 64 * 1024) {
        fprintf(stderr, "unpack_perftest: over the bounds (1.25x, 64 MB)\n");
        return 1;
    }
    return 0;
}
