// The installer settings: the one record of everything the menus show and
// change, with the protocol flags, drives and paths that start-up finds.
// Module-level data, one instance per process.
#pragma once

#include "platform/os.h"

// Install choices.
extern char achSource[256];
extern char chTarget;
extern BOOL fRuntime;
extern char achRuntime[4];
extern BOOL fFAT;
extern char achFAT[4];
extern BOOL fHPFS;
extern char achHPFS[4];
extern BOOL fTools;
extern BOOL fFATExamples;
extern char achFATExamples[4];
extern BOOL fHPFSExamples;
extern char achHPFSExamples[4];

// Configuration values.
extern char achCellname[256];
extern char achHostname[256];
extern char achIP[256];
extern char achNB[256];
extern ULONG ulCache;
extern ULONG ulAdaptor;
extern BOOL fCdslited;
extern char achCdslited[4];
extern BOOL fInitNS;
extern char achInitNS[4];

// Protocol flags and the protocol list.
extern BOOL fDG;
extern BOOL fCN;
extern BOOL fUNIX;
extern BOOL fNBDG;
extern BOOL fNBCN;
extern char achRSPS[512];

// System and bookkeeping.
extern ULONG ulBootDrv;
extern char chBootDrv;
extern BOOL fAbort;
extern char **gargv;
extern char achExec[256];

// The text of a setting that has no value.
#define NONE_TEXT "-none-"

// Every setting back to its value before start-up.
void ResetSettings(void);

// Start-up: fills the record before the main menu is first shown.
void initialize(void);

// Queries the boot drive; on success stores its number and letter.
APIRET boot_drv(ULONG *pulDrive, char *pchDrive);

// Sets a flag and its Yes/No mirror in one step.
void SetFlag(BOOL *pf, char *pachMirror, BOOL fOn);
