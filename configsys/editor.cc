// The CONFIG.SYS editor: makes variables of the file carry values, merged
// into their lists or replacing their lines. The file streams through once,
// line by line, each edit a stage that sees what the one before it wrote,
// and the new content is written beside the file before it takes the
// file's place.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "configsys/configsys.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"

static const COUNTRYCODE ccCurrent = {0, 0};

// The new content of the file, grown as the walk writes it.
struct EDITBUF {
    char *pch;
    size_t cb;
    size_t cbAlloc;
    BOOL fNoMem;
};

/*
** Maps cb characters at pch to upper case in place, by the rules of the
** current country and code page. The service counts in 32 bits, so a
** longer run is mapped in pieces.
*/
static void MapUpper(char *pch, size_t cb) {
    while (cb > 0) {
        ULONG ul = cb > 0x40000000u ? 0x40000000u : (ULONG)cb;
        DosMapCase(ul, &ccCurrent, pch);
        pch += ul;
        cb -= ul;
    }
}

/*
** Appends cb characters to the new content. A failed allocation is kept
** in fNoMem, and every later append is ignored, so that the caller checks
** once at the end.
*/
static void AddBytes(EDITBUF *pBuf, const char *pch, size_t cb) {
    if (pBuf->fNoMem || cb == 0)
        return;
    if (cb > pBuf->cbAlloc - pBuf->cb) {
        size_t cbNew = pBuf->cbAlloc ? pBuf->cbAlloc : 4096;
        while (cbNew - pBuf->cb < cb) {
            if (cbNew > SIZE_MAX / 2) {
                pBuf->fNoMem = TRUE;
                return;
            }
            cbNew *= 2;
        }
        char *pchNew = (char *)realloc(pBuf->pch, cbNew);
        if (pchNew == nullptr) {
            pBuf->fNoMem = TRUE;
            return;
        }
        pBuf->pch = pchNew;
        pBuf->cbAlloc = cbNew;
    }
    memcpy(pBuf->pch + pBuf->cb, pch, cb);
    pBuf->cb += cb;
}

static void AddString(EDITBUF *pBuf, const char *psz) {
    AddBytes(pBuf, psz, strlen(psz));
}

/*
** Appends the assignment line of the variable, "SET NAME=value\n", or
** "NAME=value\n" when fVarOnly is set. pszName is already in upper case.
*/
static void AddAssignment(EDITBUF *pBuf, const char *pszName, const char *pszValue, BOOL fVarOnly) {
    if (!fVarOnly)
        AddString(pBuf, "SET ");
    AddString(pBuf, pszName);
    AddString(pBuf, "=");
    AddString(pBuf, pszValue);
    AddString(pBuf, "\n");
}

/*
** Returns the position of the last ch among the cb characters at pch, or
** -1 when there is none.
*/
static ptrdiff_t GetLastChar(const char *pch, size_t cb, char ch) {
    while (cb > 0) {
        cb--;
        if (pch[cb] == ch)
            return (ptrdiff_t)cb;
    }
    return -1;
}

/*
** Copies the characters of pchBuffer up to, not including, the first LF or
** NUL into line and terminates it. line must have room for them. Returns 0.
*/
ULONG getline(const char *pchBuffer, char *line) {
    size_t cch = strcspn(pchBuffer, "\n");
    memcpy(line, pchBuffer, cch);
    line[cch] = 0;
    return 0;
}

/*
** Classifies the character that follows an occurrence of the search text:
** only a semicolon, a CR or the end of the line make the entry an older
** copy.
*/
static BOOL IsEntryEnd(char ch) {
    return ch == ';' || ch == '\r' || ch == 0;
}

/*
** Removes the older copies of a directory from a line, for a search text
** that holds a semicolon or an equals sign: such a text can form again
** across the place of a removed entry, so the changed line is searched
** again from its start each time. pchLine and pchTest (its upper-cased
** copy) are changed in place; returns the new length.
*/
static size_t DelOlderCopiesSlow(char *pchLine, char *pchTest, size_t cch, const char *pszSearch) {
    size_t cchSearch = strlen(pszSearch);
    for (;;) {
        const char *pchOcc = strstr(pchTest, pszSearch);
        if (pchOcc == nullptr)
            break;
        size_t iOcc = (size_t)(pchOcc - pchTest);
        if (!IsEntryEnd(pchTest[iOcc + cchSearch]))
            break;
        ptrdiff_t iDelim = GetLastChar(pchTest, iOcc, ';');
        if (iDelim < 0)
            iDelim = GetLastChar(pchTest, iOcc, '=');
        if (iDelim < 0)
            break;  // no list in front of it: left as it is
        size_t iStart = (size_t)iDelim + 1;
        const char *pchSemi =
            (const char *)memchr(pchTest + iOcc + cchSearch, ';', cch - iOcc - cchSearch);
        size_t iEnd = pchSemi ? (size_t)(pchSemi - pchTest) + 1 : cch;
        memmove(pchLine + iStart, pchLine + iEnd, cch - iEnd + 1);
        memmove(pchTest + iStart, pchTest + iEnd, cch - iEnd + 1);
        cch -= iEnd - iStart;
    }
    return cch;
}

