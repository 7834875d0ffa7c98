#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/syscall.h"
#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

class TextFileTest : public MachineTest {
protected:
    // D: is a fat drive so that OpeningRules can have a name refused for its length; the other
    // paths are on C:.
    TextFileTest() : MachineTest("C D:fat") {}
    // Reads a whole stream with fread in pieces of cbPiece.
    std::string ReadAll(const char *pszVyr, const char *pszMode, size_t cbPiece = 4096) {
        FILE *pf = VyrFopen(pszVyr, pszMode);
        // A marker instead of a crash: a failed open then shows as a mismatch in the caller's
        // comparison.
        if (!pf)
            return "<no stream>";
        std::string str;
        // Bounds cbPiece: fread is given cbPiece, not the size of this buffer, so a piece over
        // 8192 would overrun it.
        char ach[8192];
        size_t n;
        while ((n = fread(ach, 1, cbPiece, pf)) > 0)
            str.append(ach, n);
        // fread returns 0 at the end and on an error alike; only ferror tells a cut read from a
        // whole one.
        EXPECT_FALSE(ferror(pf));
        fclose(pf);
        return str;
    }
};

TEST_F(TextFileTest, TextModeKeepsLineEndsApart) {
    struct {
        std::string strDisk, strRead;
    } aCases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr\r\n", "lone\rcr\n"},
        {"unix\nline\n", "unix\nline\n"},
        {"\r\r\n", "\r\n"},
        {"ends with cr\r", "ends with cr\r"},
        {"\r\n\r\n\r", "\n\n\r"},
        {"", ""},
        // CR LF pairs and a lone CR across the edge of every read.
        {std::string(4095, 'x') + "\r\n" + std::string(4094, 'y') + "\r\r\nz",
         std::string(4095, 'x') + "\n" + std::string(4094, 'y') + "\r\nz"},
        {std::string(4095, 'x') + "\rq", std::string(4095, 'x') + "\rq"},
        {std::string(4095, 'x') + "\r", std::string(4095, 'x') + "\r"},
        {std::string(65535, 'x') + "\r\nz\r", std::string(65535, 'x') + "\nz\r"},
        {std::string(65535, 'x') + "\rq", std::string(65535, 'x') + "\rq"},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.strDisk.substr(0, 20));
        WriteHostFile(strC + "/t.txt", c.strDisk);
        EXPECT_EQ(ReadAll("C:\\T.TXT", "r"), c.strRead);
        // One byte per fread, so a CR and its LF can never be asked for in the same call.
        EXPECT_EQ(ReadAll("C:\\t.txt", "r", 1), c.strRead);
        EXPECT_EQ(ReadAll("C:\\t.txt", "rb"), c.strDisk);
    }

    FILE *pf = VyrFopen("C:\\out.txt", "w");
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(fputs("one\ntwo\r\nthree\rfour\n", pf), 1);
    EXPECT_EQ(fclose(pf), 0);
    // Writing puts a CR before every LF without regard to one already there: "two\r\n" becomes CR
    // CR LF. Reading drops only the CR next to the LF, so the text comes back unchanged.
    EXPECT_EQ(ReadHostFile(strC + "/out.txt"), "one\r\ntwo\r\r\nthree\rfour\r\n");
    EXPECT_EQ(ReadAll("C:\\out.txt", "r"), "one\ntwo\r\nthree\rfour\n");

    // Long runs and line ends at the edges of the conversion's pieces.
    std::string strLong = std::string(16382, 'a') + "\n" + std::string(40000, 'b') + "\n\n";
    pf = VyrFopen("C:\\long.txt", "w");
    ASSERT_NE(pf, nullptr);
    // The count is in the caller's bytes, 56385 here, although three added CRs make the file 56388
    // bytes long.
    EXPECT_EQ(fwrite(strLong.data(), 1, strLong.size(), pf), strLong.size());
    EXPECT_EQ(fclose(pf), 0);
    EXPECT_EQ(ReadHostFile(strC + "/long.txt"),
              std::string(16382, 'a') + "\r\n" + std::string(40000, 'b') + "\r\n\r\n");

    pf = VyrFopen("C:\\out.bin", "wb");
    ASSERT_NE(pf, nullptr);
    fputs("a\nb", pf);
    EXPECT_EQ(fclose(pf), 0);
    EXPECT_EQ(ReadHostFile(strC + "/out.bin"), "a\nb");

    // fgets sees whole lines.
    WriteHostFile(strC + "/lines", "first\r\nsecond\r\n");
    pf = VyrFopen("C:\\lines", "r");
    ASSERT_NE(pf, nullptr);
    char achLine[64];
    ASSERT_NE(fgets(achLine, sizeof achLine, pf), nullptr);
    EXPECT_STREQ(achLine, "first\n");
    ASSERT_NE(fgets(achLine, sizeof achLine, pf), nullptr);
    EXPECT_STREQ(achLine, "second\n");
    EXPECT_EQ(fgets(achLine, sizeof achLine, pf), nullptr);
    EXPECT_TRUE(feof(pf));
    fclose(pf);
}

