// Undo of the recorded configuration runs; see unconfig.h.
#include "config/unconfig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/diff.h"
#include "install/deltree.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/lock.h"
#include "platform/record.h"
#include "platform/tempfile.h"

// One file as the runs found it first and left it last.
struct Change {
    std::string strPath;
    BOOL fFirst, fLast;  // it existed before the first run, after the last
    std::string strFirst, strLast;
    std::vector<const RecordFile *> vRuns;  // its record in each run, oldest first
};

static std::string Upper(const std::string &str) {
    std::string strUp = str;
    for (char &ch : strUp)
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - 'a' + 'A');
        else if (ch == '/')
            ch = '\\';
    return strUp;
}

// A text fit to print: a line of CONFIG.SYS may hold any byte, and a
// path comes from the record, which is outside the installer's hands.
static std::string Printable(const std::string &str) {
    std::string strOut = str;
    for (char &ch : strOut)
        if ((unsigned char)ch < 0x20 || ch == 0x7f)
            ch = '?';
    return strOut;
}

// CONFIG.SYS is the file at a drive's root of that name.
static BOOL IsConfigSys(const std::string &strPath) {
    std::string strUp = Upper(strPath);
    return strUp.size() == 13 && strUp.compare(1, 12, ":\\CONFIG.SYS") == 0;
}

/*
** Gathers each file of the runs, in the order the runs first changed them.
*/
static std::vector<Change> Gather(const std::vector<RecordRun> &vRuns) {
    std::vector<Change> vChanges;
    for (const RecordRun &run : vRuns) {
        for (const RecordFile &file : run.vFiles) {
            Change *pChange = nullptr;
            for (Change &c : vChanges)
                if (Upper(c.strPath) == Upper(file.strPath))
                    pChange = &c;
            if (pChange == nullptr) {
                vChanges.push_back(Change());
                pChange = &vChanges.back();
                pChange->strPath = file.strPath;
                pChange->fFirst = file.fBefore;
                pChange->strFirst = file.strBefore;
            }
            pChange->fLast = file.fAfter;
            pChange->strLast = file.strAfter;
            pChange->vRuns.push_back(&file);
        }
    }
    return vChanges;
}

/*
** Writes the bytes str as the file pszPath, whole or not at all. Returns 0
** or a host error.
*/
static APIRET PutBytes(const char *pszPath, const std::string &str) {
    APIRET ulErr;
    FILE *pFile = VyrTempOpen(pszPath, "wb", &ulErr);
    if (pFile == nullptr)
        return ulErr;
    if (fwrite(str.data(), 1, str.size(), pFile) != str.size()) {
        VyrTempDiscard(pFile);
        return ERROR_WRITE_FAULT;
    }
    return VyrTempCommit(pFile);
}

/*
** CONFIG.SYS taken back out of strNow through each run, the last first: a
** run whose result is still the file gives its "before" whole; otherwise
** only its own line changes go back. Returns 0 with *pstrOut, or 1 after
** naming each line in the way.
*/
static int TakeBackConfigSys(const Change &c, const std::string &strNow, std::string *pstrOut) {
    std::string strCur = strNow;
    // Taken back already, by an undo that stopped at another file.
    if (c.fFirst && strNow == c.strFirst) {
        *pstrOut = strNow;
        return 0;
    }
    for (size_t i = c.vRuns.size(); i-- > 0;) {
        const RecordFile &file = *c.vRuns[i];
        if (!file.fBefore || !file.fAfter)
            continue;  // the plan edits only a file that is there
        if (strCur == file.strAfter) {
            strCur = file.strBefore;
            continue;
        }
        std::vector<DiffConflict> vConflicts;
        std::string strBack;
        int iRc = DiffTakeBack(strCur, file.strBefore, file.strAfter, &strBack, &vConflicts);
        if (iRc < 0) {
            ConError("\n***** Error - Could not compare %s with its record.\n",
                     Printable(c.strPath).c_str());
            VyrReportFailure(c.strPath.c_str(), "Could not compare the file with its record", 0);
            return 1;
        }
        if (iRc != 0) {
            for (const DiffConflict &conflict : vConflicts) {
                std::string strLine = conflict.strLine;
                while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
                    strLine.pop_back();
                char achWhy[128];
                snprintf(achWhy, sizeof achWhy, "line %lu (as configured) %s",
                         (unsigned long)conflict.uLine, conflict.pszWhy);
                strLine = Printable(strLine);
                ConError("\n***** Error - %s: %s: %s\n", Printable(c.strPath).c_str(), achWhy,
                         strLine.c_str());
                VyrReportFailure(c.strPath.c_str(), (std::string(achWhy) + ": " + strLine).c_str(),
                                 0);
            }
            return 1;
        }
        strCur = strBack;
    }
    *pstrOut = strCur;
    return 0;
}

