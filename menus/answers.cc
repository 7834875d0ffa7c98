// Unattended sessions: an answers file of "key = value" lines in place of
// keys. Every line is checked before anything changes; the answers are then
// applied with the couplings of the menus' toggles, and the actions run
// through the same Enter checks and runs as the menus.
#include "menus/answers.h"
#include "menus/answers_testing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "config/config.h"
#include "config/unconfig.h"
#include "install/install.h"
#include "menus/asasked.h"
#include "menus/menus.h"
#include "menus/preview.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "platform/hostfile.h"
#include "platform/os.h"
#include "platform/record.h"
#include "settings/settings.h"

// The keys, in the order they are printed.
enum {
    AN_SOURCE,
    AN_TARGET,
    AN_RUNTIME,
    AN_FAT,
    AN_HPFS,
    AN_FATEX,
    AN_HPFSEX,
    AN_CELL,
    AN_HOST,
    AN_IP,
    AN_NB,
    AN_CACHE,
    AN_ADAPTOR,
    AN_CDSLITED,
    AN_INITNS,
    AN_ACTIONS,
    C_AN
};

static const char *const apszKey[C_AN] = {
    "source",        "target",       "runtime",   "fat-tools",   "hpfs-tools",       "fat-examples",
    "hpfs-examples", "cellname",     "hostname",  "cdslited-ip", "cdslited-netbios", "cache",
    "adapter",       "run-cdslited", "namespace", "actions",
};

enum { ACT_INSTALL, ACT_CONFIGURE, ACT_RPCD, ACT_CDSLITED, ACT_REMOVE, ACT_UNCONFIGURE, C_ACT };

static const char *const apszAction[C_ACT] = {
    "install", "configure", "start-rpcd", "start-cdslited", "remove", "unconfigure",
};

enum {
    CB_FIELD = 256,         // the text fields of the settings
    CB_MAX_FILE = 1 << 20,  // far more than any answers file needs
    C_MAX_ACTIONS = 32,
};

// The answers of one file, checked but not yet applied.
struct Answers {
    unsigned auLine[C_AN];  // the line that gave each key, 0 when none did
    char aachValue[C_AN][CB_FIELD];
    int aiAction[C_MAX_ACTIONS];
    int cAction;
};

static BOOL IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

/*
** Parses an unsigned decimal number of 32 bits; only digits. Returns 0, or
** 1 when the text is not such a number.
*/
static int ParseNumber(const char *psz, ULONG *pul) {
    ULONG ul = 0;
    if (*psz == 0)
        return 1;
    for (; *psz; psz++) {
        if (*psz < '0' || *psz > '9')
            return 1;
        ULONG ulDigit = (ULONG)(*psz - '0');
        if (ul > (0xFFFFFFFFu - ulDigit) / 10)
            return 1;
        ul = ul * 10 + ulDigit;
    }
    *pul = ul;
    return 0;
}

/*
** 1 for "yes", 0 for "no", in any case; -1 for anything else.
*/
static int ParseYesNo(const char *psz) {
    if (strcasecmp(psz, "yes") == 0)
        return 1;
    if (strcasecmp(psz, "no") == 0)
        return 0;
    return -1;
}

/*
** The drive letter of a target answer, in upper case: one letter from c
** to z, a colon after it allowed; 0 for anything else.
*/
static char ParseDrive(const char *psz) {
    char ch = psz[0];
    if (ch >= 'a' && ch <= 'z')
        ch = (char)(ch - 'a' + 'A');
    if (ch < 'C' || ch > 'Z')
        return 0;
    if (psz[1] != 0 && !(psz[1] == ':' && psz[2] == 0))
        return 0;
    return ch;
}

/*
** The action that the cch characters at pch name, in any case, or C_ACT.
*/
static int FindAction(const char *pch, size_t cch) {
    int iAction = 0;
    while (iAction < C_ACT &&
           !(strlen(apszAction[iAction]) == cch && strncasecmp(apszAction[iAction], pch, cch) == 0))
        iAction++;
    return iAction;
}

