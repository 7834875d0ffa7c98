// The Vyr machine: its directory, machine.conf, its drives and the program
// path. The mapping of Vyr paths onto drives is in path.cc.
#include "platform/hostfile.h"
#include "platform/machine.h"
#include "platform/machine_testing.h"

#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/path.h"
#include "platform/state.h"
#include "platform/syscall.h"

// The loaded machine. Services run on the installer's one thread.
static struct {
    BOOL fLoaded;
    int iStatus;  // result of the load, 0 when machine.conf was good
    char achDir[PATH_MAX];
    VyrMachineConf conf;
    BOOL fLan0Looked;  // the default lan0 has been looked up
    char achLan0[IF_NAMESIZE + 1];
} gMachine;

/*
** Sets *pConf to the settings of a machine without machine.conf.
*/
static void SetDefaultConf(VyrMachineConf *pConf) {
    memset(pConf, 0, sizeof *pConf);
    pConf->iAdapter = ADAPTER_HOST;
}

/*
** Copies the bytes pchStart..pchEnd, without blanks around them, into
** achOut (cbOut bytes). Returns FALSE when they do not fit.
*/
static BOOL CopyTrimmed(const char *pchStart, const char *pchEnd, char *achOut, size_t cbOut) {
    while (pchStart < pchEnd && (*pchStart == ' ' || *pchStart == '\t'))
        pchStart++;
    while (pchEnd > pchStart && (pchEnd[-1] == ' ' || pchEnd[-1] == '\t' || pchEnd[-1] == '\r'))
        pchEnd--;
    size_t cch = (size_t)(pchEnd - pchStart);
    if (cch >= cbOut)
        return FALSE;
    memcpy(achOut, pchStart, cch);
    achOut[cch] = 0;
    return TRUE;
}

/*
** Returns the upper-case drive letter that pszValue names ("c" or "C"), or
** 0 when it is not a single letter.
*/
static char DriveLetterOf(const char *pszValue) {
    char ch = pszValue[0];
    if (ch >= 'a' && ch <= 'z')
        ch -= 'a' - 'A';
    if (ch < 'A' || ch > 'Z' || pszValue[1] != 0)
        return 0;
    return ch;
}

