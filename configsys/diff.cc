// Line differences of two texts; see diff.h.
//
// libgit2 finds the differences (its copy of xdiff, the algorithm git
// uses); this file only turns its hunks and lines into our two forms and
// takes a change back by content.
#include "configsys/diff.h"

#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// What the callbacks of one diff collect.
struct DiffRun {
    std::vector<DiffHunk> *pvHunks;  // the hunks without context, or null
    std::string *pstrText;           // the unified text, or null
};

static int OnHunk(const git_diff_delta *, const git_diff_hunk *pHunk, void *pvRun) {
    DiffRun *pRun = (DiffRun *)pvRun;
    if (pRun->pvHunks != nullptr) {
        DiffHunk hunk;
        // A side of no lines is placed after the line it follows, as in
        // every unified diff; as an index that is the count itself.
        hunk.iOld = pHunk->old_lines == 0 ? (size_t)pHunk->old_start : (size_t)pHunk->old_start - 1;
        hunk.iNew = pHunk->new_lines == 0 ? (size_t)pHunk->new_start : (size_t)pHunk->new_start - 1;
        pRun->pvHunks->push_back(hunk);
    }
    if (pRun->pstrText != nullptr) {
        // Our own header: libgit2 would add a "function" line after it.
        char ach[96];
        snprintf(ach, sizeof ach, "@@ -%d,%d +%d,%d @@\n", pHunk->old_start, pHunk->old_lines,
                 pHunk->new_start, pHunk->new_lines);
        pRun->pstrText->append(ach);
    }
    return 0;
}

static int OnLine(const git_diff_delta *, const git_diff_hunk *, const git_diff_line *pLine,
                  void *pvRun) {
    DiffRun *pRun = (DiffRun *)pvRun;
    std::string strLine(pLine->content, pLine->content_len);
    switch (pLine->origin) {
        case GIT_DIFF_LINE_CONTEXT:
        case GIT_DIFF_LINE_ADDITION:
        case GIT_DIFF_LINE_DELETION:
            if (pRun->pvHunks != nullptr && !pRun->pvHunks->empty()) {
                DiffHunk &hunk = pRun->pvHunks->back();
                if (pLine->origin == GIT_DIFF_LINE_DELETION)
                    hunk.vOld.push_back(strLine);
                else if (pLine->origin == GIT_DIFF_LINE_ADDITION)
                    hunk.vNew.push_back(strLine);
            }
            if (pRun->pstrText != nullptr) {
                pRun->pstrText->push_back((char)pLine->origin);
                pRun->pstrText->append(strLine);
                if (strLine.empty() || strLine.back() != '\n')
                    pRun->pstrText->push_back('\n');
            }
            break;
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
            if (pRun->pstrText != nullptr)
                pRun->pstrText->append("\\ No newline at end of file\n");
            break;
        default:
            break;
    }
    return 0;
}

static void ShutdownGit(void) {
    git_libgit2_shutdown();
}

/*
** Sets libgit2 up once per process: its set-up costs milliseconds, far
** more than a diff of CONFIG.SYS. Returns 0, or non-zero when it fails.
*/
static int InitGit(void) {
    static int iInit = 0;
    if (iInit == 0) {
        if (git_libgit2_init() < 0)
            return 1;
        atexit(ShutdownGit);
        iInit = 1;
    }
    return 0;
}

/*
** Runs libgit2's diff of the two texts into pRun. Returns 0, or non-zero
** when libgit2 fails.
*/
static int RunDiff(const std::string &strOld, const std::string &strNew, int cContext,
                   DiffRun *pRun) {
    if (InitGit() != 0)
        return 1;
    git_diff_options opts;
    git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
    // A NUL or a Ctrl-Z in CONFIG.SYS must not make the file "binary".
    opts.flags = GIT_DIFF_FORCE_TEXT;
    opts.context_lines = (uint32_t)cContext;
    opts.interhunk_lines = 0;
    int iRc = git_diff_buffers(strOld.data(), strOld.size(), nullptr, strNew.data(), strNew.size(),
                               nullptr, &opts, nullptr, nullptr, OnHunk, OnLine, pRun);
    return iRc < 0 ? 1 : 0;
}

/*
** The hunks without context; see diff.h.
*/
int DiffHunks(const std::string &strOld, const std::string &strNew,
              std::vector<DiffHunk> *pvHunks) {
    pvHunks->clear();
    DiffRun run = {pvHunks, nullptr};
    if (RunDiff(strOld, strNew, 0, &run) != 0) {
        pvHunks->clear();
        return 1;
    }
    return 0;
}

/*
** The unified diff; see diff.h.
*/
int DiffUnified(const std::string &strOld, const char *pszOldName, const std::string &strNew,
                const char *pszNewName, int cContext, std::string *pstrDiff) {
    std::string strBody;
    DiffRun run = {nullptr, &strBody};
    pstrDiff->clear();
    if (RunDiff(strOld, strNew, cContext < 0 ? 0 : cContext, &run) != 0)
        return 1;
    if (strBody.empty())
        return 0;
    pstrDiff->append("--- ").append(pszOldName).append("\n");
    pstrDiff->append("+++ ").append(pszNewName).append("\n");
    pstrDiff->append(strBody);
    return 0;
}

std::vector<std::string> DiffSplitLines(const std::string &str) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < str.size()) {
        size_t iEol = str.find('\n', i);
        size_t iNext = iEol == std::string::npos ? str.size() : iEol + 1;
        v.push_back(str.substr(i, iNext - i));
        i = iNext;
    }
    return v;
}

