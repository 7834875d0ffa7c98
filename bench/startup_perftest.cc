// Start-up to the first screen: the installer run with Esc as its only
// key, again and again; the median of each setting is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

const int kRuns = 31;

/*
** Runs the installer kRuns times and returns the median time of one run in
** milliseconds; *pfOk is false when a run did not show the main menu.
*/
double MedianStartMs(const std::string &strMachine, const std::vector<std::string> &vEnv,
                     bool *pfOk) {
    std::vector<double> vMs;
    *pfOk = true;
    for (int i = 0; i < kRuns; i++) {
        auto t0 = std::chrono::steady_clock::now();
        InstallerRun run = RunInstaller(strMachine, "\x1b", vEnv);
        auto t1 = std::chrono::steady_clock::now();
        if (run.iStatus != 0 || run.strOut.find("<ESC> to exit") == std::string::npos)
            *pfOk = false;
        vMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(vMs.begin(), vMs.end());
    return vMs[vMs.size() / 2];
}

}  // namespace

int main(void) {
    std::string strPlain = MkTestMachine("C D");
    std::string strAdapter = MkTestMachine("C D", "adapter = 02-00-4C-0A-0B-FF\n");
    WriteHostFile(strAdapter + "/D/opt/dcelocal/dce_cf.db",
                  "cellname /.../mycell\r\nhostname hosts/node7\r\n");
    struct {
        const char *pszWhat;
        const std::string *pstrMachine;
        std::vector<std::string> vEnv;
    } aRow[] = {
        {"no protocol list, no adapter", &strPlain, {}},
        {"TCP only", &strPlain, {"RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"}},
        {"NetBIOS only, adapter", &strAdapter, {"RPC_SUPPORTED_PROTSEQS=ncadg_nb_dgram"}},
        {"everything, DCELOCAL with cell file", &strAdapter, {"DCELOCAL=D:\\opt\\dcelocal"}},
    };
    bool fAllOk = true;
    printf("start-up to the first screen, median of %d runs (target: well under 50 ms)\n\n", kRuns);
    printf("%-40s %10s\n", "setting", "median ms");
    for (const auto &r : aRow) {
        bool fOk;
        double ms = MedianStartMs(*r.pstrMachine, r.vEnv, &fOk);
        printf("%-40s %10.2f%s\n", r.pszWhat, ms, fOk ? "" : "  (no main menu!)");
        fAllOk = fAllOk && fOk;
    }
    return fAllOk ? 0 : 1;
}