/*
** Removes the older copies of a directory from a line: each entry that
** holds the search text followed by a semicolon, a CR or the line's end,
** from the first occurrence on until an occurrence is followed by anything
** else. An entry runs from the last semicolon before the occurrence (else
** the last equals sign) to the next semicolon after it, which goes with it,
** or the line's end. pchLine (cch characters) and pchTest, its upper-cased
** copy, are read; the changed line goes to pchTemp, terminated, and its
** length is returned.
**
** The line is walked once: a search text without semicolons and equals
** signs cannot form across the place of a removed entry (the kept part
** always ends with one of them), so each search goes on from the end of
** the entry removed last instead of from the line's start.
*/
static size_t DelOlderCopies(char *pchLine, char *pchTest, size_t cch, const char *pszSearch,
                             char *pchTemp) {
    if (strpbrk(pszSearch, ";=") != nullptr) {
        cch = DelOlderCopiesSlow(pchLine, pchTest, cch, pszSearch);
        memcpy(pchTemp, pchLine, cch + 1);
        return cch;
    }
    size_t cchSearch = strlen(pszSearch);
    size_t cchKept = 0;    // characters in pchTemp: the changed line so far
    ptrdiff_t iSemi = -1;  // last semicolon in pchTemp
    ptrdiff_t iEq = -1;    // last equals sign in pchTemp, while it has no semicolon
    size_t iCur = 0;       // where the rest of the line starts
    for (;;) {
        const char *pchOcc = strstr(pchTest + iCur, pszSearch);
        if (pchOcc == nullptr)
            break;
        size_t iOcc = (size_t)(pchOcc - pchTest);
        if (!IsEntryEnd(pchTest[iOcc + cchSearch]))
            break;
        // The entry starts after the last semicolon before the occurrence,
        // or, when there is none, after the last equals sign: in the rest
        // of the line in front of it, else in the part already kept.
        ptrdiff_t iDelim = GetLastChar(pchTest + iCur, iOcc - iCur, ';');
        if (iDelim < 0 && iSemi >= 0) {
            cchKept = (size_t)iSemi + 1;
        } else {
            if (iDelim < 0)
                iDelim = GetLastChar(pchTest + iCur, iOcc - iCur, '=');
            if (iDelim >= 0) {
                memcpy(pchTemp + cchKept, pchLine + iCur, (size_t)iDelim + 1);
                cchKept += (size_t)iDelim + 1;
                if (pchTemp[cchKept - 1] == ';')
                    iSemi = (ptrdiff_t)cchKept - 1;
                else
                    iEq = (ptrdiff_t)cchKept - 1;
            } else if (iEq >= 0) {
                cchKept = (size_t)iEq + 1;
            } else {
                break;  // no list in front of it: left as it is
            }
        }
        const char *pchSemi =
            (const char *)memchr(pchTest + iOcc + cchSearch, ';', cch - iOcc - cchSearch);
        iCur = pchSemi ? (size_t)(pchSemi - pchTest) + 1 : cch;
    }
    memcpy(pchTemp + cchKept, pchLine + iCur, cch - iCur);
    cchKept += cch - iCur;
    pchTemp[cchKept] = 0;
    return cchKept;
}

/*
** Writes a matching line in merge mode: removes the older copies of the
** value (path-list variables only, pszSearch not null), then places the
** value in front of the entry that holds the anchor pszPrereq, or, without
** one, appends it in front of the line's first CR. The value is always
** followed by a semicolon. pchLine and pchTest (its upper-cased copy, cch
** characters) may be changed; pchTemp has room for the line.
*/
static void AddMergedLine(EDITBUF *pBuf, char *pchLine, char *pchTest, size_t cch, char *pchTemp,
                          const char *pszValue, const char *pszSearch, const char *pszPrereq) {
    if (pszSearch != nullptr) {
        size_t cchNew = DelOlderCopies(pchLine, pchTest, cch, pszSearch, pchTemp);
        if (cchNew != cch) {
            memcpy(pchLine, pchTemp, cchNew + 1);
            memcpy(pchTest, pchTemp, cchNew + 1);
            MapUpper(pchTest, cchNew);
            cch = cchNew;
        }
    }
    const char *pchAnchor = pszPrereq ? strstr(pchTest, pszPrereq) : nullptr;
    if (pchAnchor != nullptr) {
        size_t iAnchor = (size_t)(pchAnchor - pchTest);
        ptrdiff_t iDelim = GetLastChar(pchTest, iAnchor, ';');
        if (iDelim < 0)
            iDelim = GetLastChar(pchTest, iAnchor, '=');
        if (iDelim >= 0) {
            size_t cchHead = (size_t)iDelim + 1;
            AddBytes(pBuf, pchLine, cchHead);
            AddString(pBuf, pszValue);
            AddString(pBuf, ";");
            AddBytes(pBuf, pchLine + cchHead, cch - cchHead);
            return;
        }
        // No list in front of the anchor: the value goes to the end.
    }
    const char *pchCR = (const char *)memchr(pchLine, '\r', cch);
    size_t cchHead = pchCR ? (size_t)(pchCR - pchLine) : cch;
    AddBytes(pBuf, pchLine, cchHead);
    if (cchHead == 0 || (pchLine[cchHead - 1] != ';' && pchLine[cchHead - 1] != '='))
        AddString(pBuf, ";");
    AddString(pBuf, pszValue);
    AddString(pBuf, ";");
    AddBytes(pBuf, pchLine + cchHead, cch - cchHead);
}

