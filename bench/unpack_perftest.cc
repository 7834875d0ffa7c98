// UNPACK against bsdtar -xf and GNU tar -xf: a kit of about 200 MB in
// 10,000 files, as a plain tar, expanded into an empty directory, median of
// three runs each, with UNPACK's own peak memory.
#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--unpack") == 0) {
        // UNPACK in a process of its own, so that its peak is its own.
        VyrMachineReset();
        std::string strLine = std::string("unpack C:\\kit.tar C:\\") + argv[2] + "\\ >nul";
        return VyrSystem(strLine.c_str());
    }
    std::string strMachine = PerfMkTempDir("kvunpackperf");
    std::string strSelf = PerfSelfExe();
    PerfMkdir(strMachine + "/C");
    const char szConf[] = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", szConf, sizeof szConf - 1);
    if (PerfMkPackage(strMachine + "/C/kit.tar", PerfKitMembers()) != 0) {
        fprintf(stderr, "unpack_perftest: cannot write the kit\n");
        PerfRmTree(strMachine);
        return 1;
    }

    const char *const apszPeer[] = {"/usr/bin/bsdtar", "/bin/tar"};
    std::vector<double> vOurs, avPeer[2];
    long lMaxRssKiB = 0;
    bool fOk = true;
    for (int iRound = 0; iRound < 3; iRound++) {
        for (int iStep = 0; iStep < 3; iStep++) {
            int iWho = (iStep + iRound) % 3;
            std::string strDir = strMachine + "/C/out" + std::to_string(iRound);
            PerfSettle();
            if (iWho < 2) {
                PerfMkdir(strDir);
                PerfRun run = PerfRunProgram(
                    {apszPeer[iWho], "-xf", strMachine + "/C/kit.tar", "-C", strDir}, {});
                fOk = fOk && run.iStatus == 0;
                avPeer[iWho].push_back(run.dSeconds);
            } else {
                PerfRun run = PerfRunProgram({strSelf, "--unpack", "out" + std::to_string(iRound)},
                                             {"VYR_MACHINE=" + strMachine});
                fOk = fOk && run.iStatus == 0;
                vOurs.push_back(run.dSeconds);
                lMaxRssKiB = std::max(lMaxRssKiB, run.lMaxRssKiB);
            }
            PerfRmTree(strDir);
        }
    }
    PerfRmTree(strMachine);

    PerfPrintHeader("UNPACK of the kit (10,000 files, 200 MB, plain tar), median of 3");
    PerfPrintRow("UNPACK, kit", PerfMedian(vOurs), "bsdtar -xf", PerfMedian(avPeer[0]), 0.8,
                 lMaxRssKiB, fOk);
    PerfPrintRow("", PerfMedian(vOurs), "GNU tar -xf", PerfMedian(avPeer[1]), 1.0, lMaxRssKiB, fOk);
    return fOk ? 0 : 1;
}
