// The host's command processor: parses a line with the grammar of
// cmdline.h, then runs its commands in this process, with descriptors 0 to
// 2 swapped for the pipe and the redirections and given back afterwards.
#include "platform/cmd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/chars.h"
#include "platform/cmdline.h"
#include "platform/commands.h"
#include "platform/console.h"
#include "platform/fd.h"
#include "platform/start.h"
#include "platform/unpack.h"
#include "platform/syscall.h"

typedef int (*CmdProc)(const CmdStage *pStage);

struct CmdEntry {
    const char *pszName;
    CmdProc xProc;
};

static const CmdEntry aCmd[] = {
    {"attrib", CmdAttrib}, {"unpack", CmdUnpack}, {"xcopy", CmdXcopy},
    {"dir", CmdDir},       {"start", CmdStart},   {"echo", CmdEcho},
};

static CmdProc FindCmd(const char *pszName) {
    for (const CmdEntry &e : aCmd)
        if (strcasecmp(e.pszName, pszName) == 0)
            return e.xProc;
    return nullptr;
}

// A saved descriptor: kFdUntouched, kFdWasClosed, or the saved copy.
enum { kFdUntouched = -2, kFdWasClosed = -1 };

/*
** Saves descriptor iFd into aiSaved[iFd] the first time it is about to
** change. Returns 0, or non-zero when it cannot be saved.
*/
static int SaveFd(int iFd, int aiSaved[3]) {
    if (aiSaved[iFd] != kFdUntouched)
        return 0;
    int iCopy = osFcntl(iFd, F_DUPFD_CLOEXEC, 3);
    if (iCopy < 0 && errno != EBADF)
        return 1;
    aiSaved[iFd] = iCopy < 0 ? kFdWasClosed : iCopy;
    return 0;
}

/*
** Gives descriptors 0 to 2 back as SaveFd found them.
*/
static void RestoreFds(int aiSaved[3]) {
    // By hand: the standard descriptors are the process's, and the copies
    // live in aiSaved from SaveFd to here.
    fflush(stdout);
    fflush(stderr);
    if (aiSaved[1] != kFdUntouched)
        ConOutAside(FALSE);
    for (int iFd = 0; iFd < 3; iFd++) {
        if (aiSaved[iFd] == kFdUntouched)
            continue;
        if (aiSaved[iFd] == kFdWasClosed) {
            osClose(iFd);
        } else {
            osDup2(aiSaved[iFd], iFd);
            osClose(aiSaved[iFd]);
        }
        aiSaved[iFd] = kFdUntouched;
    }
}

/*
** Points iFd at iTarget (a descriptor, or CMD_TO_NUL for the null device).
** Returns 0 or non-zero.
*/
static int PointFd(int iFd, int iTarget, int aiSaved[3]) {
    if (SaveFd(iFd, aiSaved) != 0)
        return 1;
    if (iFd == 1)
        ConOutAside(TRUE);
    if (iTarget != CMD_TO_NUL)
        return osDup2(iTarget, iFd) < 0 ? 1 : 0;
    VyrFd fdNul(osOpenat(AT_FDCWD, "/dev/null", iFd == 0 ? O_RDONLY : O_WRONLY | O_CLOEXEC, 0));
    if (fdNul.Get() < 0)
        return 1;
    return osDup2(fdNul.Get(), iFd) < 0 ? 1 : 0;
}

/*
** Runs one command with standard input from iIn and standard output to
** iOut (-1: as they are), then its own redirections in order. Output
** printed so far goes out first, so that nothing lands on the wrong
** descriptor. Returns the command's exit status.
*/
static int RunStage(const CmdStage *pStage, CmdProc xProc, int iIn, int iOut) {
    int aiSaved[3] = {kFdUntouched, kFdUntouched, kFdUntouched};
    fflush(stdout);
    fflush(stderr);
    int iRc = 0;
    if (iIn >= 0)
        iRc |= PointFd(0, iIn, aiSaved);
    if (iOut >= 0)
        iRc |= PointFd(1, iOut, aiSaved);
    for (int r = 0; r < pStage->cRedir && iRc == 0; r++)
        iRc |= PointFd(pStage->aRedir[r].iFd, pStage->aRedir[r].iTarget, aiSaved);
    if (iRc != 0) {
        RestoreFds(aiSaved);
        fprintf(stderr, "%s: cannot redirect: %s\n", pStage->apszArg[0], strerror(errno));
        return 1;
    }
    int iStatus = xProc(pStage);
    RestoreFds(aiSaved);
    return iStatus;
}

/*
** Runs one command line and returns its exit status. The whole line is
** parsed and every command name checked before anything runs. The left
** side of a pipe writes into an unnamed memory file that becomes the
** right side's standard input, so that the two need not run at once.
*/
int VyrSystem(const char *pszCommand) {
    if (!pszCommand)
        return 1;
    CmdLine line;
    char achErr[128];
    if (ParseCmdLine(pszCommand, &line, achErr, sizeof achErr) != 0) {
        fflush(stdout);
        fprintf(stderr, "Command refused: %s.\n", achErr);
        return 1;
    }
    CmdProc axProc[CMD_MAX_STAGES];
    for (int s = 0; s < line.cStage; s++) {
        axProc[s] = FindCmd(line.aStage[s].apszArg[0]);
        if (!axProc[s]) {
            fflush(stdout);
            fprintf(stderr, "Unknown command: %s\n", line.aStage[s].apszArg[0]);
            return 1;
        }
    }
    if (line.cStage == 1)
        return RunStage(&line.aStage[0], axProc[0], -1, -1);

    VyrFd fdPipe(osMemfdCreate("vyr-pipe", MFD_CLOEXEC));
    int iPipe = fdPipe.Get();
    if (iPipe < 0) {
        fprintf(stderr, "Cannot make a pipe: %s\n", strerror(errno));
        return 1;
    }
    RunStage(&line.aStage[0], axProc[0], -1, iPipe);
    int iStatus = 1;
    if (osLseek(iPipe, 0, SEEK_SET) == 0)
        iStatus = RunStage(&line.aStage[1], axProc[1], iPipe, -1);
    else
        fprintf(stderr, "Cannot read the pipe: %s\n", strerror(errno));
    return iStatus;
}

/*
** Quotes an outside value as one word of a command line. Without a double
** quote or a control character inside, nothing in it can end the word, so
** the grammar keeps it one argument whatever else it holds.
*/
int VyrQuoteArg(const char *pszValue, char *achOut, size_t cbOut) {
    if (cbOut > 0)
        achOut[0] = 0;
    if (!pszValue)
        return 1;
    size_t cch = strlen(pszValue);
    for (size_t i = 0; i < cch; i++) {
        unsigned char uch = (unsigned char)pszValue[i];
        if (uch == '"' || VyrIsCtrl(uch))
            return 1;
    }
    if (cch + 3 > cbOut)
        return 1;
    achOut[0] = '"';
    memcpy(achOut + 1, pszValue, cch);
    achOut[cch + 1] = '"';
    achOut[cch + 2] = 0;
    return 0;
}
