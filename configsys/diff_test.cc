// The line differences: the unified text people read, and taking a change
// back out of a file that others changed too.
#include "configsys/diff.h"

#include <gtest/gtest.h>

#include <random>

TEST(DiffTest, UnifiedText) {
    using namespace std::string_literals;
    struct Case {
        std::string strOld, strNew;
        int cContext;
        std::string strWant;
    } aCases[] = {
        {"a\nb\n", "a\nb\n", 3, ""},
        {"a\nb\nc\n", "a\nB\nc\n", 3, "--- X\n+++ Y\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        {"a\nb\nc\n", "a\nB\nc\n", 0, "--- X\n+++ Y\n@@ -2,1 +2,1 @@\n-b\n+B\n"},
        // A line end others would not see: the CR stays in the line.
        {"a\r\n", "a\r\nb\r\n", 0, "--- X\n+++ Y\n@@ -1,0 +2,1 @@\n+b\r\n"},
        {"", "x\n", 3, "--- X\n+++ Y\n@@ -0,0 +1,1 @@\n+x\n"},
        {"a", "a\n", 3, "--- X\n+++ Y\n@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n"},
        // A line that begins with a letter is no "function" of the header.
        {"main\nx\n", "main\ny\n", 0, "--- X\n+++ Y\n@@ -2,1 +2,1 @@\n-x\n+y\n"},
        // NUL and Ctrl-Z are text here.
        {"a\0b\n\x1a"s, "a\0c\n\x1a"s, 0, "--- X\n+++ Y\n@@ -1,1 +1,1 @@\n-a\0b\n+a\0c\n"s},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.strOld);
        std::string strDiff;
        ASSERT_EQ(DiffUnified(c.strOld, "X", c.strNew, "Y", c.cContext, &strDiff), 0);
        EXPECT_EQ(strDiff, c.strWant);
    }
}

// Hunks keep every byte: the old text comes back whole from them.
TEST(DiffTest, HunksKeepLineEnds) {
    std::vector<DiffHunk> v;
    ASSERT_EQ(DiffHunks("a\nb", "a\r\nb\nc\n", &v), 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].iOld, 0u);
    EXPECT_EQ(v[0].vOld, (std::vector<std::string>{"a\n", "b"}));
    EXPECT_EQ(v[0].vNew, (std::vector<std::string>{"a\r\n", "b\n", "c\n"}));
}

// Others' changes around and between a change's own stay; the change's
// own go back.
TEST(DiffTest, TakeBackKeepsOthers) {
    struct Case {
        const char *pszBefore, *pszAfter, *pszNow, *pszWant;
    } aCases[] = {
        // Nobody else: the file before, byte for byte.
        {"A\r\nP=1\r\nB", "A\r\nP=1;X\r\nB\r\nS=1\r\n", "A\r\nP=1;X\r\nB\r\nS=1\r\n",
         "A\r\nP=1\r\nB"},
        // A line added by others before, between and right after the
        // appended lines.
        {"A\nP=1\n", "A\nP=1;X\nS=1\nT=1\n", "O\nA\nO2\nP=1;X\nS=1\nT=1\nO3\n",
         "O\nA\nO2\nP=1\nO3\n"},
        // Others removed a line the change never touched.
        {"A\nB\nP=1\n", "A\nB\nP=1;X\n", "A\nP=1;X\n", "A\nP=1\n"},
        // Lines only removed come back after the line they followed.
        {"A\nZ\nB\n", "A\nB\n", "N\nA\nB\n", "N\nA\nZ\nB\n"},
        {"Z\nA\n", "A\n", "A\nN\n", "Z\nA\nN\n"},
        // A line added that is a copy of one before it: found by its rank.
        {"\n", "\n\n", "\n\n", "\n"},
        {"A\nX\n", "A\nX\nX\n", "O\nA\nX\nX\nP\n", "O\nA\nX\nP\n"},
        // Between two lines of one hunk.
        {"P=1\nQ=1\n", "P=1;X\nQ=1;X\n", "P=1;X\nO\nQ=1;X\n", "P=1\nO\nQ=1\n"},
        // A line the change left twice stands twice still: no doubt.
        {"A\nP\nP\n", "A\nP;X\nP;X\n", "A\nP;X\nO\nP;X\n", "A\nP\nO\nP\n"},
        // Line ends the change made (LF to CR LF) come back too.
        {"A\n\nB\n", "A\r\n\r\nB\r\n", "A\r\n\r\nO\r\nB\r\n", "A\n\nO\r\nB\n"},
        // A last line without its end, others' line after the change's.
        {"A", "A\r\nS=1\r\n", "A\r\nS=1\r\nO\r\n", "A\r\nO\r\n"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszNow);
        std::string strOut = "untouched";
        std::vector<DiffConflict> vConflicts;
        EXPECT_EQ(DiffTakeBack(c.pszNow, c.pszBefore, c.pszAfter, &strOut, &vConflicts), 0);
        EXPECT_EQ(strOut, c.pszWant);
        EXPECT_TRUE(vConflicts.empty());
    }
}

