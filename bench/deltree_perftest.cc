// Tree removal against `rm -rf`: trees of 100,000 and 1,000,000 files
// removed through the main menu of the installer ("5", the drive, "y"),
// side by side with `rm -rf` of an identical tree, and the installer's own
// peak memory, which must not grow with the tree. The rows "per-file lock
// check" run the installer in a PID namespace of its own, where the host's
// lock table cannot show every lock, so that each file is probed.
#include "bench/perf.h"

namespace {

const double kTargetRatio = 1.1, kTargetProbed = 1.3;

struct Round {
    double dInstaller, dRm;
    long lMaxRssKiB;
    bool fGone;
};

/*
** One round: two identical trees, one removed by the installer, the other
** by rm -rf; fRmFirst says which goes first, so that rounds alternate.
*/
Round RunRound(const std::string &strMachine, const std::string &strRoot, int cTop, bool fRmFirst,
               bool fOwnPids) {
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
            run = PerfRunInstaller(
                strMachine, "5cy\x1b", strMachine + "/C/INSTALL",
                fOwnPids ? std::vector<std::string>{"--own-pids"} : std::vector<std::string>{});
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

int main(int argc, char **argv) {
    std::string strRoot = PerfMkTempDir("kv-deltree-bench");
    std::string strMachine = strRoot + "/machine";
    PerfMkdir(strMachine);
    PerfMkdir(strMachine + "/C");
    std::string strConf = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", strConf.data(), strConf.size());

    struct {
        const char *pszWork;
        int cTop, cRuns;
        bool fOwnPids;
    } aCase[] = {
        {"removal, 10,000 files", 10, 3, false},
        {"removal, 100,000 files", 100, 3, false},
        {"removal, 1,000,000 files (one run)", 1000, 1, false},
        {"removal, 100,000 files, per-file lock check", 100, 3, true},
        {"removal, 1,000,000 files, per-file check (one run)", 1000, 1, true},
    };
    bool fAllGone = true;
    PerfPrintHeader("tree removal through the main menu against rm -rf, median of the runs");
    long lPeakSmall = 0, lPeakLarge = 0;
    for (const auto &c : aCase) {
        // Only the rows named by the arguments, when there are any.
        bool fWanted = argc == 1;
        for (int i = 1; i < argc; i++)
            fWanted = fWanted || strstr(c.pszWork, argv[i]) != nullptr;
        if (!fWanted)
            continue;
        std::vector<double> vInstaller, vRm;
        long lPeak = 0;
        bool fGone = true;
        for (int i = 0; i < c.cRuns; i++) {
            Round r = RunRound(strMachine, strRoot, c.cTop, i % 2 == 1, c.fOwnPids);
            vInstaller.push_back(r.dInstaller);
            vRm.push_back(r.dRm);
            lPeak = std::max(lPeak, r.lMaxRssKiB);
            fGone = fGone && r.fGone;
        }
        PerfPrintRow(c.pszWork, PerfMedian(vInstaller), "rm -rf", PerfMedian(vRm),
                     c.fOwnPids ? kTargetProbed : kTargetRatio, lPeak, fGone);
        if (c.cTop == 10)
            lPeakSmall = lPeak;
        else if (c.cTop == 1000 && !c.fOwnPids)
            lPeakLarge = lPeak;
        fAllGone = fAllGone && fGone;
    }
    if (lPeakSmall && lPeakLarge)
        printf("peak memory growth, 10,000 to 1,000,000 files: %.1f MB\n",
               (double)(lPeakLarge - lPeakSmall) / 1024);
    PerfRmTree(strRoot);
    return fAllGone ? 0 : 1;
}
