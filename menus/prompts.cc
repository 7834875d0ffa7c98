// The prompts of the menus: drive letter, source path, texts and numbers.
#include <cstdio>
#include <cstring>

#include "menus/menus.h"
#include "platform/chars.h"
#include "platform/cmd.h"
#include "platform/console.h"
#include "platform/os.h"
#include "settings/settings.h"

// The test command "dir <quoted source>\base >nul 2>&1" must fit in 255
// characters: 19 of them are fixed, which leaves 236 for the source path
// with its two quotes.
enum { CB_QUOTED_SOURCE = 236 + 1 };

// The question of the prompt that waits, for it to be shown again.
static const char *gpszQuestion = "", *gpszSample = "";

/*
** Prints the question of the prompt that waits.
*/
static void ShowQuestion(void) {
    printf("%s%s", gpszQuestion, gpszSample);
    fflush(stdout);
}

/*
** Asks a question: its line and the sample line that follows it.
*/
static void Ask(const char *pszQuestion, const char *pszSample) {
    gpszQuestion = pszQuestion;
    gpszSample = pszSample;
    ShowQuestion();
}

/*
** Reads a drive letter into chTarget, in upper case; "A", "B" and every
** key but a letter are ignored. Esc leaves chTarget as it was and sets
** fAbort.
*/
void GetTarget(void) {
    Ask("\nPlease type the target drive letter [c-z]\n", "");
    fAbort = FALSE;
    for (;;) {
        ConSetScreen(ShowQuestion);
        int chKey = _getch();
        if (chKey == KEY_ESC) {
            fAbort = TRUE;
            return;
        }
        if (chKey >= 'C' && chKey <= 'Z') {
            chTarget = (char)chKey;
            return;
        }
        if (chKey >= 'c' && chKey <= 'z') {
            chTarget = (char)(chKey - 'a' + 'A');
            return;
        }
    }
}

/*
** The source test: 0 when pszSource names a directory that holds the base
** package. The path reaches the command line only as one quoted argument;
** one that cannot be quoted, or is too long for the command, gives 1.
*/
int TestSource(const char *pszSource) {
    char achQuoted[CB_QUOTED_SOURCE];
    char achCommand[256];

    if (VyrQuoteArg(pszSource, achQuoted, sizeof achQuoted) != 0)
        return 1;
    snprintf(achCommand, sizeof achCommand, "dir %s\\base >nul 2>&1", achQuoted);
    return VyrSystem(achCommand) == 0 ? 0 : 1;
}

/*
** Writes pszWord with each control character shown as "?", so that a
** refused answer is named without sending its bytes to the terminal.
*/
static void PrintShown(const char *pszWord) {
    for (const char *pch = pszWord; *pch; pch++)
        putchar(VyrIsCtrl(*pch) ? '?' : *pch);
}

/*
** Reads the source path into achSource until one names a directory that
** holds the base package. The path reaches a command line only as one
** quoted argument; a path that cannot be quoted, or is too long for the
** command, is refused like one without the package. A word with a control
** character is refused before it is stored. At the end of input the
** prompt ends with the last word stored.
*/
void GetSource(void) {
    char achWord[sizeof achSource];

    Ask("\nWhat is the path to the source build.\n", "For example 'r:\\dce'\n");
    for (;;) {
        ConSetScreen(ShowQuestion);
        int rc = ConGetWord(achWord, sizeof achWord);
        if (rc < 0)
            return;
        if (rc == 0) {
            strcpy(achSource, achWord);
            if (TestSource(achSource) == 0)
                return;
        }
        printf("\n\nCannot use: ");
        PrintShown(achWord);
        printf("\nPlease try again.\n");
        fflush(stdout);
    }
}

/*
** Asks a question and reads one word into pchField (256 characters),
** again while there is none, or it holds a control character. At the end
** of input the field keeps its value.
*/
static void GetText(const char *pszQuestion, const char *pszSample, char *pchField) {
    char achWord[256];
    Ask(pszQuestion, pszSample);
    for (;;) {
        ConSetScreen(ShowQuestion);
        int rc = ConGetWord(achWord, sizeof achWord);
        if (rc < 0)
            return;
        if (rc == 0 && achWord[0] != 0)
            break;
    }
    strcpy(pchField, achWord);
}

/*
** Reads the cell name.
*/
void GetCellname(void) {
    GetText("\nWhat is the cellname?\n", "For example 'mycell'\n", achCellname);
}

/*
** Reads the local host name.
*/
void GetHostname(void) {
    GetText("\nWhat is the local hostname?\n", "For example 'node7.mycell.example.com'\n",
            achHostname);
}

/*
** Reads the IP address of the machine that runs cdslited.
*/
void GetIP(void) {
    GetText("\nWhat is the ip address of the machine running cdslited.exe?\n",
            "For example '192.168.1.20'\n", achIP);
}

/*
** Reads the NetBIOS name of the machine that runs cdslited, in upper case.
*/
void GetNB(void) {
    COUNTRYCODE cc = {0, 0};
    GetText("\nWhat is the NetBIOS name of the machine running cdslited.exe?\n",
            "For example '02608c2f4e1a'\n", achNB);
    DosMapCase((ULONG)strlen(achNB), &cc, achNB);
}

/*
** Reads the cache size; no range check. Without a number, or with a
** control character in the answer, the size stays.
*/
void GetCache(void) {
    Ask("\nWhat is the cache size in bytes?\n", "To disable the cache enter '0'.\n");
    ConSetScreen(ShowQuestion);
    ConGetNumber(&ulCache);
}

/*
** Reads the NetBIOS adapter number; also one above 7 is stored. Without a
** number it stays.
*/
void GetAdaptor(void) {
    Ask("\nWhat adaptor number would you like to use for NetBIOS?(0-7)\n", "For example '0'.\n");
    ConSetScreen(ShowQuestion);
    ConGetNumber(&ulAdaptor);
}
