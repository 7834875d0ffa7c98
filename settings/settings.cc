// The installer settings and start-up.
#include "settings/settings.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/config.h"
#include "discovery/discovery.h"
#include "install/deltree.h"
#include "platform/chars.h"
#include "platform/machine.h"

// Install choices.
char achSource[256] = ".";
char chTarget = 'C';
BOOL fRuntime = TRUE;
char achRuntime[4] = "Yes";
BOOL fFAT;
char achFAT[4] = "No";
BOOL fHPFS;
char achHPFS[4] = "No";
BOOL fTools;
BOOL fFATExamples;
char achFATExamples[4] = "No";
BOOL fHPFSExamples;
char achHPFSExamples[4] = "No";

// Configuration values.
char achCellname[256] = NONE_TEXT;
char achHostname[256] = NONE_TEXT;
char achIP[256] = NONE_TEXT;
char achNB[256] = NONE_TEXT;
ULONG ulCache = 4096;
ULONG ulAdaptor;
BOOL fCdslited;
char achCdslited[4] = "No";
BOOL fInitNS;
char achInitNS[4] = "No";

// Protocol flags and the protocol list.
BOOL fDG, fCN, fUNIX, fNBDG, fNBCN;
char achRSPS[512];

// System and bookkeeping.
ULONG ulBootDrv;
char chBootDrv;
BOOL fAbort;
char **gargv;
char achExec[256];

/*
** Sets the flag *pf and its Yes/No mirror pachMirror (4 bytes) together,
** so that the menus never show a mirror that disagrees with its flag.
*/
void SetFlag(BOOL *pf, char *pachMirror, BOOL fOn) {
    *pf = fOn ? TRUE : FALSE;
    strcpy(pachMirror, fOn ? "Yes" : "No");
}

/*
** Queries the boot drive. On success stores its number (1 = A:) in
** *pulDrive and its letter in *pchDrive; on failure writes nothing.
** Returns the result of the system query.
*/
APIRET boot_drv(ULONG *pulDrive, char *pchDrive) {
    ULONG ulDrive = 0;
    APIRET rc = DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ulDrive, sizeof ulDrive);
    if (rc == NO_ERROR) {
        *pulDrive = ulDrive;
        *pchDrive = (char)(64 + ulDrive);
    }
    return rc;
}

/*
** Turns on the protocol flags whose keywords the list pszList names. The
** list is upper-cased and split on a copy: the environment stays as found.
*/
static void SetProtocols(const char *pszList) {
    static const struct {
        const char *pszKeyword;
        BOOL *pf;
    } aProt[] = {
        {"NCADG_IP_UDP", &fDG},     {"NCACN_IP_TCP", &fCN},      {"NCACN_UNIX_STREAM", &fUNIX},
        {"NCADG_NB_DGRAM", &fNBDG}, {"NCACN_NB_STREAM", &fNBCN},
    };
    COUNTRYCODE cc = {0, 0};
    char achWork[sizeof achRSPS];

    strncpy(achWork, pszList, sizeof achWork - 1);
    achWork[sizeof achWork - 1] = 0;
    DosMapCase((ULONG)strlen(achWork), &cc, achWork);

    char *pch = achWork;
    while (*pch) {
        size_t cbWord = strcspn(pch, " :\t\n");
        if (cbWord > 0) {
            for (size_t i = 0; i < sizeof aProt / sizeof aProt[0]; i++)
                if (strlen(aProt[i].pszKeyword) == cbWord &&
                    strncmp(pch, aProt[i].pszKeyword, cbWord) == 0)
                    *aProt[i].pf = TRUE;
            pch += cbWord;
        } else {
            pch++;
        }
    }
}

/*
** Cuts the program path in achExec to its directory: a colon stays, a
** backslash goes, and the later of the two wins. A path without either
** leaves the empty text.
*/
static void CutToDirectory(char *achPath) {
    size_t cut = 0;
    for (size_t i = 0; achPath[i]; i++) {
        if (achPath[i] == ':')
            cut = i + 1;
        if (achPath[i] == '\\')
            cut = i;
    }
    achPath[cut] = 0;
}

