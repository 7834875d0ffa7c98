// The install run: the directory tree under \opt\dcelocal and the
// unpacking of the chosen packages.
#pragma once

#include "platform/os.h"

void Install(void);
int dcemktree(char chDrive);
int dceunpack(const char *pszSrc, char chDirDrv);
BOOL FoundHPFSExamples(char chDirDrv);
