// Test helpers; see harness.h.
#include "platform/machine_testing.h"
#include "testing/harness.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <iterator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

// Builds throwaway machine directories and host files for tests, snapshots host trees as maps, and
// runs the installer as a child process over pipes. MkTestMachine records its directories in
// gvTempDirs, which an exit handler walks to remove them. RunInstaller and InstallerSession both
// start the program through SpawnInstaller and read its merged output to the end before they reap
// it. The tree snapshots share one walk, AddHostEntries, and differ in the function that turns an
// entry into its value.
static std::vector<std::string> gvTempDirs;

static void RemoveTempDirs(void) {
    for (const std::string &s : gvTempDirs)
        RmHostTree(s);
}

std::string MkTestMachine(const char *pszDrives, const std::string &strConf) {
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvm.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
    // zero.
    std::vector<char> vBuf(strTemplate.begin(), strTemplate.end());
    vBuf.push_back(0);
    if (!mkdtemp(vBuf.data()))
        abort();
    std::string strMachine = vBuf.data();
    // Tested before the push, so the handler is registered once, with the first directory.
    if (gvTempDirs.empty())
        atexit(RemoveTempDirs);
    gvTempDirs.push_back(strMachine);

    std::string strConfText = "adapter = none\nlan0 = none\n";
    std::istringstream in(pszDrives);
    std::string strDrive;
    while (in >> strDrive) {
        mkdir((strMachine + "/" + strDrive.substr(0, 1)).c_str(), 0755);
        // "C D:fat" makes the directories C and D and adds the line "fs.D = fat"; a bare letter
        // adds no line.
        if (strDrive.size() > 2 && strDrive.substr(1) == ":fat")
            strConfText += "fs." + strDrive.substr(0, 1) + " = fat\n";
    }
    WriteHostFile(strMachine + "/machine.conf", strConfText + strConf);
    return strMachine;
}

void UseTestMachine(const std::string &strMachine) {
    setenv("VYR_MACHINE", strMachine.c_str(), 1);
    VyrMachineReset();
}

void WriteHostFile(const std::string &strPath, const std::string &strData) {
    // Makes each parent in turn: "/a/b/f" gives "/a", then "/a/b". Starting at 1 skips the leading
    // slash, and a directory that already exists just makes mkdir fail, which is ignored.
    for (size_t i = 1; i < strPath.size(); i++)
        if (strPath[i] == '/')
            mkdir(strPath.substr(0, i).c_str(), 0755);
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strData;
}

std::string ReadHostFile(const std::string &strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string, just as an empty file does; HostExists
    // tells the two apart.
    ss << in.rdbuf();
    return ss.str();
}

bool HostExists(const std::string &strPath) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link counts as existing.
    return lstat(strPath.c_str(), &st) == 0;
}

void RmHostTree(const std::string &strPath) {
    if (strPath.empty() || strPath == "/")
        return;
    // The path reaches the shell as $1, not as part of the command text, so blanks and quotes in
    // it are not parsed.
    pid_t pid = fork();
    if (pid == 0) {
        // Read-only directories of a test tree must not stop the clean-up.
        execlp("sh", "sh", "-c", "chmod -R u+rwx \"$1\" 2>/dev/null; rm -rf \"$1\"", "sh",
               strPath.c_str(), (char *)nullptr);
        // Not exit: the child inherits the exit handlers, and running RemoveTempDirs here would
        // delete the directories the parent still uses.
        _exit(127);
    }
    int iStatus;
    waitpid(pid, &iStatus, 0);
}

/*
** Adds every entry below strDir to *pmap, keyed by its path from there
** (after strRel), with the value fnValue gives it; links are not followed.
*/
static void AddHostEntries(const std::string &strDir, const std::string &strRel,
                           std::string (*fnValue)(const std::string &, const struct stat &),
                           std::map<std::string, std::string> *pmap) {
    DIR *pDir = opendir(strDir.c_str());
    // A directory that cannot be opened adds nothing below it; its own entry was already added by
    // the caller's loop.
    if (!pDir)
        return;
    while (struct dirent *pEntry = readdir(pDir)) {
        std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..")
            continue;
        std::string strPath = strDir + "/" + strName, strKey = strRel + strName;
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0)
            continue;
        (*pmap)[strKey] = fnValue(strPath, st);
        // The mode comes from lstat, so a link to a directory is recorded but not entered. For a
        // directory C the recursion passes "C/", which gives its file A the key "C/A".
        if (S_ISDIR(st.st_mode))
            AddHostEntries(strPath, strKey + "/", fnValue, pmap);
    }
    closedir(pDir);
}

