// UNPACK against bsdtar -xf: a kit of about 200 MB in 10,000 files, as
// a plain tar, expanded into an empty directory, median of three runs each.
// Fails when UNPACK takes more than 1.25 times bsdtar's time, or more than
// 64 MB of memory at its peak.
#include <archive.h>
#include <archive_entry.h>

#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

enum { kcFiles = 10000, kcDirs = 400, kcbTotal = 200 << 20 };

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

/*
** UNPACK of the kit into C:\ours<iRound>\, in a child process so that its
** peak memory is its own.
*/
static PerfRun RunUnpack(const std::string &strMachine, int iRound) {
    PerfRun run = {-1, 0, 0};
    double dStart = PerfNow();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        VyrMachineReset();
        char achLine[128];
        snprintf(achLine, sizeof achLine, "unpack C:\\kit.tar C:\\ours%d\\ >nul", iRound);
        _exit(VyrSystem(achLine));
    }
    int iStatus = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &iStatus, 0, &ru) != pid)
        return run;
    run.dSeconds = PerfNow() - dStart;
    run.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    run.lMaxRssKiB = ru.ru_maxrss;
    return run;
}

int main(void) {
    std::string strMachine = PerfMkTempDir("kvunpackperf");
    PerfMkdir(strMachine + "/C");
    const char szConf[] = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", szConf, sizeof szConf - 1);
    if (MkKit(strMachine + "/C/kit.tar") != 0) {
        fprintf(stderr, "unpack_perftest: cannot write the kit\n");
        PerfRmTree(strMachine);
        return 1;
    }

    std::vector<double> vOurs, vTar;
    long lMaxRssKiB = 0;
    int iFail = 0;
    for (int iRound = 0; iRound < 3; iRound++) {
        std::string strTar = strMachine + "/C/bsdtar" + std::to_string(iRound);
        PerfMkdir(strTar);
        PerfSettle();
        PerfRun run =
            PerfRunProgram({"/usr/bin/bsdtar", "-xf", strMachine + "/C/kit.tar", "-C", strTar}, {});
        iFail |= run.iStatus;
        vTar.push_back(run.dSeconds);
        PerfRmTree(strTar);
        PerfSettle();
        run = RunUnpack(strMachine, iRound);
        iFail |= run.iStatus;
        vOurs.push_back(run.dSeconds);
        lMaxRssKiB = std::max(lMaxRssKiB, run.lMaxRssKiB);
        PerfRmTree(strMachine + "/C/ours" + std::to_string(iRound));
    }
    PerfRmTree(strMachine);

    double dOurs = PerfMedian(vOurs), dTar = PerfMedian(vTar), dRatio = dOurs / dTar;
    int cFail = iFail ? 1 : 0;
    printf("unpack_perftest: %d files, %d MB, median of 3\n", kcFiles, kcbTotal >> 20);
    printf("%-34s %9.3fs\n", "bsdtar -xf", dTar);
    printf("%-34s %9.3fs  ratio %.2f (<= 1.25)  %s\n", "UNPACK", dOurs, dRatio,
           PerfVerdict(dRatio <= 1.25, &cFail));
    printf("%-34s %9ld MB (<= 64)  %s\n", "UNPACK peak memory", lMaxRssKiB / 1024,
           PerfVerdict(lMaxRssKiB <= 64 * 1024, &cFail));
    if (iFail)
        fprintf(stderr, "unpack_perftest: a run failed\n");
    return cFail ? 1 : 0;
}
