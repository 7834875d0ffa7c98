// The command-line grammar of the host's command processor; see cmdline.h.
#include "platform/cmdline.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/chars.h"

static bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// True for the characters that end an unquoted word.
static bool IsWordEnd(char ch) {
    return ch == 0 || IsBlank(ch) || ch == '|' || ch == '<' || ch == '>' || ch == '&';
}

static int SetErr(char *achErr, size_t cbErr, const char *pszReason) {
    if (cbErr > 0)
        snprintf(achErr, cbErr, "%s", pszReason);
    return 1;
}

/*
** Reads one word starting at pszLine[*pi] into pchOut (room for cbOut
** bytes, the NUL included): quoted parts lose their quotes and keep every
** character, unquoted parts end at a blank or at a character of the
** grammar. Advances *pi past the word and sets *pfQuoted when any part was
** quoted. Returns 0, or non-zero with the reason in achErr.
*/
static int ReadWord(const char *pszLine, size_t *pi, char *pchOut, size_t cbOut, bool *pfQuoted,
                    char *achErr, size_t cbErr) {
    size_t i = *pi, cch = 0;
    bool fInQuote = false;
    *pfQuoted = false;
    while (pszLine[i] != 0 && (fInQuote || !IsWordEnd(pszLine[i]))) {
        char ch = pszLine[i++];
        if (ch == '"') {
            fInQuote = !fInQuote;
            *pfQuoted = true;
            continue;
        }
        if (cch + 1 >= cbOut)
            return SetErr(achErr, cbErr, "word too long");
        pchOut[cch++] = ch;
    }
    if (fInQuote)
        return SetErr(achErr, cbErr, "unbalanced double quote");
    pchOut[cch] = 0;
    *pi = i;
    return 0;
}

/*
** Reads the redirection whose '>' is at pszLine[*pi], for descriptor iFd,
** into *pRedir: "nul" (any case) or "&1" / "&2" may follow, after optional
** blanks. Returns 0, or non-zero with the reason in achErr.
*/
static int ReadRedir(const char *pszLine, size_t *pi, int iFd, CmdRedir *pRedir, char *achErr,
                     size_t cbErr) {
    size_t i = *pi + 1;
    if (pszLine[i] == '>')
        return SetErr(achErr, cbErr, "'>>' is not supported");
    while (IsBlank(pszLine[i]))
        i++;
    pRedir->iFd = iFd;
    if (pszLine[i] == '&') {
        char chFd = pszLine[i + 1];
        if ((chFd != '1' && chFd != '2') || !IsWordEnd(pszLine[i + 2]) || pszLine[i + 2] == '&')
            return SetErr(achErr, cbErr, "redirection must be to &1 or &2");
        pRedir->iTarget = chFd - '0';
        *pi = i + 2;
        return 0;
    }
    char achTarget[16];
    bool fQuoted;
    if (ReadWord(pszLine, &i, achTarget, sizeof achTarget, &fQuoted, achErr, cbErr) != 0 ||
        strcasecmp(achTarget, "nul") != 0)
        return SetErr(achErr, cbErr, "output can be redirected only to nul");
    pRedir->iTarget = CMD_TO_NUL;
    *pi = i;
    return 0;
}

/*
** Splits a command line into its commands, words and redirections. The
** line is checked whole before anything may run: every character that a
** shell would act on outside quotes is either part of this grammar or an
** error, and control characters are refused everywhere (a line end would
** start another command elsewhere).
*/
int ParseCmdLine(const char *pszLine, CmdLine *pLine, char *achErr, size_t cbErr) {
    memset(pLine, 0, sizeof *pLine);
    if (cbErr > 0)
        achErr[0] = 0;
    if (!pszLine)
        return SetErr(achErr, cbErr, "no command line");
    size_t cchLine = strlen(pszLine);
    if (cchLine > CMD_MAX_LINE)
        return SetErr(achErr, cbErr, "command line too long");
    for (size_t i = 0; i < cchLine; i++) {
        unsigned char uch = (unsigned char)pszLine[i];
        if (uch != '\t' && VyrIsCtrl(uch))
            return SetErr(achErr, cbErr, "control character in command line");
    }

    pLine->cStage = 1;
    CmdStage *pStage = &pLine->aStage[0];
    char *pchText = pLine->achText;
    char *pchTextEnd = pLine->achText + sizeof pLine->achText;
    size_t i = 0;
    for (;;) {
        while (IsBlank(pszLine[i]))
            i++;
        char ch = pszLine[i];
        if (ch == 0)
            break;
        if (ch == '|') {
            if (pStage->cArg == 0)
                return SetErr(achErr, cbErr, "missing command before '|'");
            if (pLine->cStage == CMD_MAX_STAGES)
                return SetErr(achErr, cbErr, "only one '|' is supported");
            if (strcasecmp(pStage->apszArg[0], "echo") != 0)
                return SetErr(achErr, cbErr, "only ECHO may feed a '|'");
            pStage = &pLine->aStage[pLine->cStage++];
            i++;
            continue;
        }
        if (ch == '<')
            return SetErr(achErr, cbErr, "input redirection is not supported");
        if (ch == '&')
            return SetErr(achErr, cbErr, "'&' is not supported");
        int iFd = 0;
        if (ch == '>')
            iFd = 1;
        else if (ch >= '0' && ch <= '9' && pszLine[i + 1] == '>') {
            if (ch != '1' && ch != '2')
                return SetErr(achErr, cbErr, "only descriptors 1 and 2 can be redirected");
            iFd = ch - '0';
            i++;
        }
        if (iFd != 0) {
            if (pStage->cRedir == CMD_MAX_REDIRS)
                return SetErr(achErr, cbErr, "too many redirections");
            if (ReadRedir(pszLine, &i, iFd, &pStage->aRedir[pStage->cRedir], achErr, cbErr) != 0)
                return 1;
            pStage->cRedir++;
            continue;
        }
        if (pStage->cArg == CMD_MAX_ARGS)
            return SetErr(achErr, cbErr, "too many arguments");
        bool fQuoted;
        if (ReadWord(pszLine, &i, pchText, (size_t)(pchTextEnd - pchText), &fQuoted, achErr,
                     cbErr) != 0)
            return 1;
        pStage->afQuoted[pStage->cArg] = fQuoted;
        pStage->apszArg[pStage->cArg++] = pchText;
        pchText += strlen(pchText) + 1;
    }
    if (pLine->aStage[0].cArg == 0)
        return SetErr(achErr, cbErr, "no command");
    if (pStage->cArg == 0)
        return SetErr(achErr, cbErr, "missing command after '|'");
    return 0;
}
