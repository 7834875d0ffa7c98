// The install run: the directory tree under \opt\dcelocal, then the
// packages expanded onto it by the system's UNPACK command.
#include "install/install.h"

#include <cstdio>

#include "install/deltree.h"
#include "platform/cmd.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/lock.h"
#include "platform/textfile.h"
#include "settings/settings.h"

// Directories of the runtime, each table ended by an empty entry.
static const char *const dirTree[] = {
    "\\opt\\dcelocal\\etc",
    "\\opt\\dcelocal\\etc\\zoneinfo",
    "\\opt\\dcelocal\\var",
    "\\opt\\dcelocal\\var\\rpc",
    "\\opt\\dcelocal\\var\\dir",
    "\\opt\\dcelocal\\var\\dir\\cds",
    "\\opt\\dcelocal\\var\\dir\\cds\\adm",
    "\\opt\\dcelocal\\var\\dir\\cds\\lite",
    "\\opt\\dcelocal\\var\\dir\\adm",
    "\\opt\\dcelocal\\var\\adm",
    "\\opt\\dcelocal\\var\\adm\\dir",
    "\\opt\\dcelocal\\var\\adm\\dir\\cds",
    "",
};

// The examples with long names; FAT examples need it too, as the target of
// the move.
static const char *const dirHPFSExTree[] = {
    "\\opt\\dcelocal\\examples",
    "\\opt\\dcelocal\\examples\\type_mgr",
    "\\opt\\dcelocal\\examples\\bank",
    "\\opt\\dcelocal\\examples\\bank\\pm",
    "\\opt\\dcelocal\\examples\\common",
    "\\opt\\dcelocal\\examples\\common\\vyr",
    "\\opt\\dcelocal\\examples\\timop",
    "\\opt\\dcelocal\\examples\\pubs",
    "\\opt\\dcelocal\\examples\\pubs\\binop",
    "\\opt\\dcelocal\\examples\\pubs\\dts",
    "\\opt\\dcelocal\\examples\\pubs\\prime",
    "\\opt\\dcelocal\\examples\\pubs\\strtree",
    "\\opt\\dcelocal\\examples\\pubs\\greet",
    "\\opt\\dcelocal\\examples\\pubs\\greet\\greet_ep",
    "\\opt\\dcelocal\\examples\\pubs\\greet\\greet_cds",
    "",
};

// The same tree in 8.3 names.
static const char *const dirFATExTree[] = {
    "\\opt\\dcelocal\\examples.fat",
    "\\opt\\dcelocal\\examples.fat\\type_mgr",
    "\\opt\\dcelocal\\examples.fat\\bank",
    "\\opt\\dcelocal\\examples.fat\\bank\\pm",
    "\\opt\\dcelocal\\examples.fat\\common.fat",
    "\\opt\\dcelocal\\examples.fat\\common.fat\\vyr",
    "\\opt\\dcelocal\\examples.fat\\timop",
    "\\opt\\dcelocal\\examples.fat\\pubs",
    "\\opt\\dcelocal\\examples.fat\\pubs\\binop",
    "\\opt\\dcelocal\\examples.fat\\pubs\\dts",
    "\\opt\\dcelocal\\examples.fat\\pubs\\prime",
    "\\opt\\dcelocal\\examples.fat\\pubs\\strtree",
    "\\opt\\dcelocal\\examples.fat\\pubs\\greet",
    "\\opt\\dcelocal\\examples.fat\\pubs\\greet\\greet_ep",
    "\\opt\\dcelocal\\examples.fat\\pubs\\greet\\greetcds",
    "",
};

static const char *const dirBase[] = {
    "\\opt",
    "\\opt\\dcelocal",
    "",
};

static const char *const dirCommon[] = {
    "\\opt\\dcelocal\\bin",
    "\\opt\\dcelocal\\lib",
    "\\opt\\dcelocal\\nls",
    "\\opt\\dcelocal\\nls\\msg",
    "\\opt\\dcelocal\\nls\\msg\\en_us.asc",
    "",
};

static const char *const dirInclude[] = {
    "\\opt\\dcelocal\\include",
    "\\opt\\dcelocal\\include\\dce",
    "",
};

