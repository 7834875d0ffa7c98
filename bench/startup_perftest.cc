// Start-up to the first screen: the installer run with Esc as its only
// key, again and again; the median of each setting is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/perf.h"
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

    // A name server that never answers, in network and mount namespaces of
    // the benchmark's own, on loopback: the installer against the
    // resolver's own wait for the same name (getent).
    std::string strDir = PerfMkTempDir("kv-startup-bench");
    std::string strResolv = strDir + "/resolv.conf";
    const char szResolv[] = "nameserver 127.0.0.1\n";
    PerfWriteFile(strResolv, szResolv, sizeof szResolv - 1);
    std::string strNoLan = MkTestMachine("C", "lan0 = none\nadapter = none\n");
    std::vector<std::string> vLaunch = {"--netns", strResolv};
    const std::string strHost = "kv-bench-unknown-host";
    std::string strKeys = strDir + "/keys";
    PerfWriteFile(strKeys, "\x1b", 1);
    std::vector<double> vOurs, vPeer;
    long lPeak = 0;
    bool fOk = true, fRefused = false;
    for (int i = 0; i < 3 && !fRefused; i++) {
        PerfRun run = PerfRunProgram({KV_INSTALLER},
                                     {"PATH=/usr/bin:/bin", "VYR_MACHINE=" + strNoLan,
                                      "HOSTNAME=" + strHost, "RPC_SUPPORTED_PROTSEQS=ncacn_ip_tcp"},
                                     strKeys.c_str(), nullptr, nullptr, vLaunch);
        fRefused = run.iStatus == 125;
        fOk = fOk && run.iStatus == 0;
        vOurs.push_back(run.dSeconds);
        lPeak = std::max(lPeak, run.lMaxRssKiB);
        if (i == 0) {
            PerfRun runPeer = PerfRunProgram({"/usr/bin/getent", "hosts", strHost}, {}, nullptr,
                                             nullptr, nullptr, vLaunch);
            vPeer.push_back(runPeer.dSeconds);
        }
    }
    PerfRmTree(strDir);
    if (fRefused) {
        printf("\nlaunch with a name server that never answers: skipped (namespaces refused)\n");
    } else {
        PerfPrintHeader(
            "launch to the first screen, a name server that never answers (target: "
            "under 2 s)");
        PerfPrintRow("launch to the first screen, median of 3", PerfMedian(vOurs),
                     "resolver's wait", PerfMedian(vPeer), 0, lPeak, fOk);
        printf("%-44s %s\n", "under 2 s", PerfVerdict(PerfMedian(vOurs) < 2.0));
    }
    return fAllOk && fOk ? 0 : 1;
}
