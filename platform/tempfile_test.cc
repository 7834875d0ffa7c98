#include "platform/tempfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/syscall.h"
#include "testing/capture.h"
#include "testing/faults.h"
#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

const char kTarget[] = "C:\\dir\\target.txt";
const char kSource[] = "C:\\source.txt";
const char kOld[] = "old content\r\n";
const VyrWriter kWriter = {"not created\n", "not written\n", 7};

// A body of several host writes' worth of lines.
int PutLines(FILE *pFile, const void *) {
    for (int i = 0; i < 3000; i++)
        if (fprintf(pFile, "line %d\n", i) < 0)
            return BODY_FAILED;
    return BODY_WRITTEN;
}

std::string Lines(void) {
    std::string str;
    for (int i = 0; i < 3000; i++)
        str += "line " + std::to_string(i) + "\r\n";
    return str;
}

class TempFileTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        strDir = strMachine + "/C/dir";
        strFile = strDir + "/target.txt";
    }
    void TearDown() override {
        MachineTest::TearDown();
        gpfnAtCall = nullptr;
    }
    mode_t ModeOf(const std::string &strHost) {
        struct stat st;
        return lstat(strHost.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The old target: its bytes, host permission bits and attributes.
    void MkOldTarget(void) {
        RmHostTree(strFile);
        WriteHostFile(strFile, kOld);
        chmod(strFile.c_str(), 0640);
        ASSERT_EQ(SetAttr(kTarget, FILE_HIDDEN | FILE_ARCHIVED), NO_ERROR);
        WriteHostFile(strDir + "/other", "other");
        // No directory kept from the run before: each run makes the same
        // calls, its proofs' included.
        VyrForgetParent();
    }
    std::string strDir, strFile;
};

// The two ways to replace a file: a writer, and a copy of a source.
struct Replacer {
    const char *pszName;
    int (*pfnRun)(void);
    std::string (*pfnNew)(void);
    std::vector<const char *> vCalls;  // the entries its steps go through
};

int RunWriter(void) {
    return VyrWriteFile(kTarget, &kWriter, PutLines, nullptr);
}
int RunCopy(void) {
    return (int)DosCopy(kSource, kTarget, DCPY_EXISTING);
}
std::string CopyNew(void) {
    return "copied\r\n";
}

const Replacer kaReplacers[] = {
    {"writer",
     RunWriter,
     Lines,
     {"openat", "write", "fchmod", "fsetxattr", "fsync", "close", "renameat"}},
    {"copy",
     RunCopy,
     CopyNew,
     {"read", "openat", "write", "fchmod", "fsetxattr", "futimens", "fsync", "close", "renameat"}},
};

bool gfIdleCall;  // the call that failed was one whose failure cannot matter

// A close that fails as the others do, and tells whether the descriptor
// was one whose close cannot matter: a directory's or a source's.
int FaultingClose(int fd) {
    int fl = fcntl(fd, F_GETFL);
    struct stat st;
    bool fIdle =
        fl >= 0 && ((fl & O_ACCMODE) == O_RDONLY || (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)));
    if (FaultHere()) {
        gfIdleCall = fIdle;
        ((int (*)(int))aSyscall[OS_close].pDefault)(fd);
        errno = EIO;
        return -1;
    }
    return ((int (*)(int))aSyscall[OS_close].pDefault)(fd);
}

// A read that fails as the others do, and tells whether it was one of the
// proof's queue, whose failure the lookup then makes good.
ssize_t FaultingRead(int fd, void *pv, size_t cb) {
    char achProc[64], achLink[64] = {0};
    snprintf(achProc, sizeof achProc, "/proc/self/fd/%d", fd);
    bool fIdle = readlink(achProc, achLink, sizeof achLink - 1) > 0 &&
                 strcmp(achLink, "anon_inode:inotify") == 0;
    if (FaultHere()) {
        gfIdleCall = fIdle;
        return -1;
    }
    return ((ssize_t(*)(int, void *, size_t))aSyscall[OS_read].pDefault)(fd, pv, cb);
}