/*
** One edit of a run: the variable, its value and mode, and what the stage
** has seen of the text that the stages before it give it. A stage acts
** exactly as one read-edit-write cycle of the file would: its input is the
** file as the stage before it left it.
*/
struct EDITSTAGE {
    const CONFIGEDIT *pEdit;
    char *pszName;  // the variable, upper-cased
    size_t cchName;
    char *pszUpValue;       // the value, upper-cased
    const char *pszSearch;  // older copies to remove, or null
    const char *pszPrereq;  // the anchor, or null
    BOOL fCtrlZ;            // the first Ctrl-Z of its input is behind it
    BOOL fValueAdded;       // some line assigned the variable
    BOOL fSkipLF;           // the line just replaced brought its own LF
    BOOL fOpen;             // its output ends in a line's text, not an LF
    char *line, *test, *temp;
    size_t cbWork;
    EDITBUF out;  // the stage's new text of the line at hand
};

// The first two tokens of the text at hand (ai offsets, acch lengths).
enum { CCH_TOKEN_KEPT = 63 };  // longer tokens are mapped by each stage
struct LINETOKENS {
    BOOL fValid;
    const char *pch;
    size_t cch;
    int cTok;
    size_t ai[2], acch[2];
    char aachUpper[2][CCH_TOKEN_KEPT + 1];  // the tokens, upper-cased
};

// A run of stages; the last "stage" is the new file, written a block at a
// time with the CR LF line ends of text mode.
enum { CB_OUT = 65536 };
struct EDITRUN {
    EDITSTAGE *aStage;
    size_t cStages;
    FILE *pfOut;   // binary, unbuffered: the run gathers its own blocks
    BOOL fFailed;  // memory ran out or a write failed
    LINETOKENS tok;
    BOOL fLongName;      // some name is longer than a kept token
    uint64_t ulMapLens;  // the token lengths worth mapping: the names', REM's
    // The case mapping of each byte, and for each byte the lengths of the
    // names (bit n: n characters) whose first character it maps to.
    unsigned char achUpper[256];
    uint64_t aulLensByFirst[256];
    char *pchOut;
    size_t cbOut;
};

/*
** Writes the gathered block of the new file.
*/
static void FlushOut(EDITRUN *pRun) {
    if (pRun->cbOut > 0 && !pRun->fFailed &&
        fwrite(pRun->pchOut, 1, pRun->cbOut, pRun->pfOut) != pRun->cbOut)
        pRun->fFailed = TRUE;
    pRun->cbOut = 0;
}

/*
** Adds cb bytes, as they are, to the new file; a long run goes straight
** to the file, without a copy.
*/
static void OutBytes(EDITRUN *pRun, const char *pch, size_t cb) {
    if (pRun->fFailed || cb == 0)
        return;
    if (cb > CB_OUT - pRun->cbOut || cb >= CB_OUT / 4) {
        FlushOut(pRun);
        if (cb >= CB_OUT / 4) {
            if (!pRun->fFailed && fwrite(pch, 1, cb, pRun->pfOut) != cb)
                pRun->fFailed = TRUE;
            return;
        }
    }
    memcpy(pRun->pchOut + pRun->cbOut, pch, cb);
    pRun->cbOut += cb;
}

/*
** Adds text to the new file: each LF is stored as CR LF.
*/
static void OutText(EDITRUN *pRun, const char *pch, size_t cch) {
    for (;;) {
        const char *pchLF = (const char *)memchr(pch, '\n', cch);
        size_t cb = pchLF ? (size_t)(pchLF - pch) : cch;
        OutBytes(pRun, pch, cb);
        if (pchLF == nullptr)
            return;
        OutBytes(pRun, "\r\n", 2);
        pch += cb + 1;
        cch -= cb + 1;
    }
}