BOOL IsActionName(const char *psz) {
    return FindAction(psz, strlen(psz)) != C_ACT;
}

/*
** Splits the actions list at blanks and commas into pAns. Returns null, or
** what is wrong, in achWhy.
*/
static const char *ParseActions(const char *psz, Answers *pAns, char *achWhy, size_t cbWhy) {
    pAns->cAction = 0;
    while (*psz) {
        size_t cch = strcspn(psz, " ,");
        if (cch > 0) {
            int iAction = FindAction(psz, cch);
            if (iAction == C_ACT) {
                snprintf(achWhy, cbWhy, "actions: unknown action \"%.*s\"", (int)cch, psz);
                return achWhy;
            }
            if (pAns->cAction == C_MAX_ACTIONS) {
                snprintf(achWhy, cbWhy, "actions: more than %d actions", C_MAX_ACTIONS);
                return achWhy;
            }
            pAns->aiAction[pAns->cAction++] = iAction;
        }
        psz += cch;
        psz += strspn(psz, " ,");
    }
    return nullptr;
}

/*
** Checks one value as its prompt or toggle would take it, and the actions
** into pAns (when not null). Returns null when it may be applied, or what
** is wrong, in achWhy.
*/
static const char *CheckValue(int iKey, const char *pszValue, Answers *pAns, char *achWhy,
                              size_t cbWhy) {
    const char *pszKey = apszKey[iKey];
    size_t cch = strlen(pszValue);
    ULONG ul;

    // No control character may reach a setting, which ends up in files and
    // on command lines.
    if (VyrHasCtrl(pszValue)) {
        snprintf(achWhy, cbWhy, "%s: control character in the value", pszKey);
        return achWhy;
    }
    if (iKey == AN_ACTIONS)
        return pAns ? ParseActions(pszValue, pAns, achWhy, cbWhy) : nullptr;
    if (cch == 0) {
        snprintf(achWhy, cbWhy, "%s: a value is needed", pszKey);
        return achWhy;
    }
    switch (iKey) {
        case AN_TARGET:
            if (!ParseDrive(pszValue)) {
                snprintf(achWhy, cbWhy, "target: a drive letter from c to z is needed");
                return achWhy;
            }
            return nullptr;
        case AN_RUNTIME:
        case AN_FAT:
        case AN_HPFS:
        case AN_FATEX:
        case AN_HPFSEX:
        case AN_CDSLITED:
        case AN_INITNS:
            if (ParseYesNo(pszValue) < 0) {
                snprintf(achWhy, cbWhy, "%s: yes or no is needed", pszKey);
                return achWhy;
            }
            return nullptr;
        case AN_CACHE:
        case AN_ADAPTOR:
            if (ParseNumber(pszValue, &ul) != 0) {
                snprintf(achWhy, cbWhy, "%s: a number from 0 to 4294967295 is needed", pszKey);
                return achWhy;
            }
            return nullptr;
        default:
            break;
    }
    // The texts: one word of a field, as the prompts read them.
    if (strpbrk(pszValue, " ") != nullptr) {
        snprintf(achWhy, cbWhy, "%s: one word is needed", pszKey);
        return achWhy;
    }
    if (cch >= CB_FIELD) {
        snprintf(achWhy, cbWhy, "%s: longer than %d characters", pszKey, CB_FIELD - 1);
        return achWhy;
    }
    if (iKey == AN_IP && !(fCN || fDG)) {
        snprintf(achWhy, cbWhy, "cdslited-ip: the IP protocols are not in use");
        return achWhy;
    }
    if (iKey == AN_NB && !(fNBCN || fNBDG)) {
        snprintf(achWhy, cbWhy, "cdslited-netbios: NetBIOS is not in use");
        return achWhy;
    }
    if (iKey == AN_SOURCE && TestSource(pszValue) != 0) {
        snprintf(achWhy, cbWhy, "source: cannot use %s: no base package there", pszValue);
        return achWhy;
    }
    return nullptr;
}

