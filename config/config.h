// The configuration run and the writers of the DCE files, the start script
// and the initial namespace.
#pragma once

#include "platform/os.h"

// 0, or the status of the step that failed and ended the run.
ULONG Config(void);
int DelOldFiles(char chDrive);
ULONG Mkdcecfdb(char ch, const char *pszCellname, const char *pszHostname);
int Mkdcelitecon(char chDrive, const char *pszIP, const char *pszNB);
int Mknbadap(char ch, ULONG ulAdap);
void completed(char chDrive);
void getcell(char ch, char *pchCell);
int Mkdcestart(char chDrive);
// 0, also when there is no namespace file to save; the copy's host error
// code when an existing namespace file could not be backed up, which is
// then left in place for the run to stop on.
int Rencdslite(const char *pszName, const char *pszBackup, char chDrive);
int Mkcdslite(const char *pszName, char chDrive, const char *pszCellname, const char *pszHostname);
