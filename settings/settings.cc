// STUB: replaced by start-up. Holds the installer settings.
#include "settings/settings.h"

#include <cstring>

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
BOOL fDG, fCN, fUNIX, fNBDG, fNBCN;
char achRSPS[512];
ULONG ulBootDrv;
char chBootDrv;
BOOL fAbort;
char **gargv;
char achExec[256];

void initialize(void) {}
APIRET boot_drv(ULONG *, char *) { return ERROR_INVALID_PARAMETER; }
void SetFlag(BOOL *pf, char *pachMirror, BOOL fOn) {
    *pf = fOn ? TRUE : FALSE;
    strcpy(pachMirror, fOn ? "Yes" : "No");
}
