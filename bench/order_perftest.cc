// UNPACK against `bsdtar -xf` and GNU `tar -xf` of the same package,
// whatever its shape: members grouped by directory or interleaved across
// directories, many files in one directory, with and without inotify (a
// user namespace whose watch limit is 0), a million small files, and
// packages of few and of many directories, whose peak memory must not
// grow with them. Every figure of one run, side by side.
#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

namespace {

const double kTargetBsdtar = 0.8, kTargetTar = 1.0;
const int kRuns = 3;
// Rows whose ratio lies near its line take more runs: one run of a tool
// moves by a fifth on a virtual disk. Six keep each tool as often first,
// second and third.
const int kRunsNearLine = 6;

// cFiles files of cb bytes spread over cDirs directories, one directory
// after another (grouped) or each next file in the next directory.
std::vector<PerfMember> ShapeMembers(int cFiles, int cDirs, size_t cb, bool fInterleaved) {
    std::vector<PerfMember> v;
    int cPerDir = (cFiles + cDirs - 1) / cDirs;
    for (int i = 0; i < cFiles; i++) {
        int iDir = fInterleaved ? i % cDirs : i / cPerDir;
        char ach[96];
        snprintf(ach, sizeof ach, "pkg/g%03d/dir%05d/file%07d.dat", iDir / 1000, iDir, i);
        v.push_back({ach, cb, false});
    }
    return v;
}

struct Case {
    const char *pszWork;
    const char *pszPackage;  // below C:
    std::vector<PerfMember> (*pfnMembers)(void);
    bool fGzip;  // text, compressed with gzip
    bool fNoInotify;
    int cRuns;
    double dTarget;  // against the faster peer's target; 0: shown only
    double dOurs = 0, dBsdtar = 0, dTar = 0;
    long lPeakKiB = 0;
    bool fOk = false;
};

#define SHAPE(name, files, dirs, cb, inter) \
    [](void) { return ShapeMembers(files, dirs, cb, inter); }

Case gaCase[] = {
    {"40,000 files in 200 dirs, grouped", "grouped.tar", SHAPE(g, 40000, 200, 1024, false), false,
     false, kRuns, 1},
    {"40,000 files in 200 dirs, interleaved", "mixed.tar", SHAPE(m, 40000, 200, 1024, true), false,
     false, kRunsNearLine, 1},
    {"kit, 10,000 files, 200 MB", "kit.tar", PerfKitMembers, false, false, kRuns, 1},
    {"10,000 files of 20 KB in 100 dirs", "k20.tar", SHAPE(k, 10000, 100, 20480, false), false,
     false, kRuns, 1},
    {"100,000 files interleaved over 10,000 dirs", "i100k.tar", SHAPE(i, 100000, 10000, 256, true),
     false, false, kRunsNearLine, 1},
    {"200,000 files in one dir", "one200k.tar", SHAPE(o, 200000, 1, 64, false), false, false, kRuns,
     1},
    {"20,000 files in one dir, no inotify", "one20k.tar", SHAPE(o, 20000, 1, 64, false), false,
     true, kRunsNearLine, 1},
    {"10,000 files in one dir, no inotify", "one10k.tar", SHAPE(o, 10000, 1, 64, false), false,
     true, kRuns, 0},
    {"40,000 files in one dir, no inotify", "one40k.tar", SHAPE(o, 40000, 1, 64, false), false,
     true, kRuns, 0},
    {"10,000 files over 1,000 dirs, interleaved, no inotify", "i10k.tar",
     SHAPE(i, 10000, 1000, 64, true), false, true, kRuns, 0},
    {"20,000 files over 1,000 dirs, interleaved, no inotify", "i20k.tar",
     SHAPE(i, 20000, 1000, 64, true), false, true, kRuns, 0},
    {"40,000 files over 1,000 dirs, interleaved, no inotify", "i40k.tar",
     SHAPE(i, 40000, 1000, 64, true), false, true, kRuns, 0},
    {"1,000,000 files of 64 B in 1,000 dirs (one run)", "m1.tar",
     SHAPE(m, 1000000, 1000, 64, false), false, false, 1, 1},
    {"10,000 files of 20 KB in 100 dirs, text, gzip", "k20.tar.gz",
     SHAPE(k, 10000, 100, 20480, false), true, false, kRuns, 1},
    {"10,000 dirs, one file each", "few.tar", SHAPE(f, 10000, 10000, 64, false), false, false, 1,
     0},
    {"80,000 dirs, one file each", "many.tar", SHAPE(f, 80000, 80000, 64, false), false, false, 1,
     0},
};

/*
** Runs a case cRuns times, bsdtar, GNU tar and UNPACK in turn into empty
** trees, and keeps the medians of the times and the largest peak of
** UNPACK, which runs as this program again in a process of its own.
*/
void RunCase(const std::string &strMachine, const std::string &strRoot, const std::string &strSelf,
             Case *pCase) {
    std::vector<double> vBsdtar, vTar, vOurs;
    std::string strPackage = strMachine + "/C/" + pCase->pszPackage;
    std::string strPeer = strRoot + "/peer", strDrive = strMachine + "/D";
    std::vector<std::string> vLaunch;
    if (pCase->fNoInotify)
        vLaunch.push_back("--no-inotify");
    pCase->fOk = true;
    pCase->lPeakKiB = 0;
    for (int i = 0; i < pCase->cRuns; i++) {
        for (int iStep = 0; iStep < 3; iStep++) {
            PerfSettle();
            int iWho = (iStep + i) % 3;
            if (iWho < 2) {
                PerfMkdir(strPeer);
                PerfRun run = PerfRunProgram(
                    {iWho == 0 ? "/usr/bin/bsdtar" : "/bin/tar", "-xf", strPackage, "-C", strPeer},
                    {}, nullptr, nullptr, nullptr, vLaunch);
                pCase->fOk = pCase->fOk && run.iStatus == 0;
                (iWho == 0 ? vBsdtar : vTar).push_back(run.dSeconds);
                PerfRmTree(strPeer);
            } else {
                PerfMkdir(strDrive);
                PerfRun run = PerfRunProgram({strSelf, "--unpack", pCase->pszPackage},
                                             {"PATH=/usr/bin:/bin", "VYR_MACHINE=" + strMachine},
                                             nullptr, nullptr, nullptr, vLaunch);
                pCase->fOk = pCase->fOk && run.iStatus == 0;
                vOurs.push_back(run.dSeconds);
                pCase->lPeakKiB = std::max(pCase->lPeakKiB, run.lMaxRssKiB);
                PerfRmTree(strDrive);
            }
        }
    }
    pCase->dBsdtar = PerfMedian(vBsdtar);
    pCase->dTar = PerfMedian(vTar);
    pCase->dOurs = PerfMedian(vOurs);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--unpack") == 0) {
        std::string strLine = std::string("unpack C:\\") + argv[2] + " D: >nul";
        VyrMachineReset();
        return VyrSystem(strLine.c_str());
    }
    if (argc == 3 && strcmp(argv[1], "--package") == 0) {
        for (Case &c : gaCase)
            if (strcmp(c.pszPackage, strrchr(argv[2], '/') + 1) == 0)
                return PerfMkPackage(argv[2], c.pfnMembers(),
                                     c.fGzip ? ARCHIVE_FILTER_GZIP : ARCHIVE_FILTER_NONE, c.fGzip);
        return 2;
    }
    // Only the names of the shapes given as arguments, when there are any.
    std::vector<Case *> vCases;
    for (Case &c : gaCase) {
        bool fWanted = argc == 1;
        for (int i = 1; i < argc; i++)
            fWanted = fWanted || strstr(c.pszWork, argv[i]) != nullptr;
        if (fWanted)
            vCases.push_back(&c);
    }
    std::string strRoot = PerfMkTempDir("kv-order-bench");
    std::string strMachine = strRoot + "/machine";
    std::string strSelf = PerfSelfExe();
    PerfMkdir(strMachine);
    PerfMkdir(strMachine + "/C");
    const char szConf[] = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", szConf, sizeof szConf - 1);

