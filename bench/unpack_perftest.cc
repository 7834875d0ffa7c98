// UNPACK against bsdtar -xf: a kit of about 200 MB in 10,000 files, as
// a plain tar, expanded into an empty directory and then again over its
// own files, median of three runs each. Fails when UNPACK takes more than
// 1.25 times bsdtar's time, or more than 64 MB of memory at its peak; or
// when a gzip inside a gzip, whose inner header's name runs on for 64 MiB,
// takes it more than a second or 64 MB to refuse.
#include <zlib.h>

#include "bench/package.h"
#include "bench/perf.h"
#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

/*
** Runs the command line pszLine of the host's command processor in a
** child process, so that its peak memory is its own.
*/
static PerfRun RunCommand(const std::string &strMachine, const char *pszLine) {
    PerfRun run = {-1, 0, 0};
    double dStart = PerfNow();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        VyrMachineReset();
        _exit(VyrSystem(pszLine));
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

// UNPACK of the package into C:\ours<iRound>\.
static PerfRun RunUnpack(const std::string &strMachine, int iRound,
                         const char *pszPackage = "kit.tar") {
    char achLine[128];
    snprintf(achLine, sizeof achLine, "unpack C:\\%s C:\\ours%d\\ >nul 2>nul", pszPackage, iRound);
    return RunCommand(strMachine, achLine);
}

/*
** Writes to strPath a gzip whose content is a gzip header with a name of
** 64 MiB, never ended: what a reader that follows the name holds whole.
*/
static int MkGzipInGzip(const std::string &strPath) {
    std::string strOut("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    std::vector<unsigned char> vIn(64 << 20, 'n'), vOut(1 << 20);
    memcpy(vIn.data(), "\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    z.next_in = vIn.data();
    z.avail_in = (uInt)vIn.size();
    int iRc;
    do {
        z.next_out = vOut.data();
        z.avail_out = (uInt)vOut.size();
        iRc = deflate(&z, Z_FINISH);
        strOut.append((const char *)vOut.data(), vOut.size() - z.avail_out);
    } while (iRc == Z_OK);
    deflateEnd(&z);
    uLong aul[2] = {crc32(0, vIn.data(), (uInt)vIn.size()), (uLong)vIn.size()};
    for (uLong ul : aul)
        for (int i = 0; i < 4; i++)
            strOut += (char)((ul >> (8 * i)) & 0xff);
    PerfWriteFile(strPath, strOut.data(), strOut.size());
    return iRc == Z_STREAM_END ? 0 : 1;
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

    std::vector<double> vOurs, vTar, vOursAgain, vTarAgain;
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
        PerfSettle();
        run =
            PerfRunProgram({"/usr/bin/bsdtar", "-xf", strMachine + "/C/kit.tar", "-C", strTar}, {});
        iFail |= run.iStatus;
        vTarAgain.push_back(run.dSeconds);
        PerfRmTree(strTar);
        PerfSettle();
        run = RunUnpack(strMachine, iRound);
        iFail |= run.iStatus;
        vOurs.push_back(run.dSeconds);
        lMaxRssKiB = std::max(lMaxRssKiB, run.lMaxRssKiB);
        PerfSettle();
        // Each file replaced: written beside the old one, renamed over it;
        // read-only members only after attrib, as in the install run.
        char achAttrib[64];
        snprintf(achAttrib, sizeof achAttrib, "attrib -r C:\\ours%d\\* /s >nul 2>&1", iRound);
        iFail |= RunCommand(strMachine, achAttrib).iStatus;
        PerfSettle();
        run = RunUnpack(strMachine, iRound);
        iFail |= run.iStatus;
        vOursAgain.push_back(run.dSeconds);
        lMaxRssKiB = std::max(lMaxRssKiB, run.lMaxRssKiB);
        PerfRmTree(strMachine + "/C/ours" + std::to_string(iRound));
    }
    // No peer: bsdtar of this libarchive follows the name without end.
    PerfRun runBomb = {-1, 0, 0};
    if (MkGzipInGzip(strMachine + "/C/bomb.gz") == 0)
        runBomb = RunUnpack(strMachine, 9, "bomb.gz");
    PerfRmTree(strMachine);

    double dOursAgain = PerfMedian(vOursAgain), dTarAgain = PerfMedian(vTarAgain);
    double dRatioAgain = dOursAgain / dTarAgain;
    double dOurs = PerfMedian(vOurs), dTar = PerfMedian(vTar), dRatio = dOurs / dTar;
    int cFail = iFail ? 1 : 0;
    printf("unpack_perftest: %d files, %d MB, median of 3\n", kcKitFiles, kcbKit >> 20);
    printf("%-34s %9.3fs\n", "bsdtar -xf", dTar);
    printf("%-34s %9.3fs  ratio %.2f (<= 1.25)  %s\n", "UNPACK", dOurs, dRatio,
           PerfVerdict(dRatio <= 1.25, &cFail));
    printf("%-34s %9.3fs\n", "bsdtar -xf over its own files", dTarAgain);
    printf("%-34s %9.3fs  ratio %.2f (<= 1.25)  %s\n", "UNPACK over its own files", dOursAgain,
           dRatioAgain, PerfVerdict(dRatioAgain <= 1.25, &cFail));
    printf("%-34s %9ld MB (<= 64)  %s\n", "UNPACK peak memory", lMaxRssKiB / 1024,
           PerfVerdict(lMaxRssKiB <= 64 * 1024, &cFail));
    printf("%-34s %9.3fs  %ld MB (<= 1s, 64 MB)  %s\n", "UNPACK refuses a gzip in a gzip",
           runBomb.dSeconds, runBomb.lMaxRssKiB / 1024,
           PerfVerdict(
               runBomb.iStatus == 1 && runBomb.dSeconds <= 1.0 && runBomb.lMaxRssKiB <= 64 * 1024,
               &cFail));
    if (iFail)
        fprintf(stderr, "unpack_perftest: a run failed\n");
    return cFail ? 1 : 0;
}
