// The services tell their listeners what they did, in order, with the file
// still as it was when a change is announced, and a package or tree as one
// counted event.
#include "platform/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/tempfile.h"
#include "testing/capture.h"
#include "testing/fixture.h"
#include "testing/harness.h"

namespace {

struct Seen {
    std::vector<std::string> v;
    std::string strMachine;
};

// Each event as one line; a change announced shows the file as it is then.
void Note(const VyrEvent *pEv, void *pvArg) {
    Seen *pSeen = (Seen *)pvArg;
    std::string str = std::to_string(pEv->iKind) + (pEv->fInBulk ? "+" : " ");
    str += pEv->pszPath ? pEv->pszPath : "-";
    if (pEv->pszText)
        str += std::string(" [") + pEv->pszText + "]";
    if (pEv->iKind == EV_PACKAGE || pEv->iKind == EV_TREE)
        str += " " + std::to_string(pEv->cFiles) + "/" + std::to_string(pEv->cDirs) + "/" +
               std::to_string(pEv->cFailed);
    if (pEv->iKind == EV_FILE_CHANGING) {
        FILESTATUS3 fs;
        str += DosQueryPathInfo(pEv->pszPath, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR
                   ? " size " + std::to_string(fs.cbFile)
                   : " absent";
    }
    pSeen->v.push_back(str);
}

int PutTwo(FILE *pFile, const void *) {
    fputs("ab\n", pFile);
    return BODY_WRITTEN;
}

const VyrWriter kWriter = {"\n***** Error - Could not create x.\n", nullptr, 1};

class EventsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(VyrAddListener(Note, &seen), NO_ERROR);
    }
    void TearDown() override {
        VyrRemoveListener(Note, &seen);
        MachineTest::TearDown();
    }
    Seen seen;
};

std::string K(int iKind) {
    return std::to_string(iKind);
}

TEST_F(EventsTest, FileServicesTellWhatTheyDid) {
    ASSERT_EQ(DosCreateDir("C:\\d", nullptr), NO_ERROR);
    ASSERT_EQ(VyrWriteFile("C:\\d\\f", &kWriter, PutTwo, nullptr), 0);
    ASSERT_EQ(VyrWriteFile("C:\\d\\f", &kWriter, PutTwo, nullptr), 0);
    ASSERT_EQ(DosCopy("C:\\d\\f", "C:\\d\\g", DCPY_EXISTING), NO_ERROR);
    ASSERT_EQ(DosDelete("C:\\d\\f"), NO_ERROR);
    EXPECT_NE(DosDelete("C:\\d\\f"), NO_ERROR);
    CapturedOutput out;
    VyrWriteFile("C:\\no\\f", &kWriter, PutTwo, nullptr);
    EXPECT_EQ(out.Text(), "\n***** Error - Could not create x.\n");
    ASSERT_EQ(DosDelete("C:\\d\\g"), NO_ERROR);
    ASSERT_EQ(DosDeleteDir("C:\\d"), NO_ERROR);
    std::vector<std::string> vWant = {
        K(EV_DIR_MADE) + " C:\\d",
        K(EV_FILE_CHANGING) + " C:\\d\\f absent",
        K(EV_FILE_CREATED) + " C:\\d\\f",
        K(EV_FILE_CHANGING) + " C:\\d\\f size 4",
        K(EV_FILE_REPLACED) + " C:\\d\\f",
        K(EV_FILE_CHANGING) + " C:\\d\\g absent",
        K(EV_FILE_CREATED) + " C:\\d\\g",
        K(EV_FILE_CHANGING) + " C:\\d\\f size 4",
        K(EV_FILE_DELETED) + " C:\\d\\f",
        K(EV_FAILURE) + " C:\\no\\f [Could not create x.]",
        K(EV_FILE_CHANGING) + " C:\\d\\g size 4",
        K(EV_FILE_DELETED) + " C:\\d\\g",
        K(EV_DIR_REMOVED) + " C:\\d",
    };
    EXPECT_EQ(seen.v, vWant);

    // No listener, no event; the services work as before.
    VyrRemoveListener(Note, &seen);
    seen.v.clear();
    ASSERT_EQ(DosCreateDir("C:\\e", nullptr), NO_ERROR);
    EXPECT_TRUE(seen.v.empty());
}

// A package is one event with its counts, after its members' (which are
// marked as counted there); nested bulks are counted in the outermost.
TEST_F(EventsTest, PackagesAndTreesAreCounted) {
    WriteHostFile(strC + "/src/a", "a");
    WriteHostFile(strC + "/src/b", "b");
    VyrBeginBulk(EV_TREE, "C:\\t", nullptr);
    VyrBeginBulk(EV_TREE, "C:\\t\\u", nullptr);
    DosCreateDir("C:\\t", nullptr);  // not counted in a tree removal
    VyrReportPath(EV_FILE_DELETED, "C:\\t\\u\\x");
    VyrReportPath(EV_DIR_REMOVED, "C:\\t\\u");
    VyrEndBulk();
    VyrReportFailure("C:\\t\\y", "Unable to delete C:\\t\\y. (error - 32)\n", 32);
    VyrEndBulk();
    std::vector<std::string> vWant = {
        K(EV_DIR_MADE) + "+C:\\t",
        K(EV_FILE_DELETED) + "+C:\\t\\u\\x",
        K(EV_DIR_REMOVED) + "+C:\\t\\u",
        K(EV_FAILURE) + "+C:\\t\\y [Unable to delete C:\\t\\y. (error - 32)]",
        K(EV_TREE) + " C:\\t 1/1/1",
    };
    EXPECT_EQ(seen.v, vWant);
    VyrEndBulk();  // one too many does nothing
    EXPECT_EQ(seen.v.size(), vWant.size());
}

}  // namespace
