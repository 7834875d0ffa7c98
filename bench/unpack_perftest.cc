// UNPACK against bsdtar -xf: a kit of about 200 MB in 10,000 files, as
// a plain tar, expanded into an empty directory, median of three runs each.
// Fails when UNPACK takes more than 1.25 times bsdtar's time, or more than
// 64 MB of memory at its peak.
#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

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
    if (PerfMkPackage(strMachine + "/C/kit.tar", PerfKitMembers()) != 0) {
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
    printf("unpack_perftest: %d files, %d MB, median of 3\n", kcKitFiles, kcbKit >> 20);
    printf("%-34s %9.3fs\n", "bsdtar -xf", dTar);
    printf("%-34s %9.3fs  ratio %.2f (<= 1.25)  %s\n", "UNPACK", dOurs, dRatio,
           PerfVerdict(dRatio <= 1.25, &cFail));
    printf("%-34s %9ld MB (<= 64)  %s\n", "UNPACK peak memory", lMaxRssKiB / 1024,
           PerfVerdict(lMaxRssKiB <= 64 * 1024, &cFail));
    if (iFail)
        fprintf(stderr, "unpack_perftest: a run failed\n");
    return cFail ? 1 : 0;
}