/*
** TRUE when the line (cch characters, without NUL) assigns the stage's
** variable: its first token is the name, or, unless the first token is
** REM, its second one is. Tokens are taken from the line as it is, since
** the case mapping changes letters only and never a blank, tab or equals
** sign; only a token of the name's length is mapped and compared.
*/
static inline BOOL IsTokenDelim(char ch) {
    return ch == ' ' || ch == '\t' || ch == '=';
}

static BOOL IsStageAssignment(EDITSTAGE *p, const LINETOKENS *pTok, const char *pch) {
    for (int iTok = 0; iTok < pTok->cTok; iTok++) {
        size_t cchTok = pTok->acch[iTok];
        if (cchTok == p->cchName || (iTok == 0 && cchTok == 3)) {
            const char *pchTok = pTok->aachUpper[iTok];
            if (cchTok > CCH_TOKEN_KEPT) {
                memcpy(p->test, pch + pTok->ai[iTok], cchTok);
                MapUpper(p->test, cchTok);
                pchTok = p->test;
            }
            if (cchTok == p->cchName && memcmp(pchTok, p->pszName, cchTok) == 0)
                return TRUE;
            if (iTok == 0 && cchTok == 3 && memcmp(pchTok, "REM", 3) == 0)
                return FALSE;
        }
    }
    return FALSE;
}

/*
** The first two tokens of the text (cch characters) at pch, kept for the
** stages after this one while the text goes on unchanged.
*/
static const LINETOKENS *GetTokens(EDITRUN *pRun, const char *pch, size_t cch) {
    LINETOKENS *pTok = &pRun->tok;
    if (pTok->fValid && pTok->pch == pch && pTok->cch == cch)
        return pTok;
    pTok->fValid = TRUE;
    pTok->pch = pch;
    pTok->cch = cch;
    pTok->cTok = 0;
    size_t i = 0;
    while (pTok->cTok < 2) {
        while (i < cch && IsTokenDelim(pch[i]))
            i++;
        if (i == cch)
            break;
        size_t iStart = i;
        while (i < cch && !IsTokenDelim(pch[i]))
            i++;
        pTok->ai[pTok->cTok] = iStart;
        pTok->acch[pTok->cTok] = i - iStart;
        // Only a token as long as a name, or REM, is ever compared.
        if (i - iStart <= CCH_TOKEN_KEPT && ((pRun->ulMapLens >> (i - iStart)) & 1)) {
            memcpy(pTok->aachUpper[pTok->cTok], pch + iStart, i - iStart);
            MapUpper(pTok->aachUpper[pTok->cTok], i - iStart);
        }
        pTok->cTok++;
    }
    return pTok;
}

/*
** Gives the work strings room for a line of cch characters and for the
** value. FALSE when memory runs out.
*/
static BOOL GrowWork(EDITSTAGE *p, size_t cch) {
    size_t cchValue = strlen(p->pEdit->pchValue);
    size_t cbNeed = (cch > cchValue ? cch : cchValue) + 2;
    if (cbNeed < p->cchName + 1)
        cbNeed = p->cchName + 1;
    if (cbNeed <= p->cbWork)
        return TRUE;
    for (char **ppch : {&p->line, &p->test, &p->temp}) {
        char *pchNew = (char *)realloc(*ppch, cbNeed);
        if (pchNew == nullptr)
            return FALSE;
        *ppch = pchNew;
    }
    p->cbWork = cbNeed;
    return TRUE;
}

static void EmitText(EDITRUN *pRun, size_t iStage, const char *pch, size_t cch, BOOL fClean);

/*
** A line end reaches stage iStage (or, past the last, the new file).
*/
static void EmitLF(EDITRUN *pRun, size_t iStage) {
    if (iStage == pRun->cStages) {
        OutBytes(pRun, "\r\n", 2);
        return;
    }
    EDITSTAGE *p = &pRun->aStage[iStage];
    if (p->fSkipLF) {
        p->fSkipLF = FALSE;
        return;
    }
    p->fOpen = FALSE;
    EmitLF(pRun, iStage + 1);
}

/*
** TRUE when a text holds neither a NUL nor a Ctrl-Z, so that no stage
** needs to look for them in it.
*/
static BOOL IsCleanText(const char *pch, size_t cch) {
    return memchr(pch, 0, cch) == nullptr && memchr(pch, 0x1A, cch) == nullptr;
}

/*
** The stage's own text of a line goes on to the next one; an empty text
** is nothing to it. fClean: the text is known to hold no NUL or Ctrl-Z.
*/
static void PassText(EDITRUN *pRun, size_t iStage, const char *pch, size_t cch, BOOL fClean) {
    if (cch == 0)
        return;
    pRun->aStage[iStage].fOpen = TRUE;
    EmitText(pRun, iStage + 1, pch, cch, fClean || IsCleanText(pch, cch));
}