/*
** Puts every setting back to the value it has before start-up: the
** defaults that start-up builds on, and the known state a test starts from.
*/
void ResetSettings(void) {
    FileInfoSize = CB_FILESTATUS3;

    strcpy(achSource, ".");
    chTarget = 'C';
    SetFlag(&fRuntime, achRuntime, TRUE);
    SetFlag(&fFAT, achFAT, FALSE);
    SetFlag(&fHPFS, achHPFS, FALSE);
    fTools = FALSE;
    SetFlag(&fFATExamples, achFATExamples, FALSE);
    SetFlag(&fHPFSExamples, achHPFSExamples, FALSE);

    strcpy(achCellname, NONE_TEXT);
    strcpy(achHostname, NONE_TEXT);
    strcpy(achIP, NONE_TEXT);
    strcpy(achNB, NONE_TEXT);
    ulCache = 4096;
    ulAdaptor = 0;
    SetFlag(&fCdslited, achCdslited, FALSE);
    SetFlag(&fInitNS, achInitNS, FALSE);

    fDG = fCN = fUNIX = fNBDG = fNBCN = FALSE;
    achRSPS[0] = 0;

    ulBootDrv = 0;
    chBootDrv = 0;
    fAbort = FALSE;
    achExec[0] = 0;
}

/*
** Start-up: fills the settings from the defaults, the environment, the
** program path, the boot drive, an earlier dce_cf.db and what TCP/IP and
** the adapter tell. Prints nothing; every failed step keeps its default.
*/
void initialize(void) {
    COUNTRYCODE cc = {0, 0};

    ResetSettings();

    ULONG ulSeed = (ULONG)time(NULL);
    ULONG ulMs = 0;
    if (DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ulMs, sizeof ulMs) == NO_ERROR)
        ulSeed += ulMs;
    randseed(ulSeed);

    // A path that does not fit is refused rather than cut: a cut path
    // would name some other directory.
    if (gargv && gargv[0] && VyrProgramPath(gargv[0], achExec, sizeof achExec) != 0)
        achExec[0] = 0;
    CutToDirectory(achExec);
    strcpy(achSource, achExec);
    if (achSource[0] == 0)
        strcpy(achSource, ".");

    boot_drv(&ulBootDrv, &chBootDrv);

    // An empty value, or one that begins with a control character, names
    // no drive and counts as unset.
    const char *pszDceLocal = getenv("DCELOCAL");
    if (pszDceLocal && pszDceLocal[0] && !VyrIsCtrl(pszDceLocal[0])) {
        chTarget = pszDceLocal[0];
        getcell(chTarget, achCellname);
    }

    const char *pszProtseqs = getenv("RPC_SUPPORTED_PROTSEQS");
    if (pszProtseqs == NULL) {
        achRSPS[0] = 0;
        fDG = fCN = fUNIX = fNBDG = fNBCN = TRUE;
    } else {
        // The list is written into CONFIG.SYS as one line: what follows a
        // line break or another control character is dropped, and only
        // what is kept turns protocols on.
        VyrCopyOneLine(achRSPS, sizeof achRSPS, pszProtseqs);
        SetProtocols(achRSPS);
    }

    achHostname[0] = 0;
    achIP[0] = 0;
    if (fCN || fDG)
        gethostinfo(achHostname, achIP);

    if (fNBCN || fNBDG) {
        getaddr(achNB);
        DosMapCase((ULONG)strlen(achNB), &cc, achNB);
    }

    if (achHostname[0] == 0)
        strcpy(achHostname, achNB[0] ? achNB : NONE_TEXT);
    if (achNB[0] == 0)
        strcpy(achNB, NONE_TEXT);
    if (achIP[0] == 0)
        strcpy(achIP, NONE_TEXT);

    SetFlag(&fInitNS, achInitNS, FALSE);
    SetFlag(&fCdslited, achCdslited, FALSE);
}
