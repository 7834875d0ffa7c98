// Tree removal against `rm -rf`: trees of 100,000 and 1,000,000 files
// removed through the main menu of the installer ("5", the drive, "y"),
// side by side with `rm -rf` of an identical tree, and the installer's own
// peak memory, which must not grow with the tree.
#include "bench/perf.h"

namespace {

const double kTargetRatio = 1.1;

struct Round {
    double dInstaller, dRm;
    long lMaxRssKiB;
    bool fGone;
};

/*
** One round: two identical trees, one removed by the installer, the other
** by rm -rf; fRmFirst says which goes first, so that rounds alternate.
*/
Round RunRound(const std::string &strMachine, const std::string &strRoot, int cTop, bool fRmFirst) {
    Round r;
    std::string strOpt = strMachine + "/C/opt";
    std::string strPlain = strRoot + "/plain";
    PerfMkTree(strOpt, cTop);
    PerfMkTree(strPlain, cTop);
    PerfRun run, runRm;
    for (int iStep = 0; iStep < 2; iStep++) {
        PerfSettle();
        if ((iStep == 0) == fRmFirst)
            runRm = PerfRunProgram({"/bin/rm", "-rf", strPlain}, {"PATH=/usr/bin:/bin"});
        else
            run = PerfRunInstaller(strMachine, "5cy\x1b", strMachine + "/C/INSTALL");
    }
    r.dInstaller = run.dSeconds;
    r.lMaxRssKiB = run.lMaxRssKiB;
    r.dRm = runRm.dSeconds;
    struct stat st;
    r.fGone = run.iStatus == 0 && runRm.iStatus == 0 && stat(strOpt.c_str(), &st) != 0 &&
              stat(strPlain.c_str(), &st) != 0;
    PerfRmTree(strOpt);
    PerfRmTree(strPlain);
    return r;
}

}  // namespace

int main(void) {
    std::string strRoot = PerfMkTempDir("kv-deltree-bench");
    std::string strMachine = strRoot + "/machine";
    PerfMkdir(strMachine);
    PerfMkdir(strMachine + "/C");
    std::string strConf = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", strConf.data(), strConf.size());

    struct {
        const char *pszWork;
        int cTop, cRuns;
    } aCase[] = {
        {"removal, 10,000 files", 10, 3},
        {"removal, 100,000 files", 100, 3},
        {"removal, 1,000,000 files (one run)", 1000, 1},
    };
    bool fAllGone = true;
    PerfPrintHeader("tree removal through the main menu against rm -rf, median of the runs");
    long lPeakSmall = 0, lPeakLarge = 0;
    for (const auto &c : aCase) {
        std::vector<double> vInstaller, vRm;
        long lPeak = 0;
        bool fGone = true;
        for (int i = 0; i < c.cRuns; i++) {
            Round r = RunRound(strMachine, strRoot, c.cTop, i % 2 == 1);
            vInstaller.push_back(r.dInstaller);
            vRm.push_back(r.dRm);
            lPeak = std::max(lPeak, r.lMaxRssKiB);
            fGone = fGone && r.fGone;
        }
        PerfPrintRow(c.pszWork, PerfMedian(vInstaller), "rm -rf", PerfMedian(vRm), kTargetRatio,
                     lPeak, fGone);
        if (c.cTop == 10)
            lPeakSmall = lPeak;
        lPeakLarge = lPeak;
        fAllGone = fAllGone && fGone;
    }
    printf("peak memory growth, 10,000 to 1,000,000 files: %.1f MB\n",
           (double)(lPeakLarge - lPeakSmall) / 1024);
    PerfRmTree(strRoot);
    return fAllGone ? 0 : 1;
}
