// The CONFIG.SYS single-variable editor: makes one variable of the file
// carry a value, merged into its list or replacing its line, and writes the
// new content beside the file before it takes the file's place.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configsys/configsys.h"
#include "platform/tempfile.h"
#include "platform/textfile.h"

// The first read takes this much; a file that fills it is read on.
enum { CB_FIRST_READ = 10240 };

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
** TRUE when the upper-cased line pszTest assigns the variable pszName (of
** cchName characters): its first token is the name, or, unless the first
** token is REM, its second one is. Tokens are separated by runs of blanks,
** tabs and equals signs; no third token is looked at.
*/
static BOOL IsAssignment(const char *pszTest, const char *pszName, size_t cchName) {
    const char *pch = pszTest;
    for (int iTok = 0; iTok < 2; iTok++) {
        pch += strspn(pch, " \t=");
        if (*pch == 0)
            return FALSE;
        size_t cch = strcspn(pch, " \t=");
        if (cch == cchName && memcmp(pch, pszName, cch) == 0)
            return TRUE;
        if (iTok == 0 && cch == 3 && memcmp(pch, "REM", 3) == 0)
            return FALSE;
        pch += cch;
    }
    return FALSE;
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
** Reads the whole file in text mode into a new, NUL-terminated image, and
** turns its first Ctrl-Z into a NUL (the length stays). Returns 1 when the
** file cannot be opened or read, or memory runs out: no partly read image
** ever comes back.
*/
static ULONG ReadConfigImage(const char *pszPath, char **ppchImage, size_t *pcbImage) {
    FILE *pf = VyrFopen(pszPath, "r");
    if (pf == nullptr)
        return 1;
    size_t cbAlloc = CB_FIRST_READ;
    size_t cb = 0;
    char *pch = (char *)malloc(cbAlloc + 1);
    ULONG ulRC = pch ? 0 : 1;
    while (ulRC == 0) {
        if (cb == cbAlloc) {
            char *pchNew =
                cbAlloc <= SIZE_MAX / 2 - 1 ? (char *)realloc(pch, cbAlloc * 2 + 1) : nullptr;
            if (pchNew == nullptr) {
                ulRC = 1;
                break;
            }
            pch = pchNew;
            cbAlloc *= 2;
        }
        size_t cbRead = fread(pch + cb, 1, cbAlloc - cb, pf);
        cb += cbRead;
        if (ferror(pf))
            ulRC = 1;
        else if (feof(pf))
            break;
        else if (cbRead == 0)
            ulRC = 1;  // neither data nor an end: not to be trusted
    }
    fclose(pf);
    if (ulRC != 0) {
        free(pch);
        return 1;
    }
    pch[cb] = 0;
    char *pchCtrlZ = (char *)memchr(pch, 0x1A, cb);
    if (pchCtrlZ != nullptr)
        *pchCtrlZ = 0;
    *ppchImage = pch;
    *pcbImage = cb;
    return 0;
}

/*
** Writes cb characters in text mode to a temporary file beside pszPath,
** which takes the file's place, with its attributes, once every byte of it
** is durable. Any failure returns 1; pszPath then is as it was.
*/
static ULONG WriteConfigImage(const char *pszPath, const char *pch, size_t cb) {
    FILE *pf = VyrTempOpen(pszPath, "w");
    if (pf == nullptr)
        return 1;
    if (fwrite(pch, 1, cb, pf) != cb) {
        VyrTempDiscard(pf);
        return 1;
    }
    return VyrTempCommit(pf) == NO_ERROR ? 0 : 1;
}

/*
** Walks the image (cbImage characters) line by line and writes the new
** content to pBuf: lines that do not assign the variable unchanged, an
** assigning line merged or replaced, a line's text ending at a NUL with
** the rest of that line dropped, the line ends kept (but the one after a
** replaced line, which brings its own), and a new assignment at the end
** when no line assigned the variable. line, test and temp each have room
** for the longest line.
*/
static void EditImage(EDITBUF *pBuf, const char *pchImage, size_t cbImage, char *line, char *test,
                      char *temp, const char *pszName, const char *pszValue, const char *pszSearch,
                      const char *pszPrereq, BOOL fInsert, BOOL fVarOnly) {
    size_t cchName = strlen(pszName);
    BOOL fValueAdded = FALSE;
    size_t ulOffset = 0;
    for (;;) {
        getline(pchImage + ulOffset, line);
        size_t cchLine = strlen(line);
        memcpy(test, line, cchLine + 1);
        MapUpper(test, cchLine);
        BOOL fSkipLF = FALSE;
        if (!IsAssignment(test, pszName, cchName)) {
            AddBytes(pBuf, line, cchLine);
        } else if (!fInsert) {
            AddAssignment(pBuf, pszName, pszValue, fVarOnly);
            fValueAdded = TRUE;
            fSkipLF = TRUE;
        } else {
            AddMergedLine(pBuf, line, test, cchLine, temp, pszValue, pszSearch, pszPrereq);
            fValueAdded = TRUE;
        }
        const char *pchLF = (const char *)memchr(pchImage + ulOffset, '\n', cbImage - ulOffset);
        ulOffset = pchLF ? (size_t)(pchLF - pchImage) : cbImage;
        for (; ulOffset < cbImage && pchImage[ulOffset] == '\n'; ulOffset++) {
            if (fSkipLF)
                fSkipLF = FALSE;
            else
                AddBytes(pBuf, "\n", 1);
        }
        if (ulOffset >= cbImage)
            break;
    }
    if (!fValueAdded) {
        if (pBuf->cb > 0 && pBuf->pch[pBuf->cb - 1] != '\n')
            AddBytes(pBuf, "\n", 1);
        AddAssignment(pBuf, pszName, pszValue, fVarOnly);
    }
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
** The value must be one line: it is written as it is. The new content
** goes to a temporary file beside the file, which takes the file's place
** only once every byte of it is durable, with the file's attributes.
** Returns 0 when the file has been rewritten, 1 when it cannot be read,
** is read-only, memory runs out or any step of the writing fails; with 1
** the file is as it was. Prints nothing.
*/
ULONG ModConfigSysPathVar(const char *pchVar, const char *pchValue, const char *pchPrereq,
                          const char *pchConfigSys, BOOL fInsert, BOOL fVarOnly) {
    static const char *const apszPathLists[] = {"PATH", "DPATH",   "INCLUDE",
                                                "LIB",  "LIBPATH", "NLSPATH"};
    if (pchVar == nullptr || pchValue == nullptr || pchConfigSys == nullptr)
        return 1;
    char *pchImage = nullptr;
    size_t ulNumRead = 0;
    if (ReadConfigImage(pchConfigSys, &pchImage, &ulNumRead) != 0)
        return 1;

    // A read-only file stays as it is; the rename would replace it.
    FILESTATUS3 fs;
    if (DosQueryPathInfo(pchConfigSys, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
        (fs.attrFile & FILE_READONLY) != 0) {
        free(pchImage);
        return 1;
    }

    size_t cchValue = strlen(pchValue);
    size_t cbWork = (ulNumRead > cchValue ? ulNumRead : cchValue) + 2;
    char *line = (char *)malloc(cbWork);
    char *test = (char *)malloc(cbWork);
    char *temp = (char *)malloc(cbWork);
    char *test2 = (char *)malloc(cchValue + 1);
    size_t cchVar = strlen(pchVar);
    char *pszName = (char *)malloc(cchVar + 1);
    EDITBUF buf = {nullptr, 0, 0, FALSE};
    ULONG ulRC = 1;
    if (line && test && temp && test2 && pszName) {
        memcpy(pszName, pchVar, cchVar + 1);
        MapUpper(pszName, cchVar);
        memcpy(test2, pchValue, cchValue + 1);
        MapUpper(test2, cchValue);
        BOOL fPrereq = FALSE;
        for (const char *psz : apszPathLists)
            if (strcmp(pszName, psz) == 0)
                fPrereq = TRUE;
        // The search text is the value without its drive; a value that is
        // no more than a drive would find every entry.
        const char *pszSearch = fPrereq && cchValue > 2 ? test2 + 2 : nullptr;
        EditImage(&buf, pchImage, ulNumRead, line, test, temp, pszName, pchValue, pszSearch,
                  fPrereq ? pchPrereq : nullptr, fInsert, fVarOnly);
        if (!buf.fNoMem)
            ulRC = WriteConfigImage(pchConfigSys, buf.pch, buf.cb);
    }
    free(buf.pch);
    free(pszName);
    free(test2);
    free(temp);
    free(test);
    free(line);
    free(pchImage);
    return ulRC;
}