/*
** The assignment line of the stage's variable goes on, with its LF.
*/
static void PassAssignment(EDITRUN *pRun, size_t iStage) {
    EDITSTAGE *p = &pRun->aStage[iStage];
    p->out.cb = 0;
    AddAssignment(&p->out, p->pszName, p->pEdit->pchValue, p->pEdit->fVarOnly);
    if (p->out.fNoMem) {
        pRun->fFailed = TRUE;
        return;
    }
    pRun->tok.fValid = FALSE;
    PassText(pRun, iStage, p->out.pch, p->out.cb - 1, FALSE);
    p->fOpen = FALSE;
    EmitLF(pRun, iStage + 1);
}

/*
** The text of one line of its input (between two LFs; cch characters, NULs
** included) reaches stage iStage, or, past the last, the new file. The
** line's text ends at its first NUL, and at the first Ctrl-Z of the
** stage's input; the rest of that line is dropped. A line that does not
** assign the variable goes on unchanged, an assigning one replaced (with
** its own LF, so that the next one is skipped) or merged. fClean: the text
** is known to hold no NUL and no Ctrl-Z.
*/
static void EmitText(EDITRUN *pRun, size_t iStage, const char *pch, size_t cch, BOOL fClean) {
    if (pRun->fFailed)
        return;
    if (iStage == pRun->cStages) {
        OutText(pRun, pch, cch);
        return;
    }
    EDITSTAGE *p = &pRun->aStage[iStage];
    if (!fClean) {
        if (!p->fCtrlZ) {
            const char *pchCtrlZ = (const char *)memchr(pch, 0x1A, cch);
            if (pchCtrlZ != nullptr) {
                p->fCtrlZ = TRUE;
                cch = (size_t)(pchCtrlZ - pch);
            }
        }
        const char *pchNul = (const char *)memchr(pch, 0, cch);
        if (pchNul != nullptr)
            cch = (size_t)(pchNul - pch);
    }
    if (!IsStageAssignment(p, GetTokens(pRun, pch, cch), pch)) {
        PassText(pRun, iStage, pch, cch, fClean);
        return;
    }
    p->fValueAdded = TRUE;
    if (!p->pEdit->fInsert) {
        PassAssignment(pRun, iStage);
        p->fSkipLF = TRUE;
        return;
    }
    if (!GrowWork(p, cch)) {
        pRun->fFailed = TRUE;
        return;
    }
    memcpy(p->line, pch, cch);
    p->line[cch] = 0;
    memcpy(p->test, p->line, cch + 1);
    MapUpper(p->test, cch);
    p->out.cb = 0;
    AddMergedLine(&p->out, p->line, p->test, cch, p->temp, p->pEdit->pchValue, p->pszSearch,
                  p->pszPrereq);
    if (p->out.fNoMem) {
        pRun->fFailed = TRUE;
        return;
    }
    pRun->tok.fValid = FALSE;
    PassText(pRun, iStage, p->out.pch, p->out.cb, FALSE);
}

/*
** The end of the input of each stage in turn: a stage whose variable no
** line assigned adds the assignment as a line of its own, which the later
** stages see as their input's last line.
*/
static void EmitEnd(EDITRUN *pRun) {
    for (size_t i = 0; i < pRun->cStages && !pRun->fFailed; i++) {
        EDITSTAGE *p = &pRun->aStage[i];
        if (p->fValueAdded)
            continue;
        if (p->fOpen) {
            p->fOpen = FALSE;
            EmitLF(pRun, i + 1);
        }
        PassAssignment(pRun, i);
    }
}

/*
** Sets up the stage of one edit; FALSE when memory runs out.
*/
static BOOL InitStage(EDITSTAGE *p, const CONFIGEDIT *pEdit) {
    static const char *const apszPathLists[] = {"PATH", "DPATH",   "INCLUDE",
                                                "LIB",  "LIBPATH", "NLSPATH"};
    memset(p, 0, sizeof *p);
    p->pEdit = pEdit;
    p->cchName = strlen(pEdit->pchVar);
    size_t cchValue = strlen(pEdit->pchValue);
    p->pszName = (char *)malloc(p->cchName + 1);
    p->pszUpValue = (char *)malloc(cchValue + 1);
    if (p->pszName == nullptr || p->pszUpValue == nullptr || !GrowWork(p, 0))
        return FALSE;
    memcpy(p->pszName, pEdit->pchVar, p->cchName + 1);
    MapUpper(p->pszName, p->cchName);
    memcpy(p->pszUpValue, pEdit->pchValue, cchValue + 1);
    MapUpper(p->pszUpValue, cchValue);
    BOOL fPrereq = FALSE;
    for (const char *psz : apszPathLists)
        if (strcmp(p->pszName, psz) == 0)
            fPrereq = TRUE;
    // The search text is the value without its drive; a value that is
    // no more than a drive would find every entry.
    p->pszSearch = fPrereq && cchValue > 2 ? p->pszUpValue + 2 : nullptr;
    p->pszPrereq = fPrereq ? pEdit->pchPrereq : nullptr;
    return TRUE;
}