static const char *const dirIncludeFat[] = {
    "\\opt\\dcelocal\\include\\dce.fat",
    "",
};

/*
** Creates the directories of one table on drive chDrive, each listed in
** brackets before it is tried. Existing directories and names the drive
** refuses are passed over in silence.
*/
static void MkTable(char chDrive, const char *const *ppszTable) {
    char dirPath[64];
    for (; **ppszTable != '\0'; ppszTable++) {
        snprintf(dirPath, sizeof dirPath, "%c:%s", chDrive, *ppszTable);
        printf("[%s]\n", dirPath);
        DosCreateDir(dirPath, nullptr);
    }
}

/*
** Creates the fixed tree under \opt\dcelocal on drive chDrive that the
** chosen components need. Always returns 0.
*/
int dcemktree(char chDrive) {
    MkTable(chDrive, dirBase);
    if (fRuntime || fTools)
        MkTable(chDrive, dirCommon);
    if (fRuntime)
        MkTable(chDrive, dirTree);
    if (fFAT || fHPFS)
        MkTable(chDrive, dirInclude);
    if (fFAT && fHPFS)
        MkTable(chDrive, dirIncludeFat);
    if (fHPFSExamples || fFATExamples)
        MkTable(chDrive, dirHPFSExTree);
    if (fFATExamples)
        MkTable(chDrive, dirFATExTree);
    return 0;
}

/*
** Runs one command line. Output already printed goes out first, so that
** the command's own lines follow it on the console.
*/
static int RunCommand(const char *pszCommand) {
    fflush(stdout);
    return VyrSystem(pszCommand);
}

/*
** Expands the package pszPackage of the source directory onto pszWhere
** (a drive, or a directory ending in a backslash). The source directory
** comes from outside, so it goes in as one quoted argument; a source the
** command processor cannot take, or a line that does not fit achCommand,
** is reported and the package skipped. Returns the command's exit status,
** 1 when skipped; a package not unpacked cleanly counts in *pcFailed.
*/
static int UnpackPackage(const char *pszSrc, const char *pszPackage, const char *pszWhere,
                         int *pcFailed) {
    char achQuoted[256];
    char achCommand[256];
    if (VyrQuoteArg(pszSrc, achQuoted, sizeof achQuoted) != 0) {
        ConError(
            "\n***** Error - The source path cannot be used in a command; package '%s' "
            "not installed.\n",
            pszPackage);
        VyrReportFailure(pszPackage, "The source path cannot be used in a command", 0);
        ++*pcFailed;
        return 1;
    }
    int cch = snprintf(achCommand, sizeof achCommand, "unpack %s\\%s %s", achQuoted, pszPackage,
                       pszWhere);
    if (cch < 0 || (size_t)cch >= sizeof achCommand) {
        ConError("\n***** Error - The source path is too long; package '%s' not installed.\n",
                 pszPackage);
        VyrReportFailure(pszPackage, "The source path is too long", 0);
        ++*pcFailed;
        return 1;
    }
    int iStatus = RunCommand(achCommand);
    if (iStatus != 0)
        ++*pcFailed;
    return iStatus;
}

/*
** Moves the FAT examples into the examples directory: a copy of the whole
** tree, then the removal of examples.fat without a listing. When the copy
** fails, examples.fat stays as it is, so that nothing is lost that was not
** copied. Returns the copy's exit status.
*/
static int MvFATExamples(char chDirDrv) {
    char achCommand[256];
    char achDir[64];
    printf("Moving 'examples.fat' directory to 'examples'...\n");
    snprintf(achCommand, sizeof achCommand,
             "echo y | xcopy %c:\\opt\\dcelocal\\examples.fat\\* %c:\\opt\\dcelocal\\examples "
             "/s /e >nul 2>&1",
             chDirDrv, chDirDrv);
    int iStatus = RunCommand(achCommand);
    if (iStatus != 0) {
        ConError(
            "\n***** Error - Copying 'examples.fat' to 'examples' failed (status %d); "
            "'examples.fat' remains.\n",
            iStatus);
        VyrReportFailure(nullptr, "Copying 'examples.fat' to 'examples' failed", 0);
        return iStatus;
    }
    snprintf(achDir, sizeof achDir, "%c:\\opt\\dcelocal\\examples.fat", chDirDrv);
    DelTree(achDir, FALSE);
    return iStatus;
}

