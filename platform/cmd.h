// The host's command processor behind the installer's system(): ATTRIB,
// UNPACK, XCOPY, DIR, START and ECHO, ">nul", "2>&1", one "|" and double
// quotes. It never hands a line to a shell.
#pragma once

#include <cstddef>

#include "platform/os.h"

// Runs one command line and returns its exit status, 0 for success.
int VyrSystem(const char *pszCommand);

// Formats an outside value (a typed path, an environment value) as one
// double-quoted argument into achOut. Returns 0, or non-zero when the value
// holds a double quote or a control character, or does not fit; nothing
// may then be run with it.
int VyrQuoteArg(const char *pszValue, char *achOut, size_t cbOut);
