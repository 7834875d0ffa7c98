// Fuzzes UNPACK's reading of a package: the bytes are a package on drive C
// of a temporary machine, expanded onto drive D. It must never fault,
// and nothing may appear on the machine outside drive D.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cmd.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"
#include "platform/syscall.h"

static std::string gstrMachine;
static std::atomic<size_t> gcbWritten;  // also from UNPACK's writer thread

// Writes of one run stop at 16 MB, as on a small disk, so that a package
// that expands without end cannot fill the host's.
static ssize_t SmallDiskWrite(int iFd, const void *pv, size_t cb) {
    if (gcbWritten.load() + cb > (16u << 20)) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t n = write(iFd, pv, cb);
    if (n > 0)
        gcbWritten += (size_t)n;
    return n;
}

static int RmEntry(const char *pszPath, const struct stat *, int, struct FTW *) {
    return remove(pszPath);
}

static void RmMachine(void) {
    nftw(gstrMachine.c_str(), RmEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Empties drive D for the next input.
static void ClearDriveD(void) {
    std::string strDrive = gstrMachine + "/D";
    nftw(strDrive.c_str(), RmEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (mkdir(strDrive.c_str(), 0755) != 0)
        abort();
}

static void MkMachine(void) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvunpackfuzz.XXXXXX";
    char *psz = strdup(strTemplate.c_str());
    if (!mkdtemp(psz))
        abort();
    gstrMachine = psz;
    free(psz);
    if (mkdir((gstrMachine + "/C").c_str(), 0755) != 0 ||
        mkdir((gstrMachine + "/D").c_str(), 0755) != 0)
        abort();
    FILE *pFile = fopen((gstrMachine + "/machine.conf").c_str(), "w");
    if (!pFile)
        abort();
    fputs("adapter = none\nlan0 = none\n", pFile);
    fclose(pFile);
    setenv("VYR_MACHINE", gstrMachine.c_str(), 1);
    VyrMachineReset();
    atexit(RmMachine);
    VyrSetSyscall("write", (VyrSyscallPtr) static_cast<decltype(osWrite)::Fn>(SmallDiskWrite));
}

// Aborts when a directory holds an entry that is not in the list.
static void CheckOnly(const std::string &strDir, const char *const *apszAllowed) {
    DIR *pDir = opendir(strDir.c_str());
    if (!pDir)
        abort();
    while (struct dirent *pEnt = readdir(pDir)) {
        bool fOk = false;
        for (const char *const *ppsz = apszAllowed; *ppsz; ppsz++)
            if (strcmp(*ppsz, pEnt->d_name) == 0)
                fOk = true;
        if (!fOk) {
            fprintf(stderr, "unexpected entry %s/%s\n", strDir.c_str(), pEnt->d_name);
            abort();
        }
    }
    closedir(pDir);
}

// A member of many components takes a package larger than the default
// limit of libFuzzer's inputs; a run that sets its own limit keeps it.
extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pppszArgv) {
    static std::vector<char *> vArgs;
    static char achMaxLen[] = "-max_len=262144";
    for (int i = 0; i < *pArgc; i++)
        if (strncmp((*pppszArgv)[i], "-max_len=", 9) == 0)
            return 0;
    vArgs.assign(*pppszArgv, *pppszArgv + *pArgc);
    vArgs.insert(vArgs.begin() + 1, achMaxLen);
    vArgs.push_back(nullptr);
    *pArgc += 1;
    *pppszArgv = vArgs.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    if (gstrMachine.empty())
        MkMachine();
    std::string strPackage = gstrMachine + "/C/pkg";
    FILE *pFile = fopen(strPackage.c_str(), "wb");
    if (!pFile)
        abort();
    if (cb > 0 && fwrite(pb, 1, cb, pFile) != cb)
        abort();
    fclose(pFile);

    gcbWritten = 0;
    // Standard error stays: a sanitizer's report from inside UNPACK goes there.
    VyrSystem("unpack C:\\pkg D: >nul");

    static const char *const apszMachine[] = {".", "..", "C", "D", "machine.conf", nullptr};
    static const char *const apszDrive[] = {".", "..", "pkg", nullptr};
    CheckOnly(gstrMachine, apszMachine);
    CheckOnly(gstrMachine + "/C", apszDrive);
    ClearDriveD();
    return 0;
}
