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

// The name every message of the program's own begins with, however it was
// started (often as E:\KIT\INSTALL, a link).
extern const char achProgram[];

// Prints "kelvane-install: " and the message, with a line end, on standard
// error, after what standard output holds so far (its line ended first in
// an unattended session).
__attribute__((format(printf, 1, 2))) void ConWarn(const char *pszFormat, ...);

// Prints an error line of a run on standard output, as printf would, and
// counts it: whatever printed one has failed, whatever its status says.
__attribute__((format(printf, 1, 2))) void ConError(const char *pszFormat, ...);
// The number of error lines printed so far.
unsigned ConErrorCount(void);

// Unattended output: standard output becomes a stream that keeps writing
// whatever fails (the actions go on), remembers the first write that failed
// and the last byte that reached the reader. A closed pipe still ends the
// program by SIGPIPE, unless that is ignored.
void ConOutInit(void);
// Ends the line of standard output when its last byte was not a line end.
void ConOutEndLine(void);
// Set while descriptor 1 is a command's redirection (a pipe, the null
// device): what goes there is not the session's output.
void ConOutAside(BOOL fAside);
// The session's end: ends the last line, flushes, and reports once a write
// that failed. Returns iStatus, or 1 for a failed write unless it is 2.
int ConOutClose(int iStatus);