TEST_F(TextFileTest, OpeningRules) {
    APIRET ulErr = 0;
    EXPECT_EQ(VyrFopen("C:\\missing", "r", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(VyrFopen("C:\\nodir\\x", "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(VyrFopen("C:\\", "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_ACCESS_DENIED);
    // C:\x does not exist either, so this also pins that a bad mode is reported ahead of a missing
    // file.
    EXPECT_EQ(VyrFopen("C:\\x", "r+", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_INVALID_PARAMETER);
    // Eleven characters without a dot, where a fat name has room for eight.
    EXPECT_EQ(VyrFopen("D:\\toolongname", "w", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_FILENAME_EXCED_RANGE);

    ASSERT_EQ(mkfifo((strC + "/fifo").c_str(), 0644), 0);  // would hang an open
    EXPECT_EQ(VyrFopen("C:\\fifo", "r", &ulErr), nullptr);
    EXPECT_EQ(ulErr, (APIRET)ERROR_ACCESS_DENIED);

    // "w" replaces the content of an existing file under its own name.
    WriteHostFile(strC + "/Dce_Cf.Db", "a much longer old content\r\n");
    FILE *pf = VyrFopen("C:\\dce_cf.db", "w", &ulErr);
    ASSERT_NE(pf, nullptr);
    // ulErr still held the fifo's error, so this proves that a successful open clears it.
    EXPECT_EQ(ulErr, (APIRET)NO_ERROR);
    fputs("new\n", pf);
    EXPECT_EQ(fclose(pf), 0);
    // The old content was longer, so any of it left behind would show after the new line.
    EXPECT_EQ(ReadHostFile(strC + "/Dce_Cf.Db"), "new\r\n");
    EXPECT_FALSE(HostExists(strC + "/dce_cf.db"));

    // "a" appends.
    pf = VyrFopen("C:\\dce_cf.db", "a");
    ASSERT_NE(pf, nullptr);
    fputs("more\n", pf);
    EXPECT_EQ(fclose(pf), 0);
    EXPECT_EQ(ReadHostFile(strC + "/Dce_Cf.Db"), "new\r\nmore\r\n");

    // A new file is made under the name's case.
    pf = VyrFopen("C:\\NewName.Cmd", "w");
    ASSERT_NE(pf, nullptr);
    fclose(pf);
    EXPECT_TRUE(HostExists(strC + "/NewName.Cmd"));
}

// Write faults: each one must show up on the stream and at its close.
ssize_t (*gpfnRealWrite)(int, const void *, size_t);
// Bytes WriteThenFail still lets through. It counts down across calls and streams, so set it anew
// before each use.
size_t gcbAllowed;

ssize_t NoSpaceWrite(int, const void *, size_t) {
    errno = ENOSPC;
    return -1;
}

// Takes part of a write, then fails: with 10 allowed, a write of 36 bytes returns 10, and the call
// for the other 26 gets EIO.
ssize_t WriteThenFail(int fd, const void *pv, size_t cb) {
    if (gcbAllowed == 0) {
        errno = EIO;
        return -1;
    }
    size_t n = cb < gcbAllowed ? cb : gcbAllowed;
    gcbAllowed -= n;
    // Goes to the saved function, since the table's "write" entry is this one while it is
    // installed and would call itself.
    return gpfnRealWrite(fd, pv, n);
}

int FailingClose(int fd) {
    // Really closes the descriptor so that none leaks; errno is set afterwards because close may
    // change it.
    close(fd);
    errno = EIO;
    return -1;
}

int FailingFsync(int) {
    errno = EIO;
    return -1;
}

ssize_t FailingRead(int, void *, size_t) {
    errno = EIO;
    return -1;
}

TEST_F(TextFileTest, WriteErrorsReachTheCaller) {
    gpfnRealWrite = (ssize_t(*)(int, const void *, size_t))VyrGetSyscall("write");

    VyrSetSyscall("write", (VyrSyscallPtr)NoSpaceWrite);
    FILE *pf = VyrFopen("C:\\full", "w");
    ASSERT_NE(pf, nullptr);
    fprintf(pf, "line\n");
    EXPECT_EQ(fflush(pf), EOF);
    EXPECT_TRUE(ferror(pf));
    // The failed fflush must not use the error up: the sync still has to report it, with ENOSPC
    // turned into a full disk.
    EXPECT_EQ(VyrFsync(pf), (APIRET)ERROR_DISK_FULL);
    EXPECT_EQ(fclose(pf), EOF);

    // Short writes are carried on; a failure after them still shows.
    gcbAllowed = 10;
    VyrSetSyscall("write", (VyrSyscallPtr)WriteThenFail);
    pf = VyrFopen("C:\\partial", "w");
    ASSERT_NE(pf, nullptr);
    for (int i = 0; i < 3; i++)
        fprintf(pf, "0123456789\n");
    EXPECT_EQ(fclose(pf), EOF);
    // The stream before used the allowance up; 1000 is ample for the 12 bytes written here.
    gcbAllowed = 1000;
    pf = VyrFopen("C:\\short", "w");
    ASSERT_NE(pf, nullptr);
    fprintf(pf, "0123456789\n");
    EXPECT_EQ(fclose(pf), 0);
    EXPECT_EQ(ReadHostFile(strC + "/short"), "0123456789\r\n");

    VyrResetSyscalls();
    VyrSetSyscall("close", (VyrSyscallPtr)FailingClose);
    pf = VyrFopen("C:\\closed", "w");
    ASSERT_NE(pf, nullptr);
    fputs("x\n", pf);
    EXPECT_EQ(fclose(pf), EOF);

    VyrResetSyscalls();
    VyrSetSyscall("fsync", (VyrSyscallPtr)FailingFsync);
    pf = VyrFopen("C:\\synced", "w");
    ASSERT_NE(pf, nullptr);
    fputs("x\n", pf);
    EXPECT_NE(VyrFsync(pf), (APIRET)NO_ERROR);
    // A failed sync does not spoil the stream: the bytes were written, so the close succeeds.
    EXPECT_EQ(fclose(pf), 0);
    VyrResetSyscalls();
    pf = VyrFopen("C:\\synced", "w");
    fputs("y\n", pf);
    EXPECT_EQ(VyrFsync(pf), (APIRET)NO_ERROR);
    // Read while the stream is still open, so the bytes can only be there because VyrFsync flushed
    // them.
    EXPECT_EQ(ReadHostFile(strC + "/synced"), "y\r\n");
    fclose(pf);

    VyrSetSyscall("read", (VyrSyscallPtr)FailingRead);
    pf = VyrFopen("C:\\synced", "r");
    ASSERT_NE(pf, nullptr);
    char ach[16];
    // The file holds "y\r\n", so a count of 0 comes from the failing read, and ferror must set it
    // apart from an empty file.
    EXPECT_EQ(fread(ach, 1, sizeof ach, pf), 0u);
    EXPECT_TRUE(ferror(pf));
    fclose(pf);
}

}  // namespace