// "dir", or a file's mode and (for a regular file) its data.
static std::string EntryFile(const std::string &strPath, const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        return "dir";
    char achMode[16];
    snprintf(achMode, sizeof achMode, "%o ", (unsigned)(st.st_mode & 07777));
    // A regular file of mode 0644 holding "hi" becomes "644 hi". Other types give their mode
    // alone, since opening a FIFO, for one, could block.
    return achMode + (S_ISREG(st.st_mode) ? ReadHostFile(strPath) : "");
}

std::map<std::string, std::string> HostTreeFiles(const std::string &strDir) {
    std::map<std::string, std::string> map;
    AddHostEntries(strDir, "", EntryFile, &map);
    return map;
}

/*
** Every entry's inode as stat and the extended attributes show it, but for
** the access time, and a file's data.
*/
static std::string EntryStat(const std::string &strPath, const struct stat &st) {
    char ach[256];
    // The inode number and change time also show a file that was replaced by an identical one or
    // had its modification time set back.
    snprintf(ach, sizeof ach, "%o %u:%u %lld %lu ino=%llu m=%lld.%09ld c=%lld.%09ld",
             (unsigned)st.st_mode, (unsigned)st.st_uid, (unsigned)st.st_gid, (long long)st.st_size,
             (unsigned long)st.st_nlink, (unsigned long long)st.st_ino,
             (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec,
             st.st_ctim.tv_nsec);
    std::string str = ach;
    char achNames[4096];
    ssize_t cbNames = llistxattr(strPath.c_str(), achNames, sizeof achNames);
    // The list is a run of zero-terminated names, so each step is the name's length plus one:
    // "user.a" and "user.b" start at 0 and 7. A failed listing gives -1 and skips the loop.
    for (ssize_t i = 0; cbNames > 0 && i < cbNames; i += (ssize_t)strlen(achNames + i) + 1) {
        char achValue[4096];
        ssize_t cbValue = lgetxattr(strPath.c_str(), achNames + i, achValue, sizeof achValue);
        str += std::string(" ") + (achNames + i) + "=" +
               (cbValue > 0 ? std::string(achValue, (size_t)cbValue) : "");
    }
    if (S_ISREG(st.st_mode))
        str += " " + ReadHostFile(strPath);
    return str;
}

std::map<std::string, std::string> HostTreeStats(const std::string &strDir) {
    std::map<std::string, std::string> map;
    struct stat st;
    // The walk covers what lies below strDir, so the directory itself is added here. The key
    // cannot clash, because the walk skips ".".
    if (lstat(strDir.c_str(), &st) == 0)
        map["."] = EntryStat(strDir, st);
    AddHostEntries(strDir, "", EntryStat, &map);
    return map;
}

std::map<std::string, std::string> MachineTreeFiles(const std::string &strMachine) {
    std::map<std::string, std::string> map = HostTreeFiles(strMachine);
    for (auto it = map.begin(); it != map.end();) {
        // rfind with position 0 is a prefix test: "kelvane-install.d/x" matches, while
        // "kelvane-install.dat" stays in the map.
        bool fRecord = it->first == "kelvane-install.log" || it->first == "kelvane-install.d" ||
                       it->first.rfind("kelvane-install.d/", 0) == 0;
        // erase returns the next entry; stepping on from an erased iterator would be invalid.
        it = fRecord ? map.erase(it) : std::next(it);
    }
    return map;
}

std::vector<std::string> HostNames(const std::string &strDir) {
    std::vector<std::string> v;
    DIR *pDir = opendir(strDir.c_str());
    if (!pDir)
        return v;
    while (struct dirent *pde = readdir(pDir)) {
        if (strcmp(pde->d_name, ".") != 0 && strcmp(pde->d_name, "..") != 0)
            v.push_back(pde->d_name);
    }
    closedir(pDir);
    // readdir gives names in no set order, so they are sorted to compare equal between runs.
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> SplitLines(const std::string &strText) {
    std::vector<std::string> v;
    std::istringstream in(strText);
    std::string s;
    // "a\n\nb" gives "a", "" and "b"; a final line end adds no empty line, and an empty text gives
    // no lines.
    while (std::getline(in, s))
        v.push_back(s);
    return v;
}

// Two pipes link parent and child: over the first the child reports 'y' or 'n' once its attempt is
// over, and on the second it blocks until the parent closes its end. The lock lives as long as the
// child's descriptor, so it goes when the child exits.
pid_t LockHostFile(const std::string &strPath, int *pfdRelease) {
    int aiReady[2], aiRelease[2];
    if (pipe(aiReady) != 0)
        return -1;
    if (pipe(aiRelease) != 0) {
        close(aiReady[0]);
        close(aiReady[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(aiReady[0]);
        // If the child kept its copy of this write end, its read below would not end when the
        // parent closes the other.
        close(aiRelease[1]);
        int fd = open(strPath.c_str(), O_RDONLY);
        // Without LOCK_NB this waits for a lock held elsewhere, and the parent waits with it in
        // its read.
        char ch = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        if (write(aiReady[1], &ch, 1) != 1)
            _exit(1);
        if (read(aiRelease[0], &ch, 1) < 0)
            _exit(1);
        _exit(0);
    }
    // With the parent's copy closed, a child that dies before it reports makes the read return 0
    // instead of blocking.
    close(aiReady[1]);
    close(aiRelease[0]);
    char ch = 'n';
    if (pid < 0 || read(aiReady[0], &ch, 1) != 1 || ch != 'y') {
        close(aiReady[0]);
        // A child that reported 'n' is still waiting to be released, so it is let go and reaped
        // here; after a failed fork this just closes the pipe.
        UnlockHostFile(pid, aiRelease[1]);
        return -1;
    }
    close(aiReady[0]);
    *pfdRelease = aiRelease[1];
    return pid;
}

void UnlockHostFile(pid_t pid, int fdRelease) {
    // The close must come before the wait, as it is what ends the child.
    close(fdRelease);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

int MkHostPackage(const std::string &strPath, const std::vector<PackageFile> &vFiles) {
    struct archive *pArchive = archive_write_new();
    int iRC = archive_write_set_format_pax_restricted(pArchive) == ARCHIVE_OK &&
                      archive_write_open_filename(pArchive, strPath.c_str()) == ARCHIVE_OK
                  ? 0
                  : 1;
    for (size_t i = 0; iRC == 0 && i < vFiles.size(); i++) {
        const PackageFile &f = vFiles[i];
        struct archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, f.strName.c_str());
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, f.iMode);
        // The tar header carries the size and is written before the data, so it has to be set
        // first.
        archive_entry_set_size(pEntry, (la_int64_t)f.strData.size());
        if (archive_write_header(pArchive, pEntry) != ARCHIVE_OK ||
            archive_write_data(pArchive, f.strData.data(), f.strData.size()) !=
                (la_ssize_t)f.strData.size())
            iRC = 1;
        archive_entry_free(pEntry);
    }
    // Closing writes the end of the archive, so a write error can still show up here, after all
    // files went in.
    if (archive_write_close(pArchive) != ARCHIVE_OK)
        iRC = 1;
    archive_write_free(pArchive);
    return iRC;
}

/*
** Starts the installer (argv vArgv, vArgv[0] its name) on the machine with
** the environment vEnv over a bare one, standard input from a pipe and
** output and error into another, in pszCwd when given. Returns its pid;
** *pfdIn and *pfdOut are our ends of the two pipes.
*/
static pid_t SpawnInstaller(const std::string &strMachine, const std::vector<std::string> &vEnv,
                            const char *pszCwd, std::vector<char *> &vArgv, int *pfdIn,
                            int *pfdOut) {
    int aiIn[2], aiOut[2];
    if (pipe(aiIn) != 0 || pipe(aiOut) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(aiIn[0], 0);
        dup2(aiOut[1], 1);
        dup2(aiOut[1], 2);
        // The originals must go after dup2: an installer that held the write end of its own input
        // would never see that input end.
        close(aiIn[0]);
        close(aiIn[1]);
        close(aiOut[0]);
        close(aiOut[1]);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("VYR_MACHINE", strMachine.c_str(), 1);
        // Applied after the defaults, so an entry can replace or remove PATH and VYR_MACHINE. The
        // split is at the first '=': "A=b=c" sets A to "b=c".
        for (const std::string &s : vEnv) {
            size_t eq = s.find('=');
            if (eq == std::string::npos)
                unsetenv(s.c_str());
            else
                setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
        if (pszCwd && chdir(pszCwd) != 0)
            _exit(126);
        // The program run is the installer's own path whatever vArgv[0] says, so a test can pass a
        // different program name.
        execv(InstallerPath(), vArgv.data());
        _exit(127);
    }
    close(aiIn[0]);
    // Unless our copy is closed, reading the output would never reach its end.
    close(aiOut[1]);
    *pfdIn = aiIn[1];
    *pfdOut = aiOut[0];
    return pid;
}

InstallerRun RunInstaller(const std::string &strMachine, const std::string &strKeys,
                          const std::vector<std::string> &vEnv, const char *pszArgv0,
                          const char *pszCwd, const std::vector<std::string> &vArgs) {
    InstallerRun run = {-1, ""};
    std::vector<char *> vArgv;
    // execv wants non-const pointers; they point into the caller's strings, which outlive the
    // fork.
    vArgv.push_back(const_cast<char *>(pszArgv0 ? pszArgv0 : InstallerPath()));
    for (const std::string &s : vArgs)
        vArgv.push_back(const_cast<char *>(s.c_str()));
    vArgv.push_back(nullptr);
    int fdIn, fdOut;
    pid_t pid = SpawnInstaller(strMachine, vEnv, pszCwd, vArgv, &fdIn, &fdOut);
    // Keys go in from a child so that a large script cannot block us.
    pid_t pidWriter = fork();
    if (pidWriter == 0) {
        close(fdOut);
        size_t off = 0;
        while (off < strKeys.size()) {
            ssize_t n = write(fdIn, strKeys.data() + off, strKeys.size() - off);
            // If the installer quits before taking all keys, the broken pipe stops this child, by
            // signal or by a failed write, and not the test.
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        _exit(0);
    }
    // The installer sees the end of its input once the writer exits too, so our copy must not stay
    // open.
    close(fdIn);
    char ach[65536];
    ssize_t n;
    // Read to the end before waiting: an installer blocked on a full pipe would never exit.
    while ((n = read(fdOut, ach, sizeof ach)) > 0)
        run.strOut.append(ach, (size_t)n);
    close(fdOut);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    waitpid(pidWriter, nullptr, 0);
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    run.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    return run;
}

const char *InstallerPath(void) {
    return KV_INSTALLER;
}

const char *SourceDir(void) {
    return KV_SOURCE_DIR;
}

// Appends what fd gives until pstrStop (when not null) is in *pstrOut, or
// the input ends; TRUE when it stopped at the text.
static bool ReadInto(int fd, const std::string *pstrStop, std::string *pstrOut) {
    char ach[4096];
    // The whole text is searched each time, so a stop text split over two reads is found, and one
    // already in *pstrOut returns without reading.
    while (!pstrStop || pstrOut->find(*pstrStop) == std::string::npos) {
        ssize_t n = read(fd, ach, sizeof ach);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pstrOut->append(ach, (size_t)n);
    }
    return true;
}

bool ReadUntil(int fd, const std::string &strText, std::string *pstrOut) {
    return ReadInto(fd, &strText, pstrOut);
}

void ReadRest(int fd, std::string *pstrOut) {
    ReadInto(fd, nullptr, pstrOut);
}

std::string MkSampleMachine(void) {
    // The machine and the kit both go below this directory, so its removal at exit takes them
    // along.
    std::string strRoot = MkTestMachine("");
    std::string strMachine = strRoot + "/machine";
    std::string strScript = std::string(SourceDir()) + "/sample/mkmachine.sh";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        // Only standard output is silenced; the script's error messages still reach the test's
        // own.
        dup2(fd, 1);
        execl("/bin/bash", "bash", strScript.c_str(), strMachine.c_str(), InstallerPath(),
              (strRoot + "/kit").c_str(), (char *)nullptr);
        _exit(127);
    }
    // The start value -1 does not count as a normal exit, so a failed wait also returns "".
    int iStatus = -1;
    waitpid(pid, &iStatus, 0);
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? strMachine : "";
}

InstallerSession::InstallerSession(const std::string &strMachine,
                                   const std::vector<std::string> &vEnv, const char *pszArgv0) {
    std::vector<char *> vArgv = {const_cast<char *>(pszArgv0 ? pszArgv0 : InstallerPath()),
                                 nullptr};
    pid_ = SpawnInstaller(strMachine, vEnv, nullptr, vArgv, &fdIn_, &fdOut_);
}

InstallerSession::~InstallerSession() {
    End();
}

void InstallerSession::Send(const std::string &strKeys) {
    size_t off = 0;
    // After End the descriptor is -1 and sending does nothing.
    while (fdIn_ >= 0 && off < strKeys.size()) {
        ssize_t n = write(fdIn_, strKeys.data() + off, strKeys.size() - off);
        if (n <= 0)
            return;
        off += (size_t)n;
    }
}

bool InstallerSession::WaitFor(const std::string &strText, int cTimes) {
    for (;;) {
        // Counts from the start of all output, without overlaps, so earlier matches count too: to
        // wait for a prompt's second showing, pass 2 even if the first was already awaited.
        int c = 0;
        for (size_t off = strOut.find(strText); off != std::string::npos;
             off = strOut.find(strText, off + strText.size()))
            c++;
        if (c >= cTimes)
            return true;
        char ach[65536];
        ssize_t n = fdOut_ >= 0 ? read(fdOut_, ach, sizeof ach) : 0;
        if (n <= 0)
            return false;
        strOut.append(ach, (size_t)n);
    }
}

void InstallerSession::Kill(int iSignal) {
    // The guard matters after End, when pid_ is -1: kill would then signal every process it may. A
    // killed run still has to be reaped by End.
    if (pid_ > 0)
        kill(pid_, iSignal);
}

int InstallerSession::End(void) {
    // Makes a second call harmless, such as the destructor's after a test has called End itself.
    if (pid_ <= 0)
        return -1;
    if (fdIn_ >= 0)
        close(fdIn_);
    fdIn_ = -1;
    std::string strRest;
    // The input is closed first so that the installer can finish, then the output is drained so
    // that it cannot block on a full pipe, and only then is it waited for.
    ReadRest(fdOut_, &strRest);
    strOut += strRest;
    close(fdOut_);
    fdOut_ = -1;
    int iStatus = 0;
    waitpid(pid_, &iStatus, 0);
    pid_ = -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

std::string GzipBytes(const std::string &strData, const std::string &strName) {
    // The fixed ten-byte gzip header, with a flag of 8 when a zero-terminated name follows. The
    // lengths are given because a C string would end at the zero byte, and the zero time keeps
    // equal input giving equal bytes.
    std::string strOut = std::string("\x1f\x8b\x08", 3) + (strName.empty() ? '\0' : '\x08') +
                         std::string(4, '\0') + std::string("\x00\x03", 2);
    if (!strName.empty())
        strOut += strName + std::string(1, '\0');
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits make zlib write raw deflate data, without a wrapper of its own, since
    // the gzip header and trailer are added by hand.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    std::vector<unsigned char> vIn(strData.begin(), strData.end());
    std::vector<unsigned char> vOut(1 << 20);
    z.next_in = vIn.data();
    z.avail_in = (uInt)vIn.size();
    int iRc;
    do {
        z.next_out = vOut.data();
        z.avail_out = (uInt)vOut.size();
        // Z_OK means the 1 MiB buffer filled up and more is to come: 2.5 MiB of compressed data
        // takes three rounds, the last returning Z_STREAM_END.
        iRc = deflate(&z, Z_FINISH);
        strOut.append((const char *)vOut.data(), vOut.size() - z.avail_out);
    } while (iRc == Z_OK);
    deflateEnd(&z);
    if (iRc != Z_STREAM_END)
        return "";
    uLong ulCrc = crc32(0, vIn.data(), (uInt)vIn.size());
    // The trailer is the checksum and then the uncompressed length, four bytes each, lowest first:
    // a length of 258 is written as 02 01 00 00.
    for (uLong ul : {ulCrc, (uLong)vIn.size()})
        for (int i = 0; i < 4; i++)
            strOut += (char)((ul >> (8 * i)) & 0xff);
    return strOut;
}