/*
** TRUE when a comment starts at pch[i]: a "#" that begins the line or
** follows a blank, so that a value may hold one.
*/
static BOOL IsCommentAt(const char *pch, size_t i) {
    return pch[i] == '#' && (i == 0 || IsBlank(pch[i - 1]));
}

// What a value's text can be wrong in, before its key's own checks.
enum { VALUE_OK, VALUE_NUL, VALUE_LONG, VALUE_UNCLOSED, VALUE_TRAILING };

/*
** Takes the value of a line from the cch bytes after its "=" into achValue
** (CB_FIELD bytes): in double quotes, where \" and \\ are escapes and
** every other byte is itself, or else the bytes up to a comment; blanks
** around it are never part of it. Returns VALUE_OK or what is wrong.
*/
static int TakeValue(const char *pch, size_t cch, char *achValue) {
    size_t i = 0;
    while (i < cch && IsBlank(pch[i]))
        i++;
    size_t cchValue = 0;
    if (i < cch && pch[i] == '"') {
        BOOL fClosed = FALSE;
        for (i++; i < cch && !fClosed; i++) {
            char ch = pch[i];
            if (ch == '"') {
                fClosed = TRUE;
                continue;
            }
            if (ch == '\\' && i + 1 < cch && (pch[i + 1] == '"' || pch[i + 1] == '\\'))
                ch = pch[++i];
            if (ch == 0)
                return VALUE_NUL;
            if (cchValue + 1 >= CB_FIELD)
                return VALUE_LONG;
            achValue[cchValue++] = ch;
        }
        if (!fClosed)
            return VALUE_UNCLOSED;
        while (i < cch && IsBlank(pch[i]))
            i++;
        if (i < cch && !IsCommentAt(pch, i))
            return VALUE_TRAILING;
    } else {
        // The "=" before the value is no blank: "=#x" is the value "#x".
        for (; i < cch && !(i > 0 && IsCommentAt(pch, i)); i++) {
            if (pch[i] == 0)
                return VALUE_NUL;
            if (cchValue + 1 >= CB_FIELD)
                return VALUE_LONG;
            achValue[cchValue++] = pch[i];
        }
    }
    while (cchValue > 0 && IsBlank(achValue[cchValue - 1]))
        cchValue--;
    size_t cchLead = 0;
    while (cchLead < cchValue && IsBlank(achValue[cchLead]))
        cchLead++;
    memmove(achValue, achValue + cchLead, cchValue - cchLead);
    achValue[cchValue - cchLead] = 0;
    return VALUE_OK;
}

/*
** Checks one line (cch bytes, without its line end) into pAns. Returns
** null for a good line, blank or comment, or what is wrong, in achWhy.
** A key is taken as given even when its value is wrong, so that a second
** line of it is named too.
*/
static const char *CheckLine(const char *pch, size_t cch, unsigned uLine, Answers *pAns,
                             char *achWhy, size_t cbWhy) {
    while (cch > 0 && IsBlank(*pch)) {
        pch++;
        cch--;
    }
    size_t cchKey = 0;
    while (cchKey < cch && pch[cchKey] != '=' && !IsCommentAt(pch, cchKey))
        cchKey++;
    if (cchKey == 0 && (cch == 0 || pch[0] == '#'))
        return nullptr;
    if (memchr(pch, 0, cchKey) != nullptr)
        return "NUL character";
    if (cchKey == cch || pch[cchKey] != '=' || cchKey == 0)
        return "key = value expected";
    const char *pchValue = pch + cchKey + 1;
    size_t cchValue = cch - cchKey - 1;
    while (cchKey > 0 && IsBlank(pch[cchKey - 1]))
        cchKey--;
    int iKey = 0;
    while (iKey < C_AN &&
           !(strlen(apszKey[iKey]) == cchKey && strncasecmp(apszKey[iKey], pch, cchKey) == 0))
        iKey++;
    if (iKey == C_AN) {
        if (VyrHasCtrlIn(pch, cchKey) || cchKey > 64)
            return "unknown key";
        snprintf(achWhy, cbWhy, "unknown key \"%.*s\"", (int)cchKey, pch);
        return achWhy;
    }
    const char *pszKey = apszKey[iKey];
    if (pAns->auLine[iKey] != 0) {
        snprintf(achWhy, cbWhy, "%s: given twice (first on line %u)", pszKey, pAns->auLine[iKey]);
        return achWhy;
    }
    pAns->auLine[iKey] = uLine;
    char *pszValue = pAns->aachValue[iKey];
    switch (TakeValue(pchValue, cchValue, pszValue)) {
        case VALUE_NUL:
            return "NUL character";
        case VALUE_LONG:
            snprintf(achWhy, cbWhy, "%s: longer than %d characters", pszKey, CB_FIELD - 1);
            return achWhy;
        case VALUE_UNCLOSED:
            snprintf(achWhy, cbWhy, "%s: no closing quote", pszKey);
            return achWhy;
        case VALUE_TRAILING:
            snprintf(achWhy, cbWhy, "%s: text after the closing quote", pszKey);
            return achWhy;
    }
    return CheckValue(iKey, pszValue, pAns, achWhy, cbWhy);
}