// A line of the change that others changed too, or one that now stands
// twice: nothing is taken back, and the line is named.
TEST(DiffTest, TakeBackRefusesAndNames) {
    struct Case {
        const char *pszBefore, *pszAfter, *pszNow;
        size_t uLine;
        const char *pszLine, *pszWhy;
    } aCases[] = {
        {"A\nP=1\nB\n", "A\nP=1;X\nB\n", "A\nP=1;X;Y\nB\n", 2, "P=1;X\n", "changed"},
        {"A\n", "A\nS=1\n", "A\nS=2\n", 2, "S=1\n", "changed"},
        {"A\n", "A\nS=1\n", "S=1\nA\nS=1\n", 2, "S=1\n", "more than one"},
        {"A\n", "A\nS=1\n", "A\nS=1\nS=1\n", 2, "S=1\n", "more than one"},
        // Even where the two places are neighbours.
        {"A\nA\n", "A\nA\nA\n", "A\nA\nA\nA\n", 3, "A\n", "more than one"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszNow);
        std::string strOut = "untouched";
        std::vector<DiffConflict> vConflicts;
        EXPECT_EQ(DiffTakeBack(c.pszNow, c.pszBefore, c.pszAfter, &strOut, &vConflicts), 1);
        EXPECT_EQ(strOut, "untouched");
        ASSERT_EQ(vConflicts.size(), 1u);
        EXPECT_EQ(vConflicts[0].uLine, c.uLine);
        EXPECT_EQ(vConflicts[0].strLine, c.pszLine);
        EXPECT_NE(std::string(vConflicts[0].pszWhy).find(c.pszWhy), std::string::npos);
    }
}

// Over random texts and random edits: a change taken back out of its own
// result gives the text before it, also with unrelated lines of others
// put in at random places between the change's lines.
TEST(DiffTest, TakeBackOverRandomTexts) {
    std::mt19937 rng(4711);
    static const char *const apszLines[] = {"A\r\n", "B\r\n", "C\n", "\r\n", "D", "A\r\n"};
    auto MkText = [&](size_t cLines) {
        std::string str;
        for (size_t i = 0; i < cLines; i++)
            str += apszLines[rng() % 5];
        return str;
    };
    for (int iRound = 0; iRound < 300; iRound++) {
        SCOPED_TRACE(iRound);
        std::vector<std::string> vBefore = DiffSplitLines(MkText(rng() % 12));
        // Lines without an end belong only at the end.
        for (size_t i = 0; i + 1 < vBefore.size(); i++)
            if (vBefore[i].back() != '\n')
                vBefore[i] += "\n";
        std::vector<std::string> vAfter;
        for (const std::string &str : vBefore) {
            switch (rng() % 4) {
                case 0:
                    vAfter.push_back("X" + std::to_string(rng() % 1000) + "\r\n");
                    break;
                case 1:
                    vAfter.push_back(str);
                    vAfter.push_back("N" + std::to_string(rng() % 1000) + "\r\n");
                    break;
                default:
                    vAfter.push_back(str);
            }
        }
        std::string strBefore, strAfter;
        for (const std::string &s : vBefore)
            strBefore += s;
        for (const std::string &s : vAfter)
            strAfter += s.back() == '\n' ? s : s + "\n";
        std::string strOut;
        std::vector<DiffConflict> vConflicts;
        ASSERT_EQ(DiffTakeBack(strAfter, strBefore, strAfter, &strOut, &vConflicts), 0);
        EXPECT_EQ(strOut, strBefore);

        // One line of others at the very end is kept at the end.
        std::string strOthers = strAfter + "OTHERS\r\n";
        ASSERT_EQ(DiffTakeBack(strOthers, strBefore, strAfter, &strOut, &vConflicts), 0);
        std::string strWant = strBefore;
        // A last line without its end gets one rather than join theirs.
        if (!strWant.empty() && strWant.back() != '\n')
            strWant += "\r\n";
        EXPECT_EQ(strOut, strWant + "OTHERS\r\n");
    }
}
