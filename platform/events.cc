// What a run does to the machine, told to the session's listeners; see
// events.h.
#include "platform/events.h"

#include <cstring>
#include <string>

// Hands each reported event straight to the listeners in a fixed table, before the reporting call
// returns. The helpers build an event on their own stack and pass it to VyrReport, which sends it
// on as it is outside a bulk, and inside one counts it and sends a marked copy. VyrBeginBulk and
// VyrEndBulk must be paired: the end that brings the depth back to 0 sends the totals.
enum { C_LISTENERS = 4, CCH_FAILURE = 512 };

// A null pfn marks a free place, so the zeroed static table starts empty.
struct Listener {
    PFNVYREVENT pfn;
    void *pvArg;
};
static Listener gaListeners[C_LISTENERS];

// The package or tree being counted, the outermost one.
struct Bulk {
    int iKind;
    std::string strPath, strText;
    ULONG cFiles, cDirs, cFailed;
};
static Bulk gBulk;
static int gcBulkDepth;

APIRET VyrAddListener(PFNVYREVENT pfn, void *pvArg) {
    for (Listener &l : gaListeners) {
        if (l.pfn == nullptr) {
            l = {pfn, pvArg};
            return NO_ERROR;
        }
    }
    return ERROR_TOO_MANY_OPEN_FILES;
}

void VyrRemoveListener(PFNVYREVENT pfn, void *pvArg) {
    // Both values must match, so one function can be listed with several pvArg values.
    for (Listener &l : gaListeners)
        if (l.pfn == pfn && l.pvArg == pvArg)
            l = {nullptr, nullptr};
}

BOOL VyrHasListeners(void) {
    for (const Listener &l : gaListeners)
        if (l.pfn != nullptr)
            return TRUE;
    return FALSE;
}

// The event and its strings may lie on a caller's stack, so a listener must copy what it keeps.
static void Tell(const VyrEvent *pEvent) {
    for (const Listener &l : gaListeners)
        if (l.pfn != nullptr)
            l.pfn(pEvent, l.pvArg);
}

/*
** Counts an event of the open package or tree in it.
*/
static void Count(const VyrEvent *pEvent) {
    // The outermost kind decides what counts: EV_TREE takes only deletions and removals, other
    // kinds only what was made or replaced. Failures count in both.
    switch (pEvent->iKind) {
        case EV_FILE_CREATED:
        case EV_FILE_REPLACED:
            if (gBulk.iKind != EV_TREE)
                gBulk.cFiles++;
            break;
        case EV_FILE_DELETED:
            if (gBulk.iKind == EV_TREE)
                gBulk.cFiles++;
            break;
        case EV_DIR_MADE:
            if (gBulk.iKind != EV_TREE)
                gBulk.cDirs++;
            break;
        case EV_DIR_REMOVED:
            if (gBulk.iKind == EV_TREE)
                gBulk.cDirs++;
            break;
        case EV_FAILURE:
            gBulk.cFailed++;
            break;
        default:
            break;
    }
}

void VyrReport(const VyrEvent *pEvent) {
    if (gcBulkDepth == 0) {
        if (VyrHasListeners())
            Tell(pEvent);
        return;
    }
    // Counted before the listener test, so that a listener added midway still gets full totals.
    Count(pEvent);
    if (!VyrHasListeners())
        return;
    VyrEvent ev = *pEvent;
    ev.fInBulk = TRUE;
    Tell(&ev);
}

void VyrReportPath(int iKind, const char *pszPath) {
    VyrReportText(iKind, pszPath, nullptr);
}

void VyrReportText(int iKind, const char *pszPath, const char *pszText) {
    VyrEvent ev = {};
    ev.iKind = iKind;
    ev.pszPath = pszPath;
    ev.pszText = pszText;
    VyrReport(&ev);
}

void VyrReportFailure(const char *pszPath, const char *pszMessage, ULONG ulError) {
    // Only the words: the console's line feeds and its error prefix would
    // break a log line.
    static const char achPrefix[] = "***** Error - ";
    while (*pszMessage == '\n')
        pszMessage++;
    if (strncmp(pszMessage, achPrefix, sizeof achPrefix - 1) == 0)
        pszMessage += sizeof achPrefix - 1;
    char achText[CCH_FAILURE];
    // Keeps the first line only, cut to 511 bytes: "\n***** Error - Could not create x.\n" gives
    // "Could not create x."
    size_t cch = strcspn(pszMessage, "\n");
    if (cch >= sizeof achText)
        cch = sizeof achText - 1;
    memcpy(achText, pszMessage, cch);
    achText[cch] = 0;
    VyrEvent ev = {};
    ev.iKind = EV_FAILURE;
    ev.pszPath = pszPath;
    ev.pszText = achText;
    ev.ulError = ulError;
    VyrReport(&ev);
}

void VyrReportResult(int iStatus) {
    VyrEvent ev = {};
    ev.iKind = EV_RESULT;
    ev.iStatus = iStatus;
    VyrReport(&ev);
}

void VyrBeginBulk(int iKind, const char *pszPath, const char *pszText) {
    if (gcBulkDepth++ > 0)
        return;
    gBulk.iKind = iKind;
    // Copied, as the caller's strings need not last until VyrEndBulk.
    gBulk.strPath = pszPath ? pszPath : "";
    gBulk.strText = pszText ? pszText : "";
    gBulk.cFiles = gBulk.cDirs = gBulk.cFailed = 0;
}

void VyrEndBulk(void) {
    // At depth 0 the decrement is skipped, so a surplus call cannot make the depth negative.
    if (gcBulkDepth == 0 || --gcBulkDepth > 0)
        return;
    VyrEvent ev = {};
    ev.iKind = gBulk.iKind;
    ev.pszPath = gBulk.strPath.c_str();
    ev.pszText = gBulk.strText.empty() ? nullptr : gBulk.strText.c_str();
    ev.cFiles = gBulk.cFiles;
    ev.cDirs = gBulk.cDirs;
    ev.cFailed = gBulk.cFailed;
    if (VyrHasListeners())
        Tell(&ev);
}
