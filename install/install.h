// The install run: the directory tree under \opt\dcelocal and the
// unpacking of the chosen packages.
#pragma once

#include "platform/os.h"

// 0, or 1 when an UNPACK of the run reported an error.
int Install(void);
int dcemktree(char chDrive);
int dceunpack(const char *pszSrc, char chDirDrv);
BOOL FoundHPFSExamples(char chDirDrv);
