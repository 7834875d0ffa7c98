// The installer's record of what it did to a machine; see record.h.
//
// The record is one listener of the services' events (events.h). The log
// takes one line per event, each line written with one append, so that
// sessions never interleave within a line. A configuration run is kept in
// config.N.new/ while it runs: a file's copy from before the run is
// written when the file is first about to change, the copies from after
// and the list of files at the run's end, and only then is the directory
// renamed to config.N. A run killed, or a record that could not be
// written, leaves the ".new" name behind, and undo refuses it.
#include "platform/record.h"
#include "platform/record_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "platform/console.h"
#include "platform/events.h"
#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/state.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum { CB_MAX_COPY = 16 << 20 };  // far more than any file of a configuration

static const char achConfigPrefix[] = "config.";
static const char achNewSuffix[] = ".new";

// The session's recording.
static PFNRECORDVALUES gpfnValues;
static BOOL gfRecording;
static BOOL gfFailed;
static std::string gstrAction;            // the action under way, or empty
static std::set<std::string> gsetLogged;  // what this action has logged once
static std::string gstrDoneValues;        // the values of the action under way

// The configuration run being recorded.
struct OpenRun {
    BOOL fOpen;
    int fdRun;  // config.N.new
    ULONG ulNumber;
    std::string strValues;
    std::vector<RecordFile> vFiles;
    std::map<std::string, size_t> mapIndex;  // by the path in upper case
};
static OpenRun gRun = {FALSE, -1, 0, std::string(), {}, {}};

static void OnEvent(const VyrEvent *pEvent, void *pvArg);

/*
** Says once, on stderr, that the record could not be written, and stops
** the run being recorded; the run it leaves behind is marked incomplete
** by its name.
*/
static void RecordFailed(const char *pszWhat, int iErrno) {
    if (!gfFailed)
        ConWarn("could not record %s in %s: %s", pszWhat, VyrMachineDir(), strerror(iErrno));
    gfFailed = TRUE;
    if (gRun.fOpen) {
        if (gRun.fdRun >= 0)
            osClose(gRun.fdRun);
        gRun.fdRun = -1;
        gRun.fOpen = FALSE;
    }
}

void VyrRecordStart(PFNRECORDVALUES pfnValues) {
    gpfnValues = pfnValues;
    gfFailed = FALSE;
    if (!gfRecording && VyrAddListener(OnEvent, nullptr) == NO_ERROR)
        gfRecording = TRUE;
}

void VyrRecordStop(void) {
    if (gfRecording)
        VyrRemoveListener(OnEvent, nullptr);
    gfRecording = FALSE;
}

BOOL VyrRecordFailed(void) {
    return gfFailed;
}

