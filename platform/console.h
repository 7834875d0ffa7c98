// The text console: single keys without echo, typed answers on an edited
// line, and a terminal that is always given back as it was.
#pragma once

#include <cstddef>

#include "platform/os.h"

enum { KEY_ENTER = 13, KEY_ESC = 27 };

// Installs the restoring of the terminal at exit, on every signal that
// ends the program and around Ctrl-Z. Called once by main.
void ConInit(void);

// Names the one routine that runs when a signal ends the program, before
// the terminal is given back: it must be safe inside a signal handler.
// Null removes it. Catches those signals also without a terminal.
void ConSetCleanup(void (*pfnCleanup)(void));

// One key without echo and without Enter. Enter is CR (13), and CR LF is
// one Enter; LF is a key of its own (10). A lone Esc is 27; cursor and
// function key sequences are swallowed whole. At the end of input: Esc.
// Flushes standard output first.
int _getch(void);

// Reads one typed answer and gives its first word, as "%s" does, into
// pszBuf, cut to cbBuf - 1 bytes; the rest of its line is discarded. Lines
// end at CR, LF or CR LF; words at a blank. On a terminal the line is
// edited and echoed. Returns 0; 1 when the word holds a control character
// (tab and Esc included), which makes it no answer (pszBuf then holds it,
// for a message); -1 at the end of input (pszBuf unchanged).
int ConGetWord(char *pszBuf, size_t cbBuf);

// Reads one unsigned decimal number, as "%lu" does, from the first word
// of a typed answer, and discards the rest of its line. Returns 0; 1 when
// the word is no number or holds a control character (*pul unchanged);
// -1 at the end of input.
int ConGetNumber(ULONG *pul);