/*
** Checks the text of an answers file (cb bytes) into pAns; each bad line
** is named on pErr (when not null). Returns the number of bad lines.
*/
static int CheckAnswers(const char *pch, size_t cb, const char *pszName, Answers *pAns,
                        FILE *pErr) {
    memset(pAns, 0, sizeof *pAns);
    int cBad = 0;
    const char *pchEnd = pch + cb;
    // A byte-order mark, as some editors write, is no part of the first key.
    if (cb >= 3 && memcmp(pch, "\xEF\xBB\xBF", 3) == 0)
        pch += 3;
    for (unsigned uLine = 1; pch < pchEnd; uLine++) {
        const char *pchEol = (const char *)memchr(pch, '\n', (size_t)(pchEnd - pch));
        if (pchEol == nullptr)
            pchEol = pchEnd;
        size_t cch = (size_t)(pchEol - pch);
        if (cch > 0 && pch[cch - 1] == '\r')
            cch--;
        char achWhy[512];
        const char *pszWrong = CheckLine(pch, cch, uLine, pAns, achWhy, sizeof achWhy);
        if (pszWrong != nullptr) {
            if (pErr != nullptr)
                fprintf(pErr, "%s: %s:%u: %s\n", achProgram, pszName, uLine, pszWrong);
            cBad++;
        }
        pch = pchEol + 1;
    }
    return cBad;
}

/*
** Checks an answers file's text without applying it; see answers_testing.h.
*/
int CheckAnswersText(const char *pch, size_t cb, const char *pszName, FILE *pErr) {
    Answers ans;
    return CheckAnswers(pch, cb, pszName, &ans, pErr);
}

/*
** Reads and checks the answers file into pAns; each bad line is named on
** stderr. Returns ANSWERS_DONE, or ANSWERS_BAD_FILE when the file cannot be
** read or a line is bad.
*/
static int ReadAnswers(const char *pszFile, Answers *pAns) {
    const char *pszName = strcmp(pszFile, "-") == 0 ? "(standard input)" : pszFile;
    char *pchText;
    size_t cbText;
    int iErr = VyrReadHostFile(pszFile, CB_MAX_FILE, &pchText, &cbText);
    if (iErr != 0) {
        ConWarn("%s: %s", pszName,
                iErr == EFBIG ? "too large for an answers file" : strerror(iErr));
        return ANSWERS_BAD_FILE;
    }
    int cBad = CheckAnswers(pchText, cbText, pszName, pAns, stderr);
    free(pchText);
    return cBad == 0 ? ANSWERS_DONE : ANSWERS_BAD_FILE;
}

/*
** Turns a flag to what the answer asks through the toggle of its key, so
** that the couplings happen as they would at the menu.
*/
static void ApplyToggle(const Answers *pAns, int iKey, BOOL fNow, void (*pfnToggle)(void)) {
    if (pAns->auLine[iKey] != 0 && (ParseYesNo(pAns->aachValue[iKey]) == 1) != (fNow != FALSE))
        pfnToggle();
}

