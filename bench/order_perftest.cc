// UNPACK against `bsdtar -xf` of the same package, whatever the order of
// its members: 40,000 files in 200 directories grouped by directory, the
// same members interleaved across the directories, and the kit; then the
// peak memory for few and for many directories, which must not grow with
// them; and the tree removal against `rm -rf`, all in one run.
#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

namespace {

const double kMaxRatio = 1.0;
const long kMaxRssKiB = 16 * 1024;  // peak memory stays below this
const long kMaxGrowthKiB = 2048;    // from few directories to many
const double kRemovalBound = 1.6;   // shown here, judged by deltree_perftest
const int kRuns = 5;
const int kcDirs = 200, kcPerDir = 200;
const int kcFewDirs = 10000, kcManyDirs = 80000;

std::string MemberName(int iDir, int iFile) {
    char ach[64];
    snprintf(ach, sizeof ach, "pkg/dir%03d/file%05d.dat", iDir, iDir * kcPerDir + iFile);
    return ach;
}

std::vector<PerfMember> OrderMembers(bool fInterleaved) {
    std::vector<PerfMember> v;
    for (int i = 0; i < kcDirs; i++)
        for (int j = 0; j < kcPerDir; j++) {
            int iDir = fInterleaved ? j : i, iFile = fInterleaved ? i : j;
            v.push_back({MemberName(iDir, iFile), 1024 + (size_t)(iFile % 32) * 64, false});
        }
    return v;
}

// One small file in each of cDirs directories, a thousand to a group.
std::vector<PerfMember> DirMembers(int cDirs) {
    std::vector<PerfMember> v;
    for (int i = 0; i < cDirs; i++) {
        char ach[64];
        snprintf(ach, sizeof ach, "many/g%03d/d%06d/file.dat", i / 1000, i);
        v.push_back({ach, 64, false});
    }
    return v;
}

struct Case {
    const char *pszTitle;
    const char *pszPackage;  // below C:
    int cRuns;
    double dTar, dOurs;
    long lMaxRssKiB;
    bool fOk;
};

/*
** UNPACK of C:\<package> onto drive D:, in a process of its own (this
** program again) so that its peak memory is UNPACK's alone.
*/
PerfRun RunUnpack(const std::string &strMachine, const char *pszPackage) {
    return PerfRunProgram({"/proc/self/exe", "--unpack", pszPackage},
                          {"PATH=/usr/bin:/bin", "VYR_MACHINE=" + strMachine});
}

/*
** Runs a case cRuns times, bsdtar and UNPACK in turn into empty trees, and
** keeps the medians of the times and the largest peak of UNPACK.
*/
void RunCase(const std::string &strMachine, const std::string &strRoot, Case *pCase) {
    std::vector<double> vTar, vOurs;
    std::string strPackage = strMachine + "/C/" + pCase->pszPackage;
    std::string strTar = strRoot + "/bsdtar", strDrive = strMachine + "/D";
    pCase->fOk = true;
    pCase->lMaxRssKiB = 0;
    for (int i = 0; i < pCase->cRuns; i++) {
        for (int iStep = 0; iStep < 2; iStep++) {
            PerfSettle();
            if ((iStep == 0) == (i % 2 == 0)) {
                PerfMkdir(strTar);
                PerfRun run =
                    PerfRunProgram({"/usr/bin/bsdtar", "-xf", strPackage, "-C", strTar}, {});
                pCase->fOk = pCase->fOk && run.iStatus == 0;
                vTar.push_back(run.dSeconds);
                PerfRmTree(strTar);
            } else {
                PerfMkdir(strDrive);
                PerfRun run = RunUnpack(strMachine, pCase->pszPackage);
                pCase->fOk = pCase->fOk && run.iStatus == 0;
                vOurs.push_back(run.dSeconds);
                pCase->lMaxRssKiB = std::max(pCase->lMaxRssKiB, run.lMaxRssKiB);
                PerfRmTree(strDrive);
            }
        }
    }
    pCase->dTar = PerfMedian(vTar);
    pCase->dOurs = PerfMedian(vOurs);
}

/*
** One removal of 100,000 files through the main menu against rm -rf of
** the same tree.
*/
double RemovalRatio(const std::string &strMachine, const std::string &strRoot) {
    std::string strOpt = strMachine + "/C/opt", strPlain = strRoot + "/plain";
    PerfMkTree(strOpt, 100);
    PerfMkTree(strPlain, 100);
    PerfSettle();
    PerfRun runRm = PerfRunProgram({"/bin/rm", "-rf", strPlain}, {"PATH=/usr/bin:/bin"});
    PerfSettle();
    PerfRun run = PerfRunInstaller(strMachine, "5cy\x1b", strMachine + "/C/INSTALL");
    struct stat st;
    bool fGone = run.iStatus == 0 && runRm.iStatus == 0 && stat(strOpt.c_str(), &st) != 0;
    PerfRmTree(strOpt);
    PerfRmTree(strPlain);
    return fGone && runRm.dSeconds > 0 ? run.dSeconds / runRm.dSeconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--unpack") == 0) {
        std::string strLine = std::string("unpack C:\\") + argv[2] + " D: >nul";
        VyrMachineReset();
        return VyrSystem(strLine.c_str());
    }
    std::string strRoot = PerfMkTempDir("kv-order-bench");
    std::string strMachine = strRoot + "/machine";
    PerfMkdir(strMachine);
    PerfMkdir(strMachine + "/C");
    const char szConf[] = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", szConf, sizeof szConf - 1);
    // The packages are written by a child: a child of a large process
    // starts with its peak, and UNPACK's own is what is measured.
    std::string strC = strMachine + "/C/";
    pid_t pid = fork();
    if (pid == 0)
        _exit(PerfMkPackage(strC + "grouped.tar", OrderMembers(false)) != 0 ||
              PerfMkPackage(strC + "mixed.tar", OrderMembers(true)) != 0 ||
              PerfMkPackage(strC + "kit.tar", PerfKitMembers()) != 0 ||
              PerfMkPackage(strC + "few.tar", DirMembers(kcFewDirs)) != 0 ||
              PerfMkPackage(strC + "many.tar", DirMembers(kcManyDirs)) != 0);
    int iStatus = 1;
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid || iStatus != 0) {
        fprintf(stderr, "order_perftest: cannot write the packages\n");
        PerfRmTree(strRoot);
        return 1;
    }

    Case aCase[] = {
        {"40,000 files, grouped by directory", "grouped.tar", kRuns, 0, 0, 0, false},
        {"40,000 files, interleaved", "mixed.tar", kRuns, 0, 0, 0, false},
        {"kit, 10,000 files, 200 MB", "kit.tar", kRuns, 0, 0, 0, false},
        {"10,000 directories", "few.tar", 1, 0, 0, 0, false},
        {"80,000 directories", "many.tar", 1, 0, 0, 0, false},
    };
    const int cTimed = 3;  // the cases whose time is bounded
    for (Case &c : aCase)
        RunCase(strMachine, strRoot, &c);
    double dRemoval = RemovalRatio(strMachine, strRoot);
    PerfRmTree(strRoot);

    int cFail = 0;
    printf("UNPACK against bsdtar -xf, median of %d runs (1 for the directory counts)\n", kRuns);
    printf("%-36s %8s %8s %6s %6s %8s  %s\n", "", "bsdtar", "UNPACK", "ratio", "limit", "peak",
           "result");
    long lMaxRssKiB = 0;
    bool fOk = true;
    for (int i = 0; i < (int)(sizeof aCase / sizeof aCase[0]); i++) {
        const Case &c = aCase[i];
        double dRatio = c.dTar > 0 ? c.dOurs / c.dTar : 0;
        lMaxRssKiB = std::max(lMaxRssKiB, c.lMaxRssKiB);
        fOk = fOk && c.fOk;
        if (i < cTimed)
            printf("%-36s %7.3fs %7.3fs %6.2f %6.2f %6.1fMB  %s\n", c.pszTitle, c.dTar, c.dOurs,
                   dRatio, kMaxRatio, (double)c.lMaxRssKiB / 1024,
                   PerfVerdict(dRatio <= kMaxRatio, &cFail));
        else
            printf("%-36s %7.3fs %7.3fs %6.2f %6s %6.1fMB\n", c.pszTitle, c.dTar, c.dOurs, dRatio,
                   "-", (double)c.lMaxRssKiB / 1024);
    }
    long lGrowth = aCase[4].lMaxRssKiB - aCase[3].lMaxRssKiB;
    printf("%-36s %8s %8s %6s %6.1fMB %6.1fMB  %s\n", "UNPACK peak memory, every case", "", "", "",
           (double)kMaxRssKiB / 1024, (double)lMaxRssKiB / 1024,
           PerfVerdict(lMaxRssKiB < kMaxRssKiB, &cFail));
    printf("%-36s %8s %8s %6s %6.1fMB %6.1fMB  %s\n", "peak growth, 10,000 to 80,000 dirs", "", "",
           "", (double)kMaxGrowthKiB / 1024, (double)lGrowth / 1024,
           PerfVerdict(lGrowth <= kMaxGrowthKiB, &cFail));
    printf("%-36s %8s %8s %6s %6s %8s  %s\n", "every run exit 0", "", "", "", "",
           fOk ? "yes" : "no", PerfVerdict(fOk, &cFail));
    if (dRemoval < 0)
        printf("%-36s %8s %8s %6s %6.2f %8s  (failed; see deltree_perftest)\n",
               "tree removal vs rm -rf, 100,000 files", "", "", "", kRemovalBound, "");
    else
        printf("%-36s %8s %8s %6.2f %6.2f %8s  (one run; deltree_perftest judges)\n",
               "tree removal vs rm -rf, 100,000 files", "", "", dRemoval, kRemovalBound, "");
    return cFail == 0 ? 0 : 1;
}
