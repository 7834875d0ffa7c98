// The answers file's checker alone, for the fuzz target.
#pragma once

#include <cstddef>
#include <cstdio>

// Checks the text of an answers file (cb bytes, need not be terminated) as
// --answers does, naming each bad line on pErr (when not null) as
// "<pszName>:<line>: <what is wrong>". Changes no setting. Returns the
// number of bad lines.
int CheckAnswersText(const char *pch, size_t cb, const char *pszName, FILE *pErr);

// Writes pszValue (shorter than 256 bytes, no NUL) as --print-answers writes
// a value and reads that back as the value of an answers line into achBack
// (256 bytes). Returns 0, or 1 when it does not read back.
int RoundTripValue(const char *pszValue, char *achBack);
