// The CONFIG.SYS plan on start-up files of growing size, and one edit of a
// path list with many entries and many older copies. The plan's time must
// grow with the file's size, not faster. The record's writes (the copies of
// the file from before and after the run, the log) are timed apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/configsys.h"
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

/*
** The median time of cRuns runs of the whole plan on strFile, written
** afresh before each run; *pfOk is false when a run fails.
*/
double MedianPlanSeconds(const std::string &strHostFile, const std::string &strFile, int cRuns,
                         bool *pfOk, bool fRecord = false) {
    std::vector<double> v;
    if (fRecord)
        VyrRecordStart(nullptr);
    for (int i = 0; i < cRuns; i++) {
        WriteHostFile(strHostFile, strFile);
        auto t0 = std::chrono::steady_clock::now();
        // As a configuration run: the record keeps the files' copies from
        // before and after, and the log its lines.
        if (fRecord)
            VyrReportText(EV_ACTION, nullptr, "configure");
        if (ModConfigSys('C', 'C') != 0)
            *pfOk = false;
        if (fRecord)
            VyrReportResult(0);
        v.push_back(Seconds(t0));
        if (fRecord)
            VyrRecordForget();
    }
    VyrRecordStop();
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(void) {
    std::string strMachine = MkTestMachine("C");
    WriteHostFile(strMachine + "/C/opt/dcelocal/etc/.keep", "");
    UseTestMachine(strMachine);
    std::string strHostFile = strMachine + "/C/CONFIG.SYS";
    ResetSettings();
    strcpy(achRSPS, "ncacn_ip_tcp:ncadg_ip_udp");
    fHPFS = TRUE;

    bool fAllOk = true;
    printf("CONFIG.SYS plan (backup and twelve edits), median time\n\n");
    printf("%-12s %10s %12s %12s %12s %12s\n", "file", "bytes", "seconds", "s per MB", "+ record s",
           "record s");
    struct {
        const char *pszName;
        size_t cb;
        int cRuns;
        double s;
    } aSize[] = {{"10 KB", 10 * 1024, 9, 0}, {"1 MB", 1 << 20, 5, 0}, {"10 MB", 10 << 20, 3, 0}};
    for (auto &r : aSize) {
        std::string strFile = MkConfigSys(r.cb);
        bool fOk = true;
        r.s = MedianPlanSeconds(strHostFile, strFile, r.cRuns, &fOk);
        // The record's writes apart: the same plan with the record on.
        double sRecord = MedianPlanSeconds(strHostFile, strFile, r.cRuns, &fOk, true);
        printf("%-12s %10zu %12.4f %12.4f %12.4f %12.4f%s\n", r.pszName, strFile.size(), r.s,
               r.s / ((double)strFile.size() / (1 << 20)), sRecord, sRecord - r.s,
               fOk ? "" : "  (plan failed!)");
        fAllOk = fAllOk && fOk;
    }

    // One path list of 50,000 entries, 1,000 of them older copies.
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

    double dRatio = aSize[2].s / aSize[1].s;
    bool fLinear = dRatio <= 12.0;
    bool fFast = sLine < 0.25;
    printf("\n%-52s %10s %6s\n", "check", "value", "");
    printf("%-52s %10.2f %6s\n", "10 MB time / 1 MB time (at most 12)", dRatio,
           fLinear ? "PASS" : "FAIL");
    printf("%-52s %10.4f %6s\n", "50,000 entries, 1,000 older copies: s (under 0.25)", sLine,
           fFast && fLineOk ? "PASS" : "FAIL");
    printf("%-52s %10s %6s\n", "every plan run succeeded", "", fAllOk ? "PASS" : "FAIL");
    return fLinear && fFast && fLineOk && fAllOk ? 0 : 1;
}