static void ToggleRuntime(void) {
    SetFlag(&fRuntime, achRuntime, !fRuntime);
}
static void ToggleFAT(void) {
    ToggleTools(&fFAT, achFAT, fHPFS);
}
static void ToggleHPFS(void) {
    ToggleTools(&fHPFS, achHPFS, fFAT);
}
static void ToggleFATExamples(void) {
    SetFlag(&fFATExamples, achFATExamples, !fFATExamples);
}
static void ToggleHPFSExamples(void) {
    SetFlag(&fHPFSExamples, achHPFSExamples, !fHPFSExamples);
}
static void ToggleCdslited(void) {
    SetFlag(&fCdslited, achCdslited, !fCdslited);
}

static void ApplyText(const Answers *pAns, int iKey, char *pchField) {
    if (pAns->auLine[iKey] != 0)
        strcpy(pchField, pAns->aachValue[iKey]);
}

/*
** Puts the checked answers into the settings. The namespace goes before
** run-cdslited, so that an explicit run-cdslited wins over its coupling.
*/
static void ApplyAnswers(const Answers *pAns) {
    ApplyText(pAns, AN_SOURCE, achSource);
    if (pAns->auLine[AN_TARGET] != 0)
        chTarget = ParseDrive(pAns->aachValue[AN_TARGET]);
    ApplyToggle(pAns, AN_RUNTIME, fRuntime, ToggleRuntime);
    ApplyToggle(pAns, AN_FAT, fFAT, ToggleFAT);
    ApplyToggle(pAns, AN_HPFS, fHPFS, ToggleHPFS);
    ApplyToggle(pAns, AN_FATEX, fFATExamples, ToggleFATExamples);
    ApplyToggle(pAns, AN_HPFSEX, fHPFSExamples, ToggleHPFSExamples);
    ApplyText(pAns, AN_CELL, achCellname);
    ApplyText(pAns, AN_HOST, achHostname);
    ApplyText(pAns, AN_IP, achIP);
    if (pAns->auLine[AN_NB] != 0) {
        COUNTRYCODE cc = {0, 0};
        strcpy(achNB, pAns->aachValue[AN_NB]);
        DosMapCase((ULONG)strlen(achNB), &cc, achNB);
    }
    if (pAns->auLine[AN_CACHE] != 0)
        ParseNumber(pAns->aachValue[AN_CACHE], &ulCache);
    if (pAns->auLine[AN_ADAPTOR] != 0)
        ParseNumber(pAns->aachValue[AN_ADAPTOR], &ulAdaptor);
    ApplyToggle(pAns, AN_INITNS, fInitNS, ToggleInitNS);
    ApplyToggle(pAns, AN_CDSLITED, fCdslited, ToggleCdslited);
}

/*
** Runs one action as its menu key and Enter would. Returns 0 when it ran
** and succeeded, 1 when its check refused, its run failed or it printed an
** error line.
*/
static int RunAction(int iAction) {
    unsigned cErrors = ConErrorCount();
    int iRC = 0;
    switch (iAction) {
        case ACT_INSTALL:
            iRC = InstallCheck() != 0 || Install() != 0;
            break;
        case ACT_CONFIGURE:
            iRC = ConfigCheck() != 0 || Config() != 0;
            break;
        case ACT_RPCD:
            iRC = StartRPCD() != 0;
            break;
        case ACT_CDSLITED:
            iRC = StartCDSLITED() != 0;
            break;
        case ACT_REMOVE:
            iRC = DelOptTree() != 0;
            break;
        case ACT_UNCONFIGURE:
            iRC = Unconfig() != 0;
            break;
    }
    fflush(stdout);
    // A step that printed an error has failed, whatever its status says
    // (the examples' move, the removal's "Unable to delete").
    return iRC != 0 || ConErrorCount() != cErrors;
}

