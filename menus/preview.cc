// The preview of a dry run; see preview.h.
#include "menus/preview.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/diff.h"
#include "discovery/discovery.h"
#include "platform/events.h"
#include "platform/heldout.h"
#include "platform/record.h"

enum { CB_MAX_SHOWN = 1 << 20 };  // a file larger is listed, not diffed

// A file that the action changed, as it was before its first change.
struct ChangedFile {
    std::string strPath;
    BOOL fExisted;
    std::string strBefore;
};

// The section of the action under way.
static struct {
    std::string strAction;
    std::vector<std::string> vLines;  // what it did, in order, but the files
    std::vector<ChangedFile> vFiles;  // in the order of their first change
    BOOL fActive;
} gSection;

/*
** Reads the file at the Vyr path pszPath whole into *pstr. Returns TRUE,
** or FALSE when there is no such file to read.
*/
static BOOL ReadWhole(const char *pszPath, std::string *pstr) {
    BOOL fExists = FALSE;
    pstr->clear();
    return VyrReadWhole(pszPath, &fExists, pstr) == NO_ERROR && fExists;
}

static ChangedFile *FindFile(const char *pszPath) {
    for (ChangedFile &file : gSection.vFiles)
        if (strcasecmp(file.strPath.c_str(), pszPath) == 0)
            return &file;
    return nullptr;
}

/*
** Keeps a file as it is the first time the action is about to change it
** (or, for a service that tells only afterwards, as it did not exist).
*/
static void NoteFile(const char *pszPath, BOOL fBefore) {
    if (FindFile(pszPath) != nullptr)
        return;
    ChangedFile file;
    file.strPath = pszPath;
    file.fExisted = fBefore && ReadWhole(pszPath, &file.strBefore);
    gSection.vFiles.push_back(file);
}

static void AddLine(const std::string &strLine) {
    gSection.vLines.push_back(strLine);
}

static std::string Counts(const VyrEvent *pEvent) {
    char ach[128];
    snprintf(ach, sizeof ach, "%lu files, %lu directories", (unsigned long)pEvent->cFiles,
             (unsigned long)pEvent->cDirs);
    std::string str = ach;
    if (pEvent->cFailed) {
        snprintf(ach, sizeof ach, ", %lu failed", (unsigned long)pEvent->cFailed);
        str += ach;
    }
    return str;
}

static void TakeEvent(const VyrEvent *pEvent, void *) {
    const char *pszPath = pEvent->pszPath ? pEvent->pszPath : "";
    const char *pszText = pEvent->pszText ? pEvent->pszText : "";
    // What a package or a tree did is told by its own event, with counts;
    // only its failures are told one by one.
    if (pEvent->fInBulk && pEvent->iKind != EV_FAILURE)
        return;
    switch (pEvent->iKind) {
        case EV_DIR_MADE:
            AddLine(std::string("make directory ") + pszPath);
            break;
        case EV_DIR_REMOVED:
            AddLine(std::string("remove directory ") + pszPath);
            break;
        case EV_FILE_CHANGING:
            NoteFile(pszPath, TRUE);
            break;
        case EV_FILE_CREATED:
        case EV_FILE_REPLACED:
        case EV_FILE_DELETED:
            NoteFile(pszPath, FALSE);
            break;
        case EV_PROGRAM:
            AddLine(std::string("start ") + pszPath);
            break;
        case EV_FAILURE:
            AddLine(std::string("fail: ") + pszPath + (*pszPath ? ": " : "") + pszText);
            break;
        case EV_PACKAGE:
            AddLine(std::string("unpack ") + pszPath + " onto " + pszText + " (" + Counts(pEvent) +
                    ")");
            break;
        case EV_TREE:
            AddLine(std::string("remove tree ") + pszPath + " (" + Counts(pEvent) + ")");
            break;
        case EV_COPY:
            AddLine(std::string("copy ") + pszPath + " to " + pszText + " (" + Counts(pEvent) +
                    ")");
            break;
        default:
            break;
    }
}

void PreviewBeginAction(const char *pszAction) {
    gSection.strAction = pszAction;
    gSection.vLines.clear();
    gSection.vFiles.clear();
    gSection.fActive = VyrAddListener(TakeEvent, nullptr) == NO_ERROR;
    VyrHoldOutput();
}

static BOOL IsConfigSys(const std::string &strPath) {
    return strPath.size() > 2 && strPath[1] == ':' &&
           strcasecmp(strPath.c_str() + 2, "\\config.sys") == 0;
}

/*
** The note of the random digits a file holds: another run draws others.
*/
static std::string RandomNote(const std::string &strText) {
    std::string strNote;
    for (int i = 0; QueryDrawnDigits(i) != nullptr; i++) {
        const char *pszDigits = QueryDrawnDigits(i);
        if (strText.find(pszDigits) != std::string::npos &&
            strNote.find(pszDigits) == std::string::npos)
            strNote += std::string(strNote.empty() ? "" : ", ") + pszDigits;
    }
    if (strNote.empty())
        return "";
    return " (random digits " + strNote + ", drawn again by the real run)";
}

/*
** Prints one file's line and, for a text file, its diff into *pstrDiffs.
*/
static void ShowFile(const ChangedFile &file, std::string *pstrDiffs) {
    std::string strAfter;
    BOOL fExists = ReadWhole(file.strPath.c_str(), &strAfter);
    if (!fExists && !file.fExisted)
        return;
    const char *pszVerb = !fExists ? "delete" : file.fExisted ? "replace" : "create";
    BOOL fSame = fExists && file.fExisted && strAfter == file.strBefore;
    printf("  %s %s%s%s\n", pszVerb, file.strPath.c_str(), fSame ? " (same content)" : "",
           fExists ? RandomNote(strAfter).c_str() : "");
    if (fSame)
        return;
    const std::string &strBefore = file.fExisted ? file.strBefore : std::string();
    const char *pszPath = file.strPath.c_str();
    if (strBefore.size() > CB_MAX_SHOWN || strAfter.size() > CB_MAX_SHOWN ||
        memchr(strBefore.data(), 0, strBefore.size()) != nullptr ||
        memchr(strAfter.data(), 0, strAfter.size()) != nullptr) {
        *pstrDiffs += "Binary file " + file.strPath + " differs\n";
        return;
    }
    std::string strDiff;
    if (DiffUnified(strBefore, pszPath, strAfter, pszPath, 3, &strDiff) == 0)
        *pstrDiffs += strDiff;
}

void PreviewEndAction(int iStatus) {
    std::string strHeld;
    VyrEndHoldOutput(&strHeld);
    if (gSection.fActive)
        VyrRemoveListener(TakeEvent, nullptr);
    gSection.fActive = FALSE;
    printf("%s:%s\n", gSection.strAction.c_str(),
           gSection.vLines.empty() && gSection.vFiles.empty() ? " nothing to change" : "");
    // Why it failed, as the real run says it.
    if (iStatus != 0 && !strHeld.empty())
        printf("%s%s", strHeld.c_str(), strHeld.back() == '\n' ? "" : "\n");
    for (const std::string &strLine : gSection.vLines)
        printf("  %s\n", strLine.c_str());
    std::string strConfigSys, strOthers;
    for (const ChangedFile &file : gSection.vFiles)
        ShowFile(file, IsConfigSys(file.strPath) ? &strConfigSys : &strOthers);
    fputs(strConfigSys.c_str(), stdout);
    fputs(strOthers.c_str(), stdout);
    fflush(stdout);
}
