// START of the host's command processor; see start.h.
#include "platform/start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/overlay.h"
#include "platform/path.h"
#include "platform/syscall.h"

extern char **environ;

/*
** Holds the program file at the Vyr path pszVyr: a regular file that may
** be run, reached without a link and run through the handle, so that a
** link in a drive is a file entry, never the way to a program, also when
** it is swapped in later. Returns true with the handle in *pfdProg.
*/
static bool HoldVyrProgram(const char *pszVyr, std::string *pstrPath, VyrFd *pfdProg) {
    VyrPath path;
    VyrFd fd;
    if (VyrResolve(pszVyr, FALSE, &path) == NO_ERROR && path.fExists && S_ISREG(path.st.st_mode))
        fd.Reset(VyrOpenEntry(&path, O_PATH));
    if (fd.Get() < 0)
        return false;
    char achProc[CB_FD_PATH];
    VyrFdPath(fd.Get(), achProc);
    if (osAccess(achProc, X_OK) != 0)
        return false;
    *pstrPath = path.achHost;
    *pfdProg = std::move(fd);
    return true;
}

/*
** Finds program pszProg: a Vyr path when it starts with a drive letter, a
** host path when it holds a "/", otherwise the first program of that name
** in the current directory or a PATH directory (an empty PATH entry is the
** current directory too). The current directory is the one of Vyr paths:
** outside every drive, the boot drive's root. Returns true with the path
** in *pstrPath and, for a program in a drive, its handle in *pfdProg.
*/
static bool FindProgram(const char *pszProg, std::string *pstrPath, VyrFd *pfdProg) {
    pfdProg->Reset();
    if (isalpha((unsigned char)pszProg[0]) && pszProg[1] == ':')
        return HoldVyrProgram(pszProg, pstrPath, pfdProg);
    if (strchr(pszProg, '/')) {
        *pstrPath = pszProg;
        return VyrIsHostProgram(pstrPath->c_str());
    }
    if (pszProg[0] == 0)
        return false;
    std::string strDirs = ":";
    const char *pszPath = getenv("PATH");
    strDirs += pszPath ? pszPath : "";
    size_t iStart = 0;
    for (;;) {
        size_t iEnd = strDirs.find(':', iStart);
        std::string strDir =
            strDirs.substr(iStart, iEnd == std::string::npos ? iEnd : iEnd - iStart);
        if (strDir.empty()) {
            if (!strpbrk(pszProg, "\\:") && HoldVyrProgram(pszProg, pstrPath, pfdProg))
                return true;
        } else {
            *pstrPath = strDir + "/" + pszProg;
            if (VyrIsHostProgram(pstrPath->c_str()))
                return true;
        }
        if (iEnd == std::string::npos)
            return false;
        iStart = iEnd + 1;
    }
}

/*
** In the grandchild: a session of its own, the null device for its
** streams, no descriptor of ours, default signals, then the program. On a
** failed exec the errno goes back through iErrFd, which closes by itself
** on a successful one.
*/
static void ExecDetached(const char *pszPath, int fdProg, char **apszArgv, int iErrFd) {
    osSetsid();
    int iNul = osOpenat(AT_FDCWD, "/dev/null", O_RDWR, 0);
    if (iNul >= 0) {
        osDup2(iNul, 0);
        osDup2(iNul, 1);
        osDup2(iNul, 2);
        if (iNul > 2)
            osClose(iNul);
    }
    if (osCloseRange(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int iFd = 3; iFd < 1024; iFd++)
            if (iFd != iErrFd && iFd != fdProg)
                osClose(iFd);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    for (int iSig = 1; iSig < NSIG; iSig++)
        osSigaction(iSig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    osSigprocmask(SIG_SETMASK, &set, nullptr);
    if (fdProg >= 0) {
        // Open across the exec, so that a script's interpreter can read it.
        osFcntl(fdProg, F_SETFD, 0);
        osExecveat(fdProg, "", apszArgv, environ, AT_EMPTY_PATH);
    } else {
        osExecve(pszPath, apszArgv, environ);
    }
    int iErr = errno;
    ssize_t n = osWrite(iErrFd, &iErr, sizeof iErr);
    (void)n;
    _exit(127);
}

/*
** Starts the program through a child that forks it and ends at once, so
** that the program is nobody's child here and leaves no zombie. Returns 0,
** or the errno of the failed fork or exec.
*/
static int SpawnDetached(const char *pszPath, int fdProg, char **apszArgv) {
    int aiPipe[2];
    if (osPipe2(aiPipe, O_CLOEXEC) != 0)
        return errno;
    VyrFd fdRead(aiPipe[0]), fdWrite(aiPipe[1]);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = osFork();
    if (pid < 0)
        return errno;  // the owners close both ends and keep it
    if (pid == 0) {
        fdRead.Reset();
        pid_t pidProgram = osFork();
        if (pidProgram == 0)
            ExecDetached(pszPath, fdProg, apszArgv, fdWrite.Get());
        if (pidProgram < 0) {
            int iErr = errno;
            ssize_t n = osWrite(fdWrite.Get(), &iErr, sizeof iErr);
            (void)n;
        }
        _exit(0);
    }
    fdWrite.Reset();  // so that the read ends when the program's end does
    int iStatus;
    while (osWaitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    int iErr = 0;
    ssize_t n;
    while ((n = osRead(fdRead.Get(), &iErr, sizeof iErr)) < 0 && errno == EINTR) {
    }
    return n == (ssize_t)sizeof iErr ? iErr : 0;
}

int CmdStart(const CmdStage *pStage) {
    int a = 1;
    bool fTitle = false;
    for (; a < pStage->cArg; a++) {
        const char *psz = pStage->apszArg[a];
        if (psz[0] == '/' && !pStage->afQuoted[a] && psz[1] != 0 && !strchr(psz + 1, '/'))
            continue;
        if (pStage->afQuoted[a] && !fTitle && a + 1 < pStage->cArg) {
            fTitle = true;
            continue;
        }
        break;
    }
    if (a == pStage->cArg) {
        fprintf(stderr, "START: no program given\n");
        return 1;
    }
    const char *pszProg = pStage->apszArg[a];
    std::string strPath;
    VyrFd fdProg;
    if (!FindProgram(pszProg, &strPath, &fdProg)) {
        fprintf(stderr, "START: %s: program not found\n", pszProg);
        VyrReportFailure(pszProg, "START: program not found", 0);
        return 1;
    }
    std::vector<char *> vArgv;
    for (int i = a; i < pStage->cArg; i++)
        vArgv.push_back(pStage->apszArg[i]);
    vArgv.push_back(nullptr);
    // A dry run names the program it found and runs nothing.
    int iErr = VyrIsOverlaid() ? 0 : SpawnDetached(strPath.c_str(), fdProg.Get(), vArgv.data());
    if (iErr != 0) {
        fprintf(stderr, "START: %s: cannot run: %s\n", pszProg, strerror(iErr));
        VyrReportFailure(pszProg, "START: cannot run", 0);
        return 1;
    }
    VyrReportPath(EV_PROGRAM, pszProg);
    return 0;
}