/*
** Clears the read-only attribute of everything under \opt of drive
** chDirDrv, then expands the chosen packages from the source directory
** pszSrc, with a banner per component group. The packages carry their own
** paths below the drive root; toolfat, beside the HPFS tools, goes into
** include\dce.fat instead. FAT examples without the long-name ones are
** moved into examples unless long-name examples are there already.
** Returns the exit status of the last command run; *pcFailed counts the
** packages that were not unpacked cleanly.
*/
static int UnpackChosen(const char *pszSrc, char chDirDrv, int *pcFailed) {
    char achCommand[256];
    char achDrive[3] = {chDirDrv, ':', '\0'};
    int iStatus;

    snprintf(achCommand, sizeof achCommand, "attrib -r %c:\\opt\\* /s >nul 2>&1", chDirDrv);
    iStatus = RunCommand(achCommand);

    if (fRuntime) {
        printf("\nKelvane Runtime Code...\n");
        iStatus = UnpackPackage(pszSrc, "base", achDrive, pcFailed);
    }

    if (fTools) {
        printf("\nKelvane Tools Code...\n");
        iStatus = UnpackPackage(pszSrc, "toolbase", achDrive, pcFailed);
        if (fHPFS)
            iStatus = UnpackPackage(pszSrc, "toolhpfs", achDrive, pcFailed);
        if (fFAT) {
            char achFatDir[64];
            snprintf(achFatDir, sizeof achFatDir, "%c:\\opt\\dcelocal\\include\\dce.fat\\",
                     chDirDrv);
            iStatus = UnpackPackage(pszSrc, "toolfat", fHPFS ? achFatDir : achDrive, pcFailed);
        }
    }

    if (fFATExamples || fHPFSExamples) {
        printf("\nKelvane Example Code...\n");
        if (fHPFSExamples)
            iStatus = UnpackPackage(pszSrc, "samphpfs", achDrive, pcFailed);
        if (fFATExamples) {
            iStatus = UnpackPackage(pszSrc, "sampfat", achDrive, pcFailed);
            if (!fHPFSExamples) {
                if (FoundHPFSExamples(chDirDrv))
                    printf(
                        "HPFS examples already installed, 'examples.fat' directory will "
                        "remain.\n");
                else
                    iStatus = MvFATExamples(chDirDrv);
            }
        }
    }
    return iStatus;
}

/*
** The unpacking of the install run; see UnpackChosen.
*/
int dceunpack(const char *pszSrc, char chDirDrv) {
    int cFailed = 0;
    return UnpackChosen(pszSrc, chDirDrv, &cFailed);
}

/*
** TRUE when drive chDirDrv holds the long-name examples: the probe file,
** whose name does not fit 8.3, opens for reading.
*/
BOOL FoundHPFSExamples(char chDirDrv) {
    char achProbe[] = "c:\\opt\\dcelocal\\examples\\type_mgr\\server_object_db.c";
    achProbe[0] = chDirDrv;
    FILE *pFile = VyrFopen(achProbe, "r");
    if (pFile == nullptr)
        return FALSE;
    fclose(pFile);
    return TRUE;
}

/*
** The install run of the install menu: the tree, then the packages, on
** the destination drive from the source directory. The results are
** reported on the console by the steps themselves. The run holds the
** machine lock: another installer changes nothing meanwhile. Returns 1
** when any package was not unpacked cleanly or the lock could not be
** had, else 0.
*/
int Install(void) {
    int cFailed = 0;
    if (VyrLockMachine() != NO_ERROR)
        return 1;
    VyrReportText(EV_ACTION, nullptr, "install");
    dcemktree(chTarget);
    UnpackChosen(achSource, chTarget, &cFailed);
    VyrReportResult(cFailed != 0 ? 1 : 0);
    VyrUnlockMachine();
    return cFailed != 0 ? 1 : 0;
}
