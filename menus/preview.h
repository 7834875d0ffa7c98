// The preview of a dry run: the session's actions run for real on a
// private overlay of the machine (platform/overlay.h), and for each one
// this prints what it did there, from the services' own reports: the
// directories made, the packages unpacked and trees removed with their
// counts, each file created, replaced or deleted by its Vyr path with a
// unified diff of the text files (CONFIG.SYS first), the programs started,
// the failures. So what it shows is what the real run makes.
#pragma once

#include "platform/os.h"

// Begins the section of one action: its reports are taken from now on and
// what it prints is held back.
void PreviewBeginAction(const char *pszAction);

// Ends it, with the action's status (0 for success): prints the section,
// and, for a status that is not 0, what the action printed, so that the
// reason shows as in the real run.
void PreviewEndAction(int iStatus);