// A fault at every call of every step: the target is byte for byte as it
// was, with its permission bits and attributes, nothing is left beside it,
// and the failure is reported. The one exception is the sync of the
// directory, after the rename: the new file is then in place, whole.
TEST_F(TempFileTest, FaultAtEveryStep) {
    WriteHostFile(strMachine + "/C/source.txt", CopyNew());
    ASSERT_EQ(DosCopy(kSource, kSource, DCPY_EXISTING), NO_ERROR);  // itself: nothing done
    chmod((strMachine + "/C/source.txt").c_str(), 0640);
    ASSERT_EQ(SetAttr(kSource, FILE_HIDDEN | FILE_ARCHIVED), NO_ERROR);
    for (const Replacer &r : kaReplacers) {
        for (const char *pszCall : r.vCalls) {
            MkOldTarget();
            SetFaults(pszCall, 0);
            CapturedOutput capture;
            ASSERT_EQ(r.pfnRun(), 0) << r.pszName;
            capture.Text();
            VyrResetSyscalls();
            int cCalls = giFaultCalls;
            ASSERT_GT(cCalls, 0) << r.pszName << " " << pszCall;
            EXPECT_EQ(ReadHostFile(strFile), r.pfnNew());
            EXPECT_EQ(ModeOf(strFile), 0640u);
            EXPECT_EQ(AttrOf(kTarget), (ULONG)(FILE_HIDDEN | FILE_ARCHIVED));

            for (int iAt = 1; iAt <= cCalls; iAt++) {
                SCOPED_TRACE(std::string(r.pszName) + " " + pszCall + " #" + std::to_string(iAt));
                MkOldTarget();
                SetFaults(pszCall, iAt);
                gfIdleCall = false;
                if (strcmp(pszCall, "close") == 0)
                    VyrSetSyscall("close", (VyrSyscallPtr)FaultingClose);
                if (strcmp(pszCall, "read") == 0)
                    VyrSetSyscall("read", (VyrSyscallPtr)FaultingRead);
                CapturedOutput out;
                int iRC = r.pfnRun();
                std::string strOut = out.Text();
                VyrResetSyscalls();
                BOOL fDirSync = strcmp(pszCall, "fsync") == 0 && iAt == cCalls;
                if (gfIdleCall) {
                    EXPECT_EQ(iRC, 0);
                    EXPECT_EQ(ReadHostFile(strFile), r.pfnNew());
                    continue;
                }
                EXPECT_EQ(ReadHostFile(strFile), fDirSync ? r.pfnNew() : kOld);
                EXPECT_EQ(ModeOf(strFile), 0640u);
                EXPECT_EQ(AttrOf(kTarget), (ULONG)(FILE_HIDDEN | FILE_ARCHIVED));
                EXPECT_EQ(HostNames(strDir), (std::vector<std::string>{"other", "target.txt"}));
                if (r.pfnRun == RunWriter) {
                    EXPECT_EQ(iRC, 7);
                    EXPECT_EQ(strOut,
                              strcmp(pszCall, "openat") == 0 ? "not created\n" : "not written\n");
                } else {
                    EXPECT_NE(iRC, 0);
                    EXPECT_EQ(strOut, "");
                }
            }
        }
    }
}

// A package member's copy (XCOPY) is put in place whole, without a sync;
// a failed write still leaves the target as it was.
TEST_F(TempFileTest, MemberCopiesAreNotSynced) {
    WriteHostFile(strMachine + "/C/source.txt", CopyNew());
    MkOldTarget();
    SetFaults("fsync", 0);
    EXPECT_EQ(DosCopy(kSource, kTarget, DCPY_EXISTING | DCPY_NOSYNC), NO_ERROR);
    VyrResetSyscalls();
    EXPECT_EQ(giFaultCalls, 0);
    EXPECT_EQ(ReadHostFile(strFile), CopyNew());
    MkOldTarget();
    SetFaults("write", 1);
    EXPECT_EQ(DosCopy(kSource, kTarget, DCPY_EXISTING | DCPY_NOSYNC), ERROR_WRITE_FAULT);
    VyrResetSyscalls();
    EXPECT_EQ(ReadHostFile(strFile), kOld);
    EXPECT_EQ(HostNames(strDir), (std::vector<std::string>{"other", "target.txt"}));
}

static int giWriteOuts;
static int FailingWriteOut(int, off64_t, off64_t, unsigned) {
    ++giWriteOuts;
    errno = EIO;
    return -1;
}

// A large file that is synced has its write-out started as it is written;
// the start is only a hint, whose failure fails nothing. A member's copy,
// never synced, never starts it.
TEST_F(TempFileTest, WriteOutStartsAsALargeFileIsWritten) {
    std::string strBig;
    for (int i = 0; strBig.size() < (17u << 20); i++)
        strBig += "line " + std::to_string(i) + "\r\n";
    WriteHostFile(strMachine + "/C/source.txt", strBig);
    for (ULONG ulOption : {(ULONG)DCPY_EXISTING, (ULONG)(DCPY_EXISTING | DCPY_NOSYNC)}) {
        SCOPED_TRACE(ulOption);
        MkOldTarget();
        giWriteOuts = 0;
        VyrSetSyscall("sync_file_range", (VyrSyscallPtr)FailingWriteOut);
        EXPECT_EQ(DosCopy(kSource, kTarget, ulOption), NO_ERROR);
        VyrResetSyscalls();
        EXPECT_TRUE(ReadHostFile(strFile) == strBig);
        EXPECT_EQ(giWriteOuts > 0, (ulOption & DCPY_NOSYNC) == 0);
    }
}

