// UNPACK against bsdtar -xf and GNU tar -xf: a kit of about 200 MB in
// 10,000 files, as a plain tar, expanded into an empty directory and then
// again over its own files, median of three runs each, with UNPACK's own
// peak memory; the kit as a tar.xz and a tar.zst, which UNPACK decodes
// itself, against bsdtar; and the time and memory UNPACK takes to refuse
// a gzip inside a gzip whose inner header's name runs on for 64 MiB, and
// to name an ISO image in bzip2 whose directories stand 16 GiB on.
#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"
#include "testing/harness.h"

/*
** Writes to strPath a gzip whose content is a gzip header with a name of
** 64 MiB, never ended: what a reader that follows the name holds whole.
*/
static int MkGzipInGzip(const std::string &strPath) {
    std::string strIn(64 << 20, 'n');
    memcpy(&strIn[0], "\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    std::string strOut = GzipBytes(strIn);
    PerfWriteFile(strPath, strOut.data(), strOut.size());
    return strOut.empty() ? 1 : 0;
}

// One member of data in the format and filter, written by libarchive to
// memory; "" on a failure.
static std::string WriteOne(int iFormat, int iFilter, const std::string &strData) {
    std::vector<char> v(strData.size() + (4 << 20));
    size_t cbUsed = 0;
    struct archive *pArc = archive_write_new();
    struct archive_entry *pEntry = archive_entry_new();
    archive_entry_set_pathname(pEntry, "a.txt");
    archive_entry_set_filetype(pEntry, AE_IFREG);
    archive_entry_set_perm(pEntry, 0644);
    archive_entry_set_size(pEntry, (la_int64_t)strData.size());
    bool fOk =
        archive_write_set_format(pArc, iFormat) == ARCHIVE_OK &&
        archive_write_add_filter(pArc, iFilter) == ARCHIVE_OK &&
        archive_write_open_memory(pArc, v.data(), v.size(), &cbUsed) == ARCHIVE_OK &&
        archive_write_header(pArc, pEntry) == ARCHIVE_OK &&
        archive_write_data(pArc, strData.data(), strData.size()) == (la_ssize_t)strData.size() &&
        archive_write_close(pArc) == ARCHIVE_OK;
    archive_entry_free(pEntry);
    archive_write_free(pArc);
    return fOk ? std::string(v.data(), cbUsed) : "";
}

/*
** Writes to strPath a bzip2 of an ISO image whose directories stand 16 GiB
** on, in a volume that says it is that large, followed by bzip2 streams
** of 45 MiB of zeros each: under 1 MiB, which a reader that follows the
** directories to name it would have the filter decode for minutes.
*/
static int MkFarIsoInBzip2(const std::string &strPath) {
    std::string strIso = WriteOne(ARCHIVE_FORMAT_ISO9660, ARCHIVE_FILTER_NONE, "a");
    for (size_t iVd = 16 * 2048; iVd < 20 * 2048 && iVd + 2048 <= strIso.size(); iVd += 2048) {
        if (strIso.compare(iVd + 1, 5, "CD001") != 0 || (strIso[iVd] != 1 && strIso[iVd] != 2))
            continue;
        for (auto at : {std::make_pair(iVd + 80, 16u << 20), std::make_pair(iVd + 158, 8u << 20)})
            for (int i = 0; i < 4; i++) {
                strIso[at.first + i] = (char)(at.second >> (8 * i));
                strIso[at.first + 7 - i] = (char)(at.second >> (8 * i));
            }
    }
    std::string strOut = WriteOne(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, strIso);
    std::string strZeros =
        WriteOne(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2, std::string(45 << 20, 0));
    if (strIso.empty() || strOut.empty() || strZeros.empty())
        return 1;
    for (int i = 0; i < 12000; i++)
        strOut += strZeros;
    PerfWriteFile(strPath, strOut.data(), strOut.size());
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--cmd") == 0) {
        // A command line in a process of its own, so that its peak is its
        // own: UNPACK of argv[2] into C:\argv[3]\, or, for "attrib", the
        // read-only bits cleared there as the install run clears them.
        VyrMachineReset();
        std::string strLine =
            strcmp(argv[2], "attrib") == 0
                ? std::string("attrib -r C:\\") + argv[3] + "\\* /s >nul 2>&1"
                : std::string("unpack C:\\") + argv[2] + " C:\\" + argv[3] + "\\ >nul 2>nul";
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
    const std::vector<std::string> vEnv = {"VYR_MACHINE=" + strMachine};
    auto RunOurs = [&](const char *pszWhat, const std::string &strDir) {
        return PerfRunProgram({strSelf, "--cmd", pszWhat, strDir}, vEnv);
    };

    const char *const apszPeer[] = {"/usr/bin/bsdtar", "/bin/tar"};
    // [0] into an empty directory, [1] again over its own files.
    std::vector<double> avOurs[2], avPeer[2][2];
    long lMaxRssKiB = 0;
    bool fOk = true;
    for (int iRound = 0; iRound < 3; iRound++) {
        for (int iStep = 0; iStep < 3; iStep++) {
            int iWho = (iStep + iRound) % 3;
            std::string strName = "out" + std::to_string(iRound);
            std::string strDir = strMachine + "/C/" + strName;
            for (int iAgain = 0; iAgain < 2; iAgain++) {
                PerfSettle();
                PerfRun run;
                if (iWho < 2) {
                    PerfMkdir(strDir);
                    run = PerfRunProgram(
                        {apszPeer[iWho], "-xf", strMachine + "/C/kit.tar", "-C", strDir}, {});
                    avPeer[iWho][iAgain].push_back(run.dSeconds);
                } else {
                    // Read-only members are replaced only after attrib, as
                    // in the install run.
                    if (iAgain)
                        fOk = fOk && RunOurs("attrib", strName).iStatus == 0;
                    run = RunOurs("kit.tar", strName);
                    avOurs[iAgain].push_back(run.dSeconds);
                    lMaxRssKiB = std::max(lMaxRssKiB, run.lMaxRssKiB);
                }
                fOk = fOk && run.iStatus == 0;
            }
            PerfRmTree(strDir);
        }
    }
    // The kit under the filters decoded by UNPACK itself, against bsdtar,
    // whose libarchive decodes them; made by the tools, in blocks as xz -T
    // writes them.
    const char *const apszFilter[][2] = {{"txz", "xz -T4 -1 -c"}, {"tzst", "zstd -q -3 -c"}};
    std::vector<double> avFilterOurs[2], avFilterPeer[2];
    long lFilterRssKiB = 0;
    for (int iFilter = 0; iFilter < 2; iFilter++) {
        std::string strPackage = strMachine + "/C/kit." + apszFilter[iFilter][0];
        std::string strLine = std::string(apszFilter[iFilter][1]) + " < '" + strMachine +
                              "/C/kit.tar' > '" + strPackage + "'";
        fOk = fOk && system(strLine.c_str()) == 0;
        for (int iRound = 0; iRound < 3 && fOk; iRound++) {
            for (int iWho = 0; iWho < 2; iWho++) {
                std::string strName = "out" + std::to_string(iRound);
                std::string strDir = strMachine + "/C/" + strName;
                PerfSettle();
                PerfRun run;
                if ((iWho + iRound) % 2) {
                    PerfMkdir(strDir);
                    run = PerfRunProgram({apszPeer[0], "-xf", strPackage, "-C", strDir}, {});
                    avFilterPeer[iFilter].push_back(run.dSeconds);
                } else {
                    run = RunOurs(("kit." + std::string(apszFilter[iFilter][0])).c_str(), strName);
                    avFilterOurs[iFilter].push_back(run.dSeconds);
                    lFilterRssKiB = std::max(lFilterRssKiB, run.lMaxRssKiB);
                }
                fOk = fOk && run.iStatus == 0;
                PerfRmTree(strDir);
            }
        }
    }
    // No peer: bsdtar of this libarchive follows the name without end.
    PerfRun runBomb = {};
    runBomb.iStatus = -1;
    if (MkGzipInGzip(strMachine + "/C/bomb.gz") == 0)
        runBomb = RunOurs("bomb.gz", "bomb");
    PerfRun runFar = {};
    runFar.iStatus = -1;
    if (MkFarIsoInBzip2(strMachine + "/C/far.bz2") == 0)
        runFar = RunOurs("far.bz2", "far");
    PerfRmTree(strMachine);

    PerfPrintHeader("UNPACK of the kit (10,000 files, 200 MB, plain tar), median of 3");
    PerfPrintRow("UNPACK, kit", PerfMedian(avOurs[0]), "bsdtar -xf", PerfMedian(avPeer[0][0]), 0.8,
                 lMaxRssKiB, fOk);
    PerfPrintRow("", PerfMedian(avOurs[0]), "GNU tar -xf", PerfMedian(avPeer[1][0]), 1.0,
                 lMaxRssKiB, fOk);
    PerfPrintRow("UNPACK, kit over its own files", PerfMedian(avOurs[1]), "bsdtar -xf",
                 PerfMedian(avPeer[0][1]), 1.25, lMaxRssKiB, fOk);
    PerfPrintRow("", PerfMedian(avOurs[1]), "GNU tar -xf", PerfMedian(avPeer[1][1]), 1.25,
                 lMaxRssKiB, fOk);
    PerfPrintRow("UNPACK, kit as tar.xz (xz -1)", PerfMedian(avFilterOurs[0]), "bsdtar -xf",
                 PerfMedian(avFilterPeer[0]), 1.0, lFilterRssKiB, fOk);
    PerfPrintRow("UNPACK, kit as tar.zst (zstd -3)", PerfMedian(avFilterOurs[1]), "bsdtar -xf",
                 PerfMedian(avFilterPeer[1]), 1.0, lFilterRssKiB, fOk);
    printf("%-44s %8.3fs  refused: %s, within 1 s and 64 MB: %s  %6.1fMB\n",
           "UNPACK of a gzip in a gzip (no peer)", runBomb.dSeconds,
           runBomb.iStatus == 1 ? "yes" : "NO",
           PerfVerdict(runBomb.dSeconds <= 1.0 && runBomb.lMaxRssKiB <= 64 * 1024),
           (double)runBomb.lMaxRssKiB / 1024);
    printf("%-44s %8.3fs  refused: %s, within 1 s and 64 MB: %s  %6.1fMB\n",
           "UNPACK naming an ISO 16 GiB on, in bzip2", runFar.dSeconds,
           runFar.iStatus == 1 ? "yes" : "NO",
           PerfVerdict(runFar.dSeconds <= 1.0 && runFar.lMaxRssKiB <= 64 * 1024),
           (double)runFar.lMaxRssKiB / 1024);
    return fOk ? 0 : 1;
}