    PerfPrintHeader(
        "UNPACK against bsdtar -xf and GNU tar -xf, median of the runs; the target "
        "is 0.8x bsdtar and 1.0x tar, peak under 16 MB");
    bool fAllOk = true;
    for (Case *pCase : vCases) {
        std::string strPackage = strMachine + "/C/" + pCase->pszPackage;
        // Each package is written, then removed, by a process of its own.
        PerfRun runMk = PerfRunProgram({strSelf, "--package", strPackage}, {});
        if (runMk.iStatus != 0) {
            printf("%-44s cannot write the package\n", pCase->pszWork);
            fAllOk = false;
            continue;
        }
        RunCase(strMachine, strRoot, strSelf, pCase);
        unlink(strPackage.c_str());
        PerfPrintRow(pCase->pszWork, pCase->dOurs, "bsdtar -xf", pCase->dBsdtar,
                     pCase->dTarget ? kTargetBsdtar : 0, pCase->lPeakKiB, pCase->fOk);
        PerfPrintRow("", pCase->dOurs, "GNU tar -xf", pCase->dTar, pCase->dTarget ? kTargetTar : 0,
                     pCase->lPeakKiB, pCase->fOk);
        fAllOk = fAllOk && pCase->fOk;
    }
    // Linear growth without inotify: each doubling within 2.2 times. The
    // peers' own doublings show what the machine adds.
    for (const char *pszPrefix : {"files in one dir, no inotify", "interleaved, no inotify"}) {
        std::vector<double> v, vBsdtar, vTar;
        for (Case *pCase : vCases)
            if (strstr(pCase->pszWork, pszPrefix) && pCase->dOurs > 0) {
                v.push_back(pCase->dOurs);
                vBsdtar.push_back(pCase->dBsdtar);
                vTar.push_back(pCase->dTar);
            }
        if (v.size() != 3)
            continue;
        std::sort(v.begin(), v.end());
        std::sort(vBsdtar.begin(), vBsdtar.end());
        std::sort(vTar.begin(), vTar.end());
        printf(
            "%s, 10,000 / 20,000 / 40,000 files: %.3f / %.3f / %.3f s, doublings %.2f and "
            "%.2f (target 2.2) %s; bsdtar's %.2f and %.2f, GNU tar's %.2f and %.2f\n",
            pszPrefix, v[0], v[1], v[2], v[1] / v[0], v[2] / v[1],
            PerfVerdict(v[1] / v[0] <= 2.2 && v[2] / v[1] <= 2.2), vBsdtar[1] / vBsdtar[0],
            vBsdtar[2] / vBsdtar[1], vTar[1] / vTar[0], vTar[2] / vTar[1]);
    }
    PerfRmTree(strRoot);
    return fAllOk ? 0 : 1;
}
