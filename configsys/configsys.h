// The CONFIG.SYS editor and its variable plan.
#pragma once

#include "platform/os.h"

ULONG getline(const char *pchBuffer, char *line);
ULONG ModConfigSysPathVar(const char *pchVar, const char *pchValue, const char *pchPrereq,
                          const char *pchConfigSys, BOOL fInsert, BOOL fVarOnly);
ULONG ModConfigSys(char chDrive, char chBoot);