/*
** Parses "02-00-4C-0A-0B-FF" (or with ':' between the bytes) into abAddr.
** Returns 0, or non-zero when the text is not six hexadecimal bytes.
*/
static int ParseMacAddr(const char *pszValue, unsigned char abAddr[6]) {
    const char *pch = pszValue;
    for (int i = 0; i < 6; i++) {
        unsigned uByte = 0;
        for (int j = 0; j < 2; j++) {
            char ch = *pch++;
            unsigned uDigit;
            if (ch >= '0' && ch <= '9')
                uDigit = (unsigned)(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                uDigit = (unsigned)(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                uDigit = (unsigned)(ch - 'A' + 10);
            else
                return 1;
            uByte = uByte * 16 + uDigit;
        }
        abAddr[i] = (unsigned char)uByte;
        if (i < 5 && *pch != '-' && *pch != ':')
            return 1;
        if (i < 5)
            pch++;
    }
    return *pch != 0;
}

/*
** Applies one "key = value" setting to *pConf. Returns null, or the text
** of what is wrong with it.
*/
static const char *ApplySetting(const char *pszKey, const char *pszValue, VyrMachineConf *pConf) {
    if (strcasecmp(pszKey, "boot") == 0) {
        char ch = DriveLetterOf(pszValue);
        if (!ch)
            return "boot: not a drive letter";
        pConf->chBoot = ch;
    } else if (strncasecmp(pszKey, "fs.", 3) == 0) {
        char ch = DriveLetterOf(pszKey + 3);
        if (!ch)
            return "fs.<letter>: not a drive letter";
        unsigned long flBit = 1UL << (ch - 'A');
        if (strcasecmp(pszValue, "fat") == 0)
            pConf->flFat |= flBit;
        else if (strcasecmp(pszValue, "hpfs") == 0)
            pConf->flFat &= ~flBit;
        else
            return "fs.<letter>: value must be hpfs or fat";
    } else if (strcasecmp(pszKey, "adapter") == 0) {
        if (strcasecmp(pszValue, "host") == 0)
            pConf->iAdapter = ADAPTER_HOST;
        else if (strcasecmp(pszValue, "none") == 0)
            pConf->iAdapter = ADAPTER_NONE;
        else if (ParseMacAddr(pszValue, pConf->abAddr) == 0)
            pConf->iAdapter = ADAPTER_FIXED;
        else
            return "adapter: value must be host, none or six bytes such as 02-00-4C-0A-0B-FF";
    } else if (strcasecmp(pszKey, "lan0") == 0) {
        if (strcasecmp(pszValue, "none") == 0) {
            pConf->iLan0 = LAN0_NONE;
        } else {
            size_t cch = strlen(pszValue);
            if (cch == 0 || cch >= IF_NAMESIZE || cch >= sizeof pConf->achLan0 ||
                strpbrk(pszValue, "/ \t") != nullptr)
                return "lan0: not an interface name";
            memcpy(pConf->achLan0, pszValue, cch + 1);
            pConf->iLan0 = LAN0_NAMED;
        }
    } else {
        return "unknown key";
    }
    return nullptr;
}

/*
** Parses the text of a machine.conf; see machine.h.
*/
int VyrParseMachineConf(const char *pch, size_t cb, const char *pszFile, VyrMachineConf *pConf,
                        FILE *pErr) {
    SetDefaultConf(pConf);
    int cBad = 0;
    const char *pchEnd = pch + cb;
    for (unsigned uLine = 1; pch < pchEnd; uLine++) {
        const char *pchEol = (const char *)memchr(pch, '\n', (size_t)(pchEnd - pch));
        if (!pchEol)
            pchEol = pchEnd;
        const char *pchStop = (const char *)memchr(pch, '#', (size_t)(pchEol - pch));
        if (!pchStop)
            pchStop = pchEol;
        const char *pchEq = (const char *)memchr(pch, '=', (size_t)(pchStop - pch));
        char achKey[256], achValue[256];
        const char *pszWrong = nullptr;
        if (!CopyTrimmed(pch, pchStop, achValue, sizeof achValue)) {
            pszWrong = "line too long";
        } else if (achValue[0] == 0) {
            // blank or comment
        } else if (!pchEq) {
            pszWrong = "expected key = value";
        } else if (memchr(pch, 0, (size_t)(pchStop - pch))) {
            pszWrong = "NUL character";
        } else if (!CopyTrimmed(pch, pchEq, achKey, sizeof achKey) ||
                   !CopyTrimmed(pchEq + 1, pchStop, achValue, sizeof achValue)) {
            pszWrong = "line too long";
        } else if (achKey[0] == 0) {
            pszWrong = "expected key = value";
        } else {
            pszWrong = ApplySetting(achKey, achValue, pConf);
            if (pszWrong && strcmp(pszWrong, "unknown key") == 0) {
                if (pErr)
                    fprintf(pErr, "%s: %s:%u: unknown key \"%s\"\n", achProgram, pszFile, uLine,
                            achKey);
                cBad++;
                pszWrong = nullptr;
            }
        }
        if (pszWrong) {
            if (pErr)
                fprintf(pErr, "%s: %s:%u: %s\n", achProgram, pszFile, uLine, pszWrong);
            cBad++;
        }
        pch = pchEol + 1;
    }
    return cBad;
}

/*
** Sets gMachine.achDir from VYR_MACHINE (made absolute), else ~/.vyr.
** Returns 0, or non-zero when no directory can be named.
*/
static int SetMachineDir(void) {
    const char *pszEnv = getenv("VYR_MACHINE");
    char achCwd[PATH_MAX];
    int cch;
    if (pszEnv && *pszEnv) {
        if (pszEnv[0] == '/') {
            cch = snprintf(gMachine.achDir, sizeof gMachine.achDir, "%s", pszEnv);
        } else {
            if (!osGetcwd(achCwd, sizeof achCwd))
                return 1;
            cch = snprintf(gMachine.achDir, sizeof gMachine.achDir, "%s/%s", achCwd, pszEnv);
        }
    } else {
        const char *pszHome = getenv("HOME");
        if (!pszHome || !*pszHome) {
            struct passwd *pw = osGetpwuid(osGetuid());
            pszHome = pw ? pw->pw_dir : nullptr;
        }
        if (!pszHome)
            return 1;
        cch = snprintf(gMachine.achDir, sizeof gMachine.achDir, "%s/.vyr", pszHome);
    }
    if (cch < 0 || (size_t)cch >= sizeof gMachine.achDir)
        return 1;
    while (cch > 1 && gMachine.achDir[cch - 1] == '/')
        gMachine.achDir[--cch] = 0;
    return 0;
}

/*
** Reads the environment and machine.conf; see machine.h. A second call
** without a reset returns the first one's result.
*/
int VyrMachineInit(void) {
    if (gMachine.fLoaded)
        return gMachine.iStatus;
    gMachine.fLoaded = TRUE;
    gMachine.fLan0Looked = FALSE;
    SetDefaultConf(&gMachine.conf);
    if (SetMachineDir() != 0) {
        ConWarn("cannot name the machine directory (set VYR_MACHINE)");
        gMachine.achDir[0] = 0;
        return gMachine.iStatus = 1;
    }
    struct stat stDir;
    if (osFstatat(AT_FDCWD, gMachine.achDir, &stDir, 0) != 0) {
        ConWarn(
            "there is no machine directory %s; make one with a directory for each drive "
            "(mkdir -p %s/C) or set VYR_MACHINE to one",
            gMachine.achDir, gMachine.achDir);
        return gMachine.iStatus = 1;
    }
    if (!S_ISDIR(stDir.st_mode)) {
        ConWarn(
            "the machine %s is not a directory; set VYR_MACHINE to a directory with one for "
            "each drive",
            gMachine.achDir);
        return gMachine.iStatus = 1;
    }
    char achConf[PATH_MAX + 16];
    snprintf(achConf, sizeof achConf, "%s/machine.conf", gMachine.achDir);
    char *pchText = nullptr;
    size_t cbText = 0;
    int iErr = VyrReadHostFile(achConf, SIZE_MAX / 2, &pchText, &cbText);
    if (iErr == ENOENT)
        return gMachine.iStatus = 0;
    if (iErr != 0) {
        ConWarn("%s: %s", achConf, strerror(iErr));
        return gMachine.iStatus = 1;
    }
    int iStatus = 0;
    if (VyrParseMachineConf(pchText, cbText, achConf, &gMachine.conf, stderr) != 0)
        iStatus = 1;
    free(pchText);
    return gMachine.iStatus = iStatus;
}

/*
** Forgets the loaded machine and the path layer's caches.
*/
void VyrMachineReset(void) {
    VyrPathReset();
    VyrStateReset();
    memset(&gMachine, 0, sizeof gMachine);
}

/*
** Loads the machine when no service has yet. Returns its load status.
*/
int VyrMachineLoad(void) {
    return gMachine.fLoaded ? gMachine.iStatus : VyrMachineInit();
}

const char *VyrMachineDir(void) {
    VyrMachineLoad();
    return gMachine.achDir;
}

/*
** The host directory of a drive; see machine.h. Upper case is looked for
** first; the directory may be a link to a mounted volume.
*/
APIRET VyrDriveDir(char chDrive, char *achDir, size_t cbDir) {
    if (chDrive >= 'a' && chDrive <= 'z')
        chDrive -= 'a' - 'A';
    if (chDrive < 'A' || chDrive > 'Z')
        return ERROR_INVALID_DRIVE;
    if (VyrMachineLoad() != 0 || !gMachine.achDir[0])
        return ERROR_INVALID_DRIVE;
    for (int i = 0; i < 2; i++) {
        char ch = i == 0 ? chDrive : (char)(chDrive + ('a' - 'A'));
        int cch = snprintf(achDir, cbDir, "%s/%c", gMachine.achDir, ch);
        if (cch < 0 || (size_t)cch >= cbDir)
            return ERROR_FILENAME_EXCED_RANGE;
        struct stat st;
        if (osFstatat(AT_FDCWD, achDir, &st, 0) == 0 && S_ISDIR(st.st_mode))
            return NO_ERROR;
    }
    return ERROR_INVALID_DRIVE;
}

BOOL VyrDriveExists(char chDrive) {
    char achDir[PATH_MAX];
    return VyrDriveDir(chDrive, achDir, sizeof achDir) == NO_ERROR;
}

char VyrBootDrive(void) {
    if (VyrMachineLoad() != 0)
        return 0;
    if (gMachine.conf.chBoot)
        return gMachine.conf.chBoot;
    return VyrDriveExists('C') ? 'C' : 0;
}

BOOL VyrDriveIsFat(char chDrive) {
    if (chDrive >= 'a' && chDrive <= 'z')
        chDrive -= 'a' - 'A';
    if (chDrive < 'A' || chDrive > 'Z' || VyrMachineLoad() != 0)
        return FALSE;
    return (gMachine.conf.flFat >> (chDrive - 'A')) & 1 ? TRUE : FALSE;
}

/*
** The host interface of lan0: the one machine.conf names, null for
** "none", else the first non-loopback interface with an IPv4 address.
*/
const char *VyrLan0(void) {
    VyrMachineLoad();
    if (gMachine.conf.iLan0 == LAN0_NONE)
        return nullptr;
    if (gMachine.conf.iLan0 == LAN0_NAMED)
        return gMachine.conf.achLan0;
    if (!gMachine.fLan0Looked) {
        gMachine.fLan0Looked = TRUE;
        gMachine.achLan0[0] = 0;
        struct ifaddrs *pifa = nullptr;
        if (osGetifaddrs(&pifa) == 0) {
            for (struct ifaddrs *p = pifa; p; p = p->ifa_next) {
                if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET)
                    continue;
                if (p->ifa_flags & IFF_LOOPBACK)
                    continue;
                snprintf(gMachine.achLan0, sizeof gMachine.achLan0, "%s", p->ifa_name);
                break;
            }
            osFreeifaddrs(pifa);
        }
    }
    return gMachine.achLan0[0] ? gMachine.achLan0 : nullptr;
}

int VyrAdapter(unsigned char abAddr[6]) {
    VyrMachineLoad();
    if (gMachine.conf.iAdapter == ADAPTER_FIXED)
        memcpy(abAddr, gMachine.conf.abAddr, 6);
    return gMachine.conf.iAdapter;
}

/*
** Removes "." components and folds ".." ones of the absolute host path in
** achPath, in place, without looking at the file system.
*/
static void FoldDots(char *achPath) {
    char *pchOut = achPath;  // always ends just after a '/' or at the start
    const char *pch = achPath;
    while (*pch) {
        while (*pch == '/')
            pch++;
        const char *pchName = pch;
        while (*pch && *pch != '/')
            pch++;
        size_t cch = (size_t)(pch - pchName);
        if (cch == 0 || (cch == 1 && pchName[0] == '.'))
            continue;
        if (cch == 2 && pchName[0] == '.' && pchName[1] == '.') {
            if (pchOut > achPath) {
                pchOut--;
                while (pchOut > achPath && pchOut[-1] != '/')
                    pchOut--;
                if (pchOut > achPath)
                    pchOut--;
            }
            continue;
        }
        *pchOut++ = '/';
        memmove(pchOut, pchName, cch);
        pchOut += cch;
    }
    if (pchOut == achPath)
        *pchOut++ = '/';
    *pchOut = 0;
}

/*
** When the absolute host path pszAbs lies below the directory pszDir,
** returns the rest of it after the separator ("" for pszDir itself),
** otherwise null.
*/
static const char *PathBelow(const char *pszAbs, const char *pszDir) {
    size_t cch = strlen(pszDir);
    if (cch == 0 || strncmp(pszAbs, pszDir, cch) != 0)
        return nullptr;
    if (pszAbs[cch] == 0)
        return pszAbs + cch;
    if (pszAbs[cch] == '/')
        return pszAbs + cch + 1;
    return nullptr;
}

/*
** Finds the drive that holds the absolute host path pszAbs, comparing both
** with the drive directories as named and as resolved. Returns the drive
** letter and the rest of the path in *ppszRest, or 0.
*/
char VyrDriveOfHostPath(const char *pszAbs, const char **ppszRest) {
    for (char ch = 'A'; ch <= 'Z'; ch++) {
        char achDir[PATH_MAX], achReal[PATH_MAX];
        if (VyrDriveDir(ch, achDir, sizeof achDir) != NO_ERROR)
            continue;
        const char *pszRest = PathBelow(pszAbs, achDir);
        if (!pszRest && osRealpath(achDir, achReal))
            pszRest = PathBelow(pszAbs, achReal);
        if (pszRest) {
            *ppszRest = pszRest;
            return ch;
        }
    }
    return 0;
}

BOOL VyrIsHostProgram(const char *pszPath) {
    struct stat st;
    return osFstatat(AT_FDCWD, pszPath, &st, 0) == 0 && S_ISREG(st.st_mode) &&
           osAccess(pszPath, X_OK) == 0;
}

/*
** For a program started by a bare name: the first PATH directory that
** holds an executable file of that name, as the shell took it (an empty
** entry is the working directory), joined as it is, links not resolved.
** Returns TRUE with the path in achOut.
*/
static BOOL FindOnPath(const char *pszName, char *achOut, size_t cbOut) {
    const char *pszPath = getenv("PATH");
    if (!pszPath || !*pszName)
        return FALSE;
    for (const char *pch = pszPath;; pch++) {
        const char *pchEnd = strchr(pch, ':');
        size_t cchDir = pchEnd ? (size_t)(pchEnd - pch) : strlen(pch);
        int cch = cchDir ? snprintf(achOut, cbOut, "%.*s/%s", (int)cchDir, pch, pszName)
                         : snprintf(achOut, cbOut, "%s", pszName);
        if (cch > 0 && (size_t)cch < cbOut && VyrIsHostProgram(achOut))
            return TRUE;
        if (!pchEnd)
            return FALSE;
        pch = pchEnd;
    }
}

/*
** The program path as the installer sees it; see machine.h.
*/
int VyrProgramPath(const char *pszArgv0, char *achOut, size_t cbOut) {
    char achAbs[PATH_MAX];
    int cch;
    char achFound[PATH_MAX];
    if (!strchr(pszArgv0, '/') && FindOnPath(pszArgv0, achFound, sizeof achFound))
        pszArgv0 = achFound;
    if (pszArgv0[0] == '/') {
        cch = snprintf(achAbs, sizeof achAbs, "%s", pszArgv0);
    } else {
        char achCwd[PATH_MAX];
        if (!osGetcwd(achCwd, sizeof achCwd))
            achCwd[0] = 0;
        cch = snprintf(achAbs, sizeof achAbs, "%s/%s", achCwd, pszArgv0);
    }
    const char *pszRest = nullptr;
    char chDrive = 0;
    if (cch >= 0 && (size_t)cch < sizeof achAbs) {
        FoldDots(achAbs);
        chDrive = VyrDriveOfHostPath(achAbs, &pszRest);
    }
    if (!chDrive) {
        cch = snprintf(achOut, cbOut, "%s", pszArgv0);
        return cch < 0 || (size_t)cch >= cbOut;
    }
    if (cbOut < 4 + strlen(pszRest))
        return 1;
    achOut[0] = chDrive;
    achOut[1] = ':';
    achOut[2] = '\\';
    char *pch = achOut + 3;
    for (; *pszRest; pszRest++)
        *pch++ = *pszRest == '/' ? '\\' : *pszRest;
    *pch = 0;
    return 0;
}