/*
** Puts one file other than CONFIG.SYS back as before the first run, where
** it is still as the last run left it. Returns 0, also for a file removed
** since, which stays removed; 1 for one changed since (kept) or a failure.
*/
static int TakeBackFile(const Change &c) {
    BOOL fNow;
    std::string strNow;
    const char *pszPath = c.strPath.c_str();
    APIRET ulErr = VyrReadWhole(pszPath, &fNow, &strNow);
    if (ulErr == NO_ERROR && fNow == c.fFirst && (!fNow || strNow == c.strFirst))
        return 0;  // as before already
    if (ulErr == NO_ERROR && !fNow && c.fLast)
        return 0;  // removed since, with its tree: stays removed
    if (ulErr == NO_ERROR && (fNow != c.fLast || (fNow && strNow != c.strLast))) {
        ConError("\n***** Error - %s changed since the configuration; it is kept.\n",
                 Printable(pszPath).c_str());
        VyrReportFailure(pszPath, "changed since the configuration; kept", 0);
        return 1;
    }
    if (ulErr == NO_ERROR) {
        if (!c.fFirst) {
            ulErr = ForceWritableRetry(RETRY_DELETE, pszPath, nullptr);
        } else {
            ulErr = PutBytes(pszPath, c.strFirst);
            // Deleted by the run, in a directory removed since: stays so.
            if (ulErr == ERROR_PATH_NOT_FOUND && !c.fLast)
                return 0;
        }
    }
    if (ulErr != NO_ERROR) {
        ConError("\n***** Error - Could not take back %s. (error - %lu)\n",
                 Printable(pszPath).c_str(), (unsigned long)ulErr);
        VyrReportFailure(pszPath, "Could not take back the file", ulErr);
        return 1;
    }
    return 0;
}

/*
** The undo under the machine lock.
*/
static int UnconfigLocked(void) {
    std::vector<RecordRun> vRuns;
    APIRET ulErr = VyrRecordRuns(&vRuns);
    if (ulErr == RECORD_INCOMPLETE) {
        ConError(
            "\n***** Error - The record of a configuration is incomplete; nothing was taken "
            "back.\n");
        VyrReportFailure(nullptr, "The record of a configuration is incomplete", 0);
        return 1;
    }
    if (ulErr != NO_ERROR) {
        ConError("\n***** Error - Could not read the record of the configuration. (error - %lu)\n",
                 (unsigned long)ulErr);
        VyrReportFailure(nullptr, "Could not read the record of the configuration", ulErr);
        return 1;
    }
    if (vRuns.empty()) {
        printf("\nNo configuration is recorded on this machine; nothing to take back.\n");
        return 0;
    }
    printf("\nTaking back the configuration.\n");
    std::vector<Change> vChanges = Gather(vRuns);

    // CONFIG.SYS first, and wholly: a line in the way stops everything.
    for (const Change &c : vChanges) {
        if (!IsConfigSys(c.strPath))
            continue;
        BOOL fNow;
        std::string strNow, strBack;
        ulErr = VyrReadWhole(c.strPath.c_str(), &fNow, &strNow);
        if (ulErr != NO_ERROR) {
            ConError("\n***** Error - Could not read %s. (error - %lu)\n",
                     Printable(c.strPath).c_str(), (unsigned long)ulErr);
            VyrReportFailure(c.strPath.c_str(), "Could not read the file", ulErr);
            return 1;
        }
        if (fNow && TakeBackConfigSys(c, strNow, &strBack) != 0) {
            printf("\nNothing was taken back.\n");
            return 1;
        }
    }
    int iStatus = 0;
    for (const Change &c : vChanges) {
        if (!IsConfigSys(c.strPath)) {
            iStatus |= TakeBackFile(c);
            continue;
        }
        BOOL fNow;
        std::string strNow, strBack;
        if (VyrReadWhole(c.strPath.c_str(), &fNow, &strNow) != NO_ERROR || !fNow)
            continue;
        if (TakeBackConfigSys(c, strNow, &strBack) != 0) {
            iStatus = 1;
            continue;
        }
        if (strBack == strNow)
            continue;
        ulErr = PutBytes(c.strPath.c_str(), strBack);
        if (ulErr != NO_ERROR) {
            ConError("\n***** Error - Could not write %s. (error - %lu)\n",
                     Printable(c.strPath).c_str(), (unsigned long)ulErr);
            VyrReportFailure(c.strPath.c_str(), "Could not write the file", ulErr);
            iStatus = 1;
        }
    }
    if (iStatus != 0) {
        printf("\nThe configuration was taken back only in part.\n");
        return 1;
    }
    ulErr = VyrRecordForget();
    if (ulErr != NO_ERROR) {
        ConWarn("could not clear the record of the configuration");
    }
    printf("\nThe configuration has been taken back.\n");
    return 0;
}

int Unconfig(void) {
    if (VyrLockMachine() != NO_ERROR)
        return 1;
    VyrReportText(EV_ACTION, nullptr, "unconfigure");
    int iStatus = UnconfigLocked();
    fflush(stdout);
    VyrReportResult(iStatus);
    VyrUnlockMachine();
    return iStatus;
}