static void FreeStage(EDITSTAGE *p) {
    free(p->pszName);
    free(p->pszUpValue);
    free(p->line);
    free(p->test);
    free(p->temp);
    free(p->out.pch);
}

/*
** TRUE when the token of cchTok characters at pch (1 to CCH_TOKEN_KEPT),
** upper-cased, is the name of some stage.
*/
static BOOL IsAnyName(const EDITRUN *pRun, const unsigned char *pch, size_t cchTok) {
    if (((pRun->aulLensByFirst[pch[0]] >> cchTok) & 1) == 0)
        return FALSE;
    for (size_t i = 0; i < pRun->cStages; i++) {
        const EDITSTAGE *p = &pRun->aStage[i];
        if (p->cchName != cchTok)
            continue;
        size_t k = 0;
        while (k < cchTok && pRun->achUpper[pch[k]] == (unsigned char)p->pszName[k])
            k++;
        if (k == cchTok)
            return TRUE;
    }
    return FALSE;
}

/*
** TRUE when some stage would take the clean line (cch characters, with its
** LF to follow) as an assignment of its variable: when its first token is
** one of the names, or, unless it is REM, its second one is. A line that
** none takes goes through every stage unchanged, and leaves each as it
** found it: no stage's text is open between lines, and none skips an LF
** then. The tokens are those of GetTokens, found here without keeping
** them; a second token is read only while some name could begin so.
*/
static BOOL IsAnyAssignment(EDITRUN *pRun, const char *pchLine, size_t cch) {
    if (pRun->fLongName) {
        const LINETOKENS *pTok = GetTokens(pRun, pchLine, cch);
        for (size_t i = 0; i < pRun->cStages; i++)
            if (IsStageAssignment(&pRun->aStage[i], pTok, pchLine))
                return TRUE;
        return FALSE;
    }
    const unsigned char *pch = (const unsigned char *)pchLine;
    size_t i = 0;
    while (i < cch && IsTokenDelim((char)pch[i]))
        i++;
    if (i == cch)
        return FALSE;
    size_t iStart = i;
    while (i < cch && !IsTokenDelim((char)pch[i]))
        i++;
    size_t cchTok = i - iStart;
    if (cchTok <= CCH_TOKEN_KEPT) {
        if (IsAnyName(pRun, pch + iStart, cchTok))
            return TRUE;
        const unsigned char *achUp = pRun->achUpper;
        if (cchTok == 3 && achUp[pch[iStart]] == 'R' && achUp[pch[iStart + 1]] == 'E' &&
            achUp[pch[iStart + 2]] == 'M')
            return FALSE;
    }
    while (i < cch && IsTokenDelim((char)pch[i]))
        i++;
    if (i == cch)
        return FALSE;
    uint64_t ulLens = pRun->aulLensByFirst[pch[i]];
    if (ulLens == 0)
        return FALSE;
    // Past the longest name that begins so, it is none of them.
    size_t cchMax = 63 - (size_t)__builtin_clzll(ulLens);
    size_t iStop = cch - i > cchMax + 1 ? i + cchMax + 1 : cch;
    iStart = i;
    while (i < iStop && !IsTokenDelim((char)pch[i]))
        i++;
    cchTok = i - iStart;
    return cchTok <= cchMax && IsAnyName(pRun, pch + iStart, cchTok);
}

/*
** One line of the file as read (cchRaw bytes, without its LF when fLF is
** set) to the stages. As text mode reads it, a CR right before the LF is
** part of the line end. fClean: it holds no NUL and no Ctrl-Z. The text of
** a line that no stage takes goes back unchanged, with a CR LF.
*/
static void PutLine(EDITRUN *pRun, const char *pch, size_t cchRaw, BOOL fLF, BOOL fClean) {
    size_t cch = fLF && cchRaw > 0 && pch[cchRaw - 1] == '\r' ? cchRaw - 1 : cchRaw;
    pRun->tok.fValid = FALSE;  // a new line's text
    if (fLF && fClean && !IsAnyAssignment(pRun, pch, cch)) {
        OutBytes(pRun, pch, cch);
        OutBytes(pRun, "\r\n", 2);
        return;
    }
    EmitText(pRun, 0, pch, cch, fClean);
    if (fLF)
        EmitLF(pRun, 0);
}

