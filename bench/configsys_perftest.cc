// The CONFIG.SYS plan on start-up files of growing size against a copy of
// the file made durable, each in a process of its own, and one edit of a
// path list with many entries and many older copies. The record's writes
// (the copies of the file from before and after the run, the log) are
// timed apart: the same plan with the record on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/configsys.h"
#include "bench/perf.h"
#include "install/deltree.h"
#include "platform/events.h"
#include "platform/os.h"
#include "platform/record.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace {

// The head of a typical start-up file, with every list the plan edits.
const char kHead[] =
    "IFS=C:\\VURT\\HPFS.IFS /CACHE:2048 /CHECK:C\r\n"
    "LIBPATH=.;C:\\VURT\\DLL;C:\\VURT\\APPS\\DLL;C:\\TCPIP\\DLL;C:\\LANNET\\DLL;\r\n"
    "SET PATH=C:\\VURT;C:\\VURT\\SYSTEM;C:\\VURT\\APPS;C:\\TCPIP\\BIN;C:\\LANNET\\BIN;\r\n"
    "SET DPATH=C:\\VURT;C:\\VURT\\SYSTEM;C:\\VURT\\APPS;C:\\TCPIP\\ETC;\r\n"
    "SET LANG=en_US\r\n"
    "SET INCLUDE=C:\\VURT\\TOOLKIT\\H;\r\n"
    "SET LIB=C:\\VURT\\TOOLKIT\\LIB;\r\n";

/*
** A start-up file of about cb bytes: the head, then device, remark and
** variable lines such as large installations gather.
*/
std::string MkConfigSys(size_t cb) {
    std::string s = kHead;
    for (unsigned i = 0; s.size() < cb; i++) {
        char ach[160];
        switch (i % 4) {
            case 0:
                snprintf(ach, sizeof ach, "DEVICE=C:\\DRIVERS\\DEV%05u.SYS /P:%u\r\n", i, i);
                break;
            case 1:
                snprintf(ach, sizeof ach, "REM SET PATH=C:\\OLD\\TOOL%u;C:\\VURT\r\n", i);
                break;
            case 2:
                snprintf(ach, sizeof ach, "SET APP%u_HOME=C:\\APPS\\APP%u\\DATA\r\n", i, i);
                break;
            default:
                snprintf(ach, sizeof ach, "\r\n");
        }
        s += ach;
    }
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && (strcmp(argv[1], "--plan") == 0 || strcmp(argv[1], "--plan-record") == 0)) {
        // The plan in a process of its own, so that its peak is its own;
        // with the record on, as a configuration run keeps it.
        bool fRecord = strcmp(argv[1], "--plan-record") == 0;
        UseTestMachine(argv[2]);
        ResetSettings();
        strcpy(achRSPS, "ncacn_ip_tcp:ncadg_ip_udp");
        fHPFS = TRUE;
        if (fRecord) {
            VyrRecordStart(nullptr);
            VyrReportText(EV_ACTION, nullptr, "configure");
        }
        ULONG ulRC = ModConfigSys('C', 'C');
        if (fRecord) {
            VyrReportResult(0);
            VyrRecordForget();
            VyrRecordStop();
        }
        return ulRC == 0 ? 0 : 1;
    }
    std::string strMachine = MkTestMachine("C");
    WriteHostFile(strMachine + "/C/opt/dcelocal/etc/.keep", "");
    std::string strHostFile = strMachine + "/C/CONFIG.SYS";
    std::string strPeerCopy = strMachine + "/copy.sys";
    std::string strSelf = PerfSelfExe();

    PerfPrintHeader(
        "CONFIG.SYS plan (backup and twelve edits) against cp and sync of the file, median");
    struct {
        const char *pszWork;
        size_t cb;
        int cRuns;
        double dTarget;
    } aSize[] = {{"plan, CONFIG.SYS of 1 MB", 1 << 20, 5, 0},
                 {"plan, CONFIG.SYS of 10 MB", 10 << 20, 3, 0},
                 {"plan, CONFIG.SYS of 100 MB", 100 << 20, 3, 3.0}};
    bool fAllOk = true;
    for (auto &r : aSize) {
        std::string strFile = MkConfigSys(r.cb);
        std::vector<double> vOurs, vPeer;
        long lPeak = 0;
        bool fOk = true;
        for (int i = 0; i < r.cRuns; i++) {
            WriteHostFile(strHostFile, strFile);
            PerfSettle();
            PerfRun run = PerfRunProgram({strSelf, "--plan", strMachine}, {});
            fOk = fOk && run.iStatus == 0;
            vOurs.push_back(run.dSeconds);
            lPeak = std::max(lPeak, run.lMaxRssKiB);
            WriteHostFile(strHostFile, strFile);
            unlink(strPeerCopy.c_str());
            PerfSettle();
            PerfRun runPeer = PerfRunProgram({"/bin/sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\"",
                                              "sh", strHostFile, strPeerCopy},
                                             {"PATH=/usr/bin:/bin"});
            fOk = fOk && runPeer.iStatus == 0;
            vPeer.push_back(runPeer.dSeconds);
        }
        unlink(strPeerCopy.c_str());
        PerfPrintRow(r.pszWork, PerfMedian(vOurs), "cp + sync", PerfMedian(vPeer), r.dTarget, lPeak,
                     fOk);
        // The record's own writes, apart: the plan once more with it on.
        std::vector<double> vRecord;
        for (int i = 0; i < r.cRuns; i++) {
            WriteHostFile(strHostFile, strFile);
            PerfSettle();
            PerfRun run = PerfRunProgram({strSelf, "--plan-record", strMachine}, {});
            fOk = fOk && run.iStatus == 0;
            vRecord.push_back(run.dSeconds);
        }
        printf("%-44s %8.3fs  (the record's writes: %.3f s)\n", "  the same, with the record on",
               PerfMedian(vRecord), PerfMedian(vRecord) - PerfMedian(vOurs));
        fAllOk = fAllOk && fOk;
    }

    // One path list of 50,000 entries, 1,000 of them older copies.
    UseTestMachine(strMachine);
    std::string strLine = "SET PATH=";
    for (int i = 0; i < 50000; i++) {
        if (i % 50 == 25)
            strLine += std::string(1, (char)('D' + i % 3)) + ":\\OPT\\DCELOCAL\\BIN";
        else
            strLine += "C:\\TOOLS\\DIR" + std::to_string(i);
        strLine += i + 1 < 50000 ? ";" : "\r\n";
    }
    WriteHostFile(strHostFile, strLine);
    auto t0 = std::chrono::steady_clock::now();
    ULONG ulRC = ModConfigSysPathVar("PATH", "C:\\OPT\\DCELOCAL\\BIN", "\\VURT", "C:\\CONFIG.SYS",
                                     TRUE, FALSE);
    double sLine = Seconds(t0);
    std::string strOut = ReadHostFile(strHostFile);
    bool fLineOk = ulRC == 0 && strOut.find("D:\\OPT") == std::string::npos &&
                   strOut.find("E:\\OPT") == std::string::npos &&
                   strOut.find("F:\\OPT") == std::string::npos;
    printf("one edit of a path list of 50,000 entries, 1,000 older copies: %.4f s%s\n", sLine,
           fLineOk ? "" : "  (wrong result!)");
    return fAllOk && fLineOk ? 0 : 1;
}
