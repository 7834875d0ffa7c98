// Unattended sessions: named answers in place of keys, and the actions they
// list run through the menus' own checks and runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/os.h"

// What the command line asks of an unattended session.
struct ANSWERSREQ {
    const char *pszFile;      // the answers file, "-" for standard input, or null
    BOOL fPrint;              // print the settings as an answers file instead
    BOOL fDryRun;             // preview the actions; the machine stays as it is
    char *const *apszAction;  // actions named as operands, in place of the
    int cAction;              //   file's actions line when cAction > 0
};

// TRUE when psz names an action (in any case), as operands may.
BOOL IsActionName(const char *psz);

// Reads the answers file pReq->pszFile ("-" for standard input), checks
// every line, then applies the answers to the settings and runs the actions
// in their order; with fPrint it prints the settings as an answers file
// instead of running them. Without a file every value is start-up's.
// Returns ANSWERS_DONE when everything ran and succeeded, ANSWERS_FAILED
// when an Enter check refused or a run failed (the later actions are
// skipped), ANSWERS_BAD_FILE for a bad file, named with its line on stderr
// before anything changes; with fDryRun, ANSWERS_NOTHING_TO_DO when by
// the record the machine already is as the session asks (menus/asasked.h),
// nothing previewed. The result is the exit status.
enum { ANSWERS_DONE = 0, ANSWERS_FAILED = 1, ANSWERS_BAD_FILE = 2, ANSWERS_NOTHING_TO_DO = 3 };
int AnswersSession(const ANSWERSREQ *pReq);

// The answers lines ("key = value") of the settings that the action
// pszAction ("install", "configure") uses, for the machine's record; empty
// for another action.
void AnswersForRecord(const char *pszAction, std::string *pstrValues);
