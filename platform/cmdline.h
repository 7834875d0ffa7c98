// The command-line grammar of the host's command processor: words
// separated by blanks, double quotes that group (a quoted part followed
// directly by unquoted text is one word), the redirections ">nul", "1>nul",
// "2>nul", "2>&1" and "1>&2", and one "|" whose left side is ECHO. Anything
// else that a shell would act on ("&", "<", ">file", a second "|") is an
// error, so that no text inside a word can add a command or a redirection.
#pragma once

#include <cstddef>

enum {
    CMD_MAX_LINE = 4096,  // longest command line, in bytes
    CMD_MAX_ARGS = 64,    // words per command, the name included
    CMD_MAX_REDIRS = 4,   // redirections per command
    CMD_MAX_STAGES = 2,   // commands of one pipe
};

// Where a redirection sends its descriptor: the null device, or a copy of
// descriptor 1 or 2.
enum { CMD_TO_NUL = -1 };

struct CmdRedir {
    int iFd;      // 1 or 2
    int iTarget;  // CMD_TO_NUL, 1 or 2
};

// One command of a line. apszArg[0] is the command name; afQuoted[i] is
// true when some part of word i was inside double quotes (START takes a
// quoted first word as a window title).
struct CmdStage {
    int cArg;
    char *apszArg[CMD_MAX_ARGS];
    bool afQuoted[CMD_MAX_ARGS];
    int cRedir;
    CmdRedir aRedir[CMD_MAX_REDIRS];  // applied in order
};

// A parsed line: one command, or two joined by a pipe. The words point
// into achText.
struct CmdLine {
    int cStage;
    CmdStage aStage[CMD_MAX_STAGES];
    char achText[CMD_MAX_LINE + CMD_MAX_ARGS * CMD_MAX_STAGES];
};

// Splits pszLine into *pLine. Returns 0, or non-zero with a one-line reason
// in achErr (without a line end) when the line breaks the grammar. Command
// names are not checked here.
int ParseCmdLine(const char *pszLine, CmdLine *pLine, char *achErr, size_t cbErr);