/*
** The machine directory, opened; -1 with errno.
*/
static int OpenMachineDir(void) {
    if (VyrMachineLoad() != 0) {
        errno = ENOENT;
        return -1;
    }
    return osOpenat(AT_FDCWD, VyrMachineDir(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

/*
** The state directory (state.h), as a descriptor of the caller's own; made
** first when fCreate, else -1 with ENOENT when there is none, so that a
** reader never makes it. -1 with errno on failure.
*/
static int OpenStateDir(BOOL fCreate) {
    if (!fCreate) {
        if (VyrMachineLoad() != 0) {
            errno = ENOENT;
            return -1;
        }
        std::string strPath = std::string(VyrMachineDir()) + "/" + VYR_STATE_DIR;
        struct stat st;
        if (osFstatat(AT_FDCWD, strPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
    }
    int fdHeld = VyrGetStateDir();
    if (fdHeld < 0)
        return -1;
    return osOpenat(fdHeld, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

/*
** Writes a whole file pszName in fdDir, replacing one there, durably.
** Returns 0, or -1 with errno.
*/
static int WriteStateFile(int fdDir, const char *pszName, const std::string &str) {
    std::string strTemp = std::string(pszName) + ".tmp";
    int fd = osOpenat(fdDir, strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    if (fd < 0)
        return -1;
    // Closed by hand below: the close's error is the write's.
    int iErr = VyrWriteAll(fd, str.data(), str.size());
    if (iErr == 0 && osFsync(fd) != 0)
        iErr = errno;
    if (osClose(fd) != 0 && iErr == 0)
        iErr = errno;
    if (iErr == 0 && osRenameat(fdDir, strTemp.c_str(), fdDir, pszName) != 0)
        iErr = errno;
    if (iErr != 0) {
        osUnlinkat(fdDir, strTemp.c_str(), 0);
        errno = iErr;
        return -1;
    }
    return 0;
}

/*
** Reads the whole file pszName of fdDir into *pstr. Returns 0, or -1 with
** errno (ENOENT when there is none).
*/
static int ReadStateFile(int fdDir, const char *pszName, std::string *pstr) {
    VyrFd fd(osOpenat(fdDir, pszName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return -1;
    pstr->clear();
    char ach[65536];
    for (;;) {
        ssize_t cb = osRead(fd.Get(), ach, sizeof ach);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0 || pstr->size() > CB_MAX_COPY) {
            if (cb >= 0)
                errno = EFBIG;
            return -1;
        }
        if (cb == 0)
            break;
        pstr->append(ach, (size_t)cb);
    }
    return 0;
}

APIRET VyrReadWhole(const char *pszPath, BOOL *pfExists, std::string *pstr) {
    APIRET ulErr;
    *pfExists = FALSE;
    pstr->clear();
    FILE *pFile = VyrFopen(pszPath, "rb", &ulErr);
    if (pFile == nullptr)
        return ulErr == ERROR_FILE_NOT_FOUND || ulErr == ERROR_PATH_NOT_FOUND ? (APIRET)NO_ERROR
                                                                              : ulErr;
    char ach[65536];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof ach, pFile)) > 0 && pstr->size() <= CB_MAX_COPY)
        pstr->append(ach, cb);
    ulErr = ferror(pFile)                ? ERROR_READ_FAULT
            : pstr->size() > CB_MAX_COPY ? ERROR_BUFFER_OVERFLOW
                                         : 0;
    fclose(pFile);
    if (ulErr != NO_ERROR)
        pstr->clear();
    else
        *pfExists = TRUE;
    return ulErr;
}

/*
** The content's identity as git names a blob (hex SHA-1), or "-" for a
** file that does not exist.
*/
static std::string HashOf(BOOL fExists, const std::string &str) {
    if (!fExists)
        return "-";
    static BOOL fInit = FALSE;
    if (!fInit) {
        git_libgit2_init();
        fInit = TRUE;
    }
    git_oid oid;
    if (git_odb_hash(&oid, str.data(), str.size(), GIT_OBJECT_BLOB) != 0)
        return "?";
    char ach[GIT_OID_HEXSZ + 1];
    git_oid_tostr(ach, sizeof ach, &oid);
    return ach;
}

/*
** The text made fit for one log line: control characters become '?'.
*/
static std::string OneLine(const char *psz) {
    std::string str = psz ? psz : "";
    for (char &ch : str)
        if ((unsigned char)ch < 0x20 || ch == 0x7f)
            ch = '?';
    return str;
}

/*
** Appends one line (the time, the process, the action and pszText) to the
** log with one write.
*/
static void LogLine(const std::string &strText) {
    time_t t = osTime(nullptr);
    struct tm tm;
    char achTime[32];
    gmtime_r(&t, &tm);
    strftime(achTime, sizeof achTime, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char achHead[96];
    snprintf(achHead, sizeof achHead, "%s %ld ", achTime, (long)osGetpid());
    std::string strLine = achHead;
    strLine += gstrAction.empty() ? "-" : gstrAction;
    strLine += " " + strText + "\n";

    int fd;
    {
        VyrFd fdMachine(OpenMachineDir());
        fd = fdMachine.Get() < 0
                 ? -1
                 : osOpenat(fdMachine.Get(), RECORD_LOG_NAME,
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    int iErr = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // Closed by hand: the close's error is the write's.
        // One write of the whole line: O_APPEND puts it after every line of
        // every other session, never into one.
        ssize_t cb = osWrite(fd, strLine.data(), strLine.size());
        if (cb != (ssize_t)strLine.size())
            iErr = cb < 0 ? errno : ENOSPC;
        if (osClose(fd) != 0 && iErr == 0)
            iErr = errno;
    }
    if (iErr != 0)
        RecordFailed("this run's log", iErr);
}

static std::string Fold(const char *psz) {
    std::string str = psz;
    for (char &ch : str)
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - 'a' + 'A');
        else if (ch == '/')
            ch = '\\';
    return str;
}

/*
** The numbers of the configuration runs recorded (complete ones in
** *psetDone, those left ".new" in *psetNew). Returns 0, or -1 with errno.
*/
static int ListRuns(int fdState, std::set<ULONG> *psetDone, std::set<ULONG> *psetNew) {
    VyrFd fd(osOpenat(fdState, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return -1;
    DIR *pDir = osFdopendir(fd.Get());
    if (pDir == nullptr)
        return -1;
    fd.Release();  // the stream's now, closed with it
    struct dirent *pEnt;
    while ((pEnt = osReaddir(pDir)) != nullptr) {
        const char *psz = pEnt->d_name;
        if (strncmp(psz, achConfigPrefix, sizeof achConfigPrefix - 1) != 0)
            continue;
        char *pchEnd;
        unsigned long ul = strtoul(psz + sizeof achConfigPrefix - 1, &pchEnd, 10);
        if (pchEnd == psz + sizeof achConfigPrefix - 1 || ul == 0 || ul > 0xFFFFFFF)
            continue;
        if (*pchEnd == 0)
            psetDone->insert((ULONG)ul);
        else if (strcmp(pchEnd, achNewSuffix) == 0)
            psetNew->insert((ULONG)ul);
    }
    osClosedir(pDir);
    return 0;
}

static std::string RunName(ULONG ulNumber, BOOL fNew) {
    return achConfigPrefix + std::to_string(ulNumber) + (fNew ? achNewSuffix : "");
}

/*
** Starts the record of a configuration run: config.N.new with its values.
*/
static void BeginRun(const std::string &strValues) {
    VyrFd fdState(OpenStateDir(TRUE));
    if (fdState.Get() < 0) {
        RecordFailed("the configuration's files", errno);
        return;
    }
    std::set<ULONG> setDone, setNew;
    int iRc = ListRuns(fdState.Get(), &setDone, &setNew);
    ULONG ulNumber = 1;
    if (!setDone.empty())
        ulNumber = *setDone.rbegin() + 1;
    if (!setNew.empty() && *setNew.rbegin() + 1 > ulNumber)
        ulNumber = *setNew.rbegin() + 1;
    std::string strName = RunName(ulNumber, TRUE);
    if (iRc != 0 || osMkdirat(fdState.Get(), strName.c_str(), 0777) != 0) {
        RecordFailed("the configuration's files", errno);
        return;
    }
    // The run's directory stays open until EndRun or RecordFailed.
    gRun.fdRun = osOpenat(fdState.Get(), strName.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (gRun.fdRun < 0) {
        RecordFailed("the configuration's files", errno);
        return;
    }
    gRun.fOpen = TRUE;
    gRun.ulNumber = ulNumber;
    gRun.strValues = strValues;
    gRun.vFiles.clear();
    gRun.mapIndex.clear();
    if (WriteStateFile(gRun.fdRun, "values", strValues) != 0)
        RecordFailed("the configuration's values", errno);
}

/*
** Keeps the copy of a file that the run is about to change, the first
** time only.
*/
static void KeepBefore(const char *pszPath) {
    if (!gRun.fOpen)
        return;  // before the key is made: a tree's removal comes by here per file
    std::string strKey = Fold(pszPath);
    if (gRun.mapIndex.count(strKey))
        return;
    RecordFile file;
    file.strPath = pszPath;
    file.fAfter = FALSE;
    APIRET ulErr = VyrReadWhole(pszPath, &file.fBefore, &file.strBefore);
    if (ulErr != NO_ERROR) {
        RecordFailed("a file as it was before the configuration", EIO);
        return;
    }
    size_t i = gRun.vFiles.size();
    if (file.fBefore &&
        WriteStateFile(gRun.fdRun, (std::to_string(i) + ".before").c_str(), file.strBefore) != 0) {
        RecordFailed("a file as it was before the configuration", errno);
        return;
    }
    gRun.mapIndex[strKey] = i;
    gRun.vFiles.push_back(file);
}

/*
** Ends the record of the run: the copies from after it, the list, and the
** name that says it is whole.
*/
static void EndRun(int iStatus) {
    if (!gRun.fOpen)
        return;
    std::string strList;
    for (size_t i = 0; i < gRun.vFiles.size(); i++) {
        RecordFile &file = gRun.vFiles[i];
        if (VyrReadWhole(file.strPath.c_str(), &file.fAfter, &file.strAfter) != NO_ERROR) {
            RecordFailed("a file as the configuration left it", EIO);
            return;
        }
        if (file.fAfter && WriteStateFile(gRun.fdRun, (std::to_string(i) + ".after").c_str(),
                                          file.strAfter) != 0) {
            RecordFailed("a file as the configuration left it", errno);
            return;
        }
        strList += std::to_string(i) + " " + HashOf(file.fBefore, file.strBefore) + " " +
                   HashOf(file.fAfter, file.strAfter) + " " + file.strPath + "\n";
    }
    if (WriteStateFile(gRun.fdRun, "files", strList) != 0) {
        RecordFailed("the configuration's files", errno);
        return;
    }
    osFsync(gRun.fdRun);
    osClose(gRun.fdRun);
    gRun.fdRun = -1;
    gRun.fOpen = FALSE;
    VyrFd fdState(OpenStateDir(FALSE));
    int iErr = fdState.Get() < 0 ? errno : 0;
    if (fdState.Get() >= 0) {
        if (osRenameat(fdState.Get(), RunName(gRun.ulNumber, TRUE).c_str(), fdState.Get(),
                       RunName(gRun.ulNumber, FALSE).c_str()) != 0)
            iErr = errno;
        else if (iStatus == 0 && WriteStateFile(fdState.Get(), "configure", gRun.strValues) != 0)
            iErr = errno;
        osFsync(fdState.Get());
    }
    if (iErr != 0)
        RecordFailed("the configuration's files", iErr);
}

/*
** "done.install" and "done.configure" hold the values of that action's
** last run while it is the last and it succeeded: an action that begins
** takes its own away, a removal the install's, and only success puts it
** back. A run cut short or failed leaves none, so no later session takes
** the machine for already as asked.
*/
static void ForgetDone(const char *pszAction) {
    VyrFd fdState(OpenStateDir(FALSE));
    if (fdState.Get() < 0)
        return;
    if (osUnlinkat(fdState.Get(), (std::string("done.") + pszAction).c_str(), 0) != 0 &&
        errno != ENOENT)
        RecordFailed("which actions succeeded", errno);
}

static void KeepDone(const std::string &strValues) {
    VyrFd fdState(OpenStateDir(TRUE));
    if (fdState.Get() < 0 ||
        WriteStateFile(fdState.Get(), ("done." + gstrAction).c_str(), strValues) != 0)
        RecordFailed("which actions succeeded", errno);
}

/*
** Keeps the choices of an install.
*/
static void KeepInstall(const std::string &strValues) {
    VyrFd fdState(OpenStateDir(TRUE));
    if (fdState.Get() < 0 || WriteStateFile(fdState.Get(), "install", strValues) != 0) {
        RecordFailed("the install's choices", errno);
        return;
    }
    // Every install's, one block each, appended with one write as the log.
    time_t t = osTime(nullptr);
    struct tm tm;
    char achHead[96];
    gmtime_r(&t, &tm);
    strftime(achHead, sizeof achHead, "# install %Y-%m-%dT%H:%M:%SZ", &tm);
    std::string strBlock =
        std::string(achHead) + " " + std::to_string((long)osGetpid()) + "\n" + strValues;
    VyrFd fd(osOpenat(fdState.Get(), "installs",
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    int iErr = fd.Get() < 0 ? errno : 0;
    if (fd.Get() >= 0) {
        ssize_t cb = osWrite(fd.Get(), strBlock.data(), strBlock.size());
        if (cb != (ssize_t)strBlock.size())
            iErr = cb < 0 ? errno : ENOSPC;
    }
    if (iErr != 0)
        RecordFailed("the install's choices", iErr);
}

static std::string Counts(const VyrEvent *pEvent) {
    return std::to_string(pEvent->cFiles) + " files, " + std::to_string(pEvent->cDirs) +
           " directories, " + std::to_string(pEvent->cFailed) + " failed";
}

/*
** The log's text of an event, or empty for one it leaves out.
*/
static std::string LogText(const VyrEvent *pEvent) {
    std::string strPath = OneLine(pEvent->pszPath);
    std::string strText = OneLine(pEvent->pszText);
    switch (pEvent->iKind) {
        case EV_DIR_MADE:
            return "made " + strPath;
        case EV_DIR_REMOVED:
            return "removed " + strPath;
        case EV_FILE_CREATED:
            return "created " + strPath;
        case EV_FILE_REPLACED:
            return "replaced " + strPath;
        case EV_FILE_DELETED:
            return "deleted " + strPath;
        case EV_CONFIGSYS_SET:
            return "set " + strPath + " " + strText;
        case EV_PROGRAM:
            return "started " + strPath;
        case EV_FAILURE: {
            std::string str = "failed";
            if (pEvent->pszPath)
                str += " " + strPath;
            str += ": " + strText;
            if (pEvent->ulError && strText.find("(error") == std::string::npos)
                str += " (error " + std::to_string(pEvent->ulError) + ")";
            return str;
        }
        case EV_PACKAGE:
            return "package " + strPath + " into " + strText + ": " + Counts(pEvent);
        case EV_TREE:
            return "tree " + strPath + " removed: " + Counts(pEvent);
        case EV_COPY:
            return "copied " + strPath + " to " + strText + ": " + Counts(pEvent);
        default:
            return std::string();
    }
}

static void OnEvent(const VyrEvent *pEvent, void *) {
    switch (pEvent->iKind) {
        case EV_ACTION: {
            gstrAction = OneLine(pEvent->pszText);
            gsetLogged.clear();
            std::string strValues;
            if (gpfnValues)
                gpfnValues(gstrAction.c_str(), &strValues);
            LogLine("begin");
            gstrDoneValues = strValues;
            if (gstrAction == "install" || gstrAction == "configure")
                ForgetDone(gstrAction.c_str());
            else if (gstrAction == "remove")
                ForgetDone("install");
            if (gstrAction == "configure")
                BeginRun(strValues);
            else if (gstrAction == "install")
                KeepInstall(strValues);
            return;
        }
        case EV_RESULT:
            EndRun(pEvent->iStatus);
            if (pEvent->iStatus == 0 && !gfFailed &&
                (gstrAction == "install" || gstrAction == "configure"))
                KeepDone(gstrDoneValues);
            LogLine("result " + std::to_string(pEvent->iStatus));
            gstrAction.clear();
            return;
        case EV_FILE_CHANGING:
            if (pEvent->pszPath)
                KeepBefore(pEvent->pszPath);
            return;
        default:
            break;
    }
    // Inside a package or tree only failures get lines of their own.
    if (pEvent->fInBulk && pEvent->iKind != EV_FAILURE)
        return;
    std::string strText = LogText(pEvent);
    if (strText.empty())
        return;
    // A file that the plan rewrites once per entry is one line.
    if (pEvent->iKind != EV_FAILURE && pEvent->iKind != EV_CONFIGSYS_SET &&
        !gsetLogged.insert(Fold(strText.c_str())).second)
        return;
    LogLine(strText);
}

/*
** Parses a run's list of files, one "K before after path" line each (K
** the copies' number, before and after a blob id or "-", the path the rest
** of the line). Returns 0, or -1 for a line that is not such a line.
*/
int RecordParseList(const std::string &strList, std::vector<RecordListEntry> *pv) {
    pv->clear();
    size_t i = 0;
    while (i < strList.size()) {
        size_t iEol = strList.find('\n', i);
        if (iEol == std::string::npos)
            iEol = strList.size();
        std::string strLine = strList.substr(i, iEol - i);
        i = iEol + 1;
        size_t a = strLine.find(' ');
        size_t b = a == std::string::npos ? a : strLine.find(' ', a + 1);
        size_t c = b == std::string::npos ? b : strLine.find(' ', b + 1);
        if (c == std::string::npos)
            return -1;
        RecordListEntry e;
        e.strK = strLine.substr(0, a);
        e.fBefore = strLine.compare(a + 1, b - a - 1, "-") != 0;
        e.fAfter = strLine.compare(b + 1, c - b - 1, "-") != 0;
        e.strPath = strLine.substr(c + 1);
        // The copies' names are made of K: digits only, never a path. The
        // path is a Vyr path with its drive, fit to print.
        if (e.strK.empty() || e.strK.size() > 6 ||
            e.strK.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        if (e.strPath.size() < 3 || e.strPath.size() >= CCHMAXPATH ||
            !isalpha((unsigned char)e.strPath[0]) || e.strPath[1] != ':' ||
            (e.strPath[2] != '\\' && e.strPath[2] != '/'))
            return -1;
        for (char ch : e.strPath)
            if ((unsigned char)ch < 0x20 || ch == 0x7f)
                return -1;
        pv->push_back(e);
    }
    return 0;
}

/*
** Reads one recorded run config.N into *pRun. Returns 0, or -1 with errno.
*/
static int ReadRun(int fdState, ULONG ulNumber, RecordRun *pRun) {
    VyrFd fd(osOpenat(fdState, RunName(ulNumber, FALSE).c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    int fdRun = fd.Get();
    if (fdRun < 0)
        return -1;
    pRun->ulNumber = ulNumber;
    pRun->vFiles.clear();
    std::string strList;
    std::vector<RecordListEntry> vList;
    int iRc = ReadStateFile(fdRun, "values", &pRun->strValues);
    if (iRc == 0)
        iRc = ReadStateFile(fdRun, "files", &strList);
    if (iRc == 0 && RecordParseList(strList, &vList) != 0) {
        errno = EINVAL;
        iRc = -1;
    }
    for (size_t k = 0; iRc == 0 && k < vList.size(); k++) {
        const RecordListEntry &e = vList[k];
        RecordFile file;
        file.strPath = e.strPath;
        file.fBefore = e.fBefore;
        file.fAfter = e.fAfter;
        if (file.fBefore)
            iRc = ReadStateFile(fdRun, (e.strK + ".before").c_str(), &file.strBefore);
        if (iRc == 0 && file.fAfter)
            iRc = ReadStateFile(fdRun, (e.strK + ".after").c_str(), &file.strAfter);
        pRun->vFiles.push_back(file);
    }
    return iRc;
}

APIRET VyrRecordRuns(std::vector<RecordRun> *pvRuns) {
    pvRuns->clear();
    VyrFd fd(OpenStateDir(FALSE));
    int fdState = fd.Get();
    if (fdState < 0)
        return errno == ENOENT ? (APIRET)NO_ERROR : VyrErrno(errno);
    std::set<ULONG> setDone, setNew;
    APIRET ulErr = NO_ERROR;
    if (ListRuns(fdState, &setDone, &setNew) != 0)
        ulErr = VyrErrno(errno);
    else if (!setNew.empty())
        ulErr = RECORD_INCOMPLETE;
    for (ULONG ul : setDone) {
        if (ulErr != NO_ERROR)
            break;
        RecordRun run;
        if (ReadRun(fdState, ul, &run) != 0)
            ulErr =
                errno == ENOENT || errno == EINVAL ? (APIRET)RECORD_INCOMPLETE : VyrErrno(errno);
        else
            pvRuns->push_back(run);
    }
    if (ulErr != NO_ERROR)
        pvRuns->clear();
    return ulErr;
}

APIRET VyrRecordValues(const char *pszAction, std::string *pstrValues) {
    pstrValues->clear();
    VyrFd fd(OpenStateDir(FALSE));
    int fdState = fd.Get();
    if (fdState < 0)
        return errno == ENOENT ? (APIRET)NO_ERROR : VyrErrno(errno);
    APIRET ulErr = NO_ERROR;
    if (ReadStateFile(fdState, pszAction, pstrValues) != 0) {
        pstrValues->clear();
        if (errno != ENOENT)
            ulErr = VyrErrno(errno);
    }
    return ulErr;
}

/*
** Removes the run directory pszName of fdState with its files.
*/
static int RemoveRun(int fdState, const char *pszName) {
    VyrFd fd(osOpenat(fdState, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return -1;
    DIR *pDir = osFdopendir(fd.Get());
    if (pDir == nullptr)
        return -1;
    fd.Release();  // the stream's now, closed with it
    std::vector<std::string> vNames;
    struct dirent *pEnt;
    while ((pEnt = osReaddir(pDir)) != nullptr)
        if (strcmp(pEnt->d_name, ".") != 0 && strcmp(pEnt->d_name, "..") != 0)
            vNames.push_back(pEnt->d_name);
    int iRc = 0;
    for (const std::string &str : vNames)
        if (osUnlinkat(dirfd(pDir), str.c_str(), 0) != 0)
            iRc = -1;
    osClosedir(pDir);
    if (iRc == 0 && osUnlinkat(fdState, pszName, AT_REMOVEDIR) != 0)
        iRc = -1;
    return iRc;
}

APIRET VyrRecordForget(void) {
    VyrFd fd(OpenStateDir(FALSE));
    int fdState = fd.Get();
    if (fdState < 0)
        return errno == ENOENT ? (APIRET)NO_ERROR : VyrErrno(errno);
    std::set<ULONG> setDone, setNew;
    APIRET ulErr = NO_ERROR;
    if (ListRuns(fdState, &setDone, &setNew) != 0)
        ulErr = VyrErrno(errno);
    // The newest first: a removal cut short leaves the oldest runs, a
    // record that still starts at the first "before".
    for (auto it = setDone.rbegin(); ulErr == NO_ERROR && it != setDone.rend(); ++it)
        if (RemoveRun(fdState, RunName(*it, FALSE).c_str()) != 0)
            ulErr = VyrErrno(errno);
    if (ulErr == NO_ERROR && osUnlinkat(fdState, "configure", 0) != 0 && errno != ENOENT)
        ulErr = VyrErrno(errno);
    return ulErr;
}

BOOL VyrRecordUnchanged(std::string *pstrValues) {
    std::vector<RecordRun> vRuns;
    if (VyrRecordRuns(&vRuns) != NO_ERROR || vRuns.empty())
        return FALSE;
    const RecordRun &run = vRuns.back();
    for (const RecordFile &file : run.vFiles) {
        BOOL fNow;
        std::string strNow;
        if (VyrReadWhole(file.strPath.c_str(), &fNow, &strNow) != NO_ERROR)
            return FALSE;
        if (fNow != file.fAfter || strNow != file.strAfter)
            return FALSE;
    }
    if (pstrValues != nullptr)
        *pstrValues = run.strValues;
    return TRUE;
}
