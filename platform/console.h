// The text console: single keys without echo, typed words and numbers from
// the same input, and a terminal that is always given back as it was.
#pragma once

#include <cstddef>

#include "platform/os.h"

enum { KEY_ENTER = 13, KEY_ESC = 27 };

// Installs the restoring of the terminal at exit and on SIGINT, SIGTERM and
// SIGHUP. Called once by main.
void ConInit(void);

// The signals that end the program on which the console gives the terminal
// back; whatever else must be tidied up then (temporary files) is tidied up
// on the same ones.
const int *ConEndSignals(size_t *pcSignals);

// One key without echo and without Enter: Enter is 13, Esc 27. Cursor and
// function key sequences are swallowed whole. At the end of input: Esc.
// Flushes standard output first.
int _getch(void);

// Reads one whitespace-delimited word, as "%s" does, into pszBuf, and
// discards the rest of its line. A word longer than cbBuf - 1 is cut.
// Returns 0, or -1 at the end of input (pszBuf unchanged).
int ConGetWord(char *pszBuf, size_t cbBuf);

// Reads one unsigned decimal number, as "%lu" does, and discards the rest of
// its line. Returns 0; 1 when the input held no number (the rest of the
// line discarded, *pul unchanged); -1 at the end of input.
int ConGetNumber(ULONG *pul);

// TRUE once the end of input has been met.
BOOL ConAtEof(void);

// Forgets buffered input, the end of input and whether descriptor 0 is a
// terminal: for tests and fuzzers that put another file there.
void ConReset(void);
