// The installer's record of what it did to a machine, kept in the machine
// directory beside machine.conf, outside every drive, so that no Vyr
// program sees it; start-up never reads it.
//
//   kelvane-install.log   one line per event of every session that changes
//                         the machine, appended whole, never truncated
//   kelvane-install.d/    the state: config.N/ for each configuration run
//                         since the last undo (its values, and each file it
//                         changed as whole copies from just before and just
//                         after it), install (the choices of the last
//                         install), installs (those of every install)
//
// A record that cannot be written changes nothing else: one line on stderr
// says so, and the run goes on as it would have.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

// What the session's settings are for an action, as answers lines
// ("key = value\n"): the record keeps them with the run.
typedef void (*PFNRECORDVALUES)(const char *pszAction, std::string *pstrValues);

// Records every action of this session from now on: its events go to the
// log, and a configuration's files and values, an install's choices, to
// the state. A preview never calls it.
void VyrRecordStart(PFNRECORDVALUES pfnValues);
void VyrRecordStop(void);
// TRUE once something of this session could not be recorded.
BOOL VyrRecordFailed(void);

// The names in the machine directory.
#define RECORD_LOG_NAME "kelvane-install.log"
#define RECORD_STATE_NAME "kelvane-install.d"  // VYR_STATE_DIR of state.h

// One file of a configuration run: its content just before the run and
// just after it, each when it existed then.
struct RecordFile {
    std::string strPath;  // its Vyr path
    BOOL fBefore, fAfter;
    std::string strBefore, strAfter;
};

struct RecordRun {
    std::string strValues;  // the answers lines of its settings
    ULONG ulNumber;         // 1 for the first since the last undo
    std::vector<RecordFile> vFiles;
};

enum { RECORD_INCOMPLETE = 1000 };

// The configuration runs since the last undo, the oldest first. Returns 0;
// RECORD_INCOMPLETE when a run was not recorded whole (a run killed, or a
// write of the record that failed); or a host error.
APIRET VyrRecordRuns(std::vector<RecordRun> *pvRuns);

// The answers lines of the last "install" or "configure" recorded, empty
// when none is. Returns 0 or a host error.
APIRET VyrRecordValues(const char *pszAction, std::string *pstrValues);

// Forgets the configuration runs, after an undo: the next configuration
// keeps a new "before". Returns 0 or a host error.
APIRET VyrRecordForget(void);

// TRUE when a configuration is recorded and every file it changed is now
// as it left it (absent where it deleted it); the values it used are in
// *pstrValues when not null.
BOOL VyrRecordUnchanged(std::string *pstrValues);

// Reads a whole Vyr file in binary: 0 with *pfExists; a file or path not
// found is *pfExists FALSE and 0; any other failure a host error.
APIRET VyrReadWhole(const char *pszPath, BOOL *pfExists, std::string *pstr);