/*
** Writes a value as an answers line gives it after "= " into achOut (at
** least twice its length and 3 more): as it is, or in quotes with \\" and
** \\\\ for a value that would read as a comment or a quote.
*/
static void WriteValue(const char *pszValue, char *achOut, size_t cbOut) {
    BOOL fQuote = pszValue[0] == '#' || pszValue[0] == '"';
    for (size_t i = 1; pszValue[i] && !fQuote; i++)
        fQuote = IsCommentAt(pszValue, i);
    if (!fQuote) {
        snprintf(achOut, cbOut, "%s", pszValue);
        return;
    }
    size_t cch = 0;
    achOut[cch++] = '"';
    for (const char *pch = pszValue; *pch && cch + 4 < cbOut; pch++) {
        if (*pch == '"' || *pch == '\\')
            achOut[cch++] = '\\';
        achOut[cch++] = *pch;
    }
    achOut[cch++] = '"';
    achOut[cch] = 0;
}

/*
** Writes a value as --print-answers does and reads it back; see
** answers_testing.h.
*/
int RoundTripValue(const char *pszValue, char *achBack) {
    char achLine[2 * CB_FIELD + 3];
    WriteValue(pszValue, achLine, sizeof achLine);
    return TakeValue(achLine, strlen(achLine), achBack) == VALUE_OK ? 0 : 1;
}

/*
** Prints one line of an answers file: the key and its value, or the key
** commented out when the value is unset or would not be taken back. A
** value that would read as a comment or a quote is written in quotes.
*/
static void PrintAnswer(int iKey, const char *pszValue) {
    char achWhy[512];
    if (strcmp(pszValue, NONE_TEXT) == 0 ||
        CheckValue(iKey, pszValue, nullptr, achWhy, sizeof achWhy) != nullptr) {
        if (strcmp(pszValue, NONE_TEXT) == 0 || VyrHasCtrl(pszValue))
            printf("# %s =\n", apszKey[iKey]);
        else
            printf("# %s = %s\n", apszKey[iKey], pszValue);
        return;
    }
    char achValue[2 * CB_FIELD + 3];
    WriteValue(pszValue, achValue, sizeof achValue);
    printf("%s = %s\n", apszKey[iKey], achValue);
}

static void PrintYesNo(int iKey, BOOL f) {
    printf("%s = %s\n", apszKey[iKey], f ? "yes" : "no");
}

static void PrintNumber(int iKey, ULONG ul) {
    printf("%s = %lu\n", apszKey[iKey], (unsigned long)ul);
}

/*
** Prints the settings as an answers file, every key; pAns (when not null)
** gives the actions.
*/
static void PrintAnswers(const Answers *pAns) {
    char achTarget[2] = {chTarget, 0};

    printf("# Answers for kelvane-install --answers FILE: \"key = value\" lines, \"#\" starts\n");
    printf("# a comment. A key left out keeps what start-up found on the machine.\n");
    printf("\n# Install\n");
    PrintAnswer(AN_SOURCE, achSource);
    PrintAnswer(AN_TARGET, achTarget);
    PrintYesNo(AN_RUNTIME, fRuntime);
    PrintYesNo(AN_FAT, fFAT);
    PrintYesNo(AN_HPFS, fHPFS);
    PrintYesNo(AN_FATEX, fFATExamples);
    PrintYesNo(AN_HPFSEX, fHPFSExamples);
    printf("\n# Configuration\n");
    PrintAnswer(AN_CELL, achCellname);
    PrintAnswer(AN_HOST, achHostname);
    PrintAnswer(AN_IP, achIP);
    PrintAnswer(AN_NB, achNB);
    PrintNumber(AN_CACHE, ulCache);
    PrintNumber(AN_ADAPTOR, ulAdaptor);
    // Left to the coupling where it says the same, so that a template
    // edited to "namespace = yes" turns the daemon on as key 9 does.
    if ((fCdslited != FALSE) == (fInitNS != FALSE))
        printf("# %s = %s\n", apszKey[AN_CDSLITED], fCdslited ? "yes" : "no");
    else
        PrintYesNo(AN_CDSLITED, fCdslited);
    PrintYesNo(AN_INITNS, fInitNS);
    printf("\n# Actions, run in the order given, the first failure ending the session:\n");
    printf("# install configure start-rpcd start-cdslited remove unconfigure\n");
    if (pAns != nullptr && pAns->auLine[AN_ACTIONS] != 0) {
        printf("actions =");
        for (int i = 0; i < pAns->cAction; i++)
            printf(" %s", apszAction[pAns->aiAction[i]]);
        printf("\n");
    } else {
        printf("# actions =\n");
    }
    fflush(stdout);
}