// What may stand where the target goes, and what the new file is given.
TEST_F(TempFileTest, TargetsThatAreRefusedOrNew) {
    WriteHostFile(strDir + "/sub/keep", "keep");
    CapturedOutput capture;
    EXPECT_EQ(VyrWriteFile("C:\\dir\\sub", &kWriter, PutLines, nullptr), 7);
    EXPECT_EQ(capture.Text(), "not created\n");
    EXPECT_EQ(HostNames(strDir + "/sub"), std::vector<std::string>{"keep"});

    MkOldTarget();
    ASSERT_EQ(SetAttr(kTarget, FILE_READONLY), NO_ERROR);
    APIRET ulErr = 0;
    EXPECT_EQ(VyrTempOpen(kTarget, "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(strFile), kOld);
    EXPECT_EQ(VyrTempOpen("C:\\nodir\\x", "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_PATH_NOT_FOUND);

    // A new file: made in the name's case, with the usual mode; a link is
    // replaced, never followed.
    ASSERT_EQ(VyrWriteFile("C:\\dir\\New.Txt", &kWriter, PutLines, nullptr), 0);
    EXPECT_EQ(ReadHostFile(strDir + "/New.Txt"), Lines());
    WriteHostFile(strMachine + "/outside", "outside");
    ASSERT_EQ(symlink((strMachine + "/outside").c_str(), (strDir + "/link").c_str()), 0);
    ASSERT_EQ(VyrWriteFile("C:\\dir\\LINK", &kWriter, PutLines, nullptr), 0);
    EXPECT_EQ(ReadHostFile(strMachine + "/outside"), "outside");
    EXPECT_EQ(ReadHostFile(strDir + "/link"), Lines());

    // A body that fails leaves the target alone, with or without a message.
    MkOldTarget();
    for (int iBody : {(int)BODY_FAILED, (int)BODY_FAILED_QUIETLY}) {
        CapturedOutput out;
        EXPECT_EQ(VyrWriteFile(
                      kTarget, &kWriter,
                      [](FILE *pFile, const void *pv) {
                          fprintf(pFile, "partial\n");
                          return *(const int *)pv;
                      },
                      &iBody),
                  7);
        EXPECT_EQ(out.Text(), iBody == BODY_FAILED ? "not written\n" : "");
        EXPECT_EQ(ReadHostFile(strFile), kOld);
        EXPECT_EQ(HostNames(strDir).size(), 5u);  // New.Txt, link, other, sub, target.txt
    }
}

// Entries of the temporary names beside the target: an existing name is
// never opened; the write goes on under another, and the entry stays.
int giStaleKind;
int giStaleLeft;
std::vector<std::string> gvStale;
int PlantStaleOpenat(int fdDir, const char *pszName, int fl, mode_t mode) {
    typedef int (*OpenatFn)(int, const char *, int, mode_t);
    OpenatFn xOpenat = (OpenatFn)aSyscall[OS_openat].pDefault;
    if ((fl & O_EXCL) && giStaleLeft > 0) {
        giStaleLeft--;
        gvStale.push_back(pszName);
        if (giStaleKind == 2) {
            mkdirat(fdDir, pszName, 0755);
        } else {
            int fd = xOpenat(fdDir, pszName, O_WRONLY | O_CREAT, giStaleKind == 1 ? 0444 : 0644);
            if (write(fd, "stale", 5) != 5)
                abort();
            close(fd);
        }
    }
    return xOpenat(fdDir, pszName, fl, mode);
}

TEST_F(TempFileTest, StaleNamesNeverStopAWrite) {
    for (int iKind = 0; iKind < 3; iKind++) {
        SCOPED_TRACE(iKind);
        RmHostTree(strDir);
        MkOldTarget();
        giStaleKind = iKind;
        giStaleLeft = 3;
        gvStale.clear();
        VyrSetSyscall("openat", (VyrSyscallPtr)PlantStaleOpenat);
        EXPECT_EQ(VyrWriteFile(kTarget, &kWriter, PutLines, nullptr), 0);
        VyrResetSyscalls();
        EXPECT_EQ(ReadHostFile(strFile), Lines());
        ASSERT_EQ(gvStale.size(), 3u);
        for (const std::string &strName : gvStale) {
            std::string strStale = strDir + "/" + strName;
            EXPECT_EQ(strName.size(), 12u);
            EXPECT_EQ(VyrCheckNewName(strName.c_str(), TRUE), NO_ERROR);
            if (iKind == 2) {
                EXPECT_EQ(HostNames(strStale), std::vector<std::string>{});
            } else {
                EXPECT_EQ(ReadHostFile(strStale), "stale");
                EXPECT_EQ(ModeOf(strStale), iKind == 1 ? 0444u : 0644u);
            }
        }
        EXPECT_EQ(HostNames(strDir).size(), 5u);
    }
}

}  // namespace
