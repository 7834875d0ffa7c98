// The built-in commands ECHO, DIR, ATTRIB and XCOPY of the host's command
// processor, on Vyr paths through the Dos... services, so that read-only,
// fat names and confinement hold for them as for every other caller. Each
// takes its parsed command (apszArg[0] is the name) and returns its exit
// status, 0 for success.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include "platform/cmdline.h"
#include "platform/os.h"

// ECHO text: prints the words, one blank apart.
int CmdEcho(const CmdStage *pStage);

// DIR [path...]: lists each path (a directory's entries, a file, or a
// pattern's matches); non-zero when one names nothing.
int CmdDir(const CmdStage *pStage);

// ATTRIB [+r|-r|+h|-h|+s|-s|+a|-a]... pattern [/s] [/d]: changes, or without
// a change lists, the attributes of the files that match the pattern, with
// /s in every subdirectory too, with /d directories as well.
int CmdAttrib(const CmdStage *pStage);

// XCOPY src dst [/s] [/e] [/y] [/i] [/q] [/h]: copies the files that match
// src into the directory dst (made when missing), with /s the non-empty
// subdirectories, with /e every subdirectory. Hidden and system files are
// copied too. Non-zero when anything was not copied.
int CmdXcopy(const CmdStage *pStage);

// A short text for a host error number ("access denied (error 5)").
// The text lives in a static buffer until the next call.
const char *CmdErrorText(APIRET ulError);
