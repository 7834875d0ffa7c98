// "Already as asked", decided from the record: the values a session asks
// against those its actions last ran with, and the files those runs left
// against the machine now. Only the keys a session gives are compared; the
// others come from start-up, which may draw them at random.
#include "menus/asasked.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "menus/answers.h"
#include "platform/record.h"
#include "settings/settings.h"

/*
** The line of pszKey in answers lines; "" when there is none.
*/
static std::string LineOf(const std::string &strValues, const char *pszKey) {
    std::string strStart = std::string(pszKey) + " = ";
    size_t i = 0;
    while (i < strValues.size()) {
        size_t iEnd = strValues.find('\n', i);
        if (iEnd == std::string::npos)
            iEnd = strValues.size();
        if (strValues.compare(i, strStart.size(), strStart) == 0)
            return strValues.substr(i, iEnd - i);
        i = iEnd + 1;
    }
    return "";
}

/*
** TRUE when pszAction last ran and succeeded with the session's values for
** every key it gives, and for the target drive, given or not: a record of
** another drive says nothing of this one. The keys an action does not use
** are in neither text.
*/
static BOOL SameValues(const char *pszAction, const char *const *apszKey, int cKey) {
    std::string strDone, strNow;
    if (VyrRecordValues((std::string("done.") + pszAction).c_str(), &strDone) != NO_ERROR ||
        strDone.empty())
        return FALSE;
    AnswersForRecord(pszAction, &strNow);
    if (LineOf(strDone, "target") != LineOf(strNow, "target"))
        return FALSE;
    for (int i = 0; i < cKey; i++)
        if (LineOf(strDone, apszKey[i]) != LineOf(strNow, apszKey[i]))
            return FALSE;
    return TRUE;
}

/*
** TRUE when every file the recorded configuration runs changed is as the
** last of them to change it left it: there, with its content, or absent
** where it deleted it. FALSE for an incomplete record.
*/
static BOOL FilesAsLeft(void) {
    std::vector<RecordRun> vRuns;
    if (VyrRecordRuns(&vRuns) != NO_ERROR || vRuns.empty())
        return FALSE;
    // Vyr paths name a file in any case.
    std::map<std::string, const RecordFile *> mapLast;
    for (const RecordRun &run : vRuns) {
        for (const RecordFile &file : run.vFiles) {
            std::string strKey = file.strPath;
            for (char &ch : strKey)
                if (ch >= 'a' && ch <= 'z')
                    ch = (char)(ch - 'a' + 'A');
            mapLast[strKey] = &file;
        }
    }
    for (const auto &entry : mapLast) {
        const RecordFile *pFile = entry.second;
        BOOL fNow;
        std::string strNow;
        if (VyrReadWhole(pFile->strPath.c_str(), &fNow, &strNow) != NO_ERROR ||
            fNow != pFile->fAfter || (fNow && strNow != pFile->strAfter))
            return FALSE;
    }
    return TRUE;
}

/*
** TRUE when pszPath, on the target drive, names something.
*/
static BOOL TargetHas(const char *pszPath) {
    char achPath[CCHMAXPATH];
    FILESTATUS3 fs;
    snprintf(achPath, sizeof achPath, "%c:%s", chTarget, pszPath);
    return DosQueryPathInfo(achPath, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR;
}

/*
** TRUE when the one action pszAction would find nothing to do.
*/
static BOOL ActionAsAsked(const char *pszAction, const char *const *apszKey, int cKey) {
    // The record keeps an install's choices, not its members: a tree
    // removed since by hand is the one change it can tell.
    if (strcmp(pszAction, "install") == 0)
        return SameValues("install", apszKey, cKey) && TargetHas("\\opt\\dcelocal");
    if (strcmp(pszAction, "configure") == 0)
        return SameValues("configure", apszKey, cKey) && FilesAsLeft();
    if (strcmp(pszAction, "unconfigure") == 0) {
        std::vector<RecordRun> vRuns;
        return VyrRecordRuns(&vRuns) == NO_ERROR && vRuns.empty();
    }
    if (strcmp(pszAction, "remove") == 0)
        return !TargetHas("\\opt");
    return FALSE;
}

/*
** See asasked.h. An action that finds nothing to do changes nothing, so
** each is judged against the machine as it is now; actions that undo each
** other (install and remove) cannot both find nothing to do.
*/
BOOL AlreadyAsAsked(const char *const *apszKey, int cKey, const char *const *apszAction,
                    int cAction) {
    // A session of no action only checks its answers; it was never run.
    if (cAction == 0)
        return FALSE;
    for (int i = 0; i < cAction; i++)
        if (!ActionAsAsked(apszAction[i], apszKey, cKey))
            return FALSE;
    return TRUE;
}
