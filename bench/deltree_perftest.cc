// Tree removal against `rm -rf`: a tree of 100,000 files removed through
// the main menu of the installer ("5", the drive, "y"), side by side with
// `rm -rf` of an identical tree; and the installer's peak memory for
// 10,000 and for 100,000 files, which must not grow with the tree.
#include "bench/perf.h"

namespace {

const double kMaxRatio = 1.6;
const int kRuns = 3;
// Peak memory may grow by this much from the small tree to the large one.
const long kMaxGrowthKiB = 2048;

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

    Round rSmall = RunRound(strMachine, strRoot, 10, false);
    std::vector<double> vInstaller, vRm;
    long lMaxRssLarge = 0;
    bool fGone = rSmall.fGone;
    for (int i = 0; i < kRuns; i++) {
        Round r = RunRound(strMachine, strRoot, 100, i % 2 == 1);
        vInstaller.push_back(r.dInstaller);
        vRm.push_back(r.dRm);
        lMaxRssLarge = std::max(lMaxRssLarge, r.lMaxRssKiB);
        fGone = fGone && r.fGone;
    }
    double dInstaller = PerfMedian(vInstaller), dRm = PerfMedian(vRm);
    double dRatio = dRm > 0 ? dInstaller / dRm : 0;
    long lGrowth = lMaxRssLarge - rSmall.lMaxRssKiB;
    int cFail = 0;
    printf("tree removal: 100,000 files in 1,100 directories, median of %d runs\n", kRuns);
    printf("%-36s %10s %8s %8s  %s\n", "", "value", "ratio", "limit", "result");
    printf("%-36s %9.3fs\n", "rm -rf", dRm);
    printf("%-36s %9.3fs %8.2f %8.2f  %s\n", "installer, main menu 5", dInstaller, dRatio,
           kMaxRatio, PerfVerdict(dRatio <= kMaxRatio, &cFail));
    printf("%-36s %8.1fMB\n", "installer peak RSS, 10,000 files", (double)rSmall.lMaxRssKiB / 1024);
    printf("%-36s %8.1fMB\n", "installer peak RSS, 100,000 files", (double)lMaxRssLarge / 1024);
    printf("%-36s %8.1fMB %8s %6.1fMB  %s\n", "peak RSS growth, 10k to 100k files",
           (double)lGrowth / 1024, "", (double)kMaxGrowthKiB / 1024,
           PerfVerdict(lGrowth <= kMaxGrowthKiB, &cFail));
    printf("%-36s %10s %8s %8s  %s\n", "every tree gone, exit 0", fGone ? "yes" : "no", "", "",
           PerfVerdict(fGone, &cFail));
    PerfRmTree(strRoot);
    return cFail == 0 ? 0 : 1;
}