/*
** The place of the first ch at or after i among the cb bytes at pch, or cb.
*/
static size_t FindFrom(const char *pch, size_t i, size_t cb, char ch) {
    const char *pchFound = (const char *)memchr(pch + i, ch, cb - i);
    return pchFound ? (size_t)(pchFound - pch) : cb;
}

/*
** Gives the lines of the cb bytes at pchBuf to the stages, as read from the
** file: each up to its LF, and with fEnd (the file ends there) the last
** one without. Lines that no stage takes and that end in CR LF stay as
** they are, and go to the new file a run of them at a time. Returns where
** the first line begins that is not yet whole.
*/
static size_t PutLines(EDITRUN *pRun, const char *pchBuf, size_t cb, BOOL fEnd) {
    size_t iNul = FindFrom(pchBuf, 0, cb, 0);
    size_t iCtrlZ = FindFrom(pchBuf, 0, cb, 0x1A);
    size_t iRun = 0;  // the lines from here on are as they were, not yet out
    size_t i = 0;
    while (i < cb && !pRun->fFailed) {
        size_t iEnd = FindFrom(pchBuf, i, cb, '\n');
        BOOL fLF = iEnd < cb;
        if (!fLF && !fEnd)
            break;
        if (iNul < i)
            iNul = FindFrom(pchBuf, i, cb, 0);
        if (iCtrlZ < i)
            iCtrlZ = FindFrom(pchBuf, i, cb, 0x1A);
        BOOL fClean = iNul >= iEnd && iCtrlZ >= iEnd;
        const char *pch = pchBuf + i;
        size_t cchRaw = iEnd - i;
        i = fLF ? iEnd + 1 : iEnd;
        if (fLF && fClean && cchRaw > 0 && pch[cchRaw - 1] == '\r') {
            pRun->tok.fValid = FALSE;  // a new line's text
            if (!IsAnyAssignment(pRun, pch, cchRaw - 1))
                continue;  // stays in the run
        }
        OutBytes(pRun, pchBuf + iRun, (size_t)(pch - pchBuf) - iRun);
        PutLine(pRun, pch, cchRaw, fLF, fClean);
        iRun = i;
    }
    OutBytes(pRun, pchBuf + iRun, i - iRun);
    return i;
}

/*
** Reads the file a block at a time, as it is, and gives its lines to the
** stages, into pRun's new file; the start of a line that a block cuts goes
** in front of the next one, and a line longer than the buffer grows it.
** Returns 0, or 1 when the file cannot be read or the writing fails.
*/
static ULONG StreamEdits(FILE *pfIn, EDITRUN *pRun) {
    size_t cbBuf = 65536;
    char *pchBuf = (char *)malloc(cbBuf);
    size_t cbHave = 0;  // the start of a line, at the front of the buffer
    BOOL fEnd = FALSE;
    ULONG ulRC = pchBuf ? 0 : 1;
    while (ulRC == 0 && !fEnd && !pRun->fFailed) {
        if (cbHave == cbBuf) {
            char *pchNew = cbBuf <= SIZE_MAX / 2 ? (char *)realloc(pchBuf, cbBuf * 2) : nullptr;
            if (pchNew == nullptr) {
                ulRC = 1;
                break;
            }
            pchBuf = pchNew;
            cbBuf *= 2;
        }
        size_t cbWant = cbBuf - cbHave;
        size_t cbRead = fread(pchBuf + cbHave, 1, cbWant, pfIn);
        if (ferror(pfIn) || (cbRead < cbWant && !feof(pfIn))) {
            ulRC = 1;  // neither data nor an end: not to be trusted
            break;
        }
        fEnd = cbRead < cbWant;
        size_t cb = cbHave + cbRead;
        size_t iDone = PutLines(pRun, pchBuf, cb, fEnd);
        memmove(pchBuf, pchBuf + iDone, cb - iDone);
        cbHave = cb - iDone;
    }
    free(pchBuf);
    if (ulRC == 0 && !pRun->fFailed)
        EmitEnd(pRun);
    if (ulRC == 0)
        FlushOut(pRun);
    return ulRC != 0 || pRun->fFailed ? 1 : 0;
}

/*
** Fills the tables by which a line is tested against every name at once.
** The country's case mapping goes a byte at a time, so that it is taken
** once for each byte.
*/
static void InitNameTables(EDITRUN *pRun) {
    for (int b = 0; b < 256; b++)
        pRun->achUpper[b] = (unsigned char)b;
    MapUpper((char *)pRun->achUpper, sizeof pRun->achUpper);
    pRun->ulMapLens = (uint64_t)1 << 3;
    for (size_t i = 0; i < pRun->cStages; i++) {
        const EDITSTAGE *p = &pRun->aStage[i];
        if (p->cchName > CCH_TOKEN_KEPT) {
            pRun->fLongName = TRUE;
            continue;
        }
        pRun->ulMapLens |= (uint64_t)1 << p->cchName;
        for (int b = 0; b < 256 && p->cchName > 0; b++)
            if (pRun->achUpper[b] == (unsigned char)p->pszName[0])
                pRun->aulLensByFirst[b] |= (uint64_t)1 << p->cchName;
    }
}

