// The CONFIG.SYS editor and its variable plan.
#pragma once

#include <cstddef>

#include "platform/os.h"

ULONG getline(const char *pchBuffer, char *line);

// One edit of the file: the variable, its value and anchor, and the mode
// of ModConfigSysPathVar.
struct CONFIGEDIT {
    const char *pchVar;
    const char *pchValue;
    const char *pchPrereq;
    BOOL fInsert;
    BOOL fVarOnly;
};

// The edits in their order, in one pass over the file: the result of one
// ModConfigSysPathVar call per edit, or 1 with the file as it was.
ULONG ModConfigSysVars(const char *pchConfigSys, const CONFIGEDIT *aEdits, size_t cEdits);
ULONG ModConfigSysPathVar(const char *pchVar, const char *pchValue, const char *pchPrereq,
                          const char *pchConfigSys, BOOL fInsert, BOOL fVarOnly);
ULONG ModConfigSys(char chDrive, char chBoot);
