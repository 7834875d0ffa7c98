// The answers file's checker alone, for the fuzz target.
#pragma once

#include <cstddef>
#include <cstdio>

// Checks the text of an answers file (cb bytes, need not be terminated) as
// --answers does, naming each bad line on pErr (when not null) as
// "<pszName>:<line>: <what is wrong>". Changes no setting. Returns the
// number of bad lines.
int CheckAnswersText(const char *pch, size_t cb, const char *pszName, FILE *pErr);