/*
** How often str stands in v at or after iFrom.
*/
static size_t CountFrom(const std::vector<std::string> &v, const std::string &str, size_t iFrom) {
    size_t c = 0;
    for (size_t i = iFrom; i < v.size(); i++)
        c += v[i] == str;
    return c;
}

// One line of a change: the line the change left (at iNew of the new
// text) and the old lines that go back in its place; or, for lines only
// removed, no new line and the place after the line before (iNew).
struct Piece {
    size_t iNew;
    bool fHasNew;
    std::vector<std::string> vOld;
};

/*
** Splits the hunks into pieces of one new line each, so that a line of
** others put between two lines of one hunk is kept too: each old line
** pairs with the new line in its place, and old lines left over go with
** the last new line.
*/
static std::vector<Piece> SplitHunks(const std::vector<DiffHunk> &vHunks) {
    std::vector<Piece> v;
    for (const DiffHunk &hunk : vHunks) {
        if (hunk.vNew.empty()) {
            v.push_back({hunk.iNew, false, hunk.vOld});
            continue;
        }
        for (size_t j = 0; j < hunk.vNew.size(); j++) {
            Piece piece = {hunk.iNew + j, true, {}};
            if (j < hunk.vOld.size())
                piece.vOld.push_back(hunk.vOld[j]);
            if (j + 1 == hunk.vNew.size())
                for (size_t k = j + 1; k < hunk.vOld.size(); k++)
                    piece.vOld.push_back(hunk.vOld[k]);
            v.push_back(piece);
        }
    }
    return v;
}

static void AddConflict(std::vector<DiffConflict> *pv, size_t uLine, const std::string &strLine,
                        const char *pszWhy) {
    pv->push_back({uLine, strLine, pszWhy});
}

/*
** Finds the line vAfter[iLine] in vNow after iFrom, the place that stands
** for iFromAfter of vAfter: by its rank, as the how-many-th of its copies
** after that place. It must stand after the place as often in vNow as in
** vAfter: once more means others added a copy, and the rank is no longer
** sure; once less, that others changed it. Returns its index, or npos
** after naming it.
*/
static size_t FindLine(const std::vector<std::string> &vNow, const std::vector<std::string> &vAfter,
                       size_t iLine, size_t iFrom, size_t iFromAfter,
                       std::vector<DiffConflict> *pvConflicts) {
    const std::string &str = vAfter[iLine];
    size_t cNow = CountFrom(vNow, str, iFrom), cAfter = CountFrom(vAfter, str, iFromAfter);
    if (cNow != cAfter) {
        AddConflict(pvConflicts, iLine + 1, str,
                    cNow > cAfter ? "stands in more than one place" : "was changed since");
        return std::string::npos;
    }
    size_t cSkip = cAfter - CountFrom(vAfter, str, iLine);
    size_t i = iFrom;
    for (;; i++)
        if (vNow[i] == str && cSkip-- == 0)
            break;
    return i;
}

/*
** Takes back one change; see diff.h.
*/
int DiffTakeBack(const std::string &strNow, const std::string &strBefore,
                 const std::string &strAfter, std::string *pstrOut,
                 std::vector<DiffConflict> *pvConflicts) {
    pvConflicts->clear();
    std::vector<DiffHunk> vHunks;
    if (DiffHunks(strBefore, strAfter, &vHunks) != 0)
        return -1;
    std::vector<Piece> vPieces = SplitHunks(vHunks);
    std::vector<std::string> vNow = DiffSplitLines(strNow);
    std::vector<std::string> vAfter = DiffSplitLines(strAfter);
    // Where each piece goes in vNow, found in order; a piece of a new line
    // stands for that line.
    std::vector<size_t> vAt(vPieces.size());
    size_t iFrom = 0, iFromAfter = 0;
    for (size_t p = 0; p < vPieces.size(); p++) {
        const Piece &piece = vPieces[p];
        if (!piece.fHasNew) {
            // Removed lines go back after the line that they followed as
            // the change left the file: the start of the file, the line of
            // the piece before, or that line found by its content.
            if (piece.iNew == 0 ||
                (p > 0 && vPieces[p - 1].fHasNew && vPieces[p - 1].iNew + 1 == piece.iNew)) {
                vAt[p] = piece.iNew == 0 ? 0 : iFrom;
                continue;
            }
            size_t i = FindLine(vNow, vAfter, piece.iNew - 1, iFrom, iFromAfter, pvConflicts);
            if (i != std::string::npos) {
                vAt[p] = iFrom = i + 1;
                iFromAfter = piece.iNew;
            }
            continue;
        }
        size_t i = FindLine(vNow, vAfter, piece.iNew, iFrom, iFromAfter, pvConflicts);
        if (i != std::string::npos) {
            vAt[p] = i;
            iFrom = i + 1;
            iFromAfter = piece.iNew + 1;
        }
    }
    if (!pvConflicts->empty())
        return 1;
    std::string strOut;
    // A line kept after an old last line without its end gets one, so that
    // the two do not join.
    auto Keep = [&](const std::string &str) {
        if (!strOut.empty() && strOut.back() != '\n')
            strOut += "\r\n";
        strOut += str;
    };
    size_t iNow = 0;
    for (size_t p = 0; p < vPieces.size(); p++) {
        for (; iNow < vAt[p]; iNow++)
            Keep(vNow[iNow]);
        if (vPieces[p].fHasNew)
            iNow++;
        for (const std::string &str : vPieces[p].vOld)
            strOut += str;
    }
    for (; iNow < vNow.size(); iNow++)
        Keep(vNow[iNow]);
    *pstrOut = strOut;
    return 0;
}
