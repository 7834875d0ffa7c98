// What a run does to the machine, told as it happens: every service that
// makes, replaces or removes something reports it here, and the listeners
// of the session take it. The record (log and state) is one listener, a
// preview another; a preview that keeps the record away simply does not
// add it. With no listener a report costs one test.
#pragma once

#include "platform/os.h"

// The kinds of event. Paths are Vyr paths as the service was given them.
enum {
    EV_ACTION = 1,     // an action begins: pszText its name ("install", "configure", ...)
    EV_RESULT,         // that action ended: iStatus its result, 0 for success
    EV_DIR_MADE,       // pszPath: a directory was made
    EV_DIR_REMOVED,    // pszPath: a directory was removed
    EV_FILE_CHANGING,  // pszPath is about to be created, replaced or deleted; it is
                       // still as it was (the record keeps a copy of it then)
    EV_FILE_CREATED,   // pszPath: a file was made where none was
    EV_FILE_REPLACED,  // pszPath: a file was replaced whole
    EV_FILE_DELETED,   // pszPath: a file was deleted
    EV_CONFIGSYS_SET,  // pszPath CONFIG.SYS, pszText "NAME=value": one entry of the plan set
    EV_PROGRAM,        // pszPath: a program was started, as START named it
    EV_FAILURE,        // pszText the message (one line, no "***** Error - "), pszPath the
                       // file or directory when there is one, ulError the host error or 0
    EV_PACKAGE,        // a package was unpacked: pszPath the package, pszText the target,
                       // cFiles, cDirs, cFailed what it did
    EV_TREE,           // a tree was removed: pszPath its top, cFiles, cDirs, cFailed
    EV_COPY,           // a tree was copied (XCOPY): pszPath the source, pszText the target,
                       // cFiles, cDirs, cFailed
};

struct VyrEvent {
    int iKind;
    const char *pszPath;  // or null
    const char *pszText;  // or null
    ULONG ulError;
    int iStatus;
    ULONG cFiles, cDirs, cFailed;  // EV_PACKAGE and EV_TREE
    // Inside a package or a tree: the event is counted in its EV_PACKAGE or
    // EV_TREE, which follows at its end. A log writes that line alone.
    BOOL fInBulk;
};

typedef void (*PFNVYREVENT)(const VyrEvent *pEvent, void *pvArg);

// Adds a listener; events reach the listeners in the order added. Returns
// 0, or ERROR_TOO_MANY_OPEN_FILES when all the places are taken.
APIRET VyrAddListener(PFNVYREVENT pfn, void *pvArg);
// Removes the listener added with these two values; nothing when none was.
void VyrRemoveListener(PFNVYREVENT pfn, void *pvArg);
// TRUE when some listener would take an event (a service may then skip
// work done only for the report).
BOOL VyrHasListeners(void);

// Tells every listener. Inside a package or a tree, fInBulk is set and the
// event is counted there.
void VyrReport(const VyrEvent *pEvent);
// The same for the common forms.
void VyrReportPath(int iKind, const char *pszPath);
void VyrReportText(int iKind, const char *pszPath, const char *pszText);
// A failure; pszMessage may be a console message ("\n***** Error - ...\n"):
// its line feeds and that prefix are cut off here.
void VyrReportFailure(const char *pszPath, const char *pszMessage, ULONG ulError);
// The end of an action: EV_RESULT with its status.
void VyrReportResult(int iStatus);

// A package being unpacked (EV_PACKAGE), a tree being removed (EV_TREE) or
// copied (EV_COPY)
// from now until VyrEndBulk, which reports it with what was counted in it.
// They nest; only the outermost one is reported.
void VyrBeginBulk(int iKind, const char *pszPath, const char *pszText);
void VyrEndBulk(void);