/*
** Takes the actions named as operands in place of the file's list. Returns
** ANSWERS_DONE, or ANSWERS_BAD_FILE, said on stderr, when there are too
** many; the names themselves were checked with IsActionName.
*/
static int TakeOperands(const ANSWERSREQ *pReq, Answers *pAns) {
    if (pReq->cAction > C_MAX_ACTIONS) {
        ConWarn("more than %d actions", C_MAX_ACTIONS);
        return ANSWERS_BAD_FILE;
    }
    for (int i = 0; i < pReq->cAction; i++)
        pAns->aiAction[i] = FindAction(pReq->apszAction[i], strlen(pReq->apszAction[i]));
    pAns->cAction = pReq->cAction;
    // A line number no file has: the printed answers list them.
    pAns->auLine[AN_ACTIONS] = ~0u;
    return ANSWERS_DONE;
}

/*
** The values of the last install and configuration in the machine's
** record, where they still pass the checks; start-up's stay for the rest.
*/
static void ApplyRecorded(void) {
    for (const char *pszAction : {"install", "configure"}) {
        std::string str;
        if (VyrRecordValues(pszAction, &str) != NO_ERROR || str.empty())
            continue;
        Answers ans;
        CheckAnswers(str.data(), str.size(), "record", &ans, nullptr);
        ApplyAnswers(&ans);
    }
}

/*
** The answers lines of what an action uses, for the record; see answers.h.
*/
void AnswersForRecord(const char *pszAction, std::string *pstrValues) {
    static const int aiInstall[] = {AN_SOURCE, AN_TARGET, AN_RUNTIME, AN_FAT,
                                    AN_HPFS,   AN_FATEX,  AN_HPFSEX};
    static const int aiConfigure[] = {AN_TARGET, AN_FAT,   AN_HPFS,    AN_CELL,     AN_HOST,  AN_IP,
                                      AN_NB,     AN_CACHE, AN_ADAPTOR, AN_CDSLITED, AN_INITNS};
    const int *piKeys;
    size_t cKeys;
    pstrValues->clear();
    if (strcmp(pszAction, "install") == 0) {
        piKeys = aiInstall;
        cKeys = sizeof aiInstall / sizeof aiInstall[0];
    } else if (strcmp(pszAction, "configure") == 0) {
        piKeys = aiConfigure;
        cKeys = sizeof aiConfigure / sizeof aiConfigure[0];
    } else {
        return;
    }
    for (size_t i = 0; i < cKeys; i++) {
        int iKey = piKeys[i];
        char achValue[CB_FIELD];
        const char *pszValue = achValue;
        switch (iKey) {
            case AN_SOURCE:
                pszValue = achSource;
                break;
            case AN_TARGET:
                snprintf(achValue, sizeof achValue, "%c", chTarget);
                break;
            case AN_RUNTIME:
            case AN_FAT:
            case AN_HPFS:
            case AN_FATEX:
            case AN_HPFSEX:
            case AN_CDSLITED:
            case AN_INITNS: {
                BOOL f = iKey == AN_RUNTIME    ? fRuntime
                         : iKey == AN_FAT      ? fFAT
                         : iKey == AN_HPFS     ? fHPFS
                         : iKey == AN_FATEX    ? fFATExamples
                         : iKey == AN_HPFSEX   ? fHPFSExamples
                         : iKey == AN_CDSLITED ? fCdslited
                                               : fInitNS;
                pszValue = f ? "yes" : "no";
                break;
            }
            case AN_CELL:
                pszValue = achCellname;
                break;
            case AN_HOST:
                pszValue = achHostname;
                break;
            case AN_IP:
                pszValue = achIP;
                break;
            case AN_NB:
                pszValue = achNB;
                break;
            case AN_CACHE:
            case AN_ADAPTOR:
                snprintf(achValue, sizeof achValue, "%lu",
                         (unsigned long)(iKey == AN_CACHE ? ulCache : ulAdaptor));
                break;
        }
        if (strcmp(pszValue, NONE_TEXT) == 0 || VyrHasCtrl(pszValue))
            continue;
        *pstrValues += std::string(apszKey[iKey]) + " = " + pszValue + "\n";
    }
    // What the plan takes from the environment, which no key sets: kept as
    // comments, so that the lines read back as answers all the same.
    if (piKeys == aiConfigure) {
        const char *pszLang = getenv("LANG");
        if (pszLang != nullptr && !VyrHasCtrl(pszLang))
            *pstrValues += std::string("# LANG=") + pszLang + "\n";
        if (achRSPS[0] != 0 && !VyrHasCtrl(achRSPS))
            *pstrValues += std::string("# RPC_SUPPORTED_PROTSEQS=") + achRSPS + "\n";
    }
}

