// Sample machines and settings for the tests of the configuration run.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "install/deltree.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "settings/settings.h"
#include "testing/fixture.h"
#include "testing/harness.h"

// A CONFIG.SYS with a path list of each kind and a LANG line to replace.
static const char kConfigSys[] =
    "LIBPATH=.;C:\\VURT\\DLL;C:\\SYS\\DLL\r\n"
    "SET PATH=C:\\SYS;C:\\VURT\\BIN\r\n"
    "SET DPATH=C:\\SYS\r\n"
    "SET LANG=FR_FR\r\n";

// A machine whose drive chDrive holds the tree that the install run makes,
// and whose drive C (when it is among pszDrives) holds kConfigSys.
inline std::string MkConfigMachine(const char *pszDrives = "C", char chDrive = 'C',
                                   const std::string &strConf = "") {
    std::string strMachine = MkTestMachine(pszDrives, strConf);
    std::string strTree = strMachine + "/" + chDrive + "/opt/dcelocal/";
    for (const char *pszDir : {"bin", "etc", "var/rpc", "var/dir/cds/lite"})
        WriteHostFile(strTree + pszDir + "/.keep", "");
    if (strchr(pszDrives, 'C'))
        WriteHostFile(strMachine + "/C/CONFIG.SYS", kConfigSys);
    UseTestMachine(strMachine);
    return strMachine;
}

// The settings of a configuration of host node7 in cell mycell on drive C,
// with every protocol sequence in use; the rest as before start-up.
inline void SetConfigSettings(void) {
    ResetSettings();
    chBootDrv = 'C';
    strcpy(achCellname, "mycell");
    strcpy(achHostname, "node7");
    strcpy(achIP, "10.1.2.3");
    strcpy(achNB, "02004C0A0BFF");
    fCN = fDG = fNBCN = fNBDG = fUNIX = TRUE;
}

// A test on a configuration machine of drive C, with SetConfigSettings.
class ConfigMachineTest : public MachineTest {
protected:
    void SetUp() override {
        strMachine = MkConfigMachine();
        strC = strMachine + "/C";
        SetConfigSettings();
    }
};

// Makes a Vyr file read-only through the host's own attribute service.
inline void SetReadOnly(const char *pszVyrPath) {
    FILESTATUS3 fs;
    memset(&fs, 0, sizeof fs);
    DosQueryPathInfo(pszVyrPath, FIL_STANDARD, &fs, sizeof fs);
    fs.attrFile = FILE_READONLY;
    DosSetPathInfo(pszVyrPath, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU);
}

// Host calls that meet a full disk: every write, or the close that
// flushes the last bytes.
inline ssize_t FullDiskWrite(int, const void *, size_t) {
    errno = ENOSPC;
    return -1;
}

inline int FullDiskClose(int fd) {
    ((int (*)(int))aSyscall[OS_close].pDefault)(fd);
    errno = ENOSPC;
    return -1;
}
