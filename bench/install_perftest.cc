// The install run against plain extraction: a kit of about 200 MB in about
// 10,000 files installed through the install menu of the installer, side by
// side with `bsdtar -xf` and GNU `tar -xf` of the same six packages into an
// empty directory.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>

#include "bench/perf.h"

namespace {

const int kRuns = 3;

struct PackagePlan {
    const char *pszName;
    const char *pszPrefix;  // member directory, below which files spread
    const char *pszExt;
    int cFiles;
};

// Most of the bulk is the runtime, as in a real kit.
const PackagePlan kPlan[] = {
    {"base", "opt/dcelocal/lib", ".dll", 6000},
    {"toolbase", "opt/dcelocal/include/dce", ".h", 1000},
    {"toolhpfs", "opt/dcelocal/include/dce/hpfs", "_long_name.h", 800},
    {"toolfat", "opt/dcelocal/include/dce/fat", ".h", 800},
    {"samphpfs", "opt/dcelocal/examples/pubs", "_example_source.c", 700},
    {"sampfat", "opt/dcelocal/examples.fat/pubs", ".c", 700},
};

uint64_t guSeed = 0x9e3779b97f4a7c15ull;

uint64_t NextRandom(void) {
    guSeed ^= guSeed << 13;
    guSeed ^= guSeed >> 7;
    guSeed ^= guSeed << 17;
    return guSeed;
}

/*
** Writes one package of random content; sizes from 1 KiB to 39 KiB, about
** 20 KiB on average. Returns the bytes of content written.
*/
uint64_t MkPackage(const std::string &strPath, const PackagePlan &plan) {
    std::vector<char> vData(40 * 1024);
    struct archive *pArchive = archive_write_new();
    archive_write_set_format_pax_restricted(pArchive);
    if (archive_write_open_filename(pArchive, strPath.c_str()) != ARCHIVE_OK) {
        fprintf(stderr, "%s: %s\n", strPath.c_str(), archive_error_string(pArchive));
        exit(2);
    }
    uint64_t cbTotal = 0;
    for (int i = 0; i < plan.cFiles; i++) {
        size_t cb = 1024 + (size_t)(NextRandom() % (38 * 1024));
        for (size_t j = 0; j < cb; j += 8) {
            uint64_t u = NextRandom();
            memcpy(&vData[j], &u, std::min<size_t>(8, cb - j));
        }
        char achName[256];
        snprintf(achName, sizeof achName, "%s/d%03d/f%05d%s", plan.pszPrefix, i / 50, i,
                 plan.pszExt);
        struct archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, achName);
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, i % 10 == 0 ? 0444 : 0644);
        archive_entry_set_size(pEntry, (la_int64_t)cb);
        archive_write_header(pArchive, pEntry);
        archive_write_data(pArchive, vData.data(), cb);
        archive_entry_free(pEntry);
        cbTotal += cb;
    }
    archive_write_close(pArchive);
    archive_write_free(pArchive);
    return cbTotal;
}

}  // namespace

int main(void) {
    std::string strRoot = PerfMkTempDir("kv-install-bench");
    std::string strMachine = strRoot + "/machine";
    std::string strKit = strMachine + "/E/KIT";
    std::string strPlain = strRoot + "/plain";
    PerfMkdir(strMachine);
    PerfMkdir(strMachine + "/C");
    PerfMkdir(strMachine + "/E");
    PerfMkdir(strKit);
    std::string strConf = "adapter = none\nlan0 = none\n";
    PerfWriteFile(strMachine + "/machine.conf", strConf.data(), strConf.size());
    std::string strArgv0 = strKit + "/INSTALL";
    if (symlink(KV_INSTALLER, strArgv0.c_str()) != 0) {
        perror(strArgv0.c_str());
        return 2;
    }

    uint64_t cbTotal = 0;
    int cFiles = 0;
    for (const PackagePlan &plan : kPlan) {
        cbTotal += MkPackage(strKit + "/" + plan.pszName, plan);
        cFiles += plan.cFiles;
    }

    // Everything: runtime, both tools, both example sets.
    const std::string strKeys = "14567\r\x1b";
    const char *const apszPeer[] = {"/usr/bin/bsdtar", "/bin/tar"};
    std::vector<double> vInstall, avPeer[2];
    long lMaxRss = 0;
    int iBadStatus = 0;
    // Rounds turn which goes first; the first round warms the caches.
    for (int i = 0; i <= kRuns; i++) {
        PerfRun runInstall = {0, 0, 0};
        double adPeer[2] = {0, 0};
        for (int iStep = 0; iStep < 3; iStep++) {
            int iWho = (iStep + i) % 3;
            PerfRmTree(strMachine + "/C/opt");
            PerfRmTree(strPlain);
            PerfMkdir(strPlain);
            PerfSettle();
            if (iWho < 2) {
                for (const PackagePlan &plan : kPlan) {
                    PerfRun runTar = PerfRunProgram(
                        {apszPeer[iWho], "-xf", strKit + "/" + plan.pszName, "-C", strPlain},
                        {"PATH=/usr/bin:/bin"});
                    if (runTar.iStatus != 0)
                        iBadStatus = runTar.iStatus;
                    adPeer[iWho] += runTar.dSeconds;
                }
            } else {
                runInstall = PerfRunInstaller(strMachine, strKeys, strArgv0);
                if (runInstall.iStatus != 0)
                    iBadStatus = runInstall.iStatus;
                lMaxRss = std::max(lMaxRss, runInstall.lMaxRssKiB);
            }
        }
        if (i == 0)
            continue;
        vInstall.push_back(runInstall.dSeconds);
        avPeer[0].push_back(adPeer[0]);
        avPeer[1].push_back(adPeer[1]);
    }
    // The installer really put the files there: its round was the last
    // but one or the last, and the trees are removed before each step.
    PerfRmTree(strMachine + "/C/opt");
    PerfRunInstaller(strMachine, strKeys, strArgv0);
    struct stat st;
    bool fInstalled =
        stat((strMachine + "/C/opt/dcelocal/lib/d119/f05999.dll").c_str(), &st) == 0 &&
        stat((strMachine + "/C/opt/dcelocal/examples.fat/pubs/d013/f00699.c").c_str(), &st) == 0;

    char achTitle[160];
    snprintf(achTitle, sizeof achTitle,
             "install run through the menu: %d files, %.1f MB in %zu packages, median of %d",
             cFiles, (double)cbTotal / 1e6, sizeof kPlan / sizeof kPlan[0], kRuns);
    PerfPrintHeader(achTitle);
    bool fOk = fInstalled && iBadStatus == 0;
    PerfPrintRow("install run, six packages", PerfMedian(vInstall), "bsdtar -xf",
                 PerfMedian(avPeer[0]), 0.8, lMaxRss, fOk);
    PerfPrintRow("", PerfMedian(vInstall), "GNU tar -xf", PerfMedian(avPeer[1]), 1.0, lMaxRss, fOk);
    PerfRmTree(strRoot);
    return fOk ? 0 : 1;
}