/*
** Applies the edits aEdits[0] to aEdits[cEdits - 1] in their order to the
** file pchConfigSys, each as one read-edit-write cycle of the file would,
** in one pass: each line streams through every edit once, and memory is
** bounded by the longest line. The new content goes to a temporary file
** beside the file, which takes the file's place only once every byte of
** it is durable, with the file's attributes.
**
** Returns 0 when the file has been rewritten, 1 when it cannot be read, is
** read-only, memory runs out or any step of the writing fails; with 1 the
** file is as it was, none of the edits made. Prints nothing.
*/
ULONG ModConfigSysVars(const char *pchConfigSys, const CONFIGEDIT *aEdits, size_t cEdits) {
    if (pchConfigSys == nullptr || (aEdits == nullptr && cEdits > 0))
        return 1;
    for (size_t i = 0; i < cEdits; i++)
        if (aEdits[i].pchVar == nullptr || aEdits[i].pchValue == nullptr)
            return 1;
    // Read as it is, in reads of a block (a buffer of the stream's own
    // would be 8 KiB): the walk takes CR LF apart.
    enum { CB_READ = 65536 };
    char *pchInBuf = (char *)malloc(CB_READ);
    FILE *pfIn = pchInBuf ? VyrFopen(pchConfigSys, "rb") : nullptr;
    // A read-only file stays as it is; the rename would replace it.
    FILESTATUS3 fs;
    if (pfIn == nullptr || setvbuf(pfIn, pchInBuf, _IOFBF, CB_READ) != 0 ||
        DosQueryPathInfo(pchConfigSys, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
        (fs.attrFile & FILE_READONLY) != 0) {
        if (pfIn)
            fclose(pfIn);
        free(pchInBuf);
        return 1;
    }
    EDITRUN run;
    memset(&run, 0, sizeof run);
    run.aStage = (EDITSTAGE *)calloc(cEdits ? cEdits : 1, sizeof(EDITSTAGE));
    ULONG ulRC = run.aStage ? 0 : 1;
    for (; ulRC == 0 && run.cStages < cEdits; run.cStages++)
        if (!InitStage(&run.aStage[run.cStages], &aEdits[run.cStages]))
            ulRC = 1;
    if (ulRC == 0)
        InitNameTables(&run);
    run.pchOut = (char *)malloc(CB_OUT);
    if (run.pchOut == nullptr)
        ulRC = 1;
    if (ulRC == 0) {
        run.pfOut = VyrTempOpen(pchConfigSys, "wb");
        if (run.pfOut == nullptr) {
            ulRC = 1;
        } else if (setvbuf(run.pfOut, nullptr, _IONBF, 0) != 0) {
            VyrTempDiscard(run.pfOut);
            ulRC = 1;
        }
    }
    if (ulRC == 0) {
        ulRC = StreamEdits(pfIn, &run);
        if (ulRC != 0)
            VyrTempDiscard(run.pfOut);
        else if (VyrTempCommit(run.pfOut) != NO_ERROR)
            ulRC = 1;
    }
    fclose(pfIn);
    free(pchInBuf);
    free(run.pchOut);
    for (size_t i = 0; i < run.cStages; i++)
        FreeStage(&run.aStage[i]);
    free(run.aStage);
    return ulRC;
}

/*
** Makes the variable pchVar of the file pchConfigSys carry pchValue, and
** rewrites the file. fInsert true merges the value into the variable's
** list (for the six path-list variables after removing older copies of
** the same directory on any drive, and in front of the entry holding the
** upper-case anchor pchPrereq when it is given); false replaces the whole
** assignment line. fVarOnly writes assignments without "SET ". A file that
** assigns the variable nowhere gets the assignment as its last line.
**
** The value must be one line: it is written as it is. Returns 0 when the
** file has been rewritten, 1 when it cannot be read, is read-only, memory
** runs out or any step of the writing fails; with 1 the file is as it
** was. Prints nothing.
*/
ULONG ModConfigSysPathVar(const char *pchVar, const char *pchValue, const char *pchPrereq,
                          const char *pchConfigSys, BOOL fInsert, BOOL fVarOnly) {
    CONFIGEDIT edit = {pchVar, pchValue, pchPrereq, fInsert, fVarOnly};
    return ModConfigSysVars(pchConfigSys, &edit, 1);
}
