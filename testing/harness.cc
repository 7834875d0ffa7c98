// Test helpers; see harness.h.
#include "testing/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

static std::vector<std::string> gvTempDirs;

static void RemoveTempDirs(void) {
    for (const std::string &s : gvTempDirs) RmHostTree(s);
}

std::string MkTestMachine(const char *pszDrives, const std::string &strConf) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvm.XXXXXX";
    std::vector<char> vBuf(strTemplate.begin(), strTemplate.end());
    vBuf.push_back(0);
    if (!mkdtemp(vBuf.data())) abort();
    std::string strMachine = vBuf.data();
    if (gvTempDirs.empty()) atexit(RemoveTempDirs);
    gvTempDirs.push_back(strMachine);

    std::string strConfText = "adapter = none\nlan0 = none\n";
    std::istringstream in(pszDrives);
    std::string strDrive;
    while (in >> strDrive) {
        mkdir((strMachine + "/" + strDrive.substr(0, 1)).c_str(), 0755);
        if (strDrive.size() > 2 && strDrive.substr(1) == ":fat")
            strConfText += "fs." + strDrive.substr(0, 1) + " = fat\n";
    }
    WriteHostFile(strMachine + "/machine.conf", strConfText + strConf);
    return strMachine;
}

void UseTestMachine(const std::string &strMachine) {
    setenv("VYR_MACHINE", strMachine.c_str(), 1);
    VyrMachineReset();
}

void WriteHostFile(const std::string &strPath, const std::string &strData) {
    for (size_t i = 1; i < strPath.size(); i++)
        if (strPath[i] == '/') mkdir(strPath.substr(0, i).c_str(), 0755);
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strData;
}

std::string ReadHostFile(const std::string &strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool HostExists(const std::string &strPath) {
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

void RmHostTree(const std::string &strPath) {
    if (strPath.empty() || strPath == "/") return;
    pid_t pid = fork();
    if (pid == 0) {
        // Read-only directories of a test tree must not stop the clean-up.
        execlp("sh", "sh", "-c", "chmod -R u+rwx \"$1\" 2>/dev/null; rm -rf \"$1\"", "sh",
               strPath.c_str(), (char *)nullptr);
        _exit(127);
    }
    int iStatus;
    waitpid(pid, &iStatus, 0);
}

InstallerRun RunInstaller(const std::string &strMachine, const std::string &strKeys,
                          const std::vector<std::string> &vEnv, const char *pszArgv0,
                          const char *pszCwd) {
    InstallerRun run = {-1, ""};
    int aiIn[2], aiOut[2];
    if (pipe(aiIn) != 0 || pipe(aiOut) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(aiIn[0], 0);
        dup2(aiOut[1], 1);
        dup2(aiOut[1], 2);
        close(aiIn[0]);
        close(aiIn[1]);
        close(aiOut[0]);
        close(aiOut[1]);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        for (const std::string &s : vEnv) {
            size_t eq = s.find('=');
            if (eq == std::string::npos)
                unsetenv(s.c_str());
            else
                setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
        if (pszCwd && chdir(pszCwd) != 0) _exit(126);
        const char *pszArg0 = pszArgv0 ? pszArgv0 : InstallerPath();
        execl(InstallerPath(), pszArg0, (char *)nullptr);
        _exit(127);
    }
    close(aiIn[0]);
    close(aiOut[1]);
    // Keys go in from a child so that a large script cannot block us.
    pid_t pidWriter = fork();
    if (pidWriter == 0) {
        close(aiOut[0]);
        size_t off = 0;
        while (off < strKeys.size()) {
            ssize_t n = write(aiIn[1], strKeys.data() + off, strKeys.size() - off);
            if (n <= 0) break;
            off += (size_t)n;
        }
        _exit(0);
    }
    close(aiIn[1]);
    char ach[65536];
    ssize_t n;
    while ((n = read(aiOut[0], ach, sizeof ach)) > 0) run.strOut.append(ach, (size_t)n);
    close(aiOut[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    waitpid(pidWriter, nullptr, 0);
    run.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    return run;
}

const char *InstallerPath(void) {
    return KV_INSTALLER;
}

const char *SourceDir(void) {
    return KV_SOURCE_DIR;
}