/*
** TRUE when, by the record, every action of pAns has nothing to do with
** the keys it gives.
*/
static BOOL SessionAsAsked(const Answers *pAns) {
    const char *apszGiven[C_AN];
    const char *apszActs[C_MAX_ACTIONS];
    int cGiven = 0;
    for (int iKey = 0; iKey < C_AN; iKey++)
        if (iKey != AN_ACTIONS && pAns->auLine[iKey] != 0)
            apszGiven[cGiven++] = apszKey[iKey];
    for (int i = 0; i < pAns->cAction; i++)
        apszActs[i] = apszAction[pAns->aiAction[i]];
    return AlreadyAsAsked(apszGiven, cGiven, apszActs, pAns->cAction);
}

/*
** The unattended session; see answers.h.
*/
int AnswersSession(const ANSWERSREQ *pReq) {
    Answers ans;

    memset(&ans, 0, sizeof ans);
    if (pReq->pszFile != nullptr && ReadAnswers(pReq->pszFile, &ans) != 0)
        return ANSWERS_BAD_FILE;
    if (pReq->cAction > 0 && TakeOperands(pReq, &ans) != 0)
        return ANSWERS_BAD_FILE;
    if (pReq->fPrint)
        ApplyRecorded();
    ApplyAnswers(&ans);
    if (pReq->fPrint) {
        PrintAnswers(&ans);
        return ANSWERS_DONE;
    }
    if (pReq->fDryRun && SessionAsAsked(&ans)) {
        printf("Nothing to do: the machine is already as asked.\n");
        fflush(stdout);
        return ANSWERS_NOTHING_TO_DO;
    }
    for (int i = 0; i < ans.cAction; i++) {
        if (pReq->fDryRun)
            PreviewBeginAction(apszAction[ans.aiAction[i]]);
        int iRC = RunAction(ans.aiAction[i]);
        if (pReq->fDryRun)
            PreviewEndAction(iRC);
        if (iRC != 0) {
            char achSkipped[C_MAX_ACTIONS * 16] = "";
            size_t cch = 0;
            for (int j = i + 1; j < ans.cAction && cch < sizeof achSkipped; j++)
                cch +=
                    (size_t)snprintf(achSkipped + cch, sizeof achSkipped - cch, "%s %s",
                                     j == i + 1 ? "; skipped:" : "", apszAction[ans.aiAction[j]]);
            ConWarn("%s failed%s", apszAction[ans.aiAction[i]], achSkipped);
            return ANSWERS_FAILED;
        }
    }
    return ANSWERS_DONE;
}
