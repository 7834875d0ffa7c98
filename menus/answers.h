// Unattended sessions: named answers in place of keys, and the actions they
// list run through the menus' own checks and runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Reads the answers file pszFile ("-" for standard input), checks every
// line, then applies the answers to the settings and runs the actions in
// their order; with fPrint it prints the settings as an answers file
// instead of running them. pszFile null: fPrint alone, the settings of
// start-up. Returns ANSWERS_DONE when everything ran and succeeded,
// ANSWERS_FAILED when an Enter check refused or a run failed (the later
// actions are skipped), ANSWERS_BAD_FILE for a bad file, named with its line
// on stderr before anything changes. The result is the exit status.
enum { ANSWERS_DONE = 0, ANSWERS_FAILED = 1, ANSWERS_BAD_FILE = 2 };
int AnswersSession(const char *pszFile, int fPrint);

// The answers lines ("key = value") of the settings that the action
// pszAction ("install", "configure") uses, for the machine's record; empty
// for another action.
void AnswersForRecord(const char *pszAction, std::string *pstrValues);
