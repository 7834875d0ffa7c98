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
    std::vector<std::string> vNew;
    for (DiffHunk &hunk : *pvHunks) {
        if (hunk.vNew.empty() && hunk.iNew > 0) {
            if (vNew.empty())
                vNew = DiffSplitLines(strNew);
            hunk.strPrev = vNew[hunk.iNew - 1];
        }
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
** The first index at or after iFrom where the lines vBlock stand in vNow,
** or npos.
*/
static size_t FindBlock(const std::vector<std::string> &vNow,
                        const std::vector<std::string> &vBlock, size_t iFrom) {
    if (vBlock.size() > vNow.size())
        return std::string::npos;
    for (size_t i = iFrom; i + vBlock.size() <= vNow.size(); i++) {
        size_t j = 0;
        while (j < vBlock.size() && vNow[i + j] == vBlock[j])
            j++;
        if (j == vBlock.size())
            return i;
    }
    return std::string::npos;
}

static void AddConflict(std::vector<DiffConflict> *pv, size_t uLine, const std::string &strLine,
                        const char *pszWhy) {
    pv->push_back({uLine, strLine, pszWhy});
}

/*
** Takes back one change; see diff.h.
*/
int DiffTakeBack(const std::string &strNow, const std::vector<DiffHunk> &vHunks,
                 std::string *pstrOut, std::vector<DiffConflict> *pvConflicts) {
    std::vector<std::string> vNow = DiffSplitLines(strNow);
    pvConflicts->clear();
    // Where each hunk's new lines stand in vNow, found in order.
    std::vector<size_t> vAt(vHunks.size());
    size_t iFrom = 0;
    for (size_t h = 0; h < vHunks.size(); h++) {
        const DiffHunk &hunk = vHunks[h];
        if (hunk.vNew.empty()) {
            // Removed lines go back after the line that they followed as
            // the change left the file: the end of the previous hunk, the
            // start of the file, or that line found by its content.
            if (hunk.iNew == 0) {
                vAt[h] = 0;
                continue;
            }
            if (h > 0 && vHunks[h - 1].iNew + vHunks[h - 1].vNew.size() == hunk.iNew) {
                vAt[h] = iFrom;
                continue;
            }
            size_t i = FindBlock(vNow, {hunk.strPrev}, iFrom);
            if (i == std::string::npos ||
                FindBlock(vNow, {hunk.strPrev}, i + 1) != std::string::npos) {
                AddConflict(pvConflicts, hunk.iNew, hunk.strPrev,
                            i == std::string::npos ? "changed since the configuration"
                                                   : "stands in more than one place");
                continue;
            }
            vAt[h] = i + 1;
            iFrom = i + 1;
            continue;
        }
        size_t i = FindBlock(vNow, hunk.vNew, iFrom);
        if (i == std::string::npos) {
            // Name the lines that are no longer anywhere after the place:
            // those are the ones others changed.
            bool fNamed = false;
            for (size_t j = 0; j < hunk.vNew.size(); j++) {
                if (FindBlock(vNow, {hunk.vNew[j]}, iFrom) == std::string::npos) {
                    AddConflict(pvConflicts, hunk.iNew + j + 1, hunk.vNew[j],
                                "changed since the configuration");
                    fNamed = true;
                }
            }
            if (!fNamed)
                for (size_t j = 0; j < hunk.vNew.size(); j++)
                    AddConflict(pvConflicts, hunk.iNew + j + 1, hunk.vNew[j],
                                "changed since the configuration");
            continue;
        }
        if (FindBlock(vNow, hunk.vNew, i + 1) != std::string::npos) {
            for (size_t j = 0; j < hunk.vNew.size(); j++)
                AddConflict(pvConflicts, hunk.iNew + j + 1, hunk.vNew[j],
                            "stands in more than one place");
            continue;
        }
        vAt[h] = i;
        iFrom = i + hunk.vNew.size();
    }
    if (!pvConflicts->empty())
        return 1;
    std::string strOut;
    size_t iNow = 0;
    for (size_t h = 0; h < vHunks.size(); h++) {
        for (; iNow < vAt[h]; iNow++)
            strOut += vNow[iNow];
        for (const std::string &str : vHunks[h].vOld)
            strOut += str;
        iNow += vHunks[h].vNew.size();
    }
    for (; iNow < vNow.size(); iNow++)
        strOut += vNow[iNow];
    *pstrOut = strOut;
    return 0;
}
