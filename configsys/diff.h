// Line differences of two texts, found by libgit2's diff: as a unified diff
// for people to read, and as hunks without context for taking a change back
// out of a file that others may have changed since.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One block of lines that a change replaced: the lines of the old text at
// iOld (0-based) and the lines of the new text at iNew that stand in their
// place. Lines keep their line ends (CR LF, LF or none at the end), so that
// putting vOld back gives the old bytes exactly. One of the two may be
// empty: lines only added, or only removed.
struct DiffHunk {
    size_t iOld;
    size_t iNew;
    std::vector<std::string> vOld;
    std::vector<std::string> vNew;
};

// The hunks that turn the old text into the new one, without context, in
// the order of the file. Returns 0, or non-zero when the diff cannot be
// made (no memory); *pvHunks is then empty.
int DiffHunks(const std::string &strOld, const std::string &strNew, std::vector<DiffHunk> *pvHunks);

// A unified diff of the two texts with cContext lines of context: "--- "
// and "+++ " followed by the names given, then "@@ -a,b +c,d @@" hunks, and
// "\ No newline at end of file" after a last line without one. Equal texts
// give an empty diff. Returns 0, or non-zero when the diff cannot be made.
int DiffUnified(const std::string &strOld, const char *pszOldName, const std::string &strNew,
                const char *pszNewName, int cContext, std::string *pstrDiff);

// Splits a text into its lines, each with its line end (LF, CR LF or none
// for a last line without one).
std::vector<std::string> DiffSplitLines(const std::string &str);

// A line that stops a change from being taken back: its number (1-based)
// in the text as the change left it, its text there, and why.
struct DiffConflict {
    size_t uLine;
    std::string strLine;
    const char *pszWhy;
};

// Takes back the change from strBefore to strAfter out of strNow, a text
// that may hold changes of others besides it, as a patch without context
// would: each line the change changed or added is looked for after the
// previous one (by its content: the first copy there, or the how-many-th
// where the change left copies of it before it) and put back to its old
// lines (a line only added is removed), and lines it removed go back after
// the line they followed; everything else stays. A line of the change must
// stand after the previous one as often as the change left it there. Returns 0 with *pstrOut
// the text taken back; 1 with the lines in the way in *pvConflicts (a line
// no longer as the change left it, or one that others added a copy of, so
// that it stands in more than one place), *pstrOut then unchanged; -1 when
// the diff cannot be made.
int DiffTakeBack(const std::string &strNow, const std::string &strBefore,
                 const std::string &strAfter, std::string *pstrOut,
                 std::vector<DiffConflict> *pvConflicts);
