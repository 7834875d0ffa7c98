/*
 * Checks the directory search calls, DosFindFirst, DosFindNext and DosFindClose, against files
 * laid out on the host below strC and then looked up by their C: paths. Tests that care only about
 * which entries come back go through Find, which runs one whole search and folds it into a map,
 * errors included. Tests about handles, buffer sizes or packed results make the calls themselves.
 * In both, the handle starts as HDIR_CREATE to ask for a new search, and the count is set again
 * before a further search step because the call writes to it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "platform/os.h"
#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

class FindTest : public MachineTest {
protected:
    // Every entry of a search, name -> attributes; "error N" when it fails.
    std::map<std::string, ULONG> Find(const char *pszSpec, ULONG flAttr, ULONG cbBuf = 286) {
        std::map<std::string, ULONG> m;
        HDIR hDir = HDIR_CREATE;
        FILEFINDBUF3 ffb;
        ULONG c = 1;
        APIRET ulErr = DosFindFirst(pszSpec, &hDir, flAttr, &ffb, cbBuf, &c, FIL_STANDARD);
        // A failed start leaves no search to close. The code becomes the only key, such as "error
        // 18", so callers can compare failures as if they were names.
        if (ulErr) {
            m["error " + std::to_string(ulErr)] = 0;
            return m;
        }
        while (ulErr == NO_ERROR) {
            EXPECT_EQ(c, 1u);
            EXPECT_EQ(ffb.cchName, strlen(ffb.achName));
            // Checked before the insertion, since the map would silently merge an entry returned
            // twice.
            EXPECT_EQ(m.count(ffb.achName), 0u) << ffb.achName;
            m[ffb.achName] = ffb.attrFile;
            // The count is the number wanted on the way in and the number returned on the way out.
            c = 1;
            ulErr = DosFindNext(hDir, &ffb, cbBuf, &c);
        }
        // Any error ends the loop, but only this one means the search ran to its end.
        EXPECT_EQ(ulErr, (APIRET)ERROR_NO_MORE_FILES);
        EXPECT_EQ(DosFindClose(hDir), (APIRET)NO_ERROR);
        return m;
    }
};

TEST_F(FindTest, ReturnsDotsAndEveryAttribute) {
    // The three bytes are what the cbFile check at the end of the test expects.
    WriteHostFile(strC + "/d/Normal.txt", "abc");
    WriteHostFile(strC + "/d/ro", "");
    WriteHostFile(strC + "/d/hid", "");
    WriteHostFile(strC + "/d/sys", "");
    WriteHostFile(strC + "/d/arc", "");
    WriteHostFile(strC + "/d/sub/x", "");
    WriteHostFile(strC + "/d/hsub/x", "");
    // The target is a directory, yet the entry is expected without FILE_DIRECTORY: the search must
    // not follow the link.
    ASSERT_EQ(symlink("/", (strC + "/d/link").c_str()), 0);
    ASSERT_EQ(SetAttr("C:\\d\\ro", FILE_READONLY), (APIRET)NO_ERROR);
    ASSERT_EQ(SetAttr("C:\\d\\hid", FILE_HIDDEN), (APIRET)NO_ERROR);
    ASSERT_EQ(SetAttr("C:\\d\\sys", FILE_SYSTEM), (APIRET)NO_ERROR);
    ASSERT_EQ(SetAttr("C:\\d\\arc", FILE_ARCHIVED), (APIRET)NO_ERROR);
    ASSERT_EQ(SetAttr("C:\\d\\hsub", FILE_HIDDEN | FILE_READONLY), (APIRET)NO_ERROR);

    std::map<std::string, ULONG> mAll = {
        {".", FILE_DIRECTORY},
        {"..", FILE_DIRECTORY},
        {"Normal.txt", FILE_NORMAL},
        {"ro", FILE_READONLY},
        {"hid", FILE_HIDDEN},
        {"sys", FILE_SYSTEM},
        {"arc", FILE_ARCHIVED},
        {"sub", FILE_DIRECTORY},
        {"hsub", FILE_DIRECTORY | FILE_HIDDEN | FILE_READONLY},
        {"link", FILE_NORMAL},  // a link is a file entry
    };
    EXPECT_EQ(Find("C:\\d\\*.*", FILE_ATTR_ALL), mAll);
    // Drive and directory in the other case, forward slashes, "*" for "*.*" and another buffer
    // size must all give the same entries.
    EXPECT_EQ(Find("c:/D/*", FILE_ATTR_ALL, sizeof(FILEFINDBUF3)), mAll);

    // Normal, read-only and archived files always; the others on request.
    struct {
        // Hidden, system and directory entries need each such bit of theirs in the mask. hsub is
        // both hidden and a directory, so FILE_DIRECTORY alone leaves it out and FILE_DIRECTORY |
        // FILE_HIDDEN brings it in.
        ULONG flAttr;
        std::set<std::string> setWant;
    } aCases[] = {
        {0, {"Normal.txt", "ro", "arc", "link"}},
        {FILE_HIDDEN, {"Normal.txt", "ro", "arc", "link", "hid"}},
        {FILE_SYSTEM, {"Normal.txt", "ro", "arc", "link", "sys"}},
        {FILE_DIRECTORY, {"Normal.txt", "ro", "arc", "link", ".", "..", "sub"}},
        {FILE_DIRECTORY | FILE_HIDDEN,
         {"Normal.txt", "ro", "arc", "link", ".", "..", "sub", "hid", "hsub"}},
        {FILE_READONLY | FILE_ARCHIVED, {"Normal.txt", "ro", "arc", "link"}},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.flAttr);
        std::set<std::string> setGot;
        for (const auto &e : Find("C:\\d\\*.*", c.flAttr))
            setGot.insert(e.first);
        EXPECT_EQ(setGot, c.setWant);
    }

    // Find keeps only names and attributes, so size and date need a direct call.
    HDIR hDir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    ASSERT_EQ(DosFindFirst("C:\\d\\Normal.txt", &hDir, 0, &ffb, sizeof ffb, &c, FIL_STANDARD),
              (APIRET)NO_ERROR);
    EXPECT_EQ(ffb.cbFile, 3u);
    EXPECT_NE(ffb.fdateLastWrite.usDate, 0);
    DosFindClose(hDir);
}

TEST_F(FindTest, Patterns) {
    for (const char *psz : {"a.txt", "B.TXT", "abc", "abd", "readme", "x.t"})
        WriteHostFile(strC + "/p/" + psz, "");
    struct {
        // Matching ignores case. "readme.*" also takes a name without a dot, and a final "?" may
        // stand for nothing: "*.t?" takes x.t, but not a.txt, which has two characters after the
        // t.
        const char *pszPattern;
        std::set<std::string> setWant;
    } aCases[] = {
        {"*.txt", {"a.txt", "B.TXT"}}, {"ab?", {"abc", "abd"}}, {"README", {"readme"}},
        {"readme.*", {"readme"}},      {"*.t?", {"x.t"}},       {"a*", {"a.txt", "abc", "abd"}},
        {"nothing*", {"error 18"}},    {"*c", {"abc"}},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszPattern);
        std::set<std::string> setGot;
        for (const auto &e : Find(("C:\\p\\" + std::string(c.pszPattern)).c_str(), FILE_ATTR_ALL))
            setGot.insert(e.first);
        EXPECT_EQ(setGot, c.setWant);
    }
}

TEST_F(FindTest, EndsAndErrors) {
    WriteHostFile(strC + "/top", "");
    // A root directory has no "." and "..".
    EXPECT_EQ(Find("C:\\*.*", FILE_ATTR_ALL), (std::map<std::string, ULONG>{{"top", 0}}));
    EXPECT_EQ(Find("C:\\missing\\*.*", FILE_ATTR_ALL).begin()->first, "error 3");
    // A file used as a directory gives the same error as a missing directory.
    EXPECT_EQ(Find("C:\\top\\*.*", FILE_ATTR_ALL).begin()->first, "error 3");
    EXPECT_EQ(Find("Q:\\*.*", FILE_ATTR_ALL).begin()->first, "error 15");

    WriteHostFile(strC + "/d/a_rather_long_file_name", "");
    HDIR hDir = HDIR_CREATE, hOther = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    // The buffer must hold the fixed part, the name and its terminator.
    size_t cbName = offsetof(FILEFINDBUF3, achName) + strlen("a_rather_long_file_name") + 1;
    // The name has 23 characters, so it needs 24 bytes after the fixed part; one byte less must be
    // refused, with hDir left as it was for the next attempt.
    EXPECT_EQ(
        DosFindFirst("C:\\d\\a*", &hDir, FILE_ATTR_ALL, &ffb, (ULONG)cbName - 1, &c, FIL_STANDARD),
        (APIRET)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(hDir, (HDIR)HDIR_CREATE);
    c = 1;
    EXPECT_EQ(
        DosFindFirst("C:\\d\\a*", &hDir, FILE_ATTR_ALL, &ffb, (ULONG)cbName, &c, FIL_STANDARD),
        (APIRET)NO_ERROR);
    EXPECT_STREQ(ffb.achName, "a_rather_long_file_name");
    c = 1;
    // Opened while the first search is still active, to show that the two have separate handles
    // and positions.
    ASSERT_EQ(DosFindFirst("C:\\*.*", &hOther, FILE_ATTR_ALL, &ffb, sizeof ffb, &c, FIL_STANDARD),
              (APIRET)NO_ERROR);
    EXPECT_NE(hOther, hDir);
    EXPECT_LT(hOther, 100u);
    c = 1;
    EXPECT_EQ(DosFindNext(hDir, &ffb, sizeof ffb, &c), (APIRET)ERROR_NO_MORE_FILES);
    // Reaching the end does not close the search: asking again gives the same answer until
    // DosFindClose.
    c = 1;
    EXPECT_EQ(DosFindNext(hDir, &ffb, sizeof ffb, &c), (APIRET)ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindClose(hDir), (APIRET)NO_ERROR);
    EXPECT_EQ(DosFindClose(hDir), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindNext(hDir, &ffb, sizeof ffb, &c), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(hOther), (APIRET)NO_ERROR);
    c = 1;
    // hDir still holds the closed handle, but the unsupported level is the error that must be
    // reported.
    EXPECT_EQ(DosFindFirst("C:\\*.*", &hDir, FILE_ATTR_ALL, &ffb, sizeof ffb, &c, 2),
              (APIRET)ERROR_INVALID_LEVEL);
}

TEST_F(FindTest, SeveralEntriesPerCall) {
    for (int i = 0; i < 5; i++)
        WriteHostFile(strC + "/m/f" + std::to_string(i), "");
    char achBuf[4096];
    HDIR hDir = HDIR_CREATE;
    // Asks for more than exist; the call still succeeds and lowers the count to the five found.
    ULONG c = 100;
    ASSERT_EQ(DosFindFirst("C:\\m\\f*", &hDir, 0, achBuf, sizeof achBuf, &c, FIL_STANDARD),
              (APIRET)NO_ERROR);
    ASSERT_EQ(c, 5u);
    std::set<std::string> setGot;
    const char *pch = achBuf;
    for (ULONG i = 0; i < c; i++) {
        const FILEFINDBUF3 *pffb = (const FILEFINDBUF3 *)pch;
        setGot.insert(pffb->achName);
        // Offsets run from the start of one entry to the next, and zero marks the last, here i ==
        // 4.
        EXPECT_EQ(pffb->oNextEntryOffset == 0, i == c - 1);
        pch += pffb->oNextEntryOffset;
    }
    EXPECT_EQ(setGot, (std::set<std::string>{"f0", "f1", "f2", "f3", "f4"}));
    DosFindClose(hDir);
}

TEST_F(FindTest, DeletingWhileSearchingVisitsEveryEntryOnce) {
    for (int i = 0; i < 300; i++)
        WriteHostFile(strC + "/t/file" + std::to_string(i), "");
    HDIR hDir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    std::set<std::string> setSeen;
    APIRET ulErr = DosFindFirst("C:\\t\\*.*", &hDir, FILE_ATTR_ALL, &ffb, 286, &c, FIL_STANDARD);
    while (ulErr == NO_ERROR) {
        // Copied because the next DosFindNext overwrites ffb.
        std::string strName = ffb.achName;
        EXPECT_TRUE(setSeen.insert(strName).second) << strName;
        if (strName != "." && strName != "..") {
            EXPECT_EQ(DosDelete(("C:\\t\\" + strName).c_str()), (APIRET)NO_ERROR);
        }
        c = 1;
        // The search must keep its place although the entry just returned is gone from the
        // directory.
        ulErr = DosFindNext(hDir, &ffb, 286, &c);
    }
    EXPECT_EQ(DosDeleteDir("C:\\t"), (APIRET)NO_ERROR);  // with the search still open
    DosFindClose(hDir);
    std::set<std::string> setAll = {".", ".."};
    for (int i = 0; i < 300; i++)
        setAll.insert("file" + std::to_string(i));
    EXPECT_EQ(setSeen, setAll);
    EXPECT_FALSE(HostExists(strC + "/t"));
}

}  // namespace
